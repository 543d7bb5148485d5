// The AVX-512BW kernel on SIMD Everywhere's intrinsics, compiled without AVX-512: it runs on
// any x86-64 processor, so that the tests and the fuzzers check it everywhere. Kept apart from
// every file that includes the compiler's own intrinsics, whose types SIMD Everywhere replaces.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#define AVX512BW_ON_SIMDE
#include "frame/kernels/avx512bw.h"
#include "tests/avx512bw_on_simde.h"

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
