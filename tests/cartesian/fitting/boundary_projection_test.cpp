// The last step of the body-fitted meshes: shell vertices go onto the faceted geometry, the whole
// way, part of the way or not at all, so that no element folds; points and box-plane vertices
// stay.
#include "cartesian/fitting/boundary_projection.h"

#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "geoprim/park_miller.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "element_census.h"
#include "mesher_fixture.h"
#include "quality/quad_face_quality.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// The unit square's corners bit-coded (corner c = x + 2y + 4z) at the heights of the bottom and
// the top.
void hexa_corners(double bottom, double top, vec3 out[8]) {
  for (int c = 0; c < 8; ++c) out[c] = vec3(c & 1, (c >> 1) & 1, (c & 4) ? top : bottom);
}

TEST(VolumeCorners, PositiveOnlyWhileEveryCornerIs) {
  vec3 h[8];
  hexa_corners(0, 1, h);
  EXPECT_TRUE(volume_corners_positive(HEXA_8, h));
  // One top corner pushed below the bottom: the volume stays positive, one corner does not.
  vec3 dented[8];
  hexa_corners(0, 1, dented);
  dented[7] = vec3(1, 1, -0.2);
  EXPECT_FALSE(volume_corners_positive(HEXA_8, dented));
  vec3 flat[8];
  hexa_corners(0, 0, flat);
  EXPECT_FALSE(volume_corners_positive(HEXA_8, flat));
  // The other corner types, each in a positive order and turned over.
  const vec3 tet[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const vec3 tet_turned[4] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_TRUE(volume_corners_positive(TETRA_4, tet));
  EXPECT_FALSE(volume_corners_positive(TETRA_4, tet_turned));
  const vec3 pyra[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
  const vec3 pyra_low[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, -1}};
  EXPECT_TRUE(volume_corners_positive(PYRA_5, pyra));
  EXPECT_FALSE(volume_corners_positive(PYRA_5, pyra_low));
  // A base corner lifted over the apex's height.
  vec3 pyra_lifted[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 2}, {0, 1, 0}, {0.5, 0.5, 1}};
  EXPECT_FALSE(volume_corners_positive(PYRA_5, pyra_lifted));
  const vec3 prism[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const vec3 prism_turned[6] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(volume_corners_positive(PENTA_6, prism));
  EXPECT_FALSE(volume_corners_positive(PENTA_6, prism_turned));
}

// Triangles on the lattice of sixteenths (corners shared, planes shared) give many points several
// nearest triangles at one distance; the memo must give back the tree's answer bit for bit at
// every radius it answers for, including those it was never asked at.
TEST(FacetPointMemo, AnswersWhatTheTreeAnswersAtEveryRadius) {
  int state = 5;
  const auto step = [&state](int n) { return park_miller_next(state) % n; };
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  for (int t = 0; t < 300; ++t) {
    int base[3];
    for (int& b : base) b = step(12);
    for (int c = 0; c < 3; ++c)
      pts.emplace_back((base[0] + step(2)) / 16.0, (base[1] + step(2)) / 16.0, (base[2] + step(2)) / 16.0);
    tris.push_back(FacetedGeometry::new_triangle(3 * t, 3 * t + 1, 3 * t + 2, 1));
  }
  FacetedGeometry g;
  g.install(std::move(pts), std::move(tris), 0);
  ASSERT_EQ(g.compute_bbox(), 0);
  g.compute_triangle_bboxes();
  g.build_tree();
  facet_point_memo memo;
  box_item_list found;
  std::vector<int> list;
  int from_memo = 0, none_from_memo = 0, asked = 0;
  for (int q = 0; q < 600; ++q) {
    // Lattice points, points a little off them, and points anywhere about the model.
    vec3 p;
    const int kind = q % 3;
    for (int c = 0; c < 3; ++c) {
      const double lattice = (step(18) - 2) / 16.0;
      p[c] = kind == 0 ? lattice : kind == 1 ? lattice + (step(7) - 3) / 1024.0 : (step(2000) - 300) / 1400.0;
    }
    // The radii in an order of their own per point: smaller ones after larger ones and back.
    constexpr double radii[] = {1.0 / 64, 0.3, 1.0 / 16, 1.0, 0.07, 0.25, 1.0 / 200, 0.6};
    const int shift = step(8);
    for (int k = 0; k < 8; ++k) {
      const double r = radii[(k + shift) % 8];
      double q_tree[3] = {}, n_tree[3] = {};
      int index = -1;
      const bool tree = g.nearest_point_within(p.pt, r, found, list, q_tree, n_tree, &index) != 0;
      facet_point_memo::answer a;
      if (!memo.find(p, r, &a)) {
        ++asked;
        a.found = tree;
        a.q = vec3(q_tree[0], q_tree[1], q_tree[2]);
        a.n = vec3(n_tree[0], n_tree[1], n_tree[2]);
        memo.keep(p, r, a);
        continue;
      }
      ++(a.found ? from_memo : none_from_memo);
      ASSERT_EQ(a.found, tree) << p[0] << " " << p[1] << " " << p[2] << " r " << r;
      if (!tree) continue;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(a.q[c], q_tree[c]) << p[0] << " " << p[1] << " " << p[2] << " r " << r;
        ASSERT_EQ(a.n[c], n_tree[c]) << p[0] << " " << p[1] << " " << p[2] << " r " << r;
      }
    }
  }
  // The memo answers most radii of a point, found and not found, and still asks the tree where it
  // cannot know.
  EXPECT_GT(from_memo, 1500);
  EXPECT_GT(none_from_memo, 100);
  EXPECT_GT(asked, 600);
}

