// The AVX-512BW kernel on SIMD Everywhere's intrinsics (avx512bw_on_simde.cpp), which runs on any
// x86-64 processor.
#pragma once

#include <cstdint>

std::uint64_t avx512bw_on_simde_store_reduced_chunk(const unsigned char* in, unsigned char* out);
std::uint64_t avx512bw_on_simde_matching(const unsigned char* in, unsigned char c);
unsigned char* avx512bw_on_simde_store_compacted(const unsigned char* in, std::uint64_t keep,
                                                 unsigned char* out);
