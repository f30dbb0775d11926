// A domain file written through the staged writer: complete files replace the target, failed ones
// leave the earlier file, no temporary and no open stream behind.
#include "mesh/staged_domain_file.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/failing_writes.h"
#include "mesh/element_type.h"

namespace gridbrick {
namespace {

using test_writes::contents;
using test_writes::entries;

// Two triangles on four nodes, many times over so that the file outgrows any stream buffer; the
// reason of a failure in *why (the library's for a failed write, the wrapper's for the rest).
int write_triangles(staged_domain_file& out, const char* path, int copies, std::string* why) {
  // A negative handle means the open failed, so no df_ write follows and the reason comes from the
  // wrapper, not from df_last_error().
  const df_handle h = out.open(path);
  if (h < 0) {
    *why = out.error();
    // 3 marks a failed open and 1 a failed write or commit, so callers can tell how far the file
    // got.
    return 3;
  }
  std::vector<double> xyz;
  std::vector<int> records;
  for (int c = 0; c < copies; ++c) {
    const double z = c;
    for (double p : {0.0, 0.0, z, 1.0, 0.0, z, 1.0, 1.0, z, 0.0, 1.0, z}) xyz.push_back(p);
    // Node indices count from zero across the copies: for c = 2 the records are 1, 8, 9, 10 and 1,
    // 8, 10, 11, within that copy's nodes 8 to 11.
    for (int r : {1, 4 * c, 4 * c + 1, 4 * c + 2, 1, 4 * c, 4 * c + 2, 4 * c + 3}) records.push_back(r);
  }
  bool ok = df_write_nodes(h, 4 * copies, xyz.data()) >= 0;
  // The call stands left of && so that the block is written even after the nodes failed, while ok
  // keeps the earlier failure.
  ok = df_write_element_block(h, 2 * copies, records.data(), TRI_3) >= 0 && ok;
  if (!ok) *why = df_last_error();
  // commit runs on failure too, with ok false. The reason in *why then stays the library's, since
  // out.error() is read just for a commit that fails after good writes.
  if (out.commit(ok) == 0) return 0;
  if (ok) *why = out.error();
  return 1;
}

class StagedDomainFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gb_staged_df_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // A directory without write permission refuses unlink, so the mode is restored before the
    // files are removed. rmdir then needs the directory empty.
    chmod(dir_.c_str(), 0755);
    for (const std::string& n : entries(dir_)) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(StagedDomainFile, ACompleteFileReadsBack) {
  const std::string target = dir_ + "/mesh.uns";
  staged_domain_file out;
  std::string why;
  ASSERT_EQ(write_triangles(out, target.c_str(), 3, &why), 0) << why;
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"mesh.uns"});
  const df_handle h = df_open(target.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  // Three copies give 12 nodes and 6 triangles, and the elements are indexed after the nodes, from
  // 12.
  EXPECT_EQ(df_first_element(h), 12);
  EXPECT_EQ(df_n_elements(h), 6);
  EXPECT_EQ(df_close(h), 0);
}

TEST_F(StagedDomainFile, AFailedWriteLeavesTheEarlierFileNoTemporaryAndNoOpenStream) {
  using test_writes::failure;
  for (failure how : {failure::file_size_limit, failure::directory_not_writable}) {
    SCOPED_TRACE(test_writes::failure_name(how));
    const std::string target = dir_ + "/mesh.uns";
    { std::ofstream(target) << "earlier mesh"; }
    // 5 and 6 are results that write_triangles cannot return, so rc tells a leaked stream or a
    // wrong reason from an ordinary failure.
    const int rc = test_writes::run_failing(how, dir_, [&]() {
      const int streams = df_open_stream_count();
      staged_domain_file out;
      std::string why;
      const int result = write_triangles(out, target.c_str(), 2000, &why);
      if (df_open_stream_count() != streams) return 5;
      const char* reason = how == failure::file_size_limit ? "File too large" : "Permission denied";
      if (why.find(reason) == std::string::npos) return 6;
      return result;
    });
    EXPECT_EQ(rc, how == failure::file_size_limit ? 1 : 3);
    EXPECT_EQ(contents(target), "earlier mesh");
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"mesh.uns"});
  }
}

TEST_F(StagedDomainFile, AFullDeviceFailsWithTheReason) {
  const int streams = df_open_stream_count();
  staged_domain_file out;
  std::string why;
  EXPECT_EQ(write_triangles(out, "/dev/full", 2000, &why), 1);
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  EXPECT_EQ(df_open_stream_count(), streams);
  // Still a character device: the staged writer must not have replaced or removed the target
  // itself.
  EXPECT_TRUE(test_writes::is_char_device("/dev/full"));
}

}  // namespace
}  // namespace gridbrick
