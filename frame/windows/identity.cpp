#include "frame/windows/identity.h"

#include <cstring>
#include <vector>

file_identity widened_identity(const BY_HANDLE_FILE_INFORMATION& information) {
    file_identity identity;
    identity.volume_serial = information.dwVolumeSerialNumber;
    const ULONGLONG index =
        static_cast<ULONGLONG>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    for (unsigned i = 0; i < 8; ++i) {
        identity.id.Identifier[i] = static_cast<BYTE>(index >> (8 * i));
    }
    return identity;
}

bool file_id_unsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool read_identity(HANDLE file, file_identity& identity) {
    FILE_ID_INFO information{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &information, sizeof information)) {
        identity.volume_serial = information.VolumeSerialNumber;
        identity.id = information.FileId;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION old{};
    if (!file_id_unsupported(GetLastError()) || !GetFileInformationByHandle(file, &old)) {
        return false;
    }
    identity = widened_identity(old);
    return true;
}

bool same_file_id(const file_identity& a, const file_identity& b) {
    return std::memcmp(&a.id, &b.id, sizeof a.id) == 0;
}

bool names_a_data_stream(const std::wstring& path) {
    // Past the drive's colon (\\?\C:\), a colon is in no file's name but before a stream's.
    const std::size_t name = path.find_last_of(L'\\');
    return name != std::wstring::npos && name >= 6 && path.find(L':', name) != std::wstring::npos;
}

namespace {

constexpr SECURITY_INFORMATION compared_security =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
    LABEL_SECURITY_INFORMATION;

bool read_security(HANDLE file, std::string& security) {
    for (DWORD size = 256;;) {
        security.resize(size);
        if (GetKernelObjectSecurity(file, compared_security, security.data(), size, &size)) {
            security.resize(GetSecurityDescriptorLength(security.data()));
            return true;
        }
        // A file system without security gives none: nothing to compare.
        if (GetLastError() == ERROR_NOT_SUPPORTED || GetLastError() == ERROR_INVALID_FUNCTION) {
            security.clear();
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    }
}

bool same_state(const file_state& a, const file_state& b) {
    return a.change_time == b.change_time && a.size == b.size && a.attributes == b.attributes &&
           a.security == b.security;
}

}  // namespace

bool read_state(HANDLE file, file_state& state) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!read_identity(file, state.identity) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    state.change_time = basic.ChangeTime.QuadPart;
    state.attributes = basic.FileAttributes;
    state.size = standard.EndOfFile.QuadPart;
    state.links = standard.NumberOfLinks;
    return read_security(file, state.security);
}

file_match match_files(const file_state& a, const file_state& b) {
    if (!same_file_id(a.identity, b.identity)) return file_match::different;
    const bool same_volume = a.identity.volume_serial == b.identity.volume_serial;
    return same_volume && same_state(a, b) ? file_match::same : file_match::in_doubt;
}
