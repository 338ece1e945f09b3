# velnor_dnscrypt_query: latency and client CPU of exchanges through dnscrypt::Upstream.
add_executable(velnor_dnscrypt_query ${CMAKE_CURRENT_LIST_DIR}/dnscrypt_query.cpp)
target_compile_features(velnor_dnscrypt_query PRIVATE cxx_std_20)
target_compile_options(velnor_dnscrypt_query PRIVATE ${VELNOR_WARNINGS})
target_link_libraries(velnor_dnscrypt_query PRIVATE velnord_dnscrypt velnord_dns)
