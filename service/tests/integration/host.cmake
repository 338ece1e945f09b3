# Service host: the program with real sockets; the switcher and service manager against the
# networksetup and launchctl simulators of tools/.
velnord_test(test_program LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_program.cpp
  DEPS velnord_run)
velnord_test(test_host_simulators LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_host_simulators.cpp
  DEPS velnord_dnsswitch velnord_platform)
# The real velnord binary in a private network namespace (needs root).
velnord_test(test_velnord_e2e LABEL e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_velnord_e2e.cpp
  DEPS velnord_platform ${VELNOR_SERVICE_COMMON_DEPS} TIMEOUT 120)
if(TARGET test_velnord_e2e AND TARGET velnord)
  add_dependencies(test_velnord_e2e velnord)
  target_compile_definitions(test_velnord_e2e PRIVATE VELNORD_BINARY="$<TARGET_FILE:velnord>")
endif()
# The systemd-resolved backend against python-dbusmock on a private bus.
if(NOT APPLE)
  velnord_test(test_resolved LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resolved.cpp
    DEPS velnord_dnsswitch velnord_log)
endif()
