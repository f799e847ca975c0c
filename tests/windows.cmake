# The Windows test program, run under Wine in the cross build: the portable
# unit tests, and end-to-end runs of datconv.exe on real directories.
add_library(datconv_test_support STATIC data_set.cpp literal_model.cpp test_support.cpp test_support_win32.cpp)
target_link_libraries(datconv_test_support PUBLIC datconv_core datconv_sample)

add_executable(datconv_windows_tests
  conversion_screen_test.cpp
  disk_model_test.cpp
  progress_panel_test.cpp
  record_converter_test.cpp
  record_file_portable_test.cpp
  screen_writer_test.cpp
  text_screen_test.cpp
  windows_e2e_test.cpp
  disk_model.cpp
)
target_link_libraries(datconv_windows_tests PRIVATE datconv_test_support GTest::gtest_main)
target_compile_definitions(datconv_windows_tests PRIVATE DATCONV_BINARY="$<TARGET_FILE_NAME:datconv>")
target_compile_options(datconv_windows_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
add_dependencies(datconv_windows_tests datconv)
gtest_discover_tests(datconv_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     WORKING_DIRECTORY $<TARGET_FILE_DIR:datconv> PROPERTIES LABELS windows)
if(DATCONV_WINE)
  add_dependencies(datconv_windows_tests wine_prefix)
  find_program(DATCONV_TMUX tmux)
  if(DATCONV_TMUX)
    add_test(NAME wine.datconv_in_tmux
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-datconv-check ${CMAKE_BINARY_DIR})
    # One tmux pane of Wine at a time: parallel ones share the Wine server and
    # its console handling.
    set_tests_properties(wine.datconv_in_tmux PROPERTIES LABELS windows RUN_SERIAL TRUE)
  endif()
endif()
