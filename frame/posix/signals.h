// The signals of an in-place run: a named file that the run made goes when a signal ends the
// process, and the steps that must not stop half way hold every signal back.
#pragma once

#include <signal.h>

#include <cstddef>

// The longest name that a signal handler can remove: it keeps a copy, as it may not allocate.
inline constexpr std::size_t longest_name_removed = 17;

// Until forget_on_ending_signal(), a signal whose default ends the process first removes `name`
// (at most `longest_name_removed` bytes) in `folder`, and then the folder named `stage` (as many
// bytes) in `parent` if one is given; the process then still ends by it. The signals that only a
// fault of the program raises, and SIGKILL, leave them.
void remove_on_ending_signal(int folder, const char* name);
void remove_stage_on_ending_signal(int parent, const char* stage);
void forget_on_ending_signal();
// Until forget_on_ending_signal(), such a signal first closes `fd` (two at most), a descriptor of
// the file it removes: a file system that keeps a removed file's data under another name while it
// is open (NFS, FUSE) would leave that name in the folder.
void close_on_ending_signal(int fd);

// Holds every signal back while it lives: a signal that comes meanwhile acts once it ends.
class ending_signals_held {
public:
    ending_signals_held();
    ~ending_signals_held();
    ending_signals_held(const ending_signals_held&) = delete;
    ending_signals_held& operator=(const ending_signals_held&) = delete;

private:
    sigset_t before_;
};
