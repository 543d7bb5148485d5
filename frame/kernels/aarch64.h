// The AArch64 processors' vector loop: every one of them has NEON.
#pragma once

#include <array>

#include "frame/kernels/named_block_loop.h"
#include "frame/kernels/neon.h"

template <block_rule Rule>
std::array<named_block_loop<Rule>, 1> vector_block_loops() {
    return {{
        {"neon", neon::convert_block<Rule>, kernel_functions::of<neon::kernel>(), true},
    }};
}
