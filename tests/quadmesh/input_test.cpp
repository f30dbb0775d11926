// Readers of the surface mesher: node files and trigrid-files (written here record by record).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quadmesh/sl_context.h"
#include "quadmesh/sl_input.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_shell.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

// The stream is a temporary, so the file is flushed and closed at the end of the statement and can
// be read at once. Binary mode keeps the line ends as given.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct read_result {
  int code;
  std::string out;
  int nn;
};

// Runs the reader with its output caught; its result code arrives as the return value of captured.
// nn and xyz start empty because the table is freed after a refused file too. The coordinates are
// not handed on, just the count.
read_result read_nodes(const std::string& path) {
  SL_params p{};
  int nn = 0;
  double** xyz = nullptr;
  std::string out;
  int code = captured([&] { SL_read_nodes(path.c_str(), &nn, &xyz, SL_NPARAMS, &p); }, &out);
  SL_free_table(nn, xyz);
  return {code, out, nn};
}

// Code 1 stands for a file that can't be read as numbers, code 2 for a count that was read but is
// not allowed. A count of 3 is odd as well, yet the lower limit is what gets reported. The node
// named in a message counts from 1, and nan is refused like a word.
TEST(SlNodeFile, CountsAndWordsAreChecked) {
  scratch_dir dir;
  struct row {
    const char* text;
    int code;
    const char* message;
  } rows[] = {
      {"4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n", 0, nullptr},
      {"5\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 .5 0\n", 2, "odd number of nodes"},
      {"3\n0 0 0\n1 0 0\n1 1 0\n", 2, "number of nodes < 4"},
      {"2\n0 0 0\n1 0 0\n", 2, "number of nodes < 3"},
      {"", 1, "error reading number of nodes"},
      {"four\n", 1, "error reading number of nodes"},
      {"4\n0 0 0\n1 0 0\n1 x 0\n0 1 0\n", 1, "error reading coordinates of node 3"},
      {"4\n0 0 0\n1 0 0\n1 1 0\n0 1\n", 1, "error reading coordinates of node 4"},
      {"4\n0 0 0\n1 0 nan\n1 1 0\n0 1 0\n", 1, "error reading coordinates of node 2"},
      {"2000000000\n0 0 0\n", 1, "too large"},
  };
  for (const row& r : rows) {
    std::string path = dir.file("n.nodes");
    write_text(path, r.text);
    read_result got = read_nodes(path);
    EXPECT_EQ(got.code, r.code) << r.text;
    if (r.message) {
      EXPECT_NE(got.out.find(r.message), std::string::npos) << r.text << ": " << got.out;
    }
  }
  read_result missing = read_nodes(dir.file("absent.nodes"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("can't open"), std::string::npos);
}

// Line ends mean nothing to the reader: the count shares its line with the first node and the
// other three nodes share the second. The spacing law starts at 99 to show that reading puts the
// parameters back to their defaults.
TEST(SlNodeFile, ReadsNodesInFileOrderAndResetsParameters) {
  scratch_dir dir;
  std::string path = dir.file("n.nodes");
  write_text(path, "4 0 0 1.5\n1 0 0 1 1 0 0 1 -2e-3");
  SL_params p{};
  p.spacing_law = 99;
  int nn = 0;
  double** xyz = nullptr;
  SL_read_nodes(path.c_str(), &nn, &xyz, SL_NPARAMS, &p);
  ASSERT_EQ(nn, 4);
  EXPECT_EQ(xyz[0][2], 1.5);
  EXPECT_EQ(xyz[3][2], -2e-3);
  EXPECT_EQ(p.spacing_law, 4);
  SL_free_table(nn, xyz);
}

// ---- trigrid-files ----

struct record_writer {
  // The whole file is built up here before it is saved, so a test can cut it short or start it
  // again.
  std::vector<unsigned char> bytes;
  // Appends the lowest byte first whatever the byte order of the machine. The shift is done on the
  // unsigned value, so negative numbers keep their bit pattern.
  void i32(std::vector<unsigned char>& to, std::int32_t v) {
    for (int k = 0; k < 4; k++) to.push_back((std::uint32_t(v) >> (8 * k)) & 0xff);
  }
  // Frames the data with its id and length, both before and after it, so the reader can check one
  // pair against the other. writer("x") has 2 bytes of data, the letter and its zero, and makes a
  // record of 8 + 2 + 8 = 18 bytes.
  void record(int id, const std::vector<unsigned char>& data, int claimed = -1) {
    int len = claimed >= 0 ? claimed : int(data.size());
    i32(bytes, id);
    i32(bytes, len);
    bytes.insert(bytes.end(), data.begin(), data.end());
    i32(bytes, id);
    i32(bytes, len);
  }
  // Overwrites eight bytes in place, lowest first; the vector must already reach to at + 8.
  // put_i32 does the same for four bytes, whereas i32 appends.
  static void put_double(std::vector<unsigned char>& to, std::size_t at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; k++) to[at + std::size_t(k)] = (bits >> (8 * k)) & 0xff;
  }
  static void put_i32(std::vector<unsigned char>& to, std::size_t at, std::int32_t v) {
    for (int k = 0; k < 4; k++) to[at + std::size_t(k)] = (std::uint32_t(v) >> (8 * k)) & 0xff;
  }
  void writer(const char* name) {
    std::vector<unsigned char> d(name, name + std::strlen(name) + 1);
    record(1, d);
  }
  // The record is 128 bytes, room for 16 doubles, and what is not set stays 0. The limit fills the
  // last eight bytes, and its default is the largest 32-bit int, so in effect there is no limit.
  void settings(double single = 0, double print = 0, double limit = 2147483647) {
    std::vector<unsigned char> d(128, 0);
    put_double(d, 8, print);
    put_double(d, 24, 10);
    put_double(d, 40, single);
    put_double(d, 56, 0);
    put_double(d, 120, limit);
    record(2, d);
  }
  // The number of domains sits at byte 4, and the directory follows from byte 8 with its closing
  // zero.
  void domains(int nl, const char* directory) {
    std::vector<unsigned char> d(8, 0);
    put_i32(d, 4, nl);
    d.insert(d.end(), directory, directory + std::strlen(directory) + 1);
    record(3, d);
  }
  // One domain: sides with the given counts, nodes along a square of side counts.
  void domain(int label, const char* name, std::vector<int> counts, int id = 4, int extra = 0) {
    // The fixed part takes 120 bytes: the name from byte 21, the label at 96 and the four side
    // counts from 104 to 119. The label is written after the name, so a name of more than 74
    // characters would be damaged by it.
    std::vector<unsigned char> d(120, 0);
    std::memcpy(&d[21], name, std::strlen(name) + 1);
    put_i32(d, 96, label);
    for (int s = 0; s < 4; s++) put_i32(d, 104 + 4 * std::size_t(s), counts[std::size_t(s)]);
    for (int s = 0; s < 4; s++) {
      // Each side with nodes gets a 16-byte block ahead of the coordinates. A count of 0 or less
      // gets neither block nor nodes, although the count itself is still in the fixed part.
      if (counts[std::size_t(s)] < 1) continue;
      i32(d, 1);
      for (int k = 0; k < 12; k++) d.push_back(0);
    }
    int node = 0;
    for (int s = 0; s < 4; s++) {
      for (int k = 0; k < counts[std::size_t(s)]; k++) {
        std::size_t at = d.size();
        d.resize(at + 24, 0);
        // x runs on along the loop and y is the side's number, so the two copies of a shared
        // corner differ in y and a test can tell which one was kept. With counts of 3, side 0 has
        // x = 0, 1, 2 and side 1 starts again at x = 2.
        put_double(d, at, node + k);
        put_double(d, at + 8, s);
        put_double(d, at + 16, 0);
      }
      if (counts[std::size_t(s)] >= 1) node += counts[std::size_t(s)] - 1;
    }
    // Adds bytes that the side counts do not account for; the length in the frame includes them.
    for (int k = 0; k < extra; k++) d.push_back(0);
    record(id, d);
  }
  // One domain whose four sides of `per_side` intervals run around the unit square.
  void unit_square(int label, const char* name, int per_side) {
    std::vector<unsigned char> d(120, 0);
    std::memcpy(&d[21], name, std::strlen(name) + 1);
    put_i32(d, 96, label);
    for (int s = 0; s < 4; s++) put_i32(d, 104 + 4 * std::size_t(s), per_side + 1);
    for (int s = 0; s < 4; s++) {
      i32(d, 1);
      for (int k = 0; k < 12; k++) d.push_back(0);
    }
    for (int s = 0; s < 4; s++) {
      for (int k = 0; k <= per_side; k++) {
        double f = double(k) / per_side;
        // Index s picks the bottom, right, top or left side, and f runs from 0 to 1 along it. The
        // end of one side equals the start of the next, and side 3 ends at (0,0) where side 0
        // began. With per_side = 4, 20 nodes are written for a loop of 16.
        double xs[4] = {f, 1, 1 - f, 0}, ys[4] = {0, f, 1, 1 - f};
        std::size_t at = d.size();
        d.resize(at + 24, 0);
        put_double(d, at, xs[s]);
        put_double(d, at + 8, ys[s]);
        put_double(d, at + 16, 0);
      }
    }
    record(4, d);
  }
  void save(const std::string& path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

// Holds what the reader carries from one domain to the next, so the domains of a file have to be
// read through the same object.
struct trigrid_run {
  SL_params p = SL_default_params();
  int il = 0, nl = 0, lp = 0, nn = 0;
  double** xyz = nullptr;
  char* domain = nullptr;
  // Reads the next domain. The nodes of the previous one are freed first, as the reader puts a new
  // table in xyz.
  int next(const std::string& path, std::string* out) {
    SL_free_table(nn, xyz);
    nn = 0;
    xyz = nullptr;
    return captured([&] { SL_read_trigrid(path.c_str(), &domain, &nn, &xyz, &p, &il, &nl, &lp); }, out);
  }
  ~trigrid_run() {
    SL_free_table(nn, xyz);
    std::free(domain);
    // The reader keeps the file open between calls, outside this object. Closing it here lets the
    // next run start at the beginning of its own file.
    SL_trigrid_close();
  }
};

TEST(SlTrigrid, SettingsAndDomainsAreRead) {
  scratch_dir dir;
  record_writer w;
  w.writer("tester");
  w.settings(2.5, 1);
  w.domains(3, "grids");
  w.domain(7, "first", {3, 3, 3, 3});
  w.domain(8, "second", {4, 0, 4, 2});
  w.domain(9, "third", {2, 2, 2, 2});
  std::string path = dir.file("g.tri");
  w.save(path);
  trigrid_run run;
  std::string out;
  ASSERT_EQ(run.next(path, &out), 0) << out;
  EXPECT_NE(out.find(" * trigrid-file written by tester"), std::string::npos);
  // One number in the file sets two parameters: 2.5 gives the whole part 2 here and the fraction
  // 0.5 as the scale below.
  EXPECT_EQ(run.p.single_triangles, 2);
  EXPECT_EQ(run.p.transition_angle_scale, 0.5);
  EXPECT_EQ(run.p.print_level, 1);
  EXPECT_EQ(run.p.smoothing_iterations, 10);
  EXPECT_EQ(run.nl, 3);
  EXPECT_EQ(run.il, 1);
  EXPECT_EQ(run.lp, 7);
  // Twelve nodes are in the file, but each side gives up its last one to the next side: 4 * (3 -
  // 1) = 8.
  EXPECT_EQ(run.nn, 8);
  EXPECT_STREQ(run.domain, "grids/first");
  EXPECT_EQ(run.xyz[2][0], 2);  // the side's end node is the next side's first
  EXPECT_EQ(run.xyz[2][1], 1);
  ASSERT_EQ(run.next(path, &out), 0) << out;
  EXPECT_EQ(run.nn, 3 + 3 + 1);  // a side count of 0 gives no nodes
  EXPECT_EQ(run.il, 2);
  ASSERT_EQ(run.next(path, &out), 0) << out;
  // Four sides of two nodes each leave one node per side.
  EXPECT_EQ(run.nn, 4);
  // All three domains have been read, so a further call is answered with code 4.
  EXPECT_EQ(run.next(path, &out), 4);
  EXPECT_NE(out.find("somewhat mysterious"), std::string::npos);
}

// Each row starts from valid writer, settings and domains records and then adds its own damage, so
// the message shows which check caught it. Two sides of two nodes leave just two nodes in the
// loop, which is a bad count (code 2) and not a damaged file (code 1).
TEST(SlTrigrid, DamagedFilesAreRefused) {
  scratch_dir dir;
  std::string path = dir.file("bad.tri");
  struct row {
    const char* what;
    std::function<void(record_writer&)> build;
    int code;
    const char* message;
  } rows[] = {
      {"wrong id", [](record_writer& w) { w.domain(1, "d", {3, 3, 3, 3}, 3); }, 1,
       "error reading trigrid-file (verification, id = 3, should be 4)"},
      {"oversized writer record",
       [](record_writer& w) {
         // Drops the valid records so that the oversized one comes first in the file.
         w.bytes.clear();
         w.record(1, std::vector<unsigned char>(300, 'a'));
       },
       1, "error reading trigrid-file (data section, id = 1)"},
      {"negative side count", [](record_writer& w) { w.domain(1, "d", {3, -3, 3, 3}); }, 1,
       "error reading trigrid-file (data section, id = 4)"},
      {"trailing bytes", [](record_writer& w) { w.domain(1, "d", {3, 3, 3, 3}, 4, 5); }, 1,
       "error reading trigrid-file (data section, id = 4)"},
      {"too few nodes", [](record_writer& w) { w.domain(1, "d", {2, 2, 0, 0}); }, 2, "number of nodes < 3 (nn = 2)"},
      {"truncated", [](record_writer& w) {
         w.domain(1, "d", {3, 3, 3, 3});
         // Takes off the closing id and length, 8 bytes, and 22 of the last node's 24.
         w.bytes.resize(w.bytes.size() - 30);
       },
       1, "error reading trigrid-file"},
  };
  for (const row& r : rows) {
    record_writer w;
    w.writer("x");
    w.settings();
    w.domains(1, "");
    r.build(w);
    w.save(path);
    trigrid_run run;
    std::string out;
    EXPECT_EQ(run.next(path, &out), r.code) << r.what << ": " << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.what << ": " << out;
  }
  record_writer w;
  w.writer("x");
  w.settings();
  w.domains(0, "");
  w.save(path);
  trigrid_run run;
  std::string out;
  EXPECT_EQ(run.next(path, &out), 2);
  EXPECT_NE(out.find("number of domains = 0"), std::string::npos);
}

// With neither a file nor nodes from the caller, the reader reports it and supplies a loop of four
// nodes. It also sets the negative element count to 0 and moves the loop counter il from 0 to 1.
TEST(SlInput, CallersNodesAndCounters) {
  SL_params p = SL_default_params();
  int nn = 0, ne = -3, il = 0, nl = 0, lp = 5, input_error = 0, counter = 0;
  double** xyz = nullptr;
  int* ho = nullptr;
  std::string out;
  EXPECT_EQ(
      captured(
          [&] { SL_read_input(nullptr, nullptr, &nn, &xyz, &ne, &p, 1, &il, &nl, &lp, &ho, &input_error, &counter); },
          &out),
      0);
  EXPECT_NE(out.find("** no nodes defined"), std::string::npos);
  EXPECT_EQ(nn, 4);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(il, 1);
  EXPECT_EQ(input_error, 0);
  ASSERT_NE(ho, nullptr);
  EXPECT_EQ(ho[0], 0);
  // Now il is beyond nl = 1. The reader reports the mismatch and sets input_error.
  il = 2;
  captured([&] { SL_read_input(nullptr, nullptr, &nn, &xyz, &ne, &p, 1, &il, &nl, &lp, &ho, &input_error, &counter); },
           &out);
  EXPECT_NE(out.find("careless definition of 2. loop (il = 2, nl = 1, lp = 5)"), std::string::npos);
  EXPECT_EQ(input_error, 1);
  std::free(ho);
  SL_free_table(nn, xyz);
  EXPECT_EQ(
      captured(
          [&] { SL_read_input(nullptr, nullptr, &nn, &xyz, &ne, &p, 0, &il, &nl, &lp, &ho, &input_error, &counter); },
          &out),
      2);
}

// The last number of a tessel file: the negated result of the run.
int tessel_result(const std::string& path) {
  std::ifstream in(path);
  std::string word, last;
  while (in >> word) last = word;
  // 99 marks an empty or absent file; it can't be mistaken for the results 0 and -6 expected
  // below.
  return last.empty() ? 99 : std::stoi(last);
}

TEST(SlTrigrid, CommandLineRunWritesTesselBesideTheFile) {
  // The first limit leaves the mesher free and the second stops it almost at once, so one run
  // succeeds and the other ends with code 6, which the tessel file holds as -6.
  for (double limit : {2147483647.0, 1.0}) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.path / "dir");
    record_writer w;
    w.writer("tester");
    w.settings(0, 0, limit);
    w.domains(1, "grids");
    w.unit_square(3, "one", 4);
    std::string path = (dir.path / "dir" / "one.tri").string();
    w.save(path);
    // SL_main takes writable arguments, so they live in strings that outlast the call. The count
    // of 3 leaves out the closing null.
    std::string a0 = "slmesh", a1 = "-t", a2 = path;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    std::string text;
    int code = -1;
    captured([&] { code = SL_main(3, argv); }, &text);
    std::string tessel = (dir.path / "dir" / "tessel").string();
    ASSERT_TRUE(std::filesystem::exists(tessel)) << text;
    if (limit == 1) {
      EXPECT_EQ(code, 6) << text;
      EXPECT_EQ(tessel_result(tessel), -6);
    } else {
      EXPECT_EQ(code, 0) << text;
      EXPECT_EQ(tessel_result(tessel), 0);
    }
  }
}

}  // namespace
}  // namespace gridbrick
