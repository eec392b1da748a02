# Runs kvl-info --json and checks that it is one JSON object naming every memory type and
# answering for every device kind, the compute platforms and the components.
#   cmake -DEXE=<kvl-info.exe> -DEMULATOR=<runner> -P KvlInfoTest.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${EMULATOR} ${EXE} --json RESULT_VARIABLE result OUTPUT_VARIABLE json
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kvl-info --json failed (${result}):\n${errors}")
endif()
string(STRIP "${json}" json)

string(JSON type ERROR_VARIABLE error TYPE "${json}")
if(error OR NOT type STREQUAL "OBJECT")
  message(FATAL_ERROR "not one JSON object (${error}):\n${json}")
endif()

function(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: '${actual}', expected '${expected}'")
  endif()
endfunction()

# Every memory type with its name, in value order.
string(JSON count LENGTH "${json}" memoryTypes)
expect("memory types" ${count} 9)
set(names UNKNOWN HOST DX9 DX11 OPENCL OPENGL UNKNOWN UNKNOWN TVQ)
set(values 0 1 2 3 4 5 6 7 101)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET names ${i} name)
  list(GET values ${i} value)
  string(JSON got GET "${json}" memoryTypes ${i} name)
  expect("memory type ${i} name" "${got}" "${name}")
  string(JSON got GET "${json}" memoryTypes ${i} value)
  expect("memory type ${i} value" "${got}" "${value}")
endforeach()

# Each device kind answers, available or with its failure code and text.
foreach(kind DX11 DX9 OPENGL OPENCL TVQ)
  string(JSON text GET "${json}" devices ${kind} resultText)
  if(NOT text MATCHES "^KVL_")
    message(FATAL_ERROR "${kind}: no result text")
  endif()
endforeach()

# Where the compute device is available, its platforms are listed with their vendor.
string(JSON available GET "${json}" devices OPENCL available)
if(available STREQUAL "ON")
  string(JSON vendor GET "${json}" devices OPENCL platforms 0 vendor)
  if(vendor STREQUAL "")
    message(FATAL_ERROR "OpenCL platform without a vendor")
  endif()
endif()

string(JSON version GET "${json}" library version)
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "library version '${version}'")
endif()
string(JSON components LENGTH "${json}" components)
if(components LESS 1)
  message(FATAL_ERROR "no component rows")
endif()
message(STATUS "kvl-info: ${count} memory types, ${components} components, version ${version}")
