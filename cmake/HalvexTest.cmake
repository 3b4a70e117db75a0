# One helper registers every test executable with CTest.
#
#   halvex_add_test(NAME test_x SOURCES a.cpp b.cpp LIBS halvex_core
#                   LABELS unit ENV "A=1;B=2" TIMEOUT 120 WRAP bash wrapper.sh)
#
# WRAP names a command that runs the test program (given as its last arguments) inside a set-up
# of its own, such as a private D-Bus session.
#
# Each test gets its own scratch HOME so no two tests share a stand-in root: a fresh short
# folder under /tmp (run-in-scratch-home.sh), never one below the build folder, whose path
# would make socket names too long in a deep checkout.
set(HALVEX_SCRATCH_HOME_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run-in-scratch-home.sh)

function(halvex_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;WRAP" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} halvex_test_support GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${T_NAME} COMMAND bash ${HALVEX_SCRATCH_HOME_RUNNER} ${T_WRAP} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(
    ${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT
               "SystemRoot=;LOCALAPPDATA=;QT_QPA_PLATFORM=offscreen;HALVEX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;${T_ENV}"
  )
endfunction()
