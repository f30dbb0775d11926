// Writers of the surface mesher: the tessel file with its result line and the EPS picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quadmesh/sl_output.h"
#include "quadmesh/sl_params.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

// Writes tiny meshes to a scratch directory and compares the resulting text with exact expected
// strings. Nodes come from a node_table and elements from an element_list; the writer runs inside
// captured, which returns the stop code, 0 for a normal end, and collects the messages. The file
// is then read back whole, in binary mode, so that line ends and offsets from the end are exact.
// Failing runs are also checked for what they leave on disk.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns entries made of a node count followed by zero-based node numbers. The pointer from get()
// leads into the vector, so fetch it again after each add, which may move the storage. Copying
// would release the entries twice.
struct element_list {
  std::vector<int*> entries;
  void add(const std::vector<int>& nodes) {
    int* e = static_cast<int*>(std::malloc(sizeof(int) * (nodes.size() + 1)));
    e[0] = int(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) e[i + 1] = nodes[i];
    entries.push_back(e);
  }
  int** get() { return entries.data(); }
  int count() const { return int(entries.size()); }
  ~element_list() {
    for (int* e : entries) std::free(e);
  }
};

struct params {
  SL_params p = SL_default_params();
};

TEST(SlTessel, LongElementsWrapAfterTenNumbers) {
  scratch_dir dir;
  node_table nodes;
  for (int i = 0; i < 12; i++) nodes.add(i, i * 0.5, 0);
  element_list el;
  el.add(iota_nodes(12));
  params pr;
  int code = 0;
  std::string path = dir.file("out.tessel");
  std::string out;
  ASSERT_EQ(
      captured([&] { SL_write_tessel(path.c_str(), nodes.nn, nodes.xyz, 1, el.get(), 1, 1, &pr.p, 0, &code); }, &out),
      0);
  std::string text = slurp(path);
  EXPECT_NE(text.find("12\n0 0 0\n1 0.5 0\n"), std::string::npos) << text;
  // The file counts nodes from one, so 0 to 11 appear as 1 to 12. Ten numbers fill a line, blank
  // included, the other two follow on the next, and the closing 0 is the result code.
  EXPECT_NE(text.find("\n1\n12\n1 2 3 4 5 6 7 8 9 10 \n11 12 \n0\n"), std::string::npos) << text;
}

