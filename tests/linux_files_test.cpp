// The built programs on a real Linux file system, as other users, with closed standard streams,
// under injected faults and signals, on a full disk: which bytes land in which file, what the
// converted file keeps, and that nothing else is left in the folder. Each test needs Linux's
// calls or tools (extended attributes, mounts, /proc, strace); what any POSIX system has is in
// posix_files_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <concepts>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/block_size.h"
#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// A table's rows, each a test of its own named by its `name`: --gtest_filter and ctest show it.
template <class Row>
concept named_row = requires(const Row& row) {
    { row.name } -> std::convertible_to<std::string>;
};

template <named_row Row>
void PrintTo(const Row& row, std::ostream* shown) {
    *shown << row.name;
}

struct row_name {
    template <named_row Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// The users of the cases run as root: a file's owner and a colleague who share a group.
const gid_t shared_group = 2000;
const gid_t other_group = 3000;
const user owner{1001, 1001, {shared_group}};
const user colleague{1002, 1002, {shared_group}};

// strace that shows nothing and lets a sanitizer build run (no leak check under a tracer).
std::vector<std::string> strace(std::vector<std::string> options) {
    options.insert(options.begin(),
                   {"strace", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"});
    return options;
}

// A call that strace holds the program in, for a while, as it enters it.
struct held_call {
    std::string call;
    int when;     // the program's how-manieth call of `call`
    int seconds;  // how long it is held there
};

// Starts `program` under strace, with `options` besides, and returns once the program is held in
// `held`: strace shows that call on its standard error as the call begins. strace injects faults
// only into calls that it shows, so it shows those that `options` inject into too.
started start_held(invocation program, const held_call& held,
                   const std::vector<std::string>& options = {}) {
    std::string shown = held.call;
    for (const std::string& option : options) {
        if (option.starts_with("inject=")) shown += "," + option.substr(7, option.find(':') - 7);
    }
    program.tracer = {"strace",
                      "-f",
                      "-E",
                      "ASAN_OPTIONS=detect_leaks=0",
                      "-e",
                      "trace=" + shown,
                      "-e",
                      "inject=" + held.call + ":delay_enter=" + std::to_string(held.seconds) +
                          "000000:when=" + std::to_string(held.when)};
    program.tracer.insert(program.tracer.end(), options.begin(), options.end());
    program.tracer_output_read = true;
    const started running = start(program);
    EXPECT_TRUE(wait_for_call(running, held.call, held.when))
        << "the run ended before its call " << held.when << " of " << held.call;
    return running;
}

// All that tells a file from another but its text and its times: owner, group, mode and every
// extended attribute, the access ACL among them, byte for byte, in the order of their names
// (xfs lists them in no fixed order).
std::string identity(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return "(missing)";
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::string described = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) +
                            " " + mode + " links " + std::to_string(status.st_nlink);
    std::string names(4096, '\0');
    names.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, llistxattr(path.c_str(), names.data(), names.size()))));
    std::vector<std::string> attributes;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        std::string value(4096, '\0');
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(
            0, lgetxattr(path.c_str(), names.c_str() + at, value.data(), value.size()))));
        std::string attribute = std::string(" ") + (names.c_str() + at) + "=";
        for (char c : value) {
            char shown[8];
            std::snprintf(shown, sizeof shown, c >= ' ' && c <= '~' ? "%c" : "\\x%02x",
                          static_cast<unsigned char>(c));
            attribute += shown;
        }
        attributes.push_back(attribute);
    }
    std::ranges::sort(attributes);
    for (const std::string& attribute : attributes) described += attribute;
    return described;
}

void set_attribute(const fs::path& path, const std::string& name, const std::string& value) {
    ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
}

// A file capability as the kernel stores it: revision 2, effective, CAP_NET_RAW permitted.
const std::string net_raw_capability(
    "\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00",
    20);

const std::string dos_text = "one\r\ntwo\nthree\r\n";
const std::string dos_converted = "one\ntwo\nthree\n";

class LinuxFiles : public in_own_folder {
protected:
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        in_own_folder::TearDown();
    }

    // Puts a small tmpfs on `sub`, taken away again at the end of the test. False where
    // mounting is refused.
    bool mount_small_disk(const std::string& sub, const std::string& size) {
        fs::create_directory(path(sub));
        if (mount("tmpfs", path(sub).c_str(), "tmpfs", 0, ("mode=0777,size=" + size).c_str()) !=
            0) {
            return false;
        }
        mounted = path(sub);
        return true;
    }

    std::string mounted;  // a folder mounted on, detached as the test ends
};

const char* const needs_root = "needs root, to run as other users";

// A build whose frame uses POSIX calls alone (PLATFORM_EXTRAS=OFF) keeps a file's owner, group and
// mode, but none of what Linux adds to them.
#if defined(WITHOUT_PLATFORM_EXTRAS)
constexpr bool platform_extras = false;
#else
constexpr bool platform_extras = true;
#endif
const char* const needs_extras =
    "needs the frame's Linux calls (unnamed files, extended attributes, ACLs, capabilities, "
    "inode flags, folders by name only); this build has POSIX's alone";

// A file system that keeps a removed file's data under another name while it is open (FUSE, NFS):
// a descriptor left open, as a close that strace fails leaves it, keeps that name.
bool hides_open_removed_files(const std::string& folder) {
    constexpr long fuse_magic = 0x65735546;
    constexpr long nfs_magic = 0x6969;
    struct statfs status {};
    return statfs(folder.c_str(), &status) == 0 &&
           (status.f_type == fuse_magic || status.f_type == nfs_magic);
}

// /proc is there: strace's -P knows a descriptor's file by it, /dev/fd leads into it, and the
// programs name an unnamed file through it.
bool proc_present() { return access("/proc/self/fd", X_OK) == 0; }
const char* const needs_proc = "needs /proc, which is hidden here";

// The programs make files without a name in `folder`.
bool makes_unnamed_files(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0 && proc_present();
}

// chattr sets `flags` on `path`; false where the file system keeps no such flags.
bool chattr(const std::string& flags, const std::string& path) {
    return run({{}, {"sh", "-c", "chattr " + flags + " \"$0\" 2>/dev/null", path}}).status == 0;
}

// Where a write-back keeps its copy of the converted text when none can be kept beside the file.
const std::string spare_folder = "/var/tmp";

