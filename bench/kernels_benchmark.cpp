// The block loops alone, per instruction set, on text in memory: bytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/block_size.h"
#include "frame/kernels/block_loop_choice.h"
#include "msdos-to-unix/msdos_to_unix_rule.h"
#include "unix-to-msdos/unix_to_msdos_rule.h"

namespace {

constexpr std::size_t block = block_size;  // as the frame feeds the loops
// Each run converts the next of this many different blocks. Run on one block over and over, the
// processor learns where its line ends fall and the loops look twice as fast as on a file;
// 8 MiB still fits the last-level cache.
constexpr std::size_t blocks = 32;

// Lines of 20 to 120 letters and spaces, ended by `line_end`.
std::string text_lines(const std::string& line_end) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < blocks * block) {
        const std::size_t length = 20 + random() % 101;
        for (std::size_t k = 0; k < length; ++k) {
            text.push_back(random() % 6 == 0 ? ' ' : static_cast<char>('a' + random() % 26));
        }
        text += line_end;
    }
    text.resize(blocks * block);
    return text;
}

// The first blocks of a file (bench/make_corpus.py's shapes), repeated to fill them.
std::string file_blocks(const char* path) {
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        text.resize(blocks * block);
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
    }
    if (text.empty()) return text;
    while (text.size() < blocks * block) text += text.substr(0, blocks * block - text.size());
    return text;
}

template <class Rule>
void convert(benchmark::State& state, block_loop<Rule> loop, const std::string* text) {
    if (text->empty()) {
        state.SkipWithError("no text to convert");
        return;
    }
    std::vector<unsigned char> out(2 * block);
    std::FILE* messages = std::fopen("/dev/null", "w");
    std::size_t next = 0;
    for (auto _ : state) {
        Rule rule = [&] {
            if constexpr (std::is_constructible_v<Rule, std::FILE*>) {
                return Rule(messages);
            } else {
                return Rule();
            }
        }();
        const auto* in = reinterpret_cast<const unsigned char*>(text->data()) + next * block;
        next = (next + 1) % blocks;
        block_result done = loop(rule, in, block, out.data());
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block));
    std::fclose(messages);
}

template <class Rule>
void register_loops(const std::string& name, const std::string* text) {
    for (const auto& candidate : all_block_loops<Rule>()) {
        if (!candidate.runnable) continue;
        benchmark::RegisterBenchmark((name + "/" + candidate.name).c_str(), convert<Rule>,
                                     candidate.loop, text);
    }
}

}  // namespace

// Each file named after the benchmark's own options is converted by both rules on every loop,
// as `msdos_to_unix/FILE/LOOP`: kernels_benchmark /dev/shm/bench-shapes/*.txt
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The texts, each converted by pointer, live as long as the benchmarks.
    std::vector<std::string> texts;
    texts.reserve(2 + static_cast<std::size_t>(argc));
    const std::string* const crlf_text = &texts.emplace_back(text_lines("\r\n"));
    const std::string* const lf_text = &texts.emplace_back(text_lines("\n"));
    register_loops<msdos_to_unix_rule>("msdos_to_unix_crlf_text", crlf_text);
    register_loops<unix_to_msdos_rule>("unix_to_msdos_lf_text", lf_text);
    register_loops<unix_to_msdos_rule>("unix_to_msdos_crlf_text", crlf_text);
    for (int k = 1; k < argc; ++k) {
        const std::string* const text = &texts.emplace_back(file_blocks(argv[k]));
        const char* const slash = std::strrchr(argv[k], '/');
        const std::string name = slash != nullptr ? slash + 1 : argv[k];
        register_loops<msdos_to_unix_rule>("msdos_to_unix/" + name, text);
        register_loops<unix_to_msdos_rule>("unix_to_msdos/" + name, text);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
