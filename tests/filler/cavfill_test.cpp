// The cavfill program run as users run it: surface files built with the domain-file writer, the
// real tetgen or fake ones, and the volume file read back (node order, counts, signed volumes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "utils/processes.h"

namespace gridbrick {
namespace {

struct block {
  int type;
  int pid;
  std::vector<int> nodes;  // n per element, in the file's (cyclic) order
};

struct surface_model {
  std::vector<vec3> nodes;
  std::vector<block> blocks;
  std::vector<std::pair<std::string, int>> families;
  // Couplings of faces: coarse and fine faces, four slots each (-1 after a triangle).
  std::vector<std::pair<std::vector<int>, std::vector<int>>> face_couplings;

  int node(double x, double y, double z) {
    nodes.emplace_back(x, y, z);
    return static_cast<int>(nodes.size()) - 1;
  }
  // The six faces of a box as quads (or two triangles each), cycles facing out.
  void box(const vec3& lo, const vec3& hi, int pid, bool quads, bool inward = false) {
    int c[8];
    for (int k = 0; k < 8; ++k) c[k] = node(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]);
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
      int q[4] = {c[f[0]], c[f[1]], c[f[2]], c[f[3]]};
      if (inward) std::swap(q[1], q[3]);
      if (quads) add(QUAD_4, pid, {q[0], q[1], q[2], q[3]});
      else add(TRI_3, pid, {q[0], q[1], q[2]}), add(TRI_3, pid, {q[0], q[2], q[3]});
    }
  }
  void add(int type, int pid, std::vector<int> n) {
    if (blocks.empty() || blocks.back().type != type || blocks.back().pid != pid) blocks.push_back({type, pid, {}});
    blocks.back().nodes.insert(blocks.back().nodes.end(), n.begin(), n.end());
  }
  void write(const std::string& path) const {
    const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    std::vector<double> xyz;
    for (const vec3& p : nodes) xyz.insert(xyz.end(), p.pt, p.pt + 3);
    ASSERT_EQ(df_write_nodes(h, static_cast<int>(nodes.size()), xyz.data()), 0);
    for (const block& b : blocks) {
      const int n = df_sizeof_element(b.type);
      std::vector<int> rec;
      for (size_t i = 0; i < b.nodes.size(); i += static_cast<size_t>(n)) {
        rec.push_back(b.pid);
        rec.insert(rec.end(), b.nodes.begin() + static_cast<long>(i), b.nodes.begin() + static_cast<long>(i) + n);
      }
      ASSERT_GE(df_write_element_block(h, static_cast<int>(b.nodes.size()) / n, rec.data(), b.type), 0);
    }
    for (const auto& f : families) ASSERT_GE(df_add_family(h, f.first.c_str(), f.second), 0);
    for (const auto& [coarse, fine] : face_couplings)
      ASSERT_EQ(df_add_unstruct_coupling(h, static_cast<int>(coarse.size() / 4), coarse.data(),
                                         static_cast<int>(fine.size() / 4), fine.data()),
                0);
    ASSERT_EQ(df_close(h), 0);
  }
};

// What a volume file holds.
struct volume_file {
  std::vector<vec3> nodes;
  int pyramids = 0, tetras = 0, other = 0;
  double volume = 0;
  int non_positive = 0;
  std::vector<vec3> apexes;
  std::vector<int> pids;
  std::vector<int> tet_nodes;  // 4 per tetrahedron
  // Couplings of faces: coarse and fine faces, four slots each (-1 after a triangle).
  std::vector<std::pair<std::vector<int>, std::vector<int>>> face_couplings;
};

double signed_volume(int type, const vec3* p) {
  if (type == TETRA_4) return orient3d(p[0], p[1], p[2], p[3]) / 6.0;
  return (orient3d(p[0], p[1], p[2], p[4]) + orient3d(p[0], p[2], p[3], p[4])) / 6.0;
}

