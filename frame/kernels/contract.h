// What the block loop asks of a kernel and of a rule. A kernel stores one chunk reduced and
// finds its control bytes; a rule says how its line ends look, converts one byte by its table
// and learns what the loop copied past it. The block loop in block_loop.inc builds on these
// alone, once for each instruction set.
#pragma once

// The block loop's own needs too, since it is included inside a namespace.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "frame/reduced_byte.h"
#include "frame/run_converter.h"

// Every kernel reads one chunk of raw input, stores its reduced bytes and answers which of them
// are control bytes (below 0x20): one bit per byte, the first byte in the lowest bit. Every byte
// that the rules treat apart is a control byte; the few other control bytes (TAB, say) cost the
// block loop only a look in the table.
constexpr std::size_t chunk_size = 64;
constexpr unsigned char first_printable = 0x20;

template <class Kernel>
concept chunk_kernel = requires(const unsigned char* in, unsigned char* out) {
    { Kernel::store_reduced_chunk(in, out) } -> std::same_as<std::uint64_t>;
};

template <class T>
inline constexpr bool is_byte_array = false;
template <std::size_t size>
inline constexpr bool is_byte_array<std::array<unsigned char, size>> = true;

// The loop finds a line end by its first byte's bit in the kernel's answer, and passes over the
// bits of the others.
template <std::size_t size>
constexpr bool all_control_bytes(const std::array<unsigned char, size>& bytes) {
    return std::ranges::all_of(bytes, [](unsigned char c) { return c < first_printable; });
}

// `rule.put(c, out)` acts on one reduced byte by the rule's table, writes at most two bytes at
// `out` and moves it on, and answers whether to read on. `Rule::line_end` is the rule's usual
// line end, and `Rule::line_end_written` what the table writes for it whatever came before;
// `Rule::kept_line_end`, which may be empty, is a line end that the table writes as it came,
// whatever came before. The loop writes those line ends itself, copies ordinary bytes, and then
// tells `rule.after_copied(c)` the last byte it wrote, which leaves the rule's state as the
// table would.
template <class Rule>
concept line_ends_for_the_loop =
    is_byte_array<std::remove_cv_t<decltype(Rule::line_end)>> &&
    is_byte_array<std::remove_cv_t<decltype(Rule::line_end_written)>> &&
    is_byte_array<std::remove_cv_t<decltype(Rule::kept_line_end)>> && !Rule::line_end.empty() &&
    all_control_bytes(Rule::line_end) && all_control_bytes(Rule::kept_line_end) &&
    // The output buffer holds two bytes for each input byte.
    Rule::line_end_written.size() <= 2 * Rule::line_end.size();

template <class Rule>
concept block_rule = line_ends_for_the_loop<Rule> &&
    requires(Rule& rule, unsigned char c, unsigned char*& out) {
    { rule.put(c, out) } -> std::same_as<bool>;
    rule.after_copied(c);
};
