# Install rules and package files: headers, shared libraries, the textdb tool, a CMake package
# (find_package(OrvTextDb CONFIG) -> OrvTextDb::OrvTextDb) and orvtextdb.pc for pkg-config.
include(CMakePackageConfigHelpers)

# The version header is generated into the build tree, seen through the library's include path
# both when building and after installation.
set(ORV_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${ORV_GENERATED_INCLUDE_DIR}/OrvTextDb/Version.h @ONLY)
foreach(target OrvTextDb OrvTextDbObjects)
  if(TARGET ${target})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${ORV_GENERATED_INCLUDE_DIR}>)
  endif()
endforeach()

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
  install(TARGETS textdb EXPORT OrvTextDbTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

foreach(tree Platform/include OrvSupport/include OrvTextDb/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${tree}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT Development FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${ORV_GENERATED_INCLUDE_DIR}/OrvTextDb/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/OrvTextDb COMPONENT Development)

install(EXPORT OrvTextDbTargets NAMESPACE OrvTextDb:: DESTINATION ${ORV_INSTALL_CMAKEDIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrvTextDbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvTextDbConfig.cmake
  INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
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