class BoundaryProjection : public test_models::MesherMeshTest {
 protected:
  // The plane z = height over [-2, 3]^2 (and a far one below it, so that the box has a depth).
  void install_plane(double height) {
    std::vector<vec3> pts;
    std::vector<FacetTriangle> tris;
    for (const double z : {height, height - 20.0}) {
      const int b = static_cast<int>(pts.size());
      pts.insert(pts.end(), {vec3(-2, -2, z), vec3(3, -2, z), vec3(-2, 3, z), vec3(3, 3, z)});
      tris.push_back(FacetedGeometry::new_triangle(b, b + 1, b + 2, 1));
      tris.push_back(FacetedGeometry::new_triangle(b + 1, b + 3, b + 2, 1));
    }
    mesh_->geometry.install(std::move(pts), std::move(tris), 0);
    ASSERT_EQ(mesh_->geometry.compute_bbox(), 0);
    mesh_->geometry.compute_triangle_bboxes();
    mesh_->geometry.build_tree();
  }
  // One hexahedron between the bottom and the top, its top face a shell of the family; the top
  // vertices are surface vertices, the bottom ones volume vertices.
  void make_hexa(double bottom, double top, int family) {
    vec3 c[8];
    hexa_corners(bottom, top, c);
    for (int i = 0; i < 8; ++i) {
      v_[i] = mesh_->uns_mesh->new_vertex();
      v_[i]->set_position(c[i]);
      v_[i]->set_dim(i >= 4 ? 2 : 3);
    }
    element* h = mesh_->uns_mesh->new_element(HEXA_8);
    h->connect(v_, 0, 1);
    element* q = mesh_->uns_mesh->new_element(QUAD_4);
    q->connect(v_ + 4, 1, family);
  }
  base_vertex* v_[8] = {};
};

