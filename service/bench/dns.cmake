# DNS codec benchmark: our codec against ldns and libknot (Google Benchmark, Debian packages).
find_package(PkgConfig QUIET)
if(benchmark_FOUND AND PkgConfig_FOUND)
  pkg_check_modules(VELNOR_LDNS QUIET IMPORTED_TARGET ldns)
  pkg_check_modules(VELNOR_KNOT QUIET IMPORTED_TARGET libknot)
  if(VELNOR_LDNS_FOUND AND VELNOR_KNOT_FOUND)
    add_executable(velnor_dns_codec_bench ${CMAKE_CURRENT_LIST_DIR}/dns_codec_bench.cpp)
    target_compile_features(velnor_dns_codec_bench PRIVATE cxx_std_20)
    target_link_libraries(velnor_dns_codec_bench PRIVATE velnord_dns benchmark::benchmark
      PkgConfig::VELNOR_LDNS PkgConfig::VELNOR_KNOT)
  endif()
endif()
