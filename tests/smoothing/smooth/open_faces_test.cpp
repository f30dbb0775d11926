// Open-face repair: a missing tetrahedron refilled, a closed mesh left alone, too many faces.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "mesh/std_mesh.h"
#include "smoothing/smooth/open_faces.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/open_face_table_hooks.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

// One buffer serves every test in the program and nothing empties it by itself, so a test clears
// it just before the call whose output it compares.
std::string& log_text() {
  static std::string s;
  return s;
}
// Has the printf-like signature the repair takes as its printer. Text beyond 1023 characters is
// cut in the log, while the return value is still the full formatted length.
int log_printer(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log_text() += buf;
  return n;
}

// Returns the number of all TETRA_4 elements, whatever their quality. Those with quality zero or
// below are counted into *bad, which is overwritten, not added to.
int count_positive(unstruct_mesh& m, int* bad) {
  struct st {
    int n = 0, bad = 0;
  } s;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* x = static_cast<st*>(u);
        x->n += 1;
        if (vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)) <= 0.0) x->bad += 1;
      },
      &s);
  *bad = s.bad;
  return s.n;
}

// Cuts one tetrahedron out of a block, repairs the mesh and compares the counts; the mesh type is
// a parameter so that both mesh classes run the same steps.
template <class Mesh>
void refill_one_missing_tet() {
  Mesh m;
  (void)test::make_tet_block(m, 3, 0.2, 4);
  int bad = 0;
  // Counted before the cut, so a complete refill must bring back exactly this number.
  const int before = count_positive(m, &bad);
  element* hole = nullptr;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto** h = static_cast<element**>(u);
        // The enumeration does not stop at a match; this return keeps the first one. The loop
        // below passes over tetrahedra with a vertex of dimension other than 3.
        if (*h) return;
        for (int k = 0; k < 4; ++k)
          if (e->vert(k)->dim() != 3) return;
        *h = e;
      },
      &hole);
  ASSERT_NE(hole, nullptr);
  // The cut waits until the enumeration has ended, so the mesh is not changed while it is being
  // walked.
  hole->disconnect(0);
  m.free_element(hole);
  log_text().clear();
  EXPECT_EQ(fix_open_faces(&m, 0, 0, &log_printer), 0) << log_text();
  EXPECT_EQ(count_positive(m, &bad), before);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(the_fofd, nullptr) << "the table and its hooks are gone";
  // The refilled mesh has no open face left.
  log_text().clear();
  // A second run has nothing to do; comparing the whole log makes any further output a failure.
  EXPECT_EQ(fix_open_faces(&m, 0, 0, &log_printer), 0);
  EXPECT_EQ(log_text(), "0 edges\n");
}

// The mesh check hands its open faces to the repair the smoothing commands install; without it
// they stay and the check does not claim them fixed.
TEST(OpenFaces, TheMeshCheckRepairsOpenFacesThroughTheInstalledRepair) {
  for (const bool installed : {false, true}) {
    smoother_mesh m;
    (void)test::make_tet_block(m, 3, 0.2, 4);
    element* hole = nullptr;
    (void)m.enumerate_elements(
        TETRA_4,
        [](element* e, void* u) {
          auto** h = static_cast<element**>(u);
          if (*h) return;
          for (int k = 0; k < 4; ++k)
            if (e->vert(k)->dim() != 3) return;
          *h = e;
        },
        &hole);
    ASSERT_NE(hole, nullptr);
    hole->disconnect(0);
    m.free_element(hole);
    int bad = 0;
    // Counted after the cut, unlike in refill_one_missing_tet, so a repaired mesh has one
    // tetrahedron more than this.
    const int before = count_positive(m, &bad);
    if (installed) install_open_face_repair();
    mesh_check_opts opts;
    opts.printer = &log_printer;
    log_text().clear();
    const int r = check_smoother_mesh(&m, opts);
    // The installed repair is global state. No ASSERT stands between the installation and this
    // reset, so each completed round ends with none installed.
    set_open_face_repair(nullptr);
    const bool fixed = log_text().find("problems with open faces fixed\n") != std::string::npos;
    EXPECT_EQ(fixed, installed) << log_text();
    EXPECT_EQ(count_positive(m, &bad), installed ? before + 1 : before) << log_text();
    EXPECT_EQ(bad, 0);
    if (installed) {
      EXPECT_EQ(r, 0) << log_text();
    }
  }
}

TEST(OpenFaces, AMissingTetrahedronIsRefilled) {
  refill_one_missing_tet<std_mesh>();
  refill_one_missing_tet<smoother_mesh>();
}

// A block of 5 cells a side without wall triangles has 6 * 25 squares of two triangles, 300 open
// faces. The repair must give up with 1, leave the tetrahedron count as it was and keep no table.
TEST(OpenFaces, TwoHundredOpenFacesAreTooMany) {
  smoother_mesh m;
  (void)test::make_tet_block(m, 5, 0.0, 1, 1.0, false);
  int bad = 0;
  const int before = count_positive(m, &bad);
  log_text().clear();
  EXPECT_EQ(fix_open_faces(&m, 0, 0, &log_printer), 1);
  EXPECT_EQ(log_text(), "too many open faces\n");
  EXPECT_EQ(count_positive(m, &bad), before);
  EXPECT_EQ(the_fofd, nullptr);
}

