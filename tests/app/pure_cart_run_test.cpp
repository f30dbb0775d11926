// End-to-end runs of gridbrick -pure_cart: the binary -cart file read back byte by byte (its
// length, header, material map, cells and grid lines), the -cart_uns hexahedra (positive, named
// families), symmetry, cut planes, material points, and the runs that must fail without leaving
// a file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "mesh_file_checker.h"
#include "models/faceted.h"
#include "models/spheres.h"

extern char** environ;

namespace gridbrick {
namespace {

// The fields of a binary Cartesian file as a reader sees them.
struct cart_file {
  bool ok = false;
  size_t size = 0;
  int32_t n[3] = {0, 0, 0};
  int32_t nvof = 0, nmat = 0, nface = 0, nedge = 0, nfam = 0;
  double box_min[3] = {0, 0, 0}, box_max[3] = {0, 0, 0};
  std::vector<int32_t> material_map;
  std::vector<uint8_t> cells;
  std::vector<double> lines[3];
  std::vector<std::string> names;
  size_t consumed = 0;
};

template <class T>
bool take(const std::vector<uint8_t>& b, size_t* at, T* out) {
  if (*at + sizeof(T) > b.size()) return false;
  std::memcpy(out, b.data() + *at, sizeof(T));
  *at += sizeof(T);
  return true;
}

cart_file read_cart(const std::string& path) {
  cart_file f;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  f.size = b.size();
  size_t at = 0;
  for (int a = 0; a < 3; ++a)
    if (!take(b, &at, &f.n[a])) return f;
  if (!take(b, &at, &f.nvof) || !take(b, &at, &f.nmat) || !take(b, &at, &f.nface) || !take(b, &at, &f.nedge) ||
      !take(b, &at, &f.nfam))
    return f;
  for (double& v : f.box_min)
    if (!take(b, &at, &v)) return f;
  for (double& v : f.box_max)
    if (!take(b, &at, &v)) return f;
  f.material_map.resize(static_cast<size_t>(f.nmat));
  for (int32_t& v : f.material_map)
    if (!take(b, &at, &v)) return f;
  const size_t ncells = static_cast<size_t>(f.n[0]) * static_cast<size_t>(f.n[1]) * static_cast<size_t>(f.n[2]);
  if (at + ncells > b.size()) return f;
  f.cells.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + ncells));
  at += ncells;
  for (int a = 0; a < 3; ++a) {
    f.lines[a].resize(static_cast<size_t>(f.n[a]) + 1);
    for (double& v : f.lines[a])
      if (!take(b, &at, &v)) return f;
  }
  at += 16 * static_cast<size_t>(f.nvof) + 18 * static_cast<size_t>(f.nface + f.nedge);
  for (int i = 0; i < f.nfam; ++i) {
    int32_t len = 0;
    if (!take(b, &at, &len) || len < 1 || at + static_cast<size_t>(len) > b.size() || b[at + static_cast<size_t>(len) - 1] != 0)
      return f;
    f.names.emplace_back(reinterpret_cast<const char*>(b.data() + at));
    at += static_cast<size_t>(len);
  }
  f.consumed = at;
  f.ok = true;
  return f;
}

class PureCartRun : public test::gridbrick_run_test {
 protected:
  PureCartRun() : gridbrick_run_test("gb_pc_run") {}
  // An axis-aligned box of half side r around c, family WALL, and optional extra lines.
  std::string box_model(const std::string& name, const double c[3], double r, const std::string& extra = "") {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\n";
    o << "define_surface name S0 family WALL tetra_size 0.5\n";
    o << "unstruct_mesh n_points 8 n_triangles 12\n";
    for (int k = 0; k < 8; ++k)
      for (int a = 0; a < 3; ++a) o << c[a] + (((k >> a) & 1) ? r : -r) << (a == 2 ? "\n" : " ");
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    o << extra << "return\n";
    return p;
  }
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  static size_t expected_size(const cart_file& f) {
    size_t s = 80 + 4 * static_cast<size_t>(f.nmat) +
               static_cast<size_t>(f.n[0]) * static_cast<size_t>(f.n[1]) * static_cast<size_t>(f.n[2]) +
               8 * static_cast<size_t>(f.n[0] + f.n[1] + f.n[2] + 3) + 16 * static_cast<size_t>(f.nvof) +
               18 * static_cast<size_t>(f.nface + f.nedge);
    for (const std::string& n : f.names) s += 4 + n.size() + 1;
    return s;
  }
};

