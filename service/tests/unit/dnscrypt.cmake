velnord_test(test_stamp LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stamp.cpp DEPS velnord_dnscrypt)
velnord_test(test_crypto LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_crypto.cpp DEPS velnord_dnscrypt)
velnord_test(test_upstream_fake LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_upstream_fake.cpp DEPS velnord_dnscrypt)
velnord_test(test_build_settings LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_build_settings.cpp DEPS velnord_dnscrypt)
