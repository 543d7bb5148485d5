// The built programs on Windows: names in any script and of any length, closed standard streams,
// access lists, in-place runs while another program works on the file; and the decisions behind
// what wine cannot show (ReFS ids, encryption, compression, owners), fed what Windows reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frame/windows/commit.h"
#include "frame/windows/identity.h"
#include "frame/windows/metadata.h"
#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/same_bytes.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string dos_text =
    "one\r\ntwo\nthree\r\n\x1a"
    "after the end\r\n";

// Every LF draws a warning, and nobody reads them until the run is finished: the program waits
// to print them, its temporary file made, long before it could end.
const std::string warned_lines = std::string(1 << 20, '\n');

// The other program of the tests, which works on a file while a converter runs.
const std::string other_program = OTHER_PROGRAM;

class WindowsFiles : public in_own_folder {
protected:
    // Starts the conversion of the file "f", holding `text`, into itself, alone in the folder,
    // and waits until it prints: its temporary file made and like the original, it stalls. A
    // temporary file merely listed may still be being made, or be one that an earlier run left.
    started stalled_in_place(const std::string& text, invocation program) {
        for (const std::string& name : names_in(folder)) {
            remove_tree(L"\\\\?\\" + (folder / path_of(name)).wstring());
        }
        write_file(path("f"), text);
        program.words = {msdos_to_unix, "f", "f"};
        started stalled = start(program);
        EXPECT_TRUE(await_printing(stalled));
        EXPECT_EQ(names_in(folder).size(), 2u) << "no temporary file";
        return stalled;
    }
};

// An access list that grants this process's user alone.
std::wstring user_only_access_list() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char user[256];
    DWORD size = 0;
    LPWSTR sid = nullptr;
    std::wstring list = L"D:P";
    if (GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        list += L"(A;;FA;;;" + std::wstring(sid) + L")";
    }
    LocalFree(sid);
    CloseHandle(token);
    return list;
}

bool set_access_list(const std::string& path, const std::wstring& list) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
        return false;
    }
    const bool set = SetFileSecurityW(wide(path).c_str(), DACL_SECURITY_INFORMATION, security);
    LocalFree(security);
    return set;
}

TEST_F(WindowsFiles, RemovesItsTemporaryFileWhenTheOriginalChangesAsTheRunBegins) {
    // Another program changes the file after the run has found it as it is, while the temporary
    // file is being made like it. The last comparison then refuses the replacement, and the
    // temporary file must go: under wine, one given an access list without writing would be
    // read-only, and a read-only file cannot be deleted.
    struct change_case {
        std::string what;
        std::function<bool(const std::string& path)> change;
        std::function<bool(const std::string& path)> undo;
    };
    const std::vector<change_case> cases = {
        {"read-only set",
         [](const std::string& path) {
             return SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
         },
         [](const std::string& path) {
             return SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
         }},
        {"the access list narrowed to reading",
         [](const std::string& path) {
             std::wstring list = user_only_access_list();
             list.replace(list.find(L";FA;"), 4, L";FR;");
             return set_access_list(path, list);
         },
         [](const std::string& path) {
             return set_access_list(path, user_only_access_list());
         }},
    };
    const std::wstring original = L"\\\\?\\" + wide(path("f"));
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("f"), "one\ntwo\n");
        const HANDLE opened = CreateFileW(original.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        file_state found;
        ASSERT_TRUE(read_state(opened, found));
        CloseHandle(opened);
        EXPECT_TRUE(c.change(path("f")));

        std::wstring text_path;
        const HANDLE temporary =
            create_text_file_beside(original, creation_attributes(found.attributes), text_path);
        ASSERT_NE(temporary, INVALID_HANDLE_VALUE);
        EXPECT_EQ(make_like_original(original, text_path, temporary, found), in_place_way::replace);
        CloseHandle(temporary);
        EXPECT_TRUE(remove_text_file());
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"}) << "a temporary file is left";
        EXPECT_TRUE(c.undo(path("f")));
    }
}

// Under wine, the Linux name of the file `path`; empty on Windows.
std::string linux_name(const std::string& path) {
    using unix_name_call = char*(CDECL*)(LPCWSTR);
    const auto unix_name = reinterpret_cast<unix_name_call>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unix_name != nullptr ? unix_name(wide(path).c_str()) : nullptr;
    if (name == nullptr) return {};
    std::string linux_path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return linux_path;
}

