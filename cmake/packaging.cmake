# Installation and packages of msdos-to-unix and unix-to-msdos.
# Included by the root CMakeLists.txt once both program targets exist.

set(line_end_converters_package_name line-end-converters)

# Debian looks for a package's documents in share/doc/<package name>,
# whatever the CMake project is called. A -D setting is left alone:
# GNUInstallDirs gives it its type.
if(NOT DEFINED CMAKE_INSTALL_DOCDIR)
  set(CMAKE_INSTALL_DOCDIR "share/doc/${line_end_converters_package_name}"
      CACHE PATH "Documentation root (DATAROOTDIR/doc/PACKAGE)")
endif()
include(GNUInstallDirs)

install(TARGETS msdos-to-unix unix-to-msdos
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/man/msdos-to-unix.1"
              "${PROJECT_SOURCE_DIR}/man/unix-to-msdos.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_PACKAGE_NAME "${line_end_converters_package_name}")
set(CPACK_PACKAGE_VENDOR "line-end-converters developers")
set(CPACK_PACKAGE_CONTACT
    "line-end-converters developers <maintainers@line-end-converters.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert text files between MS-DOS and UNIX line ends")
set(CPACK_PACKAGE_DESCRIPTION
    "msdos-to-unix turns CR LF line ends into LF, warns about every line
that does not end in CR LF and stops at Ctrl-Z; unix-to-msdos ends every
line with CR LF. Both reduce the text to 7-bit ASCII and can convert a
file in place.")
# A release package carries no debugging symbols.
set(CPACK_STRIP_FILES TRUE)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB TGZ)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps names the library packages and the least versions that
# the binaries need: none while they are linked statically, as by default.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
