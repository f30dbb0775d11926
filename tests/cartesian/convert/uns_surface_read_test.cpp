// The -uns surface read straight into the faceted geometry: for every kind of file the points,
// the triangles, their order and their families equal those of the same file read into a mesh
// first, and the family registry ends up the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/cart_domain_io.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

struct file_section {
  int type;
  std::vector<int> records;  // pid, then the nodes, per element
};
struct file_family {
  const char* name;
  int pid;
};
struct surface_case {
  const char* what;
  std::vector<double> xyz;
  std::vector<file_section> sections;
  std::vector<file_family> families;
  // Families in the registry before the read (number, name).
  std::vector<file_family> registered;
  bool volume = false;
};

// What a read left: the faceted arrays, the registry and whether a mesh was kept.
struct read_result {
  int rc = -1;
  std::vector<double> points;
  std::vector<int> tris;  // a, b, c, owner per triangle
  std::vector<std::string> registry;
  bool mesh_left = false;
};

class UnsSurfaceRead : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    char tmpl[] = "/tmp/uns_surface_read_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A case may name a second file (a missing one) after writing the first: take the whole
    // directory, not the last path.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    clear_family_table();
    set_messages_enabled(1);
  }
  void write(const surface_case& c) {
    path_ = dir_ + "/in.uns";
    const df_handle h = df_open(path_.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(df_write_nodes(h, static_cast<int>(c.xyz.size() / 3), c.xyz.data()), 0);
    for (const file_section& s : c.sections) {
      const int n = static_cast<int>(s.records.size()) / (element_type_nodes(s.type) + 1);
      ASSERT_GE(df_write_element_block(h, n, s.records.data(), s.type), 0);
    }
    for (const file_family& f : c.families) ASSERT_GE(df_add_family(h, f.name, f.pid), 0);
    ASSERT_EQ(df_close(h), 0);
  }
  read_result read(const surface_case& c, bool through_mesh, int threads = 1) {
    clear_family_table();
    for (const file_family& f : c.registered) (void)add_family(f.pid, f.name, nullptr);
    read_result r;
    auto* run = new CartMesh();
    run->n_threads = threads;
    r.rc = through_mesh ? run->read_uns_input(path_.c_str()) : run->read_uns_surface(path_.c_str());
    for (const vec3& p : run->geometry.points) r.points.insert(r.points.end(), p.pt, p.pt + 3);
    for (const FacetTriangle& t : run->geometry.tris) r.tris.insert(r.tris.end(), {t.v[0], t.v[1], t.v[2], t.owner});
    for (int n = 0; n <= family_max_number(); ++n) {
      const char* name = family_name_or_null(n);
      r.registry.push_back(name ? name : "");
    }
    r.mesh_left = run->uns_mesh != nullptr;
    if (run->uns_mesh) std_mesh_delete(static_cast<std_mesh*>(run->uns_mesh));
    delete run;
    return r;
  }

  std::string dir_, path_;
};

// Nine points of a 3 x 3 patch, with z making every point distinct in every coordinate.
std::vector<double> patch() {
  std::vector<double> xyz;
  for (int k = 0; k < 9; ++k) xyz.insert(xyz.end(), {double(k % 3), double(k / 3), 0.125 * k + 0.1});
  return xyz;
}

