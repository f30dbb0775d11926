// The relaxation of inner vertices by the shape of their elements: the shape measure of each
// volume type, the moves of the inner vertex of a block of eight hexahedra put next to a face,
// an edge or a corner of the block, or held on a shell, two inner vertices that hold each other
// flat, and the moves against the faces a finite-volume solver finds non-orthogonal or skewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cartesian/fitting/shape_relaxation.h"
#include "cartesian/fitting/solver_cell_measures.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

namespace gridbrick {
namespace {

class ShapeRelaxation : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
  }
  base_vertex* vertex(const vec3& p, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(p);
    v->set_dim(dim);
    return v;
  }
  element* make(int type, base_vertex** v) {
    element* e = mesh_->new_element(type);
    e->connect(v, number_++, 1);
    return e;
  }
  // A 2 x 2 x 2 block of unit hexahedra with quads on its outside; the centre vertex (answered)
  // is a volume vertex at `centre`.
  base_vertex* block(const vec3& centre) {
    base_vertex** g = grid_;
    auto at = [&](int i, int j, int k) -> base_vertex*& { return g[(i * 3 + j) * 3 + k]; };
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          const bool inner = i == 1 && j == 1 && k == 1;
          at(i, j, k) = vertex(inner ? centre : vec3(i, j, k), inner ? 3 : 2);
        }
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
          base_vertex* c[8];
          for (int m = 0; m < 8; ++m) c[m] = at(i + (m & 1), j + ((m >> 1) & 1), k + ((m >> 2) & 1));
          hexas_.push_back(make(HEXA_8, c));
        }
    for (int axis = 0; axis < 3; ++axis)
      for (int side : {0, 2})
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            base_vertex* q[4];
            for (int m = 0; m < 4; ++m) {
              int p[3];
              p[axis] = side;
              p[(axis + 1) % 3] = a + (m & 1);
              p[(axis + 2) % 3] = b + ((m >> 1) & 1);
              q[m] = at(p[0], p[1], p[2]);
            }
            (void)make(QUAD_4, q);
          }
    return at(1, 1, 1);
  }
  // The block's vertex at grid point (i, j, k), each 0 to 2.
  base_vertex* grid(int i, int j, int k) const { return grid_[(i * 3 + j) * 3 + k]; }
  // The block's outer vertices moved: the middle layer of vertices at height `layer`, the wall
  // face of the corner hexahedron at the origin squeezed into the corner (`wall` of its side) and
  // the top of the corner column lowered to `column_top`.
  void squeeze(double wall, double layer, double column_top) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          if (i == 1 && j == 1 && k == 1) continue;
          const double z[3] = {0.0, layer, 2.0};
          vec3 p(i, j, z[k]);
          if (k == 0 && i < 2 && j < 2) p = vec3(wall * i, wall * j, 0.0);
          if (k == 2 && i < 2 && j < 2) p = vec3(i, j, column_top);
          grid(i, j, k)->set_position(p);
        }
  }
  // The solver's quality measures of the fixture's mesh.
  [[nodiscard]] mesh_audit quality() {
    mesh_view view;
    std::string error;
    EXPECT_EQ(mesh_view_from_mesh(*mesh_, view, &error), 0) << error;
    audit_options options;
    options.quality = true;
    return audit_mesh(view, options);
  }
  [[nodiscard]] double worst_hexa() const {
    double worst = 1.0;
    for (const element* e : hexas_) worst = std::min(worst, element_shape(e));
    return worst;
  }
  std_mesh* mesh_ = nullptr;
  base_vertex* grid_[27] = {};
  std::vector<element*> hexas_;
  int number_ = 0;
};

