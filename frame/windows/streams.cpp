#include "frame/windows/streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

std::FILE* stream_on(HANDLE file) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

bool copy_content(HANDLE from, HANDLE to) {
    static char block[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, block, sizeof block, &read, nullptr)) return false;
        if (read == 0) return true;
        DWORD written = 0;
        if (!WriteFile(to, block, read, &written, nullptr) || written != read) return false;
    }
}
