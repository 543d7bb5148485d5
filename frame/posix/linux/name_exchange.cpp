// Names exchanged by renameat2, called directly: not every C library wraps it. NFS, SMB and most
// FUSE file systems answer EINVAL, a kernel before 3.15 ENOSYS.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frame/posix/platform.h"

bool exchange_names(int folder_a, const char* a, int folder_b, const char* b) {
    return syscall(SYS_renameat2, folder_a, a, folder_b, b, RENAME_EXCHANGE) == 0;
}
