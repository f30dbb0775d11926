// Cutter operations on an in-memory box mesh with the nested-cube model read from its geodef:
// opaque faces on one and four threads, face orientation, the keep test, the fill on the model
// with its forest kept by the console command, circular marker chains, the region box of a run,
// orphan regions of two separate pieces, undecided opaque tests, write command paths and face
// families out of range.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cutter/containment.h"
#include "cutter/cut_mesh_output.h"
#include "cutter/cutter_faces.h"
#include "cutter/cutter_run.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/flood_fill.h"
#include "cutter/leak_search.h"
#include "cutter/missing_faces.h"
#include "cutter/opaque_faces.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "mesh/domain_file.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// mkdtemp rewrites the X's in place, so the template has to be a writable local array. The result
// points into that array and is copied into the returned string before the array goes. On failure
// the answer is an empty string, which TearDown tests before it deletes anything.
std::string temp_dir() {
  char tmpl[] = "/tmp/cutter_modelXXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// Fixture for tests that share the program-wide model, family table, cutter state, edge table and
// tetrahedron arrays. SetUp and TearDown both reset these, so no test depends on what an earlier
// one left. The box is a member, so each test starts on a new mesh.
class CutterModel : public testing::Test {
 protected:
  void SetUp() override {
    // The old model and family table go before the geodef is read, so family numbers looked up
    // later by name come from this reading alone.
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    dir = temp_dir();
    ASSERT_TRUE(test::write_nested(dir, opts));
    ASSERT_EQ(read_model((dir + "/nested.geodef").c_str(), 0.0, &test::capture_printer, 0, 0, 0, nullptr), 0);
    // Vertices on the outer cube 0..4 or the inner cube 1..3 are given dimension 2. Tests below
    // take dimension 3 to mean a volume node, so the marking has to agree with the surfaces in the
    // geodef.
    for (std::size_t i = 0; i < box.verts.size(); ++i) {
      const vec3 p = box.verts[i]->position();
      if (test::on_box(p, 0.0, 4.0) || test::on_box(p, 1.0, 3.0)) box.verts[i]->set_dim(2);
    }
    cutter_state& st = the_cutter_state();
    // The whole state is replaced first; assigned any later, the fresh object would wipe the
    // printer and mesh set on the next lines.
    st = cutter_state{};
    st.printer = &test::capture_printer;
    st.mesh = box.mesh.get();
    st.periodic_count = 0;
    // Cleared after read_model, which prints through the same capture, so that a test searches
    // only text from its own calls.
    test::captured().clear();
    edge_table_delete();
    edge_table_build(*box.mesh, 0);
    tet_arrays_init(*box.mesh);
  }
  // Undoes SetUp, including a SetUp that stopped at an assertion. The error_code form of
  // remove_all reports a failed delete without throwing.
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    free_containment();
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    pj_delete_model(0);
    clear_family_table();
  }
  // Lists each triangle as three node numbers and its family, in the mesh's own order. Comparing
  // two lists therefore also compares vertex order within a face and the order in which faces were
  // created.
  std::vector<std::array<int, 4>> face_list() {
    std::vector<std::array<int, 4>> out;
    for (element* f : box.elements(TRI_3))
      out.push_back({f->vert(0)->number(), f->vert(1)->number(), f->vert(2)->number(), f->id()});
    return out;
  }
  test::nested_options opts;
  std::string dir;
  // Eight cells a side over 0..4 give a spacing of 0.5, so index i lies at 0.5 * i. The inner cube
  // 1..3 covers indices 2..6, four cells a side. With six tetrahedra to a cell the mesh has 8 * 8
  // * 8 * 6 = 3072.
  test::cutter_box box{8, 0.0, 4.0};
};

