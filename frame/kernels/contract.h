// What the block loop asks of a kernel and of a rule. A kernel stores one chunk reduced and
// finds its special bytes; a rule says how its line ends look, converts one byte by its table
// and learns what the loop copied past it. The block loop in block_loop.inc builds on these
// alone, once for each instruction set.
#pragma once

// The block loop's own needs too, since it is included inside a namespace.
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "frame/byte_rule.h"
#include "frame/reduced_byte.h"

// Every kernel reads one chunk of raw input, stores its reduced bytes and answers which of them
// are special bytes (reduced_byte::special_bytes): one bit per byte, the first byte in the lowest
// bit. The other control bytes (TAB, form feed, the 0x80 to 0x9F of UTF-8) are copied as letters
// are: flagged, each cost the loop about 15 instructions (but see flags_every_control_byte).
constexpr std::size_t chunk_size = 64;
constexpr unsigned char first_printable = 0x20;

// The special bytes are control bytes, which lets the kernels look them up in tables of 16 or 32.
static_assert(std::ranges::all_of(reduced_byte::special_bytes,
                                  [](unsigned char c) { return c < first_printable; }));

// A reduced byte is special exactly when the table's byte at its low five bits is the byte itself:
// the others hold a value that no reduced byte has. For NEON's lookup of 32 bytes.
inline constexpr std::array<unsigned char, first_printable> special_at_low_bits = [] {
    std::array<unsigned char, first_printable> table{};
    table.fill(0xFF);
    for (const unsigned char c : reduced_byte::special_bytes) table[c] = c;
    return table;
}();

// For x86's lookup of 16 bytes: a reduced byte is special exactly when the table's byte at the
// low four bits of (byte + 1) / 2, which the bytes' average with zero gives, is the byte itself.
// Halved, the special bytes fall in different places, where LF and SUB share their low four bits.
constexpr std::size_t half_place(unsigned char c) { return (c + 1U) / 2 % 16; }
inline constexpr std::array<unsigned char, 16> special_at_half = [] {
    std::array<unsigned char, 16> table{};
    table.fill(0x80);
    for (const unsigned char c : reduced_byte::special_bytes) table[half_place(c)] = c;
    return table;
}();
static_assert(std::ranges::all_of(reduced_byte::special_bytes, [](unsigned char c) {
    return special_at_half[half_place(c)] == c;
}));

// `matching(in, c)` answers which of the chunk's reduced bytes are c, in the same form.
// `store_compacted(in, keep, out)` stores the reduced bytes of the chunk that `keep` marks, in
// their order, from `out` on, and answers the end of them; it may write up to a chunk's length
// past `out` whatever it keeps. A kernel whose steps the loop cannot inline may also offer
// `special_byte_masks(in)`: what `matching` answers for each special byte, from one load of the
// chunk.
template <class Kernel>
concept chunk_kernel = requires(const unsigned char* in, unsigned char* out, unsigned char c,
                                std::uint64_t keep) {
    { Kernel::store_reduced_chunk(in, out) } -> std::same_as<std::uint64_t>;
    { Kernel::matching(in, c) } -> std::same_as<std::uint64_t>;
    { Kernel::store_compacted(in, keep, out) } -> std::same_as<unsigned char*>;
};

// One mask, as `matching` answers, for each of reduced_byte::special_bytes, in their order.
using special_masks = std::array<std::uint64_t, reduced_byte::special_bytes.size()>;

template <class Kernel>
concept finds_special_bytes_at_once = requires(const unsigned char* in) {
    { Kernel::special_byte_masks(in) } -> std::same_as<special_masks>;
};

// A kernel may also offer `store_reduced(in, out)`: what `store_reduced_chunk` stores, without its
// answer, for the rest of a chunk that the loop moves on; where its steps are called (inlined, the
// compiler drops the answer's work itself; called, it cost a third of the loop's work on short
// lines), or where the store alone is best made in another form.
template <class Kernel>
concept stores_reduced_alone = requires(const unsigned char* in, unsigned char* out) {
    Kernel::store_reduced(in, out);
};

// A kernel whose `store_reduced_chunk` answers every control byte instead, where telling the
// special ones apart costs it more than the loop's passing over the others does.
template <class Kernel>
concept flags_every_control_byte = Kernel::flags_every_control_byte;