bool read_volume(const std::string& path, volume_file& v) {
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  const int n = df_first_element(h);
  std::vector<double> xyz(3 * static_cast<size_t>(n));
  if (n > 0 && df_read_nodes(h, 0, n, xyz.data()) != 0) return false;
  for (int i = 0; i < n; ++i) v.nodes.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
  for (int s = 0; s < df_n_sections(h); ++s) {
    int first = 0, last = -1, type = -1;
    if (df_get_section(h, s, &first, &last, &type) != 0) return false;
    const int k = df_sizeof_element(type);
    std::vector<int> rec(static_cast<size_t>(last - first + 1) * static_cast<size_t>(k + 1));
    if (df_read_elements(h, first, last - first + 1, rec.data(), 0) != type) return false;
    for (int e = 0; e <= last - first; ++e) {
      const int* r = rec.data() + static_cast<size_t>(e) * static_cast<size_t>(k + 1);
      v.pids.push_back(r[0]);
      if (type != TETRA_4 && type != PYRA_5) {
        ++v.other;
        continue;
      }
      vec3 p[5];
      for (int i = 0; i < k; ++i) p[i] = v.nodes[static_cast<size_t>(r[1 + i])];
      const double vol = signed_volume(type, p);
      if (!(vol > 0)) ++v.non_positive;
      v.volume += vol;
      (type == TETRA_4 ? v.tetras : v.pyramids) += 1;
      if (type == PYRA_5) v.apexes.push_back(p[4]);
      if (type == TETRA_4) v.tet_nodes.insert(v.tet_nodes.end(), r + 1, r + 5);
    }
  }
  int n_couplings = 0;
  if (df_n_unstruct_couplings(h, &n_couplings) != 0) return false;
  for (int k = 0; k < n_couplings; ++k) {
    std::vector<int> sides[2];
    for (int side = 0; side < 2; ++side) {
      int count = 0;
      if (df_get_unstruct_coupling_size(h, k, side, &count) != 0) return false;
      sides[side].resize(4 * static_cast<size_t>(count));
      if (df_get_unstruct_coupling(h, k, side, sides[side].data()) != 0) return false;
    }
    v.face_couplings.emplace_back(sides[0], sides[1]);
  }
  return df_close(h) == 0;
}

class Cavfill : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cavfill_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    unsetenv("TETGEN_BIN");
    unsetenv("CAVFILL_TIMEOUT");
    params("define_family OUTER color 1\ndefine_family WALL internal_wall 1 color 2\nreturn\n");
  }
  void TearDown() override {
    unsetenv("TETGEN_BIN");
    unsetenv("CAVFILL_TIMEOUT");
    const std::vector<std::string> rm = {"/bin/rm", "-rf", dir_};
    (void)run_process_limited(rm, 0, -1, 0, nullptr);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void params(const std::string& text) { std::ofstream(path("params")) << text; }
  // A fake tetgen: a script given the text after its #! line.
  std::string fake_tetgen(const char* name, const std::string& body) {
    const std::string p = path(name);
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0755);
    return p;
  }
  // Runs cavfill on the model; the exit code, with its output in out_.
  int run(const surface_model& m, std::vector<std::string> words = {}) {
    m.write(path("surf.uns"));
    std::vector<std::string> argv = {CAVFILL_EXE};
    if (words.empty()) words = {"-h", "-s1", "-R", "-t1", "-p" + path("params"), "-fFILL", path("surf.uns"), path("vol.uns")};
    argv.insert(argv.end(), words.begin(), words.end());
    const std::string log = path("log");
    FILE* f = std::fopen(log.c_str(), "w");
    process_outcome o;
    (void)run_process_limited(argv, 0, fileno(f), 120, &o);
    std::fclose(f);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    out_ = ss.str();
    return o.exit_code;
  }
  bool volume_exists() const { return access(path("vol.uns").c_str(), F_OK) == 0; }

  std::string dir_;
  std::string out_;
};

surface_model nested_cubes(bool quads) {
  surface_model m;
  m.box(vec3(0, 0, 0), vec3(4, 4, 4), 1, quads);
  m.box(vec3(1, 1, 1), vec3(3, 3, 3), 2, quads);
  m.families = {{"OUTER", 1}, {"INNER", 2}};
  return m;
}

TEST_F(Cavfill, NestedCubesFillOnlyTheShellBetween) {
  for (bool quads : {false, true}) {
    SCOPED_TRACE(quads ? "quads" : "triangles");
    const surface_model m = nested_cubes(quads);
    ASSERT_EQ(run(m), 0) << out_;
    volume_file v;
    ASSERT_TRUE(read_volume(path("vol.uns"), v));
    EXPECT_NEAR(v.volume, 64.0 - 8.0, 1e-9);
    EXPECT_EQ(v.non_positive, 0);
    EXPECT_GT(v.tetras, 0);
    // Every quadrilateral wall gets one cap, on the side of the shell between the cubes.
    EXPECT_EQ(v.pyramids, quads ? 12 : 0);
    for (const vec3& a : v.apexes) {
      const bool in_outer = a[0] > 0 && a[0] < 4 && a[1] > 0 && a[1] < 4 && a[2] > 0 && a[2] < 4;
      const bool in_inner = a[0] > 1 && a[0] < 3 && a[1] > 1 && a[1] < 3 && a[2] > 1 && a[2] < 3;
      EXPECT_TRUE(in_outer && !in_inner);
    }
    // The surface nodes come first, in order.
    ASSERT_GE(v.nodes.size(), m.nodes.size());
    for (size_t i = 0; i < m.nodes.size(); ++i) EXPECT_EQ(v.nodes[i].dist(m.nodes[i]), 0.0);
    EXPECT_NE(out_.find("cavfill: " + std::to_string(v.pyramids) + " pyramids, " + std::to_string(v.tetras) + " tetrahedra"),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("tetgen"), std::string::npos);
    std::remove(path("vol.uns").c_str());
  }
}

