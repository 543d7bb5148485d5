// One block loop per instruction set, and the choice among them for this processor.
#pragma once

#include "frame/copy_ordinary_scalar.h"
#if defined(__x86_64__)
#include "frame/copy_ordinary_avx2.h"
#include "frame/copy_ordinary_avx512bw.h"
#include "frame/copy_ordinary_sse2.h"
#endif

template <class Rule>
using block_loop = block_result (*)(Rule&, const unsigned char*, std::size_t, unsigned char*);

#if defined(__x86_64__)
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
inline bool cpu_has_avx512bw() { return __builtin_cpu_supports("avx512bw"); }
#endif

// The fastest block loop this processor runs.
template <class Rule>
block_loop<Rule> fastest_block_loop() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (cpu_has_avx512bw()) return avx512bw::convert_block<Rule>;
    if (cpu_has_avx2()) return avx2::convert_block<Rule>;
    return sse2::convert_block<Rule>;
#else
    return scalar::convert_block<Rule>;
#endif
}
