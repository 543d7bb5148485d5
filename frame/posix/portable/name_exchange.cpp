// POSIX has no call that exchanges two names.
#include <cerrno>

#include "frame/posix/platform.h"

bool exchange_names(int, const char*, int, const char*) {
    errno = ENOSYS;
    return false;
}