TEST_F(CutterModel, OpaqueFacesAreTheSameOnOneAndFourThreads) {
  the_cutter_state().threads = 1;
  // Six sides with two triangles to a cell square: 6 * 64 * 2 = 768 on the outer cube and 6 * 16 *
  // 2 = 192 on the inner one, 960 together.
  EXPECT_EQ(compute_opaque_faces(*box.mesh, 0), 6 * 8 * 8 * 2 + 6 * 4 * 4 * 2);
  const auto one = face_list();
  // The second computation has to begin without faces and with vertex marks at 0; otherwise
  // leftovers of the first could hide or cause a difference between the thread counts.
  remove_all_faces(*box.mesh);
  for (base_vertex* v : box.verts) v->set_mark(0);
  the_cutter_state().threads = 4;
  EXPECT_EQ(compute_opaque_faces(*box.mesh, 0), int(one.size()));
  // Decided on the workers, created in the order the vertices were collected: the same faces in
  // the same order (and so the same element numbers) on any thread count.
  std::vector<std::array<int, 4>> four = face_list();
  EXPECT_EQ(one, four);
  int outer = 0, inner = 0;
  // The conditional picks which counter to raise. Whatever is not OUTER counts as inner, so a face
  // with a wrong family upsets one of the two totals below.
  for (const auto& f : one) (f[3] == family_number("OUTER", nullptr, 0) ? outer : inner) += 1;
  EXPECT_EQ(outer, 6 * 8 * 8 * 2);
  EXPECT_EQ(inner, 6 * 4 * 4 * 2);
}

TEST_F(CutterModel, OverlappingTetrahedraAreReported) {
  // A volume node next to the inner box pushed through the box's side: the tetrahedra around it
  // fold over their neighbours.
  base_vertex* v = box.at(3, 3, 3);
  ASSERT_EQ(v->dim(), 3);
  // The node at index 3 sits at 1.5, so the shift takes x from 1.5 to 0.7, beyond the inner side
  // at x = 1. The assertion above makes sure it is a volume node and not one on a surface.
  v->set_internal(v->position() + vec3(-0.8, 0.0, 0.0));
  // These messages are looked for on the process's standard output, not in the text collected by
  // capture_printer.
  testing::internal::CaptureStdout();
  (void)compute_opaque_faces(*box.mesh, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("orientation error near"), std::string::npos) << out;
  EXPECT_NE(out.find("between cells"), std::string::npos);
  EXPECT_NE(out.find("Warning: input mesh has overlapping elements"), std::string::npos);
}

TEST_F(CutterModel, CreatedFaceTurnsLikeItsSurface) {
  const int inner = family_number("INNER", nullptr, 0);
  // A face of the inner box's side x = 1, given in both orders: the stored normal points out of
  // the inner box (-x) like the surface's triangles.
  base_vertex* a = box.at(2, 2, 2);
  base_vertex* b = box.at(2, 3, 2);
  base_vertex* c = box.at(2, 3, 3);
  for (int order = 0; order < 2; ++order) {
    // Pass 0 gives a, b, c and pass 1 gives a, c, b. Their normals are opposite, so at least one
    // pass needs create_face to turn the triangle.
    base_vertex* n[3] = {a, order ? c : b, order ? b : c};
    element* f = create_face(*box.mesh, n, inner, 1);
    ASSERT_NE(f, nullptr);
    const vec3 p0 = f->vert(0)->position(), p1 = f->vert(1)->position(), p2 = f->vert(2)->position();
    // The two edge vectors lie in the plane x = 1, so the cross product has only an x component,
    // of size 0.25. Its sign alone tells which way the face looks.
    EXPECT_LT((p1 - p0).cross(p2 - p0).pt[0], 0.0) << order;
    EXPECT_EQ(create_face(*box.mesh, n, inner, 1), f);  // an existing face is returned unchanged
    base_vertex* d[3] = {a, b, c};
    // The face has to be gone before the next pass, or create_face would return the existing one
    // and the second order would go untested.
    EXPECT_EQ(destroy_face(*box.mesh, d, 1), 1);
  }
}

