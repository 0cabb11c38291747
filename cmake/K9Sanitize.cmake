# A build under AddressSanitizer and UndefinedBehaviorSanitizer (K9_SANITIZE, off by default,
# clang only), in a build folder of its own; .ci/run builds one in build-asan and runs the unit
# tests in it:
#   cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK9_SANITIZE=ON
#   cmake --build build-asan && (cd build-asan && ctest -LE e2e)
option(K9_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (needs clang)" OFF)

# The sanitizer options every test runs with: the first report of either sanitizer ends the test
# with a failure (AddressSanitizer stops at its first report anyway). Leak checking is off: tasks
# still waiting on a timer when a test process exits (their coroutine frames and QCoro's timers)
# would count as leaks in most suites, hiding the reports that matter.
set(K9_ASAN_OPTIONS "detect_leaks=0")
set(K9_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1")

if(K9_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "K9_SANITIZE needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # The function sanitizer is left out: clang 14 cannot emit its checks for coroutines ("Cannot
  # represent a difference across sections").
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The environment a test of this build runs with: `base` (a CMake list of NAME=value), and in a
# sanitizer build the options above, with `asan_extra` (NAME=value pairs joined by ":") added to
# ASAN_OPTIONS for this test alone.
function(k9_test_environment test base)
  cmake_parse_arguments(ARG "" "ASAN_EXTRA" "" ${ARGN})
  set(environment ${base})
  if(K9_SANITIZE)
    set(asan ${K9_ASAN_OPTIONS})
    if(ARG_ASAN_EXTRA)
      string(APPEND asan ":${ARG_ASAN_EXTRA}")
    endif()
    list(APPEND environment "ASAN_OPTIONS=${asan}" "UBSAN_OPTIONS=${K9_UBSAN_OPTIONS}")
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