TEST_F(Cavfill, InternalWallGetsBothSides) {
  // A 2 x 1 x 1 box split at x = 1 by a wall of the internal-wall family WALL (pid 3).
  for (bool quad_wall : {false, true}) {
    SCOPED_TRACE(quad_wall ? "quad wall" : "triangle wall");
    // Nodes on a 3 x 2 x 2 grid, so that the wall's edges are edges of the outer faces.
    surface_model m;
    auto at = [](int i, int j, int k) { return i + 3 * j + 6 * k; };
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) m.node(i, j, k);
    auto quad = [&](int pid, int a, int b, int c, int d, bool as_quad) {
      if (as_quad) {
        m.add(QUAD_4, pid, {a, b, c, d});
      } else {
        m.add(TRI_3, pid, {a, b, c});
        m.add(TRI_3, pid, {a, c, d});
      }
    };
    quad(1, at(0, 0, 0), at(0, 1, 0), at(0, 1, 1), at(0, 0, 1), false);
    quad(1, at(2, 0, 0), at(2, 1, 0), at(2, 1, 1), at(2, 0, 1), false);
    for (int i = 0; i < 2; ++i) {
      quad(1, at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 1, 0), at(i, 1, 0), false);
      quad(1, at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1), false);
      quad(1, at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 0, 1), at(i, 0, 1), false);
      quad(1, at(i, 1, 0), at(i + 1, 1, 0), at(i + 1, 1, 1), at(i, 1, 1), false);
    }
    quad(3, at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), at(1, 0, 1), quad_wall);
    m.families = {{"OUTER", 1}, {"WALL", 3}};
    ASSERT_EQ(run(m), 0) << out_;
    volume_file v;
    ASSERT_TRUE(read_volume(path("vol.uns"), v));
    EXPECT_NEAR(v.volume, 2.0, 1e-9);
    EXPECT_EQ(v.non_positive, 0);
    EXPECT_EQ(v.pyramids, quad_wall ? 2 : 0);
    int left = 0, right = 0;
    for (const vec3& p : v.apexes) (p[0] < 1 ? left : right) += 1;
    if (quad_wall) {
      EXPECT_TRUE(left == 1 && right == 1);
    }
    std::remove(path("vol.uns").c_str());
  }
}

// A hexahedron [1,2]^3 in the box [0,3]^3: its six faces are element walls.
surface_model hexa_in_box(double top) {
  surface_model m;
  m.box(vec3(0, 0, 0), vec3(3, 3, top), 1, false);
  int c[8];
  for (int k = 0; k < 8; ++k) c[k] = m.node(1 + (k & 1), 1 + ((k >> 1) & 1), 1 + ((k >> 2) & 1));
  // File order: a cyclic face and the opposite one.
  m.add(HEXA_8, 4, {c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]});
  m.families = {{"OUTER", 1}, {"CORE", 4}};
  return m;
}

TEST_F(Cavfill, CapsElementQuadsAwayFromTheirElement) {
  ASSERT_EQ(run(hexa_in_box(3)), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.pyramids, 6);
  EXPECT_EQ(v.non_positive, 0);
  EXPECT_NEAR(v.volume, 27.0 - 1.0, 1e-9);
  for (const vec3& a : v.apexes) {
    // A quarter of the mean edge (1) out from the face centre.
    const vec3 c(1.5, 1.5, 1.5);
    EXPECT_NEAR(a.dist(c), 0.75, 1e-12);
  }
}

TEST_F(Cavfill, CapCrossingAWallIsLoweredByHalves) {
  // The box lid at z = 2.1 lies 0.1 above the hexahedron's top: caps of 0.25 and 0.125 cross it.
  ASSERT_EQ(run(hexa_in_box(2.1)), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.non_positive, 0);
  EXPECT_NEAR(v.volume, 9 * 2.1 - 1.0, 1e-9);
  int lowered = 0;
  for (const vec3& a : v.apexes)
    if (a[2] > 2) lowered += std::fabs(a[2] - 2.0625) < 1e-12;
  EXPECT_EQ(lowered, 1);
}

