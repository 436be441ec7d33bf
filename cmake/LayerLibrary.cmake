# orv_layer_library(<name> <source>...): one layer below the engine (Platform, OrvSupport) as a
# shared library of the package, OrvTextDb::<name>. Its include/ folder is installed under
# include/OrvTextDb/, so hosts find <Layer/...> there; its internal/ folder is the interface
# library <name>Internal, for the package's own code only and never installed.
function(orv_layer_library name)
  add_library(${name} SHARED ${ARGN})
  add_library(OrvTextDb::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/OrvTextDb>)
  target_compile_features(${name} PUBLIC cxx_std_17)
  # The macro its Export.h reads to export rather than import (Windows): PLATFORM_BUILDING_DLL for
  # OrvPlatform, ORVSUPPORT_BUILDING_DLL for OrvSupport.
  string(TOUPPER ${name} upper)
  string(REGEX REPLACE "^ORVPLATFORM$" "PLATFORM" upper ${upper})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    DEFINE_SYMBOL ${upper}_BUILDING_DLL)

  add_library(${name}Internal INTERFACE)
  target_include_directories(${name}Internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:OrvWarnings> $<BUILD_INTERFACE:${name}Internal>)
endfunction()
