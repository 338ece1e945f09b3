# Service host: the command runner and service manager (platform), the system DNS switcher.
velnord_test(test_file LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_file.cpp DEPS velnord_platform)
velnord_test(test_switcher LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_switcher.cpp
  DEPS velnord_dnsswitch velnord_log)
velnord_test(test_resolvconf LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resolvconf.cpp
  DEPS velnord_dnsswitch velnord_log)
velnord_test(test_command_runner LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_command_runner.cpp
  DEPS velnord_platform)
velnord_test(test_service_manager LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_manager.cpp
  DEPS velnord_platform)
velnord_test(test_run LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run.cpp DEPS velnord_run)
velnord_test(test_datagram_socket LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datagram_socket.cpp
  DEPS velnord_platform)
velnord_test(test_supplemental LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_supplemental.cpp DEPS velnord_dnsswitch)