const double k_centre[3] = {0.5, 0.5, 0.5};

TEST_F(PureCartRun, CubeGridFileAndHexahedraReadBack) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string bin = path("c.bin"), uns = path("pc.uns");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "2", "-cart", bin, "-cart_uns", "-out", uns}), 0) << output_;
  const cart_file f = read_cart(bin);
  ASSERT_TRUE(f.ok) << output_;
  EXPECT_EQ(f.n[0], 4);
  EXPECT_EQ(f.n[1], 4);
  EXPECT_EQ(f.n[2], 4);
  EXPECT_EQ(f.nvof, 0);
  EXPECT_EQ(f.nface, 0);
  EXPECT_EQ(f.nedge, 0);
  EXPECT_EQ(f.consumed, f.size);
  EXPECT_EQ(f.size, expected_size(f));
  ASSERT_GE(f.nmat, 2);
  EXPECT_EQ(f.material_map[0], 0);  // material index 0 is ORFN
  ASSERT_GE(f.names.size(), 1u);
  EXPECT_EQ(f.names[0], "ORFN");
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(f.lines[a].front(), f.box_min[a]);
    EXPECT_DOUBLE_EQ(f.lines[a].back(), f.box_max[a]);
    for (size_t l = 1; l < f.lines[a].size(); ++l) EXPECT_GT(f.lines[a][l], f.lines[a][l - 1]);
    EXPECT_LE(f.box_min[a], 0.2 + 1e-6);
    EXPECT_GE(f.box_max[a], 0.8 - 1e-6);
  }
  for (uint8_t c : f.cells) EXPECT_LT(c, f.nmat);

  const mesh_check::report r = mesh_check::check_file(uns);
  ASSERT_TRUE(r.read) << r.error;
  int live = 0;
  for (uint8_t c : f.cells) live += c != 0;
  EXPECT_EQ(r.of(HEXA_8), live);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_EQ(r.unnamed_family, 0);
  // Without -create_faces the mesh is still closed: the live cells' outer faces get shells.
  EXPECT_EQ(r.open_faces, 0);
  EXPECT_GT(r.of(QUAD_4), 0);
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  // The hexahedra tile the live cells: their volume is the cells' volume.
  double cells_volume = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        if (f.cells[static_cast<size_t>((i * 4 + j) * 4 + k)] != 0)
          cells_volume += (f.lines[0][i + 1] - f.lines[0][i]) * (f.lines[1][j + 1] - f.lines[1][j]) *
                          (f.lines[2][k + 1] - f.lines[2][k]);
  EXPECT_NEAR(r.volume, cells_volume, 1e-9);
}

// The grid file and the hexahedra are the same bytes at any thread count (the grid file has no
// time stamp; the domain file's is left out).
TEST_F(PureCartRun, EveryThreadCountWritesTheSameFiles) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  std::string grid[4], hexas[4];
  const char* counts[] = {"1", "2", "4", "8"};
  for (int t = 0; t < 4; ++t) {
    const std::string bin = path(std::string("c") + counts[t] + ".bin"), uns = path(std::string("c") + counts[t] + ".uns");
    ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "5", "-cart", bin, "-cart_uns", "-out", uns, "-ncpus", counts[t]}),
              0)
        << output_;
    std::ifstream in(bin, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    grid[t] = ss.str();
    hexas[t] = mesh_check::bytes_but_time_stamp(uns);
  }
  ASSERT_GT(grid[0].size(), 32u * 32 * 32);
  ASSERT_FALSE(hexas[0].empty());
  for (int t = 1; t < 4; ++t) {
    EXPECT_TRUE(grid[0] == grid[t]) << "-ncpus " << counts[t];
    EXPECT_TRUE(hexas[0] == hexas[t]) << "-ncpus " << counts[t];
  }
}

