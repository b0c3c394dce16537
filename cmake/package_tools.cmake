# Read by cpack before it makes any package (CPACK_PROJECT_CONFIG_FILE). The
# Debian package takes its Depends from dpkg-shlibdeps; without it cpack
# would only warn and make a package that lacks libc6, libedit2, libfuse3-3
# and libstdc++6, so a machine without dpkg-dev gets no package at all.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VAULTIX_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VAULTIX_SHLIBDEPS)
    message(FATAL_ERROR
      "dpkg-shlibdeps not found: the package's Depends would lack the libraries vaultix needs. "
      "Install it (apt-get install dpkg-dev) and run cpack again.")
  endif()
endif()
