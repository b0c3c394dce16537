# cpack -G DEB where dpkg-shlibdeps cannot be found (neither on PATH nor in
# the system's folders): it must fail with the reason and make no package,
# never make one whose Depends lacks the libraries the programs need.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DWORK=folder -P without_shlibdeps.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK}/bin"
          "${CPACK}" -G DEB --config "${CONFIG}" -B "${WORK}" -D CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=FALSE
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "cpack succeeded without dpkg-shlibdeps:\n${out}${err}")
endif()
if(NOT err MATCHES "dpkg-shlibdeps not found")
  message(FATAL_ERROR "cpack failed without naming dpkg-shlibdeps:\n${out}${err}")
endif()
file(GLOB made "${WORK}/*.deb")
if(made)
  message(FATAL_ERROR "a package was made: ${made}")
endif()