TEST_F(PureCartRun, BoxInLargerGridKeepsOutsideCellsOrfnAndMirrorsBySymmetry) {
  // A box off the grid's middle: the cells beyond it along x are ORFN, so -symx changes cells.
  const double c[3] = {0.35, 0.5, 0.5};
  const std::string model = box_model("off.geodef", c, 0.2);
  const std::string plain = path("plain.bin"), sym = path("sym.bin");
  const std::vector<std::string> base = {"-pure_cart", "-geodef", model, "-ref", "3", "-bbox", "0", "0", "0", "1", "1", "1"};
  std::vector<std::string> a = base;
  a.insert(a.end(), {"-cart", plain});
  ASSERT_EQ(run(a), 0) << output_;
  std::vector<std::string> b = base;
  b.insert(b.end(), {"-cart", sym, "-symx"});
  ASSERT_EQ(run(b), 0) << output_;
  EXPECT_NE(output_.find("Enforcing mesh symmetry in Dir: 0\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Num. of cells forced set to symmetry = "), std::string::npos);
  const cart_file p = read_cart(plain), s = read_cart(sym);
  ASSERT_TRUE(p.ok && s.ok);
  ASSERT_EQ(p.n[0], 8);
  auto at = [](const cart_file& f, int i, int j, int k) { return f.cells[static_cast<size_t>((i * f.n[1] + j) * f.n[2] + k)]; };
  int outside = 0, inside = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) {
        // Cells wholly outside the box [0.15, 0.55] x [0.3, 0.7]^2 are ORFN, those wholly inside live.
        const double lo[3] = {i / 8.0, j / 8.0, k / 8.0}, hi[3] = {(i + 1) / 8.0, (j + 1) / 8.0, (k + 1) / 8.0};
        const bool out = hi[0] < 0.15 || lo[0] > 0.55 || hi[1] < 0.3 || lo[1] > 0.7 || hi[2] < 0.3 || lo[2] > 0.7;
        const bool in = lo[0] > 0.15 && hi[0] < 0.55 && lo[1] > 0.3 && hi[1] < 0.7 && lo[2] > 0.3 && hi[2] < 0.7;
        if (out) {
          ++outside;
          EXPECT_EQ(at(p, i, j, k), 0) << i << " " << j << " " << k;
        }
        if (in) {
          ++inside;
          EXPECT_EQ(at(p, i, j, k), 1) << i << " " << j << " " << k;
        }
        // Symmetry: the upper half copies the lower half.
        EXPECT_EQ(at(s, i, j, k), at(p, i < 4 ? i : 7 - i, j, k));
      }
  EXPECT_GT(outside, 0);
  EXPECT_GT(inside, 0);
  EXPECT_NE(p.cells, s.cells);
}

TEST_F(PureCartRun, CutPlanesCarryTheCutValueAndSkipValuesOutsideTheBox) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string bin = path("c.bin"), cut = path("cut.uns"), one = path("one.uns");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "2", "-bbox", "0", "0", "0", "1", "1", "1", "-cart", bin,
                 "-xcut", "0.5", "-out", one}),
            0)
      << output_;
  mesh_check::report r1 = mesh_check::check_file(one);
  ASSERT_TRUE(r1.read) << r1.error;
  ASSERT_EQ(r1.nodes.size(), 25u);  // (ny + 1)(nz + 1)
  for (const vec3& n : r1.nodes) EXPECT_DOUBLE_EQ(n[0], 0.5);
  EXPECT_EQ(r1.unnamed_family, 0);
  // A value outside the box between two valid ones writes nothing and keeps the numbering.
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "2", "-bbox", "0", "0", "0", "1", "1", "1", "-cart", bin,
                 "-xcut", "0.5", "7", "0.3", "-out", cut}),
            0)
      << output_;
  mesh_check::report r = mesh_check::check_file(cut);
  ASSERT_TRUE(r.read) << r.error;
  ASSERT_EQ(r.nodes.size(), 50u);
  for (size_t i = 0; i < 25; ++i) EXPECT_DOUBLE_EQ(r.nodes[i][0], 0.5);
  for (size_t i = 25; i < 50; ++i) EXPECT_DOUBLE_EQ(r.nodes[i][0], 0.3);
  EXPECT_EQ(r.of(QUAD_4), 2 * r1.of(QUAD_4));
}

