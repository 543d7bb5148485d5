// POSIX sets no pipe's room: a pipe stays as the system made it.
#include "frame/posix/platform.h"

bool widen_pipe(int, std::size_t) { return false; }
