// The gradient smoothers of hexahedral meshes, the corner-determinant optimiser of one vertex and
// the Laplace smoothing of structured blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "hexa_repair/repair_fixture.h"
#include "quality/hexa_quality.h"
#include "smoothing/smooth/corner_det_optimiser.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

using repair_test::add_element;
using repair_test::add_vertex;
using repair_test::block;
using repair_test::elements_of;
using repair_test::position;

std::string g_printed;

int capture(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_printed += buf;
  return n;
}

struct captured_output {
  printer_fn saved = message_print_fn;
  captured_output() {
    message_print_fn = &capture;
    g_printed.clear();
  }
  ~captured_output() { message_print_fn = saved; }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;
};

float worst_ratio(std_mesh& m) {
  float worst = 1.0f;
  for (element* h : elements_of(m, HEXA_8)) {
    vec3f p[8];
    for (int c = 0; c < 8; ++c) h->vert(c)->get_single(p[c]);
    worst = std::min(worst, hexa_jacobian_ratio_f(p));
  }
  return worst;
}

// A 4^3 block whose centre vertex is pulled towards a corner: the hexahedra around it are poor
// but valid.
struct distorted_block : block {
  distorted_block() : block(4, 4, 4, false) { at(2, 2, 2)->set_position(vec3(2.3, 2.25, 2.2)); }
  ~distorted_block() { remove_mesh_queues(&mesh); }
};

TEST(HexaSmoothing, CommonStepRaisesTheWorstRatioAndKeepsStillVerticesExact) {
  captured_output out;
  distorted_block b;
  const float before = worst_ratio(b.mesh);
  b.at(0, 2, 2)->set_position(vec3(1e-12, 2.0, 2.0));  // a double no float can hold
  const int number = b.at(3, 1, 1)->number();
  hex_aspect_smooth_mesh(b.mesh, 1, 0);
  double from = 0.0, to = 0.0, moved = 0.0;
  const std::size_t at = g_printed.find("determinant improved from ");
  ASSERT_NE(at, std::string::npos) << g_printed;
  ASSERT_EQ(std::sscanf(g_printed.c_str() + at, "determinant improved from %lf to %lf (%lf movement)", &from, &to, &moved), 3);
  EXPECT_NEAR(from, before, 1e-6);
  EXPECT_GE(to, from);
  EXPECT_GT(worst_ratio(b.mesh), before + 0.01f);
  EXPECT_NEAR(worst_ratio(b.mesh), to, 1e-6);
  // Without a model a boundary vertex gets no direction and keeps its doubles; the vertex
  // numbers stay as the mesh gave them.
  EXPECT_EQ(position(b.at(0, 2, 2)).pt[0], 1e-12);
  EXPECT_EQ(b.at(3, 1, 1)->number(), number);
  // The queue holds the ratio of the moved hexahedra.
  for (element* h : elements_of(b.mesh, HEXA_8)) {
    vec3f p[8];
    for (int c = 0; c < 8; ++c) h->vert(c)->get_single(p[c]);
    EXPECT_FLOAT_EQ(float(element_ratio(h)), hexa_jacobian_ratio_f(p));
  }
}

// Both smoothers rate the hexahedra once after moving all vertices; a queued element of another
// type at a moved vertex (here a quadrilateral inside the block) must be re-rated as well.
TEST(HexaSmoothing, SmoothersReRateOtherQueuedElementsAtMovedVertices) {
  for (const bool laplace : {false, true}) {
    captured_output out;
    distorted_block b;
    element* quad = add_element(b.mesh, QUAD_4, {b.at(1, 1, 2), b.at(2, 1, 2), b.at(1, 2, 2), b.at(2, 2, 2)}, 2);
    const vec3 was = position(b.at(2, 2, 2));
    if (laplace)
      laplace_smooth_mesh(b.mesh, 1, nullptr, 0, 0, nullptr);
    else
      hex_aspect_smooth_mesh(b.mesh, 1, 0);
    ASSERT_GT(position(b.at(2, 2, 2)).dist(was), 0.01) << laplace;
    const squeue_data* rec = queue_record(quad);
    ASSERT_NE(rec, nullptr) << laplace;
    EXPECT_EQ(rec->qdata.t, compute_ratio(quad)) << laplace;
    EXPECT_FALSE(queue_position_updates_held());
    const int row = mesh_queue_index(&b.mesh);
    EXPECT_EQ(check_queue(row, &b.mesh, QUAD_4), 0);
    EXPECT_EQ(check_queue(row, &b.mesh, HEXA_8), 0);
  }
}

