// Mesh curves from the BAR_2 elements of domain files, and triangulated surfaces from the
// triangle sections of domain files: good files and the broken ones that must be refused.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "geometry/curve.h"
#include "geometry/domain_file_curves.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {


// One section per entry: element type and its records (pid then the nodes, per element).
struct section {
  // Element type passed to df_sizeof_element, which gives the node count and so the length of a
  // record.
  int type;
  // Flat list with no separators. For BAR_2 a record is three numbers, so {1, 0, 1, 1, 2, 3} is
  // two bars of pid 1, joining nodes 0-1 and 2-3. Node numbers count from 0.
  std::vector<int> records;
};

// Model, family table and captured output are globals shared by the tests in this process, so they
// are reset around each test; the counts of curves and surfaces checked below rely on that.
class DomainFileGeometry : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    g_out.clear();
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  // Writes the nodes first, then one element block per section in the given order, and returns the
  // full path. It checks with EXPECT because the fatal ASSERT macros need a function that returns
  // void; a failed write is therefore reported and the test goes on.
  std::string write_df(const char* name, const std::vector<double>& xyz, const std::vector<section>& sections) {
    std::string p = dir_ + "/" + name;
    df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    EXPECT_EQ(df_write_nodes(h, static_cast<int>(xyz.size() / 3), xyz.data()), 0) << df_last_error();
    for (const section& s : sections) {
      // One more than the node count, for the leading pid. The nine numbers of k_bars give per = 3
      // and 9 / 3 = 3 elements; a list that is no multiple of per would lose its tail in the
      // division.
      int per = df_sizeof_element(s.type) + 1;
      EXPECT_GE(df_write_element_block(h, static_cast<int>(s.records.size()) / per, s.records.data(), s.type), 0)
          << df_last_error();
    }
    EXPECT_EQ(df_close(h), 0) << df_last_error();
    return p;
  }
  scratch_directory scratch_{"df_curves_test"};
  std::string dir_;
};

// Four points on a line joined by three bars, given out of order.
const std::vector<double> k_line = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0.5, 0};
// Three bars of pid 1: 0-1, 2-3 and 1-2. The chain is connected, but its edges are not in walking
// order.
const section k_bars = {BAR_2, {1, 0, 1, 1, 2, 3, 1, 1, 2}};

