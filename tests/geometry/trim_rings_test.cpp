// The repair of self-crossing rings and the attempts of the piece triangulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/trim_rings.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// A ring of the points in order.
struct ring {
  std::vector<uv_node> nodes;
  explicit ring(const std::vector<double>& uv) : nodes(uv.size() / 2) {
    for (size_t k = 0; k < nodes.size(); ++k) {
      nodes[k].u = uv[2 * k], nodes[k].v = uv[2 * k + 1];
      nodes[k].next = &nodes[(k + 1) % nodes.size()];
    }
  }
};

std::vector<double> walk(const uv_node* h) {
  std::vector<double> out;
  const uv_node* p = h;
  do {
    out.push_back(p->u);
    out.push_back(p->v);
    p = p->next;
  } while (p != h);
  return out;
}

TEST(TrimRings, ASelfCrossingRingIsUntangled) {
  struct fix_case {
    const char* name;
    std::vector<double> in, out;
    int repairs;
  };
  const fix_case cases[] = {
      {"bow tie", {0, 0, 1, 1, 1, 0, 0, 1}, {0, 0, 1, 0, 1, 1, 0, 1}, 1},
      {"crossing the closing edge", {0, 0, 1, 0, 0, 1, 1, 1}, {0, 0, 1, 0, 1, 1, 0, 1}, 1},
      {"square", {0, 0, 1, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 1, 1, 0, 1}, 0},
      {"three nodes", {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, 0},
  };
  for (const fix_case& c : cases) {
    SCOPED_TRACE(c.name);
    ring r(c.in);
    uv_node* heads[1] = {&r.nodes[0]};
    EXPECT_EQ(fix_over_crossing(1, heads), c.repairs);
    EXPECT_EQ(walk(heads[0]), c.out);
  }
}

class TrimPieceAttempts : public FreshModelTest {
 protected:
  int load(std::string* said) {
    pj_delete_model(0);
    clear_family_table();
    g_out.clear();
    testing::internal::CaptureStdout();
    const int rc = read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_plate_hole.geodef").c_str(), 0.0, capture, 0,
                              0, 0, nullptr);
    *said = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
};

TEST_F(TrimPieceAttempts, AnOpenChainInsideAPieceIsSaidOncePerErrorFlag) {
  std::string said;
  ASSERT_EQ(load(&said), 0) << said;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->grid_nu, 2);
  // The first cell, holding a chain that ends inside it.
  param_subsurface piece;
  piece.owner = s;
  piece.index_lo[0] = piece.index_lo[1] = 0;
  piece.index_hi[0] = piece.index_hi[1] = 1;
  const double lo = s->grid_u[0], hi = s->grid_u[1];
  uv_chain c;
  c.pnts = {lo + 0.1 * (hi - lo), lo + 0.1 * (hi - lo), lo + 0.5 * (hi - lo), lo + 0.4 * (hi - lo)};
  piece.edit().loops.push_back(c);
  int error = 0;
  testing::internal::CaptureStdout();
  (void)triangulate_trimmed_piece(s, &piece, 0, &error);
  piece.edit().no_triangles = 0;
  (void)triangulate_trimmed_piece(s, &piece, 0, &error);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, 1);
  const std::string line = "possible error(2) in trim curves for for surface plate\n";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("possible error(3)"), std::string::npos) << out;
  // The chain keeps its surface points.
  ASSERT_EQ(piece.loops3D().size(), 1u);
  EXPECT_EQ(piece.loops3D()[0].npnts(), 2);
}

}  // namespace
}  // namespace gridbrick
