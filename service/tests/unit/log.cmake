velnord_test(test_log LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_log.cpp DEPS velnord_log)
velnord_test(test_events LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_events.cpp DEPS velnord_events)
