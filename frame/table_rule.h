// A byte rule given as a table. `Rule::put(c, out)` acts on one reduced byte, writes at most two
// bytes at `out` and moves it on, and answers whether to read on. `Rule::line_end` is the rule's
// usual line end, and `Rule::line_end_written` what the table writes for it whatever came
// before; `Rule::kept_line_end`, which may be empty, is a line end that the table writes as it
// came, whatever came before. The block loop converts ordinary bytes and those line ends without
// the table, then tells `Rule::after_copied(c)` the last byte it wrote, which leaves the rule's
// state as the table would. From these this base makes both the per-byte operation and the block
// form.
#pragma once

#include "frame/block_loops.h"
#include "frame/run_converter.h"

template <class Rule>
class table_rule : public byte_rule {
public:
    bool convert(int reduced, std::FILE* out) final {
        unsigned char written[2];
        unsigned char* end = written;
        bool go_on = self().put(static_cast<unsigned char>(reduced), end);
        std::fwrite(written, 1, static_cast<std::size_t>(end - written), out);
        return go_on;
    }

    block_result convert_block(const unsigned char* in, std::size_t n, unsigned char* buffer,
                               std::FILE*) final {
        static const block_loop<Rule> loop = fastest_block_loop<Rule>();
        return loop(self(), in, n, buffer);
    }

private:
    Rule& self() { return static_cast<Rule&>(*this); }
};