TEST(HexaSmoothing, VertexWiseMovesOnlyMarkedVertices) {
  captured_output out;
  distorted_block b;
  const float before = worst_ratio(b.mesh);
  b.at(2, 2, 2)->set_mark(1);
  const vec3 still = position(b.at(2, 2, 1));
  hex_smooth_mesh(b.mesh, 2, 0);
  EXPECT_GT(worst_ratio(b.mesh), before + 0.01f);
  EXPECT_EQ(position(b.at(2, 2, 1)).dist(still), 0.0);
}

TEST(HexaSmoothing, VertexNextToATetrahedronStaysAndAMeshWithoutHexasSaysSo) {
  captured_output out;
  distorted_block b;
  base_vertex* apex = add_vertex(b.mesh, 2.5, 2.5, 2.5);
  add_element(b.mesh, TETRA_4, {b.at(2, 2, 2), b.at(3, 2, 2), b.at(2, 3, 2), apex});
  b.at(2, 2, 2)->set_mark(1);
  const vec3 p = position(b.at(2, 2, 2));
  hex_smooth_mesh(b.mesh, 1, 0);
  EXPECT_EQ(position(b.at(2, 2, 2)).dist(p), 0.0);

  std_mesh tets;
  base_vertex* n[4] = {add_vertex(tets, 0, 0, 0), add_vertex(tets, 1, 0, 0), add_vertex(tets, 0, 1, 0), add_vertex(tets, 0, 0, 1)};
  add_element(tets, TETRA_4, {n[0], n[1], n[2], n[3]});
  g_printed.clear();
  hex_aspect_smooth_mesh(tets, 2, 0);
  std::size_t count = 0;
  for (std::size_t at = g_printed.find("no hexas!\n"); at != std::string::npos; at = g_printed.find("no hexas!\n", at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  remove_mesh_queues(&tets);
}

TEST(CornerDetOptimiser, RaisesTheSmallestDeterminantOfAPulledVertex) {
  captured_output out;
  distorted_block b;
  const vec3 pulled(2.12, 2.1, 2.08);
  b.at(2, 2, 2)->set_position(pulled);
  vec3 p;
  double start = 0.0, end = 0.0;
  ASSERT_EQ(optimize_vertex_corner_dets(b.at(2, 2, 2), p, &start, &end), 1);
  EXPECT_GT(end, start);
  EXPECT_GT(p.dist(pulled), 0.0);
  // The vertex itself moves only through the callback, and only when marked.
  optimize_vertex_cb(b.at(2, 2, 2), nullptr);
  EXPECT_EQ(position(b.at(2, 2, 2)).dist(pulled), 0.0);
  b.at(2, 2, 2)->set_mark(1);
  optimize_vertex_cb(b.at(2, 2, 2), nullptr);
  EXPECT_EQ(position(b.at(2, 2, 2)).dist(p), 0.0);
}

// ---- Laplace ---------------------------------------------------------------------------------

// A 4^3 block whose grid lines are graded: node i along x at (r^i - 1) / (r - 1), and likewise
// with ratio s along y; z stays even.
struct graded_block : block {
  graded_block(double r, double s) : block(4, 4, 4, false) {
    for (int k = 0; k <= 4; ++k)
      for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
          at(i, j, k)->set_position(vec3(r == 1.0 ? i : (std::pow(r, i) - 1) / (r - 1), s == 1.0 ? j : (std::pow(s, j) - 1) / (s - 1), k));
  }
};

TEST(LaplaceSmoothing, FixedPointsOfUniformAndGradedBlocks) {
  struct row {
    double r, s;
    int i, j, k;  // the vertex (interior, face or edge of the block)
    double tolerance;
  };
  const row rows[] = {
      {1.0, 1.0, 2, 2, 2, 0.0},  {1.0, 1.0, 2, 2, 0, 0.0}, {1.0, 1.0, 0, 2, 0, 0.0},
      {1.3, 1.0, 2, 2, 2, 1e-5}, {1.2, 0.8, 1, 3, 2, 1e-5}, {1.3, 1.0, 2, 2, 4, 1e-5},
  };
  for (const row& c : rows) {
    graded_block b(c.r, c.s);
    base_vertex* v = b.at(c.i, c.j, c.k);
    const vec3 p = position(v);
    laplace_hexa_vertex(v);
    EXPECT_LE(position(v).dist(p), c.tolerance) << c.r << " " << c.s << " at " << c.i << c.j << c.k;
    // Moved off its place, an inner vertex comes back part of the way. (On the boundary the
    // mirrored layer follows the vertex, and a shift along a line of two hexahedra reads as
    // grading.)
    if (v->dim() != 3) continue;
    const vec3 off(0.05, 0.04, -0.03);
    v->set_position(p + off);
    laplace_hexa_vertex(v);
    EXPECT_LT(position(v).dist(p), 0.5 * off.length()) << c.r << " " << c.s << " at " << c.i << c.j << c.k;
  }
}

TEST(LaplaceSmoothing, DisplacedVertexReturnsTowardsItsPlaceUnlessABlockIsMissing) {
  block b(4, 4, 4, false);
  base_vertex* v = b.at(2, 2, 2);
  v->set_position(vec3(2.3, 1.8, 2.1));
  laplace_hexa_vertex(v);
  EXPECT_LT(position(v).dist(vec3(2, 2, 2)), 0.05);
  // Touching an immutable element, or with a hexahedron gone, the vertex stays.
  base_vertex* w = b.at(1, 2, 2);
  w->set_position(vec3(1.2, 2.1, 2.0));
  element* h = w->first();
  h->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  laplace_hexa_vertex(w);
  EXPECT_EQ(position(w).dist(vec3(1.2, 2.1, 2.0)), 0.0);
  delete h->remove_app_data(APP_DATA_IMMUTABLE);
  b.mesh.free_element(h);
  laplace_hexa_vertex(w);
  EXPECT_EQ(position(w).dist(vec3(1.2, 2.1, 2.0)), 0.0);
}

// Quadrilaterals in bit order (corner c ^ 3 diagonal) around (1, 1, 0) of a 2 x 2 patch.
struct quad_ring {
  std_mesh mesh;
  base_vertex* n[3][3];
  quad_ring() {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) n[i][j] = add_vertex(mesh, i, j, 0, 2);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) add_element(mesh, QUAD_4, {n[i][j], n[i + 1][j], n[i][j + 1], n[i + 1][j + 1]});
  }
};