// Holds the spare folder, which is the machine's, until the descriptor answered is closed (or the
// test's process ends), against every other test that lists it or whose runs may keep a copy
// there, in this process or another: a copy there would show in the other's list. -1 where it
// cannot be held.
int hold_spare_folder() {
    const int fd = open(spare_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(LinuxFiles, AFileConvertedInPlaceKeepsAllButItsText) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    // A write-back in a folder that may not be listed keeps its copy in the spare folder.
    const int spare_held = hold_spare_folder();
    ASSERT_GE(spare_held, 0);
    if (!on_path("setfacl")) GTEST_SKIP() << "setfacl (acl) is not installed";
    struct keep_case {
        std::string what;
        uid_t file_uid;
        gid_t file_gid;
        fs::perms mode;
        std::string acl;  // setfacl -m entries, or none
        std::optional<user> runner;
        fs::perms folder_mode;
    };
    const fs::perms rw_rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write;
    const fs::perms rwx_rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    const fs::perms open_folder = fs::perms::all;
    // A folder that its users may write and enter, but not list.
    const fs::perms unlisted_folder =
        fs::perms::all & ~(fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<keep_case> cases = {
        {"root, another's file", owner.uid, shared_group, rw_rw, "u:nobody:rw", std::nullopt,
         open_folder},
        {"its owner, with an ACL", owner.uid, shared_group,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, "u:nobody:rw,g::r",
         owner, open_folder},
        {"its owner, set-user-ID and set-group-ID", owner.uid, shared_group,
         rwx_rx | fs::perms::set_uid | fs::perms::set_gid, "", owner, open_folder},
        {"a colleague in its group", owner.uid, shared_group, rw_rw, "u:nobody:r", colleague,
         open_folder},
        {"its owner, a folder it may not list", owner.uid, shared_group, rw_rw, "", owner,
         unlisted_folder},
        {"a colleague, set-group-ID folder", owner.uid, shared_group, rw_rw, "", colleague,
         open_folder | fs::perms::set_gid},
        // Its owner may not give a new file that group, and sets the set-user-ID bit again.
        {"its owner, not in its group", owner.uid, other_group, rwx_rx | fs::perms::set_uid, "",
         owner, open_folder},
    };
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        for (const keep_case& c : cases) {
            SCOPED_TRACE(fs::path(program).filename().string() + ": " + c.what);
            fs::create_directory(path("work"));
            ASSERT_EQ(chown(path("work").c_str(), 0, shared_group), 0);
            fs::permissions(path("work"), c.folder_mode);
            const std::string f = path("work/f");
            write_file(f, dos_text);
            ASSERT_EQ(chown(f.c_str(), c.file_uid, c.file_gid), 0);
            fs::permissions(f, c.mode);
            if (!c.acl.empty()) {
                ASSERT_EQ(run({{}, {"setfacl", "-m", c.acl, f}}).status, 0);
            }
            set_attribute(f, "user.origin", "the case's own");
            if (!c.runner) {
                set_attribute(f, "trusted.tag", "root's own");
                set_attribute(f, "security.capability", net_raw_capability);
            }
            const std::string before = identity(f);

            const outcome got = run({{}, {program, "f", "f"}, path("work"), c.runner});
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(read_file(f),
                      program == msdos_to_unix ? dos_converted : "one\r\ntwo\r\nthree\r\n");
            EXPECT_EQ(identity(f), before);
            EXPECT_EQ(names_in(path("work")), std::vector<std::string>{"f"});
            fs::remove_all(path("work"));
        }
    }
    close(spare_held);
}

TEST_F(LinuxFiles, AFolderDefaultACLDoesNotReachTheConvertedFile) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (!on_path("setfacl")) GTEST_SKIP() << "setfacl (acl) is not installed";
    if (run({{}, {"setfacl", "-d", "-m", "u::rwx,g::rwx,o::rwx,u:nobody:rwx", path("")}}).status !=
        0) {
        GTEST_SKIP() << "this file system has no ACLs";
    }
    write_file(path("f"), dos_text);
    fs::permissions(path("f"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(removexattr(path("f").c_str(), "system.posix_acl_access"), 0);
    const std::string before = identity(path("f"));
    EXPECT_EQ(run({{}, {msdos_to_unix, "f", "f"}, folder}).status, 0);
    EXPECT_EQ(identity(path("f")), before);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

// A run that may not write the file, or could not keep what it is, as its user.
struct refusal_case {
    std::string name;
    uid_t file_uid;
    fs::perms mode;
    user runner;
    bool second_link = false;
    gid_t file_gid = shared_group;
    bool capability = false;
};

const fs::perms rw_r_r =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
const std::vector<refusal_case> refusal_cases = {
    {"ItsOwnerReadOnly", owner.uid,
     fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, owner, false},
    {"RootsFileInTheUsersFolder", 0, rw_r_r, owner, false},
    // Writing back would change the other link too, which a rename leaves as it was.
    {"AColleagueASecondLink", owner.uid, rw_r_r | fs::perms::group_write, colleague, true},
    // Its writes would clear what the file's user could not give back.
    {"ItsOwnerNotInItsGroupSetGroupId", owner.uid,
     rw_r_r | fs::perms::group_exec | fs::perms::set_gid, owner, false, other_group},
    {"ItsOwnerAFileCapability", owner.uid, rw_r_r, owner, false, shared_group, true},
};

class LinuxFilesRefused : public LinuxFiles, public testing::WithParamInterface<refusal_case> {};

TEST_P(LinuxFilesRefused, RefusesAFileItMayNotWriteOrCannotKeep) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    const refusal_case& c = GetParam();
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        SCOPED_TRACE(fs::path(program).filename().string());
        fs::create_directory(path("work"));
        ASSERT_EQ(chown(path("work").c_str(), c.runner.uid, shared_group), 0);
        fs::permissions(path("work"), fs::perms::owner_all | fs::perms::group_all);
        const std::string f = path("work/f");
        write_file(f, dos_text);
        ASSERT_EQ(chown(f.c_str(), c.file_uid, c.file_gid), 0);
        fs::permissions(f, c.mode);
        if (c.capability) set_attribute(f, "security.capability", net_raw_capability);
        std::vector<std::string> names = {"f"};
        if (c.second_link) {
            fs::create_hard_link(f, path("work/link"));
            names.emplace_back("link");
            // A FUSE file system may count one link all the same: nothing can tell the other.
            if (fs::hard_link_count(f) == 1) {
                GTEST_SKIP() << "this file system counts one link of a file that has two";
            }
        }
        const std::string before = identity(f);

        const outcome got = run({{}, {program, "f", "f"}, path("work"), c.runner});
        EXPECT_EQ(got.status, 3);
        EXPECT_EQ(got.printed, "Cannot open output file f\n");
        EXPECT_EQ(read_file(f), dos_text);
        EXPECT_EQ(identity(f), before);
        EXPECT_EQ(names_in(path("work")), names);
        fs::remove_all(path("work"));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LinuxFilesRefused, testing::ValuesIn(refusal_cases), row_name());

TEST_F(LinuxFiles, AFailedComparisonTouchesNothing) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    if (!proc_present()) GTEST_SKIP() << needs_proc;
    // A stat call on the file fails, as NFS or FUSE can make it fail: any one of them, or all.
    // The file is converted, or stays untouched, never emptied.
    for (int when = 0; when <= 8; ++when) {
        SCOPED_TRACE(when == 0 ? "every stat call fails" : "stat call " + std::to_string(when));
        write_file(path("g"), dos_text);
        const std::string fault = "inject=" + stat_calls + ":error=ESTALE" +
                                  (when == 0 ? "" : ":when=" + std::to_string(when));
        const outcome got =
            run({strace({"-P", path("g"), "-e", fault}), {msdos_to_unix, "g", "g"}, folder});
        EXPECT_EQ(read_file(path("g")), got.status == 0 ? dos_converted : dos_text);
        if (got.status == 3) {
            EXPECT_EQ(got.printed, "Cannot open output file g\n");
        } else if (got.status != 0) {
            EXPECT_EQ(got.status, 255) << "the check just before the rename";
        }
        if (when == 0) {
            EXPECT_EQ(got.status, 3);
        }
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"g"});
    }
    // Every stat of another output fails: it is not emptied either.
    write_file(path("in"), dos_text);
    write_file(path("out"), "kept");
    const outcome got =
        run({strace({"-P", path("out"), "-e", "inject=" + stat_calls + ":error=ESTALE"}),
             {msdos_to_unix, "in", "out"},
             folder});
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(read_file(path("out")), "kept");
}

TEST_F(LinuxFiles, ADeletedInputIsNotConvertedInPlace) {
    if (!proc_present()) GTEST_SKIP() << needs_proc;
    write_file(path("h"), dos_text);
    write_file(path("h (deleted)"), "another file");
    const int fd = open(path("h").c_str(), O_RDONLY);  // inherited by the program
    ASSERT_GE(fd, 0);
    fs::remove(path("h"));
    const std::string name = "/dev/fd/" + std::to_string(fd);
    const outcome got = run({{}, {msdos_to_unix, name, name}, folder});
    close(fd);
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, "Cannot open output file " + name + "\n");
    EXPECT_EQ(read_file(path("h (deleted)")), "another file");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"h (deleted)"});
}

TEST_F(LinuxFiles, SyncsTheFolderAfterTheRename) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(path("f"), dos_text);
    const std::string trace =
        (fs::temp_directory_path() / (folder.filename().string() + ".trace")).string();
    const outcome got = run({{"strace", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                              "trace=openat,renameat,renameat2,fsync"},
                             {msdos_to_unix, "f", "f"},
                             folder});
    EXPECT_EQ(got.status, 0);
    const std::string calls = read_file(trace);
    fs::remove(trace);
    // The folder's descriptor: the one the rename's new name goes by, its third argument.
    const std::size_t rename = calls.find("renameat");
    ASSERT_NE(rename, std::string::npos) << calls;
    const std::size_t folder_at = calls.find(", ", calls.find(", ", rename) + 2) + 2;
    const std::string folder_fd = calls.substr(folder_at, calls.find(',', folder_at) - folder_at);
    EXPECT_NE(calls.find("fsync(" + folder_fd + ")", rename), std::string::npos) << calls;
}

// Run again over files it has converted, a program leaves them as they are: the same inode, the
// same times, nothing made beside them and no sync; its messages are those of any run. A file
// whose text does change is replaced as ever.
TEST_F(LinuxFiles, AFileTheConversionLeavesAsItWasIsUntouched) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    struct text_case {
        std::string program;
        std::string text;
        bool changes;
    };
    const std::vector<text_case> cases = {
        {msdos_to_unix, "", false},
        {msdos_to_unix, "one\ntwo\n\tthree", false},  // each LF warned about
        {msdos_to_unix, "one\r\n", true},
        {msdos_to_unix, "one\n\x1a", true},                         // the end mark goes
        {msdos_to_unix, std::string("one\n\x1a") + "after", true},  // and what follows it
        {unix_to_msdos, "one\r\ntwo\r\n", false},
        {unix_to_msdos, "one\r\ntwo\n", true},
    };
    const std::string trace =
        (fs::temp_directory_path() / (folder.filename().string() + ".trace")).string();
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.program + " on \"" + c.text + "\"");
        write_file(path("f"), c.text);
        const outcome elsewhere = run({{}, {c.program, "f", "out"}, folder});
        const std::string converted = read_file(path("out"));
        fs::remove(path("out"));
        // Times of the past, so that a change to either shows at any clock's tick.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path("f").c_str(), past, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat(path("f").c_str(), &before), 0);
        const outcome got = run({{"strace", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                  "trace=fsync,fdatasync,syncfs,sync,sync_file_range"},
                                 {c.program, "f", "f"},
                                 folder});
        const std::string syncs = read_file(trace);
        struct stat after {};
        ASSERT_EQ(stat(path("f").c_str(), &after), 0);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, elsewhere.printed);
        EXPECT_EQ(read_file(path("f")), converted);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
        const bool same_inode = after.st_dev == before.st_dev && after.st_ino == before.st_ino;
        const bool same_times = after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                                after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                                after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
        if (c.changes) {
            EXPECT_NE(converted, c.text);
            EXPECT_FALSE(same_inode && same_times);
        } else {
            EXPECT_EQ(converted, c.text);
            EXPECT_TRUE(same_inode);
            EXPECT_TRUE(same_times);
            EXPECT_EQ(syncs.find("sync"), std::string::npos) << syncs;
        }
    }
    fs::remove(trace);
}

