if(VELNOR_BUILD_TESTS)
  add_executable(velnord_config_save_loop ${CMAKE_CURRENT_LIST_DIR}/config_save_loop.cpp)
  target_link_libraries(velnord_config_save_loop PRIVATE velnord_configuration)
endif()
velnord_test(test_configuration_crash LABEL integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_configuration_crash.cpp DEPS velnord_configuration)
if(TARGET test_configuration_crash)
  add_dependencies(test_configuration_crash velnord_config_save_loop)
  target_compile_definitions(test_configuration_crash PRIVATE VELNOR_SAVE_LOOP="$<TARGET_FILE:velnord_config_save_loop>")
endif()
velnord_test(test_config_roundtrip LABEL integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_config_roundtrip.cpp DEPS velnord_configuration velnord_uicommunicator_protocol)
