// The AVX-512BW kernel on SIMD Everywhere's intrinsics, compiled without AVX-512: it runs on
// any x86-64 processor, so that the tests and the fuzzers check it everywhere. Kept apart from
// every file that includes the compiler's own intrinsics, whose types SIMD Everywhere replaces.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>

#include "frame/kernels/compaction.h"
#include "frame/kernels/contract.h"
#include "tests/avx512bw_on_simde.h"

// SIMD Everywhere has declared the same intrinsics and does their work with narrower
// instructions. A namespace of its own keeps this build apart from the programs' at link time.
namespace avx512bw_on_simde {

#define KERNEL_TARGET

#include "frame/kernels/avx512bw_kernel.inc"

#undef KERNEL_TARGET

}  // namespace avx512bw_on_simde

std::uint64_t avx512bw_on_simde_store_reduced_chunk(const unsigned char* in, unsigned char* out) {
    return avx512bw_on_simde::kernel::store_reduced_chunk(in, out);
}

std::uint64_t avx512bw_on_simde_matching(const unsigned char* in, unsigned char c) {
    return avx512bw_on_simde::kernel::matching(in, c);
}

unsigned char* avx512bw_on_simde_store_compacted(const unsigned char* in, std::uint64_t keep,
                                                 unsigned char* out) {
    return avx512bw_on_simde::kernel::store_compacted(in, keep, out);
}
