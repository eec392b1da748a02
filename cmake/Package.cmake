# Version resource, install rules and the CMake package of the core DLL, so that another
# project builds against an installed copy with find_package(kvlcore) and kvl::core.
include(CMakePackageConfigHelpers)

# The version is written once, in the public header; everything here reads it from there.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/core/Version.h version_lines
     REGEX "^#define KVL_CORE_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
foreach(line ${version_lines})
  string(REGEX MATCH "_(MAJOR|MINOR|PATCH) +([0-9]+)" _ "${line}")
  set(KVL_CORE_VERSION_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
if(NOT DEFINED KVL_CORE_VERSION_MAJOR OR NOT DEFINED KVL_CORE_VERSION_MINOR OR NOT DEFINED KVL_CORE_VERSION_PATCH)
  message(FATAL_ERROR "include/core/Version.h does not define the three version numbers")
endif()
# A new version in the header configures again, so the package's version file follows it.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/include/core/Version.h)
set(KVL_CORE_VERSION ${KVL_CORE_VERSION_MAJOR}.${KVL_CORE_VERSION_MINOR}.${KVL_CORE_VERSION_PATCH})
set_target_properties(kvl-core PROPERTIES VERSION ${KVL_CORE_VERSION} EXPORT_NAME core)

# File properties of the DLL.
enable_language(RC)
get_target_property(KVL_CORE_INTERNAL_NAME kvl-core OUTPUT_NAME)
set(KVL_CORE_FILE_NAME ${KVL_CORE_INTERNAL_NAME}.dll)
configure_file(${CMAKE_SOURCE_DIR}/impl/core/src/runtime/Version.rc.in ${CMAKE_BINARY_DIR}/Version.rc @ONLY)
target_sources(kvl-core PRIVATE ${CMAKE_BINARY_DIR}/Version.rc)

# The layout callers expect: headers under include/core, the DLL under bin, the import
# library and the package under lib. Headers are taken as found at install time.
set(package_dir lib/cmake/kvlcore)
install(TARGETS kvl-core EXPORT kvlcoreTargets
        RUNTIME DESTINATION bin
        ARCHIVE DESTINATION lib)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/core/ DESTINATION include/core FILES_MATCHING PATTERN "*.h")
install(EXPORT kvlcoreTargets NAMESPACE kvl:: DESTINATION ${package_dir})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kvlcoreConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/kvlcoreConfig.cmake INSTALL_DESTINATION ${package_dir})
# Before 1.0 every minor release may change the binary interface.
if(KVL_CORE_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kvlcoreConfigVersion.cmake VERSION ${KVL_CORE_VERSION}
                                 COMPATIBILITY ${compatibility})
install(FILES ${CMAKE_BINARY_DIR}/kvlcoreConfig.cmake ${CMAKE_BINARY_DIR}/kvlcoreConfigVersion.cmake
        DESTINATION ${package_dir})
