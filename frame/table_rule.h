// A byte rule given as a table, with the line ends that the block loop converts without it
// (frame/kernels/contract.h, `block_rule`). From these this base makes both the per-byte
// operation and the block form.
#pragma once

#include "frame/byte_rule.h"
#include "frame/kernels/block_loop_choice.h"

template <class Rule>
class table_rule : public byte_rule {
public:
    bool convert(int reduced, std::FILE* out) final {
        unsigned char written[2];
        unsigned char* end = written;
        bool go_on = self().convert_by_table(static_cast<unsigned char>(reduced), end);
        self().end_block();
        std::fwrite(written, 1, static_cast<std::size_t>(end - written), out);
        return go_on;
    }

    block_result convert_block(const unsigned char* in, std::size_t n, unsigned char* buffer,
                               std::FILE*) final {
        static const block_loop<Rule> loop = fastest_block_loop<Rule>();
        return loop(self(), in, n, buffer);
    }

    bool fills_buffer() const final { return true; }

private:
    Rule& self() { return static_cast<Rule&>(*this); }
};
