// Every block loop this processor runs, for the tests and the fuzzers: the programs' own, and on
// x86-64 the AVX-512BW and AVX-512 VBMI2 loops once more on SIMD Everywhere, which needs no
// AVX-512 to run (where the build links tests/avx512bw_on_simde.cpp and
// tests/avx512vbmi2_on_simde.cpp in, and says so by WITH_AVX512BW_ON_SIMDE).
#pragma once

#include <cstdint>
#include <vector>

#include "frame/kernels/block_loop_choice.h"

#if defined(WITH_AVX512BW_ON_SIMDE)
#include "tests/avx512bw_on_simde.h"

// The AVX-512BW kernel's block loop, built on its SIMD Everywhere form.
namespace avx512bw_emulated {

#define KERNEL_TARGET

struct kernel {
    static std::uint64_t store_reduced_chunk(const unsigned char* in, unsigned char* out) {
        return avx512bw_on_simde_store_reduced_chunk(in, out);
    }
    static std::uint64_t matching(const unsigned char* in, unsigned char c) {
        return avx512bw_on_simde_matching(in, c);
    }
    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        return avx512bw_on_simde_store_compacted(in, keep, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512bw_emulated

#include "tests/avx512vbmi2_on_simde.h"

// The AVX-512 VBMI2 kernel's block loop, built on its SIMD Everywhere form.
namespace avx512vbmi2_emulated {

#define KERNEL_TARGET

struct kernel : avx512bw_emulated::kernel {
    static constexpr bool compacts_at_once = true;
    static unsigned char* store_compacted(const unsigned char* in, std::uint64_t keep,
                                          unsigned char* out) {
        return avx512vbmi2_on_simde_store_compacted(in, keep, out);
    }
    static unsigned char* store_compacted_putting_in(const unsigned char* in, std::uint64_t keep,
                                                     std::uint64_t before, unsigned char put_in,
                                                     unsigned char* out) {
        return avx512vbmi2_on_simde_store_compacted_putting_in(in, keep, before, put_in, out);
    }
};

#include "frame/kernels/block_loop.inc"
#undef KERNEL_TARGET

}  // namespace avx512vbmi2_emulated
#endif

template <block_rule Rule>
std::vector<named_block_loop<Rule>> every_block_loop() {
    std::vector<named_block_loop<Rule>> runnable;
    for (const auto& candidate : all_block_loops<Rule>()) {
        if (candidate.runnable) runnable.push_back(candidate);
    }
#if defined(WITH_AVX512BW_ON_SIMDE)
    runnable.push_back({"avx512bw on SIMD Everywhere", avx512bw_emulated::convert_block<Rule>,
                        kernel_functions::of<avx512bw_emulated::kernel>(), true});
    runnable.push_back({"avx512vbmi2 on SIMD Everywhere", avx512vbmi2_emulated::convert_block<Rule>,
                        kernel_functions::of<avx512vbmi2_emulated::kernel>(), true});
#endif
    return runnable;
}
