# Installs the built library into a fresh prefix, then builds the client of client/ against
# that prefix alone, once through the CMake package and once through pkg-config, and runs both.
# Arguments: BUILD_DIR, WORK_DIR, CLIENT_DIR, LIBDIR (library folder below the prefix), CXX,
# CXX_FLAGS (the flags the library was built with that a client must share, e.g. sanitizers).

# Runs a command, stops on failure, and leaves its standard output in LAST_OUTPUT.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}\n${errors}")
  endif()
  set(LAST_OUTPUT "${output}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

run(${CMAKE_COMMAND} -S "${CLIENT_DIR}" -B "${WORK_DIR}/cmake-client" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-client")
run("${WORK_DIR}/cmake-client/track_client")
message(STATUS "client built with the CMake package: ${LAST_OUTPUT}")

run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" pkg-config --cflags --libs zorvivts)
separate_arguments(pkg_flags UNIX_COMMAND "${LAST_OUTPUT}")
run(${CXX} -std=c++17 ${extra_flags} "${CLIENT_DIR}/track_client.cpp" -o "${WORK_DIR}/pkg-config-client"
    ${pkg_flags} "-Wl,-rpath,${prefix}/${LIBDIR}")
run("${WORK_DIR}/pkg-config-client")
message(STATUS "client built with pkg-config: ${LAST_OUTPUT}")