// Under wine, starts a Linux program by its command line. Wine starts it detached: its handle
// tells nothing of its end, what it has done does.
void start_linux_command(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// A drive letter whose root is the folder `folder`, as the subst command makes one; under wine,
// where DefineDosDeviceW answers success and makes none, a link among wine's drives. Removed as
// it goes; `name` ("Y:") empty when no letter is free or none could be made.
class drive_for_folder {
public:
    explicit drive_for_folder(const fs::path& folder) {
        const std::string wine_c_drive = linux_name("C:\\");  // the prefix's dosdevices/c:/
        for (wchar_t letter = L'Y'; letter > L'M' && name.empty(); --letter) {
            const std::wstring drive = {letter, L':'};
            if ((GetLogicalDrives() & (1u << (letter - L'A'))) != 0) continue;
            if (wine_c_drive.empty()) {
                if (DefineDosDeviceW(0, drive.c_str(), folder.wstring().c_str())) name = drive;
                continue;
            }
            wine_link = wine_c_drive.substr(0, wine_c_drive.size() - 3) +
                        static_cast<char>(letter - L'A' + 'a') + ":";
            start_linux_command(L"Z:\\usr\\bin\\ln -s " + wide(linux_name(utf8(folder))) + L" " +
                                wide(wine_link));
            if (await_root(drive, true)) name = drive;
            return;
        }
    }
    ~drive_for_folder() {
        if (!wine_link.empty()) {
            start_linux_command(L"Z:\\usr\\bin\\rm -f " + wide(wine_link));
            if (!name.empty()) await_root(name, false);
        } else if (!name.empty()) {
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
        }
    }
    drive_for_folder(const drive_for_folder&) = delete;
    drive_for_folder& operator=(const drive_for_folder&) = delete;

    std::wstring name;

private:
    // Waits up to ten seconds until the drive's root is there, or gone.
    static bool await_root(const std::wstring& drive, bool there) {
        const std::wstring root = drive + L"\\";
        for (int n = 0; n < 1000; ++n) {
            if ((GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) == there) return true;
            Sleep(10);
        }
        return false;
    }

    std::string wine_link;  // the link that makes the drive under wine
};

TEST_F(WindowsFiles, NeverEmptiesAFileNamedThroughTwoDriveLetters) {
    // A hard link of "f" under another drive letter. Under wine, a folder of the Linux /tmp,
    // drive Z:, whose files show another serial than those of C:; on Windows, the folder itself
    // by a drive letter made as the subst command makes one.
    const bool under_wine = !linux_name(utf8(folder)).empty();
    std::string link_folder;
    std::optional<drive_for_folder> drive;
    if (under_wine) {
        link_folder = "Z:\\tmp\\" + utf8(folder.filename()) + "-z";
        ASSERT_TRUE(CreateDirectoryW(wide(link_folder).c_str(), nullptr));
    } else {
        drive.emplace(folder);
        link_folder = utf8(drive->name);
    }
    if (link_folder.empty()) GTEST_SKIP() << "no other drive letter";
    const std::string link = link_folder + "\\hard";
    write_file(path("f"), "one\ntwo\n");
    const bool linked = CreateHardLinkW(wide(link).c_str(), wide(path("f")).c_str(), nullptr);

    // Another program sets the file's times meanwhile, so that its state may change between
    // the run's reads of the input and the output.
    started toucher = start({{other_program, "touch", path("f")}});
    EXPECT_TRUE(await_printing(toucher));
    std::vector<outcome> runs;
    for (int n = 0; linked && n < 10; ++n) runs.push_back(run({unix_to_msdos, path("f"), link}));
    TerminateProcess(toucher.process, 0);
    finish(toucher);
    const std::string f_text = read_file(path("f")), link_text = read_file(link);
    if (under_wine) remove_tree(wide(link_folder));
    if (!linked) GTEST_SKIP() << "no hard link between the two folders";
    // One file: converted in place under the output's name, refused as a doubt, or found
    // changed during the run (its times set meanwhile, 255) and left whole; never emptied as
    // another file would be.
    bool converted = false;
    for (const outcome& got : runs) {
        ASSERT_TRUE(got.status == 0 || got.status == 3 || got.status == 255) << got.status;
        converted = converted || got.status == 0;
    }
    EXPECT_EQ(link_text, converted ? "one\r\ntwo\r\n" : "one\ntwo\n");
    EXPECT_EQ(f_text, link_text);
}

TEST_F(WindowsFiles, ConvertsInPlaceAtTheRootOfADrive) {
    // The folder that the run holds is the drive's root, C:\\, not the volume C:.
    const drive_for_folder drive(folder);
    if (drive.name.empty()) GTEST_SKIP() << "no free drive letter";
    write_file(path("f"), "one\ntwo\n");
    const std::string at_root = utf8(drive.name) + "\\f";
    const outcome got = run({unix_to_msdos, at_root, at_root});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(path("f")), "one\r\ntwo\r\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

// This process stays on when the event that it sends to its program reaches it too.
BOOL WINAPI ignore_interrupt(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

class WindowsFilesConsoleEvent : public WindowsFiles, public testing::WithParamInterface<DWORD> {};

TEST_P(WindowsFilesConsoleEvent, KeepsTheOriginalWhenAConsoleEventEndsTheRun) {
    const DWORD event = GetParam();
    const std::string text = warned_lines + "\r";
    invocation own_console{{}, folder};
    own_console.own_console = true;
    const started program = stalled_in_place(text, own_console);
    ASSERT_NE(program.process, nullptr);
    // An event reaches every process of a console: this one joins the program's for it, and
    // leaves it again, so that the console ends with the program.
    FreeConsole();
    EXPECT_TRUE(AttachConsole(GetProcessId(program.process)));
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(event, 0) != 0;
    FreeConsole();
    if (!sent && event == CTRL_BREAK_EVENT) {
        TerminateProcess(program.process, 1);
        finish(program);
        GTEST_SKIP() << "this system sends no CTRL_BREAK_EVENT (wine)";
    }
    EXPECT_TRUE(sent);

    const outcome got = finish(program);
    EXPECT_EQ(got.status, static_cast<int>(STATUS_CONTROL_C_EXIT));
    EXPECT_TRUE(same_bytes(read_file(path("f")), text));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

// Close, log-off and shutdown come from the system alone; these two a program can send.
INSTANTIATE_TEST_SUITE_P(Events, WindowsFilesConsoleEvent,
                         testing::Values(static_cast<DWORD>(CTRL_C_EVENT),
                                         static_cast<DWORD>(CTRL_BREAK_EVENT)),
                         [](const testing::TestParamInfo<DWORD>& event) {
                             return std::string(event.param == CTRL_C_EVENT ? "CtrlC"
                                                                            : "CtrlBreak");
                         });

// Makes `link` a symbolic link to `target`, a name in its folder.
bool make_symbolic_link(const std::string& link, const std::string& target) {
    const auto made = [&] {
        return GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    if (CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        made()) {
        return true;
    }
    // Wine 8 answers success and makes no link: Linux makes it, by the link's Linux name.
    const std::string name = linux_name(link);
    if (name.empty()) return false;
    start_linux_command(L"Z:\\usr\\bin\\ln -s " + wide(target) + L" " + wide(name));
    // The link's coming into its folder tells that the command is done.
    return wait_for_names(path_of(link).parent_path(), made);
}

TEST_F(WindowsFiles, KeepsASymbolicLinkALinkAtAnyLength) {
    // A short folder, and one under nine folders of 40 characters: past 260 characters, where
    // wine gives no final path.
    const std::string short_folder = "\\\\?\\" + path("short");
    std::string deep = "\\\\?\\" + path("deep");
    ASSERT_TRUE(CreateDirectoryW(wide(short_folder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(wide(deep).c_str(), nullptr));
    for (char letter = 'a'; letter < 'j'; ++letter) {
        deep += "\\" + std::string(40, letter);
        ASSERT_TRUE(CreateDirectoryW(wide(deep).c_str(), nullptr));
    }
    const std::vector<std::string> folders = {short_folder, deep};
    for (const std::string& at : folders) {
        SCOPED_TRACE(at.size());
        const std::string target = at + "\\target", link = at + "\\link";
        write_file(target, "one\ntwo\n");
        if (!make_symbolic_link(link, "target")) {
            GTEST_SKIP() << "this account may not make symbolic links";
        }
        const outcome got = run({unix_to_msdos, link, link});
        ASSERT_TRUE(got.status == 0 || got.status == 3) << got.status;
        // Converted through the link, or refused; the link never replaced by a file of its own.
        const std::string expected = got.status == 0 ? "one\r\ntwo\r\n" : "one\ntwo\n";
        EXPECT_EQ(read_file(target), expected);
        EXPECT_EQ(read_file(link), expected);
        EXPECT_EQ(got.status, 0) << "a link refused where its file can be found";
        EXPECT_EQ(names_in(path_of(at)), (std::vector<std::string>{"link", "target"}));
    }
}

std::string extended(const std::string& absolute_path) { return "\\\\?\\" + absolute_path; }

TEST_F(WindowsFiles, TakesNamesInAnyScript) {
    // An input and an output name in each script: all but the accented ones lie outside a western
    // system's ANSI code page.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"café déjà.txt", "naïve façade.txt"},  // accents
        {"ввод.txt", "выход.txt"},              // Cyrillic
        {"είσοδος.txt", "έξοδος.txt"},          // Greek
        {"קלט.txt", "פלט.txt"},                 // Hebrew
        {"入力ファイル.txt", "出力.txt"},       // Japanese
        {"📥.txt", "📤 😀.txt"},                   // emoji, beyond the Basic Multilingual Plane
    };
    int case_number = 0;
    for (const auto& [input, output] : names) {
        SCOPED_TRACE(input + " " + output);
        const fs::path case_folder = folder / std::to_string(++case_number);
        fs::create_directory(case_folder);
        const std::string in = utf8(case_folder / path_of(input));
        const std::string out = utf8(case_folder / path_of(output));
        write_file(in, "one\ntwo\n");
        auto expect_files = [&](const std::string& in_bytes, const std::string& out_bytes) {
            EXPECT_EQ(read_file(in), in_bytes);
            EXPECT_EQ(read_file(out), out_bytes);
            std::vector<std::string> expected = {input, output};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names_in(case_folder), expected) << "a stray file is left, or a name is lost";
        };

        outcome got = run({unix_to_msdos, input, output}, {case_folder});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.printed, "");
        expect_files("one\ntwo\n", "one\r\ntwo\r\n");

        got = run({msdos_to_unix, out, in});  // back, by absolute paths
        EXPECT_EQ(got.status, 0);
        expect_files("one\ntwo\n", "one\r\ntwo\r\n");

        got = run({unix_to_msdos, input, in}, {case_folder});  // in place
        EXPECT_EQ(got.status, 0);
        expect_files("one\r\ntwo\r\n", "one\r\ntwo\r\n");

        const std::string missing = "ø " + output;
        got = run({msdos_to_unix, missing, input}, {case_folder});
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.printed, as_printed("Cannot open input file " + missing + "\n"));
        expect_files("one\r\ntwo\r\n", "one\r\ntwo\r\n");
    }
}

TEST_F(WindowsFiles, WritesNoOtherFileThanTheOneNamed) {
    write_file(path("in.txt"), "a\r\n");
    const std::string replacement_character = "\xef\xbf\xbd";
    write_file(path("lone" + replacement_character + "x.txt"), "precious\r\n");
    write_file(path("dot.txt"), "plain\r\n");
    // A surrogate without its pair, which UTF-8 would turn into U+FFFD, the name of another file.
    for (const std::string& program : {msdos_to_unix, unix_to_msdos}) {
        invocation lone_surrogate{{program, "in.txt"}, folder};
        lone_surrogate.last_word = L"lone\xD800x.txt";
        const outcome got = run(lone_surrogate);
        EXPECT_EQ(got.status, 3) << program;
        EXPECT_EQ(got.printed,
                  as_printed("Cannot open output file lone" + replacement_character + "x.txt\n"));
    }
    EXPECT_EQ(read_file(path("lone" + replacement_character + "x.txt")), "precious\r\n");
    // A path in the \\?\ form reaches the file system as it is: its trailing dot is part of
    // the name, which a plain path would drop.
    const outcome got = run({msdos_to_unix, "in.txt", extended(path("dot.txt."))}, {folder});
    EXPECT_EQ(read_file(path("dot.txt")), "plain\r\n");
    if (got.status == 0) {
        EXPECT_EQ(read_file(extended(path("dot.txt."))), "a\n");
        ASSERT_TRUE(DeleteFileW(wide(extended(path("dot.txt."))).c_str()));
    } else {
        EXPECT_EQ(got.status, 3) << "a file system that takes no such name";
    }
    EXPECT_EQ(
        names_in(folder),
        (std::vector<std::string>{"dot.txt", "in.txt", "lone" + replacement_character + "x.txt"}));
}

TEST_F(WindowsFiles, TakesTrailingDotsAndSpacesAsPartOfANameInPlace) {
    // In the \\?\ form they are part of the name, which Windows drops from the paths it gives.
    for (const std::string& name : std::vector<std::string>{"dot.txt.", "space.txt ", "both. ."}) {
        SCOPED_TRACE("'" + name + "'");
        const std::string file = extended(path(name));
        write_file(file, "one\ntwo\n");
        const outcome got = run({unix_to_msdos, file, file});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(file), "one\r\ntwo\r\n");
        EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
        ASSERT_TRUE(DeleteFileW(wide(file).c_str()));
    }
}

TEST_F(WindowsFiles, TakesPathsLongerThanAPlainWindowsPath) {
    // Eight folders of 40 characters: the file's path is longer than 300 characters, absolute
    // or relative to the test's folder.
    const std::string top = std::string(39, 'a') + "é";
    std::string relative_folder = top;
    ASSERT_TRUE(CreateDirectoryW(wide(extended(path(top))).c_str(), nullptr));
    for (char letter = 'b'; letter < 'i'; ++letter) {
        relative_folder += "\\" + std::string(39, letter) + "é";
        ASSERT_TRUE(CreateDirectoryW(wide(extended(path(relative_folder))).c_str(), nullptr));
    }
    const std::string deep = path(relative_folder);
    const std::string dos_file = deep + "\\dos.txt", unix_file = deep + "\\unix.txt";
    ASSERT_GT(dos_file.size(), 300u);
    write_file(extended(dos_file), dos_text);
    auto expect_files = [&](const std::string& dos_bytes, const std::string& unix_bytes) {
        EXPECT_EQ(read_file(extended(dos_file)), dos_bytes);
        EXPECT_EQ(read_file(extended(unix_file)), unix_bytes);
        EXPECT_EQ(names_in(path_of(extended(deep))),
                  (std::vector<std::string>{"dos.txt", "unix.txt"}));
    };

    outcome got = run({msdos_to_unix, dos_file, unix_file});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.printed, as_printed("Non-CRLF Line\nEOF\n"));
    expect_files(dos_text, "one\ntwo\nthree\n");

    got = run({unix_to_msdos, unix_file, unix_file});  // in place
    EXPECT_EQ(got.status, 0);
    expect_files(dos_text, "one\r\ntwo\r\nthree\r\n");

    const std::string relative_file = relative_folder + "\\dos.txt";
    got = run({msdos_to_unix, relative_file, relative_file}, {folder});  // in place
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.printed, as_printed("Non-CRLF Line\nEOF\n"));
    expect_files("one\ntwo\nthree\n", "one\r\ntwo\r\nthree\r\n");

    // In place under another drive letter than the one that Windows gives the file's path for:
    // under wine, Z:, the Linux root.
    std::string other_drive = linux_name(unix_file);
    if (!other_drive.empty()) {
        std::replace(other_drive.begin(), other_drive.end(), '/', '\\');
        other_drive = "Z:" + other_drive;
        got = run({msdos_to_unix, other_drive, other_drive});
        EXPECT_EQ(got.status, 0);
        expect_files("one\ntwo\nthree\n", "one\ntwo\nthree\n");
    }

    // The same short file, the output spelled in more than 260 characters.
    write_file(path("f.txt"), dos_text);
    std::string long_spelling;
    while (long_spelling.size() < 285) long_spelling += ".\\";
    long_spelling += "f.txt";
    got = run({msdos_to_unix, "f.txt", long_spelling}, {folder});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.printed, as_printed("Non-CRLF Line\nEOF\n"));
    EXPECT_EQ(read_file(path("f.txt")), "one\ntwo\nthree\n");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{top, "f.txt"}));
}

