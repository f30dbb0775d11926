// Pyramid creation at the quad interface: hexahedra under a tetrahedral fill.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/std_mesh.h"
#include "quality/pyramid_quality.h"
#include "smoothing/smooth/pyramids.h"
#include "smoothing/smooth/quad_inclusion.h"
#include "smoothing/smooth/two_sided_quads.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/volume_smoothing.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_queries.h"

namespace gridbrick {
namespace {

// nx by ny unit hexahedra (family 3) at z in [0, 1] and, above them, the same cubes split into six
// tetrahedra each (family 2) around their lowest-highest diagonal.
void hex_under_tets(unstruct_mesh& m, int nx, int ny) {
  std::vector<base_vertex*> v;
  auto at = [&](int i, int j, int k) { return v[std::size_t((k * (ny + 1) + j) * (nx + 1) + i)]; };
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        base_vertex* x = m.new_vertex();
        x->set_position(vec3(i, j, k));
        x->set_dim(3);
        v.push_back(x);
      }
  int number = 0;
  static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      base_vertex* h[8];
      for (int b = 0; b < 8; ++b) h[b] = at(i + (b & 1), j + ((b >> 1) & 1), (b >> 2) & 1);
      m.new_element(HEXA_8)->connect(h, number++, 3);
      auto corner = [&](int b) { return at(i + (b & 1), j + ((b >> 1) & 1), 1 + ((b >> 2) & 1)); };
      for (const auto& p : perms) {
        const int c1 = 1 << p[0], c2 = c1 | (1 << p[1]);
        base_vertex* t[4] = {corner(0), corner(c1), corner(c2), corner(7)};
        vec3 q[4];
        for (int a = 0; a < 4; ++a) t[a]->get_double(q[a]);
        if (vec3_tet_volume6(q[0], q[1], q[2], q[3]) < 0.0) std::swap(t[2], t[3]);
        m.new_element(TETRA_4)->connect(t, number++, 2);
      }
    }
}

struct pyramid_stats {
  int n = 0;
  int bad = 0;
  int family = -1;
  bool apex_volume = true;
};

pyramid_stats pyramids_of(unstruct_mesh& m) {
  pyramid_stats s;
  (void)m.enumerate_elements(
      PYRA_5,
      [](element* e, void* u) {
        auto* st = static_cast<pyramid_stats*>(u);
        vec3 p[5];
        for (int k = 0; k < 5; ++k) e->vert(k)->get_double(p[k]);
        st->n += 1;
        if (pyramid_quality(p, 0) <= 0.0) st->bad += 1;
        st->family = e->id();
        if (e->vert(4)->dim() != 3) st->apex_volume = false;
      },
      &s);
  return s;
}

int bad_tets(unstruct_mesh& m) {
  int bad = 0;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        if (vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)) <= 0.0) *static_cast<int*>(u) += 1;
      },
      &bad);
  return bad;
}

// The volume of the tetrahedra and pyramids (a pyramid as its two tetrahedra on one diagonal).
double fill_volume(unstruct_mesh& m) {
  double v = 0.0;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        *static_cast<double*>(u) += vec3_tet_volume6(e->vert(0)->position(), e->vert(1)->position(),
                                                     e->vert(2)->position(), e->vert(3)->position()) / 6.0;
      },
      &v);
  (void)m.enumerate_elements(
      PYRA_5,
      [](element* e, void* u) {
        vec3 p[5];
        for (int k = 0; k < 5; ++k) p[k] = e->vert(k)->position();
        *static_cast<double*>(u) +=
            (vec3_tet_volume6(p[0], p[1], p[2], p[4]) + vec3_tet_volume6(p[0], p[2], p[3], p[4])) / 6.0;
      },
      &v);
  return v;
}

int run_create(unstruct_mesh& m) {
  smooth_target_mesh = &m;
  std::vector<std::string> w = {"create_pyramids", "-no_smooth", "-freeze_sfmesh"};
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  const int rc = create_pyramids(int(argv.size()), argv.data(), nullptr, &silent_printer);
  smooth_target_mesh = nullptr;
  return rc;
}

