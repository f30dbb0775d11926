/*
 * Writes small domain files, reads them back with read_smoother_mesh and compares the mesh, the
 * result code and the printed text with what went in. Nodes and elements are collected in a
 * domain_writer, written into the fixture's temporary directory and then read, mostly through
 * load(). Nodes have to go into the writer before elements, because element numbers start at the
 * node count. The family table is state shared between tests, so the fixture clears it after each
 * one.
 */
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "edits/mesh_validity.h"
#include "mesh/element_type.h"
#include "quality/hexa_axis_volume.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "tet_block_fixture.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using test::domain_writer;
using test::tet_block;

// The result starts at -7 so that a check for 0 also proves that the loader wrote it.
struct LoadedMesh {
  std::unique_ptr<smoother_mesh> mesh;
  std::string out, err;
  int result = -7;
};

// Runs the loader with both output streams captured, since some messages go to stdout and others
// to stderr. The two null arguments are the bounds, which callers of this helper do not get.
LoadedMesh load(const std::string& path, int check = 1, int repair = 1, int threads = 1) {
  LoadedMesh l;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  l.mesh.reset(read_smoother_mesh(path.c_str(), nullptr, nullptr, 0, threads, check, repair, &l.result));
  l.out = testing::internal::GetCapturedStdout();
  l.err = testing::internal::GetCapturedStderr();
  return l;
}

// Returns the writer rather than a file, so that a test can still add periodic lists or other
// sections before writing.
domain_writer block_file(const tet_block& b) {
  domain_writer w;
  w.nodes(b.pts);
  w.elements(TETRA_4, 1, b.tets);
  return w;
}

class SmootherMeshLoader : public testing::Test {
 protected:
  // Names registered by one test would otherwise change the family ids that the next one gets.
  void TearDown() override { clear_family_table(); }
  test::temp_dir dir;
};

// The jitter moves inner grid nodes only, so the bounds stay exactly 0 and 3 although the
// tetrahedra are irregular. The loader is called directly here because load() passes no bounds.
TEST_F(SmootherMeshLoader, ABlockOfTetrahedraLoadsNumberedAndChecksClean) {
  tet_block b(3, 0.1);
  domain_writer w = block_file(b);
  const std::string p = dir.path("block.dom");
  ASSERT_TRUE(w.write(p));
  float lo[3], hi[3];
  testing::internal::CaptureStdout();
  int result = -7;
  std::unique_ptr<smoother_mesh> m(read_smoother_mesh(p.c_str(), lo, hi, 0, 1, 1, 1, &result));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(m);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("checking orientation of elements\n"), std::string::npos) << out;
  EXPECT_NE(out.find("not checking for open faces as there are no triangles\n"), std::string::npos);
  EXPECT_NE(out.find("no orientation errors\n"), std::string::npos) << out;
  const int n = int(b.pts.size());
  EXPECT_EQ(m->n_vertices(), n);
  // Four nodes per axis give 64 nodes, and int(70.4) leaves a capacity of 70, so six slots are
  // spare.
  EXPECT_EQ(m->vertex_capacity(), int(n * 1.1));
  EXPECT_EQ(m->n_elements(TETRA_4), b.n_tets());
  EXPECT_FLOAT_EQ(lo[0], 0.0f);
  EXPECT_FLOAT_EQ(hi[2], 3.0f);
  // Element numbers are the file's; the list runs in file order.
  std::vector<element*> tets = test::elements_of(*m, TETRA_4);
  // The writer numbers elements on from the nodes, so the first tetrahedron is 64 here, not 0.
  EXPECT_EQ(tets.front()->number(), n);
  EXPECT_EQ(tets.back()->number(), n + b.n_tets() - 1);
  std::vector<base_vertex*> verts;
  for (int i = 0; i < n; ++i) verts.push_back(m->lookup_vertex(i));
  EXPECT_EQ(test::validity(*m, verts), "");
  // Without dimension domains the dimensions come from the elements: all volume here.
  for (int i = 0; i < n; ++i) EXPECT_EQ(m->lookup_vertex(i)->dim(), 3);
  // The spare tenth is handed out first, with numbers from n on.
  base_vertex* v = m->new_vertex();
  EXPECT_EQ(v, static_cast<base_vertex*>(&m->vertex_array()[n]));
  EXPECT_EQ(v->number(), n);
}