TEST_F(ShapeRelaxation, ShapeOfEachVolumeType) {
  struct shape_case {
    const char* name;
    int type;
    std::vector<vec3> corners;
    double low, high;  // the shape lies in [low, high]
  };
  const double h = 0.70710678118654752;  // the apex of a pyramid of equilateral sides
  const shape_case cases[] = {
      {"regular tetrahedron", TETRA_4, {{0, 0, 0}, {1, 0, 0}, {0.5, 0.8660254037844386, 0}, {0.5, 0.28867513459481287, 0.816496580927726}}, 0.999, 1.001},
      {"tetrahedron turned inside out", TETRA_4, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, -1.0, -0.1},
      {"flat tetrahedron", TETRA_4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1e-9}}, 0.0, 1e-5},
      // The tetrahedron of an edge, its face's middle and the cube's.
      {"unit cube", HEXA_8, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 0.79, 0.81},
      {"hexahedron a hundredth thick", HEXA_8, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0.01}, {1, 0, 0.01}, {0, 1, 0.01}, {1, 1, 0.01}}, 0.0, 0.1},
      {"square pyramid", PYRA_5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, h}}, 0.3, 1.0},
      {"pyramid with its apex on its base", PYRA_5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}}, -1.0, 1e-9},
      {"right prism", PENTA_6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 0.3, 1.0},
  };
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<base_vertex*> v;
    for (const vec3& p : c.corners) v.push_back(vertex(p, 3));
    const element* e = make(c.type, v.data());
    const double s = element_shape(e);
    EXPECT_GE(s, c.low);
    EXPECT_LE(s, c.high);
  }
}

// The shape by its definition, every tetrahedron's mean ratio taken by its cube root.
double mean_ratio_by_definition(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 u = b - a, v = c - a, w = d - a;
  const double six_v = u.cross(v).dot(w);
  const double edges = u.dot(u) + v.dot(v) + w.dot(w) + (c - b).length2() + (d - b).length2() + (d - c).length2();
  if (!(edges > 0.0)) return -1.0;
  const double r = std::cbrt(0.5 * std::fabs(six_v));
  const double q = 12.0 * r * r / edges;
  return six_v > 0.0 ? q : -q;
}

double shape_by_definition(int type, const std::vector<vec3>& p) {
  double corners = 1.0, faces = 1.0, twist = 1.0;
  const int n = static_cast<int>(p.size());
  if (type == HEXA_8) {
    for (int a = 0; a < 8; ++a) {
      const bool odd = ((a & 1) ^ ((a >> 1) & 1) ^ ((a >> 2) & 1)) != 0;
      corners = std::min(corners, mean_ratio_by_definition(p[a], p[a ^ (odd ? 2 : 1)], p[a ^ (odd ? 1 : 2)], p[a ^ 4]));
    }
  } else if (type == PYRA_5) {
    for (int i = 0; i < 4; ++i)
      corners = std::min(corners, mean_ratio_by_definition(p[i], p[(i + 1) % 4], p[(i + 3) % 4], p[4]));
  }
  const element_face_cycles& f = element_faces(type);
  vec3 centre;
  for (const vec3& x : p) centre += x;
  centre = centre * (1.0 / n);
  for (int k = 0; k < f.n; ++k) {
    vec3 mid;
    for (int i = 0; i < f.size[k]; ++i) mid += p[f.v[k][i]];
    mid = mid * (1.0 / f.size[k]);
    for (int i = 0; i < f.size[k]; ++i)
      faces = std::min(faces, mean_ratio_by_definition(p[f.v[k][i]], mid, p[f.v[k][(i + 1) % f.size[k]]], centre));
    if (f.size[k] != 4) continue;
    vec3 t[4], normal;
    for (int i = 0; i < 4; ++i) normal += (t[i] = (p[f.v[k][(i + 1) % 4]] - p[f.v[k][i]]).cross(mid - p[f.v[k][i]]));
    if (!(normal.length2() > 0.0)) return std::min({corners, faces, -1.0});
    for (const vec3& ti : t)
      if (ti.length2() > 0.0) twist = std::min(twist, normal.dot(ti) / std::sqrt(normal.length2() * ti.length2()));
  }
  return std::min({corners, faces, twist});
}

