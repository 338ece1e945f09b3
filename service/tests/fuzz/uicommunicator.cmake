velnord_fuzz(fuzz_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_request.cpp DEPS velnord_uicommunicator_protocol)
