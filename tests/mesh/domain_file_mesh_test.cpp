// Whole meshes through domain files: the writer's layout and order, reading back every element
// type with families, fields, couplings and twins, and the refusal of damaged files.
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh/df_projection.h"
#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh_test_util.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using testing_mesh::add_element;
using testing_mesh::add_vertex;

// Gathers what the library prints. The print callback has no argument for user data, so the text
// has to live in a global; SetUp empties it, and tests that read several files clear it in
// between.
std::string g_printed;
int capture(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  // A message longer than the buffer is cut to 4095 characters, while n is still the length it
  // would have had.
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_printed += buf;
  return n;
}

// Lets a unique_ptr release a mesh through the library's own delete function, so a test that stops
// at a failed ASSERT does not leak it.
struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using mesh_ptr = std::unique_ptr<std_mesh, mesh_deleter>;

// Gives each test an empty family table, an empty message log and a temporary directory of its
// own. Tests name their files through path(), go through write() and read() for whole meshes, and
// use slurp() and spit() where the raw bytes matter.
class DomainFileMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    // The family table is shared by the whole process. Without clearing it, the numbers handed out
    // would depend on which tests ran before, and triangle_mesh() could not count on WALL getting
    // 1.
    clear_family_table();
    g_printed.clear();
    char tmpl[] = "/tmp/gb_dfm_test_XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the template must be a writable
    // array and is copied to dir_ after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes an empty directory only, so the files go first. A name listed twice or a file
    // that was not created just makes remove fail, which is ignored.
    for (const std::string& p : made_) std::remove(p.c_str());
    rmdir(dir_.c_str());
    clear_family_table();
  }
  // Records the name before the file exists, so whatever a test later creates there is removed by
  // TearDown.
  std::string path(const char* name) {
    std::string p = dir_ + "/" + name;
    made_.push_back(p);
    return p;
  }
  // Writes m to a new file; answers the writer's result.
  int write(unstruct_mesh* m, const std::string& p, const int* pid_filter = nullptr) {
    df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    std::string err;
    // The writer's answer is returned for the test to judge, while a failed open or close is
    // reported here. The error text stays local; a test that needs it calls write_domain_file
    // itself.
    const int ok = write_domain_file(m, h, nullptr, pid_filter, 0, nullptr, 0, &err);
    EXPECT_EQ(df_close(h), 0) << df_last_error();
    return ok;
  }
  // Reads a file into a new mesh; answers the reader's result.
  int read(const std::string& p, mesh_ptr& out, int quiet = 0) {
    // The new mesh is in place before the file is opened, so even after a failed open the caller
    // has an empty mesh to inspect.
    out.reset(std_mesh_create());
    df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
    if (h < 0) {
      // An open error goes to the same log as the reader's messages, so tests look in one place no
      // matter which of the two steps refused the file.
      g_printed += df_last_error();
      return 0;
    }
    const int ok = read_domain_file(out.get(), h, capture, quiet, 0);
    (void)df_close(h);
    return ok;
  }
  std::vector<unsigned char> slurp(const std::string& p) {
    std::vector<unsigned char> v;
    FILE* f = std::fopen(p.c_str(), "rb");
    // A file that cannot be opened gives an empty vector, which then fails the caller's size
    // comparison.
    if (!f) return v;
    int c;
    while ((c = std::fgetc(f)) != EOF) v.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return v;
  }
  void spit(const std::string& p, const std::vector<unsigned char>& v) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
  }
  // Overwrites four bytes at a byte offset with x, most significant byte first: 1 is stored as 0,
  // 0, 0, 1. The cast to unsigned keeps the shift well defined for negative values.
  static void put_word(std::vector<unsigned char>& v, std::size_t at, int32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<unsigned char>((static_cast<uint32_t>(x) >> (24 - 8 * k)) & 0xff);
  }
  // The inverse of put_word, used to pick offsets out of a file's header.
  static int32_t word(const std::vector<unsigned char>& v, std::size_t at) {
    return static_cast<int32_t>((uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) |
                                uint32_t{v[at + 3]});
  }
  // 3 nodes and one TRI_3 of family WALL (pid 1).
  mesh_ptr triangle_mesh() {
    mesh_ptr m(std_mesh_create());
    EXPECT_EQ(family_number("WALL", capture, 1), 1);
    base_vertex* a = add_vertex(*m, 0, 0, 0);
    base_vertex* b = add_vertex(*m, 1, 0, 0);
    base_vertex* c = add_vertex(*m, 0, 1, 0);
    add_element(*m, TRI_3, {a, b, c}, 1);
    return m;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(DomainFileMesh, TriangleFixtureHasTheLayoutsSizeAndRewritesToTheSameBytes) {
  mesh_ptr m = triangle_mesh();
  const std::string p = path("tri.dom");
  ASSERT_EQ(write(m.get(), p), 1);
  // header, 3 nodes, one record of 5 words, one section pair, then the domain records: the
  // families ORFN and WALL and the four node-dimension domains (all nodes of dimension 3 here).
  std::size_t size = 40 + 3 * 28 + 5 * 4 + 8;
  // The fixed parts come to 40 + 84 + 20 + 8 = 152 bytes. The six names have 60 characters
  // together, so the domain records add 6 * 60 + 60 = 420 and the file has 572 bytes. No member
  // words are counted.
  for (const char* name : {"ORFN", "WALL", "prescribed nodes", "curve nodes", "surface nodes", "volume nodes"})
    size += 60 + std::strlen(name);
  const std::vector<unsigned char> first = slurp(p);
  EXPECT_EQ(first.size(), size);

  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1) << g_printed;
  const std::string again = path("tri2.dom");
  ASSERT_EQ(write(back.get(), again), 1);
  std::vector<unsigned char> second = slurp(again);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t k = 4; k < 8; ++k) second[k] = first[k];  // the time stamp
  EXPECT_EQ(second, first);
}

