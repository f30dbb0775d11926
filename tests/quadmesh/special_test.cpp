// The optional steps of a run: the offset layer, the external triangulator (run as a fake
// program of the tests), structured sides with projection onto a small plane model, the
// interpolation surface, and cones and cylinders unrolled and brought back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "quadmesh/sl_context.h"
#include "quadmesh/sl_debug.h"
#include "quadmesh/sl_driver.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_special.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

// A library run whose node table and list belong to the test.
struct run {
  // A run gets the addresses of these four, so after it they describe the mesh made, not the
  // input; the destructor frees whatever they hold by then, using the counts the run left behind.
  int nn = 0, ne = 0;
  double** xyz = nullptr;
  int** el = nullptr;
  char* mes = nullptr;
  // Stays at -1 until go() or a test stores the answer of a run here, so it cannot be mistaken for
  // a completed run's 0.
  int code = -1;
  SL_context ctx;
  // The context is filled with its starting values here, so a test changes r.ctx.p after
  // constructing the run and before starting it; a setting made earlier would be overwritten.
  run() { SL_context_init(&ctx); }
  ~run() {
    SL_free_table(nn, xyz);
    SL_free_list(ne, el);
    std::free(mes);
  }
  // Builds the table the way node_table does, one malloc for the row pointers and one per node,
  // because both end in SL_free_table. It sets xyz rather than growing it, so it is meant to be
  // called once on a fresh run.
  void nodes(const std::vector<std::array<double, 3>>& pts) {
    xyz = static_cast<double**>(std::malloc(sizeof(double*) * pts.size()));
    for (std::size_t i = 0; i < pts.size(); i++) {
      xyz[i] = static_cast<double*>(std::malloc(3 * sizeof(double)));
      for (int k = 0; k < 3; k++) xyz[i][k] = pts[i][std::size_t(k)];
    }
    nn = int(pts.size());
  }
  // A boundary loop through the given node numbers (default: all nodes in order).
  void loop(const std::vector<int>& order) {
    // The list has one entry with its length in front: the order {0, 1, 2} is stored as {3, 0, 1,
    // 2}, hence the extra int. A node number may occur twice, as the cylinder seam needs. A test
    // that skips this call hands over ne = 0 and a null el.
    ne = 1;
    el = static_cast<int**>(std::malloc(sizeof(int*)));
    el[0] = static_cast<int*>(std::malloc(sizeof(int) * (order.size() + 1)));
    el[0][0] = int(order.size());
    for (std::size_t i = 0; i < order.size(); i++) el[0][i + 1] = order[i];
  }
  // Keeps the answer in code as well as returning it, so a test may ignore the result and look at
  // r.code later. Only the address of u is passed, not its length, so the vector must already have
  // as many entries as the run reads. Tests that need other thread counts, shares or a fourth
  // pointer argument call SL_lite themselves.
  int go(std::vector<double>& u, int collect = 1) {
    code = SL_lite(&nn, &xyz, &ne, &el, 1, nullptr, u.data(), &mes, 0, nullptr, 0, 1, 0, &ctx, collect);
    return code;
  }
  // A null mes becomes the empty string, so tests can search or print the messages whether or not
  // the run left any.
  std::string messages() const { return mes ? mes : ""; }
};

// Starting values shared by the library runs; a test overwrites single entries before it starts,
// for example u[3] = 0 to switch smoothing off. The highest entry written is u[31], so the vector
// can't be shorter than 32, and entries not named here are 0.
std::vector<double> values() {
  std::vector<double> u(32, 0.0);
  u[0] = 4;
  u[3] = 10;
  u[4] = 0.01;
  u[6] = 1e9;
  u[7] = 1e6;
  u[8] = 1.001;
  u[27] = 1;
  u[30] = 1;
  u[31] = 50;
  return u;
}

// Counter-clockwise from (0, 0), four nodes per side; each side adds its first corner and leaves
// its last one to the next side, so no point is doubled. That puts the corners at 0, 4, 8 and 12
// and the side middles at 2, 6, 10 and 14, numbers that other tests rely on.
std::vector<std::array<double, 3>> square16() {
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 4; i++) pts.push_back({i / 4.0, 0, 0});
  for (int i = 0; i < 4; i++) pts.push_back({1, i / 4.0, 0});
  for (int i = 0; i < 4; i++) pts.push_back({1 - i / 4.0, 1, 0});
  for (int i = 0; i < 4; i++) pts.push_back({0, 1 - i / 4.0, 0});
  return pts;
}

// Signed area (x-y) of the elements and how many are counter-clockwise.
double area_xy(const run& r, int* ccw) {
  // Shoelace formula per element, with the sign kept: the unit square (0,0), (1,0), (1,1), (0,1)
  // sums to a = 2 and adds 1, and the same square listed clockwise adds -1. An overturned element
  // therefore lowers the total instead of hiding in it.
  double total = 0;
  *ccw = 0;
  for (int e = 0; e < r.ne; e++) {
    int m = r.el[e][0];
    // An entry with fewer than three nodes is passed over here but still counts in r.ne, so a test
    // comparing *ccw with r.ne also fails when such an entry is left in the list.
    if (m < 3) continue;
    double a = 0;
    for (int k = 0; k < m; k++) {
      const double* p = r.xyz[r.el[e][1 + k]];
      const double* q = r.xyz[r.el[e][1 + (k + 1) % m]];
      a += p[0] * q[1] - q[0] * p[1];
    }
    total += a / 2;
    if (a > 0) (*ccw)++;
  }
  return total;
}

// ---- offset layer ----

TEST(SlOffset, SquareGetsOneLayerOfQuadrilaterals) {
  run r;
  r.nodes(square16());
  r.ctx.p.offset_layer = 1;
  std::vector<double> u = values();
  ASSERT_EQ(r.go(u), 0) << r.messages();
  int ccw = 0;
  EXPECT_NEAR(area_xy(r, &ccw), 1, 1e-9);
  // Needed beside the area: a fold can keep the signed sum at 1, but it needs an element that is
  // not counter-clockwise.
  EXPECT_EQ(ccw, r.ne);
  // The layer: every boundary edge belongs to a quadrilateral whose other two nodes lie a quarter
  // inside; sharp corners share one offset node with their successor, so 8 offset nodes.
  int layer = 0;
  for (int e = 0; e < r.ne; e++) {
    ASSERT_EQ(r.el[e][0], 4);
    int boundary = 0;
    // The boundary nodes keep their numbers 0 to 15 and new nodes follow from 16, so a comparison
    // with 16 is enough to tell them apart.
    for (int k = 1; k <= 4; k++) boundary += r.el[e][k] < 16;
    if (boundary >= 2) layer++;
  }
  // The 16 boundary edges give 12 elements because each corner element covers two of them: 4
  // corner elements take 8 edges and 8 others take one each.
  EXPECT_EQ(layer, 12);
  for (int v = 16; v < 24; v++) {
    // The smallest of the four values is the distance to the nearest side. For (0.25, 0.5) they
    // are 0.25, 0.75, 0.5 and 0.5, so the check sees 0.25; it holds for offset nodes near a corner
    // and along a side alike.
    double x = r.xyz[v][0], y = r.xyz[v][1];
    EXPECT_NEAR(std::min(std::min(x, 1 - x), std::min(y, 1 - y)), 0.25, 1e-12) << v;
  }
}