TEST_F(LinuxFiles, WhatHappensToTheFileDuringTheRunIsNotLost) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    struct change_case {
        std::string what;
        std::function<void()> change;
        int status;
        std::string converted_at;  // where the file is afterwards
        std::string content;
        std::string text = dos_text;
        held_call held = {"fsync", 1, 3};  // the text file's sync: the change comes before
    };
    const std::vector<change_case> cases = {
        // Another program saves the file anew under its name, or writes into it.
        {"saved under its name",
         [&] {
             write_file(path("sub/new"), "saved meanwhile\n");
             fs::rename(path("sub/new"), path("sub/f"));
         },
         255, "sub/f", "saved meanwhile\n"},
        {"written into", [&] { write_file(path("sub/f"), "saved meanwhile\n"); }, 255, "sub/f",
         "saved meanwhile\n"},
        // The folder moves: the run follows it.
        {"its folder moved", [&] { fs::rename(path("sub"), path("moved")); }, 0, "moved/f",
         dos_converted},
        // Text that the run would leave as it was, saved anew as its warning is printed (glibc's
        // stdio writes with write, musl's with writev).
        {"saved under its name, its text left as it was",
         [&] {
             write_file(path("sub/new"), "saved meanwhile\n");
             fs::rename(path("sub/new"), path("sub/f"));
         },
         255,
         "sub/f",
         "saved meanwhile\n",
         "one\n",
         {"write,writev", 1, 3}},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directory(path("sub"));
        write_file(path("sub/f"), c.text);
        const started program = start_held({{}, {msdos_to_unix, "sub/f", "sub/f"}, folder}, c.held);
        c.change();
        const outcome got = finish(program);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(read_file(path(c.converted_at)), c.content);
        const fs::path left = fs::path(path(c.converted_at)).parent_path();
        EXPECT_EQ(names_in(left), std::vector<std::string>{"f"});
        fs::remove_all(left);
        EXPECT_TRUE(names_in(folder).empty());
    }
}

TEST_F(LinuxFiles, WhatIsAppendedDuringAWriteBackIsNotCutOff) {
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(path("f"), dos_text);
    ASSERT_EQ(chown(path("f").c_str(), owner.uid, shared_group), 0);
    fs::permissions(path("f"), fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write);
    // The copy back waits while the owner appends a line, past what the copy writes.
    const started program =
        start_held({{}, {msdos_to_unix, "f", "f"}, folder, colleague}, {"pwrite64", 1, 2});
    std::FILE* appended = std::fopen(path("f").c_str(), "ab");
    ASSERT_NE(appended, nullptr);
    std::fputs("saved meanwhile\n", appended);
    ASSERT_EQ(std::fclose(appended), 0);
    const outcome got = finish(program);
    EXPECT_EQ(got.status, 255);
    EXPECT_TRUE(read_file(path("f")).ends_with("saved meanwhile\n")) << read_file(path("f"));
    const std::vector<std::string> names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_file(path(names[0])), dos_converted) << "the converted text stays beside";
}

TEST_F(LinuxFiles, ACapabilityThatCannotBeReadIsNotLost) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    if (!proc_present()) GTEST_SKIP() << needs_proc;
    write_file(path("f"), dos_text);
    set_attribute(path("f"), "security.capability", net_raw_capability);
    const std::string before = identity(path("f"));
    const outcome got = run({strace({"-P", path("f"), "-e", "inject=fgetxattr:error=EIO:when=1"}),
                             {msdos_to_unix, "f", "f"},
                             folder});
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(read_file(path("f")), dos_text);
    EXPECT_EQ(identity(path("f")), before);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

TEST_F(LinuxFiles, EveryEndingSignalLeavesTheOriginalAndNothingElse) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    std::vector<std::pair<int, const char*>> signals = {
        {SIGALRM, "SIGALRM"},     {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGPIPE, "SIGPIPE"},
        {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"}, {SIGPOLL, "SIGPOLL"}, {SIGPROF, "SIGPROF"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},     {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},   {SIGABRT, "SIGABRT"}};
    // The emulator keeps real-time signals for itself, and hands a program others in their place.
    // SIGRTMIN is the first that the C library leaves to programs: glibc keeps 32 and 33, musl
    // 32 to 34.
    if (!programs_emulated) {
        signals.insert(signals.end(), {{SIGRTMIN, "SIGRTMIN"}, {SIGRTMAX, "SIGRTMAX"}});
    }
    for (const auto& [signal_number, signal_name] : signals) {
        SCOPED_TRACE(signal_name);
        write_file(path("f"), dos_text);
        // The signal arrives as the converted text is written into the temporary file.
        const outcome got =
            run({strace({"-e", "trace=" + write_calls, "-e",
                         "inject=" + write_calls + ":signal=" + std::to_string(signal_number)}),
                 {unix_to_msdos, "f", "f"},
                 folder});
        EXPECT_EQ(got.signal, signal_number) << "the process ends by the signal";
        EXPECT_EQ(read_file(path("f")), dos_text);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

TEST_F(LinuxFiles, ASignalIgnoredByTheCallerStaysIgnored) {
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    write_file(path("f"), dos_text);
    // Where no unnamed file can be made, as the run then sets handlers for the signals.
    invocation nohup{
        strace({"-e", "trace=statfs," + write_calls, "-e", "inject=statfs:error=ENOENT", "-e",
                "inject=" + write_calls + ":signal=SIGHUP:when=1"}),
        {msdos_to_unix, "f", "f"},
        folder};
    nohup.ignored_signal = SIGHUP;
    const outcome got = run(nohup);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(path("f")), dos_converted);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

// The names in `folder` but `name`.
std::vector<std::string> names_beside(const fs::path& folder, const std::string& name) {
    std::vector<std::string> names = names_in(folder);
    std::erase(names, name);
    return names;
}

TEST_F(LinuxFiles, AFullDiskLeavesTheOriginalAndNothingElse) {
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (!mount_small_disk("disk", "1m")) GTEST_SKIP() << "mounting a tmpfs is refused here";
    // Every LF becomes CR LF: the converted text is twice the original.
    const std::string text(64 * 1024, '\n');
    const std::string converted = [&] {
        std::string doubled;
        for (std::size_t i = 0; i < text.size(); ++i) doubled += "\r\n";
        return doubled;
    }();
    struct full_case {
        std::string what;
        std::string output;
        std::optional<user> runner;
        std::size_t room;  // free bytes once the original is there
    };
    const std::vector<full_case> cases = {
        {"a new file", "out", owner, converted.size() / 2},
        {"in place", "f", owner, converted.size() / 2},
        // The temporary file fits, and then its copy back into the original does not.
        {"in place by a colleague", "f", colleague, converted.size() + text.size() / 2},
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = path("disk/f");
        write_file(f, text);
        ASSERT_EQ(chown(f.c_str(), owner.uid, shared_group), 0);
        fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write);
        struct statvfs disk {};
        ASSERT_EQ(statvfs(path("disk").c_str(), &disk), 0);
        const std::size_t free_bytes = disk.f_bavail * disk.f_frsize;
        ASSERT_GT(free_bytes, c.room);
        write_file(path("disk/filler"), std::string(free_bytes - c.room, 'x'));
        const std::string before = identity(f);

        const outcome got = run({{}, {unix_to_msdos, "f", c.output}, path("disk"), c.runner});
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(identity(f), before);
        std::vector<std::string> names = {"f", "filler"};
        if (c.output == "out") names.emplace_back("out");
        // POSIX's calls alone reserve no room beyond the file's length: the write-back goes on,
        // and the disk fills half way, the whole converted text beside.
        if (!platform_extras && c.runner && c.runner->uid == colleague.uid) {
            const std::vector<std::string> beside = names_beside(path("disk"), "f");
            ASSERT_EQ(beside.size(), 2U);
            EXPECT_TRUE(same_bytes(read_file(path("disk/" + beside[0])), converted));
            names.insert(names.begin(), beside[0]);
        } else {
            EXPECT_TRUE(same_bytes(read_file(f), text));
        }
        EXPECT_EQ(names_in(path("disk")), names);
        for (const std::string& name : names) fs::remove(path("disk/" + name));
    }
}

// MS-DOS text of `lines` lines, and its conversion.
std::string dos_lines(int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line) text += "line " + std::to_string(line) + "\r\n";
    return text;
}
std::string unix_lines(int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line) text += "line " + std::to_string(line) + "\n";
    return text;
}

// The system calls of a traced run from the opening of its input file `input` on, each as its
// name and how often that call was made up to it (strace's `when`).
std::vector<std::pair<std::string, int>> calls_from_the_input(const std::string& trace,
                                                              const std::string& input) {
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> made;
    bool from_input = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t name_at = line.find_first_not_of("0123456789 ");
        const std::size_t name_end = line.find('(', name_at);
        if (name_at == std::string::npos || name_end == std::string::npos ||
            line.compare(name_at, 3, "+++") == 0 || line.compare(name_at, 3, "---") == 0) {
            continue;
        }
        const std::string name = line.substr(name_at, name_end - name_at);
        const int when = ++made[name];
        // glibc opens by openat, musl by open.
        from_input =
            from_input ||
            line.find("openat(AT_FDCWD, \"" + input + "\", O_RDONLY") != std::string::npos ||
            line.find("open(\"" + input + "\", O_RDONLY") != std::string::npos;
        if (from_input) calls.emplace_back(name, when);
    }
    return calls;
}

// The system calls of `program`'s run in `folder`, as calls_from_the_input() has them; its
// tracer, if any, is the options of strace.
std::vector<std::pair<std::string, int>> traced_calls(invocation program,
                                                      const std::string& input) {
    const std::string trace =
        (fs::temp_directory_path() / (program.folder.filename().string() + ".trace")).string();
    program.tracer = strace(program.tracer);
    program.tracer[3] = trace;  // the trace kept, this once
    run(program);
    std::vector<std::pair<std::string, int>> calls = calls_from_the_input(read_file(trace), input);
    fs::remove(trace);
    return calls;
}

