velnord_test(test_continents LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_continents.cpp DEPS velnord_constants)
