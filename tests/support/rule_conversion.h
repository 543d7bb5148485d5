// A rule run over a whole input, for the tests and the fuzz targets: one reduced byte at a time
// by its per-byte operation, the definition that the faster paths must equal, or block by block
// as the frame feeds it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/byte_rule.h"
#include "frame/kernels/block_loop_choice.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>

#include <filesystem>

// A temporary stream, deleted as it closes. Not tmpfile(): wine's frees the name it takes before
// it opens it, so that test processes started together fail to open one (a null stream). A name
// of this process's own is opened exclusively instead.
inline std::FILE* temporary_stream() {
    static unsigned made = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    for (unsigned tries = 0; tries < 100; ++tries) {
        const std::wstring name = (folder / ("line-ends-test-" + std::to_string(_getpid()) + "-" +
                                             std::to_string(made++)))
                                      .wstring();
        int descriptor = -1;
        // An existing name is one left by an ended process of this id: the next is tried.
        if (_wsopen_s(&descriptor, name.c_str(),
                      _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _SH_DENYRW,
                      _S_IREAD | _S_IWRITE) != 0) {
            continue;
        }
        std::FILE* stream = _fdopen(descriptor, "w+b");
        if (stream == nullptr) _close(descriptor);
        return stream;
    }
    return nullptr;
}

// A temporary stream, read back whole.
class captured_stream {
public:
    captured_stream() : file_(temporary_stream()) {}
    ~captured_stream() { std::fclose(file_); }
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;

    std::FILE* get() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::string all;
        std::rewind(file_);
        for (int c; (c = std::getc(file_)) != EOF;) all.push_back(static_cast<char>(c));
        return all;
    }

private:
    std::FILE* file_;
};
#else
// A stream into memory, read back whole: no file to write, for the fuzz targets' speed.
class captured_stream {
public:
    captured_stream() : file_(open_memstream(&bytes_, &size_)) {
        if (file_ == nullptr) std::abort();
    }
    ~captured_stream() {
        std::fclose(file_);
        std::free(bytes_);
    }
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;

    std::FILE* get() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        return {bytes_, size_};
    }

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};
#endif

// What a rule made of a whole input.
struct conversion {
    std::string output;
    std::string messages;
    std::size_t consumed = 0;  // input bytes read, the stopping one included
    bool stopped = false;      // the rule ended the text
    std::string fault;         // a block result that no block form may give, if any
    bool operator==(const conversion&) const = default;
};

// Bytes as text to read in a report: printable ASCII as it is, any other byte in hex.
inline std::string printable(const std::string& bytes) {
    constexpr std::size_t shown = 200;
    std::string text;
    char hex[5];
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    if (bytes.size() > shown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// How GoogleTest shows a conversion.
inline void PrintTo(const conversion& c, std::ostream* os) {
    *os << "\"" << printable(c.output) << "\" messages \"" << printable(c.messages)
        << "\" consumed " << c.consumed << (c.stopped ? " stopped" : "") << " " << c.fault;
}

// A fresh rule whose warnings go to `messages`, for the rules that print any.
template <class Rule>
Rule make_rule(std::FILE* messages) {
    if constexpr (std::is_constructible_v<Rule, std::FILE*>) {
        return Rule(messages);
    } else {
        return Rule();
    }
}

// The definition: the rule's per-byte operation, one reduced byte at a time.
template <class Rule>
conversion convert_per_byte(const std::string& input) {
    captured_stream out, messages;
    Rule rule = make_rule<Rule>(messages.get());
    conversion result;
    for (char raw : input) {
        ++result.consumed;
        if (!rule.convert(static_cast<unsigned char>(raw) & 0x7F, out.get())) {
            result.stopped = true;
            break;
        }
    }
    result.output = out.text();
    result.messages = messages.text();
    return result;
}

// A block form: converts `n` bytes at `in` into `buffer` (room for 2 * n) or to `out` for the
// rule, as a call of byte_rule::convert_block(), and is told which block of the input it is.
template <class Form, class Rule>
concept block_form = requires(Form form, std::size_t block, Rule& rule, const unsigned char* in,
                              std::size_t n, unsigned char* buffer, std::FILE* out) {
    { form(block, rule, in, n, buffer, out) } -> std::same_as<block_result>;
};

// Feeds `input` to one fresh rule block by block, as the frame does, the blocks ending at
// `block_ends` (the last is the input's size): each block in a buffer of its exact size and an
// output buffer of twice that, so that a sanitizer sees any access past either; what the form
// put in the buffer goes to the output after what it wrote there itself; nothing more is fed
// after a stop.
template <class Rule, block_form<Rule> Form>
conversion convert_in_blocks(const std::string& input, const std::vector<std::size_t>& block_ends,
                             Form form) {
    captured_stream output, messages;
    Rule rule = make_rule<Rule>(messages.get());
    conversion result;
    std::size_t start = 0;
    for (std::size_t block = 0; block < block_ends.size(); ++block) {
        const std::size_t n = block_ends[block] - start;
        const std::unique_ptr<unsigned char[]> in(new unsigned char[n]);
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[2 * n]);
        std::memcpy(in.get(), input.data() + start, n);
        const block_result done = form(block, rule, in.get(), n, buffer.get(), output.get());
        const bool consistent =
            done.stop ? done.consumed >= 1 && done.consumed <= n : done.consumed == n;
        if (!consistent || done.produced > 2 * n) {
            result.fault = "block of " + std::to_string(n) + " bytes: consumed " +
                           std::to_string(done.consumed) + ", produced " +
                           std::to_string(done.produced) + (done.stop ? ", stop" : "");
            break;
        }
        std::fwrite(buffer.get(), 1, done.produced, output.get());
        result.consumed = start + done.consumed;
        if (done.stop) {
            result.stopped = true;
            break;
        }
        start += n;
    }
    result.output = output.text();
    result.messages = messages.text();
    return result;
}

// A block loop as a block form: it puts everything in the buffer.
template <class Rule>
auto loop_form(block_loop<Rule> loop) {
    return [loop](std::size_t, Rule& rule, const unsigned char* in, std::size_t n,
                  unsigned char* buffer, std::FILE*) {
        return loop(rule, in, n, buffer);
    };
}