TEST_F(LinuxFiles, AWriteBackThatFailsLeavesTheConvertedTextBesideOnceTheOriginalChanged) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    // Several blocks of the copy back.
    const std::string text = dos_lines(60000);
    const std::string converted = unix_lines(60000);
    struct failure_case {
        std::string what;
        std::string call;      // the call that fails, and its how manieth from the input's opening
        int nth;               // -1: the last
        std::string original;  // what the file holds afterwards, or "(any)"
        bool text_beside;      // the converted text stays beside, named
    };
    const std::vector<failure_case> cases = {
        {"the first read of the copy fails", "pread64", 1, text, false},
        {"the first write of the copy fails", "pwrite64", 1, text, false},
        {"the disk fails under the copy back", "pwrite64", 2, "(any)", true},
        // The copy is whole, but its name cannot go: not a success either.
        {"the text file cannot be removed", "unlinkat", -1, converted, true},
    };
    const auto colleague_converts = [&] {
        write_file(path("f"), text);
        ASSERT_EQ(chown(path("f").c_str(), owner.uid, shared_group), 0);
        fs::permissions(path("f"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write);
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        colleague_converts();
        // The C library's loader may read with the same call: the one counted is the copy's.
        const invocation program{{}, {msdos_to_unix, "f", "f"}, folder, colleague};
        int when = 0;
        int seen = 0;
        for (const auto& [name, made] : traced_calls(program, "f")) {
            if (name == c.call && (++seen == c.nth || c.nth < 0)) when = made;
        }
        ASSERT_GT(when, 0);
        colleague_converts();
        invocation failing = program;
        failing.tracer =
            strace({"-e", "inject=" + c.call + ":error=EIO:when=" + std::to_string(when)});
        const outcome got = run(failing);
        EXPECT_EQ(got.status, 255);
        if (c.original != "(any)") {
            EXPECT_TRUE(same_bytes(read_file(path("f")), c.original));
        }
        const std::vector<std::string> beside = names_beside(folder, "f");
        ASSERT_EQ(beside.size(), c.text_beside ? 1U : 0U);
        if (c.text_beside) {
            EXPECT_TRUE(beside[0].starts_with(".line-ends-")) << beside[0];
            EXPECT_TRUE(same_bytes(read_file(path(beside[0])), converted));
        }
        for (const std::string& name : names_in(folder)) fs::remove(path(name));
    }
}

// The copies of converted text in the spare folder.
std::vector<std::string> spare_copies() {
    std::vector<std::string> names = names_in(spare_folder);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(".line-ends-"); });
    return names;
}

// The type of ioctl's request: glibc's is an unsigned long, musl's an int.
template <typename result, typename request>
request ioctl_request_type(result (*)(int, request, ...));

// The inode flags of a file that its owner may set, as chattr shows them: d, A, S.
unsigned owner_flags_of(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    const auto get_flags = static_cast<decltype(ioctl_request_type(&ioctl))>(FS_IOC_GETFLAGS);
    if (fd < 0 || ioctl(fd, get_flags, &flags) != 0) flags = -1;
    if (fd >= 0) close(fd);
    return static_cast<unsigned>(flags) & (FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL);
}

// The file system exchanges two names at once (NFS and most FUSE file systems do not).
bool exchanges_names(const std::string& folder) {
    write_file(folder + "/.exchange-a", "a");
    write_file(folder + "/.exchange-b", "b");
    const bool exchanged =
        syscall(SYS_renameat2, AT_FDCWD, (folder + "/.exchange-a").c_str(), AT_FDCWD,
                (folder + "/.exchange-b").c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(folder + "/.exchange-a");
    fs::remove(folder + "/.exchange-b");
    return exchanged;
}

// The ways in which another user, a bare container, a mount or a caller's closed streams meet
// an in-place run. Each test makes its own folder, `work`, and checks what is left there.
class LinuxInPlaceRun : public in_own_folder {
protected:
    void SetUp() override {
        in_own_folder::SetUp();
        if (!platform_extras) GTEST_SKIP() << needs_extras;
        if (geteuid() != 0) GTEST_SKIP() << needs_root;
        if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
        work = path("work");
        f = path("work/f");
        fs::create_directory(work);
        fs::permissions(work, fs::perms::all);
    }
    void TearDown() override {
        if (spare_folder_lock >= 0) close(spare_folder_lock);
        in_own_folder::TearDown();
    }

    // A file of the owner's that a colleague in its group converts: it is written back.
    void colleague_converts(const std::string& text) const {
        write_file(f, text);
        ASSERT_EQ(chown(f.c_str(), owner.uid, shared_group), 0);
        fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write);
    }

    // What the owner does in the folder while the run sits in a delayed call.
    void as_owner(const std::string& script) const {
        ASSERT_EQ(run({{}, {"sh", "-c", script}, work, owner}).status, 0) << script;
    }

    // Runs `program`, traced with `options`, while `meanwhile` acts as it is held in `held`.
    static outcome run_while(const invocation& program, const held_call& held,
                             const std::function<void()>& meanwhile,
                             const std::vector<std::string>& options = {}) {
        const started running = start_held(program, held, options);
        meanwhile();
        return finish(running);
    }

    // The colleague's write-back of the big text, its `when`th write delayed while the owner
    // runs `script`.
    outcome write_back_while(int when, const std::string& script) const {
        colleague_converts(big_text);
        return run_while({{}, {msdos_to_unix, "f", "f"}, work, colleague}, {"pwrite64", when, 1},
                         [&] { as_owner(script); });
    }

    bool converted_text_beside() const {
        const std::vector<std::string> beside = names_beside(work, "f");
        return beside.size() == 1 && read_file(path("work/" + beside[0])) == big_converted;
    }

    // A set-group-ID file of the owner's with a capability, in the owner's folder; its identity.
    std::string privileged_file() const {
        EXPECT_EQ(chown(work.c_str(), owner.uid, owner.gid), 0);
        write_file(f, dos_text);
        EXPECT_EQ(chown(f.c_str(), owner.uid, shared_group), 0);
        EXPECT_EQ(chmod(f.c_str(), 02755), 0);
        set_attribute(f, "security.capability", net_raw_capability);
        return identity(f);
    }

    // Root's run, held in `held` and traced with `options`, while the owner writes into every
    // file of the run's.
    outcome root_runs_while_the_owner_writes(const held_call& held,
                                             const std::vector<std::string>& options) const {
        const std::string evil =
            "for t in .line-ends-* .line-ends-*/*; do [ -f \"$t\" ] && printf EVIL | "
            "dd of=\"$t\" conv=notrunc 2>/dev/null; done; true";
        return run_while(
            {{}, {msdos_to_unix, "f", "f"}, work}, held, [&] { as_owner(evil); }, options);
    }

    // The fault that fails the run's first test of /proc alone, as strace counts the calls (a
    // dynamic loader's own test of a file comes before).
    std::string proc_test_fails_once() const {
        write_file(f, dos_text);
        for (const auto& [name, when] : traced_calls({{}, {msdos_to_unix, "f", "f"}, work}, "f")) {
            if (name == "statfs") {
                return "inject=" + name + ":error=ENOENT:when=" + std::to_string(when);
            }
        }
        ADD_FAILURE() << "no test of /proc";
        return {};
    }

    void hold_the_spare_folder() {
        spare_folder_lock = hold_spare_folder();
        ASSERT_GE(spare_folder_lock, 0);
    }

    std::string work;
    std::string f;
    const std::string big_text = dos_lines(100000);  // four blocks of the copy back
    const std::string big_converted = unix_lines(100000);
    int spare_folder_lock = -1;
};

const char* const needs_inode_flags = "chattr cannot set inode flags on this file system";
const char* const started_by_name = "the script starts the program by its name";

