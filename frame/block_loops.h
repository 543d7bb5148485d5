// One block loop per instruction set, and the choice among them for this processor.
#pragma once

#include <array>

#include "frame/kernel_scalar.h"
#if defined(__x86_64__)
#include "frame/kernel_avx2.h"
#include "frame/kernel_avx512bw.h"
#include "frame/kernel_sse2.h"
#endif

template <class Rule>
using block_loop = block_result (*)(Rule&, const unsigned char*, std::size_t, unsigned char*);

template <class Rule>
struct named_block_loop {
    const char* name;
    block_loop<Rule> loop;
    bool runnable;  // this processor has the instructions
};

#if defined(__x86_64__)
// The AVX2 loop also counts on BMI1 and BMI2, which every processor with AVX2 has so far.
inline bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}
inline bool cpu_has_avx512bw() { return __builtin_cpu_supports("avx512bw"); }
#endif

// Every block loop built for this platform, slowest first.
template <class Rule>
auto all_block_loops() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return std::array<named_block_loop<Rule>, 4>{{
        {"scalar", scalar::convert_block<Rule>, true},
        {"sse2", sse2::convert_block<Rule>, true},
        {"avx2", avx2::convert_block<Rule>, cpu_has_avx2()},
        {"avx512bw", avx512bw::convert_block<Rule>, cpu_has_avx512bw()},
    }};
#else
    return std::array<named_block_loop<Rule>, 1>{{{"scalar", scalar::convert_block<Rule>, true}}};
#endif
}

// The fastest block loop this processor runs.
template <class Rule>
block_loop<Rule> fastest_block_loop() {
    block_loop<Rule> fastest = nullptr;
    for (const auto& candidate : all_block_loops<Rule>()) {
        if (candidate.runnable) fastest = candidate.loop;
    }
    return fastest;
}
