velnord_test(test_history_disk LABEL integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history_disk.cpp DEPS velnord_history)