TEST_F(LinuxInPlaceRun, RootSealsTheSetIdBitsAndTheCapabilityOnItsOwnBytesOnly) {
    const std::string before = privileged_file();
    const outcome got = root_runs_while_the_owner_writes({"fchmod", 2, 1}, {});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(identity(f), before);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

TEST_F(LinuxInPlaceRun, WithoutUnnamedFilesTheOwnerCannotReachTheNamedOne) {
    const std::string before = privileged_file();
    // Without /proc an unnamed file could not be named; the second fchmod gives the
    // set-ID bits, after the owner and the mode.
    const outcome got =
        root_runs_while_the_owner_writes({"fchmod", 2, 1}, {"-e", "inject=statfs:error=ENOENT"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(identity(f), before);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

TEST_F(LinuxInPlaceRun, WithoutUnnamedFilesAnEndingSignalRemovesTheNamedOne) {
    write_file(f, dos_text);
    const outcome got =
        run({strace({"-e", "trace=statfs,write,writev", "-e", "inject=statfs:error=ENOENT", "-e",
                     "inject=write,writev:signal=SIGTERM:when=2"}),
             {msdos_to_unix, "f", "f"},
             work});
    EXPECT_EQ(got.signal, SIGTERM);
    EXPECT_EQ(read_file(f), dos_text);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

TEST_F(LinuxInPlaceRun, AnUnnamedFileMadeAtTheSecondTryGetsTheOriginalsOwnerModeAndAttributes) {
    if (programs_emulated) GTEST_SKIP() << "strace would count the emulator's calls";
    const std::string proc_missing = proc_test_fails_once();
    colleague_converts(dos_text);
    set_attribute(f, "user.origin", "the owner's");
    const std::string before = identity(f);
    // /proc is missing once: the named file tried first goes, an unnamed one follows.
    const outcome got = run({strace({"-e", proc_missing}), {msdos_to_unix, "f", "f"}, work});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(identity(f), before);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

TEST_F(LinuxInPlaceRun, AFolderOfTheRunsWhoseNameCannotGoFailsTheRun) {
    // A colleague's first try, whose file cannot go before the write-back; root's empty
    // folder after the rename, which leaves the new text (and goes at a second try). Where the
    // rename is an exchange of names, the original's old name goes first.
    for (const bool by_colleague : {true, false}) {
        SCOPED_TRACE(by_colleague ? "a colleague" : "root");
        colleague_converts(dos_text);
        const char* const when = by_colleague || !exchanges_names(work) ? "1" : "2";
        const outcome got = run({strace({"-e", "inject=statfs:error=ENOENT", "-e",
                                         std::string("inject=unlinkat:error=EIO:when=") + when}),
                                 {msdos_to_unix, "f", "f"},
                                 work,
                                 by_colleague ? std::optional<user>(colleague) : std::nullopt});
        EXPECT_EQ(got.status, by_colleague ? 3 : 255);
        EXPECT_EQ(read_file(f), by_colleague ? dos_text : dos_converted);
        EXPECT_EQ(names_beside(work, "f").size(), by_colleague ? 1U : 0U);
        for (const std::string& name : names_beside(work, "f")) {
            fs::remove_all(work + "/" + name);
        }
    }
}

TEST_F(LinuxInPlaceRun, ANameRemovedOrMadeALinkOrANamedPipeBeforeTheOutputOpensIsRefused) {
    struct swap_case {
        std::string script;
        std::vector<std::string> names;
    };
    const std::vector<swap_case> swaps = {
        {"mv f f.old", {"f.old", "root"}},
        {"mv f f.old && ln -s root f", {"f", "f.old", "root"}},
        {"mv f f.old && mkfifo f", {"f", "f.old", "root"}},
    };
    // The same name as the same string, or spelled otherwise.
    const std::vector<std::string> spellings = {f, work + "/./f"};
    for (const swap_case& swap : swaps) {
        for (const std::string& output : spellings) {
            SCOPED_TRACE(swap.script + ", as " + output);
            write_file(f, dos_text);
            ASSERT_EQ(chown(f.c_str(), owner.uid, owner.gid), 0);
            write_file(path("work/root"), "root's own\n");
            // The second open of the file is the output's (strace's -P knows it by
            // its path resolved); glibc opens by openat, musl by open. `timeout` ends
            // a run that waits for the named pipe's reader.
            const started running =
                start_held({{}, {"timeout", "20", msdos_to_unix, f, output}, work},
                           {"open,openat", 2, 2}, {"-P", output});
            as_owner(swap.script);
            const outcome got = finish(running);
            EXPECT_EQ(got.status, 3);
            EXPECT_EQ(got.printed, "Cannot open output file " + output + "\n");
            EXPECT_EQ(read_file(path("work/root")), "root's own\n");
            EXPECT_EQ(read_file(path("work/f.old")), dos_text);
            EXPECT_EQ(names_in(work), swap.names);
            fs::remove(f);
        }
    }
}

TEST_F(LinuxInPlaceRun, ATruncationDuringAWriteBackLeavesNoHole) {
    // Cut to no block's end: the rest of its block reads as NUL bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(size);
        const outcome got = write_back_while(2, "truncate -s " + std::to_string(size) + " f");
        EXPECT_EQ(got.status, 255);
        EXPECT_TRUE(same_bytes(read_file(f), big_converted.substr(0, size)))
            << "no NUL bytes after";
        EXPECT_TRUE(converted_text_beside());
        for (const std::string& name : names_beside(work, "f")) fs::remove(work + "/" + name);
    }
}

// An append between the last check and the rename goes into the file that the rename unlinks:
// the new text is in place, but the run does not end as if nothing were lost.
TEST_F(LinuxInPlaceRun, AnAppendJustBeforeTheRenameFailsTheRun) {
    write_file(f, dos_text);
    ASSERT_EQ(chown(f.c_str(), owner.uid, owner.gid), 0);
    const outcome got =
        run_while({{}, {msdos_to_unix, "f", "f"}, work}, {"rename,renameat,renameat2", 1, 1},
                  [&] { as_owner("echo saved meanwhile >> f"); });
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(names_beside(work, "f"), std::vector<std::string>{});
}

// A file saved under the name by a rename, as editors save, after the last check and before
// the text takes the name keeps it: the run fails, and nothing is left beside. Should it not
// get its name back, it stays under the text's; should another be saved as it does, the newer
// save keeps the name, and the older one stays under the text's.
TEST_F(LinuxInPlaceRun, AFileSavedUnderTheNameJustBeforeTheRenameKeepsIt) {
    if (!exchanges_names(work)) GTEST_SKIP() << "this file system exchanges no names";
    struct save_case {
        std::string what;
        held_call held;
        std::vector<std::string> options;
        std::string saved_again;  // saved as the name goes back, if not empty
        std::string named;        // what f then holds
        std::string beside;       // what the name beside holds, if any
    };
    const std::string saved = "saved meanwhile\n";
    // Held at the unnamed text file's link, made after the last check, strace may delay or fail
    // the exchange back.
    const held_call at_the_link = {"linkat", 1, 1};
    std::vector<save_case> cases = {
        {"given its name back", {"rename,renameat,renameat2", 1, 1}, {}, "", saved, ""},
        {"not given its name back",
         at_the_link,
         {"-e", "inject=renameat2:error=EIO:when=2"},
         "",
         dos_converted,
         saved},
        {"saved again as it gets its name back",
         at_the_link,
         {"-e", "inject=renameat2:delay_enter=1000000:when=2"},
         "saved again\n",
         "saved again\n",
         saved},
    };
    if (!makes_unnamed_files(work)) cases.resize(1);
    for (const save_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(f, dos_text);
        ASSERT_EQ(chown(f.c_str(), owner.uid, owner.gid), 0);
        const started running =
            start_held({{}, {msdos_to_unix, "f", "f"}, work}, c.held, c.options);
        as_owner("echo saved meanwhile > g && mv g f");
        if (!c.saved_again.empty()) {
            EXPECT_TRUE(wait_for_call(running, "renameat2", 2));
            as_owner("printf '" + c.saved_again + "' > g && mv g f");
        }
        const outcome got = finish(running);
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(read_file(f), c.named);
        const std::vector<std::string> beside = names_beside(work, "f");
        if (c.beside.empty()) {
            EXPECT_EQ(beside, std::vector<std::string>{});
        } else {
            ASSERT_EQ(beside.size(), 1U);
            EXPECT_EQ(read_file(work + "/" + beside[0]), c.beside);
            fs::remove(work + "/" + beside[0]);
        }
    }
}

// A file removed or moved away after the last check stays so: the run fails.
TEST_F(LinuxInPlaceRun, AFileRemovedOrMovedAwayJustBeforeTheRenameStaysSo) {
    if (!exchanges_names(work)) GTEST_SKIP() << "this file system exchanges no names";
    for (const auto& removal :
         {std::pair<std::string, std::vector<std::string>>{"rm f", {}}, {"mv f g", {"g"}}}) {
        const std::string& script = removal.first;
        const std::vector<std::string>& names = removal.second;
        SCOPED_TRACE(script);
        write_file(f, dos_text);
        ASSERT_EQ(chown(f.c_str(), owner.uid, owner.gid), 0);
        const outcome got =
            run_while({{}, {msdos_to_unix, "f", "f"}, work}, {"rename,renameat,renameat2", 1, 1},
                      [&] { as_owner(script); });
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(names_in(work), names);
        for (const std::string& name : names) EXPECT_EQ(read_file(work + "/" + name), dos_text);
        for (const std::string& name : names) fs::remove(work + "/" + name);
    }
}

// A file saved under the name during a write-back keeps it; the run, whose converted text went
// into the file that had the name, fails and keeps its copy of that text beside.
TEST_F(LinuxInPlaceRun, AFileSavedUnderTheNameDuringAWriteBackFailsTheRun) {
    const outcome got = write_back_while(2, "echo saved meanwhile > g && mv g f");
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(read_file(f), "saved meanwhile\n");
    EXPECT_TRUE(converted_text_beside());
}

// The room's reservation changes the file's times: only its size tells an append or a cut
// made meanwhile, before a byte of the original is written.
TEST_F(LinuxInPlaceRun, AChangeWhileTheRoomIsReservedStopsTheWriteBack) {
    for (const std::string& script :
         {std::string("echo saved meanwhile >> f"), std::string("truncate -s 1000 f")}) {
        SCOPED_TRACE(script);
        colleague_converts(big_text);
        const std::string expected =
            script.starts_with("echo") ? big_text + "saved meanwhile\n" : big_text.substr(0, 1000);
        const outcome got = run_while({{}, {msdos_to_unix, "f", "f"}, work, colleague},
                                      {"fallocate", 1, 1}, [&] { as_owner(script); });
        EXPECT_EQ(got.status, 255);
        EXPECT_TRUE(same_bytes(read_file(f), expected));
        EXPECT_EQ(names_beside(work, "f"), std::vector<std::string>{});
    }
}

TEST_F(LinuxInPlaceRun, AnAppendStopsAWriteBackAtOnce) {
    const outcome got = write_back_while(1, "echo saved meanwhile >> f");
    EXPECT_EQ(got.status, 255);
    const std::string now = read_file(f);
    const std::size_t block = block_size;  // a piece of the copy back
    ASSERT_GT(now.size(), block) << "the file lost its end";
    EXPECT_TRUE(same_bytes(now.substr(0, block), big_converted.substr(0, block)));
    EXPECT_TRUE(same_bytes(now.substr(block), big_text.substr(block) + "saved meanwhile\n"))
        << "nothing written after the first block";
    EXPECT_TRUE(converted_text_beside());
}

// Where no name beside the file could go again, or none can be made.
struct apart_case {
    std::string name;
    fs::perms folder_mode;
    bool append_only;
    std::optional<user> runner;
    mode_t file_mode;
    std::vector<std::string> tracer;
    int status;
};

const fs::perms write_only_for_group =
    fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec;
const fs::perms closed_to_group = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
const std::vector<apart_case> apart_cases = {
    {"RootAppendOnly", fs::perms::all, true, std::nullopt, 0660, {}, 0},
    {"RootAppendOnlyNoUnnamedFile", fs::perms::all, true, std::nullopt, 0660,
     strace({"-e", "inject=statfs:error=ENOENT"}), 0},
    // Its writes would clear what root could not give back by a write-back.
    {"RootAppendOnlyAnothersSetUserIdFile", fs::perms::all, true, std::nullopt, 04755, {}, 3},
    {"AColleagueAFolderItMayWriteButNotReadAppendOnly",
     write_only_for_group,
     true,
     colleague,
     0660,
     {},
     0},
    {"ItsOwnerAFolderItMayWriteButNotReadAppendOnly",
     write_only_for_group,
     true,
     owner,
     0660,
     {},
     0},
    {"AColleagueAFolderItMayNotWrite", closed_to_group, false, colleague, 0660, {}, 0},
};

class LinuxInPlaceRunWhereNoNameBesideCanBeMade : public LinuxInPlaceRun,
                                                  public testing::WithParamInterface<apart_case> {};

TEST_P(LinuxInPlaceRunWhereNoNameBesideCanBeMade, TheCopyIsKeptApart) {
    const apart_case& c = GetParam();
    colleague_converts(dos_text);
    ASSERT_EQ(chmod(f.c_str(), c.file_mode), 0);
    ASSERT_EQ(chown(work.c_str(), 0, shared_group), 0);
    fs::permissions(work, c.folder_mode);
    if (c.append_only && !chattr("+a", work)) GTEST_SKIP() << needs_inode_flags;
    hold_the_spare_folder();
    const std::vector<std::string> spare_before = spare_copies();
    const outcome got = run({c.tracer, {msdos_to_unix, "f", "f"}, work, c.runner});
    run({{}, {"chattr", "-a", work}});
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(read_file(f), c.status == 0 ? dos_converted : dos_text);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
    EXPECT_EQ(spare_copies(), spare_before);
}

INSTANTIATE_TEST_SUITE_P(Folders, LinuxInPlaceRunWhereNoNameBesideCanBeMade,
                         testing::ValuesIn(apart_cases), row_name());

TEST_F(LinuxInPlaceRun, AWriteBackInAnAppendOnlyFolderKilledHalfWayLeavesTheWholeCopyApart) {
    colleague_converts(big_text);
    if (!chattr("+a", work)) GTEST_SKIP() << needs_inode_flags;
    hold_the_spare_folder();
    const std::vector<std::string> spare_before = spare_copies();
    const outcome got = run({strace({"-e", "inject=pwrite64:signal=SIGKILL:when=2"}),
                             {msdos_to_unix, "f", "f"},
                             work,
                             colleague});
    run({{}, {"chattr", "-a", work}});
    EXPECT_EQ(got.signal, SIGKILL);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
    // The copy that holds this run's whole text. A write-back of another test, run at once, may
    // name a copy of its own there for a moment; each is removed, so that a failure leaves none.
    std::vector<std::string> left = spare_copies();
    std::erase_if(left, [&](const std::string& name) {
        return std::ranges::find(spare_before, name) != spare_before.end() ||
               read_file(spare_folder + "/" + name) != big_converted;
    });
    for (const std::string& name : left) fs::remove(spare_folder + "/" + name);
    EXPECT_EQ(left.size(), 1U) << "one whole copy of the converted text";
}

TEST_F(LinuxInPlaceRun, TheOwnersInodeFlagsStay) {
    write_file(f, dos_text);
    if (!chattr("+dAS", f)) GTEST_SKIP() << needs_inode_flags;
    const unsigned before = owner_flags_of(f);
    EXPECT_EQ(run({{}, {msdos_to_unix, "f", "f"}, work}).status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(owner_flags_of(f), before);
    EXPECT_EQ(before, FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL);
}

TEST_F(LinuxInPlaceRun, AFileThatIsAMountPointOfItsOwnIsWrittenBackItsSetIdBitsGivenBack) {
    const std::string source = path("work/source");
    for (const bool privileged : {false, true}) {
        SCOPED_TRACE(privileged ? "the owner's set-group-ID file with a capability"
                                : "root's file");
        write_file(source, dos_text);
        if (privileged) {
            ASSERT_EQ(chown(source.c_str(), owner.uid, shared_group), 0);
            ASSERT_EQ(chmod(source.c_str(), 02775), 0);
            set_attribute(source, "security.capability", net_raw_capability);
        }
        const std::string before = identity(source);
        write_file(f, "");
        if (mount(source.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "bind mounts are refused here";
        }
        const outcome got = run({{}, {msdos_to_unix, "f", "f"}, work});
        const std::string now = read_file(f);
        umount2(f.c_str(), MNT_DETACH);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(now, dos_converted);
        EXPECT_EQ(read_file(source), dos_converted);
        EXPECT_EQ(identity(source), before);
        EXPECT_EQ(names_in(work), (std::vector<std::string>{"f", "source"}));
    }
}

TEST_F(LinuxInPlaceRun, APathLongerThanPathMaxIsConverted) {
    if (programs_emulated) GTEST_SKIP() << started_by_name;
    // Each of 250 folders entered by its own name, as a shell's cd does: 5000 bytes.
    // They go again one at a time, which is more than a path of their names could do.
    const std::string script =
        "d=d123456789012345678; for i in $(seq 250); do mkdir $d && cd -P $d || exit 9; "
        "done; printf 'a\\r\\n' > f && \"$0\" f f && od -c f && rm f && "
        "for i in $(seq 250); do cd -P .. && rmdir $d || exit 1; done";
    const outcome got = run({{}, {"sh", "-c", script, msdos_to_unix}, work});
    if (got.status == 9) GTEST_SKIP() << "this file system takes no path that deep (bindfs)";
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(got.printed.find("a  \\n"), std::string::npos) << got.printed;
}

TEST_F(LinuxInPlaceRun, TheSameNamedPipeAsBothFilesIsRefusedWithoutWaitingForAWriter) {
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    const outcome got = run({{"timeout", "10"}, {msdos_to_unix, "f", "f"}, work});
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, "Cannot open output file f\n");
}

// A disk's device read and written at once would be written over before it is read, also
// through another node of the same device.
TEST_F(LinuxInPlaceRun, TheSameBlockDeviceAsBothFilesIsRefused) {
    const std::string image = path("work/image");
    write_file(image, big_text);
    const outcome attached = run({{}, {"losetup", "--find", "--show", image}, work});
    if (attached.status != 0) GTEST_SKIP() << "no loop device can be attached here";
    const std::string device = attached.printed.substr(0, attached.printed.find('\n'));
    struct stat status {};
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    const std::string node = path("work/node");
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, status.st_rdev), 0);
    std::vector<std::pair<std::string, std::string>> operands = {{device, device}};
    // A file system mounted without devices (FUSE, as a user mounts it) opens no node.
    const int opened = open(node.c_str(), O_RDONLY);
    if (opened >= 0) operands.emplace_back(node, device);
    if (opened >= 0) close(opened);
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        for (const auto& [input, output] : operands) {
            SCOPED_TRACE(input + " " + output);
            const outcome got = run({{}, {program, input, output}, work});
            EXPECT_EQ(got.status, 3);
            EXPECT_EQ(got.printed, "Cannot open output file " + output + "\n");
        }
    }
    EXPECT_EQ(run({{}, {"losetup", "--detach", device}, work}).status, 0);
    EXPECT_TRUE(same_bytes(read_file(image), big_text));
}

TEST_F(LinuxInPlaceRun, ANamedPipesWriterThatHasComeAndGoneBeforeTheOutputOpensIsRead) {
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    const started writer = start({{}, {"sh", "-c", "printf 'q\\r\\n' > f"}, work});
    // The output's open waits until the writer has ended; `timeout` ends a run that
    // would wait for another.
    std::vector<std::string> tracer = {"timeout", "10"};
    for (const std::string& word :
         strace({"-P", path("work/o"), "-e", "inject=openat:delay_enter=500000:when=1"})) {
        tracer.push_back(word);
    }
    const outcome got = run({tracer, {msdos_to_unix, "f", "o"}, work});
    finish(writer);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(path("work/o")), "q\n");
}

TEST_F(LinuxInPlaceRun, WithoutANullDeviceClosedStreamsTakeNoneOfTheData) {
    if (programs_emulated) GTEST_SKIP() << started_by_name;
    write_file(f, "a\nb\r\nc\n");
    // Standard output closed too: a new output's test would print nothing to check.
    const std::string script = R"(mount -t tmpfs tmpfs /dev && exec "$0" f "$1" <&- >&-)";
    const outcome in_place =
        run({{}, {"unshare", "-m", "sh", "-c", script, msdos_to_unix, "f"}, work});
    const outcome new_file =
        run({{}, {"unshare", "-m", "sh", "-c", script, msdos_to_unix, "o"}, work});
    EXPECT_EQ(in_place.status, 255);
    EXPECT_EQ(new_file.status, 255) << "its warning cannot be printed";
    EXPECT_EQ(read_file(f), "a\nb\r\nc\n");
    EXPECT_EQ(read_file(path("work/o")), "a\nb\nc\n");
}

// Another file system mounted on the run's /proc/self/fd, whose links lead elsewhere, is no way
// to name a file: the run takes the named file's road. (The rest of /proc stays, which a
// sanitizer's run-time reads.)
TEST_F(LinuxInPlaceRun, AProcOfAnotherFileSystemNamesNoFile) {
    if (programs_emulated) GTEST_SKIP() << started_by_name;
    if (!proc_present()) GTEST_SKIP() << needs_proc;
    write_file(f, dos_text);
    write_file(path("work/other"), "another file\n");
    const std::string script =
        "mount -t tmpfs tmpfs /proc/$$/fd && for fd in $(seq 3 20); do "
        "ln -s \"$PWD/other\" /proc/$$/fd/$fd; done && exec \"$0\" f f";
    const outcome got = run({{}, {"unshare", "-m", "sh", "-c", script, msdos_to_unix}, work});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(read_file(path("work/other")), "another file\n");
    EXPECT_EQ(fs::hard_link_count(path("work/other")), 1U);
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"f", "other"}));
}

