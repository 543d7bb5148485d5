// The s390x processors' vector loop, for those with the z14 vector facility, which the system
// tells.
#pragma once

#include <array>

#include "frame/kernels/named_block_loop.h"
#include "frame/kernels/zvector.h"
#include "frame/posix/linux/z14_vector.h"

template <block_rule Rule>
std::array<named_block_loop<Rule>, 1> vector_block_loops() {
    return {{
        {"zvector", zvector::convert_block<Rule>, kernel_functions::of<zvector::kernel>(),
         cpu_has_z14_vector()},
    }};
}
