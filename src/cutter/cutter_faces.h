// The cutter's face elements (TRI_3 on tetrahedron faces) and curve edges: creation and removal
// that keep the edge table and the face bits in step, the keep test of the cut mesh, the curve
// edge test, the enumeration of candidate faces around a vertex and the bar elements on curves.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;
struct edge_entry;

// The added_later flag of a face: set on faces the cutter's repairs made.
[[nodiscard]] int face_added_later(const element* face);
void set_face_added_later(element* face, int on);

// The existing TRI_3 on these nodes, or a new one oriented like the surface of its family.
element* create_face(smoother_mesh& mesh, base_vertex* const nodes[3], int family, int periodic_canonical);
// Removes the TRI_3 on these nodes; 0 when there is none.
int destroy_face(smoother_mesh& mesh, base_vertex* const nodes[3], int periodic);
// Every TRI_3 gone, every face bit clear, an empty edge table.
void remove_all_faces(smoother_mesh& mesh);
// 1 when the face stays in the cut mesh; selection (optional) one byte per family number, n_sel
// its length.
[[nodiscard]] int face_on_material_boundary(const element* face, const unsigned char* selection, int n_sel);

// The nearest curve that is not a periodic copy: 1 with its point, tangent and id.
[[nodiscard]] int nearest_curve(const float point[3], float out_point[3], float out_tangent[3], int* out_curve);
// The curve nearest to the edge's midpoint (and that point), -1 when none.
[[nodiscard]] int edge_curve(base_vertex* u, base_vertex* w, float out_point[3]);
// 1 when the edge between two curve or point nodes follows a curve.
[[nodiscard]] int curve_edge_test(base_vertex* u, base_vertex* w, int strict);

// Calls cb once for every mesh face whose lowest-numbered node (twins included) is v: its nodes,
// its one or two tetrahedra and their nodes off the face (second null for a face of one
// tetrahedron, reported only with with_single), and whether the two sides meet across the
// periodic boundary.
using vertex_face_fn = void (*)(base_vertex* const nodes[3], element* const tets[2], base_vertex* const apex[2],
                                int across_periodic, void* value);
void enumerate_vertex_faces(base_vertex* v, vertex_face_fn cb, int with_single, void* value);

// Builds the model's search trees (surfaces, families, curves) on the calling thread, so that
// worker threads only read them.
void warm_model_trees();

// BAR_2 elements on the mesh edges that follow the model's curves (without force only when the
// mesh holds at most max_bar_elements bars).
void compute_bars(smoother_mesh& mesh, int force, int edge_flag);
void create_bars(edge_entry* e, smoother_mesh& mesh);

}  // namespace gridbrick
