# One helper per kind of target, so every target gets the same language level, warnings and
# sanitizer flags, and every library is reachable under a namespaced alias.

set(CORLITH_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)

function(corlith_apply_common target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  # Compiler flags only: a Windows target also compiles a resource script.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${CORLITH_WARNINGS}>")
  if(CORLITH_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
  endif()
endfunction()

# corlith_library(<name> ALIAS <ns::name> SOURCES ... [PUBLIC_INCLUDE dir] [DEPS ...] [PRIVATE_DEPS ...])
function(corlith_library name)
  cmake_parse_arguments(ARG "" "ALIAS;PUBLIC_INCLUDE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(${ARG_ALIAS} ALIAS ${name})
  corlith_apply_common(${name})
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corlith_executable(<name> SOURCES ... [DEPS ...])
function(corlith_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corlith_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Build-time tools run on the build machine while building; they get the same flags but are
# never installed.
function(corlith_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corlith_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# corlith_unit_test(<name> SOURCES ... [DEPS ...]): GoogleTest, no display, label "unit".
function(corlith_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corlith_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# corlith_script_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s]): a test driven by a script,
# for the real engines and the whole program.
function(corlith_script_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS;DEPENDS" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# corlith_fuzz_target(<name> SOURCES ... [DEPS ...]): a libFuzzer target, label "fuzz". Its test runs
# for CORLITH_FUZZ_SECONDS, reading the committed seeds in corpus/<name> and keeping what it learns in
# the build tree, so the source tree never changes under a test run.
function(corlith_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corlith_apply_common(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(learned ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${learned})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${CORLITH_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-
                   ${learned} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  math(EXPR timeout "${CORLITH_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