TEST_F(SmootherMeshLoader, AMirroredHexaIsTurnedAndQuadCornersGoIntoStoreOrder) {
  domain_writer w;
  w.nodes({vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 1, 1),
           vec3(0, 1, 1)});
  // Bottom ring clockwise seen from the top: mirrored.
  w.elements(HEXA_8, 1, {0, 3, 2, 1, 4, 7, 6, 5});
  // The store keeps the last two corners of a quad swapped compared with the file: 0 1 2 3 becomes
  // 0 1 3 2.
  w.elements(QUAD_4, 1, {0, 1, 2, 3});
  const std::string p = dir.path("hexa.dom");
  ASSERT_TRUE(w.write(p));
  LoadedMesh l = load(p);
  ASSERT_TRUE(l.mesh);
  EXPECT_EQ(l.result, 0);
  element* h = test::elements_of(*l.mesh, HEXA_8).at(0);
  float c[8][3];
  for (int i = 0; i < 8; ++i) h->vert(i)->get_single(c[i]);
  // The volume is taken from the stored corners, so it shows the turn independently of the
  // expected numbering below.
  EXPECT_GT(hexa_axis_volume_f(c), 0.0f);
  // File 0 3 2 1 4 7 6 5 -> store order 0 3 1 2 4 7 5 6 -> mirrored: 0 1 3 2 4 5 7 6.
  const int want[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h->vert(i)->number(), want[i]) << i;
  element* q = test::elements_of(*l.mesh, QUAD_4).at(0);
  EXPECT_EQ(q->vert(2)->number(), 3);
  EXPECT_EQ(q->vert(3)->number(), 2);
}

// One cell has 8 nodes, so n is 8. The third case pairs by position: (0, 4), (1, 9), (8, 3), (2,
// 6). The middle two each name an index that is not a node, so the pair is skipped as a whole and
// nodes 1 and 3 stay without a twin.
TEST_F(SmootherMeshLoader, PeriodicListsArePairedOnlyWhenBothExistAndMatch) {
  tet_block b(1);
  const int n = int(b.pts.size());
  struct {
    bool has1;
    std::vector<int> l0, l1;
    bool loads;
    const char* message;
  } cases[] = {
      {false, {0}, {}, false, "periodic_nodes_0 without periodic_nodes_1"},
      {true, {0, 1}, {4}, false, "periodic_nodes_0 has 2 members but periodic_nodes_1 has 1"},
      // n and n + 1 lie in the vertex array's spare room: not nodes, so skipped.
      {true, {0, 1, n, 2}, {4, n + 1, 3, 6}, true, ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    domain_writer w = block_file(b);
    // The flag and the list are set apart because an absent list and an empty one are different
    // files.
    w.has_periodic0 = true;
    w.periodic0 = c.l0;
    w.has_periodic1 = c.has1;
    w.periodic1 = c.l1;
    const std::string p = dir.path("periodic" + std::to_string(k++) + ".dom");
    ASSERT_TRUE(w.write(p));
    LoadedMesh l = load(p, 0);
    EXPECT_EQ(bool(l.mesh), c.loads) << c.message;
    EXPECT_NE(l.out.find(c.message), std::string::npos) << l.out;
    // A refused file gives no mesh to look at.
    if (!l.mesh) continue;
    EXPECT_EQ(l.mesh->lookup_vertex(0)->ptwin(), l.mesh->lookup_vertex(4));
    EXPECT_EQ(l.mesh->lookup_vertex(4)->ptwin(), l.mesh->lookup_vertex(0));
    EXPECT_EQ(l.mesh->lookup_vertex(2)->ptwin(), l.mesh->lookup_vertex(6));
    EXPECT_EQ(l.mesh->lookup_vertex(1)->ptwin(), nullptr);
    EXPECT_EQ(l.mesh->lookup_vertex(3)->ptwin(), nullptr);
    for (int i = n; i < l.mesh->vertex_capacity(); ++i) EXPECT_EQ(l.mesh->vertex_array()[i].ptwin(), nullptr);
  }
}

TEST_F(SmootherMeshLoader, AnElementWithANodeIndexOfNIsDroppedAndTheRestLoads) {
  tet_block b(1);
  domain_writer w;
  w.nodes(b.pts);
  const int n = int(b.pts.size());
  std::vector<int> tets = b.tets;
  // Index 9 is the second node of the third tetrahedron. With 8 nodes the elements are numbered
  // from 8, so the message must name element 10, which is n + 2.
  tets[4 * 2 + 1] = n;  // the third tetrahedron
  w.elements(TETRA_4, 1, tets);
  const std::string p = dir.path("invalid.dom");
  ASSERT_TRUE(w.write(p));
  LoadedMesh l = load(p, 0);
  ASSERT_TRUE(l.mesh);
  EXPECT_NE(l.out.find("invalid node in element " + std::to_string(n + 2) + "\n"), std::string::npos) << l.out;
  EXPECT_EQ(l.mesh->n_elements(TETRA_4), b.n_tets() - 1);
  for (element* e : test::elements_of(*l.mesh, TETRA_4)) EXPECT_NE(e->number(), n + 2);
}

TEST_F(SmootherMeshLoader, FamilyNamesRegisteredUnderOtherNumbersRenumberTheElements) {
  // INLET takes number 1 first, so the file's own 1, which means WALL, cannot be kept as it is.
  // Ids have to be matched by name: WALL becomes 2.
  ASSERT_EQ(add_family(1, "INLET", nullptr), 0);
  ASSERT_EQ(add_family(2, "WALL", nullptr), 0);
  tet_block b(1);
  domain_writer w;
  w.nodes(b.pts);
  // Eight indices are two tetrahedra, hence the two walls counted at the end.
  std::vector<int> first(b.tets.begin(), b.tets.begin() + 8), rest(b.tets.begin() + 8, b.tets.end());
  w.elements(TETRA_4, 1, first);  // WALL in the file, 2 in the registry
  w.elements(TETRA_4, 300, rest);  // OUTLET: new to the registry
  w.families = {{"WALL", 1}, {"OUTLET", 300}};
  const std::string p = dir.path("families.dom");
  ASSERT_TRUE(w.write(p));
  LoadedMesh l = load(p, 0);
  ASSERT_TRUE(l.mesh);
  const int outlet = family_number("OUTLET", nullptr, 0);
  // Numbers 1 and 2 are taken, so a new name must get a higher one.
  ASSERT_GT(outlet, 2);
  int walls = 0, outlets = 0;
  for (element* e : test::elements_of(*l.mesh, TETRA_4)) {
    walls += e->id() == 2;
    outlets += e->id() == outlet;
  }
  EXPECT_EQ(walls, 2);
  EXPECT_EQ(outlets, b.n_tets() - 2);
}

TEST_F(SmootherMeshLoader, TrianglesOnlyGetSurfaceDimensionsAndNoCheck) {
  domain_writer w;
  w.nodes({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)});
  w.elements(TRI_3, 1, {0, 1, 2, 1, 3, 2});
  // The file claims volume dimension for all four nodes. With nothing but triangles in the mesh
  // they must still come out as 2.
  w.dims = {3, 3, 3, 3};
  const std::string p = dir.path("tris.dom");
  ASSERT_TRUE(w.write(p));
  LoadedMesh l = load(p);
  ASSERT_TRUE(l.mesh);
  EXPECT_EQ(l.result, 0);
  // The check was asked for, since load() defaults to check = 1, but without volume elements it
  // must not even start.
  EXPECT_EQ(l.out.find("checking orientation"), std::string::npos);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.mesh->lookup_vertex(i)->dim(), 2);
}

