// Meshing of whole loops: line weights and choice, spacing laws, loop splits, final passes, the
// quality report and complete runs through the program and the library entry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_context.h"
#include "quadmesh/sl_driver.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_steps.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

// Exercises the steps that turn a boundary loop into elements, single steps first and whole runs
// after them. Small hand-made loops and node tables go to the weight, spacing, split and
// final-pass functions, and the results are compared with values that can be worked out by hand.
// Element lists are C tables whose entries start with their node count; owner structs release them
// when a test ends. The complete runs go through SL_main with files, or through SL_lite with
// tables in memory. Node numbers count from one in the mesh file and from zero in the tables.
struct params {
  SL_params p = SL_default_params();
};

TEST(SlWeights, AngleErrorVanishesAtRightAndStraightAngles) {
  params pr;
  // Both factors are 0 so that the values expected below hold the plain angle error alone.
  pr.p.small_angle_factor = 0;
  pr.p.concave_bonus = 0;
  pr.p.angle_weight = 1;
  // A line from A to B meeting the boundary at the given angle on both sides of both ends.
  auto weight = [&](double degrees) {
    double t = degrees * M_PI / 180;
    double A[3] = {0, 0, 0}, B[3] = {1, 0, 0};
    // The mirrored signs give the line the same angle to all four neighbouring edges: seen from B,
    // A lies at (-1, 0) and Bp at (-cos t, -sin t), which is again t apart.
    double Ap[3] = {std::cos(t), std::sin(t), 0}, An[3] = {std::cos(t), -std::sin(t), 0};
    double Bp[3] = {1 - std::cos(t), -std::sin(t), 0}, Bn[3] = {1 - std::cos(t), std::sin(t), 0};
    return SL_angle_weight(A, Ap, An, B, Bp, Bn, 1e300, &pr.p, 0, 0);
  };
  EXPECT_NEAR(weight(90), 0, 1e-7);
  // The four equal corners contribute 0.125 each, 0.5 in all.
  EXPECT_NEAR(weight(135), 4 * 0.125, 1e-7);
  EXPECT_NEAR(weight(180 - 1e-9), 0, 1e-6);
}

TEST(SlSpacing, LawsPlaceNodesAsSpecified) {
  SL_context ctx;
  SL_context_init(&ctx);
  // Ends whose boundary edges give the end sizes sL = 1 and sR = 3.
  double A[3] = {0, 0, 0}, Ap[3] = {0, 0.5, 0}, An[3] = {0, -0.5, 0};
  // The two boundary edges at each end add up to its size: 0.5 + 0.5 at A and 1.5 + 1.5 at B.
  double B[3] = {4, 0, 0}, Bp[3] = {4, -1.5, 0}, Bn[3] = {4, 1.5, 0};
  ctx.p.spacing_law = 0;
  // Law 0 ignores the end sizes: three nodes make four equal intervals, at 0.25, 0.5 and 0.75.
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(SL_spacing(i, 3, A, Ap, An, B, Bp, Bn, &ctx, 0), 0.25 * (i + 1));
  ctx.p.spacing_law = 1;
  // A single node divides the line in the ratio of the end sizes, 1 / (1 + 3) = 0.25, where equal
  // spacing would give 0.5.
  EXPECT_DOUBLE_EQ(SL_spacing(0, 1, A, Ap, An, B, Bp, Bn, &ctx, 0), 0.25);
  ctx.p.spacing_law = 4;
  double B2[3] = {4, 0, 0}, Bp2[3] = {4, -0.5, 0}, Bn2[3] = {4, 0.5, 0};
  EXPECT_DOUBLE_EQ(SL_spacing(1, 3, A, Ap, An, B2, Bp2, Bn2, &ctx, 0), 0.5);  // equal ends: equal spacing
  // Positions are fractions of the line measured from A, so t0 is the first interval and t1 - t0
  // the second. With end sizes 1 and 3 the first has to be the shorter one.
  double t0 = SL_spacing(0, 3, A, Ap, An, B, Bp, Bn, &ctx, 0), t1 = SL_spacing(1, 3, A, Ap, An, B, Bp, Bn, &ctx, 0);
  EXPECT_LT(t0, t1 - t0);  // growing towards the larger end
  // Law 3: equal end sizes at the preferred size need no transitions.
  ctx.p.spacing_law = 3;
  ctx.p.preferred_size = 0.5;
  // The last argument -1 asks for the number of intervals instead of a position: 4 / 0.5 = 8.
  EXPECT_NEAR(SL_preferred_spacing(4, 0.5, 0.5, &ctx.p, 0, -1), 8, 1e-12);
  // Too few intervals for the transition runs: equal spacing instead of undefined positions.
  EXPECT_NEAR(SL_preferred_spacing(10, 0.1, 0.1, &ctx.p, 1, 0), 0.5, 1e-12);
  double tiny[3] = {5e-9, 0, 0};
  ctx.p.print_level = 1;
  std::string out;
  // Starts at 0, so the -1 expected below can only come from SL_nuel giving up on the line of
  // length 5e-9.
  double nc = 0;
  captured([&] { nc = SL_nuel(A, Ap, An, tiny, Bp, Bn, &ctx.p, 5e-9, -1, -1); }, &out);
  EXPECT_EQ(nc, -1);
  EXPECT_NE(out.find("diagonal is too short"), std::string::npos);
}

