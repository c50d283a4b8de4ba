include(GoogleTest)

# velto_add_test_folder(NAME <name> SOURCES ... LIBS ...)
#
# One GoogleTest executable per test folder. Cases are labelled by the name of
# their suite: suites ending in "Gui" get the label gui, "Root" root, "E2E"
# e2e; all others are unit tests. Cases register with ctest as <name>.Suite.Case.
function(velto_add_test_folder)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(exe ${T_NAME}_tests)
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${exe} PRIVATE
    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELTO_BINARY_DIR="${PROJECT_BINARY_DIR}")

  foreach(pair "unit;-*Gui.*:*Root.*:*E2E.*" "gui;*Gui.*" "root;*Root.*" "e2e;*E2E.*")
    list(GET pair 0 label)
    list(GET pair 1 filter)
    # Root tests change machine-wide things (users and groups, a setuid copy of
    # the helper in one test folder): they run one at a time.
    set(extra)
    if(label STREQUAL "root")
      set(extra RESOURCE_LOCK velto_machine)
    endif()
    gtest_discover_tests(${exe}
      TEST_PREFIX "${T_NAME}."
      TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300 ${extra})
  endforeach()
endfunction()
