velnord_test(test_message LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_message.cpp DEPS velnord_dns)
velnord_test(test_local_answer LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_local_answer.cpp DEPS velnord_dns)
velnord_test(test_query LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_query.cpp DEPS velnord_dns)
velnord_test(test_tcp_exchange LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcp_exchange.cpp DEPS velnord_dns)
