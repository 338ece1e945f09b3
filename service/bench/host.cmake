# velnor_host_startup_bench: start-up time and idle memory of the real velnord binary (as root).
if(TARGET velnord)
  add_executable(velnor_host_startup_bench ${CMAKE_CURRENT_LIST_DIR}/host_startup.cpp)
  target_compile_features(velnor_host_startup_bench PRIVATE cxx_std_20)
  velnor_enable_warnings(velnor_host_startup_bench)
  add_dependencies(velnor_host_startup_bench velnord)
endif()
