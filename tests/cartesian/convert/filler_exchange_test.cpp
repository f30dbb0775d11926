// The exchange with the external filler: the marked elements written out with their own node
// numbering, and the filler's tetrahedra and pyramids read back and joined to the mesh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/cart_mesh.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

int count_of(unstruct_mesh* m, int type) { return m->n_elements(type); }

// Each test starts from one small mesh of eight points, three marked elements and one unmarked.
// The order of calls matters: write_marked_elements numbers the vertices and fills run_->exchange,
// and both result() and sent() read what it left, so a test writes first and only then builds a
// filler file.
class FillerExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    // The family table is shared by the whole process, so it is emptied here and again in TearDown
    // to keep one test's family numbers out of the next.
    clear_family_table();
    run_ = new CartMesh();
    fluid_ = family_number("FLUID", nullptr, 1);
    run_->resolved.volume_family_number = fluid_;
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/filler_exchange_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mesh_ = std_mesh_create();
    run_->uns_mesh = mesh_;
    // Points 0..5 belong to the marked elements, 6 and 7 only to an unmarked tetrahedron.
    const double p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1},
                            {5, 5, 5}, {6, 5, 5}};
    for (const auto& q : p) {
      base_vertex* v = mesh_->new_vertex();
      v->set_position(vec3(q[0], q[1], q[2]));
      // The index in v_ is the point number used throughout the tests; the vertex's own number
      // changes when the mesh is written or read.
      v_.push_back(v);
    }
    pyramid_ = add(PYRA_5, {0, 1, 2, 3, 4}, 1);
    tetra_ = add(TETRA_4, {0, 1, 3, 5}, 1);
    // Quads are stored row by row in the mesh, so the corner opposite the first comes last: 0, 1,
    // 3, 2 is the square 0-1-2-3.
    quad_ = add(QUAD_4, {0, 1, 3, 2}, 1);
    // It shares points 4 and 2 with the marked pyramid, so touching a marked element must not
    // bring it into the file.
    add(TETRA_4, {4, 6, 7, 2}, 0);
  }
  void TearDown() override {
    // The run points to the mesh, so it goes first, while the mesh still exists.
    delete run_;
    std_mesh_delete(mesh_);
    for (const std::string& f : files_) std::remove(f.c_str());
    // rmdir removes only an empty directory, hence the files are deleted before it.
    rmdir(dir_.c_str());
    clear_family_table();
    set_messages_enabled(1);
  }
  // The nodes are indices into v_, in the mesh's corner order for the type, and the element gets
  // the FLUID family.
  element* add(int type, std::vector<int> nodes, int mark) {
    element* e = mesh_->new_element(type);
    std::vector<base_vertex*> v;
    for (int n : nodes) v.push_back(v_[static_cast<std::size_t>(n)]);
    e->connect(v.data(), mesh_->n_elements(0) - 1, fluid_);
    e->set_mark(mark);
    return e;
  }
  // Registers the path for removal in TearDown. A file created in dir_ without it would keep the
  // directory from being removed.
  std::string file(const char* name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // A filler result: the sent nodes, then the extra ones, then element sections in order.
  struct section {
    int type;
    std::vector<int> nodes;  // n per element
  };
  // A coupling of faces: coarse and fine faces, four slots each.
  using face_coupling = std::pair<std::vector<int>, std::vector<int>>;
  // Node numbers in the sections and couplings are those of the file, from zero: 0 to n_sent - 1
  // are the exchange nodes and n_sent + k is extra[k]. With n_sent = 6, the first extra node is 6.
  // A smaller n_sent gives a file that lacks sent nodes; a larger one than the exchange holds
  // would read past its list.
  std::string result(const char* name, int n_sent, const std::vector<std::vector<double>>& extra,
                     const std::vector<section>& sections, const std::vector<face_coupling>& couplings = {}) {
    const std::string path = file(name);
    const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0);
    std::vector<double> xyz;
    for (int k = 0; k < n_sent; ++k) {
      vec3 q;
      // The coordinates come from the mesh vertices themselves, so the sent nodes return exactly
      // where they were.
      run_->exchange.exchange_nodes[static_cast<std::size_t>(k)]->get_double(q);
      xyz.insert(xyz.end(), q.pt, q.pt + 3);
    }
    for (const auto& q : extra) xyz.insert(xyz.end(), q.begin(), q.end());
    EXPECT_EQ(df_write_nodes(h, static_cast<int>(xyz.size() / 3), xyz.data()), 0);
    for (const section& s : sections) {
      const int n = element_type_nodes(s.type);
      std::vector<int> records;
      for (std::size_t at = 0; at < s.nodes.size(); at += static_cast<std::size_t>(n)) {
        // A record is the family number followed by the nodes, so a TETRA_4 takes five integers
        // and a list of eight nodes becomes two records.
        records.push_back(fluid_);
        records.insert(records.end(), s.nodes.begin() + static_cast<long>(at), s.nodes.begin() + static_cast<long>(at) + n);
      }
      EXPECT_GE(df_write_element_block(h, static_cast<int>(s.nodes.size()) / n, records.data(), s.type), 0);
    }
    for (const face_coupling& c : couplings)
      EXPECT_EQ(df_add_unstruct_coupling(h, static_cast<int>(c.first.size() / 4), c.first.data(),
                                         static_cast<int>(c.second.size() / 4), c.second.data()),
                0);
    // Closed before the path is handed back, because the callers open the file again or cut it
    // short.
    EXPECT_EQ(df_close(h), 0);
    return path;
  }
  // File node numbers of mesh points.
  int sent(int point) const { return v_[static_cast<std::size_t>(point)]->number(); }

  CartMesh* run_ = nullptr;
  std_mesh* mesh_ = nullptr;
  std::vector<base_vertex*> v_;
  element *pyramid_ = nullptr, *tetra_ = nullptr, *quad_ = nullptr;
  int fluid_ = 0;
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FillerExchange, WritesOnlyTheMarkedElementsWithTheFileCornerOrder) {
  const std::string path = file("cavity.uns");
  ASSERT_EQ(write_marked_elements(*run_, path.c_str()), 0);
  EXPECT_EQ(run_->exchange.exchange_node_count, 6);
  // The nodes of the marked elements come first, in element order; the others follow.
  for (int k = 0; k < run_->exchange.exchange_node_count; ++k) EXPECT_EQ(run_->exchange.exchange_nodes[static_cast<std::size_t>(k)]->number(), k);
  EXPECT_GE(v_[6]->number(), 6);
  EXPECT_GE(v_[7]->number(), 6);

  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  // Elements are numbered on from the nodes: nodes 0 to 5 are followed by element 6.
  EXPECT_EQ(df_first_element(h), 6);
  EXPECT_EQ(df_n_elements(h), 3);
  const int first = df_first_element(h);
  int found_quad = 0;
  for (int s = 0; s < df_n_sections(h); ++s) {
    int a = 0, b = -1, type = -1;
    ASSERT_EQ(df_get_section(h, s, &a, &b, &type), 0);
    if (type != QUAD_4) continue;
    // One family number and four nodes.
    int rec[5];
    ASSERT_EQ(df_read_elements(h, a, 1, rec, 0), QUAD_4);
    EXPECT_EQ(rec[0], fluid_);
    // Mesh corners 0, 1, 3, 2 of the quad are points 0, 1, 2, 3: the file lists them cyclically.
    EXPECT_EQ(rec[1], sent(0));
    EXPECT_EQ(rec[2], sent(1));
    EXPECT_EQ(rec[3], sent(2));
    EXPECT_EQ(rec[4], sent(3));
    ++found_quad;
  }
  // Also makes sure that the checks inside the loop ran at all.
  EXPECT_EQ(found_quad, 1);
  EXPECT_GE(first, 0);
  EXPECT_EQ(df_family_pid(h, "FLUID"), fluid_);
  (void)df_close(h);
}

