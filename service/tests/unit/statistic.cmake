velnord_test(test_statistic LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_statistic.cpp DEPS velnord_statistic)
velnord_test(test_recentlyblocked LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recentlyblocked.cpp DEPS velnord_statistic)
