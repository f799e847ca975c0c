# Runs the cross-built Windows programs under Wine: CTest and test discovery
# start them through CMAKE_CROSSCOMPILING_EMULATOR. Wine gets a prefix of its
# own inside the build tree, made once at build time (the first start takes
# about ten seconds), so that tests started in parallel never race to make it.
find_program(DATCONV_WINE wine)
find_program(DATCONV_WINESERVER wineserver)
if(NOT DATCONV_WINE)
  message(STATUS "Wine not found: the Windows tests build but cannot run here")
  return()
endif()

set(DATCONV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(datconv_wine_env WINEPREFIX=${DATCONV_WINEPREFIX} WINEDEBUG=-all)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${datconv_wine_env} ${DATCONV_WINE})
endif()

set(datconv_wine_ready ${DATCONV_WINEPREFIX}/.ready)
set(datconv_wait_for_server)
if(DATCONV_WINESERVER)
  # The prefix is complete only once the server has written it out.
  set(datconv_wait_for_server COMMAND ${CMAKE_COMMAND} -E env ${datconv_wine_env} ${DATCONV_WINESERVER} -w)
endif()
add_custom_command(
  OUTPUT ${datconv_wine_ready}
  COMMAND ${CMAKE_COMMAND} -E env ${datconv_wine_env} ${DATCONV_WINE} wineboot.exe --init
  ${datconv_wait_for_server}
  COMMAND ${CMAKE_COMMAND} -E touch ${datconv_wine_ready}
  COMMENT "Making the Wine prefix for the Windows tests"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${datconv_wine_ready})
