// The background mesh in process: a tetrahedral unit box of halves A (x < 0.5) and B written as a
// domain file, loaded, and asked for the material at points inside, on shared faces and outside;
// the loads that must fail.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cartesian/background_mesh.h"
#include "mesh/domain_file.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// The six tetrahedra of a box about its main diagonal (corner c = x + 2y + 4z).
constexpr int k_tets[6][4] = {{0, 6, 2, 7}, {0, 6, 4, 7}, {0, 5, 4, 7}, {0, 5, 1, 7}, {0, 3, 1, 7}, {0, 3, 2, 7}};
// The centre of the first tetrahedron of half A: corners (0, 0, 0), (0, 1, 1), (0, 1, 0), (0.5, 1, 1).
constexpr double k_doubled_centre[3] = {0.125, 0.75, 0.5};

class BgMaterialQuery : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    char tmpl[] = "/tmp/gb_bg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : made_) unlink(p.c_str());
    rmdir(dir_.c_str());
    MesherTest::TearDown();
    clear_family_table();
  }
  // Two boxes [0, 0.5] and [0.5, 1] x [0, 1]^2 of families A (1) and B (2); with tet10 the
  // elements are TETRA_10 (edge nodes at the corners' midpoints); with doubled the first
  // tetrahedron of A comes once more, of family B (k_doubled_centre is its centre).
  std::string halves(const std::string& name, bool tet10 = false, bool doubled = false) {
    const std::string p = dir_ + "/" + name;
    made_.push_back(p);
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    std::vector<double> xyz;
    // Grid points (i, j, k) with i in 0..2 (x = i / 2), j, k in 0..1.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) xyz.insert(xyz.end(), {i * 0.5, double(j), double(k)});
    auto node = [](int i, int j, int k) { return (i * 2 + j) * 2 + k; };
    std::vector<int> records;
    const int n_base = 12;
    std::vector<double> extra;
    for (int half = 0; half < 2; ++half)
      for (const auto& t : k_tets) {
        records.push_back(half + 1);
        int v[4];
        for (int c = 0; c < 4; ++c) v[c] = node(half + (t[c] & 1), (t[c] >> 1) & 1, (t[c] >> 2) & 1);
        records.insert(records.end(), v, v + 4);
        if (!tet10) continue;
        static constexpr int edges[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};
        for (const auto& e : edges) {
          records.push_back(n_base + static_cast<int>(extra.size() / 3));
          for (int a = 0; a < 3; ++a) extra.push_back(0.5 * (xyz[3 * v[e[0]] + a] + xyz[3 * v[e[1]] + a]));
        }
      }
    xyz.insert(xyz.end(), extra.begin(), extra.end());
    const int per_record = tet10 ? 11 : 5;
    if (doubled) {
      records.insert(records.end(), records.begin(), records.begin() + per_record);
      records[records.size() - static_cast<size_t>(per_record)] = 2;
    }
    EXPECT_GE(df_write_nodes(h, static_cast<int>(xyz.size() / 3), xyz.data()), 0) << df_last_error();
    EXPECT_GE(df_write_element_block(h, static_cast<int>(records.size()) / per_record, records.data(), tet10 ? TETRA_10 : TETRA_4), 0)
        << df_last_error();
    EXPECT_GE(df_add_family(h, "A", 1), 0);
    EXPECT_GE(df_add_family(h, "B", 2), 0);
    EXPECT_EQ(df_close(h), 0);
    return p;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(BgMaterialQuery, MaterialAtPointsInsideOnSharedFacesAndOutside) {
  ASSERT_EQ(mesh_->load_background_mesh(halves("bg.uns").c_str()), 0) << log();
  ASSERT_NE(mesh_->bg_mesh, nullptr);
  const background_mesh& bg = *mesh_->bg_mesh;
  EXPECT_EQ(bg.elements.size(), 12u);
  const int a = bg.elements.front()->id(), b = bg.elements.back()->id();
  ASSERT_NE(a, b);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  struct query_case {
    const char* name;
    double p[3];
    int family;  // -2: a, -3: b
  } cases[] = {
      {"inside A", {0.1, 0.2, 0.7}, -2},
      {"inside B", {0.9, 0.8, 0.3}, -3},
      // On the diagonal of half A, which all six of A's tetrahedra share.
      {"on faces shared by A's elements", {0.25, 0.5, 0.5}, -2},
      {"on the face between A and B", {0.5, 0.3, 0.6}, -1},
      {"outside every box", {2, 2, 2}, 0},
      {"in the box of an element but outside the mesh", {1.2, 0.5, 0.5}, 0},
  };
  for (const query_case& c : cases) {
    const int want = c.family == -2 ? a : c.family == -3 ? b : c.family;
    EXPECT_EQ(bg_material_at(bg, c.p, 1e-6), want) << c.name;
  }
  double box[6];
  vertex_bbox(*bg.mesh, -1, box);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box[k], -1e-5, 1e-12);
    EXPECT_NEAR(box[3 + k], 1 + 1e-5, 1e-12);
  }
}

