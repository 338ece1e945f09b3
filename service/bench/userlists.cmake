# velnor_userlists_bench: the user's allow and block lists (2,000 entries each) on the query path:
# lookups per second of the matcher, and filtered-road queries per second with and without lists.
add_executable(velnor_userlists_bench ${CMAKE_CURRENT_LIST_DIR}/userlists_bench.cpp)
target_compile_features(velnor_userlists_bench PRIVATE cxx_std_20)
velnor_enable_warnings(velnor_userlists_bench)
target_include_directories(velnor_userlists_bench PRIVATE ${VELNOR_SERVICE_TESTS_ROOT})
target_compile_definitions(velnor_userlists_bench PRIVATE VELNOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(velnor_userlists_bench PRIVATE velnord_proxy velnord_statistic velnord_configuration)
