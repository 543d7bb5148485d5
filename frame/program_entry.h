// What each program's entry does: runs the frame once with the program's description line and
// byte rule, and returns the process exit status.
#pragma once

#include "frame/run_converter.h"

#if defined(_WIN32)
// Windows hands the entry (wmain) its arguments in UTF-16, every name whole whatever its script;
// the frame takes them in UTF-8, and a console shows its messages as UTF-8 for the run.
int run_program(int argc, wchar_t** argv, const char* description, byte_rule& rule);
#else
// The names are bytes, and reach the frame as they came.
inline int run_program(int argc, char** argv, const char* description, byte_rule& rule) {
    // The frame's -1 is status 255, as POSIX makes it.
    return run_converter(argc, argv, description, rule) & 0xFF;
}
#endif
