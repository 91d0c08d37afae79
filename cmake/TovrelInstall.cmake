# Installation: the shared library, its header, the command-line tool, a
# CMake package (find_package(tovrel) gives tovrel::tovrel), a pkg-config
# file and the licence (MIT, LICENSE, in the documentation folder). Both package files locate the prefix from where they are installed,
# so `cmake --install build --prefix DIR` works for any DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOVREL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tovrel" CACHE STRING
  "Where the CMake package files are installed, under the prefix")

install(TARGETS tovrel EXPORT tovrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tovrel.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
# The analysis library, when it is built (tovrel::analysis).
if(TARGET tovrel_analysis)
  install(TARGETS tovrel_analysis EXPORT tovrelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/tovrel_analysis.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
endif()
if(TARGET tovrel_cli)
  install(TARGETS tovrel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)

install(EXPORT tovrelTargets NAMESPACE tovrel:: FILE tovrelTargets.cmake
  DESTINATION ${TOVREL_INSTALL_CMAKEDIR} COMPONENT Development)
set(_tovrel_pkg "${PROJECT_BINARY_DIR}/package")
file(WRITE "${_tovrel_pkg}/tovrelConfig.cmake.in" [=[
@PACKAGE_INIT@
# tovrel is free software under the MIT licence; its text is installed as
# LICENSE in the package's documentation folder.
include("${CMAKE_CURRENT_LIST_DIR}/tovrelTargets.cmake")
# find_package(tovrel COMPONENTS analysis) asks for the analysis library.
if(TARGET tovrel::analysis)
  set(tovrel_analysis_FOUND TRUE)
else()
  set(tovrel_analysis_FOUND FALSE)
endif()
check_required_components(tovrel)
]=])
configure_package_config_file("${_tovrel_pkg}/tovrelConfig.cmake.in" "${_tovrel_pkg}/tovrelConfig.cmake"
  INSTALL_DESTINATION ${TOVREL_INSTALL_CMAKEDIR})
# Results are defined bit for bit within a major version.
write_basic_package_version_file("${_tovrel_pkg}/tovrelConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${_tovrel_pkg}/tovrelConfig.cmake" "${_tovrel_pkg}/tovrelConfigVersion.cmake"
  DESTINATION ${TOVREL_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: the prefix is found relative to the .pc file (${pcfiledir}).
set(_tovrel_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_tovrel_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(_tovrel_pcdir "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig")
else()
  file(RELATIVE_PATH _tovrel_up "/prefix/${_tovrel_pcdir}" "/prefix")
  string(REGEX REPLACE "/$" "" _tovrel_up "${_tovrel_up}")
  set(_tovrel_pc_prefix "\${pcfiledir}/${_tovrel_up}")
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE _tovrel_pc_libdir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_INCLUDEDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE _tovrel_pc_includedir)
file(WRITE "${_tovrel_pkg}/tovrel.pc" "prefix=${_tovrel_pc_prefix}
libdir=${_tovrel_pc_libdir}
includedir=${_tovrel_pc_includedir}

Name: tovrel
Description: ${PROJECT_DESCRIPTION}
Version: ${PROJECT_VERSION}
License: MIT
Libs: -L\${libdir} -ltovrel
Cflags: -I\${includedir}
")
install(FILES "${_tovrel_pkg}/tovrel.pc" DESTINATION ${_tovrel_pcdir} COMPONENT Development)
if(TARGET tovrel_analysis)
  file(WRITE "${_tovrel_pkg}/tovrel-analysis.pc" "prefix=${_tovrel_pc_prefix}
libdir=${_tovrel_pc_libdir}
includedir=${_tovrel_pc_includedir}

Name: tovrel-analysis
Description: Singular Spectrum Analysis at library precision (the analysis library of tovrel)
Version: ${PROJECT_VERSION}
License: MIT
Libs: -L\${libdir} -ltovrel_analysis
Cflags: -I\${includedir}
")
  install(FILES "${_tovrel_pkg}/tovrel-analysis.pc" DESTINATION ${_tovrel_pcdir} COMPONENT Development)
endif()
