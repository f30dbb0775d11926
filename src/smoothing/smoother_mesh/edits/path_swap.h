// The path of tetrahedra that the straight segment between two vertices passes through, and the
// flips that shorten it: an edge of the face between two path tetrahedra swapped into a fan
// holding the wanted connection, the two-to-three flip of that face, or the removal of one of its
// edges. Edge recovery uses them to make the mesh contain an edge it lacks.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// Room the caller gives star_toward for the border pairs of one vertex's star.
inline constexpr int STAR_BORDER_CAPACITY = 1000;

// Looks at the region's tetrahedra at v (negative region: all) in the direction of w. pierced:
// the tetrahedron whose face opposite v the segment v -> w crosses, with that face; aligned: the
// face vertex closest in direction to w (squared sine below 0.05); border (room for
// STAR_BORDER_CAPACITY pairs, lower vertex number first): the edges of the star's faces that
// occur once; best_edge: the border edge whose wedge points most toward w; family: the family of
// the last tetrahedron visited. Every output is reset first; an overfull border list is emptied.
void star_toward(base_vertex* v, base_vertex* w, element** pierced, base_vertex* face[3], base_vertex* best_edge[2],
                 base_vertex** aligned, int* n_border, base_vertex* (*border)[2], int* family, int region,
                 void* ignored);
// The number of tetrahedra in the path from e0 to e1 (the last holds e1), or 0 when there is no
// usable path (it leaves the region or the tetrahedra, turns back, or needs more than capacity).
[[nodiscard]] int construct_path(base_vertex* e0, base_vertex* e1, int region, int capacity, element** path);
// Swaps the edge (a, b) into the better of the fans from p and from q (the ends of an open ring,
// or two vertices of a closed one) when its worst tetrahedron beats limit; true when swapped.
bool swap_edge_to_fan(base_vertex* a, base_vertex* b, base_vertex* p, base_vertex* q, unstruct_mesh* mesh, float limit,
                      int flags, int extra);
// 100 an edge of the common face of t1 and t2 was swapped; 3 the flip of the face makes (e0, e1);
// 0..3 the number of the flip's three tetrahedra the segment (e0, e1) does not cross; -1 the pair
// cannot be flipped. pair_out: the two apexes; face_out: the common face in t1's order.
[[nodiscard]] int swap_path(base_vertex* e0, base_vertex* e1, element* t1, element* t2, base_vertex* pair_out[2],
                            base_vertex* face_out[3], float limit, unstruct_mesh* mesh, int flags, int extra);
// One flip along the path of n tetrahedra; true when the mesh was changed.
bool swap_along_path(int n, base_vertex* e0, base_vertex* e1, element* const* path, unstruct_mesh* mesh, float limit,
                     int flags, int extra);
// The two-to-three flip of the face between t (at v) and neighbour, making the edge from v to the
// neighbour's apex, when the segment between them crosses the face and every new tetrahedron
// beats limit; true when flipped.
bool flip_face_toward(base_vertex* const face[3], base_vertex* v, element* t, element* neighbour, int periodic_flag,
                      base_vertex* ignored, unstruct_mesh* mesh, float limit, int extra);
// Whether the segment passes through the inside of the tetrahedron (the part within 1e-7 of its
// surface does not count).
bool segment_crosses_tet(const float* const segment[2], const float* const corners[4]);

// Whether the segment s0-s1 crosses the triangle of the three vertices (single precision).
[[nodiscard]] bool segment_hits_face(base_vertex* s0, base_vertex* s1, base_vertex* const f[3]);

}  // namespace gridbrick