template <class Mesh>
void one_pyramid_per_interface_quad(int nx, int ny) {
  Mesh m;
  hex_under_tets(m, nx, ny);
  // Free hexahedron faces: the interface quads and the outer faces of the slab; only the
  // interface ones have a tetrahedral fill to take a pyramid.
  EXPECT_EQ(run_create(m), 0);
  const pyramid_stats s = pyramids_of(m);
  EXPECT_EQ(s.n, nx * ny);
  EXPECT_EQ(s.bad, 0);
  EXPECT_EQ(s.family, 2) << "the tetrahedra's family";
  EXPECT_TRUE(s.apex_volume);
  EXPECT_EQ(bad_tets(m), 0);
  // The corners' poor tetrahedra may be edited before each inclusion, so the count varies; the
  // fill's volume does not: tetrahedra and pyramids still fill the slab above the hexahedra.
  EXPECT_GE(m.n_elements(TETRA_4), 6 * nx * ny);
  EXPECT_NEAR(fill_volume(m), double(nx * ny), 1e-9);
  // Conformal: every pyramid base is a hexahedron face, every side a tetrahedron face.
  (void)m.enumerate_elements(
      PYRA_5,
      [](element* e, void*) {
        base_vertex* base[4] = {e->vert(0), e->vert(1), e->vert(3), e->vert(2)};
        element* found[4];
        EXPECT_EQ(find_incident_elements(4, base, 4, found, nullptr), 2);
        for (int k = 0; k < 4; ++k) {
          base_vertex* side[3] = {e->vert(k), e->vert((k + 1) % 4), e->vert(4)};
          element* f[4];
          EXPECT_EQ(find_incident_elements_triangle(side, 4, f), 2);
        }
      },
      nullptr);
  // Nothing is left to include: a second run adds nothing.
  EXPECT_EQ(run_create(m), 0);
  EXPECT_EQ(pyramids_of(m).n, nx * ny);
}

// A hexahedron face that a coupling joins to other faces (a coarse cell's side beside finer
// cells, or one of the finer faces on a coarse side) is closed by the coupling: it is no
// interface quad, and the fill around its corners is left as it is. A coupling on another plane
// hides nothing. Each case puts one coupling over the slab of one hexahedron under tetrahedra,
// whose top face at z = 1 is otherwise the one interface quad with a fill beyond it.
TEST(CreatePyramids, AFaceACouplingJoinsIsNoInterfaceQuad) {
  struct coupling_case {
    const char* name;
    double z;            // the coupling's plane
    bool face_is_coarse;  // the top face as the coarse side (else as a finer piece of a wider side)
    bool hidden;
  };
  const coupling_case cases[] = {{"coarse side", 1.0, true, true},
                                 {"finer piece", 1.0, false, true},
                                 {"coupling on another plane", 0.0, true, false}};
  for (const coupling_case& t : cases) {
    SCOPED_TRACE(t.name);
    std_mesh m;
    hex_under_tets(m, 1, 1);
    // The mesh's nodes by position, and new ones where the coupling needs nodes the slab lacks.
    std::vector<base_vertex*> all;
    (void)m.enumerate_vertices(append_vertex, &all);
    auto node = [&](double x, double y, double z) {
      for (base_vertex* v : all)
        if (v->position().dist(vec3(x, y, z)) < 1e-12) return v;
      base_vertex* v = m.new_vertex();
      v->set_position(vec3(x, y, z));
      v->set_dim(3);
      all.push_back(v);
      return v;
    };
    // Coarse 2 x 2 nodes of side s, fine 3 x 3 nodes of that side halved.
    const double s = t.face_is_coarse ? 1.0 : 2.0;
    std::vector<base_vertex*> coarse, fine;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) coarse.push_back(node(i * s, j * s, t.z));
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) fine.push_back(node(i * 0.5 * s, j * 0.5 * s, t.z));
    ASSERT_EQ(m.add_coupling(2, 2, coarse.data(), 3, 3, fine.data()), 1) << "the mesh's one coupling";
    int with_fill = 0;
    for (const interface_quad& q : collect_interface_quads(&m)) {
      bool top = true;
      for (base_vertex* c : q.c) top = top && c->position()[2] == 1.0;
      with_fill += top;
    }
    EXPECT_EQ(with_fill, t.hidden ? 0 : 1);
    if (t.hidden) {
      const int tets = m.n_elements(TETRA_4);
      EXPECT_EQ(run_create(m), 0);
      EXPECT_EQ(pyramids_of(m).n, 0);
      EXPECT_EQ(m.n_elements(TETRA_4), tets) << "the fill is left as it is";
    }
  }
}

TEST(CreatePyramids, AHexahedronWithATwoTetrahedronCapGetsOnePyramid) {
  one_pyramid_per_interface_quad<std_mesh>(1, 1);
  one_pyramid_per_interface_quad<smoother_mesh>(3, 2);
}

