velnord_fuzz(fuzz_dns_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dns_request.cpp DEPS velnord_dns)
velnord_fuzz(fuzz_dns_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dns_reply.cpp DEPS velnord_dns)
velnord_fuzz(fuzz_dns_query SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dns_query.cpp DEPS velnord_dns)