// The load checks the mesh and repairs it: a clean file says so, and a tetrahedron given twice
// (once of each family) is taken out again, so that the point in it has one material, not two.
TEST_F(BgMaterialQuery, TheLoadChecksAndRepairsTheMesh) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(mesh_->load_background_mesh(halves("bg.uns").c_str()), 0) << log();
  const std::string clean = testing::internal::GetCapturedStdout();
  for (const char* line : {"checking orientation of elements\n", "not checking for open faces as there are no triangles\n",
                           "no orientation errors\n"}) {
    EXPECT_NE(clean.find(line), std::string::npos) << line << clean;
  }
  delete cart_mesh;
  create_cart_mesh();
  mesh_ = cart_mesh;
  testing::internal::CaptureStdout();
  ASSERT_EQ(mesh_->load_background_mesh(halves("doubled.uns", false, true).c_str()), 0) << log();
  const std::string doubled = testing::internal::GetCapturedStdout();
  EXPECT_NE(doubled.find("two elements at "), std::string::npos) << doubled;
  const background_mesh& bg = *mesh_->bg_mesh;
  EXPECT_EQ(bg.elements.size(), 12u);
  EXPECT_GT(bg_material_at(bg, k_doubled_centre, 1e-6), 0) << doubled;
}

TEST_F(BgMaterialQuery, AnElementTakesTheFamilyAtItsCentre) {
  const std::string file = halves("bg.uns");
  ASSERT_EQ(mesh_->load_background_mesh(file.c_str()), 0) << log();
  background_mesh& bg = *mesh_->bg_mesh;
  // The elements of a second copy of the mesh, renamed, take the background's families back.
  background_mesh other;
  other.mesh = read_smoother_mesh(file.c_str(), nullptr, nullptr, 0, 1, 0, 0, nullptr);
  ASSERT_NE(other.mesh, nullptr);
  std::vector<element*> elements;
  (void)other.mesh->enumerate_elements(0, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &elements);
  ASSERT_EQ(elements.size(), bg.elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    elements[i]->set_id(99);
    set_family_from_bg_mesh(elements[i], &bg);
    EXPECT_EQ(elements[i]->id(), bg.elements[i]->id()) << i;
  }
}

TEST_F(BgMaterialQuery, LoadsThatFail) {
  const std::string good = halves("bg.uns");
  ASSERT_EQ(mesh_->load_background_mesh(good.c_str()), 0) << log();
  EXPECT_EQ(mesh_->load_background_mesh(good.c_str()), 1);
  EXPECT_NE(log().find("error: background mesh already exists\n"), std::string::npos) << log();
  delete cart_mesh;
  create_cart_mesh();
  mesh_ = cart_mesh;
  EXPECT_EQ(mesh_->load_background_mesh((dir_ + "/missing.uns").c_str()), 1);
  EXPECT_EQ(mesh_->bg_mesh, nullptr);
  // Elements of more than 8 nodes cannot be located by their corner hull: the load fails.
  EXPECT_EQ(mesh_->load_background_mesh(halves("tet10.uns", true).c_str()), 1);
  EXPECT_EQ(mesh_->bg_mesh, nullptr);
  EXPECT_NE(log().find("more than 8 nodes"), std::string::npos) << log();
}

}  // namespace
}  // namespace gridbrick