TEST(SlOffset, ReflexCornerGetsAFanAndTheMeshStaysValid) {
  // An L of [0, 3] x [0, 1.5] and [0, 2] x [0, 3] with nodes every 0.5: the reflex corner at (2, 1.5).
  const double corners[6][2] = {{0, 0}, {3, 0}, {3, 1.5}, {2, 1.5}, {2, 3}, {0, 3}};
  std::vector<std::array<double, 3>> pts;
  for (int c = 0; c < 6; c++) {
    const double* a = corners[c];
    const double* b = corners[(c + 1) % 6];
    // Rounds to the nearest whole number, since a plain cast would lose a step if the quotient
    // came out just under it. The six sides give 6 + 3 + 2 + 3 + 4 + 6 = 24 nodes; each side
    // leaves its end corner to the next one.
    int steps = int(std::lround(std::hypot(b[0] - a[0], b[1] - a[1]) / 0.5));
    for (int k = 0; k < steps; k++)
      pts.push_back({a[0] + (b[0] - a[0]) * k / steps, a[1] + (b[1] - a[1]) * k / steps, 0});
  }
  ASSERT_EQ(pts.size(), 24u);
  run r;
  r.nodes(pts);
  r.ctx.p.offset_layer = 1;
  r.ctx.p.offset_factor = 0.3;
  std::vector<double> u = values();
  r.go(u);
  // Codes below 6 are accepted because this test is about the geometry, not about a run free of
  // complaints; 6 is the answer for a run that was not completed.
  ASSERT_LT(r.code, 6) << r.messages();
  int ccw = 0;
  // The lower part is 3 x 1.5 = 4.5 and the upper part 2 x 1.5 = 3, together 7.5.
  EXPECT_NEAR(area_xy(r, &ccw), 7.5, 1e-9);
  EXPECT_EQ(ccw, r.ne);
}

TEST(SlOffset, AdjacentSmallAnglesEndTheRunAsNotCompleted) {
  // A triangle whose corners A and B are neighbours in the loop (60 degrees each).
  const double h = std::sqrt(3.0);
  // The side from A to B has no node between its ends, which is what makes the two 60 degree
  // corners neighbours, at places 0 and 1. The second side is cut in two and the third in three.
  std::vector<std::array<double, 3>> pts = {
      {0, 0, 0}, {2, 0, 0}, {1.5, h / 2, 0}, {1, h, 0}, {2.0 / 3, 2 * h / 3, 0}, {1.0 / 3, h / 3, 0}};
  run r;
  r.nodes(pts);
  r.ctx.p.offset_layer = 1;
  std::vector<double> u = values();
  EXPECT_EQ(r.go(u), 6);
  // The text searched for stops before the number, so the test does not fix at which of the two
  // corners the trouble is reported.
  EXPECT_NE(r.messages().find("offset error (adjacent small angles, i = "), std::string::npos) << r.messages();
}

// ---- external triangulator ----

struct fake_programs {
  // Being a member, the directory exists before the constructor body hands its path to the
  // environment, and it is removed only after the destructor body has cleared the variables.
  scratch_dir dir;
  fake_programs() {
    // Both variables name the same fake program, so one record file shows the calls of the
    // triangulator and of the viewer in the order they were made. The environment belongs to the
    // whole process, so this object must be alive while the run is going.
    setenv("MORVIK_TRIANGULATOR", SL_FAKE_TRIANGULATOR, 1);
    setenv("MORVIK_TRIANGULATOR_VIEWER", SL_FAKE_TRIANGULATOR, 1);
    setenv("SL_FAKE_RECORD", dir.path.c_str(), 1);
    // Clears a status left over from elsewhere; a test that wants a failing program has to set it
    // after constructing this object.
    unsetenv("SL_FAKE_STATUS");
  }
  ~fake_programs() {
    unsetenv("MORVIK_TRIANGULATOR");
    unsetenv("MORVIK_TRIANGULATOR_VIEWER");
    unsetenv("SL_FAKE_RECORD");
    unsetenv("SL_FAKE_STATUS");
  }
  // Each call's arguments.
  std::vector<std::vector<std::string>> calls() const {
    // The record holds one argument per line and a blank line after each call. The lines "p", "x",
    // "", "p", "y", "" give {p, x} and {p, y}. A missing file reads as no lines at all, so an
    // empty answer means that no program was recorded.
    std::ifstream in(dir.file("calls.txt"));
    std::vector<std::vector<std::string>> out(1);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) out.emplace_back();
      else out.back().push_back(line);
    }
    // The blank line after the last call has opened one more, empty entry; with no file, this
    // drops the single entry the vector began with.
    out.pop_back();
    return out;
  }
};

std::vector<std::array<double, 3>> hexagon() {
  // Counter-clockwise on the unit circle, starting at (1, 0), in steps of 60 degrees; the exchange
  // file check works out the same coordinates again.
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 6; i++) pts.push_back({std::cos(M_PI * i / 3), std::sin(M_PI * i / 3), 0});
  return pts;
}

