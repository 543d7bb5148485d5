// Abort: the original stays as it was and nothing is left beside it; or, when a write-back has
// already changed it, the whole converted text stays beside it under its name.
#include <fcntl.h>
#include <unistd.h>

#include "frame/posix/in_place.h"
#include "frame/posix/signals.h"

bool remove_text_names(in_place_run& run) {
    if (run.text_name.empty() && run.stage_name.empty()) {  // nothing to hold signals for
        forget_on_ending_signal();
        return true;
    }
    ending_signals_held held;
    if (!run.text_name.empty() && unlinkat(run.text_folder_fd, run.text_name.c_str(), 0) == 0) {
        run.text_name.clear();
    }
    if (run.text_name.empty() && !run.stage_name.empty() &&
        unlinkat(run.folder_fd, run.stage_name.c_str(), AT_REMOVEDIR) == 0) {
        run.stage_name.clear();
    }
    const bool removed = run.text_name.empty() && run.stage_name.empty();
    if (removed) forget_on_ending_signal();
    return removed;
}

// The text file is closed before its name goes: a file system that keeps a removed file's data
// under another name while it is open (NFS, FUSE) would leave that name in the folder.
void abort_in_place(in_place_run& run) {
    if (run.text_fd >= 0) close_text(run);
    if (!run.text_kept) remove_text_names(run);
    forget_on_ending_signal();
}
