// The buffer layer where the surface carries hanging nodes. Three things differ from a conforming
// surface: shells that tile one face of a coarser volume element (no volume element holds them
// whole), the inward places of hanging nodes (their own neighbours pull them lopsidedly, so they
// follow their coarse nodes instead), and the side faces where a coarse layer element meets finer
// ones along a surface edge (joined by a coupling, as the volume's own hanging faces are).
#pragma once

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
};

// Moves the layer vertex of every fine coupled node that has one (the inward place, before the
// layer vertices and the surface vertices swap) to the interpolation of the layer vertices of its
// coarse nodes, so the inner side of the layer keeps the couplings' shape.
void place_hanging_layer_vertices(unstruct_mesh& uns, const std::vector<base_vertex*>& partners);

// Adds a coupling for each side face of a coarse layer element (on a surface edge a-b of a layer
// shell) that meets the side faces of finer layer elements along a-b's hanging nodes: coarse
// a, b and their layer vertices against the chain and its layer vertices. layer_shells are the
// shells that got layer elements; answers the number of couplings made.
int couple_layer_sides(unstruct_mesh& uns, const hanging_node_index& index, const std::vector<element*>& layer_shells,
                       const std::vector<base_vertex*>& partners);

}  // namespace gridbrick
