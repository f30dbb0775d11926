// The ball of a vertex (the tetrahedra, triangles, bars and apex pyramids at it), the narrowing
// of its link to apex candidates, the test of which candidates give a valid fan, and the
// re-meshing of the ball as a fan from the chosen apex. Node removal is built on it.
#pragma once

#include <array>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;
struct tet_quality_ops;
using element_quality_fn = double (*)(element* e);
using triangle_vertex_quality_fn = float (*)(base_vertex* a, base_vertex* b, base_vertex* c, void* extra);

struct vertex_ball {
  base_vertex* center = nullptr;
  // Link vertices in order of discovery (later the apex candidates), with the number of
  // tetrahedron faces and pyramid bases holding each, and whether the ball can be re-meshed from it.
  std::vector<base_vertex*> link;
  std::vector<int> link_count;
  std::vector<int> link_ok;
  // Per tetrahedron at the centre, its face opposite the centre.
  std::vector<element*> tets;
  std::vector<std::array<base_vertex*, 3>> faces;
  // Edges held by an odd number of faces (lower number first): the ball is open there.
  std::vector<std::array<base_vertex*, 2>> border;
  std::vector<element*> tris;
  std::vector<element*> bars;
  std::vector<base_vertex*> bar_ends;
  // Pyramids whose apex is the centre, with their base turned to face it.
  std::vector<element*> pyramids;
  std::vector<std::array<base_vertex*, 4>> pyramid_bases;

  // Working arrays of the operations below and of node removal; kept with the ball so that a
  // reused ball allocates nothing once its arrays have grown.
  std::vector<int> scratch_ints, scratch_ok;
  std::vector<float> scratch_floats;
  std::vector<base_vertex*> scratch_verts, scratch_verts2;
  std::vector<std::array<float, 3>> scratch_normals;
  std::vector<element*> scratch_elements, scratch_made;
  std::vector<std::array<base_vertex*, 4>> scratch_nodes;
  std::vector<std::array<base_vertex*, 3>> scratch_faces;
  std::vector<std::array<base_vertex*, 2>> scratch_edges;
  std::vector<std::array<base_vertex*, 3>> scratch_corners;
  std::vector<std::array<vec3, 3>> scratch_face_points;
  // What check_apexes rated: |vertex_tet_quality(link[i], faces[k])| at i * n_faces() + k, for
  // every face without the candidate of each candidate it leaves ok (-1 where it rated nothing).
  std::vector<double> apex_ratings;
  // Set when prepare answered 0 from the ball as built, its candidates narrowed (with the bars when
  // narrowed_with_bars) and checked with a reset: link_ok and apex_ratings are then what a new
  // build, the same narrowing and check_apexes from all-ok would give, as long as the mesh has not
  // changed. build and clear drop it.
  bool checked = false;
  bool narrowed_with_bars = false;

  int n_link() const { return int(link.size()); }
  int n_faces() const { return int(faces.size()); }

  // False for an immutable element, an element other than a tetrahedron, triangle, bar or pyramid
  // with the vertex as apex, or a bar without the vertex ("internal error in create ball\n").
  bool build(base_vertex* v);
  void add_link(base_vertex* u);
  void keep_surface_candidates();
  void keep_border_candidates();
  void drop_pyramid_corners();
  void filter_candidates() {
    keep_surface_candidates();
    drop_pyramid_corners();
  }
  // Clears ok[i] for each candidate i the ball cannot be re-meshed from (reset: set them all
  // first, else flags of several balls combine).
  void check_apexes(int* ok, int reset, double limit);
  // The ball as a fan from apex; the centre is left without elements (not freed).
  void remesh(base_vertex* apex, int periodic_flag, unstruct_mesh* mesh);
  // Empties the ball; its arrays keep their room.
  void clear();
  // Node removal's preparation of this ball: 0 a valid apex exists, 1 protect is not in the link,
  // 2 the mesh was changed (build again), 3 nothing more can be done.
  int prepare(base_vertex* protect, int flags, unstruct_mesh* mesh, int depth, float edge_limit,
              const tet_quality_ops* ops, element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, float limit,
              int extra);
  // True when the edge between the centre and its own twin was split.
  bool split_twin_edge(unstruct_mesh* mesh, int periodic_flag);

 private:
  void remove_link_at(int i);
};

// Six times the signed volume ((b - a) x (c - a)) . (d - a) of the single-precision positions.
float vertex_tet_volume(const base_vertex* a, const base_vertex* b, const base_vertex* c, const base_vertex* d);
// Unit normal of (p1 - p0) x (p2 - p0) divided by the shorter of the two edge lengths at p0.
void scaled_face_normal(const float p0[3], const float p1[3], const float p2[3], float out[3]);

}  // namespace gridbrick