TEST(SlExternal, FakeTriangulatorSeesItsArgumentsAndAValidExchangeFile) {
  fake_programs fake;
  run r;
  r.nodes(hexagon());
  r.ctx.p.external_meshing = 2;
  std::vector<double> u = values();
  // This mode is expected to answer 6 even when both programs start without trouble, so the test
  // judges the step by its message, the recorded calls and the copied input file.
  EXPECT_EQ(r.go(u), 6) << r.messages();
  EXPECT_NE(r.messages().find("starting external 2D-triangulator"), std::string::npos);
  auto calls = fake.calls();
  // One call of the triangulator and then one of the viewer. Each record begins with the program's
  // own path, so the options start at index 1.
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0], SL_FAKE_TRIANGULATOR);
  EXPECT_EQ(calls[0][1], "-q33");
  EXPECT_EQ(calls[0][2], "-V");
  const std::string& file = calls[0][3];
  // Must be a fatal check: with a shorter name, size() - 5 would wrap round and substr would
  // throw.
  ASSERT_GT(file.size(), 5u);
  EXPECT_EQ(file.substr(file.size() - 5), ".poly");
  EXPECT_EQ(file.substr(file.rfind('/') + 1, 2), "Q.");
  ASSERT_EQ(calls[1].size(), 2u);
  // The viewer gets the triangulator's file name with ".poly" replaced by ".1": "/d/Q.x.poly"
  // becomes "/d/Q.x.1".
  EXPECT_EQ(calls[1][1], file.substr(0, file.size() - 5) + ".1");
  // The exchange file: the nodes, one segment per loop edge closing the loop, no holes.
  std::ifstream in(fake.dir.file("last_input"));
  ASSERT_TRUE(in.good());
  // The viewer's argument names no existing file, so the copy is the triangulator's input.
  int count, dim, attributes, markers;
  in >> count >> dim >> attributes >> markers;
  EXPECT_EQ(count, 6);
  EXPECT_EQ(dim, 2);
  for (int i = 0; i < 6; i++) {
    int number;
    double x, y;
    in >> number >> x >> y;
    // Numbers in the exchange file start at 1, while the node table starts at 0.
    EXPECT_EQ(number, i + 1);
    // The coordinates have been through decimal text, so they agree only to the digits written
    // there.
    EXPECT_NEAR(x, std::cos(M_PI * i / 3), 1e-5);
    EXPECT_NEAR(y, std::sin(M_PI * i / 3), 1e-5);
  }
  int segments;
  in >> segments;
  EXPECT_EQ(segments, 6);
  for (int j = 1; j <= 6; j++) {
    int number, a, b;
    in >> number >> a >> b;
    EXPECT_EQ(number, j);
    // The first segment is the one that closes the loop, from node 6 to node 1; the others run
    // from j - 1 to j.
    EXPECT_EQ(a, j == 1 ? 6 : j - 1);
    EXPECT_EQ(b, j);
  }
  // If the file ended before this number, the read would leave the -1 in place and the check would
  // fail, whereas a start value of 0 would let it pass.
  int holes = -1;
  in >> holes;
  EXPECT_EQ(holes, 0);
}

TEST(SlExternal, MissingOrFailingProgramsStillAnswerNotCompleted) {
  {
    fake_programs fake;
    // Has to follow the construction of fake, which sets the variable. Each block has its own
    // fake, so the environment and the record start afresh.
    unsetenv("MORVIK_TRIANGULATOR");
    run r;
    r.nodes(hexagon());
    r.ctx.p.external_meshing = 2;
    std::vector<double> u = values();
    EXPECT_EQ(r.go(u), 6);
    EXPECT_NE(r.messages().find("MORVIK_TRIANGULATOR is not set"), std::string::npos) << r.messages();
    EXPECT_TRUE(fake.calls().empty());
  }
  {
    fake_programs fake;
    // Only the viewer's path is relative here, yet the empty record shows that the triangulator,
    // whose path is valid, is not started either: both paths are judged before the first call.
    setenv("MORVIK_TRIANGULATOR_VIEWER", "relative/viewer", 1);
    run r;
    r.nodes(hexagon());
    r.ctx.p.external_meshing = 2;
    std::vector<double> u = values();
    EXPECT_EQ(r.go(u), 6);
    EXPECT_NE(r.messages().find("is not an absolute path"), std::string::npos) << r.messages();
    EXPECT_TRUE(fake.calls().empty());
  }
  {
    fake_programs fake;
    setenv("SL_FAKE_STATUS", "3", 1);
    run r;
    r.nodes(hexagon());
    r.ctx.p.external_meshing = 2;
    std::vector<double> u = values();
    EXPECT_EQ(r.go(u), 6);
    EXPECT_NE(r.messages().find(std::string("trouble with \"") + SL_FAKE_TRIANGULATOR + "\""), std::string::npos)
        << r.messages();
    // A failing status from the triangulator does not hold back the second call; both are on
    // record.
    EXPECT_EQ(fake.calls().size(), 2u);
  }
}

// ---- structured sides and projection ----

TEST(SlStructured, BunchingFollowsTheTurningOfTheSides) {
  const double t = 10 * M_PI / 180;
  // Side 1 turns by 10 degrees at its middle node, side 2 by 90; sides 3 and 4 are straight.
  std::vector<std::array<double, 3>> pts = {{0, 0, 0}, {1, 0, 0}, {1 + std::cos(t), std::sin(t), 0},
                                            {2, 1, 0},  {1, 1, 0}, {0, 2, 0},
                                            {0, 3, 0},  {0, 4, 0}};
  // Side 2: from node 2 over node 3 to node 4 with a right angle at node 3.
  pts[3] = {pts[2][0], pts[2][1] + 1, 0};
  // The order of these lines matters: node 4 is placed from node 3, and node 5 is the middle of
  // nodes 4 and 6, so both must be final before it. The middle keeps side 3 straight, and node 7
  // at half the height of node 6 does the same for side 4.
  pts[4] = {pts[3][0] - 1, pts[3][1], 0};
  pts[6] = {0, 3, 0};
  pts[5] = {(pts[4][0] + pts[6][0]) / 2, (pts[4][1] + pts[6][1]) / 2, 0};
  pts[7] = {0, 1.5, 0};
  node_table nodes;
  for (auto& q : pts) nodes.add(q[0], q[1], q[2]);
  loop_list loop(iota_nodes(8));
  // Count first, then the places of the four corners in the loop. Each side has one node between
  // its ends, and the fourth side runs from place 6 back to place 0.
  int vx[5] = {4, 0, 2, 4, 6};
  SL_params p = SL_default_params();
  int m1 = 0, m2 = 0;
  std::vector<std::vector<double>> sides;
  SL_edge_bunching(loop.get(), nodes.xyz, vx, &m1, &m2, &sides, &p);
  // Sides 1 and 3 share the first count and sides 2 and 4 the second. Side 1 turns by 10 degrees
  // and gives 10, side 2 turns by a right angle and gives 150; the size checks below read three
  // coordinates per point.
  EXPECT_EQ(m1, 10);
  EXPECT_EQ(m2, 150);
  ASSERT_EQ(sides.size(), 4u);
  EXPECT_EQ(sides[0].size(), 3u * 10);
  EXPECT_EQ(sides[1].size(), 3u * 150);
  // The end points of each side are its end nodes.
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(sides[0][std::size_t(k)], nodes.xyz[0][k]);
    // The last of side 1's 10 points starts at 3 * 9 = 27. The comparison is exact, so end nodes
    // have to be copied and not recomputed.
    EXPECT_EQ(sides[0][std::size_t(27 + k)], nodes.xyz[2][k]);
  }
  // A corner count other than four must stop with code 4; the null pointer in the call stands
  // where the list of sides was passed before.
  int bad[5] = {3, 0, 2, 4, 6};
  EXPECT_EQ(stop_code([&] { SL_edge_bunching(loop.get(), nodes.xyz, bad, &m1, &m2, nullptr, &p); }), 4);
}

