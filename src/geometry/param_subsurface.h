// The nodes of a trimmed surface's tree: the (u,v) chains into which the trim loops are cut for a
// piece, their surface points, the piece's triangles as corner references, and the lookup of a
// corner's surface point.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/projection.h"
#include "geometry/surface.h"

namespace gridbrick {

struct coedge;

// A point of a chain on a coedge's pcurve: the coedge and the pcurve parameter; (null, -1): none.
struct coedge_param_ref {
  coedge* edge = nullptr;
  double t = -1.0;
};

// A piece of a trim loop in the (u,v) plane. refs holds one reference a point, or nothing when the
// surface keeps none.
struct uv_chain {
  std::vector<double> pnts;  // (u, v) pairs
  std::vector<coedge_param_ref> refs;
  int loop_index = -1;  // the surface's trim loop it comes from; -1 none

  int npnts() const { return static_cast<int>(pnts.size() / 2); }
};

// The surface points of a chain, in single precision.
struct xyz_chain {
  std::vector<float> pnts;  // x y z triples
  int loop_index = -1;

  int npnts() const { return static_cast<int>(pnts.size() / 3); }
};

// A triangle corner of a trimmed piece. chain >= 0: point `point` of that chain; chain -1: a corner
// of the piece's grid box, point = (u side) + 2 (v side), side 1 at the upper index; chain -2: a
// corner that matched no chain point. Chain and point have 32 bits each, so no large piece aliases.
struct vertex_ref {
  int32_t chain = -2;
  int32_t point = 0;
};
static_assert(sizeof(vertex_ref) == 8, "vertex_ref is two 32-bit words");

constexpr int32_t k_corner_chain = -1;
constexpr int32_t k_unmatched_chain = -2;

// Triangles of the outside CAD object behind a piece.
struct outside_triangles {
  int n_triangles = 0;
  std::vector<int> triangles;  // corner triples
  std::vector<float> points;   // x y z triples
};

struct param_surface;

// A node of the tree of a trimmed surface. It covers the grid cells between index_lo and index_hi.
struct param_subsurface : sub_surface {
  uint16_t no_triangles = 0;
  uint16_t use_outside_triangulation = 0;
  uint16_t index_lo[2] = {0, 0};
  uint16_t index_hi[2] = {0, 0};
  // A piece found corrupt; its classification answers outside and raises the caller's error flag.
  bool corrupt = false;
  // The piece had chains when the tree was built: an inner node below the root gives its chains
  // to its children and keeps only this mark.
  bool trimmed = false;
  std::vector<uv_chain> loops;
  std::vector<xyz_chain> loops3D;
  std::vector<vertex_ref> triangles;  // three corners a triangle
  // The same piece as the parametric searches read it: one polyline a chain (over loops3D and
  // loops) and the triangles as vertex codes (chain | point << 16, or a corner code).
  std::vector<trim_polyline> polylines;
  std::vector<int> piece_codes;
  outside_triangles* outside_triangulation = nullptr;

  param_subsurface() = default;
  ~param_subsurface();
  param_subsurface(const param_subsurface&) = delete;
  param_subsurface& operator=(const param_subsurface&) = delete;

  int n_loops() const { return static_cast<int>(loops.size()); }
  int n_triangles() const { return static_cast<int>(triangles.size() / 3); }
};

// The surface point of a triangle corner of piece (its (u,v) too when asked); null for a bad
// reference, with "internal error in get_point" for a chain whose two forms disagree and the
// out-of-range message for a point number beyond its chain.
const float* get_point(vertex_ref r, const param_subsurface* piece, double uv[2]);
// The grid point number (u index + v index * n_u) of a grid-box corner reference; -1 otherwise.
[[nodiscard]] int vertex_ref_grid_point(vertex_ref r, const param_subsurface* piece);
// The (u,v) box of a chain (both infinite-free only for chains with points).
void uv_chain_box(const uv_chain& chain, double min[2], double max[2]);

}  // namespace gridbrick
