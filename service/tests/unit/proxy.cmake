velnord_test(test_glob LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_glob.cpp DEPS velnord_proxy)
velnord_test(test_extradns LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_extradns.cpp DEPS velnord_proxy)
velnord_test(test_proxy LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_proxy.cpp
  DEPS velnord_proxy velnord_statistic velnord_configuration)
velnord_test(test_answercache LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_answercache.cpp DEPS velnord_proxy)
velnord_test(test_userlists LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_userlists.cpp DEPS velnord_proxy)
velnord_test(test_localnames LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_localnames.cpp DEPS velnord_proxy)
velnord_test(test_canary LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_canary.cpp DEPS velnord_proxy)
