// The last step of the body-fitted meshes: the vertices of their shells are moved onto the
// faceted geometry, each move kept only when no element around the vertex folds by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "geoprim/coords.h"

namespace gridbrick {

class CartMesh;
class unstruct_mesh;

// 1 when every corner tetrahedron of the volume element (TETRA_4, PYRA_5, PENTA_6, HEXA_8; corners
// as the mesh keeps them, hexahedra bit-coded) has a positive volume; other types: 1.
[[nodiscard]] bool volume_corners_positive(int type, const vec3* corners);

// The nearest facet points the projections asked for, by the exact point: the answer depends on
// the point and the search radius alone (the geometry stays), so one memo may serve every
// projection of a run, and a point asked again costs no tree search. The tree's answer within r
// is the nearest facet point of the whole geometry whenever there is one closer than r (every
// facet as near or nearer meets the box of any search that finds it, and equally near facets go
// by the tree's order), so one answer serves many radii: every radius at least one that found it,
// and every radius over 1.1 times its distance (the box of that radius holds its facet with a
// margin far above any rounding). A radius within which nothing was found answers nothing for
// every smaller one. Other radii ask the tree.
class facet_point_memo {
 public:
  struct answer {
    bool found = false;
    vec3 q;
    vec3 n;
  };
  [[nodiscard]] bool find(const vec3& p, double r, answer* a) const;
  void keep(const vec3& p, double r, const answer& a);
  // Takes in what another memo knows (the same answers, whichever memo found them first).
  void absorb(const facet_point_memo& other);
  // Emptied when it holds more than n points: a projection over n candidates bounds it to a few
  // dozen per candidate.
  void bound(std::size_t n);

 private:
  using key = std::array<std::uint64_t, 3>;
  struct key_hash {
    std::size_t operator()(const key& k) const;
  };
  // What the searches about one point found: the nearest facet point (when one was found) with
  // its squared distance and the smallest radius that found it, and the largest radius within
  // which none was.
  struct known {
    bool found = false;
    vec3 q;
    vec3 n;
    double d2 = 0.0;
    double found_within = 0.0;
    double none_within = -1.0;
  };
  static key key_of(const vec3& p);
  std::unordered_map<key, known, key_hash> points_;
};

// What the projection did: vertex moves all the way and part of the way, and vertices whose every
// move was refused in the last sweep.
struct boundary_projection_counts {
  int moved = 0;
  int partly = 0;
  int refused = 0;
};

// Moves every vertex of dimension 1 or 2 on a shell of the mesh onto the nearest point of the
// faceted geometry, in vertex order, over a few sweeps: the whole way when the elements around it
// stay positive and its shells unspoilt, else onto the crease of the facet planes nearest to it
// and to its shell neighbours (at an edge or a corner of the geometry), else half or a quarter of
// the way. A vertex where its shell turns over a crease of the geometry goes onto that crease
// first (the edge of the planes its shell faces face, or their corner). A coarse corner of a
// 2-to-1 hanging-node coupling moves with its hanging nodes put back on its coarse edges and faces
// (the move kept when none of their elements folds either). Vertices on a "BOUNDARY" shell (the
// box planes), of dimension 0, hanging on a coarse edge or face, or corners of other couplings
// stay. The memo, when given, answers the nearest facet points asked before.
boundary_projection_counts project_boundary_onto_geometry(const CartMesh& mesh, unstruct_mesh& uns,
                                                          facet_point_memo* memo = nullptr);

// After the projection: a shell vertex still off the geometry goes onto its nearest facet point,
// with the other shell corners off the geometry of the elements that fold there (thin caps with
// two faces on the shell, whose corners at their common edge then have three edges along the
// surface) else alone, when those elements are split into positive pieces with the quads they
// share cut to match in their neighbours and the shell quads they cut made two TRI_3. A folded
// tetrahedron (a piece of an earlier split) first lets its inner vertices go to the centre of
// their elements. Where no split mends the whole move and the geometry is smooth there, the
// vertex goes half or a quarter of the way with such splits (not on an inflated mesh, whose layer
// stays whole). A move that spoils one of its shell quads (three corners in a row) is made with
// the quad's other corners, those off the geometry onto it, those on it slid along it, when that
// spoils none. Else it stays. Returns the number of vertices so placed; a projection after it
// may move more.
int split_caps_holding_vertices(const CartMesh& mesh, unstruct_mesh& uns, facet_point_memo* memo = nullptr);

// Sets the vertex marks the marked-vertex relaxation moves by at the hanging-node couplings: the
// coarse corners of 2-to-1 cell couplings (whose hanging nodes the staircase smoothing puts back
// on their coarse edges and faces after each iteration) get 1, the hanging nodes and every vertex
// of another coupling 0. With a mixed-level wall frozen at its coarse corners the shell between
// them stays on the staircase. Returns the number of coarse corners left free.
int free_two_to_one_coarse_corners(unstruct_mesh& uns, int transition_ratio);

}  // namespace gridbrick
