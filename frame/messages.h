// The frame's messages that carry a command-line argument: a name, printed as it was given.
#pragma once

#include <cstdio>

#if defined(_WIN32)
// Prints `format`, whose one %s is `argument`, on standard output. A console is given the
// message in UTF-16, through the console's own call, so that a name shows as typed whatever its
// code page; a file or a pipe takes it in UTF-8, as printf writes it.
void print_message(const char* format, const char* argument);
#else
// Prints `format`, whose one %s is `argument`, on standard output: a name's bytes unchanged.
inline void print_message(const char* format, const char* argument) {
    std::printf(format, argument);
}
#endif
