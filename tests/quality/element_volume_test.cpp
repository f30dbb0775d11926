// Collapsed parent hexahedra of the solid types and the volume metrics.
#include <gtest/gtest.h>

#include "element_fixtures.h"
#include "quality/element_volume.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// Checks how solid elements are mapped onto one 27-slot parent hexahedron, and the volumes
// measured for them. Tetrahedra, prisms and pyramids fill the parent by repeating nodes, so
// several slots may hold the same point. The volume tests then compare straight-sided elements of
// each solid family with their known volumes, and check reversed node orders, a displaced face
// centre and types without a volume.
TEST(CollapsedHexaNodes, SlotsOfEveryFamily) {
  vec3 parent[27];
  const nodes27 tet = straight_quadratic(corner_tetra(), TETRA_10);
  ASSERT_EQ(collapsed_hexa_nodes(tet.p, TETRA_10, parent), 0);
  // Node 1 fills corner slots 1 and 2 and the apex, node 3, fills 4 to 7. A mid-edge slot between
  // two equal corners repeats that corner, as slot 9 does with node 1, while the vertical edges at
  // slots 17 and 18 share mid node 8.
  const int tmap[20] = {0, 1, 1, 2, 3, 3, 3, 3, 4, 1, 5, 6, 3, 3, 3, 3, 7, 8, 8, 9};
  for (int s = 0; s < 20; ++s) EXPECT_EQ(parent[s].dist(tet.p[tmap[s]]), 0.0) << s;

  const nodes27 pri = straight_quadratic(right_prism(), PENTA_18);
  ASSERT_EQ(collapsed_hexa_nodes(pri.p, PENTA_18, parent), 0);
  EXPECT_EQ(parent[22].dist(pri.p[11]), 0.0);
  EXPECT_EQ(parent[23].dist(pri.p[17]), 0.0);
  // Computed slots are plain means of eight slots, repeated nodes counted as often as they fill.
  EXPECT_NEAR(parent[24].dist(mean(pri, {0, 1, 2, 2, 6, 7, 2, 8})), 0.0, 1e-15);
  EXPECT_NEAR(parent[26].dist(mean(pri, {9, 10, 11, 11, 15, 16, 11, 17})), 0.0, 1e-15);

  const nodes27 pyr = straight_quadratic(unit_pyramid(), PYRA_14);
  ASSERT_EQ(collapsed_hexa_nodes(pyr.p, PYRA_14, parent), 0);
  EXPECT_EQ(parent[24].dist(pyr.p[13]), 0.0);
  EXPECT_EQ(parent[25].dist(pyr.p[4]), 0.0);
  // The side face over base edge 0-1 has its upper edge collapsed, so the apex counts three times
  // here too.
  EXPECT_NEAR(parent[20].dist(mean(pyr, {0, 1, 4, 4, 5, 4, 9, 10})), 0.0, 1e-15);

  for (int type : {int(TRI_3), int(QUAD_4), int(BAR_2), int(POLYGON), int(MIXED), -3, 99}) {
    // A rejected type must leave the parent array alone, which the marker 7 reveals.
    parent[0] = vec3(7, 7, 7);
    EXPECT_EQ(collapsed_hexa_nodes(tet.p, type, parent), 1);
    EXPECT_EQ(parent[0].pt[0], 7.0);
  }
}

TEST(VolumeMetric, ExactVolumesOfStraightElements) {
  struct row {
    const char* name;
    nodes27 e;
    int type;
    double volume;
  } rows[] = {
      {"cube", unit_cube(), HEXA_8, 1.0},
      {"box", box(2, 3, 5), HEXA_8, 30.0},
      {"tetra", corner_tetra(), TETRA_4, 1.0 / 6},
      {"prism", right_prism(), PENTA_6, 0.5},
      {"pyramid", unit_pyramid(), PYRA_5, 1.0 / 3},
      {"tetra10", straight_quadratic(corner_tetra(), TETRA_10), TETRA_10, 1.0 / 6},
      {"hexa20", straight_quadratic(box(1, 2, 4), HEXA_20), HEXA_20, 8.0},
      {"hexa27", straight_quadratic(box(1, 2, 4), HEXA_27), HEXA_27, 8.0},
      {"penta15", straight_quadratic(right_prism(), PENTA_15), PENTA_15, 0.5},
      {"penta18", straight_quadratic(right_prism(), PENTA_18), PENTA_18, 0.5},
      {"pyra13", straight_quadratic(unit_pyramid(), PYRA_13), PYRA_13, 1.0 / 3},
      {"pyra14", straight_quadratic(unit_pyramid(), PYRA_14), PYRA_14, 1.0 / 3},
  };
  for (const row& c : rows) {
    double v = 0, w = 0;
    EXPECT_EQ(volume_metric(c.e.p, c.type, &v, nullptr), 0) << c.name;
    EXPECT_NEAR(v, c.volume, 1e-12) << c.name;
    // The volume change metric gets the same single set of nodes, so it has to return the very
    // same number as the volume.
    EXPECT_EQ(volume_change_metric(c.e.p, c.type, &w, nullptr), 0);
    EXPECT_EQ(v, w);
  }
}

TEST(VolumeMetric, OrientationFaceCentreAndUncoveredTypes) {
  nodes27 rev = unit_cube();
  // Exchanging bottom and top reverses the orientation, yet the volume comes out as +1; the
  // tetrahedron below loses its sign in the same way.
  for (int k = 0; k < 4; ++k) std::swap(rev.p[k], rev.p[k + 4]);
  double v = 0;
  EXPECT_EQ(volume_metric(rev.p, HEXA_8, &v, nullptr), 0);
  EXPECT_NEAR(v, 1.0, 1e-15);
  nodes27 t = corner_tetra();
  std::swap(t.p[0], t.p[1]);
  EXPECT_EQ(volume_metric(t.p, TETRA_4, &v, nullptr), 0);
  EXPECT_NEAR(v, 1.0 / 6, 1e-15);

  const nodes27 h27 = straight_quadratic(unit_cube(), HEXA_27);
  double flat = 0, bulged = 0;
  ASSERT_EQ(volume_metric(h27.p, HEXA_27, &flat, nullptr), 0);
  // Node 25 is the centre of the top face, raised here from z = 1 to 1.3. Its quadratic shape
  // function averages (2/3)^2 = 4/9 over the face, so the exact gain is 0.3 * 4/9 = 0.133, well
  // above the 0.05 asked for.
  ASSERT_EQ(volume_metric(moved(h27, 25, {0.5, 0.5, 1.3}).p, HEXA_27, &bulged, nullptr), 0);
  EXPECT_GT(bulged, flat + 0.05);

  for (int type : {int(BAR_2), int(TRI_3), int(QUAD_4), int(NODE), int(POLYGON), -1, 25}) {
    v = 0;
    EXPECT_EQ(volume_metric(unit_cube().p, type, &v, nullptr), 1) << type;
    EXPECT_EQ(v, undefined_quality);
    // v already holds undefined_quality from the call before, so here the return value is the
    // telling check.
    EXPECT_EQ(volume_change_metric(unit_cube().p, type, &v, nullptr), 1);
    EXPECT_EQ(v, undefined_quality);
  }
}

}  // namespace
}  // namespace gridbrick