TEST_F(FillerExchange, WritesOnlyCouplingsWhoseVerticesAreInTheFile) {
  auto list = [&](std::vector<int> points) {
    // The slots come from the mesh and the test does not free them.
    base_vertex** slots = mesh_->coupling_storage(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) slots[i] = v_[static_cast<std::size_t>(points[i])];
    return slots;
  };
  // The returned value is the number of couplings so far, hence 1 here and 2 for the next one.
  ASSERT_EQ(mesh_->add_coupling(2, 1, list({0, 1}), 3, 1, list({0, 4, 1})), 1);
  // Point 6 belongs to no marked element.
  ASSERT_EQ(mesh_->add_coupling(2, 1, list({0, 6}), 3, 1, list({0, 4, 6})), 2);
  const std::string path = file("coupled.uns");
  ASSERT_EQ(write_marked_elements(*run_, path.c_str()), 0);
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  int n = -1;
  ASSERT_EQ(df_n_couplings(h, &n), 0);
  ASSERT_EQ(n, 1);
  int coarse_dims[2], fine_dims[2];
  ASSERT_EQ(df_get_n_couplings(h, 0, coarse_dims, fine_dims), 0);
  EXPECT_EQ(coarse_dims[0] * coarse_dims[1], 2);
  EXPECT_EQ(fine_dims[0] * fine_dims[1], 3);
  int fine[3];
  ASSERT_EQ(df_get_coupling_fine(h, 0, fine), 0);
  // The middle fine node is compared by its number in the file, not by its point index.
  EXPECT_EQ(fine[1], sent(4));
  (void)df_close(h);
}