class SlPlaneModel : public testing::Test {
 protected:
  void SetUp() override {
    // The model is state shared by the whole process, so each test drops model 0 and makes a new
    // one current before adding surfaces.
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    // The plane z = 0 over [-1, 2]^2 as two triangles.
    const float pts[12] = {-1, -1, 0, 2, -1, 0, 2, 2, 0, -1, 2, 0};
    const int tris[6] = {0, 1, 2, 0, 2, 3};
    // The corner and triangle arrays come from proj_malloc, not from the stack arrays above, and
    // the fixture does not touch them once the surface has been made.
    float* p = static_cast<float*>(proj_malloc(sizeof pts));
    std::memcpy(p, pts, sizeof pts);
    int* t = static_cast<int*>(proj_malloc(sizeof tris));
    std::memcpy(t, tris, sizeof tris);
    unstruct_surface* made[1];
    // made[0] may be used only if exactly one surface came out. A fatal failure in SetUp keeps the
    // test body from running, while TearDown still runs.
    ASSERT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
    plane = pj_add_surface(made[0], "plane", -1, 0);
  }
  void TearDown() override { pj_delete_model(0); }
  // The number the model gave the surface; the test passes it to the mesher as the surface to
  // project onto.
  int plane = -1;
};

TEST_F(SlPlaneModel, StructuredProductWithProjectionCompletesOnThePlane) {
  // The loop value is also the projection_mode expected after the run: 2 goes with u[3] = 0, and 0
  // goes with u[3] = 1.
  for (double structured : {2.0, 0.0}) {
    run r;
    std::vector<std::array<double, 3>> pts = square16();
    for (std::size_t i = 0; i < pts.size(); i++) pts[i][2] = 0.01 * double(i % 3);  // off the plane
    r.nodes(pts);
    r.loop(iota_nodes(16));
    std::vector<double> u(15, 0.0);
    u[0] = 4;
    u[2] = 0.2;
    u[3] = structured == 2 ? 0 : 1;  // projection asked for directly: projection_mode = 0, else 2
    u[4] = 1;
    u[6] = 1000;
    u[7] = 4;
    u[8] = 1;
    u[9] = 3;
    u[12] = 1;
    u[13] = 1e9;
    int vx[5] = {4, 0, 4, 8, 12};
    int geo[1] = {plane};
    std::string text;
    // captured() answers the stop code, which is not looked at here. If the run stops by
    // exception, code keeps its -1 and the check for 0 below fails.
    int code = -1;
    r.ctx.p.projection_report = 1;
    captured([&] {
      code = SL_mesh_loops(nullptr, nullptr, 4, &r.nn, &r.xyz, &r.ne, &r.el, 1, 1, 1, nullptr, vx, 15, u.data(), 1,
                           geo, 0, 1, 0, &r.ctx);
    }, &text);
    EXPECT_EQ(r.ctx.p.projection_mode, structured);
    ASSERT_EQ(code, 0) << text;
    EXPECT_GT(r.ctx.projections[0], 16);
    EXPECT_NE(text.find("ProjID: " + std::to_string(r.ctx.projections[0]) + "-"), std::string::npos) << text;
    ASSERT_GT(r.nn, 16);
    // The boundary nodes are included: they started at heights 0, 0.01 and 0.02, so the run must
    // have moved them onto the plane too.
    for (int v = 0; v < r.nn; v++) EXPECT_NEAR(r.xyz[v][2], 0, 1e-6) << v;
    int ccw = 0;
    EXPECT_NEAR(area_xy(r, &ccw), 1, 1e-6);
  }
}

// ---- interpolation surface ----

TEST(SlInterp, SquareCornersAndMiddlesAndTheGridSize) {
  node_table nodes;
  for (auto& q : square16()) nodes.add(q[0], q[1], q[2]);
  loop_list loop(iota_nodes(16));
  SL_params p = SL_default_params();
  p.flattening = 1;
  SL_interp s;
  std::string text;
  int err = -1;
  captured([&] { err = SL_interp_corners(loop.get(), nodes.xyz, &s, &p); }, &text);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text.find("unstable interpolation surface"), std::string::npos);
  const int corners[4] = {0, 4, 8, 12}, middles[4] = {2, 6, 10, 14};
  for (int k = 0; k < 4; k++)
    for (int c = 0; c < 3; c++) {
      // The first four rows of C are the corners and the next four the side middles, row 4 + k
      // lying between corner k and the one after it. Exact equality means that they are copied
      // from the node table.
      EXPECT_EQ(s.C[k][c], nodes.xyz[corners[k]][c]);
      EXPECT_EQ(s.C[4 + k][c], nodes.xyz[middles[k]][c]);
    }
  SL_interp_grid(&s, &p);
  ASSERT_EQ(s.n, 10);
  // The plane square maps to itself: arc lengths run from 0 to 1 along both directions.
  EXPECT_NEAR(s.grid[std::size_t(5 * (9 * 10 + 9) + 3)], 1, 1e-12);
  // Each grid point takes five values and the grid is 10 by 10, so the last point starts at 5 * 99
  // = 495; its values 3 and 4 are the two arc lengths, both 1 at the far corner.
  EXPECT_NEAR(s.grid[std::size_t(5 * (9 * 10 + 9) + 4)], 1, 1e-12);
  double node[3] = {0.3, 0.6, 0};
  double back[3] = {0.3, 0.6, 0};
  // Both calls change the point in place, so the second has to undo the first; only the round trip
  // is checked, not the value in between.
  SL_to_grid(back, &s);
  SL_from_grid(back, &s);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(back[c], node[c], 1e-12);
  p.interpolation_points = 1;
  std::string out;
  // This error leaves by an sl_stop, so here it is captured()'s own answer that counts, unlike
  // SL_interp_corners above, whose result was taken from its return value.
  EXPECT_EQ(captured([&] { SL_interp_grid(&s, &p); }, &out), 4);
  EXPECT_NE(out.find("error: p[74] = 1"), std::string::npos);
}

