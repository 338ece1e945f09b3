# Control-channel benchmark, and the stalled/reading subscriber used beside the DNS load test.
add_executable(ui_bench ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
target_compile_features(ui_bench PRIVATE cxx_std_20)
target_include_directories(ui_bench PRIVATE ${VELNOR_SERVICE_INCLUDE_ROOT} ${VELNOR_SERVICE_TESTS_ROOT})
velnor_enable_warnings(ui_bench)
target_link_libraries(ui_bench PRIVATE velnord_uicommunicator)

add_executable(velnor_ws_subscriber ${CMAKE_CURRENT_LIST_DIR}/ws_subscriber.cpp)
target_compile_features(velnor_ws_subscriber PRIVATE cxx_std_20)
target_include_directories(velnor_ws_subscriber PRIVATE ${VELNOR_SERVICE_TESTS_ROOT})
velnor_enable_warnings(velnor_ws_subscriber)
target_link_libraries(velnor_ws_subscriber PRIVATE ${VELNOR_SERVICE_COMMON_DEPS})
