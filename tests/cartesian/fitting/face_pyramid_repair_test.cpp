// The repair of faces turned against their own element's centre, run through the check before
// writing: where no inner node can move, the wall nodes of the bent element slide along their
// walls (on the wall faces as they were) until every face pyramid is positive.
#include "cartesian/fitting/face_pyramid_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "cartesian/fitting/output_check.h"
#include "geoprim/primitives.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "mesher_fixture.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

namespace gridbrick {
namespace {

using FacePyramidRepair = test_models::MesherMeshTest;

// A channel one layer of hexahedra high between a floor and a ceiling, 3 x 3 cells, every node on
// a wall: the floor bends up by 0.45 per unit past x = 1.5 and the ceiling follows it at 0.05. The
// eight inner nodes (grid nodes 1 and 2 in x and y, on both walls) are moved across their walls
// by the offsets given.
struct channel {
  base_vertex* v[4][4][2] = {};  // [i][j][k]: k 0 on the floor, 1 on the ceiling
  std::vector<std::array<vec3, 3>> wall_triangles;  // the wall faces as made, about their centres
};

constexpr double k_height = 0.05, k_slope = 0.45;
double floor_at(double x) { return x > 1.5 ? k_slope * (x - 1.5) : 0.0; }

channel make_channel(unstruct_mesh& uns, const double (&offset)[2][2][2][2], bool points) {
  channel m;
  uns.set_family_name(1, "FLUID");
  uns.set_family_name(2, "FLOOR");
  uns.set_family_name(3, "CEILING");
  uns.set_family_name(4, "SIDE");
  uns.set_family_name(5, "POINTS");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 2; ++k) {
        vec3 p(i, j, 0);
        if (i >= 1 && i <= 2 && j >= 1 && j <= 2) {
          p.pt[0] += offset[k][i - 1][j - 1][0];
          p.pt[1] += offset[k][i - 1][j - 1][1];
        }
        p.pt[2] = floor_at(p.pt[0]) + k * k_height;
        base_vertex* v = uns.new_vertex();
        v->set_position(p);
        v->set_dim(2);
        m.v[i][j][k] = v;
        if (points) uns.new_element(NODE)->connect(&v, 0, 5);
      }
  auto quad = [&](base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family) {
    base_vertex* q[4] = {a, b, c, d};
    // The store keeps a quadrilateral's corners bit-coded, as a hexahedron's.
    base_vertex* stored[4] = {a, b, d, c};
    uns.new_element(QUAD_4)->connect(stored, 0, family);
    vec3 centre;
    for (base_vertex* x : q) centre += x->position() * 0.25;
    for (int s = 0; s < 4; ++s) m.wall_triangles.push_back({q[s]->position(), q[(s + 1) % 4]->position(), centre});
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      base_vertex* c[8];
      for (int n = 0; n < 8; ++n) c[n] = m.v[i + (n & 1)][j + ((n >> 1) & 1)][(n >> 2) & 1];
      uns.new_element(HEXA_8)->connect(c, 0, 1);
      for (int k = 0; k < 2; ++k)
        quad(m.v[i][j][k], m.v[i + 1][j][k], m.v[i + 1][j + 1][k], m.v[i][j + 1][k], 2 + k);
    }
  for (int s = 0; s < 3; ++s) {
    quad(m.v[s][0][0], m.v[s + 1][0][0], m.v[s + 1][0][1], m.v[s][0][1], 4);
    quad(m.v[s][3][0], m.v[s + 1][3][0], m.v[s + 1][3][1], m.v[s][3][1], 4);
    quad(m.v[0][s][0], m.v[0][s + 1][0], m.v[0][s + 1][1], m.v[0][s][1], 4);
    quad(m.v[3][s][0], m.v[3][s + 1][0], m.v[3][s + 1][1], m.v[3][s][1], 4);
  }
  return m;
}

double distance_to_walls(const channel& m, const vec3& p) {
  double best = 1e300;
  for (const std::array<vec3, 3>& t : m.wall_triangles) {
    double q[3];
    closest_point_on_triangle(t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1], t[2][2], p[0],
                              p[1], p[2], q, nullptr, nullptr, nullptr);
    best = std::min(best, p.dist(vec3(q[0], q[1], q[2])));
  }
  return best;
}

// Offsets of the inner nodes [k][i - 1][j - 1] that leave one element with every corner
// tetrahedron positive and a face turned against its centre.
constexpr double k_bending[2][2][2][2] = {{{{-0.15, -0.45}, {0.4, -0.4}}, {{0.2, 0.35}, {0.15, 0.45}}},
                                          {{{-0.35, 0.25}, {0.45, -0.3}}, {{0.35, 0.1}, {0.1, 0.0}}}};

int count_type(const mesh_view& view, int type) {
  long n = 0;
  for (const mesh_view::section& s : view.sections)
    if (s.type == type) n += s.size();
  return int(n);
}

