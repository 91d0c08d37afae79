# The release package of the Windows build: one zip with tovrel.dll, its
# import library, the public header, the notes for Windows users and the
# licence (MIT, as LICENSE.txt), side by side in one folder (`cpack --preset windows`, or the last step of
# `cmake --workflow --preset windows`). Other builds make no package here.
if(NOT WIN32)
  return()
endif()

# A component of its own, so that the zip holds these five files whatever
# other install rules the project has.
set(_component windows_release)
install(TARGETS tovrel
  RUNTIME DESTINATION . COMPONENT ${_component}
  ARCHIVE DESTINATION . COMPONENT ${_component}
  EXCLUDE_FROM_ALL)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tovrel.h
  ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
  DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME LICENSE.txt DESTINATION . COMPONENT ${_component} EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tovrel)
set(CPACK_PACKAGE_VENDOR tovrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME tovrel-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${_component};/")
set(CPACK_STRIP_FILES ON)
include(CPack)