TEST(SlTessel, NotCompletedOutranksLaterResults) {
  scratch_dir dir;
  node_table nodes({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  element_list el;
  el.add({0, 1, 2, 3});
  params pr;
  std::string path = dir.file("tessel");
  // The 6 of the second block has to survive the 0 of the third, and it appears negated in the
  // last line.
  int results[3] = {0, 6, 0};
  std::string out;
  for (int il = 1; il <= 3; il++) {
    int code = results[il - 1];
    ASSERT_EQ(captured([&] { SL_write_tessel(path.c_str(), 4, nodes.xyz, 1, el.get(), il, 3, &pr.p, 3, &code); }, &out),
              0);
    if (il < 3) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "complete only after the last block";
    }
  }
  std::string text = slurp(path);
  int blocks = 0;
  // Counts block starts, the node count 4 followed by the first node. Moving on by one character
  // keeps find from returning the same hit forever.
  for (std::size_t at = 0; (at = text.find("4\n0 0 0\n", at)) != std::string::npos; at++) blocks++;
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(text.substr(text.size() - 3), "-6\n");
}

TEST(SlTessel, AStopLeavesTheOldFileAndNoPartialOne) {
  scratch_dir dir;
  std::string path = dir.file("tessel");
  { std::ofstream(path) << "previous mesh\n"; }
  node_table nodes({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  element_list el;
  el.add({0, 1, 2, 7});  // unknown node: a fatal stop in the middle of the block
  params pr;
  int code = 0;
  std::string out;
  EXPECT_EQ(captured([&] { SL_write_tessel(path.c_str(), 4, nodes.xyz, 1, el.get(), 1, 1, &pr.p, 0, &code); }, &out),
            4);
  // Has to run before the directory is counted, as it clears away what the stopped writer had
  // begun.
  SL_output_abandon();
  EXPECT_EQ(slurp(path), "previous mesh\n");
  // Counting the files also catches a partial one left under another name; only the old mesh may
  // remain.
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path)) {
    (void)entry;
    files++;
  }
  EXPECT_EQ(files, 1);
}

std::string bounding_box(const std::string& eps) {
  std::size_t at = eps.find("%%BoundingBox: ");
  // 15 is the length of the search text with its trailing blank, so the result is the rest of that
  // line. A picture without the entry gives an empty string.
  return at == std::string::npos ? "" : eps.substr(at + 15, eps.find('\n', at) - at - 15);
}

TEST(SlEps, PictureKeepsTheAspectRatio) {
  scratch_dir dir;
  std::string base = dir.file("mesh");
  node_table nodes({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
  element_list el;
  el.add({0, 1, 2, 3});
  params pr;
  std::string out;
  ASSERT_EQ(captured([&] { SL_write_eps(base.c_str(), 4, nodes.xyz, 1, el.get(), &pr.p, 1); }, &out), 0);
  std::string eps = slurp(base + ".1.eps");
  EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\n%%Title: Mesh\n", 0), 0u);
  // The 2 by 1 mesh is scaled by 200 and moved by 100: 100 + 2 * 200 = 500 and 100 + 1 * 200 =
  // 300.
  EXPECT_EQ(bounding_box(eps), "100 100 500 300");
  EXPECT_NE(eps.find("0 rotate 100 100 translate 200 200 scale\n"), std::string::npos) << eps;
  EXPECT_NE(eps.find(" 0 0 m 2 0 l 2 1 l 0 1 l c\n"), std::string::npos) << eps;
  EXPECT_EQ(eps.substr(eps.size() - 23), "restore showpage\n%%EOF\n");
  EXPECT_NE(out.find("PostScript-file written"), std::string::npos);

  // Four equal nodes have no extent to scale by. The picture must still be written, with the full
  // width of 400 and height 0.
  node_table same({{1, 1}, {1, 1}, {1, 1}, {1, 1}});
  ASSERT_EQ(captured([&] { SL_write_eps(base.c_str(), 4, same.xyz, 1, el.get(), &pr.p, 2); }, &out), 0);
  EXPECT_EQ(bounding_box(slurp(base + ".2.eps")), "100 100 500 100");
}

TEST(SlEps, FailedAllocationIsAMemoryError) {
  scratch_dir dir;
  std::string base = dir.file("mesh");
  node_table nodes({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
  element_list el;
  el.add({0, 1, 2, 3});
  params pr;
  std::string out;
  // Armed only after the test data exists, and switched off right after the call so that later
  // allocations succeed again.
  SL_fail_allocation_after(1);
  int code = captured([&] { SL_write_eps(base.c_str(), 4, nodes.xyz, 1, el.get(), &pr.p, 1); }, &out);
  SL_fail_allocation_after(-1);
  EXPECT_EQ(code, 3);
  EXPECT_NE(out.find("not enough memory available from malloc"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(base + ".1.eps"));
}

TEST(SlOutput, ChecksItsInputAndNames) {
  node_table nodes({{0, 0}, {1, 0}, {1, 1}});
  element_list el;
  el.add({0, 1, 2});
  params pr;
  int code = 0;
  std::string out;
  EXPECT_EQ(captured([&] { SL_output(nullptr, 3, nodes.xyz, 1, el.get(), 1, 1, &pr.p, 0, &code); }, &out), 4);
  EXPECT_NE(out.find("number of nodes = 3"), std::string::npos);
  // The same lone triangle is refused with code 4 before this setting and accepted after it. The
  // null name then costs only a message, not a stop.
  pr.p.single_triangles = 1;
  EXPECT_EQ(captured([&] { SL_output(nullptr, 3, nodes.xyz, 1, el.get(), 1, 1, &pr.p, 0, &code); }, &out), 0);
  EXPECT_NE(out.find("can't write output-file(s) (no name(s) specified)"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick
