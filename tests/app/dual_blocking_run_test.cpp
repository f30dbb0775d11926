// End-to-end runs of the dual blocking (-bodyfit with -uns): a structured block with and without
// boundary quadrilaterals, a vertex of seven hexahedra, blocks the geometry crosses, a mesh with
// hanging nodes, and files that cannot be blocked.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"

extern char** environ;

namespace gridbrick {
namespace {

struct block_mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using block_mesh_ptr = std::unique_ptr<std_mesh, block_mesh_deleter>;

int quiet(const char*, ...) { return 0; }

class DualBlockingRun : public test::gridbrick_run_test {
 protected:
  DualBlockingRun() : gridbrick_run_test("gb_blocking_run") {}
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  block_mesh_ptr read(const std::string& p) {
    block_mesh_ptr m(std_mesh_create());
    const df_handle h = df_open(p.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    if (h < 0) return nullptr;
    EXPECT_EQ(read_domain_file(m.get(), h, quiet, 1, 0), 1);
    (void)df_close(h);
    return m;
  }
  // An n^3 block of unit hexahedra (keep(i, j, k) decides which), with QUAD_4 shells on every
  // face that only one hexahedron has when shells is set.
  std::string block(const std::string& name, int n, bool shells, const std::function<bool(int, int, int)>& keep) {
    block_mesh_ptr m(std_mesh_create());
    m->set_family_name(1, "BLOCK");
    m->set_family_name(2, "WALL");
    std::vector<base_vertex*> v;
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j)
        for (int k = 0; k <= n; ++k) {
          v.push_back(m->new_vertex());
          v.back()->set_position(vec3(i, j, k));
        }
    auto at = [&](int i, int j, int k) { return v[static_cast<std::size_t>((i * (n + 1) + j) * (n + 1) + k)]; };
    int number = 0;
    std::map<std::vector<int>, std::pair<int, std::vector<base_vertex*>>> faces;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          if (!keep(i, j, k)) continue;
          base_vertex* c[8];
          for (int q = 0; q < 8; ++q) c[q] = at(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
          element* e = m->new_element(HEXA_8);
          e->connect(c, number++, 1);
          const int fc[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
          for (const auto& f : fc) {
            std::vector<base_vertex*> q = {c[f[0]], c[f[1]], c[f[2]], c[f[3]]};
            std::vector<int> key = {q[0]->number(), q[1]->number(), q[2]->number(), q[3]->number()};
            std::sort(key.begin(), key.end());
            ++faces[key].first;
            faces[key].second = q;
          }
        }
    if (shells)
      for (auto& [key, f] : faces) {
        if (f.first != 1) continue;
        element* e = m->new_element(QUAD_4);
        e->connect(f.second.data(), number++, 2);
      }
    const std::string p = path(name);
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    EXPECT_EQ(write_domain_file(m.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(df_close(h), 0);
    return p;
  }
  // HEXA_8 on the points (bit-coded corners), with QUAD_4 shells on the faces only one has when
  // shells is set.
  std::string write_hexas(const std::string& name, const std::vector<vec3>& points,
                          const std::vector<std::array<int, 8>>& hexas, bool shells) {
    block_mesh_ptr m(std_mesh_create());
    m->set_family_name(1, "BLOCK");
    m->set_family_name(2, "WALL");
    std::vector<base_vertex*> v;
    for (const vec3& p : points) {
      v.push_back(m->new_vertex());
      v.back()->set_position(p);
    }
    int number = 0;
    std::map<std::vector<int>, std::pair<int, std::vector<base_vertex*>>> faces;
    const int fc[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    for (const auto& h : hexas) {
      base_vertex* c[8];
      for (int q = 0; q < 8; ++q) c[q] = v[static_cast<std::size_t>(h[q])];
      m->new_element(HEXA_8)->connect(c, number++, 1);
      for (const auto& f : fc) {
        std::vector<int> key = {h[f[0]], h[f[1]], h[f[2]], h[f[3]]};
        std::sort(key.begin(), key.end());
        ++faces[key].first;
        faces[key].second = {c[f[0]], c[f[1]], c[f[2]], c[f[3]]};
      }
    }
    if (shells)
      for (auto& [key, f] : faces)
        if (f.first == 1) m->new_element(QUAD_4)->connect(f.second.data(), number++, 2);
    const std::string p = path(name);
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    EXPECT_EQ(write_domain_file(m.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(df_close(h), 0);
    return p;
  }
  // A small closed box far from the blocks: the geometry the blocking needs for its triangles.
  std::string far_geometry() { return box_geometry("far.geodef", vec3(100, 100, 100), vec3(101, 101, 101)); }
  // The closed surface of the box lo..hi.
  std::string box_geometry(const std::string& name, const vec3& lo, const vec3& hi) {
    const std::string p = path(name);
    std::ofstream o(p);
    o << "set_triangulation_tolerance 0.001\n";
    o << "define_surface name FAR family FAR tetra_size 0.5\nunstruct_mesh n_points 8 n_triangles 12\n";
    for (int c = 0; c < 8; ++c)
      o << (c & 1 ? hi : lo)[0] << " " << ((c >> 1) & 1 ? hi : lo)[1] << " " << ((c >> 2) & 1 ? hi : lo)[2] << "\n";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    o << "return\n";
    return p;
  }
};

std::map<int, int> counts_by_type(std_mesh* m) {
  std::map<int, int> out;
  (void)m->enumerate_elements(0, [](element* e, void* u) { ++(*static_cast<std::map<int, int>*>(u))[e->type()]; }, &out);
  return out;
}

int inverted(std_mesh* m) {
  int bad = 0;
  (void)m->enumerate_elements(
      0, [](element* e, void* u) { *static_cast<int*>(u) += e->topo_dim() == 3 && e->fix_orientation(0) != 0; }, &bad);
  return bad;
}

auto all = [](int, int, int) { return true; };

TEST_F(DualBlockingRun, BlockWithBoundaryQuadsGivesEightHexasOnTheCentroids) {
  const std::string in = block("block3.uns", 3, true, all);
  const std::string out = path("dual.uns");
  ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", far_geometry(), "-out", out}), 0) << output_;
  block_mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const auto types = counts_by_type(m.get());
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types.at(HEXA_8), 8);
  // The outer faces of the 2 x 2 x 2 blocks are covered.
  EXPECT_EQ(types.at(QUAD_4), 24);
  EXPECT_EQ(inverted(m.get()), 0);
  EXPECT_TRUE(mesh_check::check_file(out).failures.empty());
  // The 27 centroids, and none of the 64 input vertices.
  struct ctx {
    int vertices = 0;
    int off_centroid = 0;
  } c;
  (void)m->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* c = static_cast<ctx*>(u);
        ++c->vertices;
        const vec3 p = v->position();
        for (int a = 0; a < 3; ++a)
          if (std::fabs(p[a] - std::floor(p[a]) - 0.5) > 1e-9) ++c->off_centroid;
      },
      &c);
  EXPECT_EQ(c.vertices, 27);
  EXPECT_EQ(c.off_centroid, 0);
}

TEST_F(DualBlockingRun, WithoutShellsTheBoundaryIsFoundFromTheOpenFaces) {
  // A vertex inside a side of the block has four hexahedra around it: as a volume vertex it
  // would give a flat tetrahedron.
  const std::string in = block("bare.uns", 3, false, all);
  const std::string out = path("dual.uns");
  ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", far_geometry(), "-out", out}), 0) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.of(HEXA_8), 8);
  EXPECT_EQ(r.of(TETRA_4), 0);
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_TRUE(r.failures.empty());
}

TEST_F(DualBlockingRun, AVertexOfSevenHexasMakesNoElement) {
  const std::string in = block("seven.uns", 2, true, [](int i, int j, int k) { return i + j + k < 3; });
  const std::string out = path("dual.uns");
  ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", far_geometry(), "-out", out}), 0) << output_;
  block_mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  // The centre is the only interior vertex and has seven hexahedra around it.
  EXPECT_EQ(m->n_elements(0), 0);
}

TEST_F(DualBlockingRun, AVertexOnAThreeHexaEdgeRingGivesAPrism) {
  // A triangle cut into three quads round its centroid G, extruded through two layers: the middle
  // G has six hexahedra, three around each of its vertical edges.
  const double tri[7][2] = {{0, 0}, {3, 0}, {0, 3}, {1.5, 0}, {1.5, 1.5}, {0, 1.5}, {1, 1}};
  enum { A, B, C, AB, BC, CA, G };
  const int quads[3][4] = {{A, AB, G, CA}, {B, BC, G, AB}, {C, CA, G, BC}};  // counter-clockwise
  std::vector<vec3> points;
  for (int z = 0; z < 3; ++z)
    for (const auto& t : tri) points.push_back(vec3(t[0], t[1], z));
  std::vector<std::array<int, 8>> hexas;
  for (int z = 0; z < 2; ++z)
    for (const auto& q : quads) {
      // Bit-coded: the quad's cycle 0, 1, 2, 3 is corners 0, 1, 3, 2.
      const int ring[4] = {q[0], q[1], q[3], q[2]};
      std::array<int, 8> h{};
      for (int c = 0; c < 4; ++c) {
        h[c] = z * 7 + ring[c];
        h[c + 4] = (z + 1) * 7 + ring[c];
      }
      hexas.push_back(h);
    }
  const std::string in = write_hexas("ring.uns", points, hexas, true);
  const std::string out = path("dual.uns");
  ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", far_geometry(), "-out", out}), 0) << output_;
  block_mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const auto types = counts_by_type(m.get());
  ASSERT_EQ(types.size(), 3u) << output_;
  EXPECT_EQ(types.at(PENTA_6), 1);
  EXPECT_EQ(types.at(TRI_3), 2);
  EXPECT_EQ(types.at(QUAD_4), 3);
  EXPECT_EQ(inverted(m.get()), 0);
  EXPECT_EQ(output_.find("error in ordering neighbor hexas"), std::string::npos);
}

TEST_F(DualBlockingRun, CrossedBlocksGetValidDualsOnTheGeometry) {
  // The faces of the box cross the block's hexahedra; their dual vertices go onto the faces.
  // The many crossings grow the blocking's edge table while its records are in use.
  const std::string in = block("crossed.uns", 6, true, all);
  const struct {
    const char* name;
    vec3 lo, hi;
    bool crosses_edges;  // else the faces lie on the hexahedra's faces: nothing need move
  } cases[] = {
      {"inside", vec3(1.3, 1.3, 1.3), vec3(4.6, 4.7, 4.8), true},
      {"through", vec3(2.25, -1, 1.7), vec3(3.6, 7, 4.2), true},
      {"corner_on_a_node", vec3(2, 2, 2), vec3(7, 7, 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path(std::string(c.name) + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", box_geometry(std::string(c.name) + ".geodef", c.lo, c.hi), "-out",
                   out}),
              0)
        << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.of(HEXA_8), 125);
    EXPECT_EQ(r.non_positive, 0);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    // Some dual vertices lie on the box's faces, all inside the block.
    int on_faces = 0, outside = 0;
    for (const vec3& p : r.nodes) {
      bool on = false;
      for (int a = 0; a < 3; ++a) {
        on = on || std::fabs(p[a] - c.lo[a]) < 1e-6 || std::fabs(p[a] - c.hi[a]) < 1e-6;
        outside += !(p[a] > 0 && p[a] < 6);
      }
      on_faces += on;
    }
    if (c.crosses_edges) {
      EXPECT_GT(on_faces, 0);
    }
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(DualBlockingRun, EveryThreadCountWritesTheSameFile) {
  const std::string in = block("crossed.uns", 6, true, all);
  const std::string geo = box_geometry("through.geodef", vec3(2.25, -1, 1.7), vec3(3.6, 7, 4.2));
  const std::string one = path("t1.uns");
  ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", geo, "-out", one, "-ncpus", "1"}), 0) << output_;
  ASSERT_FALSE(mesh_check::bytes_but_time_stamp(one).empty());
  for (const char* threads : {"2", "4", "8"}) {
    const std::string out = path(std::string("t") + threads + ".uns");
    ASSERT_EQ(run({"-bodyfit", "-uns", in, "-geodef", geo, "-out", out, "-ncpus", threads}), 0) << output_;
    EXPECT_TRUE(mesh_check::same_but_time_stamp(one, out)) << "-ncpus " << threads;
  }
}

TEST_F(DualBlockingRun, AMeshWithHangingNodesIsRefused) {
  // A 2 x 2 x 2 hexahedron beside eight unit ones: the coarse face meets four finer faces.
  std::vector<vec3> points;
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 2; ++j)
      for (int k = 0; k <= 2; ++k) points.push_back(vec3(i, j, k));
  auto at = [](int i, int j, int k) { return (i * 3 + j) * 3 + k; };
  std::vector<std::array<int, 8>> hexas;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        std::array<int, 8> h{};
        for (int q = 0; q < 8; ++q) h[static_cast<std::size_t>(q)] = at(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
        hexas.push_back(h);
      }
  std::array<int, 8> coarse{};
  for (int q = 0; q < 8; ++q) {
    const int j = 2 * ((q >> 1) & 1), k = 2 * ((q >> 2) & 1);
    if (q & 1) {
      coarse[static_cast<std::size_t>(q)] = at(0, j, k);
    } else {
      coarse[static_cast<std::size_t>(q)] = static_cast<int>(points.size());
      points.push_back(vec3(-2, j, k));
    }
  }
  hexas.push_back(coarse);
  for (const bool shells : {true, false}) {
    SCOPED_TRACE(shells ? "with shells" : "without shells");
    const std::string in = write_hexas(shells ? "hanging_shells.uns" : "hanging.uns", points, hexas, shells);
    const std::string out = path("never.uns");
    EXPECT_EQ(run({"-bodyfit", "-uns", in, "-geodef", far_geometry(), "-out", out}), 1) << output_;
    EXPECT_NE(output_.find("hanging nodes"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("assertion"), std::string::npos) << output_;
    EXPECT_FALSE(exists(out));
  }
}

TEST_F(DualBlockingRun, BadOrHexaFreeFilesFailCleanly) {
  const std::string geo = far_geometry();
  const std::string out = path("never.uns");
  EXPECT_NE(run({"-bodyfit", "-uns", dir_ + "/missing.uns", "-geodef", geo, "-out", out}), 0);
  EXPECT_FALSE(exists(out));
  // Quadrilaterals only.
  const std::string shells = block("shells.uns", 1, true, all);
  {
    // The same file without its hexahedron: rewrite it from a mesh of its quads.
    block_mesh_ptr m = read(shells);
    ASSERT_TRUE(m);
    std::vector<element*> hexas;
    (void)m->enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                &hexas);
    for (element* e : hexas) {
      e->disconnect(0);
      m->free_element(e);
    }
    const df_handle h = df_open(shells.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(write_domain_file(m.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(df_close(h), 0);
  }
  EXPECT_EQ(run({"-bodyfit", "-uns", shells, "-geodef", geo, "-out", out}), 1);
  EXPECT_NE(output_.find(shells), std::string::npos) << output_;
  EXPECT_NE(output_.find("no HEXA_8"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
  // Without a model the hexahedra have nothing to be fitted to: the run says what is missing.
  EXPECT_EQ(run({"-bodyfit", "-uns", shells, "-out", out}), 1);
  EXPECT_NE(output_.find("no -geodef is given"), std::string::npos) << output_;
  EXPECT_FALSE(exists(out));
  // A file that is not a domain file.
  const std::string junk = path("junk.uns");
  {
    std::ofstream o(junk);
    o << "not a mesh\n";
  }
  EXPECT_NE(run({"-bodyfit", "-uns", junk, "-geodef", geo, "-out", out}), 0);
  EXPECT_FALSE(exists(out));
}

}  // namespace
}  // namespace gridbrick
