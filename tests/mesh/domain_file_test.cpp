// The domain-file library: layout of written files, reading back, the handle table and the
// refusal of damaged files.
#include "mesh/domain_file.h"
#include "mesh/domain_file_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace gridbrick {
namespace {

// Big-endian byte builder for files written by hand (old versions, damaged files).
struct Bytes {
  std::vector<unsigned char> b;
  // Pushes the highest byte first and returns the object, so calls chain in file order. The cast
  // to unsigned keeps the shift well defined for negative values; -1 becomes four 0xff bytes.
  Bytes& i32(int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>((static_cast<uint32_t>(v) >> s) & 0xff));
    return *this;
  }
  // The bit pattern is copied out with memcpy, since reading a double through an integer pointer
  // would break the aliasing rules. The eight bytes then go out highest first, like the words.
  Bytes& f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>((v >> s) & 0xff));
    return *this;
  }
  Bytes& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Overwrites four bytes in place and never grows the buffer. There is no bounds check, so at + 3
  // must already lie inside b.
  void put_i32(std::size_t at, int32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>((static_cast<uint32_t>(v) >> (24 - 8 * k)) & 0xff);
  }
};

// Gives each test a temporary directory of its own. Files have to be named through path(), because
// TearDown removes just the recorded names and rmdir fails on a directory that still holds
// something.
class DomainFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/gb_df_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A name may be recorded several times, or its file may never have been created. remove then
    // merely fails, and the result is ignored.
    for (const std::string& p : made_) std::remove(p.c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const char* name) {
    std::string p = dir_ + "/" + name;
    made_.push_back(p);
    return p;
  }
  // Returns an empty vector when the file cannot be opened, so callers check the size before they
  // index into the result.
  std::vector<unsigned char> slurp(const std::string& p) {
    std::vector<unsigned char> v;
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return v;
    // An int and not a char, so that a 0xff byte in the file stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) v.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return v;
  }
  // Opening with "wb" truncates, so one path can be written again with shorter contents. The
  // function returns void because ASSERT_NE needs that.
  void spit(const std::string& p, const std::vector<unsigned char>& v) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
  }
  // Reads a big-endian word at a byte offset, the inverse of Bytes::put_i32. Each byte is widened
  // to uint32_t before the shift, so a top byte of 0x80 or more does not shift into the sign of an
  // int. at + 3 must be inside v.
  static int32_t word(const std::vector<unsigned char>& v, std::size_t at) {
    return static_cast<int32_t>((uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) |
                                (uint32_t{v[at + 2]} << 8) | uint32_t{v[at + 3]});
  }
  // A small file: 4 nodes, TRI_3 x2 then QUAD_4 x1, and a few domains.
  std::string write_small() {
    std::string p = path("small.dom");
    df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    // EXPECT and not ASSERT throughout this helper, since the fatal macros cannot be used in a
    // function that returns a value.
    EXPECT_GE(h, 0) << df_last_error();
    const double xyz[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5};
    const int numbers[4] = {11, 12, 13, 14};
    EXPECT_EQ(df_unstruct_write_nodes(h, 4, xyz, numbers), 0);
    // Each record is element number, family, then the nodes: 101, family 1, nodes 0 1 2. The
    // argument 1 in the write call says that the numbers are present.
    const int tris[10] = {101, 1, 0, 1, 2, 102, 2, 0, 2, 3};
    // The result is the ordinal of the first element written. Elements are counted on after the
    // nodes, so with nodes 0 to 3 the triangles are 4 and 5 and the quadrilateral below is 6.
    EXPECT_EQ(df_write_elements(h, 2, tris, 1, 8), 4);
    const int quad[6] = {201, 1, 0, 1, 2, 3};
    EXPECT_EQ(df_write_elements(h, 1, quad, 1, 14), 6);
    EXPECT_EQ(df_add_family(h, "WALL", 1), 0);
    EXPECT_EQ(df_add_string_domain(h, "solver", "fluent"), 1);
    const double res[3] = {1.5, 2.5, 3.5};
    // The range 4 to 6 covers the three elements, one value each. The result 2 is the index of the
    // new domain, after the family (0) and the string (1).
    EXPECT_EQ(df_write_results(h, "PARAM:temp", 4, 6, DOUBLE_RESULTS, res), 2);
    // Nodes 0, 1 and 3 get dimension 3 and node 2 gets dimension 2. The read-back test depends on
    // this: the first group has a gap, the second is a single node.
    const int16_t dims[4] = {3, 3, 2, 3};
    EXPECT_EQ(df_write_node_dimensions(h, dims), 0);
    EXPECT_EQ(df_close(h), 0) << df_last_error();
    return p;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(DomainFile, NewFileClosedAtOnceHasEmptySectionTableAndAddendaAt40) {
  std::string p = path("empty.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(df_close(h), 0) << df_last_error();
  std::vector<unsigned char> v = slurp(p);
  // The header alone is ten 32-bit words, 40 bytes.
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(word(v, 0), 3);
  EXPECT_EQ(word(v, 8), UNSTRUCTURED_FILE);
  EXPECT_EQ(word(v, 16), 0);
  // With no nodes, elements or sections there is nothing between header and addenda, so the
  // addenda offset here and the section table offset at byte 32 both equal the header size.
  EXPECT_EQ(word(v, 20), 40);
  EXPECT_EQ(word(v, 24), 0);
  EXPECT_EQ(word(v, 28), 0);
  EXPECT_EQ(word(v, 32), 40);
  EXPECT_NE(word(v, 4), 0);  // time stamp
}

TEST_F(DomainFile, WrittenFileHasTheLayoutsSizeAndReadsBack) {
  std::string p = write_small();
  std::vector<unsigned char> v = slurp(p);
  // Header, 4 nodes of 28 bytes (three doubles and a number), 2 triangles of 5 words and one
  // quadrilateral of 6 words: 40 + 112 + 40 + 24 = 216.
  const std::size_t body = 40 + 4 * 28 + 2 * 5 * 4 + 6 * 4;
  EXPECT_EQ(word(v, 32), static_cast<int32_t>(body));            // section table
  // Each of the two sections takes 8 bytes in the table, a type and a count, which puts the
  // addenda at 232.
  EXPECT_EQ(word(v, 20), static_cast<int32_t>(body + 2 * 8));    // addenda
  EXPECT_EQ(word(v, 16), 7);                                     // 3 + four node-dimension domains
  EXPECT_EQ(word(v, 40 + 24), 11);                               // first node number
  EXPECT_EQ(word(v, 40 + 4 * 28), 101);                          // first element number

  df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
  ASSERT_GE(h, 0) << df_last_error();
  EXPECT_EQ(df_file_type(h), UNSTRUCTURED_FILE);
  EXPECT_EQ(df_first_element(h), 4);
  EXPECT_EQ(df_n_sections(h), 2);
  EXPECT_EQ(df_n_elements(h), 3);
  int first, last, type;
  ASSERT_EQ(df_get_section(h, 1, &first, &last, &type), 0);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 6);
  EXPECT_EQ(type, 14);
  // This call reports failure with 1, while the element reads below report it with -1, so callers
  // cannot test every function for a negative result.
  EXPECT_EQ(df_get_section(h, 2, &first, &last, &type), 1);
  EXPECT_STREQ(df_last_error(), "section number out of range\n");

  double xyz[12];
  int numbers[4];
  ASSERT_EQ(df_unstruct_match_nodes(h, 0, 4, xyz, numbers), 0);
  EXPECT_EQ(xyz[11], 0.5);
  EXPECT_EQ(numbers[3], 14);

  // With numbers a triangle takes 5 words, without them 4: the family stays and just the number is
  // dropped. Hence without[4] is the family of the second triangle, and without[7] its last node.
  int with[10], without[8];
  // A successful read returns the type code of the section, here 8 for TRI_3, and not a count.
  ASSERT_EQ(df_read_elements(h, 4, 2, with, 1), 8);
  EXPECT_EQ(with[5], 102);
  EXPECT_EQ(with[9], 3);
  ASSERT_EQ(df_read_elements(h, 4, 2, without, 0), 8);
  EXPECT_EQ(without[0], 1);
  EXPECT_EQ(without[4], 2);
  EXPECT_EQ(without[7], 3);
  // Elements 5 and 6 are a triangle and a quadrilateral. Their records differ in length, so one
  // read may not cross from one section to the next.
  EXPECT_EQ(df_read_elements(h, 5, 2, with, 1), -1);
  EXPECT_STREQ(df_last_error(), "reading elements not in one section");
  // Ordinal 3 is still a node, just below the first element. It gets the same message as a read
  // across sections, while 7, past the last element, is out of range.
  EXPECT_EQ(df_read_elements(h, 3, 1, with, 1), -1);
  EXPECT_STREQ(df_last_error(), "reading elements not in one section");
  EXPECT_EQ(df_read_elements(h, 7, 1, with, 1), -1);
  EXPECT_STREQ(df_last_error(), "reading elements out of range");

  EXPECT_EQ(df_family_pid(h, "WALL"), 1);
  const char* name = nullptr;
  EXPECT_EQ(df_family_name(h, 1, &name), 0);
  EXPECT_STREQ(name, "WALL");
  EXPECT_EQ(df_family_name(h, 2, &name), 1);
  // The array is indexed by pid, so one entry has room for pid 0 alone. No family has that pid,
  // and the entry comes back null.
  const char* names[1];
  EXPECT_EQ(df_family_names(h, names, 1), 1);  // pid 1 beyond n is left out
  EXPECT_EQ(names[0], nullptr);
  EXPECT_STREQ(df_get_string(h, df_find_domain(h, "solver")), "fluent");
  const int r = df_find_domain(h, "PARAM:temp");
  ASSERT_GE(r, 0);
  ASSERT_EQ(df_get_range(h, r, &first, &last), 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(last, 6);
  double res[3];
  ASSERT_EQ(df_read_result_data(h, r, res), 0);
  EXPECT_EQ(res[2], 3.5);
  EXPECT_EQ(df_find_domain(h, "nothing"), -1);
  EXPECT_STREQ(df_last_error(), "domain nothing not found");

  int16_t dims[4];
  ASSERT_EQ(df_read_node_dimensions(h, dims), 0);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(dims[2], 2);
  // The volume nodes are 0, 1 and 3. The gap at 2 rules out a range, so they are stored as an
  // explicit list.
  const int vol = df_find_domain(h, "volume nodes");
  ASSERT_EQ(df_domain_type(h, vol), EXPLICIT_DOMAIN);
  ASSERT_EQ(df_domain_n_members(h, vol), 3);
  int members[3];
  ASSERT_EQ(df_read_domain_members(h, vol, 0, 3, members), 0);
  EXPECT_EQ(members[2], 3);
  // Three members starting at index 1 would need index 3, one past the end of the list.
  EXPECT_EQ(df_read_domain_members(h, vol, 1, 3, members), -1);
  EXPECT_STREQ(df_last_error(), "requesting members out of range");
  // A single node is stored as a range whose first and last are equal.
  const int surf = df_find_domain(h, "surface nodes");
  EXPECT_EQ(df_domain_type(h, surf), RANGE_DOMAIN);
  ASSERT_EQ(df_get_range(h, surf, &first, &last), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 2);
  ASSERT_EQ(df_get_range(h, df_find_domain(h, "prescribed nodes"), &first, &last), 0);
  // An empty group is a range with last one below first, so last - first + 1 gives 0 members.
  EXPECT_EQ(last, first - 1);
  EXPECT_EQ(df_close(h), 0);
}

TEST_F(DomainFile, ElementsWithoutNumbersGetOrdinalsAndSameTypeExtendsSection) {
  std::string p = path("ord.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  std::vector<double> xyz(30, 0.0);
  ASSERT_EQ(df_write_nodes(h, 10, xyz.data()), 0);
  // Block records carry no element number, just the family and the nodes: family 1 with nodes 0 1
  // 2, then family 1 with nodes 1 2 3.
  const int tri[8] = {1, 0, 1, 2, 1, 1, 2, 3};
  const int quad[5] = {2, 0, 1, 2, 3};
  // The ten nodes take ordinals 0 to 9, so elements start at 10. The following writes return 12,
  // 13 and 14, each moved on by the count of the block before.
  EXPECT_EQ(df_write_element_block(h, 2, tri, 8), 10);
  EXPECT_EQ(df_write_element_block(h, 1, tri, 8), 12);
  EXPECT_EQ(df_write_element_block(h, 1, quad, 14), 13);
  EXPECT_EQ(df_write_element_block(h, 1, tri, 8), 14);
  EXPECT_EQ(df_write_element_block(h, 1, tri, 25), -1);
  EXPECT_STREQ(df_last_error(), "element type out of range");
  EXPECT_EQ(df_add_domain(h, "x", 4, 0, -1), -1);
  EXPECT_STREQ(df_last_error(), "dimension out of range");
  EXPECT_EQ(df_add_domain(h, "", 0, 0, -1), -1);
  EXPECT_STREQ(df_last_error(), "null domain name");
  // Passing -2 as last opens a list whose members are added afterwards. The three separate
  // additions below must end up as one domain of three members.
  const int list = df_add_domain(h, "list", 0, 0, -2);
  ASSERT_GE(list, 0);
  const int m[3] = {5, 6, 7};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(df_add_domain_members(h, list, 1, m + k), 0);
  // From the first domain on, the node and element parts of the file are closed for writing, so
  // both calls have to fail.
  EXPECT_EQ(df_write_element_block(h, 1, tri, 8), -1);
  EXPECT_STREQ(df_last_error(), "cannot write elements after creating domains");
  EXPECT_EQ(df_write_nodes(h, 1, xyz.data()), -1);
  ASSERT_EQ(df_close(h), 0);

  h = df_open(p.c_str(), DF_MODE_READ, 0);
  ASSERT_GE(h, 0) << df_last_error();
  // The first two triangle blocks share a section, the quadrilateral opens a second, and the
  // triangle after it opens a third, because only the latest section can be continued.
  EXPECT_EQ(df_n_sections(h), 3);
  int first, last, type;
  (void)df_get_section(h, 0, &first, &last, &type);
  EXPECT_EQ(last - first + 1, 3);
  int rec[15];
  ASSERT_EQ(df_read_elements(h, 10, 3, rec, 1), 8);
  // Elements written without numbers are numbered from 1 in file order, although their ordinals
  // start at 10 here.
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(rec[5], 2);
  EXPECT_EQ(rec[10], 3);
  EXPECT_EQ(df_domain_n_members(h, df_find_domain(h, "list")), 3);
  EXPECT_EQ(df_close(h), 0);
}

TEST_F(DomainFile, FamilyRecordsRefuseReservedNamesAndDuplicatePids) {
  std::string p = path("fam.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  EXPECT_GE(df_add_family(h, "ORFN", 0), 0);
  EXPECT_EQ(df_add_family(h, "ORFN", 5), -1);
  EXPECT_STREQ(df_last_error(), "cannot set ORFN or VORFN to other than 0");
  // Pid 0 was taken by ORFN above, so a second name for it is refused.
  EXPECT_EQ(df_add_family(h, "OTHER", 0), -1);
  EXPECT_STREQ(df_last_error(), "pid already identified with a name");
  // Refused additions leave the file in a state that can still be closed.
  EXPECT_EQ(df_close(h), 0);
}

TEST_F(DomainFile, CouplingsRoundTripAndCutShortListKeepsCompleteOnes) {
  std::string p = path("coup.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  std::vector<double> xyz(30, 0.0);
  ASSERT_EQ(df_write_nodes(h, 10, xyz.data()), 0);
  const int cd[2] = {1, 2}, fd[2] = {2, 1};
  const int coarse[2] = {0, 1}, fine[2] = {2, 3};
  ASSERT_EQ(df_add_coupling(h, cd, coarse, fd, fine), 0);
  // Coarse and fine are swapped in the second coupling, so a read that returned the wrong coupling
  // would show: fine[1] is 3 in the first and 1 in the second.
  ASSERT_EQ(df_add_coupling(h, cd, fine, fd, coarse), 0);
  const int side0[4] = {1, 2, 3, -1};
  EXPECT_EQ(df_add_unstruct_coupling(h, 1, side0, 0, nullptr), 0);
  // The unstructured coupling has started a newer domain, so the list of plain couplings can no
  // longer grow. A list has to be finished before the next domain begins.
  EXPECT_EQ(df_add_coupling(h, cd, coarse, fd, fine), 1);
  EXPECT_STREQ(df_last_error(), "can only add members to most recent domain");
  ASSERT_EQ(df_close(h), 0);

  h = df_open(p.c_str(), DF_MODE_READ, 0);
  // A value no count can have, so the check on n passes only if the call sets it.
  int n = -5;
  EXPECT_EQ(df_n_couplings(h, &n), 0);
  EXPECT_EQ(n, 2);
  int c[2], f[2], out[2];
  ASSERT_EQ(df_get_n_couplings(h, 1, c, f), 0);
  EXPECT_EQ(c[1], 2);
  ASSERT_EQ(df_get_coupling_fine(h, 1, out), 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(df_get_n_couplings(h, 2, c, f), 1);
  EXPECT_STREQ(df_last_error(), "coupling number out of range");
  EXPECT_EQ(df_n_unstruct_couplings(h, &n), 0);
  EXPECT_EQ(n, 1);
  int s;
  ASSERT_EQ(df_get_unstruct_coupling_size(h, 0, 0, &s), 0);
  EXPECT_EQ(s, 1);
  int u[4];
  ASSERT_EQ(df_get_unstruct_coupling(h, 0, 0, u), 0);
  EXPECT_EQ(u[3], -1);
  // A coupling has sides 0 and 1; side 2 is the first invalid one.
  EXPECT_EQ(df_get_unstruct_coupling(h, 0, 2, u), 1);
  EXPECT_STREQ(df_last_error(), "side number out of range");
  (void)df_close(h);

  // A list whose last coupling is cut short.
  p = path("coup_short.dom");
  h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const int list = df_add_domain(h, "couplings", -1, 0, -2);
  // The first eight members form one whole coupling: two pairs of counts, then two lists of two
  // nodes. The ninth starts a second coupling that has no further members.
  const int members[9] = {1, 2, 2, 1, 0, 1, 2, 3, 1};
  (void)df_add_domain_members(h, list, 9, members);
  ASSERT_EQ(df_close(h), 0);
  h = df_open(p.c_str(), DF_MODE_READ, 0);
  // The call reports failure but still sets n to the number of complete couplings, so the one
  // before the cut stays countable.
  EXPECT_EQ(df_n_couplings(h, &n), 1);
  EXPECT_STREQ(df_last_error(), "requesting members out of range");
  EXPECT_EQ(n, 1);
  (void)df_close(h);
}

TEST_F(DomainFile, HandlesAreReusedOnlyAfterAllCloseAndStreamsArePutAside) {
  std::string p = write_small();
  const int before = df_open_stream_count();
  std::vector<df_handle> hs;
  for (int k = 0; k < 11; ++k) {
    hs.push_back(df_open(p.c_str(), DF_MODE_READ, 0));
    // Handles are handed out as 0, 1, 2 and so on. This holds only if no handle is open when the
    // loop starts.
    ASSERT_EQ(hs.back(), k);
  }
  EXPECT_EQ(df_open_stream_count(), before + 11);
  hs.push_back(df_open(p.c_str(), DF_MODE_READ, 0));
  // Twelve handles are open but just eleven streams, so opening the last one closed the stream of
  // another handle while the handle itself stayed valid.
  EXPECT_EQ(df_open_stream_count(), before + 11);  // one put aside
  for (df_handle h : hs) EXPECT_EQ(df_n_elements(h), 3) << h;
  double xyz[3];
  // Reading nodes needs a stream, so a handle whose stream was put aside has to get it back here
  // without the caller noticing.
  for (df_handle h : hs) EXPECT_EQ(df_read_nodes(h, 1, 1, xyz), 0);
  for (df_handle h : hs) EXPECT_EQ(df_close(h), 0);
  // A second close of the same handle must be reported and must not touch anything else.
  EXPECT_EQ(df_close(hs[0]), -1);
  EXPECT_STREQ(df_last_error(), "domain 0 is not open");
  df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
  // Numbering begins again at 0 because every handle has been closed by now.
  EXPECT_EQ(h, 0);
  (void)df_close(h);
  EXPECT_EQ(df_open_stream_count(), before);
}

TEST_F(DomainFile, ModifiedFileKeepsOldDomainsAndAppendsNewOnes) {
  std::string p = write_small();
  df_handle h = df_open(p.c_str(), DF_MODE_MODIFY, 0);
  ASSERT_GE(h, 0) << df_last_error();
  ASSERT_GE(df_add_string_domain(h, "note", "hello"), 0);
  ASSERT_EQ(df_close(h), 0) << df_last_error();
  h = df_open(p.c_str(), DF_MODE_READ, 0);
  ASSERT_GE(h, 0) << df_last_error();
  // The seven domains written by write_small plus the new note.
  EXPECT_EQ(df_n_domains(h), 8);
  EXPECT_STREQ(df_get_string(h, df_find_domain(h, "note")), "hello");
  EXPECT_STREQ(df_get_string(h, df_find_domain(h, "solver")), "fluent");
  double res[3];
  EXPECT_EQ(df_read_result_data(h, df_find_domain(h, "PARAM:temp"), res), 0);
  EXPECT_EQ(res[0], 1.5);
  int rec[5];
  // Ordinal 5 is the second triangle, number 102, which shows that appending a domain left the
  // element records in place.
  EXPECT_EQ(df_read_elements(h, 5, 1, rec, 1), 8);
  EXPECT_EQ(rec[0], 102);
  (void)df_close(h);
}

TEST_F(DomainFile, FilesThatCouldNeverBeClosedAreNotCreated) {
  std::string p = path("never.dom");
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_WRITE, 3), -1);
  EXPECT_NE(std::strstr(df_last_error(), "could never be closed"), nullptr);
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_WRITE, GRID_FILE), -1);
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_WRITE, 4), -1);
  EXPECT_STREQ(df_last_error(), "unknown grid file_type: 4");
  EXPECT_EQ(df_open(p.c_str(), 2, 0), -1);
  EXPECT_STREQ(df_last_error(), "unknown mode: 2");
  struct stat st;
  // The refusals have to come before the file is opened for writing; otherwise an empty file would
  // be left behind under this name.
  EXPECT_NE(stat(p.c_str(), &st), 0);  // nothing was created
}

