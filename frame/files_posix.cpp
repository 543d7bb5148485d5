#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "frame/files.h"

namespace {

// The temporary file of an in-place run, for the signal handler: a plain buffer and a flag,
// the only things a handler may safely read.
char pending_temporary[PATH_MAX + 32];
volatile std::sig_atomic_t temporary_pending = 0;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_end(int signal_number) {
    if (temporary_pending != 0) unlink(pending_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_temporary_on_interrupt() {
    for (int signal_number : interrupting_signals) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // ignored by the caller (nohup): stays so
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

// Holds the interrupting signals back while the temporary file comes or goes, so that the
// handler never finds a file that exists but is not yet, or no longer, recorded.
class interrupts_held {
public:
    interrupts_held() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : interrupting_signals) sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~interrupts_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

private:
    sigset_t before_;
};

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the temporary file in the directory of `real_path`, exclusively, and records it.
int create_temporary_beside(const std::string& real_path, output_file& out) {
    const std::string name = real_path.substr(0, real_path.rfind('/') + 1) + ".line-ends-XXXXXX";
    if (name.size() >= sizeof pending_temporary) return -1;
    interrupts_held held;
    std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
    const int fd = mkstemp(pending_temporary);
    if (fd >= 0) {
        temporary_pending = 1;
        out.temporary_path = pending_temporary;
    }
    return fd;
}

void remove_temporary(const output_file& out) {
    interrupts_held held;
    unlink(out.temporary_path.c_str());
    temporary_pending = 0;
}

}  // namespace

void reserve_standard_streams() {}

std::FILE* open_input(const char* path) {
    std::FILE* in = std::fopen(path, "rb");
    struct stat status {};
    if (in != nullptr && fstat(fileno(in), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(in);
        return nullptr;
    }
    return in;
}

bool open_output(std::FILE* input, const char* path, output_file& out) {
    struct stat input_status {};
    struct stat output_status {};
    const bool in_place = fstat(fileno(input), &input_status) == 0 &&
                          stat(path, &output_status) == 0 &&
                          same_regular_file(input_status, output_status);
    if (!in_place) {
        out.stream = std::fopen(path, "wb");
        return out.stream != nullptr;
    }

    char real_path[PATH_MAX];
    if (realpath(path, real_path) == nullptr) return false;
    out.replaced_path = real_path;
    remove_temporary_on_interrupt();
    const int fd = create_temporary_beside(out.replaced_path, out);
    if (fd < 0) return false;
    // The replacement keeps the original's owner and group where this process may set them
    // (first, since a change of owner clears set-id bits), and its permission bits.
    if (fchown(fd, input_status.st_uid, input_status.st_gid) != 0) {
        // Only a privileged process may give a file away; it stays ours.
    }
    if (fchmod(fd, input_status.st_mode & 07777) == 0) out.stream = fdopen(fd, "wb");
    if (out.stream == nullptr) {
        close(fd);
        remove_temporary(out);
        return false;
    }
    return true;
}

bool close_output(output_file& out, bool converted) {
    if (out.temporary_path.empty()) return std::fclose(out.stream) == 0;

    // The new content reaches the disk before it takes the original's name, so that a crash
    // leaves one whole version or the other.
    bool replaced = std::fflush(out.stream) == 0 && fsync(fileno(out.stream)) == 0;
    replaced = std::fclose(out.stream) == 0 && replaced && converted;
    if (replaced) {
        interrupts_held held;
        replaced = std::rename(out.temporary_path.c_str(), out.replaced_path.c_str()) == 0;
        if (replaced) temporary_pending = 0;
    }
    if (!replaced) remove_temporary(out);
    return replaced;
}
