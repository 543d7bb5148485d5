# Run by cpack once it has installed a package's files into its staging folder, before it makes
# the package (CPACK_PRE_BUILD_SCRIPTS): every folder there made 0755. The install rules make
# them with mkdir, which the builder's umask cuts down, to 0700 at umask 077, and each package
# takes its folders' modes from there.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