TEST_F(DomainFileMesh, EveryElementTypeReadsBackWithFamiliesFieldsAndPositions) {
  mesh_ptr m(std_mesh_create());
  const int types[] = {NODE,    BAR_2,   BAR_3,   TETRA_4,  TETRA_10, HEXA_8,   HEXA_20, TRI_3,  TRI_6,   PENTA_6,
                       PENTA_15, QUAD_4, QUAD_8, PYRA_5, QUAD_9,   HEXA_27, PENTA_18, PYRA_14, PYRA_13};
  const int inlet = family_number("INLET", capture, 1);
  const int outlet = family_number("OUTLET", capture, 1);
  const int field = m->find_bcfield("htc");
  int expected[N_ELEMENT_TYPES] = {};
  double z = 0;
  for (int t : types) {
    std::vector<base_vertex*> nodes;
    // The position encodes where a vertex belongs: x is its index within the element, y the
    // element type. A corner that comes back in another slot or another element is thus noticed.
    // The growing z keeps the points apart.
    for (int k = 0; k < element_type_nodes(t); ++k) nodes.push_back(add_vertex(*m, k, t, z += 0.5));
    // Family, external number and field value are all derived from the type, so the check after
    // reading can recompute them without a table of expected values.
    element* e = add_element(*m, t, nodes, t % 2 ? inlet : outlet);
    e->set_extnum(1000 + t);
    e->set_bcfield_value(field, 0.25 * t);
    ++expected[t];
  }
  m->add_text_param("solver", "fluent");
  // Type 0 stands for the elements of all types together; this is why the loop over the types read
  // back starts at 1.
  ASSERT_EQ(m->n_elements(0), 19);
  const std::string p = path("all.dom");
  ASSERT_EQ(write(m.get(), p), 1);

  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1) << g_printed;
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) EXPECT_EQ(back->n_elements(t), expected[t]) << element_type_name(t);
  EXPECT_EQ(back->n_vertices(), m->n_vertices());
  // The enumeration passes its state through a void pointer and the lambda captures nothing, so
  // the numbers it needs travel in this struct. Mismatches are counted and checked once at the
  // end.
  struct check_t {
    int field;
    int inlet, outlet;
    int bad = 0;
  } c{back->find_bcfield("htc"), inlet, outlet};
  back->enumerate_elements(
      0,
      [](element* e, void* u) {
        check_t& c = *static_cast<check_t*>(u);
        const int t = e->type();
        // The start value of -1 equals none of the expected values, so a call that left v unset
        // would count as a mismatch.
        double v = -1;
        if (e->extnum() != 1000 + t) ++c.bad;
        if (e->id() != (t % 2 ? c.inlet : c.outlet)) ++c.bad;
        if (e->get_bcfield_value(c.field, &v, 0) == 0 || v != 0.25 * t) ++c.bad;
        for (int k = 0; k < e->n_verts(); ++k) {
          vec3 x;
          e->vert(k)->get_double(x);
          if (x.pt[0] != k || x.pt[1] != t) ++c.bad;
        }
      },
      &c);
  EXPECT_EQ(c.bad, 0);
  EXPECT_STREQ(family_name(inlet), "INLET");
  ASSERT_EQ(back->n_text_params(), 1);
  EXPECT_STREQ(back->text_param_value(0), "fluent");
}

