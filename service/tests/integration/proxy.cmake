velnord_test(test_proxy_resolver LABEL integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_proxy_resolver.cpp
  DEPS velnord_proxy velnord_statistic velnord_configuration)
