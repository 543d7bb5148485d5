// Names exchanged as macOS does it, where the file system can (APFS).
#include <stdio.h>

#include "frame/posix/platform.h"

bool exchange_names(int folder_a, const char* a, int folder_b, const char* b) {
    return renameatx_np(folder_a, a, folder_b, b, RENAME_SWAP) == 0;
}
