# The Debian package of the whole project: `cpack -G DEB` in a build folder
# makes vaultix_<version>_<arch>.deb of everything the install rules
# install, so each program added with its own install() lines lands in it
# without a change here. Its shared libraries' packages become Depends by
# themselves (SHLIBDEPS); a runtime need that is no library (a helper
# program such as fusermount3) is added with
#   set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")   (comma-separated)
# before the include below, and a program that joins the package adds a
# sentence about itself to the description.
set(CPACK_PACKAGE_NAME vaultix)
set(CPACK_PACKAGE_VENDOR "the vaultix authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
vaultix opens a QXL.WIN image, the one-file hard disk of the QXL card and of
QL emulators, and works on it from a host terminal, a script, or a program
that drives it through pipes: list and enter directories, copy files out and
in (keeping a QL executable's dataspace in an XTcc trailer), make and remove
directories, show the header, format new images and copy whole trees between
images. Images are opened read-only unless asked otherwise.
.
vaultix-check checks an image's header, map, chains and directories, and with
-y repairs what can be repaired without losing data, saving every byte it
overwrites in an undo file first.
.
vaultix-mount shows an image as a folder of the host (FUSE), so that cp -r,
rsync and every other host tool work on it.
.
vaultix-copy copies files and whole trees between host folders and an image
in one run, without a mount (no FUSE needed).
.
vaultix-mkimage builds a new image from a host folder in one command, the
same bytes every time from the same tree (SOURCE_DATE_EPOCH is honoured).]])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VAULTIX_MAINTAINER "vaultix authors <vaultix@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VAULTIX_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_tools.cmake")  # refuses without dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package beyond the install rules: compressed
# manual pages, a copyright file and a changelog.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake")
set(VAULTIX_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

include(CPack)
