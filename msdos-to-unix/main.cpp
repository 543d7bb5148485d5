#include "frame/program_entry.h"
#include "msdos-to-unix/msdos_to_unix_rule.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    msdos_to_unix_rule rule;
    return run_program(argc, argv, "Converts MSDOS input text file => UNIX text file\n", rule);
}
