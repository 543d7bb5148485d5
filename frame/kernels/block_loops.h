// One block loop per instruction set, and the choice among them for this processor.
#pragma once

#include <array>

#include "frame/kernels/contract.h"
#include "frame/kernels/scalar.h"
#include "frame/kernels/swar.h"
#if defined(__x86_64__)
#include <cpuid.h>

#include "frame/kernels/avx2.h"
#include "frame/kernels/avx512bw.h"
#include "frame/kernels/sse2.h"
#include "frame/kernels/ssse3.h"
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include "frame/kernels/neon.h"
#elif defined(__s390x__) && defined(__linux__)
#include <sys/auxv.h>

#include "frame/kernels/zvector.h"
#endif

template <block_rule Rule>
using block_loop = block_result (*)(Rule&, const unsigned char*, std::size_t, unsigned char*);

// A kernel's operations, which the tests check on their own.
struct kernel_functions {
    std::uint64_t (*store_reduced_chunk)(const unsigned char*, unsigned char*);
    std::uint64_t (*matching)(const unsigned char*, unsigned char);
    unsigned char* (*store_compacted)(const unsigned char*, std::uint64_t, unsigned char*);
    bool flags_every_control_byte;  // store_reduced_chunk's answer

    template <chunk_kernel Kernel>
    static constexpr kernel_functions of() {
        return {Kernel::store_reduced_chunk, Kernel::matching, Kernel::store_compacted,
                ::flags_every_control_byte<Kernel>};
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
// The processor's features read from cpuid itself: the compiler run-time's copy of them
// (__builtin_cpu_supports) is missing from some C libraries' toolchains, musl's among them.
// An instruction set counts only where the system also saves its registers across a switch of
// threads (XCR0, which it offers through OSXSAVE): else another thread would clobber them.
inline bool cpu_features_usable(unsigned leaf7_ebx_bits, unsigned long long saved_state_bits) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const unsigned long long saved_state = (static_cast<unsigned long long>(high) << 32) | low;
    if ((saved_state & saved_state_bits) != saved_state_bits) return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
           (ebx & leaf7_ebx_bits) == leaf7_ebx_bits;
}
// XCR0's bits: 1 SSE, 2 AVX, 5 to 7 the AVX-512 mask and upper registers.
constexpr unsigned long long avx_state = 0x6, avx512_state = 0xE6;

// SSSE3 uses no registers beyond SSE2's, which every x86-64 system saves.
inline bool cpu_has_ssse3() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}
// The AVX2 loop also counts on BMI1 and BMI2, which every processor with AVX2 has so far.
inline bool cpu_has_avx2() { return cpu_features_usable(bit_AVX2 | bit_BMI | bit_BMI2, avx_state); }
inline bool cpu_has_avx512bw() {
    return cpu_features_usable(bit_AVX512F | bit_AVX512BW, avx512_state);
}
#endif

#if defined(__s390x__) && defined(__linux__)
// Linux offers the vector facility and its first enhancements only where it also saves the
// vector registers across a switch of threads. glibc and musl both name them so.
inline bool cpu_has_z14_vector() {
    constexpr unsigned long z14_vector = HWCAP_S390_VXRS | HWCAP_S390_VXRS_EXT;
    return (getauxval(AT_HWCAP) & z14_vector) == z14_vector;
}
#endif

// Every block loop built for this platform, slowest first. The word-at-a-time loop serves every
// processor without a vector loop here, and runs on the others too so that it is tested there.
template <block_rule Rule>
auto all_block_loops() {
#if defined(__x86_64__)
    return std::array<named_block_loop<Rule>, 6>{{
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
        {"sse2", sse2::convert_block<Rule>, kernel_functions::of<sse2::kernel>(), true},
        {"ssse3", ssse3::convert_block<Rule>, kernel_functions::of<ssse3::kernel>(),
         cpu_has_ssse3()},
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
#elif defined(__s390x__) && defined(__linux__)
    return std::array<named_block_loop<Rule>, 3>{{
        {"scalar", scalar::convert_block<Rule>, kernel_functions::of<scalar::kernel>(), true},
        {"swar", swar::convert_block<Rule>, kernel_functions::of<swar::kernel>(), true},
        {"zvector", zvector::convert_block<Rule>, kernel_functions::of<zvector::kernel>(),
         cpu_has_z14_vector()},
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
