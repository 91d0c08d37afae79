# Installs the build at BUILD_DIR into a scratch prefix, then builds a small
# program against it twice, with find_package(tovrel) and with pkg-config,
# and checks that both and the installed tool give the same values.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -DCXX=... -P run.cmake
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/tovrel.h bin/tovrel share/doc/tovrel/LICENSE)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE config "${prefix}/tovrelConfig.cmake")
file(GLOB_RECURSE pc "${prefix}/tovrel.pc")
file(GLOB_RECURSE sonames "${prefix}/libtovrel.so.*")
if(NOT config OR NOT pc OR NOT sonames)
  message(FATAL_ERROR "missing in ${prefix}: config '${config}', pkg-config '${pc}', library '${sonames}'")
endif()

# The values: a short series with a cycle, as the tool and the consumer read it.
set(values "")
foreach(t RANGE 0 29)
  math(EXPR v "(${t} * 37) % 11 + ${t} / 3")
  string(APPEND values "${v}\n")
endforeach()
file(WRITE "${WORK_DIR}/series.txt" "${values}")

# The installed tool finds the installed library through its run path.
run("${prefix}/bin/tovrel" ssapca -w 6 -c 1 --no-key "${WORK_DIR}/series.txt")
string(STRIP "${out}" out)
string(REPLACE "\n" ";" rows "${out}")
list(REMOVE_AT rows 0)  # the header
set(want "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[^,]*," "" result "${row}")
  string(APPEND want "${result}\n")
endforeach()

# find_package(tovrel)
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake-consumer" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-consumer")
run(${CMAKE_COMMAND} -E env "--unset=LD_LIBRARY_PATH" sh -c
    "'${WORK_DIR}/cmake-consumer/consumer' 6 1 < '${WORK_DIR}/series.txt'")
if(NOT out STREQUAL want)
  message(FATAL_ERROR "find_package consumer:\n${out}\nthe installed tool:\n${want}")
endif()

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(${PKG_CONFIG} --modversion tovrel)
message(STATUS "pkg-config: tovrel ${out}")
run(${PKG_CONFIG} --cflags --libs tovrel)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=libdir tovrel)
string(STRIP "${out}" libdir)
run(${CXX} -std=c++17 "${SOURCE_DIR}/consumer.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/pc-consumer")
run(sh -c "'${WORK_DIR}/pc-consumer' 6 1 < '${WORK_DIR}/series.txt'")
if(NOT out STREQUAL want)
  message(FATAL_ERROR "pkg-config consumer:\n${out}\nthe installed tool:\n${want}")
endif()

# The analysis library, when installed: a C program built through pkg-config
# and through find_package(tovrel COMPONENTS analysis) gives the installed
# tool's spectrum to the bit.
file(GLOB_RECURSE analysis_pc "${prefix}/tovrel-analysis.pc")
if(analysis_pc)
  # One OpenBLAS thread: ThreadSanitizer builds cannot see OpenBLAS's own
  # synchronisation of its threads, and would report it as races.
  set(ENV{OPENBLAS_NUM_THREADS} 1)
  run("${prefix}/bin/tovrel" decompose -w 6 --no-key -o "${WORK_DIR}/spectrum.csv" "${WORK_DIR}/series.txt")
  run(${PKG_CONFIG} --cflags --libs tovrel-analysis)
  separate_arguments(flags UNIX_COMMAND "${out}")
  run(${CXX} -x c "${SOURCE_DIR}/analysis_consumer.c" -x none ${flags} -lm "-Wl,-rpath,${libdir}"
      -o "${WORK_DIR}/analysis-consumer")
  run(sh -c "'${WORK_DIR}/analysis-consumer' 6 '${WORK_DIR}/spectrum.csv' < '${WORK_DIR}/series.txt'")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake-analysis-consumer" -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DWITH_ANALYSIS=ON)
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-analysis-consumer" --target analysis_consumer)
  run(${CMAKE_COMMAND} -E env "--unset=LD_LIBRARY_PATH" sh -c
      "'${WORK_DIR}/cmake-analysis-consumer/analysis_consumer' 6 '${WORK_DIR}/spectrum.csv' < '${WORK_DIR}/series.txt'")
  string(STRIP "${out}" out)
  message(STATUS "analysis library: ${out} singular values match through pkg-config and find_package")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed library, header, tool, CMake package and pkg-config file work")
