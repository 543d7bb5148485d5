// The calls of the POSIX frame that POSIX.1-2008 lacks, each behind a function of its own. Each
// group of them is a file: the system's own (linux/, macos/, freebsd/, bsd/ for both BSDs), chosen
// at configure time where the system has its calls (sources.cmake), else portable/'s, in
// POSIX.1-2008 calls alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// A new file in `folder` that has no name and that this process alone holds, readable and
// writable; -1 where the file system cannot make one, or where it could not be named later.
int open_unnamed_file(int folder);

// Gives the unnamed file `fd` the name `name` in `folder`. False when that name is taken (EEXIST)
// or the link fails.
bool name_unnamed_file(int fd, int folder, const char* name);

// A file's extended attributes, as the C library's flistxattr, fgetxattr, fsetxattr and
// fremovexattr have them: a list of NUL-ended names, and values.
ssize_t list_attributes(int fd, char* list, std::size_t size);
ssize_t attribute_value(int fd, const char* name, void* value, std::size_t size);
bool set_attribute(int fd, const char* name, const void* value, std::size_t size);
bool remove_attribute(int fd, const char* name);
// Gives `to` exactly the access ACL of `from`, where the system keeps it apart from the extended
// attributes; called after `to` has its mode. False when it cannot be the same.
bool copy_access_control(int from, int to);
// This process may give a file a capability (Linux's CAP_SETFCAP); false where files have none.
bool may_give_capability();
// The errno of a file system that keeps no extended attributes.
bool no_attributes_here(int error);
// The errno of an attribute that the file does not have.
bool no_such_attribute(int error);

// The inode flags that a file's owner may set (no dump, no access time, synchronous writes,
// compression): 0 where the file system has none. False when they cannot be read.
bool owner_inode_flags(int fd, unsigned& flags);
// Gives `fd` exactly those of its owner's inode flags.
bool set_owner_inode_flags(int fd, unsigned flags);
// The folder takes new names but lets none be removed (chattr +a), or its flags cannot be read
// through `folder` (a descriptor that only names it), so that it may.
bool folder_append_only(int folder);

// Exchanges two names at once, in folders of one file system: each then leads to what the other
// led to. False where the system or the file system cannot.
bool exchange_names(int folder_a, const char* a, int folder_b, const char* b);

// Opens the folder `path`, relative to the folder `at` (or AT_FDCWD), that this process may enter
// but not read, by a descriptor that only names it: it serves the *at() calls, but cannot be read
// or synced.
int open_folder_name(int at, const char* path);

// Waits until the named pipe `fd`, opened for reading without waiting, has had a writer: Linux
// tells a pipe that no writer has opened yet from one whose writers have come and gone.
bool wait_for_a_writer(int fd);

// Reserves the disk room for `size` bytes of `fd` without changing its length. False when the
// room cannot be had; true also where the file system reserves none at all.
bool reserve_room(int fd, off_t size);

// Gives the pipe `fd` room for at least `size` bytes; it never shrinks. False where the system
// cannot.
bool widen_pipe(int fd, std::size_t size);

// Puts the file or folder `fd` on disk, past the disk's own cache where the system can tell.
bool sync_file(int fd);

// Puts everything of the file system that holds `fd` on disk.
bool sync_file_system(int fd);

// Fills `bytes` with random bytes.
bool random_bytes(unsigned char* bytes, std::size_t count);

// The highest signal number.
int last_signal_number();

// The two statuses have the same change time, to the nanosecond.
bool same_change_time(const struct stat& a, const struct stat& b);
