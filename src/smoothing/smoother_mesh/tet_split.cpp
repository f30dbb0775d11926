// Splitting one tetrahedron into four at a vertex.
#include "smoothing/smoother_mesh/tet_split.h"

#include <cmath>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Piece k is the tetrahedron's node list with node k replaced by the vertex: every piece keeps the
// orientation of the tetrahedron when the vertex lies inside it.
void piece_nodes(const element* t, base_vertex* v, int k, base_vertex* out[4]) {
  // For k = 2 the piece is nodes 0, 1, v, 3.
  for (int i = 0; i < 4; ++i) out[i] = i == k ? v : t->vert(i);
}

}  // namespace

double split_tetra_quality(element* tetra, base_vertex* vertex) {
  // -1.0 is below any rating the loop can return, so it marks a split that is not possible.
  if (vertex->dim() < 3 || !tetra->ismutable()) return -1.0;
  double q = 1.0;
  for (int k = 0; k < 4; ++k) {
    base_vertex* n[4];
    piece_nodes(tetra, vertex, k, n);
    // fabs drops the sign, so an inverted piece rates by magnitude and the result does not tell
    // whether the vertex lies inside.
    q = std::fmin(q, std::fabs(vertex_tet_quality(n[0], n[1], n[2], n[3])));
  }
  return q;
}

int split_tetra_at_vertex(element* tetra, base_vertex* vertex, void*, unstruct_mesh* mesh, int verbose, double limit,
                          double* quality) {
  GB_ASSERT(tetra != nullptr && vertex != nullptr && tetra->type() == TETRA_4);
  double q = 1.0;
  for (int k = 0; k < 4; ++k) {
    base_vertex* n[4];
    piece_nodes(tetra, vertex, k, n);
    q = std::fmin(q, std::fabs(vertex_tet_quality(n[0], n[1], n[2], n[3])));
    // Rejection comes before any change to the mesh. The quality reported is then the minimum up
    // to the failing piece, not over all four.
    if (q < limit) {
      if (quality) *quality = q;
      return 0;
    }
  }
  if (quality) *quality = q;
  // Without a mesh the call only judges the split: 1 means it meets the limit and nothing was
  // edited.
  if (!mesh) return 1;
  if (verbose) {
    vec3 p;
    vertex->get_double(p);
    myprintf("split tet %d (%d %d %d %d) at vertex %d (%g %g %g)\n", tetra->number(), tetra->vert(0)->number(),
             tetra->vert(1)->number(), tetra->vert(2)->number(), tetra->vert(3)->number(), vertex->number(), p.pt[0],
             p.pt[1], p.pt[2]);
  }
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  edit_observers* obs = store ? &store->observers() : nullptr;
  // Observers must be told while the tetrahedron still has its old nodes.
  if (obs) notify_before_edit(*obs, *mesh, &tetra, 1);
  // Nodes, id and external number are saved before disconnect, because the pieces are built from
  // them afterwards.
  base_vertex* old[4] = {tetra->vert(0), tetra->vert(1), tetra->vert(2), tetra->vert(3)};
  const int id = tetra->id();
  const int ext = tetra->extnum();
  tetra->disconnect(0);
  // The original element is reused as piece 0, so the split adds three elements, not four.
  element* made[4] = {tetra, nullptr, nullptr, nullptr};
  for (int k = 1; k < 4; ++k) {
    made[k] = mesh->new_element(TETRA_4);
    GB_ASSERT(made[k] != nullptr);
  }
  for (int k = 0; k < 4; ++k) {
    base_vertex* n[4];
    for (int i = 0; i < 4; ++i) n[i] = i == k ? vertex : old[i];
    // Each piece keeps the number it already has, while all four take the original's id.
    const int number = made[k]->number();
    made[k]->connect(n, number, id);
    // Only the reused element carries the external number on, so the split does not duplicate it.
    if (k == 0) made[k]->set_extnum(ext);
    if (verbose) myprintf("  tet %d: %d %d %d %d\n", number, n[0]->number(), n[1]->number(), n[2]->number(), n[3]->number());
  }
  // Sent once all four pieces are connected, so observers see the finished split.
  if (obs) notify_after_edit(*obs, *mesh, made, 4);
  return 1;
}

}  // namespace gridbrick