TEST_F(BoundaryProjection, ShellVerticesGoOntoTheGeometryAsFarAsNothingFolds) {
  const struct {
    const char* name;
    double plane, top;
    bool box_family;
    bool corner_point;  // vertex 7 is a point vertex
    // Expected: top vertices at `at` (or strictly between the bottom and the top when between).
    double at;
    bool between;
    int refused;
  } cases[] = {
      {"onto the plane above", 1.0, 0.9, false, false, 1.0, false, 0},
      {"onto the plane below", 0.5, 0.9, false, false, 0.5, false, 0},
      // The whole way turns the hexahedron over: half and quarter steps close in on the bottom
      // until each of them would fold it too.
      {"part of the way", -0.1, 0.2, false, false, 0, true, 4},
      // Every step folds it: the vertices stay.
      {"refused", -1.0, 0.2, false, false, 0.2, false, 4},
      // Shells of the box's planes and prescribed points keep their vertices.
      {"box plane", 1.0, 0.9, true, false, 0.9, false, 0},
      {"point vertex", 1.0, 0.9, false, true, 1.0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    install_plane(c.plane);
    const int family = family_number(c.box_family ? "BOUNDARY" : "PLANE", nullptr, 1);
    make_hexa(0.0, c.top, family);
    if (c.corner_point) v_[7]->set_dim(0);
    const boundary_projection_counts n = project_boundary_onto_geometry(*mesh_, *mesh_->uns_mesh);
    EXPECT_EQ(n.refused, c.refused);
    vec3 p[8];
    for (int i = 0; i < 8; ++i) p[i] = v_[i]->position();
    EXPECT_TRUE(volume_corners_positive(HEXA_8, p));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i][2], 0.0) << i;  // volume vertices stay
    for (int i = 4; i < 8; ++i) {
      EXPECT_EQ(p[i][0], i & 1) << i;
      EXPECT_EQ(p[i][1], (i >> 1) & 1) << i;
      if (c.corner_point && i == 7) {
        EXPECT_EQ(p[i][2], c.top);
      } else if (c.between) {
        EXPECT_GT(p[i][2], 0.0) << i;
        EXPECT_LT(p[i][2], c.top) << i;
      } else {
        EXPECT_DOUBLE_EQ(p[i][2], c.at) << i;
      }
    }
  }
}

// A solid edge along y: the top z = 1 (x <= 1) and the side x = 1 (z <= 1). One hexahedron
// with its top and its +x face on the shell; its corner 7 lies off the side (at x = 1.1, z = 0.5)
// with corner 3 at its nearest point (1, 1, 0.5): the move there would squeeze the side face's
// edge 3-7 to nothing and is refused, and the corner goes onto the edge (1, 1, 1), where the
// planes nearest to it and to its shell neighbours meet.
TEST_F(BoundaryProjection, RefusedVertexGoesOntoTheCreaseOfTheNearestPlanes) {
  // The same on the workers, which ask the sweeps' queries beforehand.
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TearDown();
    SetUp();
    mesh_->n_threads = threads;
    std::vector<vec3> pts = {vec3(-2, -2, 1), vec3(1, -2, 1), vec3(-2, 3, 1), vec3(1, 3, 1),
                             vec3(1, -2, -2), vec3(1, 3, -2), vec3(1, -2, 1), vec3(1, 3, 1)};
    std::vector<FacetTriangle> tris = {FacetedGeometry::new_triangle(0, 1, 2, 1), FacetedGeometry::new_triangle(1, 3, 2, 1),
                                       FacetedGeometry::new_triangle(4, 5, 6, 1), FacetedGeometry::new_triangle(5, 7, 6, 1)};
    mesh_->geometry.install(std::move(pts), std::move(tris), 0);
    ASSERT_EQ(mesh_->geometry.compute_bbox(), 0);
    mesh_->geometry.compute_triangle_bboxes();
    mesh_->geometry.build_tree();
    vec3 c[8];
    hexa_corners(0.0, 1.0, c);
    c[3] = vec3(1, 1, 0.5);
    c[7] = vec3(1.1, 1, 0.5);
    for (int i = 0; i < 8; ++i) {
      v_[i] = mesh_->uns_mesh->new_vertex();
      v_[i]->set_position(c[i]);
      v_[i]->set_dim(i == 1 || i == 3 || i >= 4 ? 2 : 3);
    }
    element* h = mesh_->uns_mesh->new_element(HEXA_8);
    h->connect(v_, 0, 1);
    const int family = family_number("EDGE", nullptr, 1);
    base_vertex* top[4] = {v_[4], v_[5], v_[6], v_[7]};
    base_vertex* side[4] = {v_[1], v_[3], v_[5], v_[7]};
    mesh_->uns_mesh->new_element(QUAD_4)->connect(top, 1, family);
    mesh_->uns_mesh->new_element(QUAD_4)->connect(side, 1, family);
    const boundary_projection_counts n = project_boundary_onto_geometry(*mesh_, *mesh_->uns_mesh);
    EXPECT_EQ(n.refused, 0);
    EXPECT_EQ(n.partly, 0);
    const vec3 p = v_[7]->position();
    EXPECT_NEAR(p[0], 1.0, 1e-12);
    EXPECT_NEAR(p[1], 1.0, 1e-12);
    EXPECT_NEAR(p[2], 1.0, 1e-12);
    vec3 now[8];
    for (int i = 0; i < 8; ++i) now[i] = v_[i]->position();
    EXPECT_TRUE(volume_corners_positive(HEXA_8, now));
    // The others were on the geometry.
    for (int i = 0; i < 7; ++i)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(now[i][a], c[i][a]) << i;
  }
}

