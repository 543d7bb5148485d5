// The AVX-512BW kernel on SIMD Everywhere's intrinsics (avx512bw_on_simde.cpp), which runs on any
// x86-64 processor.
#pragma once

#include <cstdint>

std::uint64_t avx512bw_on_simde_store_reduced_chunk(const unsigned char* in, unsigned char* out);