TEST_F(CutterModel, KeepTestTable) {
  base_vertex* n[3] = {box.at(2, 2, 2), box.at(2, 3, 2), box.at(2, 3, 3)};
  element* f = create_face(*box.mesh, n, family_number("INNER", nullptr, 0), 1);
  element* t[2];
  // Two tetrahedra are required: the keep test compares the families on both sides, and a face on
  // the outer hull would have just one.
  ASSERT_EQ(face_tets(f, 2, t, 0, nullptr, nullptr, 1), 2);
  // f1 and f2 are the families on the two sides. Different families keep the face, equal ones do
  // not. keep_all also keeps a face inside one family, as 1/1 shows, but not one between two
  // tetrahedra of family 0.
  struct row {
    int f1, f2, keep_all, expect;
    bool leave_two_out;
  } rows[] = {{1, 1, 0, 0, false}, {1, 2, 0, 1, false}, {3, 0, 0, 1, false}, {0, 0, 0, 0, false},
              {1, 1, 1, 1, false}, {0, 0, 1, 0, false}, {2, 0, 0, 0, true},  {2, 1, 0, 1, true}};
  for (const row& r : rows) {
    t[0]->set_id(r.f1);
    t[1]->set_id(r.f2);
    the_cutter_state().keep_all_faces = r.keep_all;
    // Indexed by family number, with family 2 left out. A left-out family counts like the outside:
    // 2/0 no longer has a boundary, while 2/1 still has one because family 1 remains.
    const unsigned char sel[4] = {1, 1, 0, 1};
    EXPECT_EQ(face_on_material_boundary(f, r.leave_two_out ? sel : nullptr, 4), r.expect)
        << r.f1 << " " << r.f2 << " keep_all " << r.keep_all;
  }
}

TEST_F(CutterModel, FillCommandKeepsTheMarkerForest) {
  (void)compute_opaque_faces(*box.mesh, 0);
  // Command words are passed as char*, so they are writable arrays and not string literals, and
  // the list ends with a null pointer as argv does.
  char w0[] = "ff";
  char* argv[] = {w0, nullptr};
  EXPECT_EQ(flood_fill_command(1, argv, nullptr, &test::capture_printer), 0) << test::captured();
  EXPECT_NE(test::captured().find("element(s) are in part FLUID"), std::string::npos);
  int with_marker = 0;
  for (element* t : box.tets())
    if (get_marker_tet(t)) ++with_marker;
  // Every FLUID tetrahedron but the seed was reached from another one.
  EXPECT_EQ(with_marker, 8 * 8 * 8 * 6 / 64 * 56 - 1);
  char bad[] = "bogus";
  char* argv2[] = {w0, bad, nullptr};
  EXPECT_EQ(flood_fill_command(2, argv2, nullptr, &test::capture_printer), 1);
  EXPECT_NE(test::captured().find("Usage: ff [autovol]"), std::string::npos);
}

TEST_F(CutterModel, CircularMarkerChainsStop) {
  std::vector<element*> t = box.tets();
  // Every tetrahedron gets a positive family first, so the loop is the only thing wrong with the
  // chain. The unmarked case further down changes a single id.
  for (element* e : t) e->set_id(1);
  // Three links close a ring, 0 to 1 to 2 and back to 0. A walk that only waits for an element
  // without a marker would never end here, so both checkers have to notice the repeat.
  set_marker_tet(t[0], t[1]);
  set_marker_tet(t[1], t[2]);
  set_marker_tet(t[2], t[0]);
  EXPECT_EQ(check_marker_chain(t[0]), 1);
  EXPECT_NE(test::captured().find("marker list is circular"), std::string::npos);
  test::captured().clear();
  EXPECT_EQ(check_path_to_root(t[0], *box.mesh), nullptr);
  EXPECT_NE(test::captured().find("marker list is circular"), std::string::npos);
  // Opens the ring at its last element, so the chain now ends there, and then gives that end the
  // id -1. The chain is finite but leads to an unmarked root, which is a different error with its
  // own message.
  set_marker_tet(t[2], nullptr);
  t[2]->set_id(-1);
  test::captured().clear();
  EXPECT_EQ(check_marker_chain(t[0]), 1);
  EXPECT_NE(test::captured().find("marker is unmarked!"), std::string::npos);
}

