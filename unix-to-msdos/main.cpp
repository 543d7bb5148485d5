#include "frame/program_entry.h"
#include "unix-to-msdos/unix_to_msdos_rule.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    unix_to_msdos_rule rule;
    return run_program(argc, argv, "Converts UNIX input text file => MSDOS text file\n", rule);
}
