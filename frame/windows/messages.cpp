// The frame's messages, on a console in UTF-16.
#include <windows.h>

#include <cstdio>
#include <string>

#include "frame/messages.h"
#include "frame/windows/streams.h"
#include "frame/windows/text.h"

void print_message(const char* format, const char* argument) {
    const int size = std::snprintf(nullptr, 0, format, argument);
    if (size < 0) return;
    std::string message(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(message.data(), message.size(), format, argument);
    message.pop_back();
    message = printable(message);
    const HANDLE output = handle_of(stdout);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode) == 0) {
        std::fputs(message.c_str(), stdout);
        return;
    }
    std::fflush(stdout);  // what was printed before comes before
    const std::wstring text = wide(message);
    DWORD written = 0;
    WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
