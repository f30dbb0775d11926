// Thin cuts: pairs of families whose geometry meets in a thin gap that is not resolved.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

void pj_add_thin_cut(const int pair[2]);
[[nodiscard]] int pj_n_thin_cuts();
void pj_thin_cut(int i, int out[2]);
[[nodiscard]] int pj_is_thin_cut(int a, int b);
// Entity kinds 0 prescribed point, 1 curve, 2 surface, 3 material point.
[[nodiscard]] int pj_thin_cut_between(int kind_a, int index_a, int kind_b, int index_b);
// Model teardown: the pairs, and the touch table of the model's surface pairs with them.
void pj_clear_thin_cuts();
void write_thin_cuts(FILE* f);

[[nodiscard]] int define_thin_cut_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
