# The end-to-end test helpers, included once by tests/e2e/CMakeLists.txt.
#
# pelmo_add_e2e_test(NAME COMMAND program [args...] [TIMEOUT seconds])
#   Registers a ctest with the label "e2e". `program` may be a target name.
#   The test runs through e2e-guard: outside run-in-platform it fails with a
#   clear message, inside it starts on a freshly reset stand-in. E2e tests
#   share the one stand-in, so they never run in parallel (RUN_SERIAL).
#   TIMEOUT defaults to 120 s. PYTHONPATH holds this folder, for standin.py
#   (and no bytecode is written into it).
#
# pelmo_e2e_client: an interface library for C++ tests, giving
#   #include "standin_client.h" with libcurl and nlohmann/json, and
#   #include "child_process.h" for programs run as child processes, and
#   #include "e2e_support.h" for what tests of several areas share (fresh
#   directories, the shared record through secret-tool, their fixture).

set(PELMO_E2E_PLATFORM_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "The e2e test platform's folder")

find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(pelmo_e2e_client INTERFACE)
target_include_directories(pelmo_e2e_client INTERFACE "${PELMO_E2E_PLATFORM_DIR}")
target_link_libraries(pelmo_e2e_client INTERFACE CURL::libcurl nlohmann_json::nlohmann_json)

function(pelmo_add_e2e_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pelmo_add_e2e_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_COMMAND)
    message(FATAL_ERROR "pelmo_add_e2e_test(${name}): COMMAND is required")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  add_test(NAME ${name}
           COMMAND "${PELMO_E2E_PLATFORM_DIR}/e2e-guard" ${name} ${program} ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT ${ARG_TIMEOUT}
    RUN_SERIAL TRUE
    ENVIRONMENT "PYTHONPATH=${PELMO_E2E_PLATFORM_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()
