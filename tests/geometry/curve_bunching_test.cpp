// Curve bunchings: the define_curve_bunching command with its usage, laws and keys, the positions
// it computes (end layers, geo2 as mirrored geo1), the layers that leave no middle, the writer and
// the recomputation when the curve's meshing parameters change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_bunching.h"
#include "geometry/curve_ops.h"
#include "geometry/read_model.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// A straight mesh curve of length 1 along x, in 10 segments.
const char* k_line =
    "define_curve name L family R tetra_size 0.25\nunstruct_curve n_points 11 n_edges 10\n"
    "0 0 0\n0.1 0 0\n0.2 0 0\n0.3 0 0\n0.4 0 0\n0.5 0 0\n0.6 0 0\n0.7 0 0\n0.8 0 0\n0.9 0 0\n1 0 0\n"
    "0 1\n1 2\n2 3\n3 4\n4 5\n5 6\n6 7\n7 8\n8 9\n9 10\n";

class CurveBunching : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    ASSERT_EQ(read(k_line), 0) << g_out;
    id_ = pj_curve_index("L");
    ASSERT_GE(id_, 0);
  }
  int read(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int r = read_model_stream(f, 0.001f, 0, 0, capture);
    std::fclose(f);
    return r;
  }
  int command(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return define_curve_bunching_command(static_cast<int>(argv.size()), argv.data(), nullptr, capture);
  }
  const curve_bunching* single() const { return pj_curve(id_)->bunching; }
  int id_ = -1;
};

TEST_F(CurveBunching, UsageUnknownLawsRefusedLawsAndKeys) {
  struct Case {
    std::vector<std::string> words;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {{"define_curve_bunching", "L"}, 1, "Usage: define_curve_bunching curve_name"},
      {{"define_curve_bunching", "M", "uniform"}, 1, "Error in set bunching; Curve M does not exist"},
      {{"define_curve_bunching", "L", "zigzag"}, 1, "Could not find bunching law"},
      {{"define_curve_bunching", "L", "spline"}, 1, "bunching::law_names[i] not supported"},
      {{"define_curve_bunching", "L", "uniform", "zz", "1"}, 1,
       "error reading curve bunching paramters: unknown argument: zz"},
      {{"define_curve_bunching", "L", "uniform", "nlay1", "x"}, 1, "error reading nlayers"},
      {{"define_curve_bunching", "L", "uniform", "split_curve", "3", "A"}, 1, "[n n]"},
      {{"define_curve_bunching", "L", "source_sf"}, 1, "error reading source surface name"},
  };
  for (const Case& c : cases) {
    g_out.clear();
    EXPECT_EQ(command(c.words), c.result) << c.words.back();
    EXPECT_NE(g_out.find(c.message), std::string::npos) << g_out;
  }
  EXPECT_EQ(single(), nullptr);
  // Counts: 1 is raised to 2 with a message, 7.9 is 7.
  g_out.clear();
  ASSERT_EQ(command({"define_curve_bunching", "L", "uniform", "n", "1"}), 0);
  EXPECT_NE(g_out.find("Error: number of nodes not valid for curve: L, reset to 2."), std::string::npos);
  EXPECT_EQ(single()->n, 2);
  ASSERT_EQ(command({"define_curve_bunching", "L", "uniform", "n", "7.9"}), 0);
  EXPECT_EQ(single()->n, 7);
  EXPECT_DOUBLE_EQ(single()->positions[6], 1.0);
  EXPECT_DOUBLE_EQ(single()->positions[3], 0.5);
}

TEST_F(CurveBunching, EndLayersAreUniformAndTheMiddleTakesTheRest) {
  ASSERT_EQ(command({"define_curve_bunching", "L", "uniform", "n", "11", "h1", "0.1", "nlay1", "3"}), 0);
  const curve_bunching* b = single();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->n, 11);
  const double head[4] = {0, 0.1, 0.2, 0.3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b->positions[i], head[i], 1e-15);
  // 8 middle nodes over the remaining 0.7.
  for (int i = 3; i < 11; ++i) EXPECT_NEAR(b->positions[i], 0.3 + 0.7 * (i - 3) / 7.0, 1e-15);
  // Layers at both ends that leave no middle part.
  testing::internal::CaptureStderr();
  ASSERT_EQ(command({"define_curve_bunching", "L", "uniform", "n", "11", "h1", "0.05", "h2", "0.05", "nlay1", "6",
                     "nlay2", "6"}),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Num. of layers > Num. of nodes"), std::string::npos) << err;
  EXPECT_NE(err.find("Could not set node bunching for curve L"), std::string::npos) << err;
}

TEST_F(CurveBunching, Geo2IsGeo1FromTheOtherEnd) {
  ASSERT_EQ(command({"define_curve_bunching", "L", "geo1", "n", "6", "h1", "0.05", "r1", "1.5", "h2", "0.2", "r2",
                     "1.1"}),
            0);
  std::vector<double> geo1(single()->positions, single()->positions + 6);
  ASSERT_EQ(command({"define_curve_bunching", "L", "geo2", "n", "6", "h1", "0.2", "r1", "1.1", "h2", "0.05", "r2",
                     "1.5"}),
            0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(single()->positions[i], 1.0 - geo1[static_cast<size_t>(5 - i)], 1e-12);
  EXPECT_NEAR(geo1[1], 0.05, 1e-12);
}

TEST_F(CurveBunching, WrittenWithTheCurveAndReadBack) {
  ASSERT_EQ(read("define_curve_bunching L source_sf \"wall\" geo1 n 5 h1 0.1 r1 1.2 lmax 0.5\n"), 0) << g_out;
  ASSERT_NE(single(), nullptr);
  EXPECT_STREQ(single()->source_sf, "wall");
  auto written = [](int version) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    write_curve(pj_curve(pj_curve_index("L")), f, 0, version);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
  };
  const std::string now = written(200);
  EXPECT_NE(now.find("define_curve_bunching L source_sf wall geo1 n 5 h1 0.1 h2 0 r1 1.2 r2 2 nlay1 1 nlay2 1 lmax 0.5\n"),
            std::string::npos)
      << now;
  EXPECT_NE(written(180).find("define_curve_bunching L geo1 n 5"), std::string::npos);
  EXPECT_EQ(written(99).find("define_curve_bunching"), std::string::npos);
  // Split curves are listed by their current names.
  ASSERT_EQ(command({"define_curve_bunching", "L", "uniform", "n", "3", "split_curve", "1", "L"}), 0);
  ASSERT_EQ(pj_curve(id_)->n_bunchings, 1);
  EXPECT_NE(written(200).find("define_curve_bunching L uniform n 3 h1 0 h2 0 r1 2 r2 2 nlay1 1 nlay2 1 lmax 0 "
                              "split_curve 1 L\n"),
            std::string::npos)
      << written(200);
  // A new largest size recomputes the single bunching: length 1 / 0.125 gives 8 elements.
  pj_set_curve_parameters(id_, 0.125f, 0, 0, 0, 0, 0, 0, 0, -1);
  EXPECT_EQ(single()->n, 9);
  EXPECT_DOUBLE_EQ(single()->positions[8], 1.0);
}

}  // namespace
}  // namespace gridbrick