// A hexahedron in the box [0,3]^3 with its side y = 2 warped (two top corners moved): at the
// cap's first height, a sixteenth of that side's perimeter, one corner tetrahedron of the cap is
// not positive, at half that height all four are. The cap is lowered as one that crosses a wall
// is; it refused the fill before.
TEST_F(Cavfill, CapWithACornerNotPositiveIsLoweredByHalves) {
  surface_model m;
  m.box(vec3(0, 0, 0), vec3(3, 3, 3), 1, false);
  vec3 p[8];
  for (int k = 0; k < 8; ++k) p[k] = vec3(1 + (k & 1), 1 + ((k >> 1) & 1), 1 + ((k >> 2) & 1));
  p[6] = vec3(1.3, 1.6, 2.1);
  p[7] = vec3(1.6, 1.8, 1.6);
  int c[8];
  for (int k = 0; k < 8; ++k) c[k] = m.node(p[k][0], p[k][1], p[k][2]);
  m.add(HEXA_8, 4, {c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]});
  m.families = {{"OUTER", 1}, {"CORE", 4}};
  ASSERT_EQ(run(m), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.non_positive, 0);
  EXPECT_EQ(v.pyramids, 6);
  // The warped side's cap stands half its first height over the side's centre.
  const vec3 side[4] = {p[2], p[3], p[7], p[6]};
  vec3 centre;
  double perimeter = 0;
  for (int i = 0; i < 4; ++i) {
    centre += side[i];
    perimeter += side[i].dist(side[(i + 1) % 4]);
  }
  centre = centre * 0.25;
  int halved = 0;
  for (const vec3& a : v.apexes) halved += std::fabs(a.dist(centre) - perimeter / 32) < 1e-12;
  EXPECT_EQ(halved, 1);
}

TEST_F(Cavfill, CapThatStillCrossesOrTurnsNegativeIsRefused) {
  {
    // The lid 0.01 above the top: three halvings (to 0.03125) still cross.
    EXPECT_EQ(run(hexa_in_box(2.01)), 1);
    EXPECT_NE(out_.find("crosses a wall (surface element"), std::string::npos) << out_;
    EXPECT_FALSE(volume_exists());
  }
  {
    // A strongly folded quadrilateral: its apex lies behind one corner.
    surface_model m;
    m.box(vec3(-5, -5, -5), vec3(5, 5, 5), 1, false);
    const int a = m.node(0, 0, 0), b = m.node(1, 0, 0), c = m.node(1, 1, 3), d = m.node(0, 1, 0);
    m.add(QUAD_4, 3, {a, b, c, d});
    m.families = {{"OUTER", 1}, {"WALL", 3}};
    EXPECT_EQ(run(m), 1);
    // Elements are numbered after the nodes in the file; the quad follows the box's 12 triangles.
    const std::string quad = "quadrilateral " + std::to_string(m.nodes.size() + 12);
    EXPECT_NE(out_.find(quad), std::string::npos) << out_;
    EXPECT_NE(out_.find("not positive"), std::string::npos) << out_;
    EXPECT_FALSE(volume_exists());
  }
}

TEST_F(Cavfill, CapBaseEdgeThroughAFinerWallsCornerIsSplit) {
  // The box [0,4]^3 of shells, its top a coarse quadrilateral A over x in [0,2] beside two finer
  // ones over x in [2,4]: their shared corner (2,2,4) lies inside A's edge at x = 2. Each cap
  // meets the others' walls at that corner, however low it is made; A's side over the edge is cut
  // there instead, and the fill meets it through the two pieces, coupled to it.
  surface_model m;
  auto n = [&](double x, double y, double z) { return m.node(x, y, z); };
  const int b00 = n(0, 0, 0), b40 = n(4, 0, 0), b44 = n(4, 4, 0), b04 = n(0, 4, 0);
  const int t00 = n(0, 0, 4), t20 = n(2, 0, 4), t40 = n(4, 0, 4), t42 = n(4, 2, 4), t44 = n(4, 4, 4), t24 = n(2, 4, 4),
            t04 = n(0, 4, 4), t22 = n(2, 2, 4);
  m.add(QUAD_4, 1, {t00, t20, t24, t04});
  m.add(QUAD_4, 1, {t20, t40, t42, t22});
  m.add(QUAD_4, 1, {t22, t42, t44, t24});
  // A side from its bottom corners and the top nodes above them, fanned from its first corner.
  auto side = [&](int p0, int p1, std::vector<int> top) {
    m.add(TRI_3, 1, {p0, p1, top.back()});
    for (size_t i = top.size() - 1; i > 0; --i) m.add(TRI_3, 1, {p0, top[i], top[i - 1]});
  };
  side(b00, b40, {t00, t20, t40});
  side(b40, b44, {t40, t42, t44});
  side(b44, b04, {t44, t24, t04});
  side(b04, b00, {t04, t00});
  m.add(TRI_3, 1, {b00, b44, b40});
  m.add(TRI_3, 1, {b00, b04, b44});
  m.families = {{"OUTER", 1}};
  ASSERT_EQ(run(m), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.non_positive, 0);
  EXPECT_EQ(v.pyramids, 3);
  EXPECT_NEAR(v.volume, 64.0, 1e-9);
  ASSERT_EQ(v.face_couplings.size(), 1u);
  const auto& [coarse, fine] = v.face_couplings[0];
  ASSERT_EQ(coarse.size(), 4u);
  const std::set<int> face(coarse.begin(), coarse.begin() + 3);
  ASSERT_TRUE(face.count(t20) && face.count(t24) && !face.count(t22)) << "not A's side over x = 2";
  int apex = -1;
  for (int k : face)
    if (k != t20 && k != t24) apex = k;
  ASSERT_EQ(fine.size(), 8u);
  std::set<std::set<int>> pieces;
  for (int f = 0; f < 2; ++f) pieces.insert(std::set<int>(fine.begin() + 4 * f, fine.begin() + 4 * f + 3));
  EXPECT_EQ(pieces, (std::set<std::set<int>>{{t20, t22, apex}, {t22, t24, apex}}));
}

