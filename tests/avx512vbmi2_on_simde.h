// The AVX-512 VBMI2 kernel on SIMD Everywhere's intrinsics (avx512vbmi2_on_simde.cpp), which runs
// on any x86-64 processor. Its other steps are the AVX-512BW kernel's (avx512bw_on_simde.h).
#pragma once

#include <cstdint>

unsigned char* avx512vbmi2_on_simde_store_compacted(const unsigned char* in, std::uint64_t keep,
                                                    unsigned char* out);
unsigned char* avx512vbmi2_on_simde_store_compacted_putting_in(const unsigned char* in,
                                                               std::uint64_t keep,
                                                               std::uint64_t before,
                                                               unsigned char put_in,
                                                               unsigned char* out);