TEST_F(CutterModel, RunUsesTheGivenBoxElseTheGeometrySetsBox) {
  cutter_options o;
  cutter_options_init(o);
  o.mesh = box.mesh.get();
  o.batch = 1;
  o.auto_orphan = 0;
  o.printer = &test::capture_printer;
  // The options hold only a pointer to this array, so it has to outlive the run. It differs from
  // the geometry's 0..4 box in all six values, so the two sources cannot be confused.
  const float given[6] = {-1, -2, -3, 5, 6, 7};
  o.bbox = given;
  int warning = 0;
  EXPECT_EQ(cutter_run(o, &warning), 0) << test::captured();
  for (int d = 0; d < 6; ++d) EXPECT_EQ(the_cutter_state().region_box[d], given[d]);
  o.bbox = nullptr;
  EXPECT_EQ(cutter_run(o, &warning), 0) << test::captured();
  const float expect[6] = {0, 0, 0, 4, 4, 4};
  for (int d = 0; d < 6; ++d) EXPECT_FLOAT_EQ(the_cutter_state().region_box[d], expect[d]);
  // The console takes the same box; registering only, it leaves its frame for the caller.
  o.batch = 0;
  o.interactive = 0;
  // A value neither box contains. The final comparison then passes only if this run stores the box
  // again, not because the previous run left the right one.
  the_cutter_state().region_box[0] = 99.0f;
  const int depth = command_frame_depth();
  EXPECT_EQ(cutter_run(o, &warning), 0);
  EXPECT_EQ(command_frame_depth(), depth + 1);
  EXPECT_EQ(command_count() >= cutter_command_count, true);
  // The depth check above showed one frame more than before. Unless it is popped here, the
  // registered commands would stay on the stack for later tests.
  pop_command_frame();
  for (int d = 0; d < 6; ++d) EXPECT_FLOAT_EQ(the_cutter_state().region_box[d], expect[d]);
}

TEST_F(CutterModel, PointsMadeByTheRunAreDeletedAtItsEnd) {
  cutter_options o;
  cutter_options_init(o);
  o.mesh = box.mesh.get();
  o.batch = 1;
  o.auto_orphan = 0;
  o.delete_added_points = 1;
  o.printer = &test::capture_printer;
  const int before = pj_n_material_points();
  int warning = 0;
  EXPECT_EQ(cutter_run(o, &warning), 0) << test::captured();
  // Auto-volume gave the inner box a material point of its own; the run deletes it again.
  EXPECT_NE(test::captured().find("Adding new material point CREATED_MATERIAL_"), std::string::npos);
  int existing = 0;
  // The point count only bounds the index; each index is asked whether its point exists, so a
  // deleted point that still occupies an index is not counted.
  for (int i = 0; i < pj_n_material_points(); ++i) existing += pj_material_point_exists(i) ? 1 : 0;
  EXPECT_EQ(existing, before);
  EXPECT_GE(pj_material_point_index("FLUID"), 0);
}

TEST_F(CutterModel, MissingTriangleIsAddedInTheFirstPass) {
  (void)compute_opaque_faces(*box.mesh, 0);
  base_vertex* n[3] = {box.at(2, 2, 2), box.at(2, 3, 2), box.at(2, 3, 3)};
  ASSERT_EQ(destroy_face(*box.mesh, n, 1), 1);
  // On a closed surface no edge is open. Taking out one triangle leaves its three edges with a
  // single user each, which is the smallest hole the repair can find.
  EXPECT_EQ(edge_table_n_open(), 3);
  test::captured().clear();
  add_missing_faces(*box.mesh, 0);
  // Passes repeat until one adds nothing: the first closes the hole with one face, the second
  // finds no open edge and ends the loop. The exact text pins both the count and the order of
  // passes.
  EXPECT_NE(test::captured().find("adding missing faces\n1 faces added\n0 faces added\n"), std::string::npos)
      << test::captured();
  element* f = find_face(n[0], n[1], n[2]);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(face_added_later(f));
  EXPECT_EQ(f->id(), family_number("INNER", nullptr, 0));
  EXPECT_EQ(edge_table_n_open(), 0);
  // A closed surface: one pass, nothing added.
  test::captured().clear();
  add_missing_faces(*box.mesh, 0);
  EXPECT_EQ(test::captured(), "adding missing faces\n0 faces added\n");
}

