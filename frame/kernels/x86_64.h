// The x86-64 processors' vector loops, slowest first, and the features each needs.
#pragma once

#include <cpuid.h>

#include <array>

#include "frame/kernels/avx2.h"
#include "frame/kernels/avx512bw.h"
#include "frame/kernels/avx512vbmi2.h"
#include "frame/kernels/named_block_loop.h"
#include "frame/kernels/sse2.h"
#include "frame/kernels/ssse3.h"

// The processor's features read from cpuid itself: the compiler run-time's copy of them
// (__builtin_cpu_supports) is missing from some C libraries' toolchains, musl's among them.
// Read once: in a virtual machine each cpuid is a trip to the hypervisor (6.5 us on the one the
// benchmarks run on), and each loop's test read them again, 14 cpuids a start where 4 do.
struct cpu_feature_words {
    unsigned leaf1_ecx = 0;
    unsigned leaf7_ebx = 0;
    unsigned leaf7_ecx = 0;
    unsigned long long saved_state = 0;  // XCR0, where the system offers it (OSXSAVE)
};
inline const cpu_feature_words& cpu_features() {
    static const cpu_feature_words words = [] {
        cpu_feature_words read;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return read;
        read.leaf1_ecx = ecx;
        if ((ecx & bit_OSXSAVE) != 0) {
            unsigned low = 0, high = 0;
            asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            read.saved_state = (static_cast<unsigned long long>(high) << 32) | low;
        }
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
            read.leaf7_ebx = ebx;
            read.leaf7_ecx = ecx;
        }
        return read;
    }();
    return words;
}

// An instruction set counts only where the system also saves its registers across a switch of
// threads (XCR0): else another thread would clobber them.
inline bool cpu_features_usable(unsigned leaf7_ebx_bits, unsigned long long saved_state_bits,
                                unsigned leaf7_ecx_bits = 0) {
    const cpu_feature_words& words = cpu_features();
    return (words.saved_state & saved_state_bits) == saved_state_bits &&
           (words.leaf7_ebx & leaf7_ebx_bits) == leaf7_ebx_bits &&
           (words.leaf7_ecx & leaf7_ecx_bits) == leaf7_ecx_bits;
}
// XCR0's bits: 1 SSE, 2 AVX, 5 to 7 the AVX-512 mask and upper registers.
constexpr unsigned long long avx_state = 0x6, avx512_state = 0xE6;

// SSSE3 uses no registers beyond SSE2's, which every x86-64 system saves.
inline bool cpu_has_ssse3() { return (cpu_features().leaf1_ecx & bit_SSSE3) != 0; }
// The AVX2 loop also counts on BMI1 and BMI2, which every processor with AVX2 has so far.
inline bool cpu_has_avx2() { return cpu_features_usable(bit_AVX2 | bit_BMI | bit_BMI2, avx_state); }
inline bool cpu_has_avx512bw() {
    return cpu_features_usable(bit_AVX512F | bit_AVX512BW, avx512_state);
}
// BMI2's PDEP places the bytes that the VBMI2 loop's line ends grow by.
inline bool cpu_has_avx512vbmi2() {
    return cpu_features_usable(bit_AVX512F | bit_AVX512BW | bit_BMI2, avx512_state,
                               bit_AVX512VBMI2);
}

template <block_rule Rule>
std::array<named_block_loop<Rule>, 5> vector_block_loops() {
    return {{
        {"sse2", sse2::convert_block<Rule>, kernel_functions::of<sse2::kernel>(), true},
        {"ssse3", ssse3::convert_block<Rule>, kernel_functions::of<ssse3::kernel>(),
         cpu_has_ssse3()},
        {"avx2", avx2::convert_block<Rule>, kernel_functions::of<avx2::kernel>(), cpu_has_avx2()},
        {"avx512bw", avx512bw::convert_block<Rule>, kernel_functions::of<avx512bw::kernel>(),
         cpu_has_avx512bw()},
        {"avx512vbmi2", avx512vbmi2::convert_block<Rule>,
         kernel_functions::of<avx512vbmi2::kernel>(), cpu_has_avx512vbmi2()},
    }};
}
