// Named subsets of the model's entities (pairs of entity kind and index, sorted and without
// repeats), the define_subset and define_group keywords, and the writer of the subsets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

// The number of entity kinds: point, curve, surface, material, density, loop, body, shell, lump,
// solid.
constexpr int PJ_N_TYPES = 10;

struct subset_record {
  std::string name;
  std::vector<int> pairs;  // kind, index, kind, index, ...
  int count() const { return static_cast<int>(pairs.size() / 2); }
};

[[nodiscard]] int pj_n_subsets();
const subset_record* pj_subset(int i);
// Adds the n (kind, index) pairs to the subset of that name, made when there is none.
void pj_add_to_subset(const char* name, int n, const int* kinds, const int* indices);
void pj_delete_subsets();
// Writes every subset; entries whose entity has no name are left out. filter (kind, index) may
// leave out more.
void pj_write_subsets(FILE* f, int (*filter)(int kind, int index));

int define_subset_command(int argc, char** argv, FILE* input, printer_fn printer);
int define_group_command(int argc, char** argv, FILE* input, printer_fn printer);

// Reads past lines that begin with "//"; the first character of the first other line (consumed),
// except that a line beginning with one "/" gives "/" with the next character put back.
[[nodiscard]] int skip_comment_lines(FILE* stream);

}  // namespace gridbrick