TEST_F(DomainFile, VersionTwoNodesAreNumberedInOrderAndElementsWidened) {
  Bytes b;
  // header: version 2, 3 nodes, 1 section of TRI_3 x2, section table right behind the elements
  const int elem_end = 40 + 3 * 24 + 2 * 4 * 4;
  b.i32(2).i32(0).i32(UNSTRUCTURED_FILE).i32(0).i32(1).i32(elem_end + 8).i32(3).i32(1).i32(elem_end).i32(0);
  for (int k = 0; k < 3; ++k) b.f64(k).f64(0).f64(0);
  b.i32(7).i32(0).i32(1).i32(2).i32(7).i32(2).i32(1).i32(0);
  // The section table entry: type 8, TRI_3, with 2 elements.
  b.i32(8).i32(2);
  b.i32(4);  // a version-2 domain record: L, e0..e9, type, first, last, name
  for (int k = 0; k < 10; ++k) b.i32(0);
  // For a family record first holds the pid, here 7. The name follows without a terminator, its
  // length having been given by L.
  b.i32(FAMILY_PID).i32(7).i32(0).str("WALL");
  std::string p = path("v2.dom");
  spit(p, b.b);
  df_handle h = df_open(p.c_str(), DF_MODE_READ, 0);
  ASSERT_GE(h, 0) << df_last_error();
  int numbers[3];
  // A null coordinate pointer asks for the node numbers alone.
  ASSERT_EQ(df_unstruct_match_nodes(h, 0, 3, nullptr, numbers), 0);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[2], 3);
  int rec[10];
  ASSERT_EQ(df_read_elements(h, 3, 2, rec, 1), 8);
  // Each stored record gains a number in front. It is the element's ordinal, 3 and 4 after three
  // nodes, and not 1 and 2 as for blocks written in the current version.
  const int widened[10] = {3, 7, 0, 1, 2, 4, 7, 2, 1, 0};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(rec[k], widened[k]) << k;
  ASSERT_EQ(df_read_elements(h, 3, 2, rec, 0), 8);
  EXPECT_EQ(rec[4], 7);
  EXPECT_EQ(df_family_pid(h, "WALL"), 7);
  (void)df_close(h);
  // Old versions can be read but not modified.
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_MODIFY, 0), -1);
  EXPECT_STREQ(df_last_error(), "version mismatch");
}

