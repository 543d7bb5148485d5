#include "frame/windows/metadata.h"

#include <string>
#include <vector>

#include "frame/windows/streams.h"

namespace {

constexpr DWORD shown_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ERROR_INVALID_LABEL, which mingw-w64's headers lack: an integrity label above the caller's.
constexpr DWORD invalid_label_error = 1299;

// Windows sets the archive bit on a new file itself, and on every write.
constexpr DWORD compared_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;

// Gives `text_file` the original's other data streams (a file's alternate data streams: where it
// came from, a thumbnail, a tag), each under its own name.
bool copy_named_streams(const std::wstring& original_path, const std::wstring& text_file_path) {
    WIN32_FIND_STREAM_DATA stream{};
    const HANDLE found =
        FindFirstStreamW(original_path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (found == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_HANDLE_EOF;
    bool copied = true;
    do {
        const std::wstring name = stream.cStreamName;  // ":NAME:$DATA"; "::$DATA" is the text
        if (name == L"::$DATA") continue;
        const HANDLE from =
            CreateFileW((original_path + name).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const HANDLE to = CreateFileW((text_file_path + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr);
        copied =
            from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE && copy_content(from, to);
        if (from != INVALID_HANDLE_VALUE) CloseHandle(from);
        if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
    } while (copied && FindNextStreamW(found, &stream));
    FindClose(found);
    return copied;
}

// The self-relative security descriptor of `file` with the parts `parts`.
bool read_security(HANDLE file, SECURITY_INFORMATION parts, std::vector<unsigned char>& security) {
    DWORD size = 0;
    GetKernelObjectSecurity(file, parts, nullptr, 0, &size);
    security.resize(size);
    return size != 0 && GetKernelObjectSecurity(file, parts, security.data(), size, &size);
}

// Gives `text_file` the part `parts` of the security descriptor `security`. ERROR_SUCCESS, or
// why not.
DWORD give_security(const std::string& security, HANDLE text_file, SECURITY_INFORMATION parts) {
    if (security.empty()) return ERROR_INVALID_SECURITY_DESCR;
    std::string given = security;  // the call takes a descriptor that it may write
    return SetKernelObjectSecurity(text_file, parts, given.data()) ? ERROR_SUCCESS : GetLastError();
}

// Lets this process read and set audit lists, if its account holds the privilege for it (an
// administrator's does, switched off).
bool audit_lists_allowed() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool allowed =
        LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &privileges.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
        GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
    CloseHandle(token);
    return allowed;
}

// Gives `text_file_path` the audit list of `original_path` where this process may read it; true
// too where it may not, since then it cannot see whether there is one.
bool copy_audit_list(const std::wstring& original_path, const std::wstring& text_file_path) {
    if (!audit_lists_allowed()) return true;
    const HANDLE original = CreateFileW(original_path.c_str(), ACCESS_SYSTEM_SECURITY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (original == INVALID_HANDLE_VALUE) return true;
    std::vector<unsigned char> audit_list;
    const bool readable = read_security(original, SACL_SECURITY_INFORMATION, audit_list);
    CloseHandle(original);
    if (!readable) return true;
    const HANDLE text_file = CreateFileW(text_file_path.c_str(), ACCESS_SYSTEM_SECURITY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (text_file == INVALID_HANDLE_VALUE) return false;
    const bool copied =
        SetKernelObjectSecurity(text_file, SACL_SECURITY_INFORMATION, audit_list.data()) != 0;
    CloseHandle(text_file);
    return copied;
}

// Compression is the file system's to make or undo, the folder's choice for a new file
// otherwise; an encrypted file is never compressed.
bool compress_like(DWORD original, HANDLE text_file) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(text_file, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    if (((original ^ basic.FileAttributes) & FILE_ATTRIBUTE_COMPRESSED) == 0) return true;
    USHORT format = (original & FILE_ATTRIBUTE_COMPRESSED) != 0 ? COMPRESSION_FORMAT_DEFAULT
                                                                : COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    return DeviceIoControl(text_file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                           &returned, nullptr) != 0;
}

// Whether `text_file` has the owner and group of the descriptor `security`: a system may report
// them given and give neither (wine does, for another user's file).
bool owner_and_group_given(HANDLE text_file, const std::string& security) {
    std::vector<unsigned char> given;
    if (!read_security(text_file, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, given)) {
        return false;
    }
    std::string wanted = security;  // the calls take a descriptor they do not write, non-const
    PSID owner = nullptr, group = nullptr, given_owner = nullptr, given_group = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(wanted.data(), &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(wanted.data(), &group, &defaulted) ||
        !GetSecurityDescriptorOwner(given.data(), &given_owner, &defaulted) ||
        !GetSecurityDescriptorGroup(given.data(), &given_group, &defaulted)) {
        return false;
    }
    return owner != nullptr && given_owner != nullptr && EqualSid(owner, given_owner) &&
           (group == nullptr || (given_group != nullptr && EqualSid(group, given_group)));
}

bool attributes_kept(DWORD original, HANDLE text_file) {
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(text_file, FileBasicInfo, &basic, sizeof basic) &&
           storage_kept(original, basic.FileAttributes);
}

}  // namespace

DWORD creation_attributes(DWORD original) {
    const DWORD attributes = original & (shown_attributes | FILE_ATTRIBUTE_ENCRYPTED);
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool storage_kept(DWORD original, DWORD text_file) {
    return ((original ^ text_file) & compared_attributes) == 0;
}

bool seal_kept(const file_state& sealed, const file_state& now) {
    constexpr DWORD set_by_writing = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
    return ((sealed.attributes ^ now.attributes) & ~set_by_writing) == 0 &&
           sealed.security == now.security;
}

in_place_way way_after_security(DWORD error, DWORD links) {
    switch (error) {
    case ERROR_SUCCESS:
        return in_place_way::replace;
    case ERROR_INVALID_OWNER:  // an owner that this account may not give
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_PRIVILEGE_NOT_HELD:  // one that needs a privilege
    case ERROR_ACCESS_DENIED:
    case invalid_label_error:
        return links == 1 ? in_place_way::write_back : in_place_way::refuse;
    default:
        return in_place_way::refuse;
    }
}

in_place_way make_like_original(const std::wstring& original_path,
                                const std::wstring& text_file_path, HANDLE text_file,
                                const file_state& original_state) {
    const HANDLE original = CreateFileW(original_path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (original == INVALID_HANDLE_VALUE) return in_place_way::refuse;
    // A file system without named streams or security (FAT on a memory stick) has none to carry
    // over, and gives the new file none either.
    DWORD features = 0;
    FILETIME created{};
    in_place_way way = in_place_way::refuse;
    if (GetVolumeInformationByHandleW(original, nullptr, 0, nullptr, nullptr, &features, nullptr,
                                      0) &&
        ((features & FILE_NAMED_STREAMS) == 0 ||
         copy_named_streams(original_path, text_file_path)) &&
        GetFileTime(original, &created, nullptr, nullptr) &&
        SetFileTime(text_file, &created, nullptr, nullptr) &&
        compress_like(original_state.attributes, text_file) &&
        attributes_kept(original_state.attributes, text_file)) {
        way = in_place_way::replace;
    }
    if (way == in_place_way::replace && (features & FILE_PERSISTENT_ACLS) != 0) {
        // The security that the run found, not what the file has now: a change since then is
        // for the last comparison to find, and the text file must stay removable (wine
        // makes a file whose access list grants no writing read-only, and deletes none such).
        // The access list first, which this process may always give the file it made: a
        // text file written back never grants more than the original does.
        const std::string& security = original_state.security;
        way = in_place_way::refuse;
        if (give_security(security, text_file, DACL_SECURITY_INFORMATION) == ERROR_SUCCESS) {
            DWORD error = give_security(security, text_file,
                                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            LABEL_SECURITY_INFORMATION);
            if (error == ERROR_SUCCESS && !owner_and_group_given(text_file, security)) {
                error = ERROR_INVALID_OWNER;
            }
            way = way_after_security(error, original_state.links);
        }
        if (way == in_place_way::replace && !copy_audit_list(original_path, text_file_path)) {
            way = in_place_way::refuse;
        }
    }
    CloseHandle(original);
    return way;
}
