// The buffer layer where the surface carries hanging nodes. Three things differ from a conforming
// surface: shells that tile one face of a coarser volume element (no volume element holds them
// whole), the inward places of hanging nodes (their own neighbours pull them lopsidedly, so they
// follow their coarse nodes instead), and the side faces where a coarse layer element meets finer
// ones along a surface edge (joined by a coupling, as the volume's own hanging faces are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;
struct coupling_info;

// The structured couplings of a mesh as seen from their fine nodes; built once, before the layer
// adds couplings of its own.
class hanging_node_index {
 public:
  explicit hanging_node_index(unstruct_mesh& uns);

  // True when every vertex of shell s is a fine node of one coupling inside one coarse cell of it
  // and a volume element of family `family` (any family when below 0) holds that cell's corners.
  [[nodiscard]] bool on_coarse_face_of(const element* s, int family) const;
  // The volume element of that test (the one holding the coarse cell's corners); nullptr when the
  // shell tiles no such face.
  [[nodiscard]] const element* coarse_volume_of(const element* s, int family) const;
  // True when v is a fine node of some coupling off its coarse nodes: its layer vertex follows
  // theirs (place_hanging_layer_vertices).
  [[nodiscard]] bool is_hanging(const base_vertex* v) const;
  // The structured couplings that have v among their coarse nodes (appended to out, in the
  // mesh's order of couplings).
  void couplings_with_coarse_node(const base_vertex* v, std::vector<const coupling_info*>& out) const;
  // The fine nodes strictly between the neighbouring coarse nodes a and b of some coupling, in
  // order from a to b; nullptr when the coarse edge a-b carries none.
  [[nodiscard]] const std::vector<base_vertex*>* chain(const base_vertex* a, const base_vertex* b) const;

 private:
  struct interior_node {
    std::uintptr_t vertex;
    const coupling_info* coupling;
    int cell_i, cell_j;  // the coarse cell of the coupling the node lies in
  };
  struct edge_chain {
    std::uintptr_t a, b;  // a < b
    std::vector<base_vertex*> nodes;  // from a to b
  };
  std::vector<interior_node> interior_;  // sorted by vertex
  std::vector<edge_chain> chains_;        // sorted by (a, b)
  std::vector<std::uintptr_t> hanging_;   // every fine node off the coarse ones, sorted
  struct coarse_use {
    std::uintptr_t vertex;
    std::size_t order;  // the coupling's place in the mesh's order
    const coupling_info* coupling;
  };
  std::vector<coarse_use> coarse_;  // sorted by (vertex, order)
};

// Moves the layer vertex of every fine coupled node that has one (the inward place, before the
// layer vertices and the surface vertices swap) to the interpolation of the layer vertices of its
// coarse nodes, so the inner side of the layer keeps the couplings' shape.
void place_hanging_layer_vertices(unstruct_mesh& uns, const std::vector<base_vertex*>& partners);
// The same for the fine nodes of one coupling (a structured one; others are left).
void place_coupling_layer_vertices(const coupling_info* c, const std::vector<base_vertex*>& partners);

// Adds a coupling for each side face of a coarse layer element (on a surface edge a-b of a layer
// shell) that meets the side faces of finer layer elements along a-b's hanging nodes: coarse
// a, b and their layer vertices against the chain and its layer vertices. layer_shells are the
// shells that got layer elements; answers the number of couplings made.
int couple_layer_sides(unstruct_mesh& uns, const hanging_node_index& index, const std::vector<element*>& layer_shells,
                       const std::vector<base_vertex*>& partners);

}  // namespace gridbrick