TEST_F(LinuxInPlaceRun, AStreamThatNothingCanReserveStopsTheRunBeforeEitherFile) {
    if (programs_emulated) GTEST_SKIP() << "the emulator opens files of its own first";
    write_file(f, dos_text);
    ASSERT_EQ(chown(work.c_str(), owner.uid, owner.gid), 0);
    // The folder cannot be read by its owner, nor the root folder, as strace has it.
    fs::permissions(work, fs::perms::owner_write | fs::perms::owner_exec);
    invocation closed_input{strace({"-P", "/", "-e", "inject=open,openat:error=EACCES"}),
                            {msdos_to_unix, "f", "o"},
                            work,
                            owner,
                            {0}};
    const outcome got = run(closed_input);
    fs::permissions(work, fs::perms::all);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.printed, "");
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

TEST_F(LinuxInPlaceRun, DevStdinAndDevStdoutNamingClosedStreamsAreNoFiles) {
    write_file(f, dos_text);
    write_file(path("work/out"), "kept");
    const outcome input = run({{}, {msdos_to_unix, "/dev/stdin", "out"}, work, {}, {0}});
    const outcome output = run({{}, {unix_to_msdos, "f", "/dev/stdout"}, work, {}, {1}});
    EXPECT_EQ(input.status, 2);
    EXPECT_EQ(input.printed, "Cannot open input file /dev/stdin\n");
    EXPECT_EQ(read_file(path("work/out")), "kept");
    EXPECT_EQ(output.status, 3);
}

