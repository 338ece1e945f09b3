velnord_test(test_history LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history.cpp DEPS velnord_history)
velnord_test(test_history_request LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history_request.cpp
  DEPS velnord_history velnord_uicommunicator_protocol)
