# Shared helpers for the service's module libraries and their tests.

# velnor_enable_warnings(<target>): the project's warning set, on every target we compile.
function(velnor_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()

# velnor_test_label(<target> <label>...): `<target>` is built by the custom target
# tests-<label> (see the top-level CMakeLists), so `scripts/test -L <label>` builds only what it runs.
function(velnor_test_label target)
  foreach(label ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VELNOR_TESTS_${label} ${target})
    set_property(GLOBAL APPEND PROPERTY VELNOR_TEST_LABELS ${label})
  endforeach()
endfunction()

# velnord_module(<name> SOURCES ... [DEPS ...])
# A static library velnord_<name> with the service include root and warnings.
function(velnord_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(velnord_${name} STATIC ${ARG_SOURCES})
  target_compile_features(velnord_${name} PUBLIC cxx_std_20)
  target_include_directories(velnord_${name} PUBLIC ${VELNOR_SERVICE_INCLUDE_ROOT})
  velnor_enable_warnings(velnord_${name})
  target_link_libraries(velnord_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELNORD_MODULES velnord_${name})
endfunction()

# velnord_test(<name> LABEL unit|integration|e2e SOURCES ... [DEPS ...])
# One GoogleTest executable per test file, registered with CTest under its label.
function(velnord_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT VELNOR_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_include_directories(${name} PRIVATE ${VELNOR_SERVICE_INCLUDE_ROOT} ${VELNOR_SERVICE_TESTS_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELNOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELNOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  velnor_test_label(${name} ${ARG_LABEL})
  # NO_PRETTY_VALUES: a parameterised case is named by its suite's name generator (or index), never
  # by the printed parameter, which for a document or a struct fills the whole CTest line.
  gtest_discover_tests(${name} NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 30)
endfunction()

# velnord_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target, built only with VELNOR_FUZZ.
function(velnord_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VELNOR_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_include_directories(${name} PRIVATE ${VELNOR_SERVICE_INCLUDE_ROOT})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELNORD_FUZZERS ${name})
endfunction()
