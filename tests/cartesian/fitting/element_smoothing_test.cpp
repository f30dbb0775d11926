// The hexahedral smoothing step of the modes: the vertex-wise smoother on the current mesh.
#include "cartesian/fitting/element_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "mesh/std_mesh.h"
#include "models/hex_block.h"
#include "models/tet_block.h"
#include "quality/hexa_quality.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_smoothing_log;
int capture_smoothing(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_smoothing_log += buf;
  return n;
}

double worst_ratio(std_mesh& m) {
  double worst = 1.0;
  (void)m.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        vec3 p[8];
        for (int c = 0; c < 8; ++c) p[c] = e->vert(c)->position();
        double& w = *static_cast<double*>(u);
        w = std::min(w, hexa_jacobian_ratio(p));
      },
      &worst);
  return worst;
}

TEST(ElementSmoothing, TheAngleSmootherRaisesTheWorstHexahedronOfTheCurrentMesh) {
  bench_models::hex_block b(4, 0, false);
  // One inner vertex pushed towards a corner makes the worst hexahedra; the vertex-wise smoother
  // moves the vertices the earlier passes marked.
  base_vertex* v = b.at(2, 2, 2);
  v->set_position(vec3(2.35, 2.3, 2.25));
  v->set_mark(1);
  const double before = worst_ratio(b.mesh);
  const printer_fn saved_printer = message_print_fn;
  message_print_fn = &capture_smoothing;
  g_smoothing_log.clear();
  CartMesh cart;
  cart.uns_mesh = &b.mesh;
  EXPECT_EQ(smooth_hexas_by_angle(cart), 0);
  message_print_fn = saved_printer;
  remove_mesh_queues(&b.mesh);
  EXPECT_NE(g_smoothing_log.find("smoothing hexas by unstruct angle smoother...\n"), std::string::npos);
  EXPECT_GT(worst_ratio(b.mesh), before);
  // The block's outer vertices are fixed.
  EXPECT_EQ(b.at(0, 0, 0)->position().pt[0], 0.0);
  EXPECT_EQ(b.at(4, 4, 4)->position().pt[2], 4.0);
}

// A jittered block of tetrahedra as the current mesh: inner vertices of dimension 3, the others 2.
struct tet_block_mesh {
  std_mesh* mesh = std_mesh_create();
  std::vector<base_vertex*> v;
  bench_models::tet_block b{4, 0.45, 7};
  tet_block_mesh() {
    for (std::size_t i = 0; i < b.pts.size(); ++i) {
      base_vertex* x = mesh->new_vertex();
      x->set_position(b.pts[i]);
      const vec3& p = b.pts[i];
      const bool inner = p.pt[0] > 0.5 && p.pt[0] < b.n - 0.5 && p.pt[1] > 0.5 && p.pt[1] < b.n - 0.5 &&
                         p.pt[2] > 0.5 && p.pt[2] < b.n - 0.5;
      x->set_dim(inner ? 3 : 2);
      v.push_back(x);
    }
    for (long t = 0; t < b.n_tets(); ++t) {
      base_vertex* q[4];
      for (int k = 0; k < 4; ++k) q[k] = v[std::size_t(b.tets[std::size_t(4 * t + k)])];
      mesh->new_element(TETRA_4)->connect(q, int(t), 2);
    }
  }
  ~tet_block_mesh() {
    remove_mesh_queues(mesh);
    std_mesh_delete(mesh);
  }
  // The inner vertices, in index order.
  std::vector<base_vertex*> inner() const {
    std::vector<base_vertex*> out;
    for (base_vertex* x : v)
      if (x->dim() == 3) out.push_back(x);
    return out;
  }
  // Runs the hexa-core words on the block; the positions after, by vertex index.
  std::vector<vec3> smooth(bool hold) {
    const printer_fn saved_printer = message_print_fn;
    message_print_fn = &capture_smoothing;
    const int rc = hold ? run_smooth_words_holding_couplings(mesh, hexcore_smooth_words())
                        : run_smooth_words(mesh, hexcore_smooth_words());
    message_print_fn = saved_printer;
    EXPECT_EQ(rc, 0) << g_smoothing_log;
    std::vector<vec3> after;
    for (base_vertex* x : v) after.push_back(x->position());
    return after;
  }
};

// A coupling ties a level step's finer nodes to the coarse face they lie on: the smoothing that
// follows the fill may neither move nor remove one of them, though it moves the nodes beside them.
TEST(ElementSmoothing, HoldingTheCouplingsKeepsEveryNodeTheyNameWhereItWas) {
  std::vector<bool> moved_free;
  {
    tet_block_mesh free_run;
    const std::vector<vec3> after = free_run.smooth(false);
    for (std::size_t i = 0; i < after.size(); ++i) moved_free.push_back(after[i].dist(free_run.b.pts[i]) > 0);
  }
  tet_block_mesh held;
  const std::vector<base_vertex*> inner = held.inner();
  ASSERT_EQ(inner.size(), 27u);
  // Thirteen inner vertices named by one coupling (four coarse, nine fine), the others free.
  base_vertex* coarse[4] = {inner[0], inner[2], inner[6], inner[8]};
  base_vertex* fine[9];
  for (int k = 0; k < 9; ++k) fine[k] = inner[std::size_t(9 + k)];
  ASSERT_EQ(held.mesh->add_coupling(2, 2, coarse, 3, 3, fine), 1);
  std::vector<base_vertex*> named(coarse, coarse + 4);
  named.insert(named.end(), fine, fine + 9);
  int named_moved_free = 0;
  for (base_vertex* x : named) {
    const auto at = std::find(held.v.begin(), held.v.end(), x) - held.v.begin();
    named_moved_free += moved_free[std::size_t(at)] ? 1 : 0;
  }
  ASSERT_GT(named_moved_free, 0) << "without the hold the smoothing moves some of the named vertices";
  const std::vector<vec3> after = held.smooth(true);
  int others_moved = 0;
  for (std::size_t i = 0; i < held.v.size(); ++i) {
    base_vertex* x = held.v[i];
    const bool is_named = std::find(named.begin(), named.end(), x) != named.end();
    if (is_named) {
      EXPECT_EQ(after[i].dist(held.b.pts[i]), 0.0) << "vertex " << i;
      EXPECT_NE(x->first(), nullptr) << "vertex " << i << " was removed";
    } else {
      others_moved += after[i].dist(held.b.pts[i]) > 0 ? 1 : 0;
    }
  }
  EXPECT_GT(others_moved, 0);
}

}  // namespace
}  // namespace gridbrick
