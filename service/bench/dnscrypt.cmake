# velnor_dnscrypt_query: latency and client CPU of exchanges through dnscrypt::Upstream.
add_executable(velnor_dnscrypt_query ${CMAKE_CURRENT_LIST_DIR}/dnscrypt_query.cpp)
target_compile_features(velnor_dnscrypt_query PRIVATE cxx_std_20)
velnor_enable_warnings(velnor_dnscrypt_query)
target_link_libraries(velnor_dnscrypt_query PRIVATE velnord_dnscrypt velnord_dns)

# velnor_dnscrypt_bench: sealing and opening cost per es-version (Google Benchmark).
if(benchmark_FOUND)
  add_executable(velnor_dnscrypt_bench ${CMAKE_CURRENT_LIST_DIR}/dnscrypt_bench.cpp)
  target_compile_features(velnor_dnscrypt_bench PRIVATE cxx_std_20)
  target_link_libraries(velnor_dnscrypt_bench PRIVATE velnord_dnscrypt velnord_dns benchmark::benchmark)
endif()
