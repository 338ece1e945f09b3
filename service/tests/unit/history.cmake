velnord_test(test_history LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history.cpp DEPS velnord_history)
