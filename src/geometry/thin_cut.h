// Thin cuts: pairs of families whose geometry meets in a thin gap that is not resolved. Merge
// pairs: pairs of families whose close geometry needs no cells between it.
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

void pj_add_merge_pair(const int pair[2]);
void pj_clear_merge_pairs();
[[nodiscard]] int pj_n_merge_pairs();
// The pair, or "merge family out of range" and (-1, -1).
void pj_merge_pair(int i, int out[2]);
[[nodiscard]] int pj_families_merged(int a, int b);
// Whether two entities (kind 0 prescribed point, 1 curve, 2 surface) lie in families declared
// close by merge_surface; 0 for one entity named twice and for other kinds.
[[nodiscard]] int pj_entities_merged(int kind_a, int index_a, int kind_b, int index_b);
void write_merge_pairs(FILE* f);
[[nodiscard]] int merge_surface_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
