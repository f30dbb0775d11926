/*
 * Tests check_edge on tetrahedra built around one shared edge on the z axis. EdgeFans creates that
 * edge, places wing nodes by angle and joins neighbouring ones into tetrahedra, so each test
 * describes its layout in degrees. The expected codes are 0 for an acceptable edge, 1 for a
 * malformed one and 2 for overlapping tetrahedra.
 */
#include "smoothing/smooth/edge_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

// Tetrahedra around the z axis edge (0,0,0)-(0,0,1), each spanning the given angles (degrees).
struct EdgeFans {
  smoother_mesh m;
  base_vertex* e0;
  base_vertex* e1;
  base_vertex* at(double degrees) {
    const double t = degrees * M_PI / 180.0;
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(std::cos(t), std::sin(t), 0.5));
    return p;
  }
  EdgeFans() {
    e0 = m.new_vertex();
    e0->set_position(vec3(0, 0, 0));
    e1 = m.new_vertex();
    e1->set_position(vec3(0, 0, 1));
  }
  void tet(base_vertex* a, base_vertex* b) {
    base_vertex* n[4] = {e0, e1, a, b};
    // Swapping the wing nodes makes the volume positive, so callers may give them in either order.
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    m.new_element(TETRA_4)->connect(n, 0, 1);
  }
  // A fan through the angles, consecutive pairs making the tetrahedra.
  void fan(std::vector<double> degrees) {
    // Each fan creates its own nodes, so two fans share nothing but the axis edge, even where
    // their angles coincide.
    base_vertex* prev = at(degrees[0]);
    for (std::size_t k = 1; k < degrees.size(); ++k) {
      base_vertex* next = at(degrees[k]);
      tet(prev, next);
      prev = next;
    }
  }
};

TEST(EdgeCheck, ClosedRingIsFineEvenWhenBadlyShaped) {
  EdgeFans f;
  // The step from 5 to 190 degrees spans 185, more than a half turn, yet the three tetrahedra
  // still close the ring through their shared nodes.
  base_vertex* r[3] = {f.at(0), f.at(5), f.at(190)};
  for (int k = 0; k < 3; ++k) f.tet(r[k], r[(k + 1) % 3]);
  EXPECT_EQ(check_edge(f.e0, f.e1), 0);
}

TEST(EdgeCheck, OpenFanFoldedOverAFullTurnOverlaps) {
  EdgeFans f;
  // Four steps of 100 degrees make 400, so the last tetrahedron covers the first one again by 40
  // degrees.
  f.fan({0, 100, 200, 300, 400});
  EXPECT_EQ(check_edge(f.e0, f.e1), 2);
  EdgeFans g;
  g.fan({0, 100, 200});
  EXPECT_EQ(check_edge(g.e0, g.e1), 0);
}

TEST(EdgeCheck, SeparateFansByWhetherTheyInterpenetrate) {
  EdgeFans apart;
  apart.fan({0, 60});
  apart.fan({180, 240});
  EXPECT_EQ(check_edge(apart.e0, apart.e1), 1);  // four single wings do not close around the edge
  EdgeFans into;
  into.fan({0, 60});
  // This fan overlaps the first between 30 and 60 degrees.
  into.fan({30, 90});
  EXPECT_EQ(check_edge(into.e0, into.e1), 2);
}

TEST(EdgeCheck, AWingNodeOfThreeTetrahedraIsMalformed) {
  EdgeFans f;
  base_vertex* w = f.at(0);
  f.tet(w, f.at(60));
  f.tet(w, f.at(-60));
  f.tet(w, f.at(180));
  EXPECT_EQ(check_edge(f.e0, f.e1), 1);
}

}  // namespace
}  // namespace gridbrick
