// The choice of a block loop: every loop built for this platform, and the fastest of them that
// this processor runs. Each processor family's vector loops and the features they need are in
// its own header.
#pragma once

#include <algorithm>
#include <array>
#include <tuple>

#include "frame/kernels/contract.h"
#include "frame/kernels/named_block_loop.h"
#include "frame/kernels/scalar.h"
#include "frame/kernels/swar.h"
#if defined(__x86_64__)
#include "frame/kernels/x86_64.h"
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The NEON kernel reads its answer out of a vector register in little-endian lane order, so
// big-endian AArch64 takes the word-at-a-time loop.
#include "frame/kernels/aarch64.h"
#elif defined(__s390x__) && defined(__linux__)
#include "frame/kernels/s390x.h"
#else
template <block_rule Rule>
std::array<named_block_loop<Rule>, 0> vector_block_loops() {
    return {};
}
#endif

// Every block loop built for this platform, slowest first. The word-at-a-time loop serves every
// processor without a vector loop here, and runs on the others too so that it is tested there.
template <block_rule Rule>
auto all_block_loops() {
    const auto vector = vector_block_loops<Rule>();
    std::array<named_block_loop<Rule>, 2 + std::tuple_size_v<decltype(vector)>> loops{{
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
    }};
    std::ranges::copy(vector, loops.begin() + 2);
    return loops;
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