TEST_F(DomainFile, VersionFourAppliesHighOffsetBitsAndVersionThreeIgnoresThem) {
  std::string p = path("v4.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_EQ(df_close(h), 0);
  std::vector<unsigned char> v = slurp(p);
  Bytes b{v};
  // The word at byte 8 holds the file type in its two low bits and the high part of the addenda
  // offset above them, so 1 << 2 adds one times 2^32.
  b.put_i32(8, (1 << 2) | UNSTRUCTURED_FILE);  // addenda high part 1
  spit(p, b.b);
  h = df_open(p.c_str(), DF_MODE_READ, 0);
  EXPECT_GE(h, 0) << df_last_error();  // version 3: high bits ignored
  (void)df_close(h);
  // Only the version changes. The same bits now count, and the offset becomes 4294967296 + 40 =
  // 4294967336, far past the end of a 40-byte file.
  b.put_i32(0, 4);
  spit(p, b.b);
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_READ, 0), -1);
  EXPECT_NE(std::strstr(df_last_error(), "addenda offset 4294967336 lies outside"), nullptr)
      << df_last_error();
}

TEST_F(DomainFile, HeaderWithAnOffsetBeyondFourGigabytesIsVersionFour) {
  // Fills the internal structure by hand and calls write_header directly, so large offsets can be
  // checked without writing gigabytes of data.
  df_detail::df_file f;
  f.domain_type = UNSTRUCTURED_FILE;
  f.addenda_offset = (int64_t{3} << 32) + 100;
  f.section_offset = (int64_t{1} << 32) + 60;
  f.w[0] = 5;
  std::string p = path("v4hdr.dom");
  f.fp = std::fopen(p.c_str(), "w+b");
  ASSERT_NE(f.fp, nullptr);
  ASSERT_TRUE(df_detail::write_header(&f, "header"));
  std::fclose(f.fp);
  std::vector<unsigned char> v = slurp(p);
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(word(v, 0), 4);
  // The addenda offset is split in two: the high part 3 sits above the type bits here, the low
  // part 100 at byte 20. The section offset is split the same way between bytes 12 and 32.
  EXPECT_EQ(word(v, 8), (3 << 2) | UNSTRUCTURED_FILE);
  EXPECT_EQ(word(v, 12), 1 << 2);
  EXPECT_EQ(word(v, 20), 100);
  EXPECT_EQ(word(v, 32), 60);
}

