velnord_test(test_configuration LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_configuration.cpp
  DEPS velnord_configuration)
