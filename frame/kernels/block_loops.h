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

// A kernel's operations, which the tests check on their own.
struct kernel_functions {
    std::uint64_t (*store_reduced_chunk)(const unsigned char*, unsigned char*);
    std::uint64_t (*matching)(const unsigned char*, unsigned char);
    unsigned char* (*store_compacted)(const unsigned char*, std::uint64_t, unsigned char*);

    template <chunk_kernel Kernel>
    static constexpr kernel_functions of() {
        return {Kernel::store_reduced_chunk, Kernel::matching, Kernel::store_compacted};
    }
};

template <block_rule Rule>
struct named_block_loop {
    const char* name;
    block_loop<Rule> loop;
    kernel_functions kernel;  // what the loop is built on
    bool runnable;            // this processor has the instructions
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
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
        {"sse2", sse2::convert_block<Rule>, kernel_functions::of<sse2::kernel>(), true},
        {"avx2", avx2::convert_block<Rule>, kernel_functions::of<avx2::kernel>(), cpu_has_avx2()},
        {"avx512bw", avx512bw::convert_block<Rule>, kernel_functions::of<avx512bw::kernel>(),
         cpu_has_avx512bw()},
    }};
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Every AArch64 processor has NEON. The kernel reads its answer out of a vector register
    // in little-endian lane order, so big-endian AArch64 takes the word-at-a-time loop.
    return std::array<named_block_loop<Rule>, 3>{{
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
        {"neon", neon::convert_block<Rule>, kernel_functions::of<neon::kernel>(), true},
    }};
#else
    return std::array<named_block_loop<Rule>, 2>{{
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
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