TEST_F(Cavfill, WordsOutsideItsLanguageGiveUsage) {
  const surface_model m = nested_cubes(false);
  const std::vector<std::vector<std::string>> cases = {
      {"-q", "-p" + path("params"), "-fFILL", path("surf.uns"), path("vol.uns")},
      {"-p" + path("params"), path("surf.uns"), path("vol.uns")},
      {"-p" + path("params"), "-fFILL", path("surf.uns")},
      {"-sx", "-p" + path("params"), "-fFILL", path("surf.uns"), path("vol.uns")},
  };
  for (const auto& words : cases) {
    EXPECT_EQ(run(m, words), 2);
    EXPECT_NE(out_.find("usage: cavfill"), std::string::npos);
  }
  EXPECT_FALSE(volume_exists());
}

TEST_F(Cavfill, ParameterFileHoldsOnlyFamilyLinesAndReturn) {
  const std::vector<std::string> bad = {"define_family A color 1\nsource /etc/passwd\nreturn\n",
                                        "define_family A color\nreturn\n", "define_family A color 1\n"};
  for (const std::string& text : bad) {
    params(text);
    EXPECT_EQ(run(nested_cubes(false)), 1) << text;
    EXPECT_FALSE(volume_exists());
  }
}

// Fake tetgen programs: each failure ends with exit 1, a message and no volume file. Only the
// hanging one runs under a short time limit: the others run the real TetGen first, which a busy
// machine may slow past a short limit.
TEST_F(Cavfill, FailingTetgenLeavesNoVolumeFile) {
  struct fake_case {
    const char* name;
    std::string body;     // empty: the program does not exist
    const char* message;  // expected in cavfill's output
  };
  const std::string real = "/usr/bin/tetgen \"$@\" > /dev/null || exit 9\ns=\"${2%.poly}\"\n";
  const std::vector<fake_case> cases = {
      {"missing", "", "could not be started"},
      {"failing", "echo 'Error: facets intersect'\necho second line\nexit 3\n", "exit code 3"},
      {"hanging", "exec sleep 30\n", "was stopped after"},
      {"silent", "exit 0\n", "the file is missing"},
      // A moved input point is not one of ours: its walls are met by no tetrahedron.
      {"moved_node", real + "sed -i '2s/.*/0 0.5 0.25 0.125/' \"$s.1.node\"\n", "the filled volume does not close"},
      {"bad_index", real + "sed -i '2s/.*/0 0 1 2 999999 1/' \"$s.1.ele\"\n", "does not exist"},
      {"lost_tetra", real + "sed -i '2d' \"$s.1.ele\"\nn=$(($(wc -l < \"$s.1.ele\") - 2))\n"
                     "sed -i \"1s/^ *[0-9]*/$n/\" \"$s.1.ele\"\nawk 'NR==1||/^#/{print;next}{$1=NR-2;print}' \"$s.1.ele\" > \"$s.x\"\n"
                     "mv \"$s.x\" \"$s.1.ele\"\n",
       "filled volume"},
      {"nan_node", real + "n=$(sed -n '1p' \"$s.1.node\" | awk '{print $1}')\nsed -i \"$((n+1))s/.*/$((n-1)) nan 0 0/\" \"$s.1.node\"\n",
       "not a finite number"},
  };
  for (const fake_case& f : cases) {
    SCOPED_TRACE(f.name);
    const std::string bin = f.body.empty() ? path("no_such_tetgen") : fake_tetgen(f.name, f.body);
    setenv("TETGEN_BIN", bin.c_str(), 1);
    setenv("CAVFILL_TIMEOUT", std::string(f.name) == "hanging" ? "0.5" : "120", 1);
    EXPECT_EQ(run(nested_cubes(false)), 1);
    EXPECT_NE(out_.find(f.message), std::string::npos) << out_;
    EXPECT_FALSE(volume_exists());
  }
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Cavfill, TetgenNumbersInOtherPlainFormsReadTheSame) {
  // TetGen's files with each number written another way that reads as the same value: the
  // volume file must not change (but for its time stamp, bytes 7-8).
  ASSERT_EQ(run(nested_cubes(true)), 0) << out_;
  const std::string plain = file_bytes(path("vol.uns"));
  ASSERT_GT(plain.size(), 8u);
  struct form_case {
    const char* name;
    const char* number;  // awk: the new text of field $i (non-comment lines)
  };
  const std::vector<form_case> cases = {
      {"signed", "($i + 0 >= 0 ? \"+\" $i : $i)"},
      {"decimal", "($i ~ /^-?[0-9]+$/ ? $i \".0\" : sprintf(\"%.17e\", $i))"},
      {"exponent", "($i ~ /^-?[0-9]+$/ ? $i \"e0\" : sprintf(\"%.17E\", $i))"},
      {"hexadecimal", "($i ~ /^[0-9]+$/ ? sprintf(\"0x%x\", $i) : $i)"},
  };
  for (const form_case& f : cases) {
    SCOPED_TRACE(f.name);
    const std::string body = std::string("/usr/bin/tetgen \"$@\" > /dev/null || exit 9\ns=\"${2%.poly}\"\n") +
                             "for x in \"$s.1.node\" \"$s.1.ele\"; do\n"
                             "  awk '/^#/{print;next}{for(i=1;i<=NF;i++)$i=" + f.number + ";print}' \"$x\" > \"$x.t\"\n"
                             "  mv \"$x.t\" \"$x\"\n"
                             "done\n";
    setenv("TETGEN_BIN", fake_tetgen(f.name, body).c_str(), 1);
    ASSERT_EQ(run(nested_cubes(true)), 0) << out_;
    const std::string again = file_bytes(path("vol.uns"));
    ASSERT_EQ(again.size(), plain.size());
    EXPECT_TRUE(again.compare(8, std::string::npos, plain, 8, std::string::npos) == 0);
  }
}