// The shape takes few cube roots; it must still be the least of its tetrahedra's to the bit, where
// they tie (a cube, a regular pyramid), nearly tie, fold, flatten, collapse to a point, or are so
// small or large that the cubes of their measures leave the range of a double.
TEST_F(ShapeRelaxation, ShapeIsTheLeastOfItsTetrahedraToTheBit) {
  const std::vector<vec3> cube = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  const std::vector<vec3> pyramid = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.70710678118654752}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  // A thin hexahedron with its top turned about the vertical: its sides' twist is its least.
  std::vector<vec3> twisted;
  for (int m = 0; m < 8; ++m) {
    const double x = (m & 1) - 0.5, y = ((m >> 1) & 1) - 0.5, turn = m & 4 ? 1.2 : 0.0;
    twisted.push_back(
        {x * std::cos(turn) - y * std::sin(turn), x * std::sin(turn) + y * std::cos(turn), m & 4 ? 0.1 : 0.0});
  }
  for (const auto& [type, base] : {std::pair{HEXA_8, cube}, std::pair{HEXA_8, twisted}, std::pair{PYRA_5, pyramid}})
    for (const double scale : {1.0, 1e-100, 1e-60, 1e30, 1e100})
      for (const double amount : {0.0, 1e-13, 1e-3, 0.3, 0.9}) {
        std::vector<vec3> p = base;
        for (vec3& x : p)
          for (double& c : x.pt) c = (c + amount * jitter(random)) * scale;
        for (const int flatten : {0, 1, 2}) {
          std::vector<vec3> q = p;
          if (flatten == 1)
            for (vec3& x : q) x.pt[2] = 0.0;  // every tetrahedron flat
          if (flatten == 2)
            for (vec3& x : q) x = p[0];  // no edge has a length
          std::vector<base_vertex*> v;
          for (const vec3& x : q) v.push_back(vertex(x, 3));
          const element* e = make(type, v.data());
          EXPECT_EQ(element_shape(e), shape_by_definition(type, q))
              << "type " << type << " scale " << scale << " jitter " << amount << " flatten " << flatten;
        }
      }
}

TEST_F(ShapeRelaxation, InnerVertexNearTheBlocksSidesMovesUntilItsHexahedraAreSound) {
  struct move_case {
    const char* name;
    vec3 centre;
    int dim;         // of the centre vertex
    bool moves;
  };
  const move_case cases[] = {
      {"next to a face", {1.0, 1.0, 0.02}, 3, true},
      {"next to an edge", {1.0, 0.03, 0.03}, 3, true},
      {"next to a corner", {0.04, 0.04, 0.04}, 3, true},
      {"off the middle but sound", {1.05, 0.95, 1.0}, 3, false},
      {"next to a face but on a surface", {1.0, 1.0, 0.02}, 2, false},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    hexas_.clear();
    base_vertex* centre = block(c.centre);
    centre->set_dim(c.dim);
    const double before = worst_hexa();
    const int moves = relax_poor_element_vertices(*mesh_, 8);
    const vec3 p = centre->position();
    if (c.moves) {
      EXPECT_LT(before, k_poor_shape);
      EXPECT_GT(moves, 0);
      EXPECT_GT(worst_hexa(), 0.5);
      EXPECT_LT(p.dist(vec3(1, 1, 1)), 0.3) << p[0] << " " << p[1] << " " << p[2];
    } else {
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(p.dist(c.centre), 0.0);
      EXPECT_EQ(worst_hexa(), before);
    }
  }
}