TEST_F(WindowsFiles, GivesNoDataFileTheNumberOfAClosedStandardStream) {
    // Started without standard streams: the warnings cannot be printed, and must not land in a
    // data file instead.
    const std::string text = "a\nb\r\nc\n";
    struct closed_case {
        const std::string& program;
        std::string output;  // "f" in place, else a new file
        int status;
        std::string converted;
    };
    const std::vector<closed_case> cases = {
        {msdos_to_unix, "o", 255, "a\nb\nc\n"},  // the warnings are lost: not a success
        {msdos_to_unix, "f", 255, text},         // in place, the original stays
        {unix_to_msdos, "o", 0, "a\r\nb\r\nc\r\n"},
        {unix_to_msdos, "f", 0, "a\r\nb\r\nc\r\n"},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.program + " f " + c.output);
        write_file(path("f"), text);
        invocation no_standard_streams{{c.program, "f", c.output}, folder};
        no_standard_streams.no_standard_streams = true;
        const outcome got = run(no_standard_streams);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(read_file(path(c.output)), c.converted);
        std::vector<std::string> names = {"f"};
        if (c.output != "f") {
            EXPECT_EQ(read_file(path("f")), text);
            names.push_back(c.output);
        }
        EXPECT_EQ(names_in(folder), names);
        fs::remove(path("o"));
    }
}