TEST_F(FillerExchange, WritesCouplingsOfFacesWithTheirEmptySlots) {
  // A triangle's fourth slot is empty: the written coupling keeps -1 there.
  auto list = [&](std::vector<int> points) {
    base_vertex** slots = mesh_->coupling_storage(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
      slots[i] = points[i] < 0 ? nullptr : v_[static_cast<std::size_t>(points[i])];
    return slots;
  };
  // One coarse triangle 0-2-4 against the fine triangles 0-1-4 and 1-2-4, four slots for each
  // face.
  ASSERT_EQ(mesh_->add_unstruct_coupling(1, list({0, 2, 4, -1}), 2, list({0, 1, 4, -1, 1, 2, 4, -1})), 1);
  const std::string path = file("faces.uns");
  ASSERT_EQ(write_marked_elements(*run_, path.c_str()), 0);
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  int n = -1, counts[2] = {0, 0};
  ASSERT_EQ(df_n_unstruct_couplings(h, &n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(df_get_unstruct_coupling_size(h, 0, 0, &counts[0]), 0);
  ASSERT_EQ(df_get_unstruct_coupling_size(h, 0, 1, &counts[1]), 0);
  // These two have to be fatal: the arrays below hold exactly one coarse and two fine faces, and
  // more would be written past their ends.
  ASSERT_EQ(counts[0], 1);
  ASSERT_EQ(counts[1], 2);
  int coarse[4], fine[8];
  ASSERT_EQ(df_get_unstruct_coupling(h, 0, 0, coarse), 0);
  ASSERT_EQ(df_get_unstruct_coupling(h, 0, 1, fine), 0);
  EXPECT_EQ(std::vector<int>(coarse, coarse + 4), (std::vector<int>{sent(0), sent(2), sent(4), -1}));
  EXPECT_EQ(std::vector<int>(fine, fine + 8), (std::vector<int>{sent(0), sent(1), sent(4), -1, sent(1), sent(2), sent(4), -1}));
  (void)df_close(h);
}

TEST_F(FillerExchange, UnwritablePathFailsAndLeavesNoFile) {
  // The parent directory does not exist, so the file cannot be created; the path is not registered
  // since nothing should need removing.
  const std::string path = dir_ + "/missing/cavity.uns";
  EXPECT_EQ(write_marked_elements(*run_, path.c_str()), 1);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FillerExchange, ReadsEveryTetraAndPyramidSectionAndSkipsReturnedElements) {
  ASSERT_EQ(write_marked_elements(*run_, file("cavity.uns").c_str()), 0);
  const int n = run_->exchange.exchange_node_count;
  // Taken before the read, which gives the vertices mesh numbers again.
  const int p0 = sent(0), p1 = sent(1), p2 = sent(2), p3 = sent(3), p4 = sent(4), p5 = sent(5);
  // Two new nodes n and n + 1. The first tetra section hands back the marked tetrahedron
  // unchanged and adds one; the pyramid section hands back the marked pyramid and adds one on the
  // new node; a second tetra section adds two more, one of them the marked tetrahedron with its
  // nodes in another order (a new element).
  const std::string path =
      result("filled.uns", n, {{0.5, 0.5, 2}, {2, 2, 2}},
             {{TETRA_4, {p0, p1, p3, p5, p1, p2, p3, n}},
              {PYRA_5, {p0, p1, p2, p3, p4, p0, p1, p2, p3, n + 1}},
              {TETRA_4, {p4, n, n + 1, p2, p1, p0, p3, p5}}},
             {{{p0, p2, p4, -1}, {p0, n, p4, -1, n, p2, p4, -1}}});
  const int tetras = count_of(mesh_, TETRA_4), pyramids = count_of(mesh_, PYRA_5), verts = mesh_->n_vertices();
  ASSERT_EQ(read_filler_volume(*run_, path.c_str()), 0);
  // Of the four tetrahedra in the file, only the one with the same nodes in the same order counts
  // as returned.
  EXPECT_EQ(count_of(mesh_, TETRA_4), tetras + 3);
  EXPECT_EQ(count_of(mesh_, PYRA_5), pyramids + 1);
  ASSERT_EQ(mesh_->n_vertices(), verts + 2);
  // The coupling of faces joins the mesh on the mesh's vertices, the new node among them.
  ASSERT_EQ(mesh_->n_couplings(), 1);
  struct seen_coupling {
    int kind = -1, coarse = 0, fine = 0;
    std::vector<base_vertex*> slots;
  } seen;
  // The callback is a plain function without captures, so its results travel through the user
  // pointer; coarse slots are stored first, then the fine ones.
  mesh_->enumerate_couplings(
      [](coupling_info* c, void* user) {
        auto* s = static_cast<seen_coupling*>(user);
        s->kind = c->kind;
        s->coarse = c->n_coarse_entries();
        s->fine = c->n_fine_entries();
        s->slots.assign(c->coarse, c->coarse + c->n_coarse_entries());
        s->slots.insert(s->slots.end(), c->fine, c->fine + c->n_fine_entries());
      },
      &seen);
  EXPECT_EQ(seen.kind, 1);
  EXPECT_EQ(seen.coarse, 4);
  EXPECT_EQ(seen.fine, 8);
  // New nodes are appended to the mesh: with eight vertices before the read, file node 6 becomes
  // vertex 8 and file node 7 becomes vertex 9.
  base_vertex* const node_n = mesh_->lookup_vertex(verts);
  EXPECT_EQ(seen.slots, (std::vector<base_vertex*>{v_[0], v_[2], v_[4], nullptr, v_[0], node_n, v_[4], nullptr, node_n,
                                                  v_[2], v_[4], nullptr}));
  base_vertex* added = mesh_->lookup_vertex(verts + 1);
  vec3 q;
  added->get_double(q);
  EXPECT_EQ(q.pt[0], 2.0);
  // The new vertex carries its mesh number, 9, and no longer its file number, 7.
  EXPECT_EQ(added->number(), verts + 1);
  EXPECT_EQ(added->dim(), 3);
  // The new elements carry the volume family and mark 1.
  struct marked_count {
    int family;
    int count;
  } new_marked{run_->resolved.volume_family_number, 0};
  mesh_->enumerate_elements(
      0,
      [](element* e, void* user) {
        auto* c = static_cast<marked_count*>(user);
        if (e->mark() == 1 && e->id() == c->family) ++c->count;
      },
      &new_marked);
  // Three marked elements from SetUp plus three new tetrahedra and one new pyramid; the unmarked
  // tetrahedron stays out of the count.
  EXPECT_EQ(new_marked.count, 3 + 4);
}

TEST_F(FillerExchange, BadResultFilesFailNamingTheFileAndAddNothing) {
  ASSERT_EQ(write_marked_elements(*run_, file("cavity.uns").c_str()), 0);
  const int n = run_->exchange.exchange_node_count;
  const std::string fewer = result("fewer.uns", n - 1, {}, {});
  const std::string out_of_range = result("range.uns", n, {}, {{TETRA_4, {0, 1, 2, n + 7}}});
  const std::string repeated = result("repeated.uns", n, {}, {{TETRA_4, {0, 1, 1, 2}}});
  // The tetrahedron is good and only the coupling is bad, so this shows that elements are not
  // added before the couplings have been checked.
  const std::string far_coupling = result("far_coupling.uns", n, {}, {{TETRA_4, {0, 1, 2, 3}}}, {{{0, 1, 2, -1}, {0, 1, n + 3, -1}}});
  // An empty slot is accepted as the fourth of a triangle, but here it is the second.
  const std::string empty_corner = result("empty_corner.uns", n, {}, {{TETRA_4, {0, 1, 2, 3}}}, {{{0, -1, 2, -1}, {0, 1, 2, -1}}});
  // A good file cut short inside its elements.
  const std::string cut = result("cut.uns", n, {{3, 3, 3}}, {{TETRA_4, {0, 1, 2, n, 0, 2, 3, n}}});
  {
    FILE* f = std::fopen(cut.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    ASSERT_EQ(truncate(cut.c_str(), size / 2), 0);
  }
  const std::string missing = dir_ + "/none.uns";
  std::string printed;
  // The error text is part of what is tested, and SetUp had turned messages off.
  set_messages_enabled(1);
  // One mesh serves all the files, since a refused file must leave it as it was; the counts are
  // taken afresh for each.
  for (const std::string& path : {fewer, out_of_range, repeated, far_coupling, empty_corner, cut, missing}) {
    SCOPED_TRACE(path);
    const int elements = mesh_->n_elements(0), verts = mesh_->n_vertices(), couplings = mesh_->n_couplings();
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_filler_volume(*run_, path.c_str()), 1);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error: " + path), std::string::npos) << printed;
    EXPECT_EQ(mesh_->n_elements(0), elements);
    EXPECT_EQ(mesh_->n_vertices(), verts);
    EXPECT_EQ(mesh_->n_couplings(), couplings);
  }
  set_messages_enabled(0);
}

}  // namespace
}  // namespace gridbrick