TEST_F(DomainFileMesh, TypesAreWrittenInWriteOrderAndCornersInCyclicOrder) {
  mesh_ptr m(std_mesh_create());
  std::vector<base_vertex*> v = testing_mesh::lattice(*m, 1, 1, 1);
  // This vertex belongs to no element. It must not reach the file, and the writer marks it with
  // the number -1.
  base_vertex* lonely = add_vertex(*m, 9, 9, 9);
  add_element(*m, TRI_3, {v[0], v[1], v[2]});
  add_element(*m, QUAD_4, {v[0], v[1], v[2], v[3]});
  add_element(*m, HEXA_8, v);
  const std::string p = path("order.dom");
  ASSERT_EQ(write(m.get(), p), 1);
  EXPECT_EQ(lonely->number(), -1);

  df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
  // Element numbers follow the node numbers. Eight nodes are written, so the first element is 8;
  // had the lonely vertex been written too, it would be 9.
  ASSERT_EQ(df_first_element(h), 8);
  int first, last, type;
  (void)df_get_section(h, 0, &first, &last, &type);
  // The elements were added as triangle, quad, hexa, but the file groups them by type with the
  // hexa first. They get the numbers 8, 9 and 10 in that order.
  EXPECT_EQ(type, HEXA_8);
  (void)df_get_section(h, 1, &first, &last, &type);
  EXPECT_EQ(type, TRI_3);
  (void)df_get_section(h, 2, &first, &last, &type);
  EXPECT_EQ(type, QUAD_4);
  // A record read here has two words ahead of its corners, hence 8 + 2 and 4 + 2 entries and the
  // offset of 2 below.
  int hex[10], quad[6];
  ASSERT_EQ(df_read_elements(h, 8, 1, hex, 1), HEXA_8);
  // The mesh keeps corners in lattice order, the file walks around each face, so the last two
  // corners of either quad are swapped: 0 1 2 3 becomes 0 1 3 2.
  const int cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hex[2 + k], cyclic[k]);
  ASSERT_EQ(df_read_elements(h, 10, 1, quad, 1), QUAD_4);
  EXPECT_EQ(quad[4], 3);
  EXPECT_EQ(quad[5], 2);
  (void)df_close(h);

  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1);
  // Reading must undo the swap: corner k of the hexa has to lie where corner k of the original one
  // lay.
  element* e = back->lookup_element_of_type(HEXA_8, 0);
  for (int k = 0; k < 8; ++k) {
    vec3 x, y;
    e->vert(k)->get_double(x);
    v[static_cast<std::size_t>(k)]->get_double(y);
    EXPECT_EQ(x.pt[0], y.pt[0]);
    EXPECT_EQ(x.pt[1], y.pt[1]);
    EXPECT_EQ(x.pt[2], y.pt[2]);
  }
}

