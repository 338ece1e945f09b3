velnord_test(test_configuration LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_configuration.cpp
  DEPS velnord_configuration)
if(TARGET test_configuration)
  target_compile_definitions(test_configuration PRIVATE VELNOR_DEFAULT_DOH_URL="${VELNOR_DEFAULT_DOH_URL}")
endif()
