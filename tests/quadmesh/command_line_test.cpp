// The command line of the slmesh program: the switches of the optional steps and of the quality
// report, the line that says what a run made, and the line that explains a non-zero result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "quadmesh/sl_context.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_switches.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

void write_circle(const std::string& path, int n) {
  std::ofstream f(path);
  f << n << "\n";
  for (int i = 0; i < n; i++) {
    double a = 2 * 3.14159265358979 * i / n;
    f << std::cos(a) << " " << std::sin(a) << " 0\n";
  }
}

int run_slmesh(std::vector<std::string> args, std::string* out) { return run_sl_main(std::move(args), out); }

TEST(SlCommandLine, MessagesAndResultCodesFollowTheSwitches) {
  scratch_dir dir;
  const std::string circle = dir.file("circle.nodes"), tessel = dir.file("tessel");
  write_circle(circle, 50);
  // The identification of this circle's mesh in the quality report's form 4.
  std::string id_text;
  ASSERT_EQ(run_slmesh({"-quality", "4", circle, tessel}, &id_text), 0) << id_text;
  const std::size_t at = id_text.find("ID: 1-");
  ASSERT_NE(at, std::string::npos) << id_text;
  const std::string id = id_text.substr(at + 4, id_text.find('\n', at) - at - 4);
  struct row {
    std::vector<std::string> switches;
    std::string slid;  // reference file beside the output, or empty
    int code;
    const char* text;  // expected in the output
    const char* absent;
  } rows[] = {
      {{}, "", 0, "loop 1: 242 nodes, 216 quadrilaterals, 0 triangles; worst element", "result"},
      // Too few smoothing steps for the loop: valid elements, code 7 and its reason.
      {{"-p", "36", "1"}, "", 7, "result 7: smoothing not completed: the elements were written", nullptr},
      {{"-p", "36", "50"}, "", 0, "216 quadrilaterals", "result"},
      {{"-quality", "5"}, "1-0-1-9.0000\n", 8, "result 8: bad mesh", nullptr},
      {{"-quality", "5"}, id + "\n", 0, "ID: okay", "result"},
      {{"-quality", "3"}, "", 0, "quality of 1. mesh = ", "result"},
      {{"-offset", "1"}, "", 0, "loop 1: 292 nodes", "result"},
      // A circle has no four corners for the interpolation patch: its folded elements are refused.
      {{"-interpolation", "12"}, "", 6, "-interpolation needs a loop with four clear corners", nullptr},
      {{"-structured"}, "", 4, "can't do structured meshing", nullptr},
      {{"-p", "28", "50"}, "", 6, "loop 1: the element limit p28 = 50 was reached", nullptr},
      {{"-p", "122", "1"}, "", 2, "-p: no parameter 122", "loop 1"},
      {{"-offset"}, "", 2, "-offset needs 1 number", "loop 1"},
      {{"-quality", "x"}, "", 2, "-quality needs 1 number", "loop 1"},
      {{"-project"}, "", 2, "projection needs a model (-geodef)", "loop 1"},
      {{"-geodef", dir.file("none.geodef"), "-project"}, "", 1, "can't read the model", "loop 1"},
  };
  for (const row& r : rows) {
    std::string slid = dir.file("slid");
    std::remove(slid.c_str());
    if (!r.slid.empty()) std::ofstream(slid) << r.slid;
    std::vector<std::string> args = r.switches;
    args.push_back(circle);
    args.push_back(tessel);
    std::string out;
    std::string what = r.switches.empty() ? "(none)" : r.switches[0];
    EXPECT_EQ(run_slmesh(args, &out), r.code) << what << "\n" << out;
    EXPECT_NE(out.find(r.text), std::string::npos) << what << "\n" << out;
    if (r.absent) {
      EXPECT_EQ(out.find(r.absent), std::string::npos) << what << "\n" << out;
    }
  }
}

// Without the small-angle penalty every split of a 100-node circle cut a sliver off the boundary
// and left a loop of 100 nodes: the run crept inward for good. It now stops, says why, and keeps
// the file it was to replace.
TEST(SlCommandLine, ARunThatMakesNoProgressStopsWithItsReason) {
  scratch_dir dir;
  const std::string circle = dir.file("circle.nodes"), tessel = dir.file("tessel");
  write_circle(circle, 100);
  std::ofstream(tessel) << "kept\n";
  for (const std::vector<std::string>& switches : {std::vector<std::string>{"-p", "13", "0"},
                                                  std::vector<std::string>{"-p", "0", "1", "-p", "1", "0.6", "-p",
                                                                           "13", "0"}}) {
    std::vector<std::string> args = switches;
    args.push_back(circle);
    args.push_back(tessel);
    std::string out;
    EXPECT_EQ(run_slmesh(args, &out), 6) << out;
    EXPECT_NE(out.find("loop 1: the meshing makes no progress"), std::string::npos) << out;
    EXPECT_NE(out.find("result 6: meshing not completed"), std::string::npos) << out;
    std::ifstream in(tessel);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "kept");
  }
}

TEST(SlCommandLine, SwitchesFixTheParametersTheyName) {
  struct row {
    std::vector<std::string> words;
    std::vector<std::pair<int, double>> fixed;
  } rows[] = {
      {{"-project", "-geodef", "m"}, {{27, 3}}},
      {{"-offset", "0.5"}, {{57, 1}, {58, 0.5}}},
      {{"-interpolation", "12"}, {{73, 1}, {74, 12}}},
      {{"-cone", "0", "0", "-1", "0", "0", "1", "2", "1"}, {{73, -1}, {64, -1}, {67, 1}, {99, 2}, {100, 1}}},
      {{"-structured"}, {{61, 3}}},
      {{"-triangulator"}, {{61, 2}}},
      {{"-quality", "5"}, {{39, 5}, {96, 1}}},
      {{"-p", "36", "20", "-p", "36", "30"}, {{36, 30}}},
  };
  for (const row& r : rows) {
    std::vector<std::string> words = r.words;
    words.insert(words.begin(), "slmesh");
    words.push_back("in");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    SL_context context;
    SL_context_init(&context);
    SL_switches sw;
    ASSERT_EQ(SL_take_switches(int(argv.size()), argv.data(), &context, &sw), 0) << r.words[0];
    EXPECT_EQ(sw.first, int(argv.size()) - 1) << r.words[0];
    SL_apply_fixed_params(&context);
    for (auto [index, value] : r.fixed) EXPECT_EQ(context.p.number(index), value) << r.words[0] << " p" << index;
  }
}

}  // namespace
}  // namespace gridbrick
