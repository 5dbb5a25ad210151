# The Windows program's unit tests: the same unit tests as on Linux (less those that need Linux
# tools), plus the Windows platform layer's own, cross-built with mingw-w64 and run under Wine
# by the Linux build's tests (label wine). GoogleTest is built from the source that Debian's
# googletest package ships.
set(KORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source (Debian package googletest)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

list(REMOVE_ITEM KORVEL_UNIT_TESTS
  # POSIX programs (printf, sh) as children; process_windows_test.cpp covers Windows.
  platform/process_test.cpp
  # The generated data sets belong to the service double, which runs natively.
  fake_service/dataset_test.cpp
  # These parse the statements with sqlfluff, a Linux tool.
  layers/refresh_sqlserver_test.cpp
  db/sqlserver_sync_test.cpp
)

add_library(korvel_test_support STATIC
  support/test_support.cpp
  support/whole_answer.cpp
  support/test_support_windows.cpp
  support/recording_database.cpp
  support/log_capture.cpp
)
target_include_directories(korvel_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(korvel_test_support PUBLIC korvel_core)
# Wine's drive Z: is the Linux file system's root.
target_compile_definitions(korvel_test_support PUBLIC KORVEL_TESTS_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}")

# A child for the process tests, built beside unit_tests.exe: it reports what it was given.
add_executable(print_arguments platform/print_arguments.cpp)
target_link_options(print_arguments PRIVATE -municode)

add_executable(unit_tests ${KORVEL_UNIT_TESTS}
  platform/windows_platform_test.cpp
  platform/process_windows_test.cpp
)
target_link_libraries(unit_tests PRIVATE korvel_test_support GTest::gtest GTest::gtest_main)
add_dependencies(unit_tests print_arguments)