TEST(SlInterp, CurvedPatchIsMeshedOnItsSurface) {
  // A patch of the cylinder x^2 + z^2 = 4 over a quarter of its width: the run meshes the flat
  // image and brings the new nodes back near the surface.
  run r;
  std::vector<std::array<double, 3>> pts;
  // s is the angle from the z axis, so each point has x^2 + z^2 = 4. The boundary goes along y = 0
  // from -0.4 to 0.4, up to y = 1, back and down, with the corners at 0, 4, 8 and 12 as in
  // square16().
  auto at = [](double s, double y) { return std::array<double, 3>{2 * std::sin(s), y, 2 * std::cos(s)}; };
  for (int i = 0; i < 4; i++) pts.push_back(at(-0.4 + 0.2 * i, 0));
  for (int i = 0; i < 4; i++) pts.push_back(at(0.4, 0.25 * i));
  for (int i = 0; i < 4; i++) pts.push_back(at(0.4 - 0.2 * i, 1));
  for (int i = 0; i < 4; i++) pts.push_back(at(-0.4, 1 - 0.25 * i));
  r.nodes(pts);
  std::vector<double> u = values();
  // This entry is 0 in values(); cone_values() uses -1 in the same place.
  u[11] = 1;
  ASSERT_LT(r.go(u), 6) << r.messages();
  for (int v = 0; v < 16; v++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(r.xyz[v][c], pts[std::size_t(v)][std::size_t(c)]);
  ASSERT_GT(r.nn, 16);
  for (int v = 16; v < r.nn; v++) {
    double radius = std::hypot(r.xyz[v][0], r.xyz[v][2]);
    // The surface is interpolated from the boundary and only comes near the cylinder, hence a
    // tolerance of one per cent of the radius, against 1e-9 on the cones.
    EXPECT_NEAR(radius, 2, 0.02) << v;
  }
}

// ---- cones and cylinders ----

std::vector<double> cone_values(double r0, double r1) {
  // The entries before u[17] that values() leaves at 0 supply the rest of the axis. r0 is the
  // radius at z = 0 and r1 the one at z = 1, as expect_on_cone() checks.
  std::vector<double> u = values();
  u[11] = -1;
  u[17] = 1;  // axis from (0, 0, 0) to (0, 0, 1)
  u[18] = r0;
  u[19] = r1;
  return u;
}

void expect_on_cone(const run& r, int boundary, double r0, double r1) {
  // The caller passes the number of input nodes; new nodes are numbered from there on. The fatal
  // checks here leave only this helper, not the calling test.
  ASSERT_GT(r.nn, boundary);
  for (int e = 0; e < r.ne; e++)
    for (int k = 1; k <= r.el[e][0]; k++) ASSERT_LT(r.el[e][k], r.nn);
  for (int v = boundary; v < r.nn; v++) {
    // Comes before the row is read: nodes taken out while the unrolled ends are joined must not
    // leave a null row behind.
    ASSERT_NE(r.xyz[v], nullptr);
    double z = r.xyz[v][2];
    EXPECT_GT(z, -1e-9);
    EXPECT_LT(z, 1 + 1e-9);
    // The radius changes evenly with the height: with r0 = 1, r1 = 0.5 and z = 0.5 it must be
    // 0.75.
    EXPECT_NEAR(std::hypot(r.xyz[v][0], r.xyz[v][1]), r0 + (r1 - r0) * z, 1e-9) << v;
  }
}

TEST(SlCone, NarrowingAndWideningPatchesComeBackOnTheCone) {
  for (auto radii : {std::array<double, 2>{1, 0.5}, std::array<double, 2>{0.5, 1}}) {
    double r0 = radii[0], r1 = radii[1];
    std::vector<std::array<double, 3>> pts;
    auto at = [&](double phi, double z) {
      double rad = r0 + (r1 - r0) * z;
      return std::array<double, 3>{rad * std::cos(phi), rad * std::sin(phi), z};
    };
    // A quarter turn at the bottom in steps of 22.5 degrees, up at 90 degrees, back at the top and
    // down at 0 degrees, 16 nodes in all.
    for (int i = 0; i < 4; i++) pts.push_back(at(M_PI / 2 * i / 4, 0));
    for (int i = 0; i < 4; i++) pts.push_back(at(M_PI / 2, 0.25 * i));
    for (int i = 0; i < 4; i++) pts.push_back(at(M_PI / 2 * (4 - i) / 4, 1));
    for (int i = 0; i < 4; i++) pts.push_back(at(0, 1 - 0.25 * i));
    run r;
    r.nodes(pts);
    std::vector<double> u = cone_values(r0, r1);
    ASSERT_LT(r.go(u), 6) << r.messages();
    // Exact equality: unrolling the patch and rolling it up again must leave no rounding in the
    // nodes that were given.
    for (int v = 0; v < 16; v++)
      for (int c = 0; c < 3; c++) EXPECT_EQ(r.xyz[v][c], pts[std::size_t(v)][std::size_t(c)]) << r0 << " " << v;
    expect_on_cone(r, 16, r0, r1);
  }
}

TEST(SlCone, CylinderBandThroughItsSeamHasNoEmptySlots) {
  // Bottom circle b0..b7, seam nodes s1..s3, top circle t0..t7 (t0 above b0).
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 8; i++) pts.push_back({std::cos(M_PI * i / 4), std::sin(M_PI * i / 4), 0});
  for (int i = 1; i <= 3; i++) pts.push_back({1, 0, 0.25 * i});
  for (int i = 0; i < 8; i++) pts.push_back({std::cos(M_PI * i / 4), std::sin(M_PI * i / 4), 1});
  std::vector<int> order;
  // The loop goes round the bottom, up the seam, round the top the other way and down the seam:
  // 0..7, 0, 8, 9, 10, 11, 18..12, 11, 10, 9, 8. That is 24 entries for 19 nodes, because the five
  // nodes on the seam occur twice.
  for (int i = 0; i < 8; i++) order.push_back(i);
  order.push_back(0);
  for (int i = 1; i <= 3; i++) order.push_back(7 + i);
  order.push_back(11);
  for (int i = 7; i >= 1; i--) order.push_back(11 + i);
  order.push_back(11);
  for (int i = 3; i >= 1; i--) order.push_back(7 + i);
  run r;
  r.nodes(pts);
  r.loop(order);
  std::vector<double> u = cone_values(1, 1);
  ASSERT_LT(r.go(u), 6) << r.messages();
  for (int v = 0; v < 19; v++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(r.xyz[v][c], pts[std::size_t(v)][std::size_t(c)]);
  expect_on_cone(r, 19, 1, 1);
  // Every boundary node is used again by the elements, and no element uses a node twice.
  std::vector<int> used(static_cast<std::size_t>(r.nn), 0);
  double area = 0;
  for (int e = 0; e < r.ne; e++) {
    int m = r.el[e][0];
    for (int k = 1; k <= m; k++) {
      used[std::size_t(r.el[e][k])]++;
      // Guards the joining of the two seam sides: an element holding both copies of a seam node
      // would end up with the same number twice.
      for (int l = k + 1; l <= m; l++) EXPECT_NE(r.el[e][k], r.el[e][l]);
    }
    // Half the length of the cross product of the diagonals is the area of a flat quadrilateral: a
    // unit square has diagonals (1, 1, 0) and (-1, 1, 0), whose product has length 2. The
    // octagon's perimeter is about 6.12 against 2 pi = 6.28, well within the tolerance of 0.4
    // below.
    if (m == 4) {
      double a[3], b[3], c[3];
      for (int k = 0; k < 3; k++) {
        a[k] = r.xyz[r.el[e][3]][k] - r.xyz[r.el[e][1]][k];
        b[k] = r.xyz[r.el[e][4]][k] - r.xyz[r.el[e][2]][k];
      }
      c[0] = a[1] * b[2] - a[2] * b[1];
      c[1] = a[2] * b[0] - a[0] * b[2];
      c[2] = a[0] * b[1] - a[1] * b[0];
      area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
  }
  for (int v = 0; v < r.nn; v++) EXPECT_GT(used[std::size_t(v)], 0) << v;
  // The band's mantle: the octagon's perimeter times the height, less what the chords cut off.
  EXPECT_NEAR(area, 2 * M_PI, 0.4);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

// An element list in the library's layout, count first in each entry. Tests pass the address of
// ne, so an operation may shorten the list, and the destructor then frees with the new count.
struct owned_list {
  int ne = 0;
  int** el = nullptr;
  void add(const std::vector<int>& nodes) {
    // On the first call el is null and realloc acts as malloc.
    el = static_cast<int**>(std::realloc(el, sizeof(int*) * std::size_t(ne + 1)));
    el[ne] = static_cast<int*>(std::malloc(sizeof(int) * (nodes.size() + 1)));
    el[ne][0] = int(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) el[ne][i + 1] = nodes[i];
    ne++;
  }
  std::vector<int> entry(int e) const { return std::vector<int>(el[e] + 1, el[e] + 1 + el[e][0]); }
  ~owned_list() { SL_free_list(ne, el); }
};

// One object shared by the callers of defaults(). Each call resets it, so settings from one test
// don't reach the next, but a pointer from an earlier call sees the reset as well.
SL_params param_defaults_p;
SL_params* defaults() {
  param_defaults_p = SL_default_params();
  return &param_defaults_p;
}

TEST(SlImprove, DoubletIsRemovedAndARegularMeshStays) {
  node_table t({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
  SL_params* p = defaults();
  p->print_level = 1;
  SL_run_flags flags;
  {
    owned_list list;
    // Both elements contain 0, 4 and 2, so node 4 has just these two around it. Dropping it joins
    // them into {0, 1, 2, 3}; its mark is the one 0 among the five.
    list.add({0, 1, 2, 4});
    list.add({2, 3, 0, 4});
    int marks[5] = {1, 1, 1, 1, 0};
    std::string out;
    captured([&] { SL_improve(0, 5, t.xyz, &list.ne, list.el, marks, p, &flags); }, &out);
    ASSERT_EQ(list.ne, 1);
    EXPECT_EQ(list.entry(0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_NE(out.find("improved (n1 = 0, n2 = 0, n3 = 1, step 1/3)"), std::string::npos) << out;
  }
  {
    // Four quadrilaterals around a centre of degree 4: nothing to improve.
    node_table g({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
    owned_list list;
    list.add({0, 1, 4, 3});
    list.add({1, 2, 5, 4});
    list.add({3, 4, 7, 6});
    list.add({4, 5, 8, 7});
    int marks[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
    std::string out;
    captured([&] { SL_improve(0, 9, g.xyz, &list.ne, list.el, marks, p, &flags); }, &out);
    EXPECT_EQ(list.ne, 4);
    // The last entry is still in its place, so the regular mesh was neither shortened nor
    // reordered at its end.
    EXPECT_EQ(list.entry(3), (std::vector<int>{4, 5, 8, 7}));
  }
}

TEST(SlSmooth, WeightedQuadrilateralSmoothingAverages) {
  // A 3 x 3 grid of nodes with the centre (node 8) pulled aside; weight 2 gives the opposite
  // corners as much say as the neighbours, and the symmetric ring brings the centre back.
  node_table g({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {1.4, 0.7}});
  owned_list list;
  list.add({0, 1, 8, 7});
  list.add({1, 2, 3, 8});
  list.add({8, 3, 4, 5});
  list.add({7, 8, 5, 6});
  SL_params* p = defaults();
  // The neighbours 1, 3, 5, 7 average to (1, 1), and so do the corners 0, 2, 4, 6, so a weighted
  // mean of the two groups settles there. The convergence limit is far below the 1e-9 checked, so
  // stopping early can't spoil the result.
  p->smoothing_type = 2;
  p->smoothing_iterations = 50;
  p->smoothing_convergence = 1e-12;
  SL_run_flags flags;
  std::string out;
  captured([&] { SL_smooth(8, 9, g.xyz, list.ne, list.el, p, 1, nullptr, &flags); }, &out);
  EXPECT_NEAR(g.xyz[8][0], 1, 1e-9) << out;
  EXPECT_NEAR(g.xyz[8][1], 1, 1e-9) << out;
  EXPECT_EQ(flags.smoothing, 0);
}

TEST(SlLite, ProgressShareOutsideTheContractStopsInOrder) {
  // Working runs pass 0 and 1 here. The first pair starts beyond 1, the second ends at 0.2 before
  // its start at 0.5. Both must come back as a returned code with a message, not as an exception
  // that reaches the test.
  for (auto share : {std::array<double, 2>{1.5, 1}, std::array<double, 2>{0.5, 0.2}}) {
    run r;
    r.nodes(square16());
    std::vector<double> u = values();
    int code = SL_lite(&r.nn, &r.xyz, &r.ne, &r.el, 1, nullptr, u.data(), &r.mes, 0, nullptr, share[0], share[1], 0,
                       nullptr, 1);
    EXPECT_EQ(code, SL_FATAL);
    EXPECT_NE(r.messages().find("ib1"), std::string::npos) << r.messages();
  }
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

TEST(SlDebug, FilesAreMadeNewInThePrivateDirectoryOnly) {
  // Needs a name not yet present in the private directory, as an existing log is refused further
  // down. The steps of this test build on each other, so their order has to stay.
  ASSERT_EQ(SL_debug_log("sl_debug_case"), 0);
  std::string path = SL_debug_log_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(SL_debug_log("sl_debug_case"), 0);  // already open: the same log
  SL_debug_print("value %d\n", 42);
  // Lets go of the log, so that the text can be read back and the next SL_debug_log is a fresh
  // opening rather than the "already open" case above.
  SL_set_debug_file(nullptr);
  {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "value 42");
  }
  // The log exists now: opening it again would write over a file that was there, so it is refused.
  EXPECT_EQ(SL_debug_log("sl_debug_case"), 1);
  EXPECT_EQ(SL_debug_log("../escape"), 1);
  EXPECT_EQ(SL_temp_touch("sl_marker"), 0);
  EXPECT_EQ(SL_temp_touch("sl_marker"), 1);
  // Keeps the final slash, so a file name can be appended directly.
  std::string dir = path.substr(0, path.rfind('/') + 1);
  {
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before SL_test_name reads it.
    std::ofstream(dir + "sl_tests") << "Test Currently Running: one\nother\nTest Currently Running: two\nlast\n";
  }
  std::string line;
  ASSERT_TRUE(SL_test_name("sl_tests", &line));
  // The last matching line wins, neither the first match nor the last line of the file. A failed
  // search empties the string, as the next checks show.
  EXPECT_EQ(line, "Test Currently Running: two");
  EXPECT_FALSE(SL_test_name("sl_no_such_file", &line));
  EXPECT_EQ(line, "");
  setenv("SL_DEBUG_SWITCH", "verbose 3", 1);
  // The shorter "verb" is enough to match "verbose 3"; the whole value need not be given.
  EXPECT_EQ(SL_env_is("SL_DEBUG_SWITCH", "verb"), 1);
  EXPECT_EQ(SL_env_is("SL_DEBUG_SWITCH", "quiet"), 0);
  EXPECT_EQ(SL_env_int("SL_DEBUG_UNSET_SWITCH"), 0);
  EXPECT_EQ(SL_env_text("SL_DEBUG_UNSET_SWITCH"), nullptr);
  unsetenv("SL_DEBUG_SWITCH");
}

TEST(SlDebug, ElementsBecomeNamedPointsOfTheModelFile) {
  node_table t({{0, 0}, {1, 0}, {1, 1}});
  int tri[4] = {3, 0, 1, 2};
  int* list[1] = {tri};
  std::string out;
  captured([&] { SL_print_elements(3, t.xyz, 1, list); }, &out);
  // Elements are numbered from 0 and their nodes from 1. A semicolon ends each point except the
  // last, so the text is one list without a trailing separator.
  EXPECT_EQ(out,
            "**** 3 nodes, 1 elements\n"
            "prescribed_point 0 0 0 family DB_ELEMENT_0 name db_element_0_1;\n"
            "prescribed_point 1 0 0 family DB_ELEMENT_0 name db_element_0_2;\n"
            "prescribed_point 1 1 0 family DB_ELEMENT_0 name db_element_0_3\n");
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

TEST(SlPointPatch, PrescribedPointGetsFourQuadrilateralsAroundIt) {
  run r;
  std::vector<std::array<double, 3>> pts = square16();
  pts.push_back({0.45, 0.6, 0});
  r.nodes(pts);
  // The list holds 17 nodes, the last being the prescribed point and not part of the square's
  // outline. SL_lite is called directly because go() passes a null pointer where this run needs
  // ho.
  r.loop(iota_nodes(17));
  int ho[2] = {1, 1};
  std::vector<double> u = values();
  u[23] = 1;
  u[3] = 0;  // no smoothing: the patch keeps its shape
  r.code = SL_lite(&r.nn, &r.xyz, &r.ne, &r.el, 1, ho, u.data(), &r.mes, 0, nullptr, 0, 1, 0, &r.ctx, 1);
  ASSERT_LT(r.code, 6) << r.messages();
  int ccw = 0;
  EXPECT_NEAR(area_xy(r, &ccw), 1, 1e-9);
  EXPECT_EQ(ccw, r.ne);
  // Four squares of one size meet at the point.
  int around = 0;
  // Negative means not measured yet; the first edge found sets the length that the edges of all
  // four elements are compared with.
  double side = -1;
  for (int e = 0; e < r.ne; e++) {
    bool has = false;
    for (int k = 1; k <= r.el[e][0]; k++) has = has || r.el[e][k] == 16;
    if (!has) continue;
    around++;
    ASSERT_EQ(r.el[e][0], 4);
    const double* q[4];
    for (int k = 0; k < 4; k++) q[k] = r.xyz[r.el[e][1 + k]];
    if (side < 0) side = std::hypot(q[1][0] - q[0][0], q[1][1] - q[0][1]);
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(std::hypot(q[(k + 1) % 4][0] - q[k][0], q[(k + 1) % 4][1] - q[k][1]), side, 1e-9);
    // Equal sides alone would allow a rhombus; equal diagonals make it a square.
    EXPECT_NEAR(std::hypot(q[2][0] - q[0][0], q[2][1] - q[0][1]), std::hypot(q[3][0] - q[1][0], q[3][1] - q[1][1]),
                1e-9);
  }
  EXPECT_EQ(around, 4);
  // Compared exactly: the prescribed point may be neither moved nor renumbered.
  EXPECT_EQ(r.xyz[16][0], 0.45);
  EXPECT_EQ(r.xyz[16][1], 0.6);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

// Each element as its corner coordinates, starting at the smallest corner, the list sorted: the
// mesh as a set of shapes, whatever the numbering.
std::vector<std::vector<std::array<double, 3>>> shapes(const run& r) {
  std::vector<std::vector<std::array<double, 3>>> out;
  for (int e = 0; e < r.ne; e++) {
    std::vector<std::array<double, 3>> s;
    for (int k = 1; k <= r.el[e][0]; k++) {
      const double* q = r.xyz[r.el[e][k]];
      s.push_back({q[0], q[1], q[2]});
    }
    // Rotating keeps the direction of travel: (1,0), (1,1), (0,1), (0,0) becomes (0,0), (1,0),
    // (1,1), (0,1). Two elements that differ only in their first corner agree, while an overturned
    // one stays different.
    std::rotate(s.begin(), std::min_element(s.begin(), s.end()), s.end());
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SlRun, NoWorkerThreadsAndFourGiveTheSameShapes) {
  // Without smoothing (whose sweep runs in node order) the serial and the threaded passes make
  // the same elements; only the numbering of the new nodes differs.
  std::vector<std::vector<std::array<double, 3>>> reference;
  // The run without threads must come first, as it fills the reference. The coordinates are
  // compared exactly, so both runs have to compute the same values and not merely close ones.
  for (int threads : {0, 4}) {
    run r;
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 40; i++) pts.push_back({std::cos(2 * M_PI * i / 40), std::sin(2 * M_PI * i / 40), 0});
    r.nodes(pts);
    std::vector<double> u = values();
    u[3] = 0;
    r.code = SL_lite(&r.nn, &r.xyz, &r.ne, &r.el, 1, nullptr, u.data(), &r.mes, 0, nullptr, 0, 1, threads, nullptr, 1);
    ASSERT_LT(r.code, 6) << r.messages();
    auto got = shapes(r);
    // Keeps two nearly empty meshes from counting as agreement.
    EXPECT_GT(got.size(), 10u);
    if (threads == 0) reference = got;
    else EXPECT_EQ(got, reference);
  }
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

class SlCurvedModel : public testing::Test {
 protected:
  // The cylinder x^2 + z^2 = 4 for z > 0 over -1 <= y <= 2, as a triangulated surface.
  static constexpr int around = 60, along = 12;
  void SetUp() override {
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    std::vector<float> pts;
    std::vector<int> tris;
    for (int j = 0; j <= along; j++)
      for (int i = 0; i <= around; i++) {
        // The angle runs from -1.2 to 1.2 in 60 steps, giving 61 points in each of 13 rows, 793
        // points and 2 * 60 * 12 = 1440 triangles.
        double s = -1.2 + 2.4 * i / around;
        pts.insert(pts.end(), {float(2 * std::sin(s)), float(-1 + 3.0 * j / along), float(2 * std::cos(s))});
      }
    for (int j = 0; j < along; j++)
      for (int i = 0; i < around; i++) {
        // A row holds around + 1 points, so the point above v is v + 61 and the one diagonally
        // above it v + 62. Each cell is cut along that diagonal into two triangles with the same
        // sense of rotation.
        int v = j * (around + 1) + i;
        tris.insert(tris.end(), {v, v + 1, v + around + 2, v, v + around + 2, v + around + 1});
      }
    float* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
    std::memcpy(p, pts.data(), sizeof(float) * pts.size());
    int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
    std::memcpy(t, tris.data(), sizeof(int) * tris.size());
    unstruct_surface* made[1];
    ASSERT_EQ(make_unstruct_surfaces(int(tris.size() / 3), t, int(pts.size() / 3), p, nullptr, -1, made, 1), 1);
    ASSERT_GE(pj_add_surface(made[0], "cylinder", -1, 0), 0);
  }
  void TearDown() override { pj_delete_model(0); }
};

TEST_F(SlCurvedModel, NewNodesArePlacedAndProjectedOntoTheSurface) {
  for (double deviation : {0.0, 0.001}) {
  run r;
  std::vector<std::array<double, 3>> pts;
  auto at = [](double s, double y) { return std::array<double, 3>{2 * std::sin(s), y, 2 * std::cos(s)}; };
  // A tall patch: its lines across run round the cylinder and bulge away from it.
  for (int i = 0; i < 6; i++) pts.push_back(at(-0.3 + 0.1 * i, -0.5));
  // The 28 boundary nodes stay well inside the surface: angles up to 0.3 of its 1.2, and y from
  // -0.5 to 1.5 within -1 to 2.
  for (int i = 0; i < 8; i++) pts.push_back(at(0.3, -0.5 + 0.25 * i));
  for (int i = 0; i < 6; i++) pts.push_back(at(0.3 - 0.1 * i, 1.5));
  for (int i = 0; i < 8; i++) pts.push_back(at(-0.3, 1.5 - 0.25 * i));
  r.nodes(pts);
  r.loop(iota_nodes(28));
  std::vector<double> u(15, 0.0);
  u[0] = 4;
  u[2] = 0.2;
  u[3] = 1;
  u[4] = 1;
  u[6] = 1000;
  u[7] = 4;
  u[8] = 1;
  u[9] = 3;
  u[13] = 1e9;
  u[10] = deviation;  // lines that bulge more than this are refined
  r.ctx.p.print_level = 4;
  std::string text;
  int code = -1;
  captured([&] {
    code = SL_mesh_loops(nullptr, nullptr, 4, &r.nn, &r.xyz, &r.ne, &r.el, 1, 1, 1, nullptr, nullptr, 15, u.data(), 0,
                         nullptr, 0, 1, 0, &r.ctx);
  }, &text);
  ASSERT_LT(code, 6) << text;
  ASSERT_GT(r.nn, 28);
  // On the facets: between the chord's depth and the cylinder itself.
  const double chord = 2 * std::cos(1.2 / around);
  for (int v = 0; v < r.nn; v++) {
    double radius = std::hypot(r.xyz[v][0], r.xyz[v][2]);
    EXPECT_GT(radius, chord - 1e-5) << v;
    EXPECT_LT(radius, 2 + 1e-5) << v;
  }
  EXPECT_GT(r.ctx.projections[0], r.nn - 28);
  // A limit of 0 switches the refinement off, so its line must then be missing from the output.
  if (deviation > 0) EXPECT_NE(text.find("refinement ("), std::string::npos) << text;
  else EXPECT_EQ(text.find("refinement ("), std::string::npos);
  }
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST(SlStructured, PatchFillsAFourSidedLoopWithAGrid) {
  // Sides of 2, 2, 2 and 2 intervals: 8 boundary nodes and one interior node (number 8).
  int** el = static_cast<int**>(std::malloc(sizeof(int*)));
  // Eight nodes and the count in front. The list is malloc-ed because the patch gets its address,
  // replaces the loop by elements, and SL_free_list frees the result.
  el[0] = static_cast<int*>(std::malloc(sizeof(int) * 9));
  el[0][0] = 8;
  for (int i = 0; i < 8; i++) el[0][1 + i] = i;
  int ne = 1, position = 1;
  // The corners are nodes 0, 2, 4 and 6, two intervals apart, and 8 is the number for the interior
  // node, which all four elements share.
  int next = SL_structured_patch(2, 2, 8, &position, &el, &ne, 0);
  ASSERT_EQ(ne, 4);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(next, 4);  // the loop stood right before the new elements
  std::vector<std::vector<int>> got;
  for (int e = 0; e < ne; e++) got.emplace_back(el[e] + 1, el[e] + 1 + el[e][0]);
  EXPECT_EQ(got[1], (std::vector<int>{0, 1, 8, 7}));
  EXPECT_EQ(got[2], (std::vector<int>{1, 2, 3, 8}));
  EXPECT_EQ(got[3], (std::vector<int>{7, 8, 5, 6}));
  // The fourth element takes the slot in which the loop stood, so the list has no gap; the other
  // three follow in grid order from slot 1.
  EXPECT_EQ(got[0], (std::vector<int>{8, 3, 4, 5}));
  SL_free_list(ne, el);
}

}  // namespace
}  // namespace gridbrick