// The regions the fill keeps are the tetrahedra joined through faces that are no wall: TetGen's
// own region numbers are not taken. Where TetGen had put points in the volume to recover the walls
// and then took them out, tetrahedra on both sides of a wall came back with one number, and the
// fill kept neither side. Here every tetrahedron comes back in one region, with and without the
// hexahedron's solid (a hole) inside.
TEST_F(Cavfill, TetgenRegionNumbersAreNotTakenForTheRegions) {
  const std::string body =
      "/usr/bin/tetgen \"$@\" > /dev/null || exit 9\ns=\"${2%.poly}\"\n"
      "awk '/^#/{print;next} !h{print; h=1; next} {$6=7; print}' \"$s.1.ele\" > \"$s.t\" && mv \"$s.t\" \"$s.1.ele\"\n";
  for (bool hexa : {false, true}) {
    SCOPED_TRACE(hexa ? "hexahedron in a box" : "nested cubes");
    const surface_model m = hexa ? hexa_in_box(3.0) : nested_cubes(false);
    unsetenv("TETGEN_BIN");
    ASSERT_EQ(run(m), 0) << out_;
    volume_file plain;
    ASSERT_TRUE(read_volume(path("vol.uns"), plain));
    setenv("TETGEN_BIN", fake_tetgen(hexa ? "one_region_hexa" : "one_region", body).c_str(), 1);
    ASSERT_EQ(run(m), 0) << out_;
    volume_file v;
    ASSERT_TRUE(read_volume(path("vol.uns"), v));
    EXPECT_NEAR(v.volume, plain.volume, 1e-12);
    EXPECT_EQ(v.tetras, plain.tetras);
    EXPECT_EQ(v.non_positive, 0);
    unsetenv("TETGEN_BIN");
  }
}

