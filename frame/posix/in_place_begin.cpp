// Begin: the output is proven to be the input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/posix/in_place.h"
#include "frame/posix/metadata.h"
#include "frame/posix/platform.h"
#include "frame/posix/same_file.h"

namespace {

// The longest chain of symbolic links followed, as the kernel's own limit.
constexpr int most_links = 40;

// Opens the folder `path` relative to `at`. A folder that one may write but not read serves all
// the same, by a descriptor that only names it.
bool open_folder(in_place_run& run, int at, const std::string& path) {
    run.folder_fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    run.folder_named_only = run.folder_fd < 0 && errno == EACCES;
    if (run.folder_named_only) run.folder_fd = open_folder_name(at, path.c_str());
    return run.folder_fd >= 0;
}

// The target of the link `name` in `folder`; false when it is no link.
bool read_link(int folder, const std::string& name, std::string& target) {
    for (target.resize(256);; target.resize(target.size() * 2)) {
        const ssize_t got = readlinkat(folder, name.c_str(), target.data(), target.size());
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return true;
        }
    }
}

// Finds the real file's folder and name: a link named as `path`, and each it leads to, is
// followed from its own folder, one at a time, so that no whole path is ever made and a path of
// any length serves.
bool find_real_file(in_place_run& run, const char* path) {
    std::string next = path;
    for (int links = 0; links <= most_links; ++links) {
        const std::size_t slash = next.rfind('/');
        const std::string folder_path = slash == std::string::npos ? "."
                                        : slash == 0               ? "/"
                                                                   : next.substr(0, slash);
        run.name = slash == std::string::npos ? next : next.substr(slash + 1);
        const int from = run.folder_fd;
        const bool opened = open_folder(run, from < 0 ? AT_FDCWD : from, folder_path);
        if (from >= 0) close(from);
        if (!opened || run.name.empty()) return false;
        if (!read_link(run.folder_fd, run.name, next)) return errno == EINVAL;
    }
    return false;
}

}  // namespace

bool names_original(const in_place_run& run) {
    return S_ISREG(run.original_status.st_mode) &&
           leads_to(run.folder_fd, run.name.c_str(), run.original_status);
}

bool original_unchanged(const in_place_run& run) {
    const struct stat& before = run.original_status;
    struct stat now {};
    return names_original(run) && fstat(run.original_fd, &now) == 0 &&
           same_change_time(now, before) && now.st_size == before.st_size;
}

// The writes of a write-back clear the set-ID bits, which only the file's owner may set again,
// the set-group-ID bit only when the owner is in the file's group; a file capability, which they
// remove too, would need a privilege that a write-back is for the want of. Writing into the
// original changes every link's content, which a link other than this name does not expect.
bool write_back_allowed(const in_place_run& run) {
    const struct stat& original = run.original_status;
    const mode_t set_ids = original.st_mode & set_id_bits;
    return original.st_nlink == 1 && run.capability.empty() &&
           (set_ids == 0 || (original.st_uid == geteuid() &&
                             ((set_ids & S_ISGID) == 0 || in_group(original.st_gid))));
}

bool begin_in_place(in_place_run& run, int original, const struct stat& input_status,
                    const char* path) {
    // A deleted file has no name to take: its new content would go nowhere, or to another file.
    if (input_status.st_nlink == 0 || !find_real_file(run, path)) return false;
    run.original_fd = original;
    run.original_status = input_status;
    // The name found must lead to the input itself (a /proc link names a file that may be gone),
    // whose status was just taken. What the original carries and cannot be read may be there all
    // the same: the run could not keep it.
    if (!names_original(run) || !read_capability(original, run.capability) ||
        !owner_inode_flags(original, run.inode_flags)) {
        return false;
    }
    run.folder_append_only = folder_append_only(run.folder_fd);
    // A file that only a rename can convert gets its text file now, so that a refusal comes
    // before any message of the run.
    return write_back_allowed(run) || create_text(run);
}