// A file of an overlay's lower layer, as every file of a container image is, or a file of a FUSE
// mirror (bindfs), converted in place by root or by a colleague: all but the text stays.
struct mounted_case {
    std::string name;
    bool overlay;  // else bindfs
    std::optional<user> runner;
};

const std::vector<mounted_case> mounted_cases = {
    {"OverlayfsLowerLayerByRoot", true, std::nullopt},
    {"BindfsByRoot", false, std::nullopt},
    {"OverlayfsLowerLayerByAColleague", true, colleague},
    {"BindfsByAColleague", false, colleague},
};

class LinuxFilesMounted : public LinuxFiles, public testing::WithParamInterface<mounted_case> {};

TEST_P(LinuxFilesMounted, FilesOfContainersAndFuseMirrorsKeepAllButTheirText) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    const mounted_case& c = GetParam();
    // Where the file is made, before the mount, and the folder the run converts it in.
    const std::string original_folder = c.overlay ? "lower" : "source";
    const std::string mounted_folder = c.overlay ? "merged" : "mirror";
    const std::vector<std::string> mount =
        c.overlay
            ? std::vector<std::string>{"mount",
                                       "-t",
                                       "overlay",
                                       "overlay",
                                       "-o",
                                       "lowerdir=" + path("lower") + ",upperdir=" + path("upper") +
                                           ",workdir=" + path("work"),
                                       path("merged")}
            : std::vector<std::string>{"bindfs", "-o", "allow_other", path("source"),
                                       path("mirror")};
    for (const char* const sub : {"lower", "upper", "work", "merged", "source", "mirror"}) {
        fs::create_directory(path(sub));
        fs::permissions(path(sub), fs::perms::all);
    }
    const std::string original = path(original_folder + "/f");
    write_file(original, dos_text);
    ASSERT_EQ(chown(original.c_str(), owner.uid, shared_group), 0);
    ASSERT_EQ(chmod(original.c_str(), 0664), 0);
    set_attribute(original, "user.origin", "the owner's");
    if (!on_path(mount[0]) || run({{}, mount}).status != 0) {
        GTEST_SKIP() << "cannot mount " << (c.overlay ? "an overlay" : "a FUSE mirror") << " here";
    }
    mounted = path(mounted_folder);
    const std::string f = path(mounted_folder + "/f");
    const std::string before = identity(f);
    const outcome got = run({{}, {msdos_to_unix, "f", "f"}, mounted, c.runner});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_EQ(identity(f), before);
    EXPECT_EQ(names_in(mounted), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(Mounts, LinuxFilesMounted, testing::ValuesIn(mounted_cases), row_name());

// The file has set-ID bits or a capability.
bool privileged(const std::string& path) {
    struct stat status {};
    return (stat(path.c_str(), &status) == 0 && (status.st_mode & (S_ISUID | S_ISGID)) != 0) ||
           getxattr(path.c_str(), "security.capability", nullptr, 0) >= 0;
}

// A sanitizer's run-time makes calls of its own, in numbers that vary from run to run: a kill at
// the program's call N may land one call later.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t calls_shifted_by_a_sanitizer = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t calls_shifted_by_a_sanitizer = 1;
#else
constexpr std::size_t calls_shifted_by_a_sanitizer = 0;
#endif
#else
constexpr std::size_t calls_shifted_by_a_sanitizer = 0;
#endif

// SIGKILL at each system call of an in-place run, by rename and by write-back: the file is
// whole, old or new, or half written with the whole converted text beside; a file left beside
// it holds the converted text and carries no set-ID bit or capability unless it is the sealed
// replacement itself, which a rename run leaves at no more than three calls. A folder left
// beside is the runner's alone, whatever it holds.
struct sweep_case {
    std::string name;
    std::optional<user> runner;
    mode_t mode;
    bool capability;
    std::size_t most_calls_leaving_a_file;
    std::vector<std::string> options = {};  // strace's, besides the kill
};

const std::string no_proc_calls = "statfs";
const std::vector<sweep_case> sweep_cases = {
    {"RootsRenameOfASetGroupIdFileWithACapability", std::nullopt, 02755, true, 5},
    {"RootsRenameOfASetGroupIdFileWithACapabilityWhereNoUnnamedFileCanBeMade",
     std::nullopt,
     02755,
     true,
     1000,
     {"-e", "inject=" + no_proc_calls + ":error=ENOENT"}},
    {"AColleaguesWriteBack", colleague, 0660, false, 1000},
};

class LinuxFilesKilled : public LinuxFiles, public testing::WithParamInterface<sweep_case> {};

// A whole file left beside the one named `now` after a kill: the converted text, or the
// original's, once the converted text has taken the name from it by an exchange.
bool same_version(const std::string& left, const std::string& now) {
    return left == dos_converted || (left == dos_text && now == dos_converted);
}

TEST_P(LinuxFilesKilled, SigkillAtEachSystemCallLeavesOneWholeVersion) {
    if (!platform_extras) GTEST_SKIP() << needs_extras;
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    const sweep_case& c = GetParam();
    const std::string f = path("f");
    const auto make_original = [&] {
        write_file(f, dos_text);
        ASSERT_EQ(chown(f.c_str(), owner.uid, shared_group), 0);
        ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
        set_attribute(f, "user.origin", "the case's own");
        if (c.capability) set_attribute(f, "security.capability", net_raw_capability);
    };
    // Where the file system makes no unnamed file, the run takes the named file's road, which
    // the row without /proc sweeps.
    if (c.options.empty() && !c.runner && !makes_unnamed_files(folder)) {
        GTEST_SKIP() << "this file system makes no unnamed file";
    }
    make_original();
    const std::string before = identity(f);
    const std::vector<std::pair<std::string, int>> calls =
        traced_calls({c.options, {msdos_to_unix, "f", "f"}, folder, c.runner}, "f");
    EXPECT_EQ(identity(f), before);
    ASSERT_FALSE(calls.empty());
    std::vector<std::string> leaving_a_file;
    for (const auto& [name, when] : calls) {
        if (!c.options.empty() && names_call(no_proc_calls, name + "(")) continue;
        const std::string call = name + ":" + std::to_string(when);
        SCOPED_TRACE("SIGKILL at " + call);
        make_original();
        std::vector<std::string> options = c.options;
        options.insert(options.end(),
                       {"-e", "inject=" + name + ":signal=SIGKILL:when=" + std::to_string(when)});
        const outcome got = run({strace(options), {msdos_to_unix, "f", "f"}, folder, c.runner});
        // A sanitizer's own calls (mmap) may come in other numbers: the run then ends.
        EXPECT_TRUE(got.signal == SIGKILL || got.status == 0) << got.status;
        const std::string now = read_file(f);
        const std::vector<std::string> beside = names_beside(folder, "f");
        if (now == dos_converted || now == dos_text) {
            EXPECT_EQ(identity(f), before);
        } else {
            EXPECT_EQ(beside.size(), 1U) << "half written, with nothing beside";
        }
        for (const std::string& name_left : beside) {
            const std::string left = path(name_left);
            struct stat status {};
            ASSERT_EQ(lstat(left.c_str(), &status), 0);
            if (S_ISDIR(status.st_mode)) {
                EXPECT_EQ(status.st_uid, c.runner ? c.runner->uid : 0) << name_left;
                EXPECT_EQ(status.st_mode & 07777, 0700U) << name_left;
                // What it holds is closed to others, but privileges go on a whole text only:
                // the converted one, or the original's once the other has taken its name.
                for (const std::string& held : names_in(left)) {
                    if (privileged(left + "/" + held)) {
                        EXPECT_TRUE(same_version(read_file(left + "/" + held), now)) << held;
                    }
                }
                fs::remove_all(left);
                continue;
            }
            // A named file being written is the runner's alone; one that is whole holds the
            // converted text, or, once that has taken the name by an exchange, the original's.
            const bool runners_alone =
                status.st_uid == (c.runner ? c.runner->uid : 0) && (status.st_mode & 07777) == 0600;
            if (!runners_alone) {
                EXPECT_TRUE(same_version(read_file(left), now)) << name_left;
            }
            if (privileged(left)) {
                EXPECT_EQ(identity(left), before) << "only the sealed replacement carries them";
            }
            fs::remove(left);
        }
        if (!beside.empty()) leaving_a_file.push_back(call);
    }
    std::string listed;
    for (const std::string& call : leaving_a_file) listed += " " + call;
    EXPECT_LE(leaving_a_file.size(), c.most_calls_leaving_a_file + calls_shifted_by_a_sanitizer)
        << listed;
    std::printf("%s: %zu calls, a file left at %zu:%s\n", c.name.c_str(), calls.size(),
                leaving_a_file.size(), listed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, LinuxFilesKilled, testing::ValuesIn(sweep_cases), row_name());

// strace's options for a run whose text file is unnamed, as the file system makes it, or named,
// as where /proc is missing.
std::vector<std::string> text_file_road(bool unnamed) {
    if (unnamed) return {};
    return {"-e", "inject=statfs:error=ENOENT"};
}

// SIGHUP at each call of a run whose text file is named, from the input's opening on: the
// process ends by it, the file old or, once the text has taken its place, new, and nothing is
// left beside, also where a folder keeps a removed file that is open (FUSE, NFS).
TEST_F(LinuxFiles, AnEndingSignalAtAnyCallLeavesNothingBesideANamedTextFile) {
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    const std::vector<std::string> options = text_file_road(false);
    write_file(path("f"), dos_text);
    const std::vector<std::pair<std::string, int>> calls =
        traced_calls({options, {msdos_to_unix, "f", "f"}, folder}, "f");
    ASSERT_FALSE(calls.empty());
    for (const auto& [name, when] : calls) {
        if (names_call(no_proc_calls, name + "(")) continue;
        SCOPED_TRACE("SIGHUP at " + name + ":" + std::to_string(when));
        write_file(path("f"), dos_text);
        std::vector<std::string> signalled = options;
        signalled.insert(signalled.end(),
                         {"-e", "inject=" + name + ":signal=SIGHUP:when=" + std::to_string(when)});
        const outcome got = run({strace(signalled), {msdos_to_unix, "f", "f"}, folder});
        EXPECT_TRUE(got.signal == SIGHUP || got.status == 0) << got.status;
        const std::string now = read_file(path("f"));
        EXPECT_TRUE(now == dos_text || now == dos_converted) << now;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
        for (const std::string& left : names_beside(folder, "f")) fs::remove_all(path(left));
    }
}

// A close of the text file that fails, at each of the run's closes: the file is old, and the
// run ends 255, or new, and the run ends 0; nothing is left beside.
TEST_F(LinuxFiles, AFailingCloseLeavesTheFileAsTheStatusSays) {
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string f = path("f");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "an unnamed text file" : "a named text file");
        const std::vector<std::string> options = text_file_road(unnamed);
        write_file(f, dos_text);
        // The closes from the input's opening on: a dynamic loader's come before.
        std::vector<int> closes;
        for (const auto& [name, when] :
             traced_calls({options, {msdos_to_unix, "f", "f"}, folder}, "f")) {
            if (name == "close") closes.push_back(when);
        }
        ASSERT_FALSE(closes.empty());
        for (const int when : closes) {
            SCOPED_TRACE("close " + std::to_string(when));
            write_file(f, dos_text);
            std::vector<std::string> failing = options;
            failing.insert(failing.end(),
                           {"-e", "inject=close:error=EIO:when=" + std::to_string(when)});
            const outcome got = run({strace(failing), {msdos_to_unix, "f", "f"}, folder});
            EXPECT_EQ(read_file(f), got.status == 0 ? dos_converted : dos_text) << got.status;
            EXPECT_TRUE(got.status == 0 || got.status == 255) << got.status;
            // A close that strace fails leaves its descriptor open, unlike a real one.
            if (hides_open_removed_files(folder)) {
                for (const std::string& name : names_beside(folder, "f")) {
                    fs::remove_all(path(name));
                }
            }
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
        }
    }
}