// TetGen may give the input points back in another order (and drop unused ones): they are found
// again by their coordinates, so the volume file is what an unchanged order gives.
TEST_F(Cavfill, TetgenNodesInAnotherOrderAreMappedBack) {
  ASSERT_EQ(run(nested_cubes(true)), 0) << out_;
  volume_file plain;
  ASSERT_TRUE(read_volume(path("vol.uns"), plain));
  const std::string body =
      "/usr/bin/tetgen \"$@\" > /dev/null || exit 9\ns=\"${2%.poly}\"\n"
      "n=$(awk '!/^#/{print $1; exit}' \"$s.1.node\")\n"
      "awk -v n=$n '/^#/{next} !h{print; h=1; next} {l[$1]=$0} END{for(i=n-1;i>=0;i--){split(l[i],f,\" \");"
      " print n-1-i, f[2], f[3], f[4]}}' \"$s.1.node\" > \"$s.t\" && mv \"$s.t\" \"$s.1.node\"\n"
      "awk -v n=$n '/^#/{next} !h{print; h=1; next} {print $1, n-1-$2, n-1-$3, n-1-$4, n-1-$5, $6}' \"$s.1.ele\""
      " > \"$s.t\" && mv \"$s.t\" \"$s.1.ele\"\n";
  setenv("TETGEN_BIN", fake_tetgen("reversed", body).c_str(), 1);
  ASSERT_EQ(run(nested_cubes(true)), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_NEAR(v.volume, plain.volume, 1e-12);
  EXPECT_EQ(v.tetras, plain.tetras);
  EXPECT_EQ(v.non_positive, 0);
  ASSERT_EQ(v.nodes.size(), plain.nodes.size());
  const surface_model m = nested_cubes(true);
  for (size_t i = 0; i < m.nodes.size(); ++i) EXPECT_EQ(v.nodes[i].dist(m.nodes[i]), 0.0);
}

// TetGen's predicates may end it (an assertion, a fault) on points of a regular grid, depending on
// the order it inserts them in: a run ended by a signal is run once more with the points given
// in reverse order, and the fill is the cavity's as before. A run that ends so twice, or one that
// fails otherwise, is not run again.
TEST_F(Cavfill, TetgenEndedBySignalRunsOnceMoreWithThePointsReversed) {
  ASSERT_EQ(run(nested_cubes(true)), 0) << out_;
  volume_file plain;
  ASSERT_TRUE(read_volume(path("vol.uns"), plain));
  std::remove(path("vol.uns").c_str());
  struct signal_case {
    const char* name;
    std::string body;
    int exit_code;
  };
  const std::string real = "exec /usr/bin/tetgen \"$@\"\n";
  const std::vector<signal_case> cases = {
      {"abort_first", "case \"$2\" in *reversed*) " + real + ";; esac\nkill -ABRT $$\n", 0},
      {"fault_first", "case \"$2\" in *reversed*) " + real + ";; esac\nkill -SEGV $$\n", 0},
      {"abort_always", "kill -ABRT $$\n", 1},
      {"exit_code", "case \"$2\" in *reversed*) " + real + ";; esac\nexit 3\n", 1},
  };
  for (const signal_case& f : cases) {
    SCOPED_TRACE(f.name);
    setenv("TETGEN_BIN", fake_tetgen(f.name, f.body).c_str(), 1);
    ASSERT_EQ(run(nested_cubes(true)), f.exit_code) << out_;
    const bool again = out_.find("again with the points in reverse order") != std::string::npos;
    EXPECT_EQ(again, std::string(f.name) != "exit_code") << out_;
    if (f.exit_code != 0) {
      EXPECT_FALSE(volume_exists());
      continue;
    }
    volume_file v;
    ASSERT_TRUE(read_volume(path("vol.uns"), v));
    EXPECT_NEAR(v.volume, plain.volume, 1e-12);
    EXPECT_EQ(v.non_positive, 0);
    EXPECT_EQ(v.pyramids, plain.pyramids);
    std::remove(path("vol.uns").c_str());
  }
}

TEST_F(Cavfill, TetgenBinMustBeAPathAndTheTimeoutANumber) {
  for (const char* bin : {"", "tetgen", "/usr/bin/tet\ngen"}) {
    setenv("TETGEN_BIN", bin, 1);
    EXPECT_EQ(run(nested_cubes(false)), 1);
    EXPECT_NE(out_.find("TETGEN_BIN"), std::string::npos) << out_;
  }
  unsetenv("TETGEN_BIN");
  for (const char* t : {"", "soon", "-5", "0"}) {
    setenv("CAVFILL_TIMEOUT", t, 1);
    EXPECT_EQ(run(nested_cubes(false)), 1);
    EXPECT_NE(out_.find("CAVFILL_TIMEOUT"), std::string::npos) << out_;
  }
  EXPECT_FALSE(volume_exists());
}

// Tetrahedron A's edge from (0,0,0) to (2,0,0) (nodes 8 and 9) holds the corner (1,0,0) (node 10)
// that tetrahedra B and C share on the other side, in the box [-3,3]^3.
surface_model split_edge_tetrahedra() {
  surface_model m;
  m.box(vec3(-3, -3, -3), vec3(3, 3, 3), 1, false);
  const int o = m.node(0, 0, 0), x2 = m.node(2, 0, 0), x1 = m.node(1, 0, 0);
  m.add(TETRA_4, 4, {o, x2, m.node(1, -1, 0), m.node(1, -0.5, 1)});
  m.add(TETRA_4, 4, {o, x1, m.node(0.5, 1, 0), m.node(0.5, 0.5, 1)});
  m.add(TETRA_4, 4, {x1, x2, m.node(1.5, 1, 0), m.node(1.5, 0.5, 1)});
  m.families = {{"OUTER", 1}, {"CORE", 4}};
  return m;
}

TEST_F(Cavfill, WallEdgeThroughAnotherWallsNodeIsSplit) {
  // The edge is split at the corner, and the fill closes on all three.
  const surface_model m = split_edge_tetrahedra();
  const int o = 8, x2 = 9, x1 = 10;
  ASSERT_EQ(m.nodes[static_cast<size_t>(x1)].dist(vec3(1, 0, 0)), 0.0);
  ASSERT_EQ(run(m), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.non_positive, 0);
  // The file's own tetrahedra are not handed back; the fill is the box less the three.
  EXPECT_NEAR(v.volume, 216.0 - 1.0 / 3 - 1.0 / 6 - 1.0 / 6, 1e-9);
  // A's two faces on the edge meet the fill through two pieces each, cut at the corner: each is
  // coupled to its pieces.
  ASSERT_EQ(v.face_couplings.size(), 2u);
  std::set<int> third_corners;
  for (const auto& [coarse, fine] : v.face_couplings) {
    ASSERT_EQ(coarse.size(), 4u);
    EXPECT_EQ(coarse[3], -1);
    const std::set<int> face(coarse.begin(), coarse.begin() + 3);
    ASSERT_TRUE(face.count(o) && face.count(x2)) << "not a face on the cut edge";
    int third = -1;
    for (int n : face)
      if (n != o && n != x2) third = n;
    third_corners.insert(third);
    ASSERT_EQ(fine.size(), 8u);
    std::set<std::set<int>> pieces;
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(fine[4 * f + 3], -1);
      pieces.insert(std::set<int>(fine.begin() + 4 * f, fine.begin() + 4 * f + 3));
    }
    EXPECT_EQ(pieces, (std::set<std::set<int>>{{o, x1, third}, {x1, x2, third}}));
  }
  EXPECT_EQ(third_corners.size(), 2u);
}