TEST_F(DomainFileMesh, PidFilterWritesOneFamilyWithItsOwnNodes) {
  mesh_ptr m(std_mesh_create());
  const int a = family_number("A", capture, 1);
  const int b = family_number("B", capture, 1);
  std::vector<base_vertex*> v = testing_mesh::lattice(*m, 2, 1, 0);  // 6 nodes
  add_element(*m, QUAD_4, {v[0], v[1], v[3], v[4]}, a);
  add_element(*m, QUAD_4, {v[1], v[2], v[4], v[5]}, b);
  // The filter is indexed by family number, so it needs one entry more than the largest number. A
  // nonzero entry lets the family through.
  std::vector<int> filter(static_cast<std::size_t>(family_max_number()) + 1, 0);
  filter[static_cast<std::size_t>(b)] = 1;
  const std::string p = path("filter.dom");
  ASSERT_EQ(write(m.get(), p, filter.data()), 1);
  df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
  // B's quad uses four of the six lattice nodes, and only those are written, which makes 4 the
  // first element number.
  EXPECT_EQ(df_first_element(h), 4);
  EXPECT_EQ(df_n_elements(h), 1);
  int rec[6];
  ASSERT_EQ(df_read_elements(h, 4, 1, rec, 1), QUAD_4);
  EXPECT_EQ(rec[1], b);
  // The nodes are renumbered for the file: v[5] would keep its lattice index 5 otherwise and point
  // past the four nodes written.
  for (int k = 2; k < 6; ++k) EXPECT_LT(rec[k], 4);
  (void)df_close(h);
}

TEST_F(DomainFileMesh, CouplingsOfBothKindsAndTwinsSurviveTheRoundTrip) {
  mesh_ptr m(std_mesh_create());
  std::vector<base_vertex*> v = testing_mesh::lattice(*m, 2, 2, 0);  // 9 nodes
  add_element(*m, QUAD_4, {v[0], v[1], v[3], v[4]});
  add_element(*m, QUAD_4, {v[1], v[2], v[4], v[5]});
  add_element(*m, QUAD_4, {v[3], v[4], v[6], v[7]});
  add_element(*m, QUAD_4, {v[4], v[5], v[7], v[8]});
  base_vertex* c1[2] = {v[0], v[2]};
  base_vertex* f1[3] = {v[0], v[1], v[2]};
  // An unstructured coupling takes four corner slots per face. The null in the last slot makes
  // this one a triangle, and it has to survive the round trip as a null.
  base_vertex* u0[4] = {v[0], v[1], v[3], nullptr};
  base_vertex* u1[4] = {v[4], v[5], v[7], v[8]};
  m->add_coupling(2, 1, c1, 3, 1, f1);
  m->add_unstruct_coupling(1, u0, 1, u1);  // the kinds interleave in the mesh's list
  m->add_coupling(2, 1, c1, 3, 1, f1);
  v[0]->set_ptwin(v[6]);
  v[6]->set_ptwin(v[0]);
  v[2]->set_ptwin(v[8]);  // one-sided: corrupt, dropped
  const std::string p = path("coup.dom");
  ASSERT_EQ(write(m.get(), p), 1);
  // The one-sided twin is dropped in the source mesh as well, not just left out of the file:
  // writing changes the mesh here.
  EXPECT_EQ(v[2]->ptwin(), nullptr);

  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1) << g_printed;
  EXPECT_EQ(back->n_couplings(), 3);
  base_vertex* w0 = back->lookup_vertex(0);
  base_vertex* w6 = back->lookup_vertex(6);
  EXPECT_EQ(w0->ptwin(), w6);
  EXPECT_EQ(w6->ptwin(), w0);
  EXPECT_EQ(back->lookup_vertex(2)->ptwin(), nullptr);
  // The read couplings' lists live as long as the mesh (the sanitizer catches freed ones).
  struct seen_t {
    std::vector<base_vertex*> coarse;
  } seen;
  back->enumerate_couplings(
      [](coupling_info* c, void* user) {
        auto* s = static_cast<seen_t*>(user);
        // The length of the coarse list depends on the kind: four slots per face for the
        // unstructured one, the product of the two grid sizes for the others. The three couplings
        // give 2 + 4 + 2 = 8 entries.
        int n = c->kind == 1 ? 4 * c->nunstruct[0] : c->ncoarse[0] * c->ncoarse[1];
        for (int i = 0; i < n; ++i) s->coarse.push_back(c->coarse[i]);
      },
      &seen);
  std::vector<base_vertex*> expected = {w0, back->lookup_vertex(2), w0, back->lookup_vertex(1),
                                        back->lookup_vertex(3), nullptr, w0, back->lookup_vertex(2)};
  // Both lists are sorted by pointer value, so the comparison does not depend on the order in
  // which the reader adds the two kinds. Repeated vertices and the null still have to match in
  // number.
  std::sort(seen.coarse.begin(), seen.coarse.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen.coarse, expected);
}