TEST_F(PureCartRun, MaterialPointsNameTheLiveFamily) {
  const std::string model = box_model("mp.geodef", k_centre, 0.3, "material_point 0.5 0.5 0.5 name FLUID family FLUID\n");
  const std::string bin = path("c.bin"), uns = path("pc.uns");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "3", "-bbox", "0", "0", "0", "1", "1", "1", "-cart", bin,
                 "-cart_uns", "-out", uns}),
            0)
      << output_;
  const cart_file f = read_cart(bin);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.nmat, 2);
  ASSERT_GT(f.material_map[1], 0);
  ASSERT_LT(static_cast<size_t>(f.material_map[1]), f.names.size());
  EXPECT_EQ(f.names[static_cast<size_t>(f.material_map[1])], "FLUID");
  const mesh_check::report r = mesh_check::check_file(uns);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.volume_families, std::set<std::string>{"FLUID"});
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_GT(r.of(HEXA_8), 0);
}

// The face and edge records of the binary file: 18 bytes each after the grid lines.
struct feature {
  int32_t ijk[3];
  int32_t family;
  uint8_t axis;
  int8_t code;
};
std::vector<feature> read_features(const std::string& path, const cart_file& f, bool edges) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 80 + 4 * static_cast<size_t>(f.nmat) + f.cells.size() + 8 * static_cast<size_t>(f.n[0] + f.n[1] + f.n[2] + 3) +
              16 * static_cast<size_t>(f.nvof);
  if (edges) at += 18 * static_cast<size_t>(f.nface);
  std::vector<feature> out(static_cast<size_t>(edges ? f.nedge : f.nface));
  for (feature& x : out) {
    for (int32_t& v : x.ijk) EXPECT_TRUE(take(b, &at, &v));
    EXPECT_TRUE(take(b, &at, &x.family));
    EXPECT_TRUE(take(b, &at, &x.axis));
    EXPECT_TRUE(take(b, &at, &x.code));
  }
  return out;
}