TEST_F(Cavfill, FacesACouplingJoinsAreNoWalls) {
  // The fill of the split-edge case handed back with the elements it filled against: A's faces
  // on the cut edge meet the fill's tetrahedra only through the pieces the couplings name. With
  // the couplings they close, and nothing is left to fill; without them they would be walls that
  // overlap.
  const surface_model m = split_edge_tetrahedra();
  ASSERT_EQ(run(m), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  ASSERT_EQ(v.face_couplings.size(), 2u);
  std::remove(path("vol.uns").c_str());
  surface_model again = m;
  again.nodes = v.nodes;
  for (size_t t = 0; t < v.tet_nodes.size(); t += 4)
    again.add(TETRA_4, 5, {v.tet_nodes[t], v.tet_nodes[t + 1], v.tet_nodes[t + 2], v.tet_nodes[t + 3]});
  again.families.emplace_back("FILL", 5);
  again.face_couplings = v.face_couplings;
  setenv("TETGEN_BIN", path("no_such_tetgen").c_str(), 1);
  ASSERT_EQ(run(again), 0) << out_;
  EXPECT_NE(out_.find("leaves no cavity to fill"), std::string::npos) << out_;
}

TEST_F(Cavfill, ClosedElementsLeaveNothingToFill) {
  // A tetrahedron with a shell on each face: no wall, no TetGen run, only the nodes come back.
  surface_model m;
  const int a = m.node(0, 0, 0), b = m.node(1, 0, 0), c = m.node(0, 1, 0), d = m.node(0, 0, 1);
  m.add(TETRA_4, 4, {a, b, c, d});
  m.add(TRI_3, 1, {a, c, b});
  m.add(TRI_3, 1, {a, b, d});
  m.add(TRI_3, 1, {b, c, d});
  m.add(TRI_3, 1, {a, d, c});
  m.families = {{"OUTER", 1}, {"CORE", 4}};
  setenv("TETGEN_BIN", path("no_such_tetgen").c_str(), 1);
  ASSERT_EQ(run(m), 0) << out_;
  volume_file v;
  ASSERT_TRUE(read_volume(path("vol.uns"), v));
  EXPECT_EQ(v.nodes.size(), 4u);
  EXPECT_EQ(v.tetras + v.pyramids, 0);
  EXPECT_NE(out_.find("0 pyramids, 0 tetrahedra, 0 new nodes"), std::string::npos) << out_;
}

TEST_F(Cavfill, SurfaceFileWithBadIndicesIsRefused) {
  surface_model m = nested_cubes(false);
  m.add(TRI_3, 1, {0, 1, 500});
  EXPECT_EQ(run(m), 1);
  EXPECT_NE(out_.find("names node 500"), std::string::npos) << out_;
  EXPECT_FALSE(volume_exists());
}

}  // namespace
}  // namespace gridbrick
