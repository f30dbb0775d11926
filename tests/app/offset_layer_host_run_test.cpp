// End-to-end runs of -inflate on a host mesh given with -uns (a wrapfit result of the sample):
// a layer the repair passes leave inverted is refused by name, never written.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"

namespace gridbrick {
namespace {

class OffsetLayerHost : public test::gridbrick_run_test {
 protected:
  OffsetLayerHost() : gridbrick_run_test("gb_offset_layer_host") {}
};

TEST_F(OffsetLayerHost, AnInvertedLayerIsNamedAndNotWritten) {
  const std::string host = path("host.uns");
  ASSERT_EQ(run({"-uniform", "-bodyfit", "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-minsize",
                 "0.5", "-out", host, "-ncpus", "1"}),
            0)
      << output_;
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(std::string("-inflate ") + type);
    const std::string out = path(std::string("layer") + type + ".uns");
    const int rc = run({"-inflate", type, "-uns", host, "-out", out});
    struct stat st;
    const bool written = stat(out.c_str(), &st) == 0;
    if (rc == 0) {
      ASSERT_TRUE(written);
      const mesh_check::report r = mesh_check::check_file(out);
      ASSERT_TRUE(r.read) << r.error;
      EXPECT_EQ(r.non_positive, 0);
      EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    } else {
      EXPECT_EQ(rc, 1) << output_;
      EXPECT_FALSE(written);
      EXPECT_NE(output_.find("non-positive elements (elements "), std::string::npos) << output_;
    }
  }
}

}  // namespace
}  // namespace gridbrick
