# The manual pages, made at configure time from their parts: each page's own text
# (man/PAGE.1.in) and the parts that both pages share, put in where the page has a line
# @PAGE_START@, @FILES@ or @IN_PLACE@, so that each shared fact has one text. The pages land in
# <build>/man/PAGE.1; `man -l` reads them there.

# Each page is dated by the release (changelog.cmake) and names the system it was built for
# (.Os @system_name@): for an .Os without a name, mandoc names the system that renders it, the
# build's own for the Windows zip, and groff before 1.23 names BSD. That groff also heads the
# page "BSD General Commands Manual" unless told, before .Dt, that no system goes there.
include("${CMAKE_CURRENT_LIST_DIR}/changelog.cmake")
string(REPLACE Darwin macOS system_name "${CMAKE_SYSTEM_NAME}")
set(PAGE_START ".Dd ${release_date}\n.ds doc-volume-operating-system")

set(manual_pages msdos-to-unix unix-to-msdos)
set(manual_source "${PROJECT_SOURCE_DIR}/man")
set(manual_folder "${PROJECT_BINARY_DIR}/man")

file(READ "${manual_source}/files.mdoc" FILES)
file(READ "${manual_source}/in-place.mdoc" IN_PLACE)
# A part's last newline would leave an empty line, which roff takes for a blank line.
string(REGEX REPLACE "\n$" "" FILES "${FILES}")
string(REGEX REPLACE "\n$" "" IN_PLACE "${IN_PLACE}")
# configure_file() watches its own input; the parts read here are watched too.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${manual_source}/files.mdoc" "${manual_source}/in-place.mdoc")
foreach(page IN LISTS manual_pages)
  configure_file("${manual_source}/${page}.1.in" "${manual_folder}/${page}.1" @ONLY)
endforeach()
