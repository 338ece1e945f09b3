velnord_test(test_history_disk LABEL integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_history_disk.cpp DEPS velnord_history)
if(TARGET velnord)
  add_test(NAME history_e2e COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_history_e2e.py -v)
  set_tests_properties(history_e2e PROPERTIES LABELS integration TIMEOUT 180 RUN_SERIAL TRUE
    ENVIRONMENT "VELNORD=$<TARGET_FILE:velnord>")
endif()
