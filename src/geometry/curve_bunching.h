// Curve bunchings: how nodes are distributed along one curve (a count, a law, end spacings with
// their ratios, uniform end layers, a largest spacing), made by define_curve_bunching, owned by
// the curve, written after its define_curve line and recomputed when the curve's meshing
// parameters change.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;

struct curve_bunching {
  int curve = -1;
  double h[2] = {0.0, 0.0};
  double r[2] = {2.0, 2.0};
  int nlay[2] = {1, 1};
  double lmax = 0.0;
  int law = 0;
  int n = 0;
  double* positions = nullptr;  // n values in [0, 1]
  int split_count = 0;
  int* split_ids = nullptr;
  char** split_names = nullptr;
  char source_sf[1000] = {0};

  curve_bunching() = default;
  ~curve_bunching();
  curve_bunching(const curve_bunching&) = delete;
  curve_bunching& operator=(const curve_bunching&) = delete;

  // Computes the positions for curve length L with count m (-1 keeps n); the law's count or -1.
  int create(double L, int m, int verbose);
  // Names from ids or ids from names.
  void sync_split_curves();
  void write(FILE* f, int version);
};

// The law names by number (21 of them).
extern const char* const bunching_law_names[21];

// The define_curve_bunching command.
int define_curve_bunching_command(int argc, char** argv, FILE* input, printer_fn printer);
// Fills b from the command's words; 0, or 1 after a message.
int curve_bunching_read(curve_bunching* b, int argc, char** argv, printer_fn printer);
// Computes the positions and hands b to its curve; 0.
int curve_bunching_attach(int curve_id, curve_bunching* b);
// Recomputes entry `entry` of a curve's bunchings (out of range: the single one, else the first of
// the list) for `elements` elements (0 or less: from the curve's length and largest size).
void curve_bunching_update(int curve_id, int entry, int elements);
// Frees every bunching of a curve.
void curve_free_bunchings(curve_record* c);
// Writes every bunching of a curve (its single one, else its list).
void curve_write_bunchings(const curve_record* c, FILE* f, int version);
// The nearest integer, halves upwards.
int round_half_up(double x);

}  // namespace gridbrick
