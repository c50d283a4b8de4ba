# VELTO_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (float-to-integer overflow included). Undefined
# behaviour stops the program (no recovery), so a finding fails the test that
# ran into it; scripts/sanitize-env.sh holds the run-time options
# (scripts/sanitize-test.sh and .ci/run use them).
option(VELTO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Declared again in VeltoFuzz.cmake; here because the libraries under test need
# coverage instrumentation when the fuzz targets link libFuzzer.
option(VELTO_LIBFUZZER "Link fuzz targets with clang's libFuzzer" OFF)

if(VELTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  add_compile_definitions(VELTO_SANITIZE=1)
endif()
if(VELTO_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTO_LIBFUZZER needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
