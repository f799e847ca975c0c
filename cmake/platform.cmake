# The platform layer: one source per platform, *_posix.cpp or *_win32.cpp,
# chosen here, and the tests of its portable promises, which run natively on
# Linux and as Windows programs under Wine in the cross build.
if(WIN32)
  set(datconv_platform win32)
else()
  set(datconv_platform posix)
endif()

add_library(datconv_platform STATIC
  conversion/disk_${datconv_platform}.cpp
  conversion/disk_messages.cpp
)
target_include_directories(datconv_platform PUBLIC ${PROJECT_SOURCE_DIR})

if(NOT DATCONV_TESTS)
  return()
endif()
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/googletest.cmake)
else()
  find_package(GTest)
endif()
# Without GoogleTest the program still builds; the top level says why the
# tests are skipped.
if(NOT TARGET GTest::gtest_main)
  return()
endif()

add_executable(datconv_platform_tests
  tests/console_test.cpp
  tests/disk_test.cpp
  tests/disk_messages_test.cpp
  tests/disk_errors_${datconv_platform}_test.cpp
  tests/standard_redirect_${datconv_platform}.cpp
)
target_link_libraries(datconv_platform_tests PRIVATE datconv_console datconv_platform GTest::gtest_main)
gtest_discover_tests(datconv_platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS platform)
if(CMAKE_CROSSCOMPILING AND DATCONV_WINE)
  add_dependencies(datconv_platform_tests wine_prefix)
endif()

if(WIN32)
  # Draws a screen through the console display, for the check under Wine in
  # a real terminal (scripts/wine-console-check).
  add_executable(datconv_console_demo tools/console_demo_win32.cpp)
  target_link_libraries(datconv_console_demo PRIVATE datconv_console)
  find_program(DATCONV_TMUX tmux)
  if(DATCONV_WINE AND DATCONV_TMUX)
    add_test(NAME wine.console_display
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-console-check ${CMAKE_BINARY_DIR})
    set_tests_properties(wine.console_display PROPERTIES LABELS platform RUN_SERIAL TRUE)
  endif()
endif()
