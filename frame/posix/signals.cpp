#include "frame/posix/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

#include "frame/posix/platform.h"

namespace {

// Every other signal's default action ends the process. These are left alone: the ones that do
// not end it, the two that no handler sees, and those that only a fault of the program itself
// raises, after which the file may stay, as after SIGKILL.
// SIGINFO (the BSDs' and macOS's Ctrl-T) does not end the process either.
constexpr int signals_left_alone[] = {
    SIGCHLD,  SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,
    SIGWINCH, SIGKILL, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP,
#if defined(SIGINFO)
    SIGINFO,
#endif
};

// A name that the handler removes: what it may safely read, a plain buffer, a descriptor and a
// flag.
struct pending_removal {
    int folder = -1;
    char name[longest_name_removed + 1] = {};
    volatile std::sig_atomic_t pending = 0;
};
pending_removal text_file;
pending_removal stage_folder;
volatile std::sig_atomic_t open_descriptors[2] = {-1, -1};
bool handlers_installed = false;

extern "C" void remove_pending_and_end(int signal_number) {
    for (const std::sig_atomic_t fd : open_descriptors) {
        if (fd >= 0) close(fd);
    }
    if (text_file.pending != 0) unlinkat(text_file.folder, text_file.name, 0);
    if (stage_folder.pending != 0) unlinkat(stage_folder.folder, stage_folder.name, AT_REMOVEDIR);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    for (int signal_number = 1; signal_number <= last_signal_number(); ++signal_number) {
        if (std::ranges::find(signals_left_alone, signal_number) != std::end(signals_left_alone)) {
            continue;
        }
        struct sigaction previous {};
        // The C library keeps a few real-time signals for itself, and refuses them here.
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // ignored by the caller (nohup): stays so
        struct sigaction action {};
        action.sa_handler = remove_pending_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
    handlers_installed = true;
}

void arm(pending_removal& removal, int folder, const char* name) {
    ending_signals_held held;
    if (!handlers_installed) install_handlers();
    removal.folder = folder;
    std::strncpy(removal.name, name, sizeof removal.name - 1);
    removal.pending = 1;
}

}  // namespace

void remove_on_ending_signal(int folder, const char* name) { arm(text_file, folder, name); }

void remove_stage_on_ending_signal(int parent, const char* stage) {
    arm(stage_folder, parent, stage);
}

void forget_on_ending_signal() {
    text_file.pending = 0;
    stage_folder.pending = 0;
    for (volatile std::sig_atomic_t& fd : open_descriptors) fd = -1;
}

void close_on_ending_signal(int fd) {
    for (volatile std::sig_atomic_t& slot : open_descriptors) {
        if (slot < 0) {
            slot = fd;
            return;
        }
    }
}

ending_signals_held::ending_signals_held() {
    sigset_t held;
    sigfillset(&held);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

ending_signals_held::~ending_signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
