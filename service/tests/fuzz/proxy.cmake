# Built from the split-DNS sources alone, so the target does not depend on the DNSCrypt client.
set(_proxy_dir ${CMAKE_CURRENT_LIST_DIR}/../../internal/proxy)
velnord_fuzz(fuzz_extradns SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_extradns.cpp ${_proxy_dir}/glob.cpp ${_proxy_dir}/extradns_rules.cpp
  DEPS velnord_dns velnord_structs velnord_log velnord_util ${VELNOR_SERVICE_COMMON_DEPS})
velnord_fuzz(fuzz_answercache SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_answercache.cpp ${_proxy_dir}/answercache.cpp
  DEPS velnord_dns velnord_util ${VELNOR_SERVICE_COMMON_DEPS})
