# Service host: the program with real sockets; the switcher and service manager against the
# networksetup and launchctl simulators of tools/.
velnord_test(test_program LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_program.cpp
  DEPS velnord_run)
velnord_test(test_host_simulators LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_host_simulators.cpp
  DEPS velnord_configuration velnord_platform)
