# velto_add_fuzzer(NAME <name> SOURCES ... LIBS ...)
#
# A fuzz target defines LLVMFuzzerTestOneInput. Built with clang and
# VELTO_LIBFUZZER=ON it links libFuzzer; otherwise it links a small stand-alone
# driver that feeds it the seed files and random mutations for a bounded time.
# Each target is registered with ctest under the label "fuzz" as a short run.
option(VELTO_LIBFUZZER "Link fuzz targets with clang's libFuzzer" OFF)
set(VELTO_FUZZ_SECONDS 10 CACHE STRING "Length of each fuzz target's ctest run")

function(velto_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(exe fuzz_${F_NAME})
  add_executable(${exe} ${F_SOURCES})
  target_link_libraries(${exe} PRIVATE ${F_LIBS})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/src)
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/seeds/${F_NAME})
  if(VELTO_LIBFUZZER)
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    # New inputs go to a corpus folder in the build tree (libFuzzer writes to
    # the first folder it is given), never into the seeds.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${F_NAME})
    set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts)
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    add_test(NAME fuzz.${F_NAME} COMMAND ${exe} -max_total_time=${VELTO_FUZZ_SECONDS} -rss_limit_mb=2048
      -artifact_prefix=${artifacts}/${F_NAME}- ${corpus} ${seeds})
  else()
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/StandaloneFuzzMain.cpp)
    add_test(NAME fuzz.${F_NAME} COMMAND ${exe} --seconds=${VELTO_FUZZ_SECONDS} ${seeds})
  endif()
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
