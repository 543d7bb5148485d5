#include "frame/run_converter.h"
#include "unix-to-msdos/unix_to_msdos_rule.h"

int main(int argc, char** argv) {
    unix_to_msdos_rule rule;
    // The frame's -1 is status 255, as POSIX makes it; Windows would pass it on as 0xFFFFFFFF.
    return run_converter(argc, argv, "Converts UNIX input text file => MSDOS text file\n", rule) &
           0xFF;
}