// The smoother mesh's entry fills a caller's table and keeps it current through the hooks while it
// is live; after the end, or when a repair takes over, the table is empty and nothing touches it.
TEST(OpenFaces, ACallersTableIsKeptCurrentThroughTheSmootherMeshEntry) {
  install_open_face_repair();
  smoother_mesh m;
  (void)test::make_tet_block(m, 2, 0.0, 1, 1.0, false);
  // A tetrahedron at the inner vertex: three of its faces are inner ones.
  element* e = nullptr;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* x, void* u) {
        auto** h = static_cast<element**>(u);
        for (int k = 0; k < 4 && !*h; ++k)
          if (x->vert(k)->dim() == 3) *h = x;
      },
      &e);
  ASSERT_NE(e, nullptr);
  // Copied before the disconnect, because the same element is connected again later with these
  // nodes, number and family.
  base_vertex* nodes[4] = {e->vert(0), e->vert(1), e->vert(2), e->vert(3)};
  const int number = e->number(), family = e->id();

  open_face_table t;
  ASSERT_EQ(open_face_table_begin(&t, &m, &log_printer), &t);
  EXPECT_EQ(the_fofd, &t);
  EXPECT_EQ(t.n_faces, 48) << "two triangles on each of the 24 squares of the box";
  // The element is only disconnected, not freed, so that it can be put back below.
  e->disconnect(0);
  const int without = t.n_faces;
  // Three inner faces open up. If the fourth lies on the box it leaves the table, 48 + 3 - 1 = 50;
  // otherwise it opens too, 48 + 4 = 52.
  EXPECT_GE(without, 50);
  open_face_table_end(&t);
  EXPECT_EQ(the_fofd, nullptr);
  EXPECT_EQ(t.n_faces, 0);
  EXPECT_EQ(t.faces, nullptr);

  // Begun on the mesh with the hole, this table comes from a full scan and so checks the count the
  // first one reached by updates.
  open_face_table fresh;
  ASSERT_EQ(open_face_table_begin(&fresh, &m, &log_printer), &fresh);
  EXPECT_EQ(fresh.n_faces, without) << "the hooks kept the same faces a new scan finds";
  // Putting the tetrahedron back closes the faces it had opened, so the count returns to that of
  // the whole box.
  e->connect(nodes, number, family);
  EXPECT_EQ(fresh.n_faces, 48);
  EXPECT_EQ(t.n_faces, 0) << "an ended table is not touched";

  // A repair's own table replaces the caller's, which it leaves empty.
  log_text().clear();
  (void)fix_open_faces(&m, 0, 0, &log_printer);
  EXPECT_EQ(the_fofd, nullptr);
  EXPECT_EQ(fresh.n_faces, 0);
  EXPECT_EQ(fresh.faces, nullptr);
}

TEST(OpenFaces, WithoutAnInstalledRepairTheEntryKeepsNoTable) {
  // Empty hooks stand for a program without the repair. They are global, so the test installs the
  // repair again at its end.
  set_open_face_table_hooks(open_face_table_hooks{});
  smoother_mesh m;
  (void)test::make_tet_block(m, 1, 0.0, 1, 1.0, false);
  open_face_table t;
  log_text().clear();
  EXPECT_EQ(open_face_table_begin(&t, &m, &log_printer), nullptr);
  EXPECT_NE(log_text().find("no open-face repair is installed"), std::string::npos) << log_text();
  EXPECT_EQ(the_fofd, nullptr);
  EXPECT_EQ(t.n_faces, 0);
  // Ending a table whose begin returned null must be harmless.
  open_face_table_end(&t);
  install_open_face_repair();
}

TEST(OpenFaces, ATriangularHoleInTheSurfaceGetsATriangleOfItsNeighboursFamily) {
  smoother_mesh m;
  (void)test::make_tet_block(m, 2, 0.0, 1);
  element* tri = nullptr;
  (void)m.enumerate_elements(
      TRI_3, [](element* e, void* u) { if (!*static_cast<element**>(u)) *static_cast<element**>(u) = e; }, &tri);
  ASSERT_NE(tri, nullptr);
  // Taken before the triangle is removed, so equality after the repair means exactly one was
  // added.
  const int n_tris = m.n_elements(TRI_3);
  tri->disconnect(0);
  m.free_element(tri);
  log_text().clear();
  EXPECT_EQ(fix_open_faces(&m, 0, 0, &log_printer), 0) << log_text();
  EXPECT_NE(log_text().find("adding tri face at"), std::string::npos) << log_text();
  EXPECT_EQ(m.n_elements(TRI_3), n_tris);
  // Each triangle visited overwrites this; the start value of -1 would fail the check if none were
  // visited.
  int fam = -1;
  (void)m.enumerate_elements(TRI_3, [](element* e, void* u) { *static_cast<int*>(u) = e->id(); }, &fam);
  EXPECT_EQ(fam, 1);
}

}  // namespace
}  // namespace gridbrick
