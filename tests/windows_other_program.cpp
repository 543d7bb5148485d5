// Another program at work on a file while a converter runs, as the Windows tests need one: an
// editor, a virus scanner, a colleague's script. Started as
//   windows_other_program ACTION PATH
// it does one thing to PATH and ends with status 0 when it could, 1 when Windows refused it.
// "hold" and "touch" go on until the test ends them, and print a line once they have begun.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Keeps the file open for writing, shared as an editor that lets others read and write shares it.
int hold(const wchar_t* path) {
    const HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::puts("held");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

// Overwrites the first byte in the way that hides a write best: the change time frozen for this
// handle first, where Windows lets a program do that, and the last write time set back after.
int write(const wchar_t* path) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    FILE_BASIC_INFO frozen{};
    frozen.ChangeTime.QuadPart = -1;
    frozen.LastWriteTime.QuadPart = -1;
    SetFileInformationByHandle(file, FileBasicInfo, &frozen, sizeof frozen);
    FILETIME written{};
    DWORD done = 0;
    const bool overwritten = GetFileTime(file, nullptr, nullptr, &written) &&
                             WriteFile(file, "Y", 1, &done, nullptr) && done == 1 &&
                             SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    return overwritten ? 0 : 1;
}

// Sets the file's times, again and again.
int touch(const wchar_t* path) {
    std::puts("touching");
    std::fflush(stdout);
    for (ULONGLONG n = 1;; ++n) {
        const HANDLE file =
            CreateFileW(path, FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        FILETIME time{};
        GetSystemTimeAsFileTime(&time);
        time.dwLowDateTime += static_cast<DWORD>(n);
        SetFileTime(file, nullptr, &time, &time);
        CloseHandle(file);
    }
}

// Read-only, hidden and system, as attrib +r +h +s sets them.
int attributes(const wchar_t* path) {
    return SetFileAttributesW(
               path, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
               ? 0
               : 1;
}

// Full access for everyone.
int access_list(const wchar_t* path) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1,
                                                              &security, nullptr)) {
        return 1;
    }
    const bool set = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, security);
    LocalFree(security);
    return set ? 0 : 1;
}

// Moves the file away to "stolen.bin" beside it, and makes a file of its own under its name.
int move_in(const wchar_t* path) {
    std::wstring stolen = path;
    stolen = stolen.substr(0, stolen.rfind(L'\\') + 1) + L"stolen.bin";
    if (!MoveFileExW(path, stolen.c_str(), 0)) return 1;
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD done = 0;
    const bool made = file != INVALID_HANDLE_VALUE && WriteFile(file, "EVIL", 4, &done, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return made ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring action = argv[1];
    const wchar_t* path = argv[2];
    if (action == L"hold") return hold(path);
    if (action == L"write") return write(path);
    if (action == L"touch") return touch(path);
    if (action == L"attributes") return attributes(path);
    if (action == L"access-list") return access_list(path);
    if (action == L"move-in") return move_in(path);
    return 2;
}
