# Builds the release zip with cpack, lists it, requires exactly the files a
# user needs, and checks the PE tables of the DLL it holds.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DWORK=dir -DCHECK_PE=... -DOBJDUMP=... -DNM=... -P package-check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -G ZIP -B "${WORK}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB zips "${WORK}/*.zip")
list(LENGTH zips nzips)
if(NOT rc EQUAL 0 OR NOT nzips EQUAL 1)
  message(FATAL_ERROR "cpack failed (${rc}), ${nzips} zip files:\n${log}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zips}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
get_filename_component(zipname "${zips}" NAME)
message(STATUS "${zipname}:\n${listing}")
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")
get_filename_component(top "${zips}" NAME_WLE)
set(want "${top}/LICENSE.txt" "${top}/README-windows.txt" "${top}/libtovrel.dll.a" "${top}/tovrel.dll" "${top}/tovrel.h")
list(SORT entries)
if(NOT entries STREQUAL want)
  message(FATAL_ERROR "the zip holds\n  ${entries}\ninstead of\n  ${want}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zips}" WORKING_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TOVREL_PE_STRIPPED=1
  bash "${CHECK_PE}" "${OBJDUMP}" "${NM}" "${WORK}/unpacked/${top}/tovrel.dll" "${WORK}/unpacked/${top}/libtovrel.dll.a"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the packaged DLL:\n${log}")
endif()
message(STATUS "the packaged DLL and import library: PE tables as required")
