// Sector volumes of linear and quadratic solids, their metrics and the per-vertex records.
#include <gtest/gtest.h>

#include "../mesh/mesh_test_util.h"
#include "element_fixtures.h"
#include "quality/element_volume.h"
#include "quality/sector_volume.h"
#include "quality/shape_functions.h"

namespace gridbrick {
namespace {

using namespace fixtures;
using testing_mesh::add_element;
using testing_mesh::add_vertex;

// In these shapes each corner gets an equal share of the volume: 30 / 8 = 3.75 for the box, (1/6)
// / 4 = 1/24 for the tetrahedron and 1 / 6 for the prism of base 0.5 and height 2. The return
// value is a status, and the volume comes back through v.
TEST(SectorVolume, LinearSolids) {
  double v = 0;
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(hexa_sector_volume(unit_cube().p, k, v), 0);
    EXPECT_NEAR(v, 0.125, 1e-13) << k;
    EXPECT_EQ(hexa_sector_volume(box(2, 3, 5).p, k, v), 0);
    EXPECT_NEAR(v, 3.75, 1e-12) << k;
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(tetra_sector_volume(corner_tetra().p, k, v), 0);
    EXPECT_NEAR(v, 1.0 / 24, 1e-14) << k;
  }
  const nodes27 prism = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}});
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(prism_sector_volume(prism.p, k, v), 0);
    EXPECT_NEAR(v, 1.0 / 6, 1e-13) << k;
  }
}

// The apex sector differs from the four base sectors, so the pyramid is not split evenly: 4 *
// 0.402778 + 0.388889 = 2.
TEST(SectorVolume, PyramidSectorsSumToItsVolume) {
  const nodes27 p = tall_pyramid();
  double sum = 0, v = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(pyramid_sector_volume(p.p, k, v), 0);
    EXPECT_NEAR(v, 0.402777777777839, 1e-12) << k;
    sum += v;
  }
  EXPECT_EQ(pyramid_sector_volume(p.p, 4, v), 0);
  EXPECT_NEAR(v, 0.388889, 1e-6);
  // Guards the apex value far more tightly than the six-digit literal above can.
  EXPECT_NEAR(sum + v, 2.0, 1e-12);
}

// A bad node index throws instead of returning a status. Index 4 is one past the last tetrahedron
// node.
TEST(SectorVolume, NodeOutsideTheElementIsABrokenInvariant) {
  double v = 0;
  EXPECT_ANY_THROW((void)tetra_sector_volume(corner_tetra().p, 4, v));
  EXPECT_ANY_THROW((void)pyramid_sector_volume(tall_pyramid().p, -1, v));
}