std::string& said() {
  static std::string s;
  return s;
}
int say(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  said() += buf;
  return n;
}

TEST(CreatePyramids, CollapseApexesFromTheEnvironmentMergesAndChecks) {
  smoother_mesh m;
  hex_under_tets(m, 2, 2);
  smooth_target_mesh = &m;
  ASSERT_EQ(setenv("MORVIK_COLLAPSE_PYRA_APEXES", "1", 1), 0);
  std::vector<std::string> w = {"create_pyramids", "-no_smooth"};
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  said().clear();
  EXPECT_EQ(create_pyramids(int(argv.size()), argv.data(), nullptr, &say), 0);
  unsetenv("MORVIK_COLLAPSE_PYRA_APEXES");
  EXPECT_NE(said().find("pyramid apexes merged \n"), std::string::npos) << said();
  // The fixture's slab has no wall triangles: the check after creation reports its open faces.
  EXPECT_NE(said().find("has one volume\nneighbor and no shell element\n"), std::string::npos)
      << "the tetrahedra are checked after creation";
  EXPECT_EQ(bad_tets(m), 0);
  EXPECT_EQ(pyramids_of(m).bad, 0);
  remove_mesh_queues(&m);
  smooth_target_mesh = nullptr;
}

TEST(CreatePyramids, BestRatioCodes) {
  struct cs {
    const char* code;
  };
  for (const char* code : {"5", "305", "102"}) {
    smoother_mesh m;
    hex_under_tets(m, 2, 2);
    smooth_target_mesh = &m;
    std::vector<std::string> w = {"create_pyramids", "-get_best_ratio", code};
    std::vector<char*> argv;
    for (std::string& x : w) argv.push_back(x.data());
    EXPECT_EQ(create_pyramids(int(argv.size()), argv.data(), nullptr, &silent_printer), 0) << code;
    const pyramid_stats s = pyramids_of(m);
    EXPECT_EQ(s.n, 4) << code;
    EXPECT_EQ(s.bad, 0) << code;
    EXPECT_EQ(bad_tets(m), 0) << code;
    EXPECT_EQ(smooth_ratio_callback(), nullptr) << "the measure is reset after " << code;
    EXPECT_LT(mesh_queue_index(&m), 0) << "the measured queues are removed after " << code;
    remove_mesh_queues(&m);
    smooth_target_mesh = nullptr;
  }
}

