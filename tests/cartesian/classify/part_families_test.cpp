// Families of surface elements at part interfaces: the reset to the nearest surface's family and
// the repair of the single odd element around a flat vertex.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/convert/element_normals.h"
#include "cartesian/classify/part_families.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

class PartFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    clear_family_table();
    mesh_ = std_mesh_create();
    a_ = family_number("A", nullptr, 1);
    b_ = family_number("B", nullptr, 1);
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
    pj_delete_model(0);
    clear_family_table();
    set_messages_enabled(1);
  }
  base_vertex* vertex(double x, double y, double z, int dim = 2) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(dim);
    return v;
  }
  // Corners in the mesh's order: 0 and 3 are opposite.
  element* quad(base_vertex* p0, base_vertex* p1, base_vertex* p2, base_vertex* p3, int family) {
    element* e = mesh_->new_element(QUAD_4);
    base_vertex* v[4] = {p0, p1, p2, p3};
    e->connect(v, mesh_->n_elements(0) - 1, family);
    return e;
  }
  element* tri(base_vertex* p0, base_vertex* p1, base_vertex* p2, int family) {
    element* e = mesh_->new_element(TRI_3);
    base_vertex* v[3] = {p0, p1, p2};
    e->connect(v, mesh_->n_elements(0) - 1, family);
    return e;
  }
  // Four quads around a centre vertex in the plane z = 0 (the grid -1, 0, 1), the one at
  // odd_cell of family B and the others A; lift raises the far corner of cell 3.
  void four_quads(int odd_cell, double lift) {
    base_vertex* g[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) g[i][j] = vertex(i - 1.0, j - 1.0, (i == 2 && j == 2) ? lift : 0.0, 3);
    centre_ = g[1][1];
    centre_->set_dim(2);
    int cell = 0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j, ++cell)
        quads_.push_back(quad(g[i][j], g[i + 1][j], g[i][j + 1], g[i + 1][j + 1], cell == odd_cell ? b_ : a_));
  }

  std_mesh* mesh_ = nullptr;
  int a_ = 0, b_ = 0;
  base_vertex* centre_ = nullptr;
  std::vector<element*> quads_;
};

TEST_F(PartFamilies, NormalsOfTheUnitTriangleAndQuadPointUp) {
  base_vertex* p0 = vertex(0, 0, 0);
  base_vertex* p1 = vertex(1, 0, 0);
  base_vertex* p2 = vertex(0, 1, 0);
  base_vertex* p3 = vertex(1, 1, 0);
  for (element* e : {tri(p0, p1, p2, a_), quad(p0, p1, p2, p3, a_)}) {
    double n[3];
    element_normal(nullptr, e, n);
    EXPECT_DOUBLE_EQ(n[0], 0.0);
    EXPECT_DOUBLE_EQ(n[1], 0.0);
    EXPECT_DOUBLE_EQ(n[2], 1.0);
  }
}

TEST_F(PartFamilies, OddElementAroundAFlatVertexTakesTheFamilyOfTheOtherThree) {
  // Whatever its place in the vertex's incidence list.
  for (int odd = 0; odd < 4; ++odd) {
    SCOPED_TRACE(odd);
    TearDown();
    SetUp();
    quads_.clear();
    four_quads(odd, 0.0);
    int family = -1;
    EXPECT_EQ(centre_->odd_surface_element(&family), quads_[static_cast<std::size_t>(odd)]);
    EXPECT_EQ(family, a_);
    EXPECT_EQ(reset_interface_families(mesh_, 0), 1);
    for (element* q : quads_) EXPECT_EQ(q->id(), a_);
  }
}

