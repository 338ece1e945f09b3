velnord_fuzz(fuzz_stamp SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stamp.cpp DEPS velnord_dnscrypt)
velnord_fuzz(fuzz_certificate SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_certificate.cpp DEPS velnord_dnscrypt)
