// Create: once the converted text differs from the input, the way it takes the original's place
// is chosen, and the file that it goes into is made, which no other process can open by any name
// while it is written; it gets the text read before, which is its own conversion. Where the file
// system makes files without a name, it has none until it is whole and sealed; elsewhere it is
// named in a folder of the runner's alone, mode 0700, made beside the original. A write-back's copy
// of the text, which gets nothing of the original's, is the runner's alone by its own mode, 0600.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "frame/posix/in_place.h"
#include "frame/posix/metadata.h"
#include "frame/posix/platform.h"
#include "frame/posix/signals.h"

namespace {

// The letters of a new name's random part.
constexpr std::string_view name_letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char name_pattern[] = ".line-ends-XXXXXX";
static_assert(sizeof name_pattern - 1 <= longest_name_removed, "a signal removes the whole name");
// 62 to the 6th names: a try fails only on a name that another run holds right now.
constexpr int name_tries = 100;

// Where a write-back keeps its copy of the converted text when no name beside the original
// could go again (an append-only folder) or none can be made there (a folder the runner may not
// write): a folder that every system has, that every user may write, and that a restart keeps.
constexpr char spare_folder[] = "/var/tmp";

// Tries `make` on new random names until it answers true, or false with errno other than
// EEXIST; the name it took is then `taken`.
template <typename name_maker>
bool on_a_new_name(std::string& taken, const name_maker& make) {
    std::string name = name_pattern;
    const std::size_t random_at = name.find('X');
    const std::size_t random_length = name.size() - random_at;
    for (int tries = 0; tries < name_tries; ++tries) {
        unsigned char random[sizeof name_pattern];
        if (!random_bytes(random, random_length)) return false;
        for (std::size_t i = 0; i < random_length; ++i) {
            name[random_at + i] = name_letters[random[i] % name_letters.size()];
        }
        if (make(name.c_str())) {
            taken = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Makes the stage folder beside the original. A folder's owner may put another folder under
// its name before it is opened: the one opened must be this runner's, mode 0700 (a umask may
// have cut that down). In a folder whose files take its group, a new folder takes the
// set-group-ID bit too, which opens it to nobody.
bool make_stage(in_place_run& run) {
    ending_signals_held held;
    if (!on_a_new_name(run.stage_name, [&](const char* name) {
            return mkdirat(run.folder_fd, name, S_IRWXU) == 0;
        })) {
        return false;
    }
    remove_stage_on_ending_signal(run.folder_fd, run.stage_name.c_str());
    run.stage_fd = openat(run.folder_fd, run.stage_name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    return run.stage_fd >= 0 && fstat(run.stage_fd, &status) == 0 && status.st_uid == geteuid() &&
           (status.st_mode & mode_bits & ~static_cast<mode_t>(S_ISGID)) == S_IRWXU;
}

}  // namespace

// The text file of a write-back: unnamed where the file system can make one, else named beside
// the original. Where no name beside it could go again, or none can be made, it is named in the
// spare folder, before its first byte.
bool create_written_back(in_place_run& run) {
    if (!run.folder_append_only) {
        run.text_folder_fd = run.folder_fd;
        run.text_fd = open_unnamed_file(run.folder_fd);
        run.text_unnamed = run.text_fd >= 0;
        if (!run.text_unnamed) run.text_fd = create_named_text(run, run.folder_fd);
        if (run.text_fd >= 0 || (errno != EACCES && errno != EPERM)) return run.text_fd >= 0;
    }
    run.text_unnamed = false;
    run.spare_fd = open(spare_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    run.text_folder_fd = run.spare_fd;
    if (run.spare_fd >= 0) run.text_fd = create_named_text(run, run.spare_fd);
    return run.text_fd >= 0;
}

// A replacement is given the original's owner, group, mode and attributes at once, since nobody
// else can reach it; the set-ID bits and the capability wait for the seal, as writes would take
// them away, but a capability that this process may not give ends the try now.
bool create_renamed(in_place_run& run) {
    if (!run.capability.empty() && !may_give_capability()) return false;
    run.text_folder_fd = run.folder_fd;
    run.text_fd = open_unnamed_file(run.folder_fd);
    run.text_unnamed = run.text_fd >= 0;
    if (!run.text_unnamed && make_stage(run)) {
        run.text_folder_fd = run.stage_fd;
        run.text_fd = create_named_text(run, run.stage_fd);
    }
    if (run.text_fd >= 0 && give_identity(run.original_fd, run.text_fd, run.original_status))
        return true;
    abort_in_place(run);
    return false;
}

int create_named_text(in_place_run& run, int folder) {
    ending_signals_held held;
    int fd = -1;
    if (!on_a_new_name(run.text_name, [&](const char* name) {
            fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            return fd >= 0;
        })) {
        return -1;
    }
    remove_on_ending_signal(folder, run.text_name.c_str());
    close_on_ending_signal(fd);
    return fd;
}

bool name_text(in_place_run& run) {
    return !run.text_name.empty() || on_a_new_name(run.text_name, [&](const char* name) {
        return name_unnamed_file(run.text_fd, run.folder_fd, name);
    });
}

bool close_text(in_place_run& run) {
    const bool closed = close(run.text_fd) == 0;
    run.text_fd = -1;
    return closed;
}

bool create_text(in_place_run& run) {
    if (run.strategy != nullptr) return true;
    // A replacement that grants more than the original, or other access, is never made; where
    // none can be made the same, or its name could not go again, the original is written back.
    // A file or stage folder tried and left, which could not be removed, ends the run.
    if (!run.folder_append_only && rename_strategy.create(run)) {
        run.strategy = &rename_strategy;
    } else if (run.text_name.empty() && run.stage_name.empty() && write_back_allowed(run) &&
               write_back_strategy.create(run)) {
        run.strategy = &write_back_strategy;
    }
    return run.strategy != nullptr;
}

const in_place_strategy rename_strategy = {create_renamed, seal_renamed, commit_renamed};
const in_place_strategy write_back_strategy = {create_written_back, seal_written_back,
                                               commit_written_back};

bool copy_start(in_place_run& run, int input, off_t size) {
    for (off_t done = 0; done < size;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<off_t>(size - done, static_cast<off_t>(sizeof copy_block)));
        const ssize_t got = pread(input, copy_block, wanted, done);
        if (got <= 0) return false;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n =
                write(run.text_fd, copy_block + put, static_cast<std::size_t>(got - put));
            if (n < 0) return false;
            put += n;
        }
        done += got;
    }
    return true;
}