TEST_F(PureCartRun, CartesianFacesBoundTheLiveCellsAndEdgesFollowACurveOnAGridLine) {
  // A curve along x on the grid line y = z = 0.5 of an 8 x 8 x 8 grid over the unit box.
  const std::string model = box_model("cube.geodef", k_centre, 0.3,
                                      "define_curve name C family RIDGE\nunstruct_curve n_points 2 n_edges 1\n"
                                      "0.125 0.5 0.5\n0.875 0.5 0.5\n0 1\n");
  const std::string bin = path("c.bin"), uns = path("pc.uns");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "3", "-bbox", "0", "0", "0", "1", "1", "1", "-cart", bin,
                 "-create_faces", "-create_edges", "-cart_uns", "-out", uns}),
            0)
      << output_;
  const cart_file f = read_cart(bin);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.size, expected_size(f));
  ASSERT_GT(f.nface, 0);
  ASSERT_GT(f.nedge, 0);
  // A face is needed where the code changes, or at the border beside a live cell.
  auto code = [&](int i, int j, int k) -> int {
    if (i < 0 || j < 0 || k < 0 || i >= f.n[0] || j >= f.n[1] || k >= f.n[2]) return -1;
    return f.cells[static_cast<size_t>((i * f.n[1] + j) * f.n[2] + k)];
  };
  int needed = 0;
  for (int i = 0; i <= f.n[0]; ++i)
    for (int j = 0; j <= f.n[1]; ++j)
      for (int k = 0; k <= f.n[2]; ++k)
        for (int a = 0; a < 3; ++a) {
          const int c1 = code(i, j, k), c0 = code(i - (a == 0), j - (a == 1), k - (a == 2));
          needed += (c0 >= 0 && c1 >= 0) ? c0 != c1 : (c0 > 0 || c1 > 0);
        }
  EXPECT_EQ(f.nface, needed);
  for (const feature& x : read_features(bin, f, false)) {
    ASSERT_LT(x.axis, 3);
    EXPECT_GT(x.family, 0);
    // A face whose centre lies over the inside of a wall of the box takes that wall's normal.
    const int u = (x.axis + 1) % 3, v = (x.axis + 2) % 3;
    const double cu = (x.ijk[u] + 0.5) / 8, cv = (x.ijk[v] + 0.5) / 8;
    if (cu > 0.2 && cu < 0.8 && cv > 0.2 && cv < 0.8) {
      EXPECT_EQ(std::abs(x.code), x.axis + 1) << x.ijk[0] << " " << x.ijk[1] << " " << x.ijk[2];
    }
  }
  const std::vector<feature> edges = read_features(bin, f, true);
  EXPECT_GE(edges.size(), 5u);
  for (const feature& e : edges) {
    EXPECT_EQ(e.axis, 0);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.ijk[1], 4);
    EXPECT_EQ(e.ijk[2], 4);
    EXPECT_LT(static_cast<size_t>(e.family), f.names.size());
    EXPECT_EQ(f.names[static_cast<size_t>(e.family)], "RIDGE");
  }
  const mesh_check::report r = mesh_check::check_file(uns);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.of(QUAD_4), f.nface);
  EXPECT_EQ(r.of(BAR_2), f.nedge);
  EXPECT_EQ(r.unnamed_family, 0);
  EXPECT_EQ(r.open_faces, 0);
}

TEST_F(PureCartRun, VolumeFractionsAreWrittenWithWriteVofAndTheThresholdBoundsTheOrfnTurns) {
  // A box off the grid lines, so that its walls cut cells partly.
  const double c[3] = {0.47, 0.53, 0.51};
  const std::string model = box_model("vof.geodef", c, 0.27);
  const std::string bin = path("c.bin"), plain = path("plain.bin");
  const std::vector<std::string> base = {"-pure_cart", "-geodef", model, "-ref", "3", "-bbox", "0", "0", "0", "1", "1", "1"};
  std::vector<std::string> args = base;
  args.insert(args.end(), {"-cart", bin, "-volfrac", "0.5", "-write_vof"});
  ASSERT_EQ(run(args), 0) << output_;
  EXPECT_NE(output_.find("Computing volume fractions for intersected cells..."), std::string::npos) << output_;
  cart_file f = read_cart(bin);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.size, expected_size(f));
  ASSERT_GT(f.nvof, 0);
  std::set<double> fractions;
  {
    std::ifstream in(bin, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 80 + 4 * static_cast<size_t>(f.nmat) + f.cells.size() + 8 * static_cast<size_t>(f.n[0] + f.n[1] + f.n[2] + 3);
    for (int r = 0; r < f.nvof; ++r) {
      int64_t idx = 0;
      double frac = 0;
      ASSERT_TRUE(take(b, &at, &idx) && take(b, &at, &frac));
      EXPECT_GE(idx, 0);
      EXPECT_LT(static_cast<size_t>(idx), f.cells.size());
      EXPECT_TRUE((frac >= 0 && frac <= 1) || frac == -1) << frac;
      fractions.insert(frac);
    }
  }
  // The walls cut the cells at different depths: the fractions differ.
  EXPECT_GE(fractions.size(), 3u);
  // Without -write_vof the fractions are not written.
  args = base;
  args.insert(args.end(), {"-cart", plain, "-volfrac", "0.5"});
  ASSERT_EQ(run(args), 0) << output_;
  const cart_file p = read_cart(plain);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nvof, 0);
  EXPECT_EQ(p.size, expected_size(p));
  // -volfrac 0 sets the threshold to 1, which no fraction exceeds: no cut cell turns ORFN.
  args = base;
  args.insert(args.end(), {"-cart", plain, "-volfrac", "0"});
  ASSERT_EQ(run(args), 0) << output_;
  EXPECT_NE(output_.find("Num.of cells set to ORFN by volume fraction < 0 = 0\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Num of xcarts set to orfn by intersection"), std::string::npos) << output_;
  const cart_file zero = read_cart(plain);
  std::vector<std::string> none = base;
  none.insert(none.end(), {"-cart", plain});
  ASSERT_EQ(run(none), 0) << output_;
  EXPECT_EQ(read_cart(plain).cells, zero.cells);
}

