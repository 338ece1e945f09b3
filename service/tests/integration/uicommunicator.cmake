# The control channel over the real configuration store and statistics, with a Python client.
velnord_test(test_ui_integration LABEL integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ui_integration.cpp
  DEPS velnord_uicommunicator velnord_configuration velnord_statistic)
