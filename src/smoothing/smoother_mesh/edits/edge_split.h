// Edge split by vertex insertion: an unconnected vertex goes into an edge and every element
// around the edge is split so that the mesh stays conforming (tetrahedra, triangles and bars in
// two, apex pyramids into a pyramid and two tetrahedra, prism columns layer by layer). The
// periodic image of the edge is split at the vertex's twin. No quality check: that is the
// caller's business.
#pragma once

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;

// Results of split_insert.
inline constexpr int SPLIT_DONE = 0;
inline constexpr int SPLIT_IMMUTABLE = 1;
inline constexpr int SPLIT_FROZEN = 2;
inline constexpr int SPLIT_BAD_TYPE = 3;
inline constexpr int SPLIT_NO_ELEMENTS = 4;
inline constexpr int SPLIT_ALREADY_CONNECTED = 5;
inline constexpr int SPLIT_PYRAMID_BASE = 7;
// A prism layer of more than 16 prisms on the edge.
inline constexpr int SPLIT_PRISM_LAYER = 8;

// The most prisms one layer of a column may hold.
inline constexpr int MAX_LAYER_PRISMS = 16;

// Splits the prism column on (v1, v2) at p layer by layer; answers the number of layers split and
// leaves the topmost edge reached and the vertex made on it in the three arguments.
int split_prisms(base_vertex*& v1, base_vertex*& v2, base_vertex*& p, unstruct_mesh* mesh, int options);

// Puts P into the edge (e1, e2). Every refusal, of the edge and of its periodic image, is found
// before anything changes, so the image split cannot fail after the first. set_dim: P (and its
// twin) get dimension 1 next to a bar, else 2 next to a triangle, else 3. extra is passed to the
// new_element calls of this level.
int split_insert(base_vertex* e1, base_vertex* e2, base_vertex* p, unstruct_mesh* mesh, int options, int set_dim,
                 const element_selector* selector, int extra);

// The refusal split_insert would give (SPLIT_DONE when it would split), touching nothing.
int split_insert_refusal(base_vertex* e1, base_vertex* e2, base_vertex* p, const element_selector* selector);

// split_insert with option 2 when periodic is set and nothing else; 0 on success.
int split_insert_vertex(base_vertex* e0, base_vertex* e1, base_vertex* p, int periodic, unstruct_mesh* mesh, int extra);

}  // namespace gridbrick
