// Relocation of one volume vertex: a local model of every element around it (tetrahedra,
// hexahedron corners, pyramid apexes as two tetrahedra, pyramid bases, prisms), a search for a
// position that raises the worst of their qualities (gradients and a line search, the curve
// tangent, or the prism-layer Laplace rule), and the mesh checks that keep or undo the move.
#pragma once

#include <vector>

#include "geoprim/coords.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;

// One element model: its mesh element, kind (TETRA_4, PENTA_6, PYRA_5 or TETRA_10 type code),
// cached quality and the moving vertex's local index. Tetrahedron models hold the opposite face
// prepared towards the vertex; prism, pyramid and ten-node models all node positions of their
// element (a ten-node corner model moves the corner's three mid-edge nodes by half its
// displacement).
struct model_element {
  element* el = nullptr;
  int kind = 0;
  float quality = 0.0f;
  int local = 0;
  int n_nodes = 0;
  base_vertex* nodes[10] = {};
  vec3 pos[10];
  prepared_face face{};
  // A model of the periodic twin's elements: they rate the vertex at frame(p), the twin's place
  // (frame: a 3x3 matrix by rows, then the shift, held by the vertex model); null otherwise.
  const double* frame = nullptr;
};

struct vertex_model {
  base_vertex* v = nullptr;
  int parallel = 0;
  const tet_quality_ops* ops = nullptr;
  std::vector<model_element> el;
  int n_tets = 0;  // hexahedron corners and pyramid-apex models included
  int n_prisms = 0;
  int n_pyramid_bases = 0;
  int n_hexas = 0;
  int n_tet10 = 0;
  int n_boundary_edges = 0;
  // The vertex is a mid-edge node of a ten-node tetrahedron on a surface; a ten-node tetrahedron
  // of it has a mid-edge node on a curve.
  int mid_on_surface = 0;
  int tet10_curve_mid = 0;
  base_vertex* boundary_edges[20][2] = {};
  base_vertex* boundary_centre[20] = {};  // the vertex (or its twin) the edge lies opposite
  // A vertex with a periodic twin moves with it: twin takes the place frame gives the vertex's.
  base_vertex* twin = nullptr;
  double frame[12] = {};
  int projection_failed = 0;  // the surface vertex found no surface to slide on
  void clear();
};

// The place of p in the frame of a twin-side model (p itself for the vertex's own models).
[[nodiscard]] vec3 model_point(const model_element& m, const vec3& p);

// 0 when the vertex may be moved (models built), 1 when it may not.
[[nodiscard]] int build_vertex_model(vertex_model& node, base_vertex* v, const element_selector* selector,
                                     printer_fn printer, int parallel, const tet_quality_ops* ops);
// Rates every model at p (caching each quality); the smallest and second-smallest quality with
// their model indices.
void compute_ratios(const vec3& p, vertex_model& node, int worst_index[2], float worst[2]);
// The quality of one model with the vertex at p (cached in the model).
double model_element_ratio(model_element& m, const vec3& p, const tet_quality_ops* ops);

// What a relocation asks of the caller when it runs without the mesh: a refinement is due.
// defer_queue (set by the caller): the moved vertex's elements are rated for the checks without
// touching the quality queues; the caller refreshes them after the stage, in relocation order,
// so that parallel workers do not contend for the queues' lock.
// projection_failed: the surface vertex found no surface to slide on and kept its place; with an
// outcome the caller reports such vertices once, without one the relocation prints the error.
struct relocation_outcome {
  int moved = 0;
  int refine_due = 0;
  int defer_queue = 0;
  int projection_failed = 0;
};

// 1 when the vertex was moved. A null mesh (workers) never edits: a due refinement is reported
// in outcome instead.
int relocate_vertex(base_vertex* v, int flags, float violate, const element_selector* selector, unstruct_mesh* mesh,
                    printer_fn printer, int parallel, const tet_quality_ops* ops, relocation_outcome* outcome = nullptr);
int relocate_with_models(base_vertex* v, int flags, const element_selector* selector, unstruct_mesh* mesh,
                         printer_fn printer, int interior_limit, int boundary_limit, int parallel,
                         const tet_quality_ops* ops, relocation_outcome* outcome = nullptr);

// True when the faces opposite the vertex in its tetrahedra close around it.
[[nodiscard]] bool tet_link_closed(const vertex_model& node);
// Mean length of the edges at the vertex (0 without edges).
[[nodiscard]] double vertex_local_size(base_vertex* v);

// The line-search objective of a model list: quality of model index at p + t d.
struct line_search_context {
  vertex_model* node;
  vec3 p;
  vec3 d;
};
double line_search_quality(int index, double t, void* context);

}  // namespace gridbrick
