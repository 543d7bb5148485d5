// A block loop as the choice at start-up, the tests and the benchmarks see it: its function, its
// kernel's operations and whether this processor runs it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/byte_rule.h"
#include "frame/kernels/contract.h"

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
