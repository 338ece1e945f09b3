# velnor_proxy_bench: split-DNS rule choice (compiled once vs per query) and queries per second
# through the proxy on both routes (split DNS to a loopback server, DNSCrypt to the development
# resolver) at several numbers of queries in flight.
add_executable(velnor_proxy_bench ${CMAKE_CURRENT_LIST_DIR}/proxy_bench.cpp)
target_compile_features(velnor_proxy_bench PRIVATE cxx_std_20)
velnor_enable_warnings(velnor_proxy_bench)
target_include_directories(velnor_proxy_bench PRIVATE ${VELNOR_SERVICE_TESTS_ROOT})
target_compile_definitions(velnor_proxy_bench PRIVATE VELNOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(velnor_proxy_bench PRIVATE velnord_proxy velnord_statistic velnord_configuration)