TEST_F(CutterModel, DanglingFinIsRemoved) {
  (void)compute_opaque_faces(*box.mesh, 0);
  const int before = box.mesh->n_elements(TRI_3);
  // A fin on a surface edge of the inner box's side x = 1 (then used three times) reaching a
  // node off the surface: two new open edges.
  base_vertex* a = box.at(2, 2, 2);
  base_vertex* b = box.at(2, 3, 2);
  ASSERT_EQ(edge_count(a, b), 2);
  base_vertex* c = nullptr;
  element* e = nullptr;
  // Walks the elements around a for a tetrahedron that also contains b, and takes a volume node of
  // it as the fin's tip. a and b have dimension 2, so neither can be picked. Since the three nodes
  // belong to one tetrahedron, the fin is a real face of the mesh.
  for (int li = vertex_incidence_first(a, e); e && !c; li = vertex_incidence_next(e, li)) {
    if (e->type() != TETRA_4) continue;
    bool has_b = false;
    for (int k = 0; k < 4; ++k) has_b = has_b || e->vert(k) == b;
    if (!has_b) continue;
    for (int k = 0; k < 4; ++k)
      if (e->vert(k)->dim() == 3) c = e->vert(k);
  }
  ASSERT_NE(c, nullptr);
  base_vertex* fin[3] = {a, b, c};
  ASSERT_NE(create_face(*box.mesh, fin, 1, 1), nullptr);
  ASSERT_EQ(edge_count(a, b), 3);
  // The fin's edges to c have one user each, while edge a-b has three. The removal has to take the
  // fin and leave the two surface faces on a-b, which the unchanged face count confirms.
  remove_dangling_faces(*box.mesh);
  EXPECT_EQ(find_face(a, b, c), nullptr);
  EXPECT_EQ(box.mesh->n_elements(TRI_3), before);
}

TEST_F(CutterModel, ConnectingATetrahedronInvalidatesTheContainment) {
  const float region[6] = {0, 0, 0, 4, 4, 4};
  int regions = 0;
  ASSERT_EQ(find_containing_tets(*box.mesh, region, 0, &test::capture_printer, &regions), 0);
  ASSERT_NE(the_cutter_state().containment, nullptr);
  EXPECT_NE(containment_tet(pj_material_point_index("FLUID")), nullptr);
  element* t = box.tets()[5];
  // The nodes are saved before the disconnect so that the tetrahedron can be rebuilt with the same
  // nodes, number and family. The containment is dropped even though the mesh ends up as it was:
  // connecting alone invalidates it.
  base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
  t->disconnect(0);
  t->connect(n, t->number(), t->id());
  EXPECT_EQ(the_cutter_state().containment, nullptr);
}

TEST_F(CutterModel, AnOnlyOrphanPointIsTakenAsTheActiveRegion) {
  const int fluid = pj_material_point_index("FLUID");
  // Family 0 makes the model's only point an orphan. With automatic volumes and orphan points
  // switched off, no other point can supply a live region, so the run has to promote this one to
  // family 1.
  pj_set_material_point_family(fluid, 0);
  cutter_options o;
  cutter_options_init(o);
  o.mesh = box.mesh.get();
  o.batch = 1;
  o.auto_orphan = 0;
  o.auto_volume = 0;
  o.printer = &test::capture_printer;
  int warning = 0;
  EXPECT_EQ(cutter_run(o, &warning), 0) << test::captured();
  EXPECT_NE(test::captured().find("Assuming the material point indicates an active region"), std::string::npos);
  EXPECT_EQ(pj_material_point_family(fluid), 1);
}

TEST_F(CutterModel, WithoutMaterialPointsEverythingIsLive) {
  pj_delete_material_point(pj_material_point_index("FLUID"));
  cutter_options o;
  cutter_options_init(o);
  o.mesh = box.mesh.get();
  o.batch = 1;
  o.auto_orphan = 0;
  o.auto_volume = 0;
  o.printer = &test::capture_printer;
  int warning = 0;
  // The run answers 1 because nothing says which region is wanted, yet it still leaves a usable
  // mesh: the loop below expects every tetrahedron in family LIVE.
  EXPECT_EQ(cutter_run(o, &warning), 1);
  EXPECT_NE(test::captured().find("There is no material point defined in the CAD model."), std::string::npos);
  EXPECT_NE(test::captured().find("Consider turning on auto_volume."), std::string::npos);
  const int live = family_number("LIVE", nullptr, 0);
  ASSERT_GT(live, 0);
  for (element* t : box.tets()) EXPECT_EQ(t->id(), live);
}

