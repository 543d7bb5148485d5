// One 64-byte step with AVX-512BW, whose compares give the bit mask directly.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"

namespace avx512bw {

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw")))

#include "frame/kernels/avx512bw_kernel.inc"

#undef KERNEL_TARGET

}  // namespace avx512bw
