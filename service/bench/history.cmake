# velnor_history_bench: DNS queries per second with the query history on and off (split and cached
# roads), the writer's CPU per row, bytes per row, and the readers over 1,000,000 rows.
add_executable(velnor_history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_compile_features(velnor_history_bench PRIVATE cxx_std_20)
velnor_enable_warnings(velnor_history_bench)
target_include_directories(velnor_history_bench PRIVATE ${VELNOR_SERVICE_TESTS_ROOT})
target_link_libraries(velnor_history_bench PRIVATE velnord_history velnord_proxy velnord_statistic velnord_configuration)