TEST_F(DomainFileGeometry, ChainOfBarsBecomesAMeshCurve) {
  // The triangle section comes before the bars, so the reader has to pass over a section of
  // another type to find them.
  std::string p = write_df("bars.uns", k_line, {{TRI_3, {1, 0, 1, 2}}, k_bars});
  int id = read_unstruct_curve_domain(p.c_str(), "rail", 1, -1, capture);
  ASSERT_GE(id, 0) << g_out;
  mesh_curve* c = pj_mesh_curve(id, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(pj_curve_name(id), "rail");
  ASSERT_EQ(c->n_pnts, 4);
  // Coordinates are packed x, y, z, so entries 9 and 10 are x and y of point 3, which the file
  // gives as (3, 0.5, 0).
  EXPECT_FLOAT_EQ(c->pnts[9], 3.0f);
  EXPECT_FLOAT_EQ(c->pnts[10], 0.5f);
  ASSERT_EQ(c->n_edges(), 3);
  // The edges keep the order of the file with the pids dropped: 2-3 still comes before 1-2, so
  // reading does not sort the chain.
  const int want[] = {0, 1, 2, 3, 1, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c->edges()[i], want[i]) << i;
  EXPECT_FLOAT_EQ(c->root.box_max[0], 3.0f);
  EXPECT_FLOAT_EQ(c->root.box_max[1], 0.5f);
  EXPECT_FLOAT_EQ(c->root.box_min[0], 0.0f);
  // Reading fills the bounding box but leaves the length at -1.
  EXPECT_EQ(c->length, -1.0);
}

TEST_F(DomainFileGeometry, WithoutTheCreateFlagNothingIsReadOrMade) {
  // The path does not exist, so any try to open it would have left a message. The empty output
  // shows that the zero flag returns before the file is touched.
  EXPECT_EQ(read_unstruct_curve_domain("/nonexistent/bars.uns", "rail", 0, -1, capture), -1);
  EXPECT_EQ(pj_n_curves(), 0);
  EXPECT_EQ(g_out, "");
}

TEST_F(DomainFileGeometry, CurveGoesToTheGivenSlotAndATakenSlotIsRefused) {
  std::string p = write_df("bars.uns", k_line, {k_bars});
  // A slot number of 0 or more asks for that slot, and the slot comes back as the id; the other
  // tests pass -1 and accept whatever id they get.
  ASSERT_EQ(read_unstruct_curve_domain(p.c_str(), "a", 1, 3, capture), 3) << g_out;
  EXPECT_EQ(read_unstruct_curve_domain(p.c_str(), "b", 1, 3, capture), -1);
  // The refused call must not leave its name behind either.
  EXPECT_EQ(pj_curve_index("b"), -1);
}

TEST_F(DomainFileGeometry, BrokenCurveFilesAreRefusedNamingTheFile) {
  std::string no_bars = write_df("tris.uns", k_line, {{TRI_3, {1, 0, 1, 2}}});
  // The second bar joins node 2 to node 7, while the file has four nodes, 0 to 3.
  std::string bad_node = write_df("badnode.uns", k_line, {{BAR_2, {1, 0, 1, 1, 2, 7}}});
  std::string whole = write_df("whole.uns", k_line, {k_bars});
  std::string cut = dir_ + "/cut.uns";
  {
    FILE* in = std::fopen(whole.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> bytes(1 << 16);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    FILE* out = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Keeps the first two thirds of the bytes, so the file starts correctly and ends too early.
    // The buffer of 65536 bytes is ample for a file of four nodes and three bars.
    std::fwrite(bytes.data(), 1, n * 2 / 3, out);
    std::fclose(out);
  }
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {dir_ + "/missing.uns", "domain error"},
      {cut, "domain error"},
      {no_bars, "no section of BAR_2"},
      {bad_node, "names node 7 outside 0 to 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this a message from the case before could satisfy the searches below.
    g_out.clear();
    EXPECT_EQ(read_unstruct_curve_domain(c.path.c_str(), "rail", 1, -1, capture), -1);
    EXPECT_NE(g_out.find(c.says), std::string::npos) << g_out;
    EXPECT_NE(g_out.find(c.path), std::string::npos) << g_out;
    // A refusal must come before a curve is entered, or must take it out again.
    EXPECT_EQ(pj_n_curves(), 0);
  }
}

TEST_F(DomainFileGeometry, DefineCurveTakesTheBarsOfANamedDomainFile) {
  std::string df = write_df("bars.uns", k_line, {k_bars});
  std::string geodef = dir_ + "/m.geodef";
  FILE* f = std::fopen(geodef.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The curve's data is given by a file path here, where the text form has point and edge counts.
  // The thin cut line after it shows that parsing carries on properly behind the path.
  std::fprintf(f, "define_curve name rail family RAILS\nunstruct_curve %s\ndefine_thin_cut A B\n", df.c_str());
  std::fclose(f);
  // With flags 0 the curve is made; with flags 2 the read still succeeds but leaves no curves in
  // the model.
  for (int flags : {0, 2}) {
    SCOPED_TRACE(flags);
    // The second pass expects no curves, so the one made in the first pass has to go.
    pj_delete_model(0);
    ASSERT_EQ(read_model(geodef.c_str(), 0.0, capture, flags, 0, 0, nullptr), 0) << g_out;
    EXPECT_EQ(pj_n_curves(), flags ? 0 : 1);
    if (flags) continue;
    int id = pj_curve_index("rail");
    ASSERT_GE(id, 0);
    EXPECT_EQ(pj_curve_family(id), family_number("RAILS", nullptr, 0));
    ASSERT_NE(pj_mesh_curve(id, 0), nullptr);
    EXPECT_EQ(pj_mesh_curve(id, 0)->n_edges(), 3);
  }
}

TEST_F(DomainFileGeometry, TrianglesAndQuadsOfADomainFileMakeOneSurface) {
  // A unit square, nodes 0 to 3, and node 4 at (2, 0, 0). The quad covers the square and the
  // triangle 1-4-2 leans on its right side.
  const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0};
  std::string p = write_df("surf.uns", xyz, {k_bars, {QUAD_4, {2, 0, 1, 2, 3}}, {TRI_3, {2, 1, 4, 2}}});
  int id = -1, count = 0;
  read_unstruct_domain_file(p.c_str(), -1, nullptr, &id, &count, "plate", 1, capture);
  ASSERT_EQ(count, 1) << g_out;
  ASSERT_GE(id, 0);
  // The suffix is 0 although both sections carry pid 2, so it is not the pid.
  EXPECT_STREQ(pj_surface_name(id), "plate.0");
  int nt = 0, np = 0;
  const int* t = nullptr;
  const float* pts = nullptr;
  ASSERT_EQ(pj_surface_triangle_arrays(id, &nt, &t, &np, &pts), 1);
  EXPECT_EQ(np, 5);
  // The quad is divided into two triangles and the triangle section adds one: 2 + 1 = 3. The bars
  // add none.
  EXPECT_EQ(nt, 3);
}

TEST_F(DomainFileGeometry, BrokenSurfaceFilesAreRefusedNamingTheFile) {
  std::string no_tris = write_df("bars.uns", k_line, {k_bars});
  std::string bad_node = write_df("badtri.uns", k_line, {{TRI_3, {1, 0, 1, 9}}});
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {dir_ + "/missing.uns", "domain error"},
      {no_tris, "no triangles found"},
      {bad_node, "node 9 outside 0 to 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    g_out.clear();
    // Start values that differ from the expected -1 and 0, so the checks prove that a failing call
    // writes both outputs.
    int id = 0, count = 7;
    read_unstruct_domain_file(c.path.c_str(), -1, nullptr, &id, &count, "plate", 1, capture);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(g_out.find(c.says), std::string::npos) << g_out;
    EXPECT_NE(g_out.find(c.path), std::string::npos) << g_out;
    EXPECT_EQ(pj_n_surfaces(), 0);
  }
}

}  // namespace
}  // namespace gridbrick
