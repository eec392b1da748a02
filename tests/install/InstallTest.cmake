# Installs the library into a fresh temporary prefix, checks what the prefix holds, then
# configures, builds and runs samples/consumer against that prefix alone.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DBUILD_TYPE=<type> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<tool> -DEMULATOR=<runner> -P InstallTest.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var BUILD_DIR SOURCE_DIR GENERATOR EMULATOR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}); files kept in ${work}:\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

function(expect_files folder)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${folder} ${folder}/*)
  list(SORT found)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${folder} holds [${found}], expected [${expected}]")
  endif()
endfunction()

# Outside the build tree, so nothing of it can be found by accident.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp /tmp)
endif()
string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef tag)
set(work ${temp}/kvl-install-${tag})
set(prefix ${work}/prefix)
set(consumer ${work}/consumer)
file(REMOVE_RECURSE ${work})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every public header and nothing else: no test program, helper or stand-in driver DLL.
file(GLOB_RECURSE headers LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/include/core ${SOURCE_DIR}/include/core/*)
expect_files(${prefix}/include/core ${headers})
expect_files(${prefix}/bin kvl-component-vc-windesktop32.dll kvl-component-vp-windesktop32.dll kvl-convert.exe
             kvl-core-windesktop32.dll kvl-info.exe)
string(TOLOWER "${BUILD_TYPE}" config)
if(NOT config)
  set(config noconfig)
endif()
set(package cmake/kvlcore/kvlcore)
expect_files(${prefix}/lib kvl-core-windesktop32.lib cmake cmake/kvlcore ${package}Config.cmake
             ${package}ConfigVersion.cmake ${package}Targets.cmake ${package}Targets-${config}.cmake)

# The version file accepts this minor version and refuses the next one and 64-bit callers.
file(STRINGS ${SOURCE_DIR}/include/core/Version.h lines REGEX "^#define KVL_CORE_VERSION_(MAJOR|MINOR) ")
foreach(line ${lines})
  string(REGEX MATCH "_(MAJOR|MINOR) +([0-9]+)" _ "${line}")
  set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
math(EXPR next_minor "${MINOR} + 1")
foreach(case "${MAJOR}.${MINOR};4;TRUE" "${MAJOR}.${next_minor};4;FALSE" "${MAJOR}.${MINOR};8;FALSE")
  list(GET case 0 PACKAGE_FIND_VERSION)
  list(GET case 1 CMAKE_SIZEOF_VOID_P)
  list(GET case 2 accepted)
  string(REPLACE "." ";" parts ${PACKAGE_FIND_VERSION})
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
  set(PACKAGE_VERSION_UNSUITABLE FALSE)
  include(${prefix}/lib/cmake/kvlcore/kvlcoreConfigVersion.cmake)
  if(PACKAGE_VERSION_UNSUITABLE)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
  endif()
  if(NOT PACKAGE_VERSION_COMPATIBLE STREQUAL accepted)
    message(FATAL_ERROR "asked for ${PACKAGE_FIND_VERSION} by a ${CMAKE_SIZEOF_VOID_P}-byte caller: "
                        "compatible ${PACKAGE_VERSION_COMPATIBLE}, expected ${accepted}")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/samples/consumer -B ${consumer} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchain-i686-mingw.cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run("configuring the consumer" ${configure})
run("building the consumer" ${CMAKE_COMMAND} --build ${consumer})

# Everything the consumer's build uses comes from the prefix, none of it from our build.
file(STRINGS ${consumer}/CMakeCache.txt found_dir REGEX "^kvlcore_DIR:")
if(NOT found_dir STREQUAL "kvlcore_DIR:PATH=${prefix}/lib/cmake/kvlcore")
  message(FATAL_ERROR "the consumer found the package elsewhere: ${found_dir}")
endif()
file(GLOB_RECURSE build_files ${consumer}/*.ninja ${consumer}/Makefile ${consumer}/*.make ${consumer}/*.txt
     ${consumer}/*.rsp)
foreach(f ${build_files})
  file(READ ${f} text)
  string(FIND "${text}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${f} points into the library's build tree ${BUILD_DIR}")
  endif()
endforeach()

run("running the consumer" ${EMULATOR} ${consumer}/consumer.exe)
message("${run_output}")

# The installed tool finds the installed components: a 4x4 4:2:0 frame through the converter
# into a BMP picture (4x4 BGRA: a 54-byte header and 64 bytes of pixels), and through the
# processor (which keeps the format) scaled to 2x2 into Y4M.
string(REPEAT "P" 24 pixels)
file(WRITE ${work}/in.y4m "YUV4MPEG2 W4 H4 F25:1 Ip A1:1 C420jpeg\nFRAME\n${pixels}")
run("kvl-convert --with converter" ${EMULATOR} ${prefix}/bin/kvl-convert.exe Z:${work}/in.y4m -o Z:${work}/out.bmp
    --with converter)
file(SIZE ${work}/out.bmp size)
if(NOT size EQUAL 118)
  message(FATAL_ERROR "kvl-convert --with converter wrote ${size} bytes, expected 118:\n${run_output}")
endif()
run("kvl-convert --with processor" ${EMULATOR} ${prefix}/bin/kvl-convert.exe Z:${work}/in.y4m -o Z:${work}/out.y4m
    --with processor -o-size 2x2)
file(STRINGS ${work}/out.y4m header LIMIT_COUNT 1)
if(NOT header MATCHES "^YUV4MPEG2 W2 H2 ")
  message(FATAL_ERROR "kvl-convert --with processor wrote the header [${header}]:\n${run_output}")
endif()
file(REMOVE_RECURSE ${work})
