// AVX-512 with VBMI2, whose byte compress drops a chunk's bytes in one step; the AVX-512BW
// kernel's store and lookup otherwise.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "frame/kernels/avx512bw.h"
#include "frame/kernels/contract.h"

namespace avx512vbmi2 {

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2")))

using avx512bw_kernel = avx512bw::kernel;

#include "frame/kernels/avx512vbmi2_kernel.inc"

#undef KERNEL_TARGET

}  // namespace avx512vbmi2