// Along each axis a corner slot owns a quarter of the cube and a middle slot a half. That gives
// 1/64 for corners, 1/32 for mid-edges, 1/16 for face centres and 1/8 for the centre, and 8/64 +
// 12/32 + 6/16 + 1/8 = 1.
TEST(SectorVolume, QuadraticSubBoxes) {
  // The unit cube's 27 slots at their parent positions scaled to [0, 1].
  vec3 slots[27];
  for (int s = 0; s < 27; ++s)
    slots[s] = vec3((1 + hexa_slot_position[s][0]) / 2, (1 + hexa_slot_position[s][1]) / 2,
                    (1 + hexa_slot_position[s][2]) / 2);
  double sum = 0;
  for (int s = 0; s < 27; ++s) {
    const double v = quadratic_sector_volume(slots, HEXA_27, s);
    // The slot order matters here: 0 to 7 are corners, 8 to 19 mid-edges, 20 to 25 face centres
    // and 26 the centre.
    const double want = s < 8 ? 1.0 / 64 : s < 20 ? 1.0 / 32 : s < 26 ? 1.0 / 16 : 1.0 / 8;
    EXPECT_NEAR(v, want, 1e-13) << s;
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // A slot past the end yields 0.0 here, while the linear sector functions throw.
  EXPECT_EQ(quadratic_sector_volume(slots, HEXA_27, 27), 0.0);
  double g[3] = {-0.7745966692415, 0, 0.7745966692415}, p[3][3];
  // Success is 1 and refusal is 4 here, unlike the 0 and 1 of the metrics. HEXA_8 has no slot 8,
  // and QUAD_4 is not a solid.
  EXPECT_EQ(sector_gauss_points(g, p, 8, HEXA_8), 4);
  EXPECT_EQ(sector_gauss_points(g, p, 0, QUAD_4), 4);
  EXPECT_EQ(sector_gauss_points(g, p, 0, HEXA_20), 1);
  // Slot 0 owns 0.5 to 1 of the parent axis, so the middle Gauss point 0 moves to 0.75. The first
  // index is the axis, the second the point.
  EXPECT_NEAR(p[0][1], 0.75, 1e-15);
}

TEST(SectorMetrics, ExtremesAndTheExpansionFactor) {
  struct row {
    const char* name;
    nodes27 e;
    int type;
    double mx, mn;
  } rows[] = {
      {"cube", unit_cube(), HEXA_8, 0.125, 0.125},
      {"box", box(2, 3, 5), HEXA_8, 3.75, 3.75},
      {"tetra", corner_tetra(), TETRA_4, 1.0 / 24, 1.0 / 24},
      {"pyramid", tall_pyramid(), PYRA_5, 0.402777777777839, 0.388888888888644},
  };
  for (const row& c : rows) {
    double v = 0;
    EXPECT_EQ(max_sector_volume_metric(c.e.p, c.type, &v, nullptr), 0);
    EXPECT_NEAR(v, c.mx, 1e-12) << c.name;
    EXPECT_EQ(min_sector_volume_metric(c.e.p, c.type, &v, nullptr), 0);
    EXPECT_NEAR(v, c.mn, 1e-12) << c.name;
    // Exactly 1 even for the pyramid, whose largest and smallest sectors have a ratio of about
    // 1.036, so the value returned is not that ratio.
    EXPECT_EQ(mesh_expansion_factor_metric(c.e.p, c.type, &v, nullptr), 0);
    EXPECT_EQ(v, 1.0);
  }
  for (int type : {int(TRI_3), int(QUAD_4), int(POLYGON), -1, 25}) {
    double v = 0;
    EXPECT_EQ(mesh_expansion_factor_metric(unit_cube().p, type, &v, nullptr), 1);
    EXPECT_EQ(v, undefined_quality);
    EXPECT_EQ(max_sector_volume_metric(unit_cube().p, type, &v, nullptr), 1);
    EXPECT_EQ(v, undefined_quality);
  }
}

TEST(SectorMetrics, QuadraticSolidsSumTheBoxesOfEachNode) {
  // A straight HEXA_27 cube: corners own one box (1/64), mid-edges 1/32, face centres 1/16.
  const nodes27 h27 = straight_quadratic(unit_cube(), HEXA_27);
  double v = 0;
  EXPECT_EQ(max_sector_volume_metric(h27.p, HEXA_27, &v, nullptr), 0);
  // The largest sector belongs to the centre node, which owns the 1/8 box.
  EXPECT_NEAR(v, 1.0 / 8, 1e-12);
  EXPECT_EQ(min_sector_volume_metric(h27.p, HEXA_27, &v, nullptr), 0);
  EXPECT_NEAR(v, 1.0 / 64, 1e-12);
  // TETRA_10: the apex node 3 fills eight slots of the collapsed parent, and the sectors of the
  // ten nodes make up the whole volume.
  const nodes27 t10 = straight_quadratic(corner_tetra(), TETRA_10);
  std_mesh m;
  std::vector<base_vertex*> vs;
  for (int k = 0; k < 10; ++k) vs.push_back(add_vertex(m, t10.p[k].pt[0], t10.p[k].pt[1], t10.p[k].pt[2]));
  element* e = add_element(m, TETRA_10, vs);
  diag_context ctx;
  // The element in the context leads the metric to the vertices on which it stores its records.
  node_map_set_data(node_map_init(&ctx), e);
  EXPECT_EQ(max_sector_volume_metric(t10.p, TETRA_10, &v, &ctx), 0);
  double total = 0;
  for (int k = 0; k < 10; ++k) {
    auto* r = static_cast<vertex_extreme_data*>(vs[size_t(k)]->find_app_data(APP_DATA_VERTEX_EXTREME));
    ASSERT_NE(r, nullptr) << k;
    EXPECT_EQ(r->min_element, e);
    // Each vertex belongs to this one element, so its recorded maximum is simply that node's own
    // sector volume.
    total += r->max_value;
  }
  // Each slot box goes to the node that fills it; the seven face and centre boxes of a 20-slot
  // parent have no node.
  vec3 slots[27];
  ASSERT_EQ(collapsed_hexa_nodes(t10.p, TETRA_10, slots), 0);
  double boxes = 0;
  for (int s = 0; s < 20; ++s) boxes += quadratic_sector_volume(slots, TETRA_10, s);
  EXPECT_NEAR(total, boxes, 1e-14);
  // The sum falls short of the tetrahedron's volume 1/6 by the boxes of slots 20 to 26.
  EXPECT_LT(total, 1.0 / 6);
  auto* apex = static_cast<vertex_extreme_data*>(vs[3]->find_app_data(APP_DATA_VERTEX_EXTREME));
  double apex_boxes = 0;
  // Slots 4 to 7 and the mid-edges 12 to 15 all collapse onto the apex, so their boxes add up in
  // one record.
  for (int s : {4, 5, 6, 7, 12, 13, 14, 15}) apex_boxes += quadratic_sector_volume(slots, TETRA_10, s);
  EXPECT_NEAR(apex->max_value, apex_boxes, 1e-15);
}

// A vertex record keeps the smallest and largest sector seen over the elements around it, together
// with the element that gave each. Volumes 1/6 and 1/3 give sectors of 1/24 and 2/24 at the shared
// vertex a.
TEST(SectorMetrics, TwoTetrahedraOnOneVertexKeepTheirExtremes) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0);
  base_vertex* c = add_vertex(m, 0, 1, 0);
  base_vertex* d = add_vertex(m, 0, 0, 1);
  base_vertex* f = add_vertex(m, 0, 0, -2);
  element* small = add_element(m, TETRA_4, {a, b, c, d});
  // Vertices b and c are swapped because f lies below the plane; this keeps the orientation the
  // same as in the small element.
  element* big = add_element(m, TETRA_4, {a, c, b, f});
  const nodes27 ps = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const nodes27 pb = make({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -2}});
  double v = 0;
  // A null context records nothing.
  EXPECT_EQ(min_sector_volume_metric(ps.p, TETRA_4, &v, nullptr), 0);
  EXPECT_EQ(a->find_app_data(APP_DATA_VERTEX_EXTREME), nullptr);
  diag_context ctx;
  node_map_set_data(node_map_init(&ctx), big);
  EXPECT_EQ(mesh_expansion_factor_metric(pb.p, TETRA_4, &v, &ctx), 0);
  // The context must name the element whose points are passed next, or the records would go to the
  // wrong vertices.
  node_map_set_data(&ctx, small);
  EXPECT_EQ(mesh_expansion_factor_metric(ps.p, TETRA_4, &v, &ctx), 0);
  // Evaluating the same element again must leave the stored extremes unchanged.
  EXPECT_EQ(mesh_expansion_factor_metric(ps.p, TETRA_4, &v, &ctx), 0);
  auto* r = static_cast<vertex_extreme_data*>(a->find_app_data(APP_DATA_VERTEX_EXTREME));
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->min_value, 1.0 / 24, 1e-14);
  EXPECT_EQ(r->min_element, small);
  EXPECT_NEAR(r->max_value, 2.0 / 24, 1e-13);
  EXPECT_EQ(r->max_element, big);
  // The node map sends metric position k to the element's own node: here reversed.
  diag_context rev;
  node_map_init(&rev);
  node_map_set_data(&rev, small);
  for (int k = 0; k < 4; ++k) rev.node_map[k] = uint8_t(3 - k);
  // Position 0 holds the coordinates of the element's node 3, matching the reversed map. Reversing
  // four nodes is two swaps, so the orientation is kept.
  const nodes27 pr = make({{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(max_sector_volume_metric(pr.p, TETRA_4, &v, &rev), 0);
  EXPECT_NE(d->find_app_data(APP_DATA_VERTEX_EXTREME), nullptr);
  // The records go with their vertices when the mesh is destroyed (the leak check shows it).
}

}  // namespace
}  // namespace gridbrick
