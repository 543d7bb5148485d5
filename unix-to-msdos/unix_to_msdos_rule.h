// UNIX text to MS-DOS text: every LF becomes CR LF, and every CR, NUL and SUB goes, so that any
// mix of line ends comes out as CR LF.
#pragma once

#include <array>

#include "frame/reduced_byte.h"
#include "frame/table_rule.h"

class unix_to_msdos_rule final : public table_rule<unix_to_msdos_rule> {
public:
    static bool convert_by_table(unsigned char c, unsigned char*& out) {
        using namespace reduced_byte;
        switch (c) {
        case nul:
        case cr:
        case sub:  // dropped; reading goes on past a SUB
            return true;
        case lf:
            *out++ = cr;
            break;
        default:
            break;
        }
        *out++ = c;
        return true;
    }

    static constexpr std::array<unsigned char, 1> line_end = {reduced_byte::lf};
    static constexpr std::array<unsigned char, 2> line_end_written = {reduced_byte::cr,
                                                                      reduced_byte::lf};
    // Text that is MS-DOS already comes out as it went in.
    static constexpr std::array<unsigned char, 2> unchanged_line_end = {reduced_byte::cr,
                                                                        reduced_byte::lf};

    static constexpr std::array<unsigned char, 3> skipped_bytes = {
        reduced_byte::nul, reduced_byte::cr, reduced_byte::sub};

    // Each byte's conversion depends on that byte alone: the rule has no state to resume.
    static void end_block() {}
};
