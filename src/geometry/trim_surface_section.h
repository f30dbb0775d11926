// The model-file section of trimmed B-spline surfaces: the "trim_surface" head with its embedded
// points and curves and its loops, the optional "thickness" spline, the "bspline" surface data
// block (or the "unstruct_mesh" data of a triangulated surface with loops), the pruning of the loops
// as they are read, and the writers of the head and of the spline data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "geometry/bspline.h"
#include "geometry/data_supply.h"
#include "geometry/trim_loop.h"
#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

// Largest number of control points of one surface spline (n_u * n_v, formed in 64 bits).
constexpr int64_t k_max_surface_control_points = int64_t(1) << 26;

// What the define_surface line hands to the section readers.
struct param_section_args {
  const char* name = nullptr;
  int create = 1;
  int slot = -1;
  const int* shift = nullptr;  // shift_u, shift_v, or null
  int ultra_thin = 0;
  printer_fn printer = nullptr;
  // Set when the data themselves are malformed (the model cannot be read on from a known place).
  bool malformed = false;
  // Set when the surface was refused for its values but its data were read to their end: the
  // surface is left out and the model reads on.
  bool rejected = false;
};

// Reads one surface data block after its five counts; null on failure (after a message naming
// the surface and line) or, having read the block, with create off.
std::unique_ptr<BSpline> read_bspline_surface(DataSupply* supply, param_section_args& a);

// A "trim_surface" section (words of its first line). The new surface's id, or -1; *defined 1
// when a trimmed surface was made.
[[nodiscard]] int read_trim_surface(int argc, char** argv, DataSupply* supply, param_section_args& a, int* defined);

// A trimmed surface from its type line ("bspline" or "thickness") and the loops read before it.
// The surface id, or -1 (the surface is removed again when it fails after it was entered).
[[nodiscard]] int define_param_surface(int argc, char** argv, DataSupply* supply, param_section_args& a,
                                       loop_list&& loops, int regularized);

// Removes loops that only go out along a chain of curves and back; their curves are appended to
// curves (one per pair).
void remove_there_and_back_loops(loop_list& loops, std::vector<int>& curves);

// The trim head of a surface with loops, embedded points or curves (trimmed and triangulated
// kinds); nothing for others. 0, or 1 after a message.
[[nodiscard]] int write_trim_section_head(const surface_record* s, FILE* f, int version);
// "thickness" and its spline when there is one, then "bspline" and the surface spline.
[[nodiscard]] int write_param_surface_data(const surface_record* s, FILE* f);
void write_bspline_surface(const BSpline& spline, FILE* f);

// Appends an id to a surface's embedded points or curves (no duplicates).
void surface_add_embedded_point(surface_record* s, int id);
void surface_add_embedded_curve(surface_record* s, int id);

}  // namespace gridbrick