// The part `part` of the security descriptor of `path` in the system's text form, as Windows
// reports it.
std::string security_of(const std::string& path, SECURITY_INFORMATION part) {
    const HANDLE file = CreateFileW(wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
    PSECURITY_DESCRIPTOR security = nullptr;
    LPWSTR text = nullptr;
    std::string list = "(cannot read)";
    if (GetSecurityInfo(file, SE_FILE_OBJECT, part, nullptr, nullptr, nullptr, nullptr,
                        &security) == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, part, &text,
                                                             nullptr)) {
        list = utf8(fs::path(text));
    }
    LocalFree(text);
    LocalFree(security);
    CloseHandle(file);
    return list;
}

std::string access_list_of(const std::string& path) {
    return security_of(path, DACL_SECURITY_INFORMATION);
}

TEST_F(WindowsFiles, KeepsTheAccessControlListInPlace) {
    write_file(path("f"), dos_text);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    LPWSTR owner_text = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(wide(path("f")).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &security),
        static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(ConvertSidToStringSidW(owner, &owner_text));
    const std::string owner_only = "D:(A;;FA;;;SY)(A;;FA;;;" + utf8(fs::path(owner_text)) + ")";
    LocalFree(owner_text);
    LocalFree(security);

    // Narrower than a new file's list, which lets everyone read, and wider.
    for (const std::string& list : {owner_only, owner_only + "(A;;FA;;;WD)"}) {
        SCOPED_TRACE(list);
        write_file(path("f"), dos_text);
        ASSERT_TRUE(set_access_list(path("f"), wide(list)));
        const std::string before = access_list_of(path("f"));
        const outcome got = run({unix_to_msdos, "f", "f"}, {folder});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(read_file(path("f")), "one\r\ntwo\r\nthree\r\nafter the end\r\n");
        EXPECT_EQ(access_list_of(path("f")), before);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
    }
}

