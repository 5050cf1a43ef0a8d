# libFuzzer targets (fuzz/), built when TAVISOR_BUILD_FUZZ is on; clang only.
# Everything is then compiled with -fsanitize=fuzzer-no-link, so the decoders in the
# libraries report their coverage to the fuzzer; only the targets link libFuzzer itself.
# The sanitize preset turns this on, so its one build serves the tests and the fuzzers.
option(TAVISOR_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(TAVISOR_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVISOR_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
