// The block loops alone, per instruction set, on text in memory: bytes per second.
#include <benchmark/benchmark.h>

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

template <class Rule>
void convert_text(benchmark::State& state, block_loop<Rule> loop, const std::string& line_end) {
    const std::string text = text_lines(line_end);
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
        const auto* in = reinterpret_cast<const unsigned char*>(text.data()) + next * block;
        next = (next + 1) % blocks;
        block_result done = loop(rule, in, block, out.data());
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block));
    std::fclose(messages);
}

template <class Rule>
void register_loops(const char* program, const std::string& line_end) {
    for (const auto& candidate : all_block_loops<Rule>()) {
        if (!candidate.runnable) continue;
        benchmark::RegisterBenchmark((std::string(program) + "/" + candidate.name).c_str(),
                                     convert_text<Rule>, candidate.loop, line_end);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_loops<msdos_to_unix_rule>("msdos_to_unix_crlf_text", "\r\n");
    register_loops<unix_to_msdos_rule>("unix_to_msdos_lf_text", "\n");
    register_loops<unix_to_msdos_rule>("unix_to_msdos_crlf_text", "\r\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
