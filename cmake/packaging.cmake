# Installation and packages of msdos-to-unix and unix-to-msdos.
# Included by the root CMakeLists.txt once both program targets exist.

set(line_end_converters_package_name line-end-converters)
include("${CMAKE_CURRENT_LIST_DIR}/manual.cmake")  # manual_pages, made in manual_folder

# Makes OUTPUT at build time: what the command given after the two paths prints, run on SOURCE.
function(add_printed_file source output)
  get_filename_component(folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND ${ARGN} "${source}" > "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

if(WIN32)
  # A Windows user unpacks the zip and finds everything in one folder. Windows has no man, so
  # the manual pages come as HTML.
  find_program(MANDOC mandoc REQUIRED)
  set(program_destination .)
  set(document_destination .)
  foreach(page IN LISTS manual_pages)
    set(html "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.html")
    add_printed_file("${manual_folder}/${page}.1" "${html}" "${MANDOC}" -Thtml)
    list(APPEND manual_files "${html}")
  endforeach()
  set(manual_destination .)
else()
  # Debian looks for a package's documents in share/doc/<package name>,
  # whatever the CMake project is called. A -D setting is left alone:
  # GNUInstallDirs gives it its type.
  if(NOT DEFINED CMAKE_INSTALL_DOCDIR)
    set(CMAKE_INSTALL_DOCDIR "share/doc/${line_end_converters_package_name}"
        CACHE PATH "Documentation root (DATAROOTDIR/doc/PACKAGE)")
  endif()
  include(GNUInstallDirs)
  set(program_destination "${CMAKE_INSTALL_BINDIR}")
  set(document_destination "${CMAKE_INSTALL_DOCDIR}")
  set(manual_destination "${CMAKE_INSTALL_MANDIR}/man1")

  # Manual pages and the changelog go compressed, as Debian's policy asks: gzip -9n, which
  # leaves out the name and time of the source, so that the same file always gives the same
  # bytes. man reads them so on every Linux.
  foreach(page IN LISTS manual_pages)
    set(compressed "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz")
    add_printed_file("${manual_folder}/${page}.1" "${compressed}" gzip -9n -c)
    list(APPEND manual_files "${compressed}")
  endforeach()
  set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
  add_printed_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog" "${changelog}"
                   gzip -9n -c)
  # The Debian package's own documents: the licence in Debian's machine-readable form and the
  # package's changelog.
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${changelog}"
          DESTINATION "${document_destination}")
endif()
add_custom_target(documents ALL DEPENDS ${manual_files} ${changelog})

install(TARGETS msdos-to-unix unix-to-msdos RUNTIME DESTINATION "${program_destination}")
install(FILES ${manual_files} DESTINATION "${manual_destination}")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${document_destination}")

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
# The processor in the file name, so that the x86-64 and ARM64 archives can lie side by side:
# line-end-converters-1.0.0-Linux-aarch64.tar.gz.
set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

# What a plain cpack makes; the package presets name theirs. A distribution's package takes
# the C library from the distribution, so that its security updates reach the programs: a
# static build makes no .deb.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT STATIC_RUNTIME)
  set(CPACK_GENERATOR DEB TGZ)
else()
  set(CPACK_GENERATOR TGZ)
endif()

# The .rpm, for Fedora, RHEL and openSUSE, built as the .deb is (its preset builds the deb's
# configuration): line-end-converters-1.0.0-1.x86_64.rpm. rpmbuild would write the build's host
# and time into it, and date each file by the build; both come from SOURCE_DATE_EPOCH instead.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_SUMMARY "Convert text files between MS-DOS and UNIX line ends")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
set(CPACK_RPM_CHANGELOG_FILE "${rpm_changelog}")
# The manual's folders belong to the system's own packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's name of the processor: CPack would ask dpkg, which names this machine's.
  string(REPLACE aarch64 arm64 CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_CROSS_LIBRARY_DIR "${CMAKE_FIND_ROOT_PATH}/lib")
  set(CPACK_CROSS_PROGRAMS "${PROJECT_BINARY_DIR}/msdos-to-unix" "${PROJECT_BINARY_DIR}/unix-to-msdos")
else()
  # dpkg-shlibdeps names the library packages and the least versions that the programs need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The packages' folders are 0755 (staged-folders.cmake) and their entries root's, with fixed
# modes (archive-owner.cmake), whoever makes them at whatever umask.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/staged-folders.cmake")
find_program(BSDTAR bsdtar)
if(BSDTAR)
  set(CPACK_BSDTAR "${BSDTAR}")
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/archive-owner.cmake")
else()
  message(STATUS "No bsdtar (libarchive-tools): a .tar.gz or .zip made here is the builder's")
endif()

set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package-date.cmake")
set(CPACK_COMMIT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

include(CPack)