TEST_F(SmootherMeshLoader, RefusedFilesReturnNullWithTheirMessage) {
  // Built by hand instead of with path(), which would put a file that is never made on the list to
  // remove.
  const std::string missing = dir.dir + "/none.dom";
  LoadedMesh l = load(missing);
  EXPECT_FALSE(l.mesh);
  EXPECT_NE(l.err.find("domain error: "), std::string::npos);

  domain_writer w;
  w.nodes({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)});
  // One element with all twenty nodes at index 0 is enough, as the file is refused for its element
  // type.
  w.elements(HEXA_20 == 7 ? 7 : HEXA_20, 1, std::vector<int>(20, 0));
  const std::string p = dir.path("hex20.dom");
  ASSERT_TRUE(w.write(p));
  l = load(p);
  EXPECT_FALSE(l.mesh);
  EXPECT_NE(l.out.find("unexpected element type\n"), std::string::npos) << l.out;
}

// The id 1 << 29 is 536870912. It is only reported: every tetrahedron must still be loaded.
TEST_F(SmootherMeshLoader, AWildFamilyIdIsReportedAndLoads) {
  tet_block b(1);
  domain_writer w;
  w.nodes(b.pts);
  w.elements(TETRA_4, 1 << 29, b.tets);
  const std::string p = dir.path("wild.dom");
  ASSERT_TRUE(w.write(p));
  LoadedMesh l = load(p, 0);
  ASSERT_TRUE(l.mesh);
  EXPECT_NE(l.out.find("wild element id's\n"), std::string::npos);
  EXPECT_EQ(l.mesh->n_elements(TETRA_4), b.n_tets());
}

}  // namespace
}  // namespace gridbrick