// Owns an element list in the form the list functions take: el[i][0] is the node count and the
// nodes follow it. The functions get the addresses of ne and el and may change both, so the two
// must always agree when the destructor runs. Do not copy it, since both copies would release the
// same table.
struct list_owner {
  int ne = 0;
  int** el = nullptr;
  ~list_owner() { SL_free_list(ne, el); }
  void add(const std::vector<int>& nodes) {
    // The first call passes a null el, for which realloc acts like malloc, so an empty list needs
    // no special case.
    el = static_cast<int**>(std::realloc(el, sizeof(int*) * std::size_t(ne + 1)));
    int* e = static_cast<int*>(std::malloc(sizeof(int) * (nodes.size() + 1)));
    e[0] = int(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) e[i + 1] = nodes[i];
    el[ne++] = e;
  }
  std::vector<int> entry(int i) const { return std::vector<int>(el[i] + 1, el[i] + 1 + el[i][0]); }
};

TEST(SlSplit, TwoPiecesAndTheirFiling) {
  SL_context ctx;
  SL_context_init(&ctx);
  {
    list_owner list;
    list.add(iota_nodes(8));
    // The line joins nodes 1 and 5 of the loop. The node total 9 passed below already includes the
    // one new node, which therefore has index 8 and appears in both pieces.
    int nef = 0, status = 0, s[2] = {1, 5}, ho[1] = {0};
    SL_split_loop(&list.ne, &list.el, &nef, 1, s, 9, 1, 0, ho, &ctx, &status, -1);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(list.ne, 2);
    // nef counts the finished quadrilaterals at the front of the list; both pieces here have six
    // nodes, so it stays 0.
    EXPECT_EQ(nef, 0);
    EXPECT_EQ(list.entry(1), (std::vector<int>{0, 1, 8, 5, 6, 7}));
    EXPECT_EQ(list.entry(0), (std::vector<int>{1, 2, 3, 4, 5, 8}));
  }
  {
    list_owner list;
    list.add(iota_nodes(6));
    int nef = 0, status = 0, s[2] = {0, 3}, ho[1] = {0};
    SL_split_loop(&list.ne, &list.el, &nef, 1, s, 6, 0, 0, ho, &ctx, &status, -1);
    EXPECT_EQ(nef, 2);
    EXPECT_EQ(list.entry(0), (std::vector<int>{0, 3, 4, 5}));
    EXPECT_EQ(list.entry(1), (std::vector<int>{0, 1, 2, 3}));
  }
  {
    // A quadrilateral and a larger loop: the quadrilateral is filed at nef.
    list_owner list;
    list.add(iota_nodes(8));
    int nef = 0, status = 0, s[2] = {0, 3}, ho[1] = {0};
    SL_split_loop(&list.ne, &list.el, &nef, 1, s, 8, 0, 0, ho, &ctx, &status, -1);
    EXPECT_EQ(nef, 1);
    EXPECT_EQ(list.entry(0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(list.entry(1), (std::vector<int>{0, 3, 4, 5, 6, 7}));
  }
  {
    // Six-node pattern case 1: spokes to the even positions with s0 = 1, to the odd ones with s0 = 0.
    for (int s0 : {0, 1}) {
      list_owner list;
      list.add(iota_nodes(6));
      int nef = 0, status = 0, s[2] = {s0, s0 + 3}, ho[1] = {0};
      SL_split_loop(&list.ne, &list.el, &nef, 1, s, 7, 1, 1, ho, &ctx, &status, -1);
      ASSERT_EQ(list.ne, 3);
      EXPECT_EQ(nef, 3);
      // Positions count from one here. With s0 = 1 the element 5, 0, 1, 6 has spokes from the new
      // node 6 to nodes 5 and 1, which are positions 6 and 2; with s0 = 0 they go to nodes 4 and
      // 0, positions 5 and 1.
      std::vector<int> want = s0 == 1 ? std::vector<int>{5, 0, 1, 6} : std::vector<int>{4, 5, 0, 6};
      EXPECT_EQ(list.entry(0), want);
    }
  }
  // The first list repeats node 5 and the second holds a negative node; each gives its own nonzero
  // result.
  int dup[3] = {5, 7, 5}, neg[3] = {5, -1, 7};
  EXPECT_EQ(SL_check_indices(3, dup), 4);
  EXPECT_EQ(SL_check_indices(3, neg), 3);
}

TEST(SlFinal, SplitCombineAndQuality) {
  node_table t({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  params pr;
  SL_run_flags flags;
  {
    list_owner list;
    list.add({0, 1, 2});
    list.add({0, 2, 3});
    int combined = 0;
    // The triangles share the diagonal 0-2 of the unit square, so joining them removes that edge
    // and leaves one element with four nodes.
    SL_combine_triangles(&list.ne, &list.el, t.xyz, pr.p.combine_deviation, &combined);
    EXPECT_EQ(combined, 1);
    ASSERT_EQ(list.ne, 1);
    EXPECT_EQ(list.entry(0).size(), 4u);
  }
  {
    list_owner list;
    list.add({0, 1, 2, 3});
    std::string out;
    // A limit of 60 is refused with a message and the list stays as it was, so the same list can
    // serve the next two calls.
    captured([&] { SL_split_quads(&list.ne, &list.el, t.xyz, 60, &flags); }, &out);
    EXPECT_NE(out.find("p = 60 makes no sense!"), std::string::npos);
    EXPECT_EQ(list.ne, 1);
    SL_split_quads(&list.ne, &list.el, t.xyz, 150, &flags);
    EXPECT_EQ(list.ne, 1);  // right angles stay quadrilaterals
    // With the limit 0 even right angles are split, so the one square becomes two triangles.
    SL_split_quads(&list.ne, &list.el, t.xyz, 0, &flags);
    EXPECT_EQ(list.ne, 2);
  }
  {
    node_table four({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
    list_owner list;
    list.add({0, 1, 4, 3});
    list.add({1, 2, 5, 4});
    list.add({3, 4, 7, 6});
    list.add({4, 5, 8, 7});
    params q;
    q.p.quality_form = 3;
    q.p.message_level = 1;
    std::string out;
    captured([&] { SL_quality(four.xyz, list.ne, list.el, &q.p, 1, nullptr, 0, &flags); }, &out);
    EXPECT_NE(out.find("quality of 1. mesh = 1.0, tri/quad = 0/4"), std::string::npos) << out;
    // A figure without elements of its kind is printed as 0.0, here skew3, because the mesh has no
    // triangles.
    EXPECT_NE(out.find("(skew = 1.0, skew4 = 1.0, skew3 = 0.0, warp = 1.0, ratio = 1.0)"), std::string::npos) << out;
    scratch_dir dir;
    std::string tessel = dir.file("tessel");
    { std::ofstream(dir.file("slid")) << "1-0-4-1.0000\n"; }
    q.p.quality_form = 5;
    // Each comparison gets fresh flags, so bad_mesh can only have been set by its own call. The
    // reference line is taken from the file slid beside the tessel path; its 0-4-1.0000 agrees
    // with the 0/4 and 1.0 reported above.
    SL_run_flags ok;
    captured([&] { SL_quality(four.xyz, list.ne, list.el, &q.p, 1, tessel.c_str(), 0, &ok); }, &out);
    EXPECT_NE(out.find("okay"), std::string::npos) << out;
    EXPECT_EQ(ok.bad_mesh, 0);
    { std::ofstream(dir.file("slid")) << "1-0-4-1.5000\n"; }
    // Only the last number of the reference differs now, 1.5000 against a quality of 1.0, and that
    // alone must mark the mesh as bad.
    SL_run_flags bad;
    captured([&] { SL_quality(four.xyz, list.ne, list.el, &q.p, 1, tessel.c_str(), 0, &bad); }, &out);
    EXPECT_EQ(bad.bad_mesh, 1);
  }
}

struct tessel_mesh {
  std::vector<std::array<double, 3>> nodes;
  std::vector<std::vector<int>> elements;
  // Keeps the value 99 if the file ends before its result line, so a missing result cannot pass
  // for success.
  int result = 99;
};

// Reads one block: node count, coordinates, element count, elements with their own node counts,
// then the result. Extraction skips all white space, so wrapped element lines need no care. Node
// numbers stay one-based as in the file.
tessel_mesh read_tessel(const std::string& path) {
  std::ifstream in(path);
  tessel_mesh m;
  int nn = 0;
  in >> nn;
  m.nodes.resize(std::size_t(nn));
  for (auto& n : m.nodes) in >> n[0] >> n[1] >> n[2];
  int ne = 0;
  in >> ne;
  for (int e = 0; e < ne; e++) {
    int k = 0;
    in >> k;
    std::vector<int> nodes(static_cast<std::size_t>(k));
    for (auto& v : nodes) in >> v;
    m.elements.push_back(nodes);
  }
  in >> m.result;
  return m;
}

TEST(SlRun, UnitSquareOfSixteenNodesBecomesQuadrilaterals) {
  scratch_dir dir;
  std::string in = dir.file("square16.nodes"), out = dir.file("out.tessel");
  {
    std::ofstream f(in);
    f << 16 << "\n";
    // Each side leaves out its end corner, which the next side supplies as its first node; 4 times
    // 4 nodes thus close the square without duplicates, counterclockwise.
    for (int i = 0; i < 4; i++) f << i / 4.0 << " 0 0\n";
    for (int i = 0; i < 4; i++) f << "1 " << i / 4.0 << " 0\n";
    for (int i = 0; i < 4; i++) f << 1 - i / 4.0 << " 1 0\n";
    for (int i = 0; i < 4; i++) f << "0 " << 1 - i / 4.0 << " 0\n";
  }
  std::string a0 = "slmesh", a1 = in, a2 = out;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::string text;
  int code = 0;
  captured([&] { code = SL_main(3, argv); }, &text);
  ASSERT_EQ(code, 0) << text;
  tessel_mesh m = read_tessel(out);
  EXPECT_EQ(m.result, 0);
  ASSERT_GT(m.elements.size(), 0u);
  double area = 0;
  int positive = 0;
  for (const auto& e : m.elements) {
    ASSERT_EQ(e.size(), 4u);
    double a = 0;
    for (int k = 0; k < 4; k++) {
      const auto& p = m.nodes[std::size_t(e[std::size_t(k)] - 1)];
      const auto& q = m.nodes[std::size_t(e[std::size_t((k + 1) % 4)] - 1)];
      // Shoelace sum, twice the signed area. The square from (0, 0) to (0.25, 0.25) gives 0.0625 +
      // 0.0625 = 0.125, hence 1/16. An element turned over would lower the total and be missing
      // from the count of positive ones.
      a += p[0] * q[1] - q[0] * p[1];
    }
    area += a / 2;
    if (a > 0) positive++;
  }
  EXPECT_NEAR(area, 1, 1e-4);
  EXPECT_EQ(positive, int(m.elements.size()));
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using namespace sltest;

// Holds the tables that SL_lite takes by address and may replace. The destructor releases whatever
// is there after the call, using nn and ne as lengths, so these must match the tables at all
// times.
struct lite_run {
  int nn = 0, ne = 0;
  double** xyz = nullptr;
  int** el = nullptr;
  char* mes = nullptr;
  int code = -1;
  ~lite_run() {
    SL_free_table(nn, xyz);
    SL_free_list(ne, el);
    std::free(mes);
  }
};

// Settings shared by the SL_lite runs; entries not set here stay 0. Each caller gets its own copy
// and may change it without affecting another run.
std::vector<double> lite_values() {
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

void circle_nodes(lite_run& r, int n) {
  r.xyz = static_cast<double**>(std::malloc(sizeof(double*) * std::size_t(n)));
  for (int i = 0; i < n; i++) {
    r.xyz[i] = static_cast<double*>(std::malloc(3 * sizeof(double)));
    // The last node stops one step short of the first, so the loop has no double node; with n = 40
    // the step is 9 degrees.
    r.xyz[i][0] = std::cos(2 * M_PI * i / n);
    r.xyz[i][1] = std::sin(2 * M_PI * i / n);
    r.xyz[i][2] = 0;
  }
  r.nn = n;
}

TEST(SlRun, WorkerThreadsGiveTheSameElements) {
  std::vector<std::vector<int>> reference;
  for (int threads : {1, 4}) {
    // Built anew for each thread count, because the call changes its input tables.
    lite_run r;
    circle_nodes(r, 40);
    std::vector<double> u = lite_values();
    r.code = SL_lite(&r.nn, &r.xyz, &r.ne, &r.el, 1, nullptr, u.data(), &r.mes, 0, nullptr, 0, 1, threads, nullptr, 1);
    ASSERT_EQ(r.code, 0) << (r.mes ? r.mes : "");
    std::vector<std::vector<int>> got;
    for (int e = 0; e < r.ne; e++) got.emplace_back(r.el[e] + 1, r.el[e] + 1 + r.el[e][0]);
    // Guards the comparison below, which two empty lists would also pass. That comparison is
    // exact, including element order and node numbers.
    EXPECT_GT(got.size(), 10u);
    if (threads == 1) reference = got;
    else EXPECT_EQ(got, reference);
  }
}

TEST(SlRun, GivenTrianglesBecomeQuadrilateralsAroundACentre) {
  lite_run r;
  node_table square({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  r.nn = 4;
  r.xyz = square.xyz;
  // The table moves from square to r. Clearing the pointer and the count in square keeps its
  // destructor from releasing rows that r now owns.
  square.xyz = nullptr;
  square.nn = 0;
  r.ne = 2;
  r.el = static_cast<int**>(std::malloc(2 * sizeof(int*)));
  r.el[0] = static_cast<int*>(std::malloc(4 * sizeof(int)));
  r.el[1] = static_cast<int*>(std::malloc(4 * sizeof(int)));
  int t0[4] = {3, 0, 1, 2}, t1[4] = {3, 0, 2, 3};
  std::copy(t0, t0 + 4, r.el[0]);
  std::copy(t1, t1 + 4, r.el[1]);
  std::vector<double> u = lite_values();
  u[0] = -4;  // product 5
  r.code = SL_lite(&r.nn, &r.xyz, &r.ne, &r.el, 1, nullptr, u.data(), &r.mes);
  EXPECT_EQ(r.code, 0) << (r.mes ? r.mes : "");  // improved and smoothed: nothing left undone
  ASSERT_EQ(r.ne, 4) << (r.mes ? r.mes : "");
  int centre = -1;
  for (int e = 0; e < 4; e++) {
    ASSERT_EQ(r.el[e][0], 4);
    // Place 0 holds the count, so place 3 is the third node of the element. The first element
    // names the centre and the others must have the same node in that place.
    if (e == 0) centre = r.el[e][3];
    EXPECT_EQ(r.el[e][3], centre);
  }
  EXPECT_NEAR(r.xyz[centre][0], 0.5, 1e-9);
  EXPECT_NEAR(r.xyz[centre][1], 0.5, 1e-9);
}

}  // namespace
}  // namespace gridbrick
