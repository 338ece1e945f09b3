# The control channel: pure parts, then the server against a real WebSocket client.
velnord_test(test_request LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_request.cpp DEPS velnord_uicommunicator_protocol)
velnord_test(test_commands LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_commands.cpp DEPS velnord_uicommunicator_protocol)
velnord_test(test_pushbatcher LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pushbatcher.cpp DEPS velnord_uicommunicator_protocol)
velnord_test(test_outbox LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_outbox.cpp DEPS velnord_uicommunicator_protocol)
velnord_test(test_loghandler LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_loghandler.cpp DEPS velnord_uicommunicator_protocol)
velnord_test(test_uicommunicator LABEL unit TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_uicommunicator.cpp DEPS velnord_uicommunicator)