// Two inner vertices side by side, each pressed down onto the floor of a 3 x 2 x 2 block of unit
// hexahedra: they share four hexahedra, so where the first of them goes in a sweep changes where
// the second goes in its turn. The second's place is the same at any thread count, and not the
// place it would take with the first held where it was.
TEST_F(ShapeRelaxation, AVertexMovesFromWhereTheMoveBeforeItLeftItsNeighbour) {
  struct run_case {
    const char* name;
    int threads;
    bool first_held;
  };
  const run_case cases[] = {{"one thread", 1, false}, {"four threads", 4, false}, {"first held", 4, true}};
  vec3 second_at[3];
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(cases[c].name);
    TearDown();
    SetUp();
    base_vertex* g[4][3][3];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
          const bool inner = (i == 1 || i == 2) && j == 1 && k == 1;
          g[i][j][k] = vertex(inner ? vec3(i + (i == 1 ? 0.1 : -0.05), 1.0, i == 1 ? 0.05 : 0.03) : vec3(i, j, k),
                              inner ? 3 : 2);
        }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
          base_vertex* corners[8];
          for (int m = 0; m < 8; ++m) corners[m] = g[i + (m & 1)][j + ((m >> 1) & 1)][k + ((m >> 2) & 1)];
          (void)make(HEXA_8, corners);
        }
    if (cases[c].first_held) g[1][1][1]->set_dim(2);
    const vec3 start = g[2][1][1]->position();
    EXPECT_GT(relax_poor_element_vertices(*mesh_, 1, cases[c].threads), 0);
    second_at[c] = g[2][1][1]->position();
    EXPECT_GT(start.dist(second_at[c]), 0.0);
  }
  for (int a = 0; a < 3; ++a) EXPECT_EQ(second_at[0].pt[a], second_at[1].pt[a]);
  EXPECT_GT(second_at[0].dist(second_at[2]), 1e-6);
}

// Two inner vertices a and b in the plane of two flat tetrahedra, each tetrahedron's other
// corners held on a surface: lifting a alone off the plane turns one of them inside out whichever
// way it goes, and so does lifting b alone; lifting a by some and b against it by less unfolds
// both.
TEST_F(ShapeRelaxation, TwoInnerVerticesThatHoldEachOtherFlatMoveTogether) {
  base_vertex* a = vertex({-1, 0, 0}, 3);
  base_vertex* b = vertex({1, 0, 0}, 3);
  base_vertex* f[2] = {vertex({0, -1, 0}, 2), vertex({0, 1, 0}, 2)};
  base_vertex* g[2] = {vertex({0.5, 1, 0}, 2), vertex({0.5, -1, 0}, 2)};
  base_vertex* first[4] = {f[0], f[1], a, b};
  base_vertex* second[4] = {g[0], g[1], a, b};
  const element* t1 = make(TETRA_4, first);
  const element* t2 = make(TETRA_4, second);
  ASSERT_LT(std::max(element_shape(t1), element_shape(t2)), 1e-12);
  EXPECT_GT(relax_poor_element_vertices(*mesh_, 8), 0);
  EXPECT_GT(element_shape(t1), 0.0);
  EXPECT_GT(element_shape(t2), 0.0);
}

// Eight tetrahedra about an inner vertex v, their outer corners the octahedron's (held on a
// surface): with v off the middle every tetrahedron is soundly shaped, so the shape relaxation
// leaves it, but the solver's measures of the faces through v (cell determinant, face weight) are
// past their bars until v moves back.
TEST_F(ShapeRelaxation, InnerVertexOfSoundElementsMovesUntilTheSolverTakesTheirFaces) {
  struct fan_case {
    const char* name;
    vec3 at;
    int dim;  // of v
    bool moves;
  };
  const fan_case cases[] = {
      {"towards an edge", {0.45, 0.45, 0}, 3, true},
      {"towards a face", {0.3, 0.3, 0.3}, 3, true},
      {"towards a corner", {0.8, 0.1, 0}, 3, true},
      {"near the middle", {0.05, 0.02, 0}, 3, false},
      {"towards an edge but on a surface", {0.45, 0.45, 0}, 2, false},
  };
  for (const fan_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    base_vertex* v = vertex(c.at, c.dim);
    base_vertex* o[6] = {vertex({1, 0, 0}, 2), vertex({-1, 0, 0}, 2), vertex({0, 1, 0}, 2),
                         vertex({0, -1, 0}, 2), vertex({0, 0, 1}, 2), vertex({0, 0, -1}, 2)};
    std::vector<const element*> tets;
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z) {
          base_vertex* t[4] = {o[x], o[2 + y], o[4 + z], v};
          if ((x + y + z) % 2 == 0) std::swap(t[0], t[1]);  // (1 - 0) x (2 - 0) towards v
          tets.push_back(make(TETRA_4, t));
        }
    const auto worst_shape = [&tets] {
      double worst = 1.0;
      for (const element* e : tets) worst = std::min(worst, element_shape(e));
      return worst;
    };
    ASSERT_GE(worst_shape(), k_poor_shape);
    const mesh_audit before = quality();
    EXPECT_EQ(relax_poor_element_vertices(*mesh_, 8), 0);
    const int moves = relax_non_orthogonal_faces(*mesh_, 8);
    const mesh_audit after = quality();
    if (c.moves) {
      EXPECT_LT(before.cell_determinant.worst, before.cell_determinant.bar);
      EXPECT_GT(moves, 0);
      EXPECT_EQ(after.cell_determinant.past.n, 0);
      EXPECT_EQ(after.face_weight.past.n, 0);
      EXPECT_EQ(after.non_orthogonality.past.n, 0);
      EXPECT_GE(worst_shape(), k_poor_shape);
    } else {
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(v->position().dist(c.at), 0.0);
    }
  }
}

