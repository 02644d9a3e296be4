# What a Windows program says about itself: the version information that the file's
# properties show (Polish and English), the icon, and the application manifest that
# Windows applies when it starts the program. Every program of the package takes them.
#
# tav_windows_resources(TARGET DESCRIPTION_PL text DESCRIPTION_EN text MANIFEST windows|console)
#   windows: a program with windows (Common Controls 6, per-monitor DPI awareness)
#   console: a command-line program
# tav_windows_manifest(TARGET windows|console)
#   The manifest alone, for a test program that must start as the programs do.
set(TAV_WINDOWS_PACKAGING ${PROJECT_SOURCE_DIR}/packaging/windows)
set(TAV_WINDOWS_ICON ${PROJECT_BINARY_DIR}/packaging/windows/tav100.ico)

# The program's version as four numbers (1.0 -> 1,0,0,0), as VERSIONINFO and the manifest's
# assembly identity take it.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(TAV_VERSION_${part} "${PROJECT_VERSION_${part}}")
  if(TAV_VERSION_${part} STREQUAL "")
    set(TAV_VERSION_${part} 0)
  endif()
endforeach()
set(TAV_VERSION_QUAD
    "${TAV_VERSION_MAJOR}.${TAV_VERSION_MINOR}.${TAV_VERSION_PATCH}.${TAV_VERSION_TWEAK}")
# The copyright line of the package's copyright file, so that the two say the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/copyright TAV_COPYRIGHT_LINE REGEX "^Copyright "
     LIMIT_COUNT 1)
set(TAV_PUBLISHER "TAV-100 programmer developers")

function(tav_windows_manifest TARGET KIND)
  set(TAV_RC_NAME ${TARGET})
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_manifest.rc)
  configure_file(${TAV_WINDOWS_PACKAGING}/${KIND}.manifest.in ${manifest} @ONLY)
  # 1: the manifest Windows reads when it creates the process; 24: RT_MANIFEST.
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${manifest}\"\n" @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
  target_sources(${TARGET} PRIVATE ${rc})
endfunction()

function(tav_windows_resources TARGET)
  cmake_parse_arguments(R "" "DESCRIPTION_PL;DESCRIPTION_EN;MANIFEST" "" ${ARGN})
  set(TAV_RC_NAME ${TARGET})
  set(TAV_RC_FILE_NAME ${TARGET}.exe)
  set(TAV_RC_DESCRIPTION_PL ${R_DESCRIPTION_PL})
  set(TAV_RC_DESCRIPTION_EN ${R_DESCRIPTION_EN})
  set(TAV_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_version.rc)
  configure_file(${TAV_WINDOWS_PACKAGING}/${R_MANIFEST}.manifest.in ${TAV_RC_MANIFEST} @ONLY)
  configure_file(${TAV_WINDOWS_PACKAGING}/version.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
                                               "${TAV_WINDOWS_ICON};${TAV_RC_MANIFEST}")
  target_sources(${TARGET} PRIVATE ${rc})
  add_dependencies(${TARGET} tav_windows_icon)
endfunction()
