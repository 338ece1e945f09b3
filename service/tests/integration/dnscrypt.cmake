velnord_test(test_upstream LABEL integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_upstream.cpp DEPS velnord_dnscrypt velnord_dns velnord_log)
if(TARGET test_upstream AND TARGET velnor_fastresponder)
  add_dependencies(test_upstream velnor_fastresponder)
endif()