TEST_F(PureCartRun, FailedRunsEndOneAndLeaveNoFile) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  std::string many;
  for (int i = 0; i < 251; ++i)
    many += "material_point 0.5 0.5 0.5 name M" + std::to_string(i) + " family F" + std::to_string(i) + "\n";
  const std::string crowded = box_model("many.geodef", k_centre, 0.3, many);
  const std::string bin = path("c.bin"), uns = path("pc.uns");
  const std::string missing_dir = dir_ + "/no_such_dir/c.bin";
  struct fail_case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"too many materials", {"-pure_cart", "-geodef", crowded, "-ref", "1", "-cart", bin, "-cart_uns", "-out", uns},
       "Maximum num. of material families must be <= 250"},
      {"unwritable -cart", {"-pure_cart", "-geodef", model, "-ref", "1", "-cart", missing_dir, "-cart_uns", "-out", uns},
       "Error opening file: "},
      {"-cart is a directory", {"-pure_cart", "-geodef", model, "-ref", "1", "-cart", dir_, "-cart_uns", "-out", uns},
       "Error opening file: "},
      {"unwritable -out", {"-pure_cart", "-geodef", model, "-ref", "1", "-cart", bin, "-cart_uns", "-out", dir_ + "/no/pc.uns"},
       "Error: "},
  };
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args), 1) << output_;
    EXPECT_NE(output_.find(c.message), std::string::npos) << output_;
    EXPECT_FALSE(exists(uns));
    if (std::strcmp(c.name, "unwritable -out") != 0) {
      EXPECT_FALSE(exists(bin));
    }
    unlink(bin.c_str());
    unlink(uns.c_str());
  }
}

TEST_F(PureCartRun, AnUnreadableBackgroundMeshEndsTheRun) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string bin = path("c.bin"), junk = path("junk.uns");
  std::ofstream(junk) << "not a domain file\n";
  for (const std::string& bg : {junk, dir_ + "/missing.uns"}) {
    SCOPED_TRACE(bg);
    EXPECT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "1", "-cart", bin, "-bg_mesh", bg}), 1) << output_;
    EXPECT_FALSE(exists(bin));
  }
}

TEST_F(PureCartRun, WithoutCartPathTheModeGoesOn) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string uns = path("pc.uns");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", "1", "-cart_uns", "-out", uns}), 0) << output_;
  EXPECT_NE(output_.find("Error opening file: \n"), std::string::npos) << output_;
  EXPECT_TRUE(exists(uns));
}

// The text of a triangulated box surface: all six sides, or only side `only` (0..5: z-, z+, y-,
// y+, x-, x+).
std::string box_surface(const char* name, const char* family, const double c[3], double r, int only = -1) {
  std::ostringstream o;
  o.precision(12);
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  o << "define_surface name " << name << " family " << family << " tetra_size 0.5\n";
  o << "unstruct_mesh n_points 8 n_triangles " << (only < 0 ? 12 : 2) << "\n";
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) o << c[a] + (((k >> a) & 1) ? r : -r) << (a == 2 ? "\n" : " ");
  for (int q = 0; q < 6; ++q)
    if (only < 0 || q == only)
      o << quads[q][0] << " " << quads[q][1] << " " << quads[q][2] << "\n"
        << quads[q][0] << " " << quads[q][2] << " " << quads[q][3] << "\n";
  return o.str();
}