TEST_F(DomainFileMesh, FamiliesAreNamedSanitizedOrMadeUp) {
  // pid 3 without a name, pid 5 named in lower case
  const std::string p = path("fam.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  (void)df_write_nodes(h, 3, xyz);
  // Each record of a written block is the pid followed by the corners, so these are two triangles
  // with the pids 3 and 5.
  const int tris[8] = {3, 0, 1, 2, 5, 0, 2, 1};
  (void)df_write_element_block(h, 2, tris, TRI_3);
  const int bar[3] = {5, 0, 1};
  (void)df_write_element_block(h, 1, bar, BAR_2);
  (void)df_add_family(h, "wall-1", 5);
  ASSERT_EQ(df_close(h), 0);
  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1);
  EXPECT_NE(g_printed.find("no family name for elements with pid 3 in domain file\n"), std::string::npos) << g_printed;
  EXPECT_STREQ(family_name(3), "FAM3");
  // Looked up with a final 0, the name is found only if reading has registered it, here in upper
  // case.
  const int wall = family_number("WALL-1", nullptr, 0);
  EXPECT_GE(wall, 1);
  element* e = back->lookup_element_of_type(TRI_3, 1);
  // A pid in the file is just a key to the name: the element gets the number that WALL-1 has in
  // the table, whatever that is, rather than being tied to 5.
  EXPECT_EQ(e->id(), wall);
  // no node-dimension domains: dimensions come from the elements
  EXPECT_EQ(back->lookup_vertex(0)->dim(), 1);
  // The element of lowest dimension decides. Node 0 lies on the bar and gets 1, while node 2
  // touches nothing but triangles and gets 2.
  EXPECT_EQ(back->lookup_vertex(2)->dim(), 2);
}

TEST_F(DomainFileMesh, FamilyNamesOutsideTheNameAlphabetGetUnderscoresAndValidNamesStay) {
  struct named_case {
    const char* in_file;
    const char* registered;
  };
  // Lower case is raised and each character outside the alphabet becomes one underscore, so "in
  // let$" turns into "IN_LET_". The middle case is valid already and must pass without a warning.
  const named_case cases[] = {{"in let$", "IN_LET_"}, {"OUT-1", "OUT-1"}, {"a*b?c", "A_B_C"}};
  const std::string p = path("names.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  (void)df_write_nodes(h, 3, xyz);
  const int tris[12] = {1, 0, 1, 2, 2, 0, 2, 1, 3, 1, 0, 2};
  (void)df_write_element_block(h, 3, tris, TRI_3);
  for (int j = 0; j < 3; ++j) (void)df_add_family(h, cases[j].in_file, j + 1);
  ASSERT_EQ(df_close(h), 0);
  mesh_ptr back;
  // These warnings go to standard output instead of the print callback, so g_printed would not
  // show them.
  testing::internal::CaptureStdout();
  // The result is kept and asserted after the capture has ended. An ASSERT that returned in
  // between would leave standard output redirected for the tests that follow.
  const int read_ok = read(p, back);
  std::fflush(stdout);
  const std::string warnings = testing::internal::GetCapturedStdout();
  ASSERT_EQ(read_ok, 1);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(cases[j].in_file);
    const bool corrected = std::strcmp(cases[j].in_file, cases[j].registered) != 0;
    const std::string warning = std::string("Warning: family name \"") + cases[j].in_file +
                                "\" is not valid.\nThis may cause problems; changed to \"" + cases[j].registered + "\".\n";
    // The comparison works both ways: a corrected name must have its warning and an unchanged one
    // must not.
    EXPECT_EQ(warnings.find(warning) != std::string::npos, corrected) << warnings;
    const int number = family_number(cases[j].registered, nullptr, 0);
    EXPECT_GE(number, 1);
    EXPECT_EQ(back->lookup_element_of_type(TRI_3, j)->id(), number);
  }
}

