// The repair of self-crossing rings and the attempts of the piece triangulation.
#include <gtest/gtest.h>

#include <cmath>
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

// Chain ends a hair apart on a box side come in the wrong order along the side when taken at face
// value: the way back in before the way out. The walk puts them in
// the order the chains run (and moves the end it swaps onto the other), so the piece keeps its
// trimmed area instead of overlapping rings.
TEST_F(TrimPieceAttempts, ChainEndsAHairApartOnASideAreWalkedInTheOrderTheChainsRun) {
  std::string said;
  ASSERT_EQ(load(&said), 0) << said;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->grid_nu, 2);
  ASSERT_GE(s->grid_nv, 2);
  const double lo[2] = {s->grid_u[0], s->grid_v[0]}, hi[2] = {s->grid_u[1], s->grid_v[1]};
  // Chains in the unit square of the box; the kept fraction of the box.
  struct order_case {
    const char* what;
    std::vector<std::vector<double>> chains;
    double kept;
  };
  const order_case cases[] = {
      // A V touching the bottom, its two chains crossing by 2e-4 of the box: the bottom's only pair.
      {"a V on the bottom", {{0, 0.5, 0.5001, 0}, {0.4999, 0, 1, 0.5}}, 0.75},
      // The same V beside a hump standing on the bottom: the bottom's last pair.
      {"a hump and a V on the bottom", {{0.1, 0, 0.3, 0.5, 0.5001, 0}, {0.4999, 0, 1, 0.5}}, 1 - 0.100025 - 0.124975},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    param_subsurface piece;
    piece.owner = s;
    piece.index_lo[0] = piece.index_lo[1] = 0;
    piece.index_hi[0] = piece.index_hi[1] = 1;
    for (const std::vector<double>& unit : c.chains) {
      uv_chain ch;
      for (size_t k = 0; k < unit.size(); ++k) ch.pnts.push_back(lo[k % 2] + unit[k] * (hi[k % 2] - lo[k % 2]));
      piece.edit().loops.push_back(ch);
    }
    int error = 0;
    g_out.clear();
    testing::internal::CaptureStdout();
    (void)triangulate_trimmed_piece(s, &piece, 0, &error);
    const std::string out = testing::internal::GetCapturedStdout() + g_out;
    EXPECT_EQ(error, 0) << out;
    ASSERT_GT(piece.n_triangles(), 0) << out;
    // Triangles that overlap or turn over show in the sum of their unsigned areas.
    double area = 0.0, unsigned_area = 0.0;
    for (int t = 0; t < piece.n_triangles(); ++t) {
      double p[3][2];
      for (int k = 0; k < 3; ++k) ASSERT_NE(get_point(piece.corner(t, k), &piece, p[k]), nullptr);
      const double a = 0.5 * ((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]));
      area += a;
      unsigned_area += std::fabs(a);
    }
    const double box = (hi[0] - lo[0]) * (hi[1] - lo[1]);
    EXPECT_NEAR(std::fabs(area) / box, c.kept, 1e-3);
    EXPECT_NEAR(unsigned_area / box, c.kept, 1e-3);
  }
}

}  // namespace
}  // namespace gridbrick
