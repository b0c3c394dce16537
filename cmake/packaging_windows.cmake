# The Windows package: `cpack -G ZIP` in a Windows build folder makes
# vaultix-<version>-win64.zip, one folder of the same name holding
#   bin/          vaultix.exe, vaultix-check.exe, vaultix-copy.exe, vaultix-mkimage.exe
#   doc/          each program's manual page as HTML (NAME.html)
#   README.txt    this project's README.md
#   LICENSE.txt
# README and LICENSE get CRLF line ends and a .txt name, so that a double
# click opens them in Notepad (which has no program for .md) as they are
# meant to look, whatever its age. The manual pages are rendered at build
# time by mandoc from the same doc/*.1 the Linux package installs, and link
# to one another. Every entry of the zip carries the time of the commit it
# was built from (SOURCE_DATE_EPOCH when set) and they are in name order,
# so that one tree packed twice gives the same bytes (with python3, which
# writes the zip again; see zip_times.cmake).
set(VAULTIX_WINDOWS_PROGRAMS vaultix vaultix-check vaultix-copy vaultix-mkimage)

find_program(VAULTIX_MANDOC mandoc)
if(NOT VAULTIX_MANDOC)
  message(FATAL_ERROR "mandoc not found: the Windows package's manual pages are rendered with it "
                      "(apt-get install mandoc)")
endif()

set(vaultix_package_files)
foreach(program IN LISTS VAULTIX_WINDOWS_PROGRAMS)
  set(html ${PROJECT_BINARY_DIR}/package/doc/${program}.html)
  add_custom_command(OUTPUT ${html}
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${VAULTIX_MANDOC} -DPAGE=${PROJECT_SOURCE_DIR}/doc/${program}.1
            -DHTML=${html} "-DLINKED=${VAULTIX_WINDOWS_PROGRAMS}" -P ${PROJECT_SOURCE_DIR}/cmake/render_html.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/render_html.cmake
    COMMENT "Rendering ${program}(1) as HTML" VERBATIM)
  list(APPEND vaultix_package_files ${html})
endforeach()
foreach(text README.md LICENSE)
  string(REGEX REPLACE "\\.md$" "" name ${text})
  set(out ${PROJECT_BINARY_DIR}/package/${name}.txt)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${text} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${text} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake VERBATIM)
  list(APPEND vaultix_package_files ${out})
endforeach()
add_custom_target(package_documents ALL DEPENDS ${vaultix_package_files})
install(DIRECTORY ${PROJECT_BINARY_DIR}/package/doc DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CPACK_VAULTIX_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE CPACK_VAULTIX_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vaultix)
set(CPACK_PACKAGE_VENDOR "the vaultix authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME vaultix-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_tools_windows.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/zip_times.cmake")
find_package(Python3 COMPONENTS Interpreter)
set(CPACK_VAULTIX_PYTHON "${Python3_EXECUTABLE}")

include(CPack)
