// Whether the output file is the one that standard output writes already.
#pragma once

#include <sys/stat.h>

// True when `output` (the status of the opened output) is the file that standard output is open
// on for writing: /dev/stdout, /dev/fd/1 or that file by its name.
bool is_standard_output(const struct stat& output);