TEST(QuadInclusion, VertexChecksumWrapsAndRotates) {
  smoother_mesh m;
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(1.0, -2.0, 0.5));
  uint32_t expect = uint32_t(v->number());
  vec3 p;
  v->get_double(p);
  uint32_t w[6];
  std::memcpy(w, p.pt, sizeof w);
  for (uint32_t x : w) expect += x;
  EXPECT_EQ(vertex_checksum(v), expect) << "an unconnected vertex: its number and six words";
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST(QuadInclusion, AHexahedronBecomesPyramidsAndTetrahedraAroundItsCentroid) {
  // The unit cube on a second hexahedron below, capped above by two tetrahedra on the diagonal
  // (0,0,1)-(1,1,1); its four side faces have nothing beyond them.
  smoother_mesh m;
  base_vertex* v[13];
  for (int k = 0; k < 12; ++k) {
    v[k] = m.new_vertex();
    v[k]->set_position(vec3(k & 1, (k >> 1) & 1, double(k >> 2) - 1.0));
    v[k]->set_dim(3);
  }
  v[12] = m.new_vertex();
  v[12]->set_position(vec3(0.5, 0.5, 1.7));
  v[12]->set_dim(3);
  base_vertex* lower[8] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  base_vertex* upper[8] = {v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
  m.new_element(HEXA_8)->connect(lower, 0, 3);
  element* hexa = m.new_element(HEXA_8);
  hexa->connect(upper, 1, 3);
  for (base_vertex* side : {v[9], v[10]}) {
    base_vertex* t[4] = {v[8], v[11], side, v[12]};
    if (vec3_tet_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0.0)
      std::swap(t[0], t[1]);
    m.new_element(TETRA_4)->connect(t, 2 + int(side == v[10]), 2);
  }
  pyramid_context ctx;
  ctx.mesh = &m;
  ctx.next_number = 10;
  said().clear();
  ctx.printer = &say;
  hexa_to_centroid_pyramids(hexa, &m, ctx);
  EXPECT_EQ(m.n_elements(HEXA_8), 1);
  EXPECT_EQ(m.n_elements(PYRA_5), 1) << "the face on the lower hexahedron";
  EXPECT_EQ(m.n_elements(TETRA_4), 4) << "the capped face's two triangles joined to the centroid";
  EXPECT_EQ(bad_tets(m), 0);
  EXPECT_EQ(pyramids_of(m).bad, 0);
  EXPECT_EQ(pyramids_of(m).family, 3);
  // From the centroid (0.5 under each face): a sixth for the pyramid and a sixth for the two
  // tetrahedra; the cap: two halves of the top face under an apex 0.7 above it.
  EXPECT_NEAR(fill_volume(m), 2.0 / 6.0 + 2.0 * (0.5 * 0.7 / 3.0), 1e-12);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// Two unit cubes stacked along z, each split into six tetrahedra around its lowest-highest
// diagonal (family 2), and the QUAD_4 wall (family 5) on the face between them.
element* two_cubes_with_a_wall(smoother_mesh& m) {
  std::vector<base_vertex*> v;
  for (int k = 0; k < 12; ++k) {
    base_vertex* x = m.new_vertex();
    x->set_position(vec3(k & 1, (k >> 1) & 1, k >> 2));
    x->set_dim(3);
    v.push_back(x);
  }
  static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int number = 0;
  for (int level = 0; level < 2; ++level)
    for (const auto& p : perms) {
      auto corner = [&](int b) { return v[std::size_t(4 * level + b)]; };
      const int c1 = 1 << p[0], c2 = c1 | (1 << p[1]);
      base_vertex* t[4] = {corner(0), corner(c1), corner(c2), corner(7)};
      if (vec3_tet_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0.0)
        std::swap(t[2], t[3]);
      m.new_element(TETRA_4)->connect(t, number++, 2);
    }
  base_vertex* wall[4] = {v[4], v[5], v[6], v[7]};
  for (base_vertex* w : wall) w->set_dim(2);
  element* q = m.new_element(QUAD_4);
  q->connect(wall, number++, 5);
  return q;
}

TEST(CreatePyramids, AWallQuadWithTetrahedraOnBothSidesGetsAPyramidOnEachSide) {
  smoother_mesh m;
  element* wall = two_cubes_with_a_wall(m);
  base_vertex* const corners[4] = {wall->vert(0), wall->vert(1), wall->vert(2), wall->vert(3)};
  EXPECT_TRUE(quad_is_two_sided(wall, corners));
  const int vertices = m.n_vertices();
  EXPECT_EQ(run_create(m), 0);
  EXPECT_EQ(m.n_elements(QUAD_4), 1) << "the wall stays one element";
  EXPECT_EQ(m.n_elements(PYRA_5), 2);
  EXPECT_EQ(m.n_vertices(), vertices + 2) << "two apexes; the duplicate corners are gone";
  EXPECT_EQ(pyramids_of(m).bad, 0);
  EXPECT_EQ(bad_tets(m), 0);
  EXPECT_NEAR(fill_volume(m), 2.0, 1e-9);
  // No element repeats another, and each pyramid stands on the wall's own corners on its side.
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void*) {
        EXPECT_EQ(find_duplicate_tetra(e->vert(0), e->vert(1), e->vert(2), e->vert(3), e), nullptr);
      },
      nullptr);
  double apex_z[2];
  int n = 0;
  struct apexes {
    double* z;
    int* n;
    element* wall;
  } a{apex_z, &n, wall};
  (void)m.enumerate_elements(
      PYRA_5,
      [](element* e, void* u) {
        auto* s = static_cast<apexes*>(u);
        for (int k = 0; k < 4; ++k) {
          bool on_wall = false;
          for (int j = 0; j < 4; ++j) on_wall = on_wall || e->vert(k) == s->wall->vert(j);
          EXPECT_TRUE(on_wall);
        }
        for (int k = 0; k < 4; ++k) {
          base_vertex* side[3] = {e->vert(k), e->vert((k + 1) % 4), e->vert(4)};
          element* f[4];
          EXPECT_EQ(find_incident_elements_triangle(side, 4, f), 2) << "conformal with the tetrahedra";
        }
        if (*s->n < 2) s->z[(*s->n)++] = e->vert(4)->position().pt[2];
      },
      &a);
  ASSERT_EQ(n, 2);
  EXPECT_LT(std::min(apex_z[0], apex_z[1]), 1.0);
  EXPECT_GT(std::max(apex_z[0], apex_z[1]), 1.0);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST(QuadInclusion, TheSurfaceQuadOverAFaceIsFoundFromItsCorner) {
  // Two quads side by side on the plane z = 0, sharing the edge v1-v4.
  smoother_mesh m;
  base_vertex* v[6];
  for (int k = 0; k < 6; ++k) {
    v[k] = m.new_vertex();
    v[k]->set_position(vec3(k % 3, k / 3, 0));
  }
  base_vertex* left[4] = {v[0], v[1], v[3], v[4]};
  base_vertex* right[4] = {v[1], v[2], v[4], v[5]};
  element* ql = m.new_element(QUAD_4);
  ql->connect(left, 0, 1);
  element* qr = m.new_element(QUAD_4);
  qr->connect(right, 1, 1);
  EXPECT_EQ(find_surface_quad(v[1], v[2], v[5], nullptr), qr);
  EXPECT_EQ(find_surface_quad(v[1], v[0], v[4], nullptr), ql);
  EXPECT_EQ(find_surface_quad(v[1], v[0], v[4], ql), nullptr) << "the excluded quad is passed over";
  EXPECT_EQ(find_surface_quad(v[1], v[0], v[5], nullptr), nullptr) << "no quad has both";
  EXPECT_EQ(find_surface_quad(v[4], v[1], v[5], ql), qr);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// One unit hexahedron under a cube of six tetrahedra whose interface diagonal is c0-c3; the two
// other corners of the face are raised into the tetrahedra by rise, so the face is folded
// towards them along c0-c3, and the cube's top corner over c3 is put at height top above the face.
struct folded_face {
  element* hexa = nullptr;
  base_vertex* c[4] = {};
};

folded_face fold_interface(unstruct_mesh& m, double rise, double top) {
  hex_under_tets(m, 1, 1);
  folded_face f;
  (void)m.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<folded_face*>(u)->hexa = e; }, &f);
  for (int k = 0; k < 4; ++k) f.c[k] = f.hexa->vert(4 + k);
  for (base_vertex* v : {f.c[1], f.c[2]}) v->set_position(v->position() + vec3(0.0, 0.0, rise));
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        for (int k = 0; k < 4; ++k)
          if (e->vert(k)->position().dist(vec3(1, 1, 2)) < 1e-9)
            e->vert(k)->set_position(vec3(1, 1, 1 + *static_cast<double*>(u)));
      },
      &top);
  return f;
}

