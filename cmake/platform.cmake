# The one place that picks the platform. Platform code lives in files named
# for their platform (disk_posix.cpp, disk_win32.cpp); datconv_library takes
# the part before the suffix and adds this platform's file.
if(WIN32)
  set(DATCONV_OS win32)
  # windows.h must not define min and max over the standard library's.
  add_compile_definitions(NOMINMAX)
else()
  set(DATCONV_OS posix)
endif()

# On Linux the program is linked statically, as a position-independent
# executable (so it still loads at a random address): a run of a few records
# then pays no loader and maps no shared library, which was a fifth of such a
# run. Needs GCC, the static C library and a static tinfo; not under the
# sanitizers, whose runtimes are shared libraries. Otherwise the C library
# stays shared (app/CMakeLists.txt).
set(DATCONV_STATIC_PIE OFF)
if(DATCONV_OS STREQUAL "posix" AND NOT DATCONV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie DATCONV_CAN_LINK_STATIC_PIE)
  find_library(DATCONV_TINFO_STATIC NAMES libtinfo.a)
  if(DATCONV_CAN_LINK_STATIC_PIE AND DATCONV_TINFO_STATIC)
    set(DATCONV_STATIC_PIE ON)
  endif()
endif()

# datconv_library(NAME [SOURCES file...] [PLATFORM base...] [POSIX file...]
#                 [WIN32 file...] [DEPENDS target...])
# A static library of one folder: SOURCES for every platform, base_posix.cpp
# or base_win32.cpp for each PLATFORM base, and the files only one platform
# has. Includes are written from the project's top ("pass/record_file.h").
function(datconv_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PLATFORM;POSIX;WIN32;DEPENDS")
  set(sources ${arg_SOURCES})
  foreach(base IN LISTS arg_PLATFORM)
    list(APPEND sources ${base}_${DATCONV_OS}.cpp)
  endforeach()
  if(DATCONV_OS STREQUAL "posix")
    list(APPEND sources ${arg_POSIX})
  else()
    list(APPEND sources ${arg_WIN32})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS})
  if(DATCONV_STATIC_PIE)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
endfunction()
