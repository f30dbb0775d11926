// Drawing of trimmed surfaces as line segments: the 3D trim loops of the pieces and a net of
// iso-parameter lines clipped to the trimmed region, handed to a segment callback; with the
// viewer's colour ramp and its pick distance.
#pragma once

#include <cstdint>

#include "geometry/surface.h"

namespace gridbrick {

struct param_surface;
struct param_subsurface;

// An entry of an iso-line: the parameter along the line and its kind.
struct line_entry {
  double t;
  int64_t kind;  // k_grid_sample or k_trim_crossing
};
static_assert(sizeof(line_entry) == 16, "line entries are 16 bytes");
constexpr int64_t k_grid_sample = 1;
constexpr int64_t k_trim_crossing = 2;
constexpr int k_max_crossings = 1200;

// The trim loops (mode >= 0), then the iso-lines; the iso-line result.
[[nodiscard]] int param_surface_line_segments(surface_record* s, int level, line_point_fn callback, void* data,
                                              int mode);
// The 3D trim loops of every leaf below piece; a leaf with broken 3D data loses its chains (it
// becomes untrimmed) after "Error: couldn't find loops for surface: untrimming" on standard error.
void draw_trim_loops(param_surface* s, param_subsurface* piece, int level, line_point_fn callback, void* data);
[[nodiscard]] int draw_iso_lines(param_surface* s, int level, line_point_fn callback, void* data, int mode);

// Merges two arrays sorted by t; of equal keys the second array's entry comes first. The count.
[[nodiscard]] int merge_by_key(int na, const line_entry* a, int nb, const line_entry* b, line_entry* out);
void sort_by_key(int n, line_entry* entries);

// Red in the low byte, then green, then blue, along the six-colour ramp for a value in [0, 1].
[[nodiscard]] uint32_t color_ramp(float value);
// The viewer's pick distance: its measuring pass draws nothing here, so always the largest float.
[[nodiscard]] float surface_pick_distance(const surface_record* s, const float point[3], const float direction[3]);

}  // namespace gridbrick