TEST_F(WindowsFiles, KeepsOutOrFindsWhatAnotherProgramDoesDuringTheRun) {
    const std::string text = warned_lines + "end\r\n", converted = warned_lines + "end\n";
    struct other_case {
        std::string action;
        bool on_temporary;  // else on the original
        int other_status;   // 0 when it could, 1 when Windows refused it
        int status;
        std::string left;  // the original's text afterwards
    };
    const std::vector<other_case> cases = {
        // Held: no writer gets in, not even one that would freeze the change time.
        {"write", false, 1, 0, converted},
        // Shared with nobody: its name cannot be taken over by another file.
        {"move-in", true, 1, 0, converted},
        // What the sharing cannot keep out, the comparisons find: on the original, and on the
        // temporary file, which would pass it on to the original.
        {"attributes", false, 0, 255, text},
        {"access-list", false, 0, 255, text},
        {"attributes", true, 0, 255, text},
        {"access-list", true, 0, 255, text},
    };
    for (const other_case& c : cases) {
        SCOPED_TRACE(c.action + (c.on_temporary ? " on the temporary file" : " on the original"));
        const started program = stalled_in_place(text, {{}, folder});
        ASSERT_NE(program.process, nullptr);
        std::vector<std::string> names = names_in(folder);
        names.erase(std::find(names.begin(), names.end(), "f"));
        const std::string target = c.on_temporary ? path(names.at(0)) : path("f");
        EXPECT_EQ(run({other_program, c.action, target}).status, c.other_status);
        const DWORD attributes = GetFileAttributesW(wide(path("f")).c_str());
        const std::string access_list = access_list_of(path("f"));

        const outcome got = finish(program);  // reads the warnings, so the program goes on
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(same_bytes(read_file(path("f")), c.left));
        EXPECT_EQ(GetFileAttributesW(wide(path("f")).c_str()), attributes);
        EXPECT_EQ(access_list_of(path("f")), access_list);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"}) << "a file is left beside";
        SetFileAttributesW(wide(path("f")).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(WindowsFiles, RefusesAFileThatAnotherProgramHoldsForWriting) {
    // As an editor holds a file it has open, sharing it with readers and writers.
    write_file(path("f"), "one\ntwo\n");
    started holder = start({{other_program, "hold", path("f")}});
    ASSERT_TRUE(await_printing(holder));
    const outcome got = run({unix_to_msdos, "f", "f"}, {folder});
    TerminateProcess(holder.process, 0);
    finish(holder);
    EXPECT_EQ(got.status, 3);
    EXPECT_EQ(got.printed, as_printed("Cannot open output file f\n"));
    EXPECT_EQ(read_file(path("f")), "one\ntwo\n");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

TEST_F(WindowsFiles, NeverGivesAColleaguesFileAnotherOwner) {
    // Under wine as root, the file of another Linux user: wine reports its owner given to the
    // temporary file, and gives it no other. On Windows this needs a second account; the
    // decision test below covers what follows from the owner's outcome.
    write_file(path("f"), "one\ntwo\n");
    const std::string name = linux_name(path("f"));
    if (name.empty()) GTEST_SKIP() << "no second account to own the file";
    const auto owner_of = [&] {
        return security_of(path("f"), OWNER_SECURITY_INFORMATION);
    };
    const std::string own = owner_of();
    start_linux_command(L"Z:\\usr\\bin\\chown nobody " + wide(name));
    for (int n = 0; n < 1000 && owner_of() == own; ++n) Sleep(10);
    const std::string colleague = owner_of();
    if (colleague == own) GTEST_SKIP() << "this account may not give a file away";

    const outcome got = run({unix_to_msdos, "f", "f"}, {folder});
    // Written back, or refused (wine reserves no room for a write-back: 255); never replaced
    // by a file of this account's.
    EXPECT_EQ(read_file(path("f")), got.status == 0 ? "one\r\ntwo\r\n" : "one\ntwo\n");
    EXPECT_NE(got.status, 1);
    EXPECT_EQ(owner_of(), colleague);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"f"});
}

TEST_F(WindowsFiles, KeepsItsFolderFromBeingRenamedDuringTheRun) {
    // Windows renames no folder that holds an open file; wine does, and then deletes the
    // temporary file by the name it no longer has, unless the run holds the folder.
    const fs::path at = folder / "at", moved = folder / "moved";
    fs::create_directory(at);
    write_file(utf8(at / "f"), warned_lines);
    started program = start({{msdos_to_unix, utf8(at / "f"), utf8(at / "f")}});
    ASSERT_TRUE(await_printing(program));
    const bool renamed = MoveFileExW(at.c_str(), moved.c_str(), 0);
    const outcome got = finish(program);
    EXPECT_FALSE(renamed);
    const fs::path now = renamed ? moved : at;
    EXPECT_EQ(got.status, renamed ? 255 : 0);
    EXPECT_TRUE(same_bytes(read_file(utf8(now / "f")), warned_lines));
    EXPECT_EQ(names_in(now), std::vector<std::string>{"f"}) << "a temporary file is left";
}

file_state state_of(ULONGLONG serial, std::vector<BYTE> id, LONGLONG change_time) {
    file_state state;
    state.identity.volume_serial = serial;
    std::copy(id.begin(), id.end(), state.identity.id.Identifier);
    state.change_time = change_time;
    state.size = 10;
    state.attributes = FILE_ATTRIBUTE_ARCHIVE;
    state.links = 1;
    state.security = "owner, group, access list";
    return state;
}

TEST(WindowsDecisions, TellsOneFileFromTwo) {
    // ReFS: two files whose 128-bit ids share the low 64 bits, which the old index was.
    const std::vector<BYTE> low = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<BYTE> high_differs = low;
    high_differs.resize(16);
    high_differs[15] = 9;
    struct match_case {
        std::string what;
        file_state a, b;
        file_match expected;
    };
    const std::vector<match_case> cases = {
        {"one file", state_of(7, low, 100), state_of(7, low, 100), file_match::same},
        {"ReFS ids alike in their low half", state_of(7, low, 100), state_of(7, high_differs, 100),
         file_match::different},
        {"one id, one state, two serials: a volume under two drive letters", state_of(7, low, 100),
         state_of(8, low, 100), file_match::in_doubt},
        {"one id, two serials, two states: the file's times touched between the reads",
         state_of(7, low, 100), state_of(8, low, 200), file_match::in_doubt},
        {"one id and serial, two states: two drives without a serial", state_of(0, low, 100),
         state_of(0, low, 200), file_match::in_doubt},
    };
    for (const match_case& c : cases) {
        EXPECT_EQ(match_files(c.a, c.b), c.expected) << c.what;
    }
    file_state other_security = state_of(7, low, 100);
    other_security.security = "another access list";
    EXPECT_EQ(match_files(state_of(7, low, 100), other_security), file_match::in_doubt);

    // Without FILE_ID_INFO, the index as NTFS puts it in the 128-bit id.
    BY_HANDLE_FILE_INFORMATION old{};
    old.dwVolumeSerialNumber = 7;
    old.nFileIndexHigh = 0x08070605;
    old.nFileIndexLow = 0x04030201;
    EXPECT_EQ(match_files(state_of(7, low, 100),
                          [&] {
                              file_state widened = state_of(7, {}, 100);
                              widened.identity = widened_identity(old);
                              return widened;
                          }()),
              file_match::same);
    EXPECT_TRUE(file_id_unsupported(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(file_id_unsupported(ERROR_ACCESS_DENIED));
}

TEST(WindowsDecisions, TellsADataStreamFromItsFile) {
    // Its streams share a file's identity: a name of one is never taken for the file itself.
    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"\\\\?\\C:\\f.txt", false},
        {L"\\\\?\\C:\\f.txt:s", true},
        {L"\\\\?\\C:\\d\\f.txt::$DATA", true},
        {L"\\\\?\\C:\\d.x\\f", false},
        {L"\\\\?\\C:\\", false},
        {L"\\\\?\\UNC\\server\\share\\f.txt:s:$DATA", true},
        {L"\\\\?\\UNC\\server\\share\\f.txt", false},
    };
    for (const auto& [path, stream] : cases) {
        EXPECT_EQ(names_a_data_stream(path), stream) << utf8(fs::path(path));
    }
}

TEST(WindowsDecisions, KeepsEncryptionAndCompression) {
    // An encrypted original's temporary file is encrypted as it is made, before any text.
    EXPECT_NE(creation_attributes(FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE) &
                  FILE_ATTRIBUTE_ENCRYPTED,
              0u);
    EXPECT_EQ(creation_attributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_COMPRESSED),
              static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    struct kept_case {
        DWORD original, temporary;
        bool kept;
    };
    const std::vector<kept_case> cases = {
        {FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_ARCHIVE, false},  // no EFS: in clear
        {FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE, true},
        {FILE_ATTRIBUTE_COMPRESSED, FILE_ATTRIBUTE_ARCHIVE, false},
        {FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_HIDDEN,
         FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, true},
        {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, FILE_ATTRIBUTE_ARCHIVE, false},
        {0, FILE_ATTRIBUTE_ARCHIVE, true},  // Windows sets the archive bit itself
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ENCRYPTED, false},  // an encrypting folder
    };
    for (const kept_case& c : cases) {
        EXPECT_EQ(storage_kept(c.original, c.temporary), c.kept)
            << std::hex << c.original << " " << c.temporary;
    }
}

TEST(WindowsDecisions, FindsWhatAnotherProgramSetOnTheTemporaryFile) {
    struct seal_case {
        std::string what;
        DWORD sealed, now;  // the attributes
        std::string security_now;
        bool kept;
    };
    const std::string security = state_of(7, {1}, 100).security;
    const std::vector<seal_case> cases = {
        // Windows sets the archive bit as the text is written, which takes FILE_ATTRIBUTE_NORMAL
        // away; wine does neither.
        {"written", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE, security, true},
        {"made read-only", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
         security, false},
        {"made hidden", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN, security, false},
        {"given another access list", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, "everyone's",
         false},
    };
    for (const seal_case& c : cases) {
        file_state sealed = state_of(7, {1}, 100), now = state_of(7, {1}, 200);
        sealed.attributes = c.sealed;
        now.attributes = c.now;
        now.security = c.security_now;
        now.size = 20;
        EXPECT_EQ(seal_kept(sealed, now), c.kept) << c.what;
    }
}

TEST(WindowsDecisions, WritesBackAColleaguesFileAndRefusesTheRest) {
    struct way_case {
        DWORD error, links;
        in_place_way expected;
    };
    const std::vector<way_case> cases = {
        {ERROR_SUCCESS, 1, in_place_way::replace},
        {ERROR_SUCCESS, 2, in_place_way::replace},  // the other name keeps the old text
        {ERROR_INVALID_OWNER, 1, in_place_way::write_back},
        {ERROR_PRIVILEGE_NOT_HELD, 1, in_place_way::write_back},
        {1299, 1, in_place_way::write_back},  // ERROR_INVALID_LABEL: a label above this process
        {ERROR_INVALID_OWNER, 2, in_place_way::refuse},  // a write-back would change both names
        {ERROR_DISK_FULL, 1, in_place_way::refuse},
        {ERROR_INVALID_SECURITY_DESCR, 1, in_place_way::refuse},
    };
    for (const way_case& c : cases) {
        EXPECT_EQ(way_after_security(c.error, c.links), c.expected)
            << c.error << " with " << c.links << " links";
    }
}

}  // namespace
