// The AVX-512 VBMI2 kernel on SIMD Everywhere's intrinsics, compiled without AVX-512, as
// avx512bw_on_simde.cpp builds the AVX-512BW one. SIMD Everywhere has no byte compress and no
// PDEP: a byte at a time here, as the instructions define them.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <bit>
#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"
#include "tests/avx512vbmi2_on_simde.h"

namespace avx512vbmi2_on_simde {

#define KERNEL_TARGET

// The bytes of `a` that `keep` marks, in their order from the lowest, the rest zero.
simde__m512i _mm512_maskz_compress_epi8(std::uint64_t keep, simde__m512i a) {
    alignas(64) unsigned char bytes[64], packed[64] = {};
    _mm512_store_si512(bytes, a);
    std::size_t count = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        if ((keep >> k & 1) != 0) packed[count++] = bytes[k];
    }
    return _mm512_load_si512(packed);
}

// The low bits of `bits` put, in their order, at the places that `mask` marks.
std::uint64_t _pdep_u64(std::uint64_t bits, std::uint64_t mask) {
    std::uint64_t placed = 0;
    for (; mask != 0; mask &= mask - 1, bits >>= 1) {
        if ((bits & 1) != 0) placed |= mask & -mask;
    }
    return placed;
}

// The AVX-512BW kernel whose steps the VBMI2 one takes, in a namespace of its own beside it.
namespace avx512bw_steps {
#include "frame/kernels/avx512bw_kernel.inc"
}  // namespace avx512bw_steps
using avx512bw_kernel = avx512bw_steps::kernel;

#include "frame/kernels/avx512vbmi2_kernel.inc"

#undef KERNEL_TARGET

}  // namespace avx512vbmi2_on_simde

unsigned char* avx512vbmi2_on_simde_store_compacted(const unsigned char* in, std::uint64_t keep,
                                                    unsigned char* out) {
    return avx512vbmi2_on_simde::kernel::store_compacted(in, keep, out);
}

unsigned char* avx512vbmi2_on_simde_store_compacted_putting_in(const unsigned char* in,
                                                               std::uint64_t keep,
                                                               std::uint64_t before,
                                                               unsigned char put_in,
                                                               unsigned char* out) {
    return avx512vbmi2_on_simde::kernel::store_compacted_putting_in(in, keep, before, put_in, out);
}
