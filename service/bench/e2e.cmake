# velnor_e2e_ws_client: control-channel round trips against a running velnord, and one-shot
# requests; used by bench/dns_proxy_bench.sh (BENCH_MODE=control).
add_executable(velnor_e2e_ws_client ${CMAKE_CURRENT_LIST_DIR}/e2e_ws_client.cpp)
target_compile_features(velnor_e2e_ws_client PRIVATE cxx_std_20)
target_include_directories(velnor_e2e_ws_client PRIVATE ${VELNOR_SERVICE_TESTS_ROOT})
velnor_enable_warnings(velnor_e2e_ws_client)
target_link_libraries(velnor_e2e_ws_client PRIVATE ${VELNOR_SERVICE_COMMON_DEPS})
