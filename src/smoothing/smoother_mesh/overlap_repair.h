// The repairs of overlapping tetrahedra that the mesh check runs: deleting doubled tetrahedra,
// re-meshing a tangled group (a clump of tetrahedra marked as occupying the same volume as a
// neighbour, or the ball of one vertex) as a star around the point deepest inside the group's
// outer faces, and the bookkeeping of marked tetrahedra, their edges and their vertices.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;
class unstruct_mesh;

inline constexpr int MAX_CLUMP_TETS = 1000;
inline constexpr int MAX_CAVITY_FACES = 100;

// An edge of the marked tetrahedra: the lower-numbered end first (the numbers, not addresses,
// order the pair so that repairs do not depend on where vertices live in memory).
struct repair_edge {
  base_vertex* v[2];
  double length;
  int count;  // marked tetrahedra around the edge
};
struct repair_vertex {
  base_vertex* v;
  int count;  // marked tetrahedra that hold it
};

// The lists of one repair pass.
struct marked_set {
  int n_tets = 0;   // from count_marked_cb
  int n_edges = 0;  // six per marked tetrahedron
  std::vector<element*> tets;
  std::vector<repair_edge> edges;
  std::vector<repair_vertex> verts;
  // Where collect_marked_cb listed each edge (by its two numbers) and each vertex.
  std::unordered_map<uint64_t, int> edge_at;
  std::unordered_map<const base_vertex*, int> vert_at;
};

// enumerate_elements callbacks over TETRA_4, user data a marked_set (none for clear_mark_cb).
void count_marked_cb(element* e, void* user);
void collect_marked_cb(element* e, void* user);
void clear_mark_cb(element* e, void* user);
// Fills each edge's count from the tetrahedra around it (at most 1000 looked at).
void count_edge_marks(marked_set& set);

// Stable sorts.
void sort_edges_by_count(std::vector<repair_edge>& edges);
void sort_edges_by_length(std::vector<repair_edge>& edges);
void sort_vertices_by_count(std::vector<repair_vertex>& verts);

// Deletes t; when every face of t is then held by an odd number of tetrahedra (its twin is left
// alone at each face), the other tetrahedron on the same four nodes goes too.
void remove_duplicate(element* t, unstruct_mesh* mesh);

// 1 when re-meshed. Every refusal comes before the first change and prints its message.
[[nodiscard]] int remesh_inverted_clump(element* t, unstruct_mesh* mesh, int mode);
[[nodiscard]] int remesh_vertex_ball(base_vertex* v, unstruct_mesh* mesh, int mode);
[[nodiscard]] int remesh_tet_group(int n, element* const* group, unstruct_mesh* mesh, int mode);

// A cavity plane: unit normal n and d with n . x + d the signed distance, positive inside.
struct cavity_plane {
  double n[3];
  double d;
};
// 1 when a point strictly inside all planes was found (the deepest over all quadruples of planes,
// the first quadruple reaching it wins).
[[nodiscard]] int find_interior_point(int n, const cavity_plane* planes, double point[3]);
// The point at equal signed distance from four planes and that distance; 0 when singular.
double equidistant_point(const cavity_plane* const planes[4], double point[3]);

}  // namespace gridbrick