// -geowrap keeps the surfaces that some cut cell next to the live volume lies on alone and writes
// the model with only them: a box alone is kept; a second surface on one side of the box shares
// every cut cell with it and goes; two copies of one box share all their cells and both go (the
// count line then says 0). The written model reads back, its triangles a closed envelope that
// nowhere crosses itself; an unwritable -out ends 1 without a file.
TEST_F(PureCartRun, GeowrapWritesOnlyTheSurfacesOfTheLiveCells) {
  const double c[3] = {0.5, 0.5, 0.5};
  const std::string fluid = "material_point 0.5 0.5 0.5 name FLUID family FLUID\n";
  const struct {
    const char* name;
    std::string extra;
    std::vector<std::string> kept;
    std::vector<std::string> gone;
  } cases[] = {
      {"box alone", fluid, {"S0"}, {}},
      {"second surface on one side", box_surface("S1", "TOP", c, 0.3, 1) + fluid, {"S0"}, {"S1"}},
      {"two copies", box_surface("S1", "COPY", c, 0.3), {}, {"S0", "S1"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string model = box_model(std::string(t.name) + ".geodef", c, 0.3, t.extra);
    const std::string out = path("w.geodef");
    ASSERT_EQ(run({"-geowrap", "-geodef", model, "-bbox", "0", "0", "0", "1", "1", "1", "-ref", "3", "-out", out}), 0)
        << output_;
    EXPECT_NE(output_.find("Num. of wrapped surfaces = " + std::to_string(t.kept.size()) + "\n"), std::string::npos)
        << output_;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string w = text.str();
    EXPECT_NE(w.find("return"), std::string::npos);
    for (const std::string& k : t.kept) EXPECT_NE(w.find("define_surface name " + k + " "), std::string::npos) << k;
    for (const std::string& g : t.gone) EXPECT_EQ(w.find("define_surface name " + g + " "), std::string::npos) << g;
    if (!t.kept.empty()) {
      // What is kept wraps the volume: every edge on two faces, nowhere through itself (a side
      // kept twice would put its edges on four).
      const mesh_check::report e = mesh_check::check_model_envelope(out, path("w_envelope.uns"));
      ASSERT_TRUE(e.read) << e.error;
      EXPECT_EQ(e.free_edges, 0);
      EXPECT_EQ(e.crowded_edges, 0);
      EXPECT_EQ(e.self_intersections, 0);
      EXPECT_GT(e.of(TRI_3), 0);
      // Read back on a grid fine enough that the material point has uncut cells around it (at
      // -ref 1 every cell of the box is cut and the point would seed nothing).
      const std::string bin = path("back.bin");
      EXPECT_EQ(run({"-pure_cart", "-geodef", out, "-ref", "3", "-cart", bin}), 0) << output_;
      unlink(bin.c_str());
    }
    unlink(out.c_str());
  }
  const std::string model = box_model("cube.geodef", c, 0.3, fluid);
  const std::string blocked = dir_ + "/no/w.geodef";
  EXPECT_EQ(run({"-geowrap", "-geodef", model, "-ref", "2", "-out", blocked}), 1) << output_;
  EXPECT_FALSE(exists(blocked));
}

// A material point inside a cut cell at the finest level (just inside a wall) seeds the nearest
// cell it sees without crossing the surface: the 4 x 4 x 4 uncut cells inside the box are its
// volume, and the run does not stop for want of a seed.
TEST_F(PureCartRun, MaterialPointInACutCellSeedsTheCellBesideIt) {
  const double c[3] = {0.5, 0.5, 0.5};
  const std::string model =
      box_model("by_wall.geodef", c, 0.3, "material_point 0.21 0.5 0.5 name FLUID family FLUID\n");
  const std::string bin = path("by_wall.bin");
  ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-bbox", "0", "0", "0", "1", "1", "1", "-ref", "3", "-cart", bin}), 0)
      << output_;
  const size_t at = output_.rfind("Num. volume  cells = ");
  ASSERT_NE(at, std::string::npos) << output_;
  const std::string last = output_.substr(at);
  EXPECT_EQ(last.substr(0, last.find('\n')), "Num. volume  cells = 64") << output_;
  EXPECT_TRUE(exists(bin));
}

// A -uns surface gives the model no surface to keep: -geowrap says so and ends 1 without a file,
// where it wrote an empty model with exit 0.
TEST_F(PureCartRun, GeowrapOfAUnsSurfaceIsRefused) {
  bench_models::triangle_soup soup;
  const double c[3] = {0, 0, 0};
  bench_models::add_lat_long_sphere(soup, c, 1.0, 16, 1);
  const std::string in = path("sphere.uns"), out = path("w.geodef");
  ASSERT_EQ(bench_models::write_domain_file(std::move(soup), in.c_str()), 0);
  EXPECT_EQ(run({"-geowrap", "-uns", in, "-bbox", "-2", "-2", "-2", "2", "2", "2", "-ref", "3", "-out", out}), 1)
      << output_;
  EXPECT_NE(output_.find("nothing is written"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
}

// The stations of a -grid file are the grid lines of level 0, uneven as they come, and a level
// halves each interval between them.
TEST_F(PureCartRun, GridFileStationsAreTheGridLines) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string grid = path("st.grid"), bin = path("c.bin");
  std::ofstream(grid) << "define_grid i 4\n0.1\n0.25\n0.6\n0.9\ndefine_grid j 3\n0.1\n0.7\n0.9\n"
                         "define_grid k 2\n0.1\n0.9\n";
  const std::vector<double> st[3] = {{0.1, 0.25, 0.6, 0.9}, {0.1, 0.7, 0.9}, {0.1, 0.9}};
  for (const char* ref : {"0", "1"}) {
    SCOPED_TRACE(ref);
    ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-grid", grid, "-ref", ref, "-cart", bin}), 0) << output_;
    const cart_file f = read_cart(bin);
    ASSERT_TRUE(f.ok);
    const size_t step = ref[0] == '0' ? 1 : 2;
    for (int a = 0; a < 3; ++a) {
      ASSERT_EQ(f.lines[a].size(), step * (st[a].size() - 1) + 1) << a;
      for (size_t l = 0; l < st[a].size(); ++l) EXPECT_NEAR(f.lines[a][l * step], st[a][l], 1e-5) << a << " " << l;
      if (step == 2) {
        EXPECT_NEAR(f.lines[a][1], 0.5 * (st[a][0] + st[a][1]), 1e-5) << a;
      }
    }
  }
}

// -bodyfit -proj 0 turns the same grid into its staircase: one positive HEXA_8 of a named family
// per cell that is not ORFN (the cells the -cart file of the plain run holds as live), the corner
// nodes shared, and no -cart file, which only the plain mode writes.
TEST_F(PureCartRun, StaircaseOfBodyfitGivesOneHexaPerLiveCell) {
  const std::string model = box_model("cube.geodef", k_centre, 0.3);
  const std::string bin = path("c.bin"), stair = path("stair.uns"), unused = path("unused.bin");
  for (const char* ref : {"1", "2", "3"}) {
    SCOPED_TRACE(ref);
    ASSERT_EQ(run({"-pure_cart", "-geodef", model, "-ref", ref, "-cart", bin}), 0) << output_;
    const cart_file f = read_cart(bin);
    ASSERT_TRUE(f.ok);
    int live = 0;
    for (uint8_t c : f.cells) live += c != 0;
    ASSERT_GT(live, 0);
    ASSERT_EQ(run({"-pure_cart", "-bodyfit", "-proj", "0", "-geodef", model, "-ref", ref, "-cart", unused, "-out", stair}), 0)
        << output_;
    EXPECT_FALSE(exists(unused));
    const mesh_check::report r = mesh_check::check_file(stair);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.of(HEXA_8), live);
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_EQ(r.unnamed_family, 0);
    // Shared corners: a block of live cells has fewer nodes than eight per cell.
    EXPECT_LT(r.nodes.size(), 8u * static_cast<size_t>(live));
  }
}

}  // namespace
}  // namespace gridbrick
