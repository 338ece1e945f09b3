velnord_fuzz(fuzz_configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_configuration.cpp DEPS velnord_configuration)
