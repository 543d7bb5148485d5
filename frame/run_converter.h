// The command frame shared by both converters: checks the command line, opens the input and the
// output, feeds every input byte, high bit cleared, to the program's byte rule, closes both files
// and turns the outcome into the exit status.
#pragma once

#include "frame/byte_rule.h"

// Runs one conversion from argv[1] to argv[2]. Returns 0 on success and -1 when reading, writing
// or closing failed; ends the process itself with status 1, 2 or 3 on a usage or open error.
int run_converter(int argc, char** argv, const char* description, byte_rule& rule);