// The block with its bottom layer a fifth of its height and the wall face of its corner
// hexahedron squeezed into the corner (a tenth of its side), as a cell that wraps a sharp edge of
// a body has: with the inner vertex out towards the opposite corner, the corner hexahedron's
// centre lies so far to the side of that small face that the solver's check flags it as skewed
// (and a tetrahedron of its edges with the two centres turns), though no face is non-orthogonal,
// lopsided or between cells of far different volume. The inner vertex moves until the face is
// back under the bar, taking no measure past its own; on a surface it stays.
TEST_F(ShapeRelaxation, InnerVertexMovesUntilTheSmallWallFaceOfItsCellIsNoLongerSkewed) {
  struct skew_case {
    const char* name;
    vec3 centre;
    int dim;  // of the centre vertex
    bool moves;
  };
  const skew_case cases[] = {
      {"out towards the opposite corner", {1.8, 1.8, 0.65}, 3, true},
      {"out and low", {1.8, 1.8, 0.55}, 3, true},
      {"out towards the opposite corner but on a surface", {1.8, 1.8, 0.65}, 2, false},
  };
  for (const skew_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    hexas_.clear();
    base_vertex* centre = block(c.centre);
    centre->set_dim(c.dim);
    squeeze(0.1, 0.5, 2.0);
    const mesh_audit before = quality();
    ASSERT_GT(before.boundary_skewness.worst, 4.0);
    ASSERT_EQ(before.non_orthogonality.past.n, 0);
    ASSERT_EQ(before.internal_skewness.past.n, 0);
    ASSERT_EQ(before.face_weight.past.n, 0);
    ASSERT_EQ(before.volume_ratio.past.n, 0);
    ASSERT_EQ(before.cell_determinant.past.n, 0);
    const double shape = worst_hexa();
    const int moves = relax_non_orthogonal_faces(*mesh_, 8);
    const mesh_audit after = quality();
    if (c.moves) {
      EXPECT_GT(moves, 0);
      EXPECT_LE(after.boundary_skewness.worst, 4.0);
      EXPECT_EQ(after.non_orthogonality.past.n, 0);
      EXPECT_EQ(after.internal_skewness.past.n, 0);
      EXPECT_EQ(after.face_weight.past.n, 0);
      EXPECT_EQ(after.volume_ratio.past.n, 0);
      EXPECT_EQ(after.cell_determinant.past.n, 0);
      EXPECT_EQ(after.face_tets.past.n, 0);
      EXPECT_GE(worst_hexa(), std::min(shape, k_poor_shape));
    } else {
      EXPECT_EQ(moves, 0);
      EXPECT_EQ(centre->position().dist(c.centre), 0.0);
    }
  }
}

