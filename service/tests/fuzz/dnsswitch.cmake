# Built from the parser's sources alone (with the line helpers of switcher.cpp), not the D-Bus backend.
set(_dnsswitch_dir ${CMAKE_CURRENT_LIST_DIR}/../../internal/dnsswitch)
velnord_fuzz(fuzz_supplemental SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_supplemental.cpp ${_dnsswitch_dir}/supplemental.cpp
  ${_dnsswitch_dir}/switcher.cpp DEPS velnord_log velnord_util velnord_platform ${VELNOR_SERVICE_COMMON_DEPS})
