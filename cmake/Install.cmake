# Install rules and package files: headers, shared libraries, the textdb tool, a CMake package
# (find_package(OrvTextDb CONFIG) -> OrvTextDb::OrvTextDb) and orvtextdb.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(ORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvTextDb)

# Each installed library finds its siblings beside it, wherever the prefix is moved.
set_target_properties(OrvPlatform OrvSupport OrvTextDb PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS OrvPlatform OrvSupport OrvTextDb
  EXPORT OrvTextDbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET textdb)
  file(RELATIVE_PATH ORV_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(textdb PROPERTIES INSTALL_RPATH "$ORIGIN/${ORV_BIN_TO_LIB}")
  # A set of its own: a cross build of a host imports the tool of its build machine instead.
  install(TARGETS textdb EXPORT OrvTextDbToolTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(EXPORT OrvTextDbToolTargets NAMESPACE OrvTextDb:: DESTINATION ${ORV_INSTALL_CMAKEDIR}
    COMPONENT Development)
endif()

# Everything under the project's own folder, so that no header can clash with another package's:
# include/OrvTextDb/ holds the library's headers, and the platform and support headers in its
# Platform/ and OrvSupport/ folders, which the targets (and orvtextdb.pc) add to the include path
# so that the library's own #include <Platform/...> resolve. The fault seam is for tests only.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/OrvTextDb/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development FILES_MATCHING PATTERN "*.h")
foreach(tree Platform OrvSupport)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${tree}/include/${tree}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/OrvTextDb/${tree}
    COMPONENT Development FILES_MATCHING PATTERN "*.h" PATTERN "OsSeam.h" EXCLUDE)
endforeach()
install(FILES ${ORV_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/OrvTextDb COMPONENT Development)

install(EXPORT OrvTextDbTargets NAMESPACE OrvTextDb:: DESTINATION ${ORV_INSTALL_CMAKEDIR}
  COMPONENT Development)
# The compiler's runtime DLLs installed beside the libraries (Windows), by name.
set(ORV_PACKAGE_RUNTIME_DLLS)
foreach(dll IN LISTS ORV_WINDOWS_RUNTIME_DLLS)
  get_filename_component(name "${dll}" NAME)
  list(APPEND ORV_PACKAGE_RUNTIME_DLLS ${name})
endforeach()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvTextDbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvTextDbConfig.cmake
  INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
# Libraries of one major version keep their interface; the SOVERSION is the major version too.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvTextDbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvTextDbConfig.cmake ${PROJECT_BINARY_DIR}/OrvTextDbConfigVersion.cmake
  DESTINATION ${ORV_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: paths relative to the .pc file itself, so that the installed tree can be moved and
# `cmake --install --prefix` works whatever prefix was configured.
set(ORV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${ORV_PC_DIR}")
  set(ORV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ORV_PC_UP /${ORV_PC_DIR} /)
  string(REGEX REPLACE "/$" "" ORV_PC_UP "${ORV_PC_UP}")
  set(ORV_PC_PREFIX "\${pcfiledir}/${ORV_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ORV_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ORV_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvtextdb.pc.in ${PROJECT_BINARY_DIR}/orvtextdb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvtextdb.pc DESTINATION ${ORV_PC_DIR} COMPONENT Development)