// A quality that rates a quad by where its last corner (the moving vertex) is: q_far while the
// vertex is beyond x = 1.2, q_near once it is back near the middle.
float q_far = 0.0f, q_near = 0.0f;
float quality_by_place(const vec3f c[4], int) { return c[3][0] > 1.2f ? q_far : q_near; }

TEST(LaplaceSmoothing, QuadRingMovesToTheWeightedMidpointsAndChecksQuality) {
  quad_ring r;
  base_vertex* v = r.n[1][1];
  v->set_position(vec3(1.4, 1.0, 0.0));
  laplace_quad_vertex(v, nullptr);
  EXPECT_NEAR(position(v).dist(vec3(1, 1, 0)), 0.0, 1e-6);
  v->set_dim(1);  // a curve vertex is left alone
  v->set_position(vec3(1.4, 1.0, 0.0));
  laplace_quad_vertex(v, nullptr);
  EXPECT_EQ(position(v).dist(vec3(1.4, 1.0, 0.0)), 0.0);
  v->set_dim(2);
  struct row {
    float far, near;
    bool moves;
  };
  // At or above 0.25 a move may not end below 0.25; below it, it may not get worse.
  const row rows[] = {{0.5f, 0.3f, true}, {0.5f, 0.2f, false}, {0.1f, 0.05f, false}, {0.1f, 0.15f, true}, {0.1f, 0.1f, true}};
  for (const row& c : rows) {
    q_far = c.far;
    q_near = c.near;
    v->set_position(vec3(1.4, 1.0, 0.0));
    laplace_quad_vertex(v, quality_by_place);
    EXPECT_EQ(position(v).dist(vec3(1.4, 1.0, 0.0)) > 0.1, c.moves) << c.far << " -> " << c.near;
  }
}

TEST(LaplaceSmoothing, SweepsPrintTheirProgressAndLeaveSoundQueues) {
  captured_output out;
  block b(4, 4, 4, false);
  b.at(2, 2, 2)->set_position(vec3(2.3, 1.8, 2.1));
  b.at(1, 2, 3)->set_position(vec3(1.1, 2.2, 2.9));
  laplace_smooth_mesh(b.mesh, 2, nullptr, 0, 0, capture);
  EXPECT_NE(g_printed.find("iteration 1 complete\niteration 2 complete\n"), std::string::npos);
  const int row = mesh_queue_index(&b.mesh);
  ASSERT_GE(row, 0);
  EXPECT_EQ(check_queue(row, &b.mesh, HEXA_8), 0);
  EXPECT_LT(position(b.at(2, 2, 2)).dist(vec3(2, 2, 2)), 0.1);
  for (element* h : elements_of(b.mesh, HEXA_8)) {
    vec3f p[8];
    for (int c = 0; c < 8; ++c) h->vert(c)->get_single(p[c]);
    EXPECT_FLOAT_EQ(float(element_ratio(h)), hexa_jacobian_ratio_f(p));
  }
  remove_mesh_queues(&b.mesh);
}

}  // namespace
}  // namespace gridbrick