// The squeezed block with the top of its corner column lowered to just above the middle layer:
// the column's upper hexahedron is nearly flat, its faces nearly in two planes' normals, and its
// determinant past the bar. Every step of the inner vertex that brings the determinant back
// lowers that hexahedron's shape a little on the way; held to never falling, the vertex stops
// with the determinant still past. It may let the shape fall to half what it was, never to a fold.
TEST_F(ShapeRelaxation, InnerVertexOfANearlyFlatCellMovesUntilItsDeterminantIsBack) {
  base_vertex* centre = block({1.2, 1.2, 0.5});
  squeeze(0.1, 0.5, 0.56);
  const double shape = worst_hexa();
  ASSERT_GT(shape, 0.0);
  ASSERT_LT(shape, k_poor_shape);
  const mesh_audit before = quality();
  ASSERT_GT(before.cell_determinant.past.n, 0);
  ASSERT_EQ(before.non_orthogonality.past.n, 0);
  ASSERT_LE(before.boundary_skewness.worst, 4.0);
  EXPECT_GT(relax_non_orthogonal_faces(*mesh_, 8), 0);
  const mesh_audit after = quality();
  EXPECT_EQ(after.cell_determinant.past.n, 0);
  EXPECT_EQ(after.non_orthogonality.past.n, 0);
  EXPECT_EQ(after.internal_skewness.past.n, 0);
  EXPECT_LE(after.boundary_skewness.worst, 4.0);
  EXPECT_EQ(after.face_weight.past.n, 0);
  EXPECT_EQ(after.volume_ratio.past.n, 0);
  EXPECT_EQ(after.face_tets.past.n, 0);
  EXPECT_GE(worst_hexa(), 0.5 * shape);
  EXPECT_NE(centre->position().dist(vec3(1.2, 1.2, 0.5)), 0.0);
}

// The element across each face of the corner hexahedron of the block: the hexahedron sharing
// that face inside the block, and none on the block's outside, where a quad lies on the face
// (a shell is no cell across).
TEST_F(ShapeRelaxation, TheElementAcrossAFaceIsTheHexahedronSharingItAndNoneOnTheOutside) {
  (void)block({1, 1, 1});
  // Bit-coded corners: faces z = 0, z = 1, y = 0, y = 1, x = 0, x = 1; the block's hexahedra in
  // the order (x, y, z) = (i, j, k) at 4 i + 2 j + k.
  const element* corner = hexas_[0];
  const element* expected[6] = {nullptr, hexas_[1], nullptr, hexas_[2], nullptr, hexas_[4]};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(element_across_face(corner, k), expected[k]);
  }
  EXPECT_EQ(element_across_face(corner, 6), nullptr);
  // Seen from the far corner, its three inner faces lead to the hexahedra one step back.
  const element* far = hexas_[7];
  const element* from_far[6] = {hexas_[6], nullptr, hexas_[5], nullptr, hexas_[3], nullptr};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(element_across_face(far, k), from_far[k]);
  }
}

// The moves against the solver's measures end where they end at any thread count: the skewed
// wall face of the squeezed block mended on one thread and on four puts the inner vertex at the
// same point, bit for bit.
TEST_F(ShapeRelaxation, MovesAgainstTheSolverMeasuresEndAtTheSamePointOnAnyThreadCount) {
  vec3 ends[2];
  int moves[2] = {};
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    TearDown();
    SetUp();
    hexas_.clear();
    base_vertex* centre = block({1.8, 1.8, 0.65});
    squeeze(0.1, 0.5, 2.0);
    moves[t] = relax_non_orthogonal_faces(*mesh_, 8, threads[t]);
    ends[t] = centre->position();
  }
  EXPECT_GT(moves[0], 0);
  EXPECT_EQ(moves[0], moves[1]);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(ends[0].pt[a], ends[1].pt[a]);
  EXPECT_NE(ends[0].dist(vec3(1.8, 1.8, 0.65)), 0.0);
}

}  // namespace
}  // namespace gridbrick