// A file that the conversion leaves as it was costs no file at all: nothing is made beside it,
// named or unnamed, and nothing is linked.
TEST_F(LinuxFiles, AnUnchangedFileMakesNoFile) {
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string trace =
        (fs::temp_directory_path() / (folder.filename().string() + ".trace")).string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {msdos_to_unix, unix_lines(3)},
        {unix_to_msdos, dos_lines(3)},
        // The first block ends between a CR and its LF, which the rule writes together.
        {unix_to_msdos, std::string(block_size - 1, 'x') + "\r\n" + dos_lines(3)},
    };
    for (const auto& [program, text] : cases) {
        SCOPED_TRACE(program);
        write_file(path("f"), text);
        const outcome got = run({{"strace", "-f", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0",
                                  "-e", "trace=%file,%desc"},
                                 {program, "f", "f"},
                                 folder});
        const std::string calls = read_file(trace);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(path("f")), text);
        EXPECT_EQ(calls.find("O_TMPFILE"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("O_CREAT"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("mkdir"), std::string::npos) << calls;
        EXPECT_EQ(calls.find(" link"), std::string::npos) << calls;
    }
    fs::remove(trace);
}

// The text first differs from the input in a later block: the file for the converted text gets
// the bytes before it from the original, on each road a file takes.
TEST_F(LinuxFiles, ATextThatDiffersOnlyInALaterBlockConvertsExactly) {
    struct later_case {
        std::string what;
        std::string program;
        std::string converted_start;  // the first bytes, converted already
        std::string rest;
        std::vector<std::string> tracer = {};
        std::optional<user> runner = {};
    };
    const std::size_t block = block_size;
    std::string lf_start = unix_lines(block / 8);
    const std::string crlf_start = dos_lines(block / 8);  // into the second block, whole lines
    lf_start.resize(block);  // the first block whole, ending in the middle of a line
    // No line end is cut in two at the first block's end: that block comes out as it went in.
    ASSERT_NE(crlf_start[block - 1], '\r');
    const std::vector<std::string> no_unnamed_file = text_file_road(false);
    std::vector<later_case> cases = {
        {"msdos-to-unix, the second block on", msdos_to_unix, lf_start, "\r\nend\r\n"},
        {"msdos-to-unix, an end mark alone in the third block", msdos_to_unix, lf_start + lf_start,
         "\x1a"},
        {"msdos-to-unix, a CR that ends the text", msdos_to_unix, lf_start, "\r"},
        {"unix-to-msdos, in the second block", unix_to_msdos, crlf_start, "end\n"},
        {"unix-to-msdos, the first block ending between a CR and its LF", unix_to_msdos,
         std::string(block - 1, 'x') + "\r\n", "end\n"},
        {"unix-to-msdos, a named text file", unix_to_msdos, crlf_start, "end\n", no_unnamed_file},
    };
    if (geteuid() == 0) {
        cases.push_back({"unix-to-msdos, a colleague's write-back",
                         unix_to_msdos,
                         crlf_start,
                         "end\n",
                         {},
                         colleague});
    }
    if (!on_path("strace") || programs_emulated)
        std::erase_if(cases, [](const later_case& c) { return !c.tracer.empty(); });
    for (const later_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.converted_start + c.rest;
        write_file(path("f"), text);
        if (c.runner) {
            ASSERT_EQ(chown(path("f").c_str(), owner.uid, shared_group), 0);
            ASSERT_EQ(chmod(path("f").c_str(), 0660), 0);
        }
        const outcome elsewhere = run({{}, {c.program, "f", "out"}, folder});
        const std::string expected = read_file(path("out"));
        fs::remove(path("out"));
        ASSERT_NE(expected, text);
        ASSERT_EQ(expected.compare(0, c.converted_start.size(), c.converted_start), 0);

        const outcome got = run({c.tracer.empty() ? c.tracer : strace(c.tracer),
                                 {c.program, "f", "f"},
                                 folder,
                                 c.runner});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, elsewhere.printed);
        const std::string now = read_file(path("f"));
        EXPECT_EQ(now.size(), expected.size());
        EXPECT_TRUE(same_bytes(now, expected)) << "the converted text differs";
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

// A file that only a rename can convert, here one with a second link, gets its text file as the
// run begins: left as it was, it stays untouched all the same, its links one file, and the text
// file goes, named or not.
TEST_F(LinuxFiles, AnUnchangedFileWithASecondLinkStaysOneFile) {
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "an unnamed text file" : "a named text file");
        const std::vector<std::string> options = text_file_road(unnamed);
        write_file(path("f"), unix_lines(3));
        fs::create_hard_link(path("f"), path("link"));
        if (fs::hard_link_count(path("f")) == 1) GTEST_SKIP() << "the file system counts one link";
        struct stat before {};
        ASSERT_EQ(stat(path("f").c_str(), &before), 0);
        const outcome got = run({strace(options), {msdos_to_unix, "f", "f"}, folder});
        struct stat after {};
        ASSERT_EQ(stat(path("f").c_str(), &after), 0);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2U);
        EXPECT_EQ(read_file(path("link")), unix_lines(3));
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"f", "link"}));
        fs::remove(path("link"));
    }
}

// In a folder whose files take its group, the stage folder takes its set-group-ID bit: it is
// still the runner's alone, and a file that only a rename can convert (another's set-group-ID
// file, for root) is converted by one.
TEST_F(LinuxFiles, AStageFolderInAFolderWhoseFilesTakeItsGroupServes) {
    if (geteuid() != 0) GTEST_SKIP() << needs_root;
    if (programs_emulated) GTEST_SKIP() << "strace would see the emulator's calls";
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string work = path("work");
    fs::create_directory(work);
    ASSERT_EQ(chown(work.c_str(), owner.uid, shared_group), 0);
    ASSERT_EQ(chmod(work.c_str(), 02775), 0);
    const std::string f = work + "/f";
    write_file(f, dos_text);
    ASSERT_EQ(chown(f.c_str(), owner.uid, shared_group), 0);
    ASSERT_EQ(chmod(f.c_str(), 02755), 0);
    struct stat before {};
    ASSERT_EQ(stat(f.c_str(), &before), 0);
    const outcome got = run({strace(text_file_road(false)), {msdos_to_unix, "f", "f"}, work});
    struct stat after {};
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    EXPECT_EQ(got.status, 0) << got.printed;
    EXPECT_EQ(read_file(f), dos_converted);
    EXPECT_NE(after.st_ino, before.st_ino) << "renamed, not written back";
    EXPECT_EQ(after.st_mode & 07777, 02755U);
    EXPECT_EQ(names_in(work), std::vector<std::string>{"f"});
}

}  // namespace