TEST_F(PartFamilies, NothingChangesAtALeaningOrCrowdedVertex) {
  struct {
    const char* what;
    double lift;
    bool fifth;
  } cases[] = {{"one normal leans about 65 degrees", 3.0, false}, {"a fifth surface element", 0.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    quads_.clear();
    four_quads(0, c.lift);
    if (c.fifth) tri(centre_, vertex(0.5, 0.5, 1.0), vertex(0.0, 0.5, 1.0), a_);
    int family = -1;
    EXPECT_EQ(centre_->odd_surface_element(&family), nullptr);
    EXPECT_EQ(reset_interface_families(mesh_, 0), 0);
    EXPECT_EQ(quads_[0]->id(), b_);
  }
}

TEST_F(PartFamilies, ByElementsOnlyMarkedElementsAreRepaired) {
  for (int mark : {0, 1}) {
    SCOPED_TRACE(mark);
    TearDown();
    SetUp();
    quads_.clear();
    four_quads(2, 0.0);
    quads_[2]->set_mark(mark);
    EXPECT_EQ(reset_interface_families(mesh_, 1), mark);
    EXPECT_EQ(quads_[2]->id(), mark ? a_ : b_);
  }
}

TEST_F(PartFamilies, VolumeVerticesHaveNoOddElement) {
  four_quads(1, 0.0);
  centre_->set_dim(3);
  int family = -1;
  EXPECT_EQ(centre_->odd_surface_element(&family), nullptr);
}

// Two boxes of the families A and B: [0,1]^3 and [2,3] x [0,1] x [0,1].
class ClosestFamily : public PartFamilies {
 protected:
  void SetUp() override {
    PartFamilies::SetUp();
    set_triangulation_tolerance(0.0f, 1);
    char name[] = "/tmp/part_families_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    path_ = dir_ + "/boxes.geodef";
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("set_triangulation_tolerance 0.001\n", f);
    std::fputs(box("left", "A", 0.0).c_str(), f);
    std::fputs(box("right", "B", 2.0).c_str(), f);
    std::fputs("return\n", f);
    std::fclose(f);
    ASSERT_EQ(read_model(path_.c_str(), 0.0, silent_printer, 0, 0, 1, nullptr), 0);
    a_ = family_number("A", nullptr, 0);
    b_ = family_number("B", nullptr, 0);
    boundary_ = family_number("BOUNDARY", nullptr, 1);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    PartFamilies::TearDown();
  }
  static std::string box(const char* name, const char* family, double x0) {
    std::string s = std::string("define_surface name ") + name + " family " + family + " tetra_size 1\n" +
                    "unstruct_mesh n_points 8 n_triangles 12\n";
    char line[96];
    for (int c = 0; c < 8; ++c) {
      std::snprintf(line, sizeof line, "%g %d %d\n", x0 + (c & 1), (c >> 1) & 1, (c >> 2) & 1);
      s += line;
    }
    // Two triangles per side, corners by their axis bits.
    const int sides[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    for (const auto& q : sides) {
      std::snprintf(line, sizeof line, "%d %d %d\n%d %d %d\n", q[0], q[1], q[3], q[0], q[3], q[2]);
      s += line;
    }
    return s;
  }
  // A strip of two quads in the plane z = 0 (the bottom of both boxes): x in [x0, x0 + 0.4] and
  // [x0 + 0.4, x0 + 0.8], y in [0.2, 0.8].
  std::vector<element*> strip(double x0, int f0, int f1) {
    base_vertex* v[3][2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) v[i][j] = vertex(x0 + 0.4 * i, 0.2 + 0.6 * j, 0.0);
    return {quad(v[0][0], v[1][0], v[0][1], v[1][1], f0), quad(v[1][0], v[2][0], v[1][1], v[2][1], f1)};
  }
  std::string dir_, path_;
  int boundary_ = 0;
};

TEST_F(ClosestFamily, PartInterfaceElementsTakeTheNearestSurfacesFamily) {
  // Under box A, a B quad beside an A quad: both are at the interface, the B one is wrong.
  std::vector<element*> under_a = strip(0.1, a_, b_);
  // Under box B, a lone pair of A quads: no interface between them, so they stay.
  std::vector<element*> under_b = strip(2.1, a_, a_);
  set_closest_family(mesh_, 0);
  EXPECT_EQ(under_a[0]->id(), a_);
  EXPECT_EQ(under_a[1]->id(), a_);
  EXPECT_EQ(under_b[0]->id(), a_);
  EXPECT_EQ(under_b[1]->id(), a_);
}

TEST_F(ClosestFamily, BoundaryElementsKeepTheirFamilyAtAnInterface) {
  std::vector<element*> under_a = strip(0.1, boundary_, b_);
  set_closest_family(mesh_, 0);
  EXPECT_EQ(under_a[0]->id(), boundary_);
  EXPECT_EQ(under_a[1]->id(), a_);
}

TEST_F(ClosestFamily, ModeAllResetsEveryUnmarkedSurfaceElement) {
  std::vector<element*> under_b = strip(2.1, a_, a_);
  under_b[1]->set_mark(1);
  set_closest_family(mesh_, 1);
  EXPECT_EQ(under_b[0]->id(), b_);
  EXPECT_EQ(under_b[1]->id(), a_);
}

// A search that answers the surface named in its context for every element, recording the
// centroids it was asked about.
struct fixed_search_record {
  int surface = -1;
  std::vector<double> xs;
};
int fixed_surface(const void* context, const element*, const double c[3]) {
  auto* r = static_cast<fixed_search_record*>(const_cast<void*>(context));
  r->xs.push_back(c[0]);
  return r->surface;
}

TEST_F(ClosestFamily, ModeAllAsksTheGivenSearchAndPartInterfaceModeDoesNot) {
  fixed_search_record record;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface(i) && std::string(pj_surface(i)->name) == "left") record.surface = i;
  ASSERT_GE(record.surface, 0);
  family_surface_search search;
  search.nearest = fixed_surface;
  search.context = &record;
  // Under box B, where every surface search finds B.
  std::vector<element*> under_b = strip(2.1, b_, a_);
  set_closest_family(mesh_, 1, &search);
  EXPECT_EQ(under_b[0]->id(), a_);
  EXPECT_EQ(under_b[1]->id(), a_);
  ASSERT_EQ(record.xs.size(), 2u);
  std::sort(record.xs.begin(), record.xs.end());
  EXPECT_NEAR(record.xs[0], 2.3, 1e-12);
  EXPECT_NEAR(record.xs[1], 2.7, 1e-12);
  // The part-interface pass keeps the model-wide search.
  under_b[0]->set_id(b_);
  set_closest_family(mesh_, 0, &search);
  EXPECT_EQ(record.xs.size(), 2u);
  EXPECT_EQ(under_b[0]->id(), b_);
  EXPECT_EQ(under_b[1]->id(), b_);
}

TEST_F(ClosestFamily, FilteredCallbackResetsOnlyTheFamilyAndMarksIt) {
  std::vector<element*> under_b = strip(2.1, a_, boundary_);
  const int filter = a_;
  EXPECT_EQ(set_closest_family_cb(under_b[0], &filter), 1);
  EXPECT_EQ(set_closest_family_cb(under_b[1], &filter), 0);
  EXPECT_EQ(under_b[0]->id(), b_);
  EXPECT_EQ(under_b[0]->mark(), 1);
  EXPECT_EQ(under_b[1]->id(), boundary_);
  EXPECT_EQ(under_b[1]->mark(), 0);
}

}  // namespace
}  // namespace gridbrick