TEST_F(DomainFileMesh, ElementWithANodeBeyondTheNodeCountIsDroppedAndCounted) {
  const std::string p = path("drop.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  (void)df_write_nodes(h, 3, xyz);
  // The second triangle names node 3, but three nodes are numbered 0 to 2. That element alone is
  // left out, and the read as a whole still succeeds.
  const int tris[8] = {0, 0, 1, 2, 0, 0, 1, 3};
  (void)df_write_element_block(h, 2, tris, TRI_3);
  ASSERT_EQ(df_close(h), 0);
  mesh_ptr back;
  ASSERT_EQ(read(p, back), 1);
  EXPECT_EQ(back->n_elements(TRI_3), 1);
  EXPECT_NE(g_printed.find("Warning!  1 degenerate elements were found, and ignored\n"), std::string::npos);
}

TEST_F(DomainFileMesh, EmptyAndNonUnstructuredFilesAnswerAsTheyShould) {
  const std::string p = path("empty.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_EQ(df_close(h), 0);
  mesh_ptr back;
  EXPECT_EQ(read(p, back), 1);
  EXPECT_EQ(g_printed, "domain has 0 nodes\n");
  const std::string s = path("struct.dom");
  h = df_open(s.c_str(), DF_MODE_WRITE, STRUCTURED_FILE);
  (void)df_add_domain(h, "block", 3, 0, -1);
  ASSERT_EQ(df_close(h), 0) << df_last_error();
  // The next check compares the whole log, so the message of the first read has to go.
  g_printed.clear();
  EXPECT_EQ(read(s, back), 0);
  EXPECT_EQ(g_printed, "domain is not an unstructured domain file\n");
}

TEST_F(DomainFileMesh, DamagedFilesAreRefusedAndLeaveTheMeshEmpty) {
  mesh_ptr m = triangle_mesh();
  base_vertex* a = m->lookup_vertex(0);
  base_vertex* c = m->lookup_vertex(2);
  // The twins make the writer add a periodic node record at the very end of the file, which gives
  // the damage table a member word at a known place.
  a->set_ptwin(c);
  c->set_ptwin(a);
  const std::string good = path("good.dom");
  ASSERT_EQ(write(m.get(), good), 1);
  const std::vector<unsigned char> base = slurp(good);
  // The element records start after the 40 byte header and three nodes of 28 bytes, at byte 124.
  // Where the section table starts is read from the header word at byte 32.
  const std::size_t elements = 40 + 3 * 28;
  const std::size_t sections = static_cast<std::size_t>(word(base, 32));
  // the last record is "periodic_nodes_1" with its one member
  const std::size_t last_member = base.size() - 4;
  // One way to damage the file: cut it to truncate_to bytes or, if that is 0, replace the word at
  // byte offset at by value. message is a part of the text the refusal must print.
  struct damage {
    const char* what;
    std::size_t at;
    int32_t value;
    std::size_t truncate_to;
    const char* message;
  };
  const std::size_t none = 0;
  // The values lie just outside or far outside what the file can hold. Truncation at elements + 6
  // ends inside the second word of the triangle's record, member 3 is one past the last node, and
  // elements + 4 is the triangle's pid.
  const damage cases[] = {
      {"truncated", none, 0, elements + 6, "lies outside the file"},
      {"huge node count", 24, 1 << 28, 0, "node count"},
      {"huge element count", sections + 4, 1 << 28, 0, "more elements than the file holds"},
      {"bad periodic member", last_member, 3, 0, "periodic node list"},
      {"class-less section type", sections, TRI_3_X, 0, "which no element class represents"},
      {"class-less polygon", sections, POLYGON, 0, "which no element class represents"},
      {"pid of INT_MAX", elements + 4, INT_MAX, 0, "beyond the largest family number"},
  };
  for (const damage& d : cases) {
    // Each case starts from the undamaged bytes, so exactly one thing is wrong and the message can
    // be tied to it.
    std::vector<unsigned char> v = base;
    if (d.truncate_to)
      v.resize(d.truncate_to);
    else
      put_word(v, d.at, d.value);
    const std::string p = path("bad.dom");
    spit(p, v);
    g_printed.clear();
    mesh_ptr back;
    EXPECT_EQ(read(p, back), 0) << d.what;
    EXPECT_NE(g_printed.find(d.message), std::string::npos) << d.what << ": " << g_printed;
    // A refusal must not leave a partly built mesh behind, even when the damage lies at the end of
    // the file, after nodes and elements.
    EXPECT_EQ(back->n_vertices(), 0) << d.what;
    EXPECT_EQ(back->n_elements(0), 0) << d.what;
  }
}

TEST_F(DomainFileMesh, WriterRefusesAnElementWhoseVertexWasNotWritten) {
  mesh_ptr m = triangle_mesh();
  base_vertex* b = m->lookup_vertex(1);
  // Both values are saved because the mesh is broken on purpose below and is put back together
  // before it is deleted.
  element* first = b->first();
  const int first_index = b->first_index();
  b->set_first(nullptr);  // a broken incidence list: the vertex looks unused and is not written
  const std::string p = path("broken.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  std::string err;
  // Called directly, since the fixture's write() does not pass on the error text that is checked
  // here.
  EXPECT_EQ(write_domain_file(m.get(), h, nullptr, nullptr, 0, nullptr, 0, &err), 0);
  EXPECT_NE(err.find("internal error"), std::string::npos) << err;
  (void)df_close(h);
  b->set_first(first);
  b->set_first_index(first_index);
}

TEST_F(DomainFileMesh, ProjectionTargetsComeFromTheFileOrFromTheModel) {
  const std::string p = path("proj.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const double xyz[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
  (void)df_write_nodes(h, 4, xyz);
  const int tri[4] = {0, 0, 1, 2};
  (void)df_write_element_block(h, 1, tri, TRI_3);
  const int tet[5] = {0, 0, 1, 2, 3};
  (void)df_write_element_block(h, 1, tet, TETRA_4);
  // The targets 5, -1, 7 and 9 belong to the nodes 0 to 3. The -1 marks a node whose target is not
  // in the file and has to be found on the model.
  std::vector<int> topo = {4, 0, 5, -1, 7, 9};  // N, no pairs, one target per node
  topo.resize(topo.size() + 25, 0);
  const int list = df_add_domain(h, "uns_topo_proj", 0, 0, -2);
  (void)df_add_domain_members(h, list, static_cast<int>(topo.size()), topo.data());
  ASSERT_EQ(df_close(h), 0);

  // Reads the same file into a new mesh with projection switched on. The hooks registered at the
  // time of the call decide what happens to node 1.
  auto read_with_projection = [&](mesh_ptr& m) {
    m.reset(std_mesh_create());
    df_handle r = df_open(p.c_str(), DF_MODE_READ, 0);
    EXPECT_EQ(read_domain_file(m.get(), r, capture, 1, 1), 1);
    (void)df_close(r);
  };
  mesh_ptr m;
  read_with_projection(m);  // no model: the node to be projected gets nothing
  EXPECT_EQ(get_projection_target(m->lookup_vertex(0)), 5);
  EXPECT_EQ(get_projection_target(m->lookup_vertex(1)), -1);
  EXPECT_EQ(get_projection_target(m->lookup_vertex(2)), 7);
  // The file lists 9 for this node, but the tetrahedron is the only element using it, so the
  // listed target is not taken over.
  EXPECT_EQ(get_projection_target(m->lookup_vertex(3)), -1);  // a volume node has none

  df_projection_hooks hooks;
  // Answers surface 42 for whatever point it is asked about, so a 42 on a vertex proves that its
  // target came from the hook and not from the file.
  hooks.project_to_surfaces = [](const double*, double, double*, double*, int* id, double*) {
    *id = 42;
    return 1;
  };
  register_df_projection_hooks(&hooks);
  read_with_projection(m);
  // The hooks are taken away before the local object goes out of scope and before other tests read
  // files with projection.
  register_df_projection_hooks(nullptr);
  EXPECT_EQ(get_projection_target(m->lookup_vertex(1)), 42);
}

// A surface sink that records what the reader hands it, offering the reader a room of its own
// for the coordinates or not.
class recording_sink final : public df_surface_sink {
 public:
  explicit recording_sink(bool offers_room) : offers_room_(offers_room) {}
  // Returning null declines the offer, and the reader then has to find its own place for the
  // coordinates. Otherwise the room holds three doubles per node.
  double* coordinate_room(int nodes) override {
    if (!offers_room_) return nullptr;
    room.assign(3 * static_cast<std::size_t>(nodes), -1.0);
    return room.data();
  }
  void begin(int nodes, const double* xyz, int64_t tri3, int64_t quad4) override {
    // Comparing the pointers tells whether the reader passed on the sink's own array or a
    // different buffer; equal contents would not show that. The values are copied so that later
    // checks do not rely on xyz outliving the call.
    handed_room = !room.empty() && xyz == room.data();
    xyz_copy.assign(xyz, xyz + 3 * static_cast<std::size_t>(nodes));
    tris = tri3;
    quads = quad4;
  }
  void face(const int* nodes, int n, int family) override {
    // Corners of all faces go into one flat list, so comparing two sinks checks their order as
    // well as their values.
    for (int k = 0; k < n; ++k) corners.push_back(nodes[k]);
    families.push_back(family);
  }
  std::vector<double> room, xyz_copy;
  bool handed_room = false;
  int64_t tris = 0, quads = 0;
  std::vector<int> corners, families;

 private:
  bool offers_room_;
};

TEST_F(DomainFileMesh, SurfaceReadFillsTheSinksCoordinateRoomOrABufferOfItsOwnWithTheSameSurface) {
  mesh_ptr m(std_mesh_create());
  const int wall = family_number("WALL", capture, 1);
  std::vector<base_vertex*> v;
  // Multiples of a quarter are exact in binary, so the coordinates can be compared for equality
  // after the round trip.
  for (int k = 0; k < 5; ++k) v.push_back(add_vertex(*m, 0.5 * k, 1.0 + k, -0.25 * k * k));
  add_element(*m, TRI_3, {v[0], v[1], v[2]}, wall);
  add_element(*m, TRI_3, {v[2], v[3], v[4]}, wall);
  add_element(*m, QUAD_4, {v[0], v[1], v[3], v[4]}, wall);
  const std::string p = path("surface.dom");
  ASSERT_EQ(write(m.get(), p), 1);
  std::vector<double> written;
  for (base_vertex* x : v) {
    vec3 at;
    x->get_double(at);
    written.insert(written.end(), at.pt, at.pt + 3);
  }
  recording_sink with_room(true), without_room(false);
  // Both sinks read the same file through a handle of their own and must receive the same surface;
  // the only difference allowed is whose memory held the coordinates.
  for (recording_sink* sink : {&with_room, &without_room}) {
    df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
    ASSERT_GE(h, 0) << df_last_error();
    EXPECT_EQ(read_domain_surface(h, capture, 1, *sink), 1) << g_printed;
    (void)df_close(h);
    EXPECT_EQ(sink->xyz_copy, written);
    EXPECT_EQ(sink->tris, 2);
    EXPECT_EQ(sink->quads, 1);
    EXPECT_EQ(sink->families.size(), 3u);
  }
  EXPECT_TRUE(with_room.handed_room);
  // The room itself must hold the coordinates too, since a sink offering it may use the array
  // directly instead of copying in begin().
  EXPECT_EQ(with_room.room, written);
  EXPECT_FALSE(without_room.handed_room);
  EXPECT_EQ(with_room.corners, without_room.corners);
  EXPECT_EQ(with_room.families, without_room.families);
}

}  // namespace
}  // namespace gridbrick
