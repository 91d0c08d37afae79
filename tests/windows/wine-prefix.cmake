# Creates, or brings up to date, the wine prefix of the test run. Its first
# creation takes 10 to 20 seconds; every test that runs a Windows program
# needs it done, so it runs once as the setup of the `wine` fixture.
#   cmake -DWINE=... -DPREFIX=... -P wine-prefix.cmake
# The environment (WINEPREFIX, WINEDEBUG, WINEARCH, ...) comes from the test.
execute_process(COMMAND "${WINE}" wineboot --init
  INPUT_FILE /dev/null
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE log ERROR_VARIABLE log
  TIMEOUT 280)
if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg")
  message(FATAL_ERROR "wine could not set up its prefix ${PREFIX} (${rc}):\n${log}")
endif()
message(STATUS "wine prefix ready: ${PREFIX}")
