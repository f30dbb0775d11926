// The nodes of a trimmed surface's tree: the (u,v) chains into which the trim loops are cut for a
// piece, their surface points, the piece's triangles as corner references, and the lookup of a
// corner's surface point.
#pragma once

#include <cstdint>
#include <memory>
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

// The surface points of a chain, in single precision. Its loop is its uv_chain's (the two stand
// at the same index of a piece), so a piece of one chain keeps one small block for them.
struct xyz_chain {
  std::vector<float> pnts;  // x y z triples

  int npnts() const { return static_cast<int>(pnts.size() / 3); }
};

// A triangle corner of a trimmed piece, packed in 32 bits. chain >= 0: point `point` of that
// chain; chain -1: a corner of the piece's grid box, point = (u side) + 2 (v side), side 1 at the
// upper index; chain -2: a corner that matched no chain point. A piece whose chains do not fit
// (more than k_max_piece_chains chains or k_max_chain_points points in one) is not triangulated.
struct vertex_ref {
  int16_t chain = -2;
  uint16_t point = 0;

  vertex_ref() = default;
  constexpr vertex_ref(int c, int p) : chain(static_cast<int16_t>(c)), point(static_cast<uint16_t>(p)) {}
  // The code the parametric searches read: chain in the low 16 bits (all ones for a box corner),
  // point in the high 16.
  constexpr int32_t code() const {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(chain)) | (static_cast<uint32_t>(point) << 16));
  }
  static constexpr vertex_ref of_code(int32_t c) {
    return vertex_ref(static_cast<int16_t>(static_cast<uint32_t>(c) & 0xffffu), static_cast<int>(static_cast<uint32_t>(c) >> 16));
  }
};
static_assert(sizeof(vertex_ref) == 4, "vertex_ref is one 32-bit word");

constexpr int k_max_piece_chains = 32767;
constexpr int k_max_chain_points = 65535;

constexpr int32_t k_corner_chain = -1;
constexpr int32_t k_unmatched_chain = -2;

// Triangles of the outside CAD object behind a piece.
struct outside_triangles {
  int n_triangles = 0;
  std::vector<int> triangles;  // corner triples
  std::vector<float> points;   // x y z triples
};

struct param_surface;

// What a piece with chains holds: its chains, their surface points, its triangles (three corner
// codes each, vertex_ref::code), the polylines the searches read and its flags. One record, made
// only for a node that has chains, so that inner nodes and untrimmed leaves stay small.
struct piece_arrays {
  std::vector<uv_chain> loops;
  std::vector<xyz_chain> loops3D;
  std::vector<int32_t> triangles;
  // One polyline a chain (over loops3D and loops), as the parametric searches read the piece.
  std::unique_ptr<trim_polyline[]> polylines;
  int n_polylines = 0;
  // The triangulation of the piece gave no triangle: later requests skip it.
  uint8_t no_triangles = 0;
  // A piece found corrupt; its classification answers outside and raises the caller's error flag.
  uint8_t corrupt = 0;
  outside_triangles* outside_triangulation = nullptr;

  piece_arrays() = default;
  ~piece_arrays();
  piece_arrays(const piece_arrays&) = delete;
  piece_arrays& operator=(const piece_arrays&) = delete;
};
static_assert(sizeof(piece_arrays) <= 96, "a piece's record fits a small heap block");

// A node of the tree of a trimmed surface. It covers the grid cells between index_lo and index_hi.
struct param_subsurface : sub_surface {
  uint16_t index_lo[2] = {0, 0};
  uint16_t index_hi[2] = {0, 0};
  // Null: no chains (an untrimmed piece). An inner node below the root gives its chains to its
  // children and points at one shared empty record, which marks it trimmed.
  piece_arrays* arrays = nullptr;

  param_subsurface() = default;
  ~param_subsurface();
  param_subsurface(const param_subsurface&) = delete;
  param_subsurface& operator=(const param_subsurface&) = delete;

  const std::vector<uv_chain>& loops() const;
  const std::vector<xyz_chain>& loops3D() const;
  const std::vector<int32_t>& triangles() const;
  const trim_polyline* polylines(int* count) const;
  outside_triangles* outside_triangulation() const { return arrays ? arrays->outside_triangulation : nullptr; }
  // Set when an outside triangulation with at least one triangle was fetched for the piece.
  int use_outside_triangulation() const;
  int no_triangles() const { return arrays ? arrays->no_triangles : 0; }
  int corrupt() const { return arrays ? arrays->corrupt : 0; }
  // The piece had chains when the tree was built (its own, or given to its children).
  bool trimmed() const;
  // The node's own record, made when it has none.
  piece_arrays& edit();
  // The node's own record or null (never the shared one of an inner node).
  piece_arrays* own_arrays() const;
  // Releases the record (chains, surface points, triangles and all): the piece is untrimmed.
  void drop_arrays();
  // Releases the record of an inner node whose children hold its chains now.
  void give_chains_away();
  // Consistency of a built node: 1 after "illegal minms value in param_subsurface" when the
  // node wants elements smaller than its surface allows none larger than (its smallest size above
  // the surface's maximum size), else 0; a walked piece (a leaf, or a node with triangles) with
  // chains but without their surface points is a broken invariant. A piece that gave no triangles
  // is skipped.
  [[nodiscard]] int check() const;
  int n_loops() const { return arrays ? static_cast<int>(arrays->loops.size()) : 0; }
  int n_triangles() const { return arrays ? static_cast<int>(arrays->triangles.size() / 3) : 0; }
  vertex_ref corner(int triangle, int k) const {
    return vertex_ref::of_code(arrays->triangles[3 * static_cast<size_t>(triangle) + static_cast<size_t>(k)]);
  }
};
static_assert(sizeof(param_subsurface) <= sizeof(sub_surface) + 16, "a tree node stays compact");

// The surface point of a triangle corner of piece (its (u,v) too when asked); null for a bad
// reference, with "internal error in get_point" for a chain whose two forms disagree and the
// out-of-range message for a point number beyond its chain.
const float* get_point(vertex_ref r, const param_subsurface* piece, double uv[2]);
// The grid point number (u index + v index * n_u) of a grid-box corner reference; -1 otherwise.
[[nodiscard]] int vertex_ref_grid_point(vertex_ref r, const param_subsurface* piece);
// The (u,v) box of a chain (both infinite-free only for chains with points).
void uv_chain_box(const uv_chain& chain, double min[2], double max[2]);

}  // namespace gridbrick