TEST(QuadInclusion, AFaceFoldedTowardsTheTetrahedraGetsItsPyramidOnTheOtherDiagonal) {
  // Over the folded diagonal the apex's room ends top / 2 above the face's middle while it must
  // clear rise: with a top of 1 there is room either way; lowered to 0.5 or 0.6 there is none
  // over c0-c3 (made there, the apex is collapsed and the hexahedron ends split around its
  // centroid). A rise of 0.7 makes the corners' poor tetrahedra flip the diagonal beforehand.
  struct fold_case {
    double rise, top;
  };
  for (const auto [rise, top] : {fold_case{0.3, 1.0}, fold_case{0.3, 0.5}, fold_case{0.35, 0.6}, fold_case{0.7, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "rise " << rise << " top " << top);
    smoother_mesh m;
    const folded_face f = fold_interface(m, rise, top);
    ASSERT_EQ(bad_tets(m), 0);
    const double before = fill_volume(m);
    pyramid_context ctx;
    ctx.mesh = &m;
    ctx.printer = &silent_printer;
    ctx.next_number = 100;
    include_quad(f.hexa, f.c, ctx, 0, 0);
    EXPECT_EQ(m.n_elements(HEXA_8), 1) << "the hexahedron stays";
    const pyramid_stats s = pyramids_of(m);
    EXPECT_EQ(s.n, 1);
    EXPECT_EQ(s.bad, 0);
    EXPECT_EQ(bad_tets(m), 0);
    EXPECT_NEAR(fill_volume(m), before, 1e-9);
    element* found[4];
    EXPECT_EQ(find_incident_elements(4, f.c, 4, found, nullptr), 2) << "the pyramid's base is the face";
    // The tetrahedra stand on the raised diagonal: none keeps the folded one as an edge.
    EXPECT_FALSE(vertices_share_edge(f.c[0], f.c[3], -1));
    // The apex is above both triangulations of the face.
    double top_of_face = rise;
    (void)m.enumerate_elements(
        PYRA_5,
        [](element* e, void* u) {
          EXPECT_GT(e->vert(4)->position().pt[2], 1.0 + *static_cast<double*>(u));
        },
        &top_of_face);
  }
}

}  // namespace
}  // namespace gridbrick
