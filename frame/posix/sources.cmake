# The POSIX frame's files. Each group of the calls that POSIX.1-2008 lacks (platform.h) is a file
# of the first folder whose calls this system has, as a test program tried here finds, else of
# portable/, in POSIX calls alone. With PLATFORM_EXTRAS off every group is portable/'s but the
# change time, which each system keeps in one way only. Included by the project and by the fuzz
# targets' own.
option(PLATFORM_EXTRAS "Use the system's calls beyond POSIX.1-2008 where it has them" ON)
include(CheckCXXSourceCompiles)

set(posix_frame_files
    ${CMAKE_CURRENT_LIST_DIR}/open.cpp ${CMAKE_CURRENT_LIST_DIR}/standard_streams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages.cpp ${CMAKE_CURRENT_LIST_DIR}/system.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signals.cpp ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/in_place_begin.cpp ${CMAKE_CURRENT_LIST_DIR}/in_place_create.cpp
    ${CMAKE_CURRENT_LIST_DIR}/in_place_seal.cpp ${CMAKE_CURRENT_LIST_DIR}/in_place_commit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/in_place_abort.cpp ${CMAKE_CURRENT_LIST_DIR}/streaming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/standard_output.cpp)
set(posix_calls_chosen "")

#   try_posix_calls(GROUP FOLDER TEST_PROGRAM)
# GROUP's calls come from FOLDER if none has been found for it yet and TEST_PROGRAM builds here.
function(try_posix_calls group folder test_program)
  if(NOT DEFINED posix_calls_${group})
    set(CMAKE_REQUIRED_QUIET ON)  # the one line below says what came of them
    check_cxx_source_compiles("${test_program}" POSIX_CALLS_${group}_${folder})
    if(POSIX_CALLS_${group}_${folder})
      set(posix_calls_${group} ${folder} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Adds GROUP.cpp of the folder found for it, else of portable/.
macro(choose_posix_calls group)
  if(NOT DEFINED posix_calls_${group})
    set(posix_calls_${group} portable)
  endif()
  list(APPEND posix_frame_files ${CMAKE_CURRENT_LIST_DIR}/${posix_calls_${group}}/${group}.cpp)
  string(APPEND posix_calls_chosen " ${group}:${posix_calls_${group}}")
endmacro()

# st_ctim is POSIX's; macOS has st_ctimespec alone.
try_posix_calls(change_time portable [[
  #include <sys/stat.h>
  int main() { struct stat s {}; return static_cast<int>(s.st_ctim.tv_nsec); }]])
try_posix_calls(change_time macos [[
  #include <sys/stat.h>
  int main() { struct stat s {}; return static_cast<int>(s.st_ctimespec.tv_nsec); }]])
choose_posix_calls(change_time)

if(PLATFORM_EXTRAS)
  try_posix_calls(unnamed_file linux [[
    #include <fcntl.h>
    #include <unistd.h>
    int main() {
      return openat(AT_FDCWD, ".", O_TMPFILE | O_RDWR, 0600) +
             linkat(AT_FDCWD, "a", AT_FDCWD, "b", AT_SYMLINK_FOLLOW);
    }]])
  choose_posix_calls(unnamed_file)
  try_posix_calls(attributes linux [[
    #include <sys/xattr.h>
    #include <cerrno>
    int main() {
      return static_cast<int>(flistxattr(0, nullptr, 0) + fgetxattr(0, "a", nullptr, 0)) +
             fsetxattr(0, "a", nullptr, 0, 0) + fremovexattr(0, "a") + ENODATA;
    }]])
  try_posix_calls(attributes macos [[
    #include <sys/acl.h>
    #include <sys/xattr.h>
    #include <cerrno>
    int main() {
      acl_t access = acl_get_fd_np(0, ACL_TYPE_EXTENDED);
      return static_cast<int>(flistxattr(0, nullptr, 0, 0) + fgetxattr(0, "a", nullptr, 0, 0, 0)) +
             fsetxattr(0, "a", nullptr, 0, 0, 0) + fremovexattr(0, "a", 0) +
             acl_set_fd_np(0, access, ACL_TYPE_EXTENDED) + ENOATTR;
    }]])
  try_posix_calls(attributes freebsd [[
    #include <sys/types.h>
    #include <sys/acl.h>
    #include <sys/extattr.h>
    #include <unistd.h>
    #include <cerrno>
    int main() {
      acl_t access = acl_get_fd_np(0, ACL_TYPE_NFS4);
      return static_cast<int>(extattr_list_fd(0, EXTATTR_NAMESPACE_USER, nullptr, 0) +
                              fpathconf(0, _PC_ACL_NFS4)) +
             acl_set_fd_np(0, access, ACL_TYPE_ACCESS) + ENOATTR;
    }]])
  choose_posix_calls(attributes)
  try_posix_calls(inode_flags linux [[
    #include <linux/fs.h>
    #include <sys/ioctl.h>
    int main() { int flags = 0; return ioctl(0, FS_IOC_GETFLAGS, &flags) + FS_APPEND_FL; }]])
  try_posix_calls(inode_flags bsd [[
    #include <sys/stat.h>
    #include <unistd.h>
    int main() {
      struct stat s {};
      return fchflags(0, s.st_flags & (UF_NODUMP | UF_HIDDEN | UF_APPEND | SF_APPEND));
    }]])
  choose_posix_calls(inode_flags)
  try_posix_calls(folder_name linux [[
    #include <fcntl.h>
    int main() { return open(".", O_PATH | O_DIRECTORY); }]])
  choose_posix_calls(folder_name)
  try_posix_calls(name_exchange linux [[
    #include <fcntl.h>
    #include <linux/fs.h>
    #include <sys/syscall.h>
    #include <unistd.h>
    int main() {
      return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, "a", AT_FDCWD, "b", RENAME_EXCHANGE));
    }]])
  try_posix_calls(name_exchange macos [[
    #include <fcntl.h>
    #include <stdio.h>
    int main() { return renameatx_np(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_SWAP); }]])
  choose_posix_calls(name_exchange)
  try_posix_calls(room linux [[
    #include <fcntl.h>
    int main() { return fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 1); }]])
  try_posix_calls(room macos [[
    #include <fcntl.h>
    int main() {
      fstore_t room{F_ALLOCATEALL, F_PEOFPOSMODE, 0, 1, 0};
      return fcntl(0, F_PREALLOCATE, &room);
    }]])
  choose_posix_calls(room)
  try_posix_calls(file_sync macos [[
    #include <fcntl.h>
    int main() { return fcntl(0, F_FULLFSYNC); }]])
  choose_posix_calls(file_sync)
  try_posix_calls(file_system_sync linux [[
    #include <unistd.h>
    int main() { return syncfs(0); }]])
  choose_posix_calls(file_system_sync)
  try_posix_calls(pipe_room linux [[
    #include <fcntl.h>
    int main() { return fcntl(0, F_SETPIPE_SZ, fcntl(0, F_GETPIPE_SZ)); }]])
  choose_posix_calls(pipe_room)
else()
  foreach(group unnamed_file attributes inode_flags folder_name name_exchange room file_sync
          file_system_sync pipe_room)
    choose_posix_calls(${group})
  endforeach()
endif()
message(STATUS "POSIX calls beyond POSIX.1-2008 (group:folder):${posix_calls_chosen}")