// A thin cap on the plane z = 0: its bottom and its +x face are shells, the +x face's top corners
// 5 and 7 lie just above the plane. With them on it, corners 1 and 3 have three edges along the
// plane: the cap has no volume there, and only a split lets them go. Inside out (a cube whose +x
// face's top corners alone are surface vertices, the plane below its bottom), every split of the
// turned cube is negative and nothing changes.
TEST_F(BoundaryProjection, CapsHoldingVerticesOffTheGeometryAreSplit) {
  const struct {
    const char* name;
    double plane;
    vec3 corner5, corner7;
    unsigned surface;  // the surface vertices, bit i for vertex i
    bool placed;
  } cases[] = {
      {"thin cap", 0.0, vec3(1.5, 0, 0.1), vec3(1.5, 1, 0.1), 0xaf, true},
      {"inside out", -2.0, vec3(1, 0, 1), vec3(1, 1, 1), 0xa0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    install_plane(c.plane);
    vec3 x[8];
    hexa_corners(0.0, 1.0, x);
    x[5] = c.corner5;
    x[7] = c.corner7;
    ASSERT_TRUE(volume_corners_positive(HEXA_8, x));
    for (int i = 0; i < 8; ++i) {
      v_[i] = mesh_->uns_mesh->new_vertex();
      v_[i]->set_position(x[i]);
      v_[i]->set_dim((c.surface >> i) & 1 ? 2 : 3);
    }
    mesh_->uns_mesh->new_element(HEXA_8)->connect(v_, 0, 1);
    const int family = family_number("CAP", nullptr, 1);
    base_vertex* bottom[4] = {v_[0], v_[1], v_[2], v_[3]};
    base_vertex* side[4] = {v_[1], v_[3], v_[5], v_[7]};
    mesh_->uns_mesh->new_element(QUAD_4)->connect(bottom, 1, family);
    mesh_->uns_mesh->new_element(QUAD_4)->connect(side, 2, family);
    if (c.placed) {
      // The projection alone only closes in on the plane.
      (void)project_boundary_onto_geometry(*mesh_, *mesh_->uns_mesh);
      EXPECT_GT(v_[5]->position()[2], 0.0);
      EXPECT_EQ(test_models::count_elements(*mesh_->uns_mesh).hexas, 1);
    }
    vec3 before[8];
    for (int i = 0; i < 8; ++i) before[i] = v_[i]->position();
    const int placed = split_caps_holding_vertices(*mesh_, *mesh_->uns_mesh);
    const test_models::element_census after = test_models::count_elements(*mesh_->uns_mesh);
    EXPECT_EQ(after.non_positive, 0);
    if (!c.placed) {
      EXPECT_EQ(placed, 0);
      EXPECT_EQ(after.hexas, 1);
      EXPECT_EQ(after.quads, 2);
      for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(v_[i]->position()[a], before[i][a]) << i;
      continue;
    }
    EXPECT_EQ(placed, 2);
    for (const int i : {5, 7}) {
      EXPECT_NEAR(v_[i]->position()[2], 0.0, 1e-12) << i;
      EXPECT_EQ(v_[i]->position()[0], 1.5) << i;
    }
    EXPECT_EQ(after.hexas, 0);
    EXPECT_GT(after.pyramids + after.tets, 0);
    // Each shell lies on a face of exactly one piece (a cut shell quad as two triangles), and
    // both shells' areas stay covered.
    double area = 0.0;
    for (element* s : after.shells) {
      base_vertex* sv[4];
      for (int i = 0; i < s->n_verts(); ++i) sv[i] = s->vert(i);
      element* on[3];
      EXPECT_EQ(elements_holding(sv, s->n_verts(), on, 3), 1);
      const vec3 a = sv[0]->position(), b = sv[1]->position(), d = sv[2]->position();
      area += 0.5 * (b - a).cross(d - a).length() * (s->type() == QUAD_4 ? 2.0 : 1.0);
    }
    EXPECT_NEAR(area, 1.0 + 0.5, 1e-9);
  }
}

// A strip of shell quads on the plane z = 0: the quad C A V B (bit-coded A, B, C, V) whose corner
// A lies a little past the row C-B towards V, and below the row the quads under C-A and A-B. V
// stands over the plane; on it the quad folds at A (three corners in a row, A on V's side), so
// V's nearest-point move is refused by itself. A slid along the plane towards the centre of its
// shell neighbours lets V go, every quad unspoilt, and the rest of the row stays. With the row's
// corners points of the geometry (dimension 0), which stay where they are, V stays too.
TEST_F(BoundaryProjection, QuadFoldedByItsCornerGoesWithTheCornerInTheMiddleOfTheRow) {
  const struct {
    const char* name;
    int row_dim;
    bool placed;
  } cases[] = {
      {"surface row", 2, true},
      {"row of points", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    install_plane(0.0);
    const vec3 at[7] = {vec3(0.5, 0.05, 0), vec3(1, 0, 0), vec3(0, 0, 0), vec3(0.5, 1, 0.3),
                        vec3(0, -1, 0),     vec3(0.5, -1, 0), vec3(1, -1, 0)};
    base_vertex* v[7];
    for (int i = 0; i < 7; ++i) {
      v[i] = mesh_->uns_mesh->new_vertex();
      v[i]->set_position(at[i]);
      v[i]->set_dim(i < 3 ? c.row_dim : 2);
    }
    const int family = family_number("STRIP", nullptr, 1);
    // Bit-coded corners: the cycle runs 0, 1, 3, 2.
    base_vertex* top[4] = {v[0], v[1], v[2], v[3]};
    base_vertex* left[4] = {v[4], v[5], v[2], v[0]};
    base_vertex* right[4] = {v[5], v[6], v[0], v[1]};
    mesh_->uns_mesh->new_element(QUAD_4)->connect(top, 1, family);
    mesh_->uns_mesh->new_element(QUAD_4)->connect(left, 1, family);
    mesh_->uns_mesh->new_element(QUAD_4)->connect(right, 1, family);
    (void)project_boundary_onto_geometry(*mesh_, *mesh_->uns_mesh);
    ASSERT_EQ(v[3]->position()[2], 0.3);  // refused by the projection
    const int placed = split_caps_holding_vertices(*mesh_, *mesh_->uns_mesh);
    if (!c.placed) {
      EXPECT_EQ(placed, 0);
      for (int i = 0; i < 7; ++i)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(v[i]->position()[a], at[i][a]) << i;
      continue;
    }
    EXPECT_EQ(placed, 2);
    EXPECT_NEAR(v[3]->position()[2], 0.0, 1e-12);
    EXPECT_EQ(v[3]->position()[0], 0.5);
    EXPECT_EQ(v[3]->position()[1], 1.0);
    // A slid off the row to the side away from V, on the plane; the others stay.
    EXPECT_LT(v[0]->position()[1], 0.0);
    EXPECT_NEAR(v[0]->position()[2], 0.0, 1e-12);
    for (int i : {1, 2, 4, 5, 6})
      for (int a = 0; a < 3; ++a) EXPECT_EQ(v[i]->position()[a], at[i][a]) << i;
    for (base_vertex* const* q : {top, left, right}) {
      vec3 p[4];
      for (int k = 0; k < 4; ++k) p[k] = q[k]->position();
      EXPECT_GE(quad_face_quality(p), 0.0);
    }
  }
}

}  // namespace
}  // namespace gridbrick