TEST_F(UnsSurfaceRead, GivesTheFacetsOfTheMeshReadFirst) {
  const std::vector<surface_case> cases = {
      {"triangles of one family", patch(), {{TRI_3, {1, 0, 1, 4, 1, 4, 3}}}, {{"WALL", 1}}, {}},
      // The quadrilaterals come after the triangles whatever the section order, each type in
      // file order, and a point is numbered where a face first names it.
      {"quadrilateral, triangle and quadrilateral sections",
       patch(),
       {{QUAD_4, {2, 4, 5, 8, 7}}, {TRI_3, {1, 8, 5, 2}}, {QUAD_4, {1, 0, 1, 4, 3, 3, 3, 4, 7, 6}}},
       {{"WALL", 1}, {"TOP", 2}},
       {}},
      // Lower case is made upper; a pid without a name gets a made-up one; pid 0 and a negative
      // pid are family 0.
      {"names to fix and pids without names",
       patch(),
       {{TRI_3, {1, 0, 1, 4, 5, 1, 2, 5, 0, 3, 4, 6, -2, 4, 7, 8}}},
       {{"inlet wall", 1}},
       {}},
      // A name the registry already holds under another number takes that number.
      {"families the registry knows under other numbers",
       patch(),
       {{TRI_3, {3, 0, 1, 4, 4, 4, 5, 8}}, {QUAD_4, {4, 3, 4, 6, 7}}},
       {{"OUTLET", 3}, {"WALL", 4}},
       {{"OUTLET", 1}, {"OTHER", 2}}},
      // A record naming a node outside the file is left out (its points are not used); bars
      // and nodes give no facets but their families are registered.
      {"a record outside the file, bars and nodes",
       patch(),
       {{BAR_2, {5, 0, 8}}, {TRI_3, {1, 0, 1, 4, 1, 7, 8, 9, 1, 4, 5, 8}}, {NODE, {6, 2}}},
       {{"WALL", 1}, {"EDGE", 5}, {"CORNER", 6}},
       {}},
      // A tetrahedron's face is no part of the surface; the file is read through a mesh.
      {"volume elements",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 3, 3, 4, 3, 3, 3, 4, 3},
       {{TETRA_4, {2, 0, 1, 2, 3}}, {TRI_3, {1, 0, 1, 2, 1, 4, 5, 6}}},
       {{"WALL", 1}, {"FLUID", 2}},
       {},
       true},
  };
  for (const surface_case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c);
    const read_result mesh_read = read(c, true);
    const read_result direct = read(c, false);
    ASSERT_EQ(mesh_read.rc, 0);
    ASSERT_EQ(direct.rc, 0);
    ASSERT_FALSE(mesh_read.tris.empty());
    EXPECT_EQ(direct.points, mesh_read.points);
    EXPECT_EQ(direct.tris, mesh_read.tris);
    EXPECT_EQ(direct.registry, mesh_read.registry);
    // Only a file with volume elements builds a mesh.
    EXPECT_EQ(direct.mesh_left, c.volume);
  }
}

// A surface of several chunks of faces, whose node numbers are shuffled (so the first-use order is
// not the file's), quadrilaterals and triangles mixed and some nodes unused: the direct read
// numbers the points as the mesh read does at every thread count.
TEST_F(UnsSurfaceRead, ALargeSurfaceGivesTheSameFacetsAtEveryThreadCount) {
  constexpr int n = 150;  // points a side
  constexpr int nodes = n * n + 5;
  auto node = [](int i, int j) { return static_cast<int>((static_cast<long>(i * n + j) * 7919) % nodes); };
  surface_case c{"shuffled grid", {}, {{TRI_3, {}}, {QUAD_4, {}}}, {{"WALL", 1}, {"TOP", 2}}, {}};
  for (int k = 0; k < nodes; ++k) c.xyz.insert(c.xyz.end(), {0.01 * (k % 97), 0.01 * (k / 97), 0.001 * k});
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      const int a = node(i, j), b = node(i, j + 1), d = node(i + 1, j), e = node(i + 1, j + 1);
      if ((i + j) % 3 == 0) {
        c.sections[0].records.insert(c.sections[0].records.end(), {1, a, b, e, 1, a, e, d});
      } else {
        c.sections[1].records.insert(c.sections[1].records.end(), {2, a, b, e, d});
      }
    }
  write(c);
  const read_result mesh_read = read(c, true);
  ASSERT_EQ(mesh_read.rc, 0);
  ASSERT_GT(mesh_read.tris.size(), 4u * 40000);
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const read_result direct = read(c, false, threads);
    ASSERT_EQ(direct.rc, 0);
    EXPECT_EQ(direct.points, mesh_read.points);
    EXPECT_EQ(direct.tris, mesh_read.tris);
  }
}

TEST_F(UnsSurfaceRead, RefusesWhatTheMeshReadRefuses) {
  // A pid beyond the largest family number.
  const surface_case c{"pid too large", patch(), {{TRI_3, {2000000, 0, 1, 4}}}, {}, {}};
  write(c);
  EXPECT_NE(read(c, true).rc, 0);
  const read_result direct = read(c, false);
  EXPECT_NE(direct.rc, 0);
  EXPECT_TRUE(direct.tris.empty());
  path_ = dir_ + "/missing.uns";
  EXPECT_NE(read(c, false).rc, 0);
}

}  // namespace
}  // namespace gridbrick
