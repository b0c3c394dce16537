# Run by CPack on the staged files of the Debian package, before it packs
# them: gzips the manual pages and adds the copyright file and changelog
# that Debian requires of every package. The plain install tree keeps its
# manual pages as they are.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(source "${CMAKE_CURRENT_LIST_DIR}/..")
set(docdir "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# -n keeps the name and time stamp out of the archive, so the package is
# the same on every build.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB_RECURSE pages "${root}/share/man/*.[1-9]")
foreach(page IN LISTS pages)
  gzip_in_place("${page}")
endforeach()

file(READ "${source}/LICENSE" license)
file(WRITE "${docdir}/copyright"
  "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}\n\nLicense: MIT\n\n${license}")

string(TIMESTAMP today "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${docdir}/changelog"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${today}\n")
gzip_in_place("${docdir}/changelog")
