// Flattening of line and surface elements, surface areas, Gauss measures of mesh elements and
// coordinates, and the "Volume/Area/Length" metric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>

#include "../mesh/mesh_test_util.h"
#include "element_fixtures.h"
#include "quality/jacobian_measure.h"
#include "quality/surface_area.h"

namespace gridbrick {
namespace {

using namespace fixtures;
using testing_mesh::add_element;
using testing_mesh::add_vertex;

// Checks numeric results of the flattening, surface area, Gauss measure and "Volume/Area/Length"
// functions against values worked out by hand on small fixture elements. Rows of element, type and
// expected value are looped over where one rule covers many types, and separate loops pass types a
// metric must refuse. The message test installs a printer that appends to this shared string, so
// the string has to be emptied before each call whose text is compared. That printer is set
// process-wide and is put back to null before the test ends.
std::string g_printed;
// Formats into a fixed buffer and appends, so several messages from one call would show up joined.
// Text past 255 characters is cut, while the return value is still the full length, as with
// printf.
int capture(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_printed += buf;
  return n;
}
// Stands in for a printer passed per call; it drops its text, so a message routed here would leave
// g_printed empty and fail the comparison.
int other_printer(const char*, ...) { return 0; }

TEST(FlattenElementNodes, RigidMotionIntoThePlane) {
  nodes27 q = make({{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(flatten_element_nodes(q.p, QUAD_4), 0);
  // The last corner (1, 0, 0) goes to the origin and the rest turn a quarter about it: (1, 1, 0)
  // is first shifted to (0, 1, 0), then turned to (-1, 0, 0).
  const vec3 want[4] = {{-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}, {0, 0, 0}};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(q.p[k].dist(want[k]), 0.0, 1e-12) << k;

  // The second and third corners lie on a diagonal, so the outline crosses itself and the return
  // value is 1.
  nodes27 bow = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  EXPECT_EQ(flatten_element_nodes(bow.p, QUAD_4), 1);

  nodes27 tet = corner_tetra();
  const nodes27 before = tet;
  EXPECT_EQ(flatten_element_nodes(tet.p, TETRA_4), 0);
  // A solid has no plane to be laid into, so its nodes must come back bit for bit, hence the exact
  // comparison.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(tet.p[k].dist(before.p[k]), 0.0);
}

TEST(FlattenElementNodes, CollapsedQuadPrintsOncePerSamplePoint) {
  g_printed.clear();
  testing::internal::CaptureStdout();
  nodes27 q = make({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}});
  EXPECT_EQ(flatten_element_nodes(q.p, QUAD_4), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  int normals = 0, planes = 0;
  // Stepping one character past each hit keeps find from returning the same match forever.
  for (size_t at = 0; (at = out.find("Illegal normal vector!\n", at)) != std::string::npos; ++at) ++normals;
  for (size_t at = 0; (at = out.find("Illegal r/s plane!\n", at)) != std::string::npos; ++at) ++planes;
  EXPECT_EQ(normals, 4);
  EXPECT_EQ(planes, 4);
  // Even without a usable normal the nodes are still moved to the origin, and the call above
  // reports 0.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(q.p[k].length2(), 0.0);
}

TEST(SurfaceArea, ElementsAndTheirQuadraticForms) {
  // Three right triangles of 0.5 each, plus the slanted equilateral face of side sqrt(2), whose
  // area is sqrt(3) / 4 * 2.
  const double tet_area = 1.5 + std::sqrt(3.0) / 2;
  struct row {
    const char* name;
    nodes27 e;
    int type;
    double area;
  } rows[] = {
      {"hexa8", unit_cube(), HEXA_8, 6.0},
      {"hexa20", straight_quadratic(unit_cube(), HEXA_20), HEXA_20, 6.0},
      {"hexa27", straight_quadratic(unit_cube(), HEXA_27), HEXA_27, 6.0},
      {"tetra4", corner_tetra(), TETRA_4, tet_area},
      {"tetra10", straight_quadratic(corner_tetra(), TETRA_10), TETRA_10, tet_area},
      {"penta6", right_prism(), PENTA_6, 3.0 + std::sqrt(2.0)},
      {"penta15", straight_quadratic(right_prism(), PENTA_15), PENTA_15, 3.0 + std::sqrt(2.0)},
      {"penta18", straight_quadratic(right_prism(), PENTA_18), PENTA_18, 3.0 + std::sqrt(2.0)},
      {"pyra5", tall_pyramid(), PYRA_5, 4.0 + 4 * std::sqrt(1.5 * 1.5 + 1.0)},
      {"pyra13", straight_quadratic(tall_pyramid(), PYRA_13), PYRA_13, 4.0 + 4 * std::sqrt(1.5 * 1.5 + 1.0)},
      {"pyra14", straight_quadratic(tall_pyramid(), PYRA_14), PYRA_14, 4.0 + 4 * std::sqrt(1.5 * 1.5 + 1.0)},
      {"tri3", corner_tetra(), TRI_3, 0.5},
      {"tri6", straight_quadratic(corner_tetra(), TRI_6), TRI_6, 0.5},
      {"quad8", straight_quadratic(box(2, 3, 1), QUAD_8), QUAD_8, 6.0},
  };
  for (const row& c : rows) {
    double v = -1;
    EXPECT_EQ(surface_area_metric(c.e.p, c.type, &v, nullptr), 0) << c.name;
    EXPECT_NEAR(v, c.area, 1e-12) << c.name;
  }
  // Types without a surface, and numbers outside the type range, return 1 and overwrite the output
  // with undefined_quality.
  for (int type : {int(BAR_2), int(NODE), int(POLYGON), int(QUAD_4_X), int(TRI_3_X), -1, 25}) {
    double v = 0;
    EXPECT_EQ(surface_area_metric(unit_cube().p, type, &v, nullptr), 1) << type;
    EXPECT_EQ(v, undefined_quality);
  }
  double a = 5;
  // An 8-node hexahedron is not a quadratic form: the call fails and resets the 5 to zero.
  EXPECT_EQ(quadratic_surface_area(unit_cube().p, HEXA_8, a), 1);
  EXPECT_EQ(a, 0.0);
}

TEST(JacobianMeasure, CoordinatesInLibraryOrder) {
  const nodes27 t = unit_cube_tensor();
  // With a null element the corners are read onward from the first node's coordinates, so the
  // nodes must lie contiguously in memory.
  EXPECT_NEAR(jacobian_measure(nullptr, 3, 2, 0, nullptr, t.p[0].pt, HEXA_8), 1.0, 1e-14);
  // The same cube with its corners in cyclic order is bow-tied in library order.
  const nodes27 c = unit_cube();
  EXPECT_EQ(jacobian_measure(nullptr, 3, 2, 0, nullptr, c.p[0].pt, HEXA_8), 0.0);
  EXPECT_NEAR(jacobian_measure(nullptr, 3, 2, 0, nullptr, corner_tetra().p[0].pt, TETRA_4), 1.0 / 6, 1e-14);
  const nodes27 tri = make({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // The triangle's sides are sqrt(2), giving sqrt(3) / 4 * 2, about 0.866.
  EXPECT_NEAR(jacobian_measure(nullptr, 2, 3, 0, nullptr, tri.p[0].pt, TRI_3), std::sqrt(3.0) / 2, 1e-12);
  // Seven is not an accepted number of integration points, and the next call asks for a surface
  // measure of a solid; both give exactly 0.
  EXPECT_EQ(jacobian_measure(nullptr, 3, 7, 0, nullptr, t.p[0].pt, HEXA_8), 0.0);
  EXPECT_EQ(jacobian_measure(nullptr, 2, 2, 0, nullptr, t.p[0].pt, HEXA_8), 0.0);
  // Dimension 0 gives the hexahedron the same volume as dimension 3.
  EXPECT_NEAR(jacobian_measure(nullptr, 0, 2, 0, nullptr, t.p[0].pt, HEXA_8), 1.0, 1e-14);
  for (int dim : {0, 1, 2, 3}) {
    EXPECT_EQ(jacobian_measure(nullptr, dim, 2, 0, nullptr, t.p[0].pt, QUAD_4_X), 0.0);
    EXPECT_EQ(jacobian_measure(nullptr, dim, 2, 0, nullptr, t.p[0].pt, POLYGON), 0.0);
  }
  const nodes27 bar = make({{0, 0, 0}, {3, 4, 0}});
  EXPECT_NEAR(jacobian_measure(nullptr, 1, 2, 0, nullptr, bar.p[0].pt, BAR_2), 5.0, 1e-14);
}

TEST(JacobianMeasure, ElementMessagesGoToTheFirstPrinter) {
  std_mesh m;
  std::vector<base_vertex*> v;
  const nodes27 c = unit_cube();  // cyclic: in library order a bow-tie
  for (int k = 0; k < 8; ++k) v.push_back(add_vertex(m, c.p[k].pt[0], c.p[k].pt[1], c.p[k].pt[2]));
  element* e = add_element(m, HEXA_8, v);
  // A number set by hand lets the expected warning text be written out in full.
  e->set_number(41);
  g_printed.clear();
  set_jacobian_measure_printer(&capture);
  // The printer installed beforehand wins over the one passed in this call.
  EXPECT_EQ(jacobian_measure(e, 3, 2, 0, &other_printer, nullptr, 0), 0.0);
  EXPECT_EQ(g_printed, "Warning !! Sign of determinant changes for element 41\n");
  g_printed.clear();
  EXPECT_EQ(jacobian_measure(e, 3, 7, 0, &other_printer, nullptr, 0), 0.0);
  EXPECT_EQ(g_printed, "Illegal number of integration points specified\n");
  g_printed.clear();
  // A fourth argument of 1 silences the message but leaves the result at 0.
  EXPECT_EQ(jacobian_measure(e, 3, 7, 1, &other_printer, nullptr, 0), 0.0);
  EXPECT_EQ(g_printed, "");
  // The installed printer outlives the test, so it is cleared to keep later tests from writing
  // into g_printed.
  set_jacobian_measure_printer(nullptr);

  std_mesh m2;
  std::vector<base_vertex*> w;
  const nodes27 t = unit_cube_tensor();
  for (int k = 0; k < 8; ++k) w.push_back(add_vertex(m2, t.p[k].pt[0], t.p[k].pt[1], t.p[k].pt[2]));
  element* good = add_element(m2, HEXA_8, w);
  EXPECT_NEAR(jacobian_measure(good, 3, 2, 0, nullptr, nullptr, 0), 1.0, 1e-14);
}

TEST(VolumeAreaLength, MetricOrderAndUncoveredTypes) {
  struct row {
    const char* name;
    nodes27 e;
    int type;
    double value;
  } rows[] = {
      {"hexa8", unit_cube(), HEXA_8, 1.0},
      {"hexa20", straight_quadratic(box(1, 2, 4), HEXA_20), HEXA_20, 8.0},
      {"hexa27", straight_quadratic(box(1, 2, 4), HEXA_27), HEXA_27, 8.0},
      {"quad4", box(2, 3, 1), QUAD_4, 6.0},
      {"quad9", straight_quadratic(box(2, 3, 1), QUAD_9), QUAD_9, 6.0},
      {"tetra10", straight_quadratic(corner_tetra(), TETRA_10), TETRA_10, 1.0 / 6},
      {"pyra5", unit_pyramid(), PYRA_5, 1.0 / 3},
      {"bar3", make({{0, 0, 0}, {0, 0, 2}, {0, 0, 1}}), BAR_3, 2.0},
  };
  for (const row& c : rows) {
    // The metric gets a copy, so the exact comparison below can show that it leaves the nodes
    // where they were.
    nodes27 copy = c.e;
    double v = -1;
    EXPECT_EQ(volume_area_length_metric(copy.p, c.type, &v, nullptr), 0) << c.name;
    EXPECT_NEAR(v, c.value, 1e-12) << c.name;
    for (int k = 0; k < c.e.n; ++k) EXPECT_EQ(copy.p[k].dist(c.e.p[k]), 0.0) << c.name;
  }
  // Unlike the surface area metric, this one measures bars, as the length 2 above shows, so no bar
  // is among the refused types.
  for (int type : {int(NODE), int(POLYGON), int(QUAD_8_X), int(TRI_6_X), -1, 25}) {
    double v = 0;
    EXPECT_EQ(volume_area_length_metric(unit_cube().p, type, &v, nullptr), 1) << type;
    EXPECT_EQ(v, undefined_quality);
  }
}

}  // namespace
}  // namespace gridbrick
