#include "frame/run_converter.h"
#include "msdos-to-unix/msdos_to_unix_rule.h"

int main(int argc, char** argv) {
    msdos_to_unix_rule rule;
    // The frame's -1 is status 255, as POSIX makes it; Windows would pass it on as 0xFFFFFFFF.
    return run_converter(argc, argv, "Converts MSDOS input text file => UNIX text file\n", rule) &
           0xFF;
}