// A kernel whose `store_compacted` drops a chunk's bytes in one step, whatever it keeps: the loop
// then turns to compacting at fewer bytes to drop.
template <class Kernel>
concept compacts_at_once = Kernel::compacts_at_once;

// A kernel may also offer `store_compacted_putting_in(in, keep, before, c, out)`: what
// `store_compacted` stores, with c put in before each byte that `before` marks, for line ends
// that grow. It may write up to two chunks' length past `out`.
template <class Kernel>
concept puts_in_at_once = requires(const unsigned char* in, unsigned char* out, unsigned char c,
                                   std::uint64_t keep, std::uint64_t before) {
    {
        Kernel::store_compacted_putting_in(in, keep, before, c, out)
        } -> std::same_as<unsigned char*>;
};

template <class T>
inline constexpr bool is_byte_array = false;
template <std::size_t size>
inline constexpr bool is_byte_array<std::array<unsigned char, size>> = true;

// The loop finds a line end by its first byte's bit in the kernel's answer, and passes over the
// bits of the others.
template <std::size_t size>
constexpr bool all_special_bytes(const std::array<unsigned char, size>& bytes) {
    return std::ranges::all_of(bytes, reduced_byte::is_special);
}

// What a rule tells the loop, one member each:
// - `line_end`: its usual line end, of one or two special bytes, which the loop finds itself;
// - `line_end_written`: what the rule writes for that line end, whatever came before it;
// - `unchanged_line_end`: a line end, maybe none, that the rule writes as it came, whatever came
//   before, so the loop leaves it as it stored it;
// - `skipped_bytes`: bytes for which the rule writes nothing and which leave its state as it
//   was, whatever surrounds them, so the loop drops them wherever they are. The rule drops a
//   two-byte line end's first byte too, also where no line end follows, and finds the line end
//   across one skipped byte;
// - `convert_by_table(c, out)`: converts one reduced byte by the rule's table, writes at most two
//   bytes at `out` and moves it on, and answers whether to read on. The loop hands it every byte
//   it does not convert itself;
// - `resume_after(c)`: tells the rule the last byte, skipped ones aside, that the loop converted
//   without it, which leaves the rule's state as the table would have left it there. A rule
//   whose table keeps no state from one byte to the next has none, and the loop then keeps no
//   account of where the table left off;
// - `end_block()`: tells the rule that the loop returns, so that it writes out what it held back.
template <class Rule>
concept line_ends_for_the_loop =
    is_byte_array<std::remove_cv_t<decltype(Rule::line_end)>> &&
    is_byte_array<std::remove_cv_t<decltype(Rule::line_end_written)>> &&
    is_byte_array<std::remove_cv_t<decltype(Rule::unchanged_line_end)>> &&
    is_byte_array<std::remove_cv_t<decltype(Rule::skipped_bytes)>> && !Rule::line_end.empty() &&
    Rule::line_end.size() <= 2 && all_special_bytes(Rule::line_end) &&
    all_special_bytes(Rule::unchanged_line_end) &&
    // The output buffer holds two bytes for each input byte.
    Rule::line_end_written.size() <= 2 * Rule::line_end.size();

template <class Rule>
concept block_rule = line_ends_for_the_loop<Rule> &&
    requires(Rule& rule, unsigned char c, unsigned char*& out) {
    { rule.convert_by_table(c, out) } -> std::same_as<bool>;
    rule.end_block();
};

template <class Rule>
concept keeps_state = requires(Rule& rule, unsigned char c) {
    rule.resume_after(c);
};

// One of the rule's skipped_bytes: written as nothing, the rule's state left as it was.
template <block_rule Rule>
constexpr bool is_skipped_byte(unsigned char c) {
    return std::ranges::find(Rule::skipped_bytes, c) != Rule::skipped_bytes.end();
}

// The bytes for which the table writes nothing and reads on, whatever surrounds them: the skipped
// ones, and a two-byte line end's first byte, which the rule's state holds until the next byte.
template <block_rule Rule>
constexpr bool is_written_as_nothing(unsigned char c) {
    return is_skipped_byte<Rule>(c) || (Rule::line_end.size() == 2 && c == Rule::line_end[0]);
}