// No inner node: the bent element's wall nodes slide across the floor and the ceiling (the floor's
// faces meet at less than 30 degrees). Held by points they cannot, and the element is split instead,
// the wall quads its pieces' triangles lie on cut with them (a quad left whole would cover no face).
TEST_F(FacePyramidRepair, BentElementWithEveryNodeOnAWallIsMendedBeforeWriting) {
  const struct {
    const char* name;
    bool points;
    bool slides;
  } cases[] = {{"wall nodes slide", false, true}, {"wall nodes held by points", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const channel m = make_channel(*mesh_->uns_mesh, k_bending, c.points);
    std::vector<vec3> before;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 2; ++k) before.push_back(m.v[i][j][k]->position());
    {
      mesh_view view;
      std::string error;
      ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
      const mesh_audit a = audit_mesh(view, audit_options());
      ASSERT_EQ(audit_failures(a), std::vector<std::string>{"negative_face_pyramids"});
      ASSERT_EQ(a.negative_face_pyramids.n, 1);
    }
    ASSERT_EQ(check_mesh_before_writing(*mesh_->uns_mesh, "the channel", 1), 0) << log();
    mesh_view view;
    std::string error;
    ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
    audit_options options;
    options.quality = true;
    const mesh_audit a = audit_mesh(view, options);
    EXPECT_EQ(audit_failures(a), std::vector<std::string>{});
    // The moved nodes stay on the walls as they were; the nodes on the sides do not move.
    int moved = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 2; ++k) {
          const vec3 p = m.v[i][j][k]->position();
          const vec3& was = before[size_t((i * 4 + j) * 2 + k)];
          if (p.dist(was) == 0) continue;
          ++moved;
          SCOPED_TRACE(testing::Message() << "node " << i << " " << j << " " << k);
          EXPECT_TRUE(i >= 1 && i <= 2 && j >= 1 && j <= 2);
          EXPECT_LT(distance_to_walls(m, p), 1e-6);
        }
    if (c.slides) {
      EXPECT_GT(moved, 0);
      EXPECT_EQ(count_type(view, HEXA_8), 9);
      // The slide raises the face-centre tetrahedra with the pyramids.
      EXPECT_GT(a.face_tets.worst, 0);
    } else {
      EXPECT_EQ(moved, 0);
      EXPECT_LT(count_type(view, HEXA_8), 9);
      EXPECT_GT(count_type(view, TRI_3), 0);
    }
  }
}

// The same element held by points, its quads all faces of a coupling (the floor's against the
// ceiling's, so that every node is a coupling's): a split may not cut them, or the coupling would
// name a face no element has (it went stale and its finer faces were left open). The element is
// split keeping every quad whole or not at all; no wall quad becomes triangles.
TEST_F(FacePyramidRepair, SplitsOfBentElementsKeepTheFacesOfCouplingsWhole) {
  const channel m = make_channel(*mesh_->uns_mesh, k_bending, true);
  std::vector<base_vertex*> floor, ceiling;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 2; ++k) {
        std::vector<base_vertex*>& side = k == 0 ? floor : ceiling;
        for (base_vertex* v : {m.v[i][j][k], m.v[i + 1][j][k], m.v[i][j + 1][k], m.v[i + 1][j + 1][k]}) side.push_back(v);
      }
  ASSERT_EQ(mesh_->uns_mesh->add_unstruct_coupling(9, floor.data(), 9, ceiling.data()), 1);
  mesh_view view;
  std::string error;
  ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
  const int quads = count_type(view, QUAD_4);
  const mesh_audit a = audit_mesh(view, audit_options());
  ASSERT_EQ(a.negative_face_pyramids.n, 1);
  (void)mend_face_pyramids(*mesh_->uns_mesh, view, a);
  ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
  EXPECT_EQ(count_type(view, TRI_3), 0);
  EXPECT_EQ(count_type(view, QUAD_4), quads);
}

// The same bend at 0.85 of its offsets: every face pyramid is still positive (the mesh is valid),
// but one element's bent face holds a face-centre tetrahedron turned inside out, which a solver's
// check refuses. Its wall nodes slide until none is. Held by points, the element could only be
// split, and the faces between the pieces of a cell this flat would be past the solver's
// non-orthogonality bar: it is left as it was, valid.
TEST_F(FacePyramidRepair, ValidElementWithAFaceCentreTetrahedronTurnedIsMendedWithinTheOtherBars) {
  double offsets[2][2][2][2];
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int d = 0; d < 2; ++d) offsets[k][i][j][d] = 0.85 * k_bending[k][i][j][d];
  const struct {
    const char* name;
    bool points;
    bool mended;
  } cases[] = {{"wall nodes slide", false, true}, {"wall nodes held by points", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const channel m = make_channel(*mesh_->uns_mesh, offsets, c.points);
    mesh_view view;
    std::string error;
    ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
    audit_options options;
    options.quality = true;
    mesh_audit a = audit_mesh(view, options);
    ASSERT_EQ(audit_failures(a), std::vector<std::string>{});
    ASSERT_LT(a.face_tets.worst, 0);
    ASSERT_EQ(elements_with_face_tets_not_positive(view).size(), 1u);
    const long non_orthogonal = a.non_orthogonality.past.n;
    const double wall_skew = a.boundary_skewness.worst;
    EXPECT_EQ(mend_face_tets(*mesh_->uns_mesh, view) > 0, c.mended);
    ASSERT_EQ(mesh_view_from_mesh(*mesh_->uns_mesh, view, &error), 0) << error;
    a = audit_mesh(view, options);
    EXPECT_EQ(audit_failures(a), std::vector<std::string>{});
    EXPECT_EQ(a.face_tets.worst > 0, c.mended);
    EXPECT_EQ(elements_with_face_tets_not_positive(view).empty(), c.mended);
    EXPECT_LE(a.non_orthogonality.past.n, non_orthogonal);
    // No wall face made more skewed than a solver's check flags.
    EXPECT_LE(a.boundary_skewness.worst, std::max(4.0, wall_skew));
    EXPECT_EQ(count_type(view, HEXA_8), 9);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 2; ++k) EXPECT_LT(distance_to_walls(m, m.v[i][j][k]->position()), 1e-6);
  }
}

}  // namespace
}  // namespace gridbrick
