# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): each .tar.gz and .zip
# made again with its entries owned by root (0) and with fixed modes, 0755 for folders and
# programs, 0644 for the rest. cpack takes owner, group and modes from the files it has put
# together, which are the builder's, at the builder's umask: extracted as root into /usr/local,
# such an archive hands its folders to that user, or locks others out of them. A .deb's members
# (whose own entries cpack makes root's) are made 0644 so, in the order dpkg asks.
# bsdtar lists the archive's entries in their order, with their times, as an mtree; made again
# from that list, with the owner and mode added, nothing else comes in: no atime or ctime of
# the files extracted here, which would differ from one build to the next.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    set(format_options --format pax -z --options gzip:!timestamp)
  elseif(package MATCHES "\\.zip$")
    set(format_options --format zip)
  elseif(package MATCHES "\\.deb$")
    set(format_options --format ar)
  else()
    continue()
  endif()
  set(contents "${package}.contents")
  file(REMOVE_RECURSE "${contents}")
  file(MAKE_DIRECTORY "${contents}")
  execute_process(COMMAND "${CPACK_BSDTAR}" -xf "${package}" -C "${contents}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CPACK_BSDTAR}" -cf - --format mtree --options "!all,type,time"
                          "@${package}"
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" entries "${listing}")
  # mtree sorts the names; a .deb starts with its format's version.
  list(FILTER entries EXCLUDE REGEX "^\\./debian-binary ")
  if(package MATCHES "\\.deb$")
    string(REGEX MATCH "\\./debian-binary [^\n]*" version_entry "${listing}")
    list(PREPEND entries "${version_entry}")
  endif()
  set(mtree "#mtree\n")
  foreach(entry IN LISTS entries)
    # mtree names each entry "./NAME"; the archive's names start at their folder.
    if(NOT entry MATCHES "^\\./([^ ]*)( .*type=(dir|file).*)$")
      continue()  # the "#mtree" line
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(attributes "${CMAKE_MATCH_2}")
    set(type "${CMAKE_MATCH_3}")
    set(mode 0644)
    if(type STREQUAL "dir" OR name MATCHES "(^|/)bin/[^/]*$|\\.exe$")
      set(mode 0755)
    endif()
    string(APPEND attributes " uid=0 gid=0 uname=root gname=root mode=${mode}")
    if(type STREQUAL "file")
      string(APPEND attributes " contents=${name}")  # in mtree's own spelling, as listed
    endif()
    string(APPEND mtree "${name}${attributes}\n")
  endforeach()
  file(WRITE "${package}.mtree" "${mtree}")
  # The contents are named from their folder: a path of the build, spaces and all, is no part
  # of the mtree.
  execute_process(COMMAND "${CPACK_BSDTAR}" -cf "${package}.new" ${format_options}
                          "@${package}.mtree"
                  WORKING_DIRECTORY "${contents}" COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${package}.new" "${package}")
  file(REMOVE_RECURSE "${contents}" "${package}.mtree")
endforeach()
