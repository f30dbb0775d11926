// The offset layer of a body-fitted hexahedral mesh (-inflate): every boundary vertex of a layer
// family gets a partner moved inward, the family's hexahedra keep the moved vertices and the gap
// to the old boundary is filled with one layer of hexahedra.
#pragma once

#include <vector>

namespace gridbrick {

class CartMesh;
class base_vertex;
class unstruct_mesh;

// The family's "prism" value, or 0 after giving it "1.0".
float ensure_prism_param(int family);
// 1 for a family that asks for layers ("CREATED_MATERIAL...", "prism" above 0, a body with layers).
[[nodiscard]] int is_layer_family(int family);

// The layer on the run's mesh; 0 when done (also when it made no vertex).
[[nodiscard]] int create_offset_layer(CartMesh& mesh);

// The partner of one boundary vertex from its inner edges, or from the normals of its faces when
// it has fewer than two; partners holds the vertices made (the external number of a vertex is the
// index of its partner there, -1 for none). Where the edges' sum leads behind the wall and no
// later turn mends it (sent back through a wall face, or beside_thinning: next to a vertex where
// the layer thins to nothing), only the edges on the wall's side count.
void create_offset_vertex(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners,
                          bool beside_thinning = false);
void create_offset_vertex_by_normals(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners);

// The buffer layer of a mesh pulled onto the geometry: with hanging nodes on its surface, the
// surface vertices of the layer shells move inward and new vertices take their places (one layer
// of hexahedra and prisms); without them, the offset layer. 0 when done. partners_out, when given,
// receives the layer vertices of the buffer layer (a vertex's external number is its partner's
// index there).
[[nodiscard]] int create_buffer_layer(CartMesh& mesh, std::vector<base_vertex*>* partners_out = nullptr);
// 1 when a QUAD_4 outside the family "Boundary" has a vertex of a hanging-node coupling.
[[nodiscard]] int surface_has_hanging_nodes(unstruct_mesh& uns);
// The layer vertex of a marked surface vertex: 0.2 times the sum of the differences to its volume
// neighbours, else 0.15 times that to the others (sums, not means); none without neighbours.
void create_layer_vertex(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners);

}  // namespace gridbrick