// One way to damage a good file, and a fragment of the error it must cause. Either at and value
// are used, or at is npos and truncate_to is.
struct Damage {
  const char* what;
  std::size_t at;  // word offset to overwrite, or npos to truncate
  int32_t value;
  std::size_t truncate_to;
  const char* message;
};

TEST_F(DomainFile, DamagedFilesAreRefusedWithTheirReason) {
  std::string good = write_small();
  const std::vector<unsigned char> base = slurp(good);
  const std::size_t addenda = static_cast<std::size_t>(word(base, 20));
  const std::size_t npos = static_cast<std::size_t>(-1);
  // Offsets follow the layout of write_small: the section table starts at 216, so its first type
  // is there and its first count at 220. Some values are chosen to reach one check after passing
  // another: 200000000 domains exceed the limit, while 100000 stay under it but do not fit the
  // file; likewise a name length of 20000 against 9000.
  const Damage cases[] = {
      {"truncated header", npos, 0, 20, "couldn't read domain header"},
      {"bad version", 0, 7, 0, "version mismatch"},
      {"many domains", 16, 200000000, 0, "too many domain records"},
      {"negative domains", 16, -1, 0, "negative number of domain records"},
      {"more domains than fit", 16, 100000, 0, "domain records do not fit"},
      {"huge node count", 24, 0x7fffffff, 0, "node count"},
      {"section table outside", 32, 0x7ffffff0, 0, "section table"},
      {"huge section count", 28, 0x10000000, 0, "section table"},
      {"class-less section type", 40 + 4 * 28 + 40 + 24, 99, 0, "no element type code"},
      {"huge element count", 40 + 4 * 28 + 40 + 28, 0x7fff0000, 0, "more elements than the file"},
      {"negative element count", 40 + 4 * 28 + 40 + 28, -3, 0, "negative element count"},
      {"name too long", addenda, 20000, 0, "name too long for secondary domain"},
      {"name past end", addenda, 9000, 0, "runs past the end"},
      {"truncated addenda", npos, 0, addenda + 30, "domain records do not fit"},
      {"truncated list", npos, 0, base.size() - 3, "more than the file holds"},
  };
  for (const Damage& d : cases) {
    // Every case starts again from the good bytes, so damages do not add up.
    std::vector<unsigned char> v = base;
    if (d.at == npos) {
      v.resize(d.truncate_to);
    } else {
      Bytes b{v};
      b.put_i32(d.at, d.value);
      v = b.b;
    }
    std::string p = path("bad.dom");
    spit(p, v);
    EXPECT_EQ(df_open(p.c_str(), DF_MODE_READ, 0), -1) << d.what;
    EXPECT_NE(std::strstr(df_last_error(), d.message), nullptr) << d.what << ": " << df_last_error();
  }
  // A refused open must close the stream it had opened. The expected 0 is for the whole process,
  // so handles left open by another test would show here too.
  EXPECT_EQ(df_open_stream_count(), 0);
}