TEST_F(CutterModel, UndecidedOpaqueTestIsNotOpaque) {
  // Twins that form no face: the periodic test cannot find the face's other copy.
  base_vertex* n[3] = {box.at(2, 2, 2), box.at(2, 3, 2), box.at(2, 3, 3)};
  // These nodes lie at 3, 3.5 and 4 on the cube's diagonal, in one straight line, so no triangle
  // of the mesh can join them.
  base_vertex* far[3] = {box.at(6, 6, 6), box.at(7, 7, 7), box.at(8, 8, 8)};
  for (int i = 0; i < 3; ++i) n[i]->set_ptwin(far[i]);
  // A marker value: an undecided answer must leave the caller's family variable untouched.
  int family = -7;
  test::captured().clear();
  EXPECT_EQ(is_opaque(n, box.at(1, 2, 2), box.at(3, 3, 3), 1, &family, 0), FACE_UNDECIDED);
  EXPECT_EQ(family, -7);
  for (int i = 0; i < 3; ++i) n[i]->set_ptwin(nullptr);
}

TEST_F(CutterModel, WriteCommandPathForms) {
  (void)compute_opaque_faces(*box.mesh, 0);
  int warning = 0;
  // Filling comes first so that the tetrahedra carry families before the write command has to
  // choose what to save.
  EXPECT_EQ(flood_fill_mesh(box.mesh.get(), nullptr, 0, 1, 0, &test::capture_printer, &warning, nullptr, nullptr, 0, 0),
            0);
  // The cases in order: a bare name lands in the directory of the output path; a full path needs
  // no output path; no name from either source is a usage error; "filename" without its word is
  // one even when an output path exists; a bad part number is reported but the file is still
  // saved.
  struct row {
    std::string output_path;
    std::vector<std::string> words;
    std::string saved;  // empty: the usage line and 1
  } rows[] = {
      {dir + "/sub/cut.uns", {"filename", "a.uns"}, dir + "/sub/a.uns"},
      {"", {"filename", dir + "/b.uns"}, dir + "/b.uns"},
      {"", {"not_orfn"}, ""},
      {dir + "/c.uns", {"filename"}, ""},
      {dir + "/d.uns", {"not_orfn", "99"}, dir + "/d.uns"},
  };
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  for (const row& r : rows) {
    the_cutter_state().output_path = r.output_path;
    std::vector<std::string> words = {"wf"};
    words.insert(words.end(), r.words.begin(), r.words.end());
    // The pointers lead into the strings of words, so words must not grow or change once this list
    // is built.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    test::captured().clear();
    const int rc = write_file_command(int(words.size()), argv.data(), nullptr, &test::capture_printer);
    if (r.saved.empty()) {
      EXPECT_EQ(rc, 1) << r.output_path;
      EXPECT_NE(test::captured().find("Usage: wf [not_orfn] [filename name] [only_surface] family_nums ..."),
                std::string::npos)
          << test::captured();
    } else {
      EXPECT_EQ(rc, 0) << test::captured();
      EXPECT_NE(test::captured().find("saving to " + r.saved + "\n"), std::string::npos) << test::captured();
      // The message alone does not prove a file was written, so it is opened again as an
      // unstructured file.
      const df_handle h = df_open(r.saved.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
      EXPECT_GE(h, 0) << r.saved;
      if (h >= 0) (void)df_close(h);
    }
  }
  // The capture is cleared for each row, so this text can only come from the last one, which
  // passed 99 and still returned 0.
  EXPECT_NE(test::captured().find("Part number 99 out of range"), std::string::npos);
}

TEST_F(CutterModel, FaceFamilyOutOfRangeIsReportedNotIndexed) {
  (void)compute_opaque_faces(*box.mesh, 0);
  int warning = 0;
  ASSERT_EQ(flood_fill_mesh(box.mesh.get(), nullptr, 0, 1, 0, &test::capture_printer, &warning, nullptr, nullptr, 0, 0),
            0);
  // 1 << 30 is far above the highest family, while sel has just highest + 1 entries. Used as an
  // index, this id would read far outside the array; the writer has to report it and still finish
  // with 0.
  box.elements(TRI_3)[0]->set_id(1 << 30);
  const int highest = family_max_number();
  std::vector<unsigned char> sel(std::size_t(highest + 1), 1);
  test::captured().clear();
  EXPECT_EQ(write_cut_mesh(*box.mesh, (dir + "/range.uns").c_str(), 0, highest, sel.data()), 0);
  EXPECT_NE(test::captured().find("unexpected face id"), std::string::npos) << test::captured();
  // The mesh is numbered 0 .. n-1 again, the written nodes (all of them here) first.
  std::vector<int> seen(box.verts.size(), 0);
  for (base_vertex* v : box.verts) {
    ASSERT_GE(v->number(), 0);
    ASSERT_LT(v->number(), int(seen.size()));
    ++seen[std::size_t(v->number())];
  }
  // Numbers within 0 .. n-1 and each seen exactly once make the numbering a permutation, without
  // gaps or duplicates.
  for (int k : seen) EXPECT_EQ(k, 1);
  // Surface nodes come first in the file: the volume nodes are numbered last.
  int first_volume = int(seen.size());
  for (base_vertex* v : box.verts)
    if (v->dim() == 3) first_volume = std::min(first_volume, v->number());
  for (base_vertex* v : box.verts)
    if (v->dim() < 3) {
      EXPECT_LT(v->number(), first_volume);
    }
}

TEST_F(CutterModel, NodePairsAreOrderedByNumber) {
  base_vertex* a = box.at(0, 0, 0);
  base_vertex* b = box.at(1, 0, 0);
  const int na = a->number(), nb = b->number();
  a->set_number(9000);
  b->set_number(10);
  // With a at 9000 and b at 10 the entry stores b first, although a was passed first.
  edge_entry* e = edge_table_add(a, b, 1);
  EXPECT_EQ(e->node[0], b);
  a->set_number(5);
  // Lowering a to 5 reverses the order, but the entry was stored under the old numbers. The rehash
  // has to come before the lookup; afterwards a is first, and asking with b, a finds the same
  // entry.
  edge_table_rehash();
  EXPECT_EQ(edge_table_find(b, a)->node[0], a);
  // The original numbers come back and the table is rehashed once more, so TearDown meets a table
  // that agrees with the mesh.
  a->set_number(na);
  b->set_number(nb);
  edge_table_rehash();
}

// Two pieces of mesh without a common node, every vertex outside the region box: one orphan
// point for each.
TEST(CutterRegions, TwoSeparatePiecesGetTwoOrphanPoints) {
  // This test runs without the fixture, so it clears the shared model and family table itself,
  // here and again at its end.
  pj_delete_model(0);
  clear_family_table();
  (void)pj_model_ensure();
  test::cutter_box box(3, 0.0, 3.0);
  for (element* t : box.tets()) {
    vec3 c;
    t->centroid(c);
    // Cells have size 1, so this removes the middle slab. The pieces left span x from 0 to 1 and
    // from 2 to 3 and share no node, so neither can be reached from the other.
    if (c.pt[0] > 1.0 && c.pt[0] < 2.0) {
      t->disconnect(0);
      box.mesh->free_element(t);
    }
  }
  cutter_state& st = the_cutter_state();
  st = cutter_state{};
  st.printer = &test::capture_printer;
  test::captured().clear();
  // Built only after the slab is gone, so that the arrays describe the two remaining pieces.
  tet_arrays_init(*box.mesh);
  // Vertices have whole-number coordinates 0 to 3, so a box from 1.2 to 1.8 holds none of them.
  const float region[6] = {1.2f, 1.2f, 1.2f, 1.8f, 1.8f, 1.8f};
  int regions = 0;
  EXPECT_EQ(find_containing_tets(*box.mesh, region, 1, &test::capture_printer, &regions), 0);
  EXPECT_EQ(regions, 2);
  EXPECT_GE(pj_material_point_index("ORFN/-1"), 0);
  EXPECT_GE(pj_material_point_index("ORFN/-2"), 0);
  EXPECT_NE(test::captured().find("2 contiguous regions discovered"), std::string::npos) << test::captured();
  // A second search in the same run finds the table valid and creates nothing.
  EXPECT_EQ(find_containing_tets(*box.mesh, region, 1, &test::capture_printer, &regions), 0);
  // The model began without points, so 2 means one orphan point for each piece and none added by
  // the second search.
  EXPECT_EQ(pj_n_material_points(), 2);
  free_containment();
  tet_arrays_free();
  st = cutter_state{};
  pj_delete_model(0);
  clear_family_table();
}

}  // namespace
}  // namespace gridbrick
