// Whether Linux on s390x lets a program use the z14 vector facility.
#pragma once

#include <sys/auxv.h>

// Linux offers the vector facility and its first enhancements only where it also saves the
// vector registers across a switch of threads. glibc and musl both name them so.
inline bool cpu_has_z14_vector() {
    constexpr unsigned long z14_vector = HWCAP_S390_VXRS | HWCAP_S390_VXRS_EXT;
    return (getauxval(AT_HWCAP) & z14_vector) == z14_vector;
}