TEST_F(DomainFile, ExplicitListClaimingMoreMembersThanTheFileIsRefused) {
  std::string p = path("list.dom");
  df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  const int list = df_add_domain(h, "list", 0, 0, -2);
  const int m[2] = {1, 2};
  (void)df_add_domain_members(h, list, 2, m);
  ASSERT_EQ(df_close(h), 0);
  std::vector<unsigned char> v = slurp(p);
  Bytes b{v};
  // The file has no nodes or sections, so its single domain record starts at byte 40, and first
  // lies 52 bytes into it. For a list opened with -2 that field holds the member count, 2 before
  // the change.
  b.put_i32(40 + 52, 1000000);  // first = member count
  spit(p, b.b);
  EXPECT_EQ(df_open(p.c_str(), DF_MODE_READ, 0), -1);
  EXPECT_NE(std::strstr(df_last_error(), "claims 1000000 members"), nullptr) << df_last_error();
}

// Records encoded ahead (on worker threads, by the grid conversion) must give the bytes of the
// plain writes: the same node numbers, element ordinals, big-endian words and section table,
// also when blocks of one type continue a section and a later type opens the next.
TEST_F(DomainFile, EncodedRecordsWriteTheBytesOfThePlainWrites) {
  struct block {
    int type;
    int count;
  };
  const std::vector<std::vector<block>> cases = {
      {{6, 3}},                               // one hexahedron block
      {{6, 2}, {6, 5}, {14, 4}},              // a section continued, then the next type
      {{8, 1}, {14, 3}, {8, 2}, {18, 0}},     // a type coming back opens a new section; empty block
  };
  const int n_nodes = 9;
  std::vector<double> xyz(3 * n_nodes);
  // Subtracting a third gives values with no short binary form, so the low bytes of the doubles
  // are filled too and a wrong byte order would show.
  for (int i = 0; i < 3 * n_nodes; ++i) xyz[static_cast<std::size_t>(i)] = 0.25 * i - 1.0 / 3.0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const std::string plain = path(("plain" + std::to_string(c) + ".dom").c_str());
    const std::string encoded = path(("encoded" + std::to_string(c) + ".dom").c_str());
    df_handle a = df_open(plain.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    df_handle b = df_open(encoded.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Nodes in two writes each, the second encoded write numbering on from the first.
    ASSERT_EQ(df_write_nodes(a, 4, xyz.data()), 0);
    ASSERT_EQ(df_write_nodes(a, n_nodes - 4, xyz.data() + 12), 0);
    // split is the number of nodes already written: first 4 nodes from 0, then the remaining 5
    // from 4.
    for (const int split : {0, 4}) {
      const int count = split == 0 ? 4 : n_nodes - 4;
      // Has to be asked again before each encoding, since the previous write moves it on. Node
      // numbers start at 1, so the two answers are 1 and 5.
      const int number = df_next_node_number(b);
      EXPECT_EQ(number, split + 1);
      std::vector<unsigned char> bytes(DF_NODE_RECORD_BYTES * static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i)
        df_encode_node(&bytes[DF_NODE_RECORD_BYTES * static_cast<std::size_t>(i)], &xyz[3 * static_cast<std::size_t>(split + i)],
                       number + i);
      ASSERT_EQ(df_write_encoded_nodes(b, count, bytes.data()), 0) << df_last_error();
    }
    int family = 3;
    for (const block& blk : cases[c]) {
      const int n = df_sizeof_element(blk.type);
      std::vector<int> records;
      std::vector<unsigned char> bytes(static_cast<std::size_t>(df_element_record_bytes(n)) * static_cast<std::size_t>(blk.count));
      // The encoded bytes already contain the element number, so the ordinal must be fetched
      // before encoding and the block written before any other element.
      const int ordinal = df_next_element_ordinal(b);
      for (int e = 0; e < blk.count; ++e) {
        std::vector<int> nodes(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) nodes[static_cast<std::size_t>(k)] = 1 + (e + 2 * k) % n_nodes;
        // The plain record is family and nodes only, because df_write_element_block numbers the
        // element itself. The encoder below is given that number explicitly.
        records.push_back(family + e);
        records.insert(records.end(), nodes.begin(), nodes.end());
        df_encode_element(&bytes[static_cast<std::size_t>(df_element_record_bytes(n)) * static_cast<std::size_t>(e)],
                          ordinal + e, family + e, nodes.data(), n);
      }
      const int first = df_write_element_block(a, blk.count, records.data(), blk.type);
      EXPECT_GE(first, 0) << df_last_error();
      // Both files must report the same first ordinal, also for the empty block, where no bytes
      // are passed.
      EXPECT_EQ(df_write_encoded_elements(b, blk.count, bytes.data(), blk.type), first) << df_last_error();
      family += 10;
    }
    EXPECT_EQ(df_write_encoded_nodes(b, 1, nullptr), -1);
    EXPECT_STREQ(df_last_error(), "cannot write nodes after having written elements");
    ASSERT_EQ(df_close(a), 0) << df_last_error();
    ASSERT_EQ(df_close(b), 0) << df_last_error();
    std::vector<unsigned char> va = slurp(plain), vb = slurp(encoded);
    ASSERT_GT(va.size(), 40u);
    ASSERT_EQ(va.size(), vb.size());
    // The two files may have been created in different seconds, so the stamp in bytes 4 to 7 is
    // blanked in both before comparing.
    for (std::size_t i = 4; i < 8; ++i) va[i] = vb[i] = 0;  // time stamps
    EXPECT_TRUE(va == vb);
  }
  EXPECT_EQ(df_next_element_ordinal(-1), -1);
}

// Reads decoded on workers answer what the single reads answer: the same coordinates, node
// numbers and element words, and for a file with bad nodes the first of them in file order
// (nodes in several blocks of several chunks; a bad node in a later chunk of the same block, or
// in a later block, is not the one reported).
TEST_F(DomainFile, ReadsOnThreadsAnswerWhatTheSingleReadsAnswer) {
  const int n_nodes = 70001;  // several blocks of 16384
  const int n_tris = 9000;    // 45000 words
  struct bad_node {
    int node;
    double value;
  };
  // The bad nodes of a case are not always listed in file order: in the third, 30000 must be
  // reported and not 50000. The fourth puts two bad nodes next to each other at 8191 and 8192, and
  // the fifth has the first node of the second block bad with another 4095 nodes later.
  const std::vector<std::vector<bad_node>> cases = {
      {},
      {{69000, std::nan("")}},
      {{50000, 1e300}, {30000, -std::numeric_limits<double>::infinity()}, {66000, std::nan("")}},
      {{8191, std::nan("")}, {8192, 1e300}},
      {{16384, 1e300}, {16383 + 4096, std::nan("")}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::vector<double> xyz(3 * static_cast<std::size_t>(n_nodes));
    for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] = 0.5 * static_cast<double>(i % 1000) - 7.0 / 3.0;
    // The y coordinate is the one spoiled. Writing accepts such values, and the refusal comes when
    // the nodes are read.
    for (const bad_node& b : cases[c]) xyz[3 * static_cast<std::size_t>(b.node) + 1] = b.value;
    const std::string p = path(("threads" + std::to_string(c) + ".dom").c_str());
    df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    std::vector<int> numbers(static_cast<std::size_t>(n_nodes));
    // Numbers that differ from the positions, so a reader that made up numbers by counting would
    // be found out.
    for (int i = 0; i < n_nodes; ++i) numbers[static_cast<std::size_t>(i)] = 3 * i + 2;
    ASSERT_EQ(df_unstruct_write_nodes(h, n_nodes, xyz.data(), numbers.data()), 0);
    std::vector<int> tris;
    for (int t = 0; t < n_tris; ++t) tris.insert(tris.end(), {t % 7, t % n_nodes, (t * 31) % n_nodes, (t * 977) % n_nodes});
    ASSERT_GE(df_write_element_block(h, n_tris, tris.data(), 8), 0);
    ASSERT_EQ(df_close(h), 0) << df_last_error();

    h = df_open(p.c_str(), DF_MODE_READ, 0);
    ASSERT_GE(h, 0) << df_last_error();
    std::vector<double> one(xyz.size());
    std::vector<int> one_numbers(numbers.size());
    const int rc = df_unstruct_match_nodes(h, 0, n_nodes, one.data(), one_numbers.data());
    // Copied into a string because the calls below replace the last error.
    const std::string error = df_last_error();
    EXPECT_EQ(rc, cases[c].empty() ? 0 : -1);
    std::vector<int> one_tris(5 * static_cast<std::size_t>(n_tris));
    // The first element ordinal equals the node count. The elements must be readable even in the
    // cases whose nodes are refused.
    ASSERT_EQ(df_read_elements(h, n_nodes, n_tris, one_tris.data(), 1), 8);
    for (const int threads : {2, 4, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      std::vector<double> got(xyz.size());
      std::vector<int> got_numbers(numbers.size());
      // A text of its own in the last error first, so the read must set the one compared below.
      EXPECT_EQ(df_read_nodes_on_threads(h, -1, 1, got.data(), nullptr, threads), -1);
      EXPECT_STREQ(df_last_error(), "node number out of range");
      EXPECT_EQ(df_read_nodes_on_threads(h, 0, n_nodes, got.data(), got_numbers.data(), threads), rc);
      // Buffers are compared only after a successful read. After a failure it is the error text,
      // naming the first bad node, that has to agree.
      if (rc == 0) {
        EXPECT_TRUE(got == one);
        EXPECT_TRUE(got_numbers == one_numbers);
      } else {
        EXPECT_EQ(df_last_error(), error);
      }
      std::vector<int> got_tris(one_tris.size());
      ASSERT_EQ(df_read_elements_on_threads(h, n_nodes, n_tris, got_tris.data(), 1, threads), 8);
      EXPECT_TRUE(got_tris == one_tris);
    }
    EXPECT_EQ(df_close(h), 0);
  }
}

// Needs no file, so it runs without the fixture. Type 24 is the highest accepted and 25 the first
// beyond it; an unhandled type such as 9 gives size 0 and sets the last error.
TEST(DomainFileTypes, SizesAndNamesOfElementTypes) {
  EXPECT_EQ(df_sizeof_element(20), 27);
  EXPECT_EQ(df_sizeof_element(24), 13);
  EXPECT_EQ(df_sizeof_element(9), 0);
  EXPECT_STREQ(df_last_error(), "unhandled case in df_sizeof_element");
  EXPECT_STREQ(df_element_type_name(18), "PYRA_5");
  EXPECT_EQ(df_element_type_name(25), nullptr);
}

}  // namespace
}  // namespace gridbrick
