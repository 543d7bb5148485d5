// One block loop per instruction set, and the choice among them for this processor.
#pragma once

#include <array>

#include "frame/kernels/contract.h"
#include "frame/kernels/scalar.h"
#include "frame/kernels/swar.h"
#if defined(__x86_64__)
#include "frame/kernels/avx2.h"
#include "frame/kernels/avx512bw.h"
#include "frame/kernels/sse2.h"
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include "frame/kernels/neon.h"
#endif

template <block_rule Rule>
using block_loop = block_result (*)(Rule&, const unsigned char*, std::size_t, unsigned char*);

using chunk_store = std::uint64_t (*)(const unsigned char*, unsigned char*);

template <block_rule Rule>
struct named_block_loop {
    const char* name;
    block_loop<Rule> loop;
    chunk_store kernel;  // what the loop is built on, which the tests check on its own
    bool runnable;       // this processor has the instructions
};

#if defined(__x86_64__)
// The AVX2 loop also counts on BMI1 and BMI2, which every processor with AVX2 has so far.
inline bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}
inline bool cpu_has_avx512bw() { return __builtin_cpu_supports("avx512bw"); }
#endif

// Every block loop built for this platform, slowest first. The word-at-a-time loop serves every
// processor without a vector loop here, and runs on the others too so that it is tested there.
template <block_rule Rule>
auto all_block_loops() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return std::array<named_block_loop<Rule>, 5>{{
        {"scalar", scalar::convert_block<Rule>, scalar::kernel::store_reduced_chunk, true},
        {"swar", swar::convert_block<Rule>, swar::kernel::store_reduced_chunk, true},
        {"sse2", sse2::convert_block<Rule>, sse2::kernel::store_reduced_chunk, true},
        {"avx2", avx2::convert_block<Rule>, avx2::kernel::store_reduced_chunk, cpu_has_avx2()},
        {"avx512bw", avx512bw::convert_block<Rule>, avx512bw::kernel::store_reduced_chunk,
         cpu_has_avx512bw()},
    }};
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Every AArch64 processor has NEON. The kernel reads its answer out of a vector register
    // in little-endian lane order, so big-endian AArch64 takes the word-at-a-time loop.
    return std::array<named_block_loop<Rule>, 3>{{
        {"scalar", scalar::convert_block<Rule>, scalar::kernel::store_reduced_chunk, true},
        {"swar", swar::convert_block<Rule>, swar::kernel::store_reduced_chunk, true},
        {"neon", neon::convert_block<Rule>, neon::kernel::store_reduced_chunk, true},
    }};
#else
    return std::array<named_block_loop<Rule>, 2>{{
        {"scalar", scalar::convert_block<Rule>, scalar::kernel::store_reduced_chunk, true},
        {"swar", swar::convert_block<Rule>, swar::kernel::store_reduced_chunk, true},
    }};
#endif
}

// The fastest block loop this processor runs.
template <block_rule Rule>
block_loop<Rule> fastest_block_loop() {
    block_loop<Rule> fastest = nullptr;
    for (const auto& candidate : all_block_loops<Rule>()) {
        if (candidate.runnable) fastest = candidate.loop;
    }
    return fastest;
}
