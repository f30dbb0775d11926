// Files the mesher writes for the user besides the mesh: the faceted geometry as a domain file,
// the family file and the leak path. Each is complete or not written at all: a full device or a
// directory the user may not write ends with 1 and leaves the earlier file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/failing_writes.h"
#include "cartesian/cart_mesh.h"
#include "cartesian/classify/leak_path.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "geometry/model.h"
#include "mesher_fixture.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

using test_writes::contents;
using test_writes::entries;
using test_writes::failure;

// Two unit squares in the plane z = 0 that meet along x = 1. Each surface lists its own four
// points, so (1 0 0) and (1 1 0) occur twice, and each has its own family.
const char* two_squares =
    "set_triangulation_tolerance 0.001\n"
    "define_surface name left family WALL tetra_size 0.5\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
    "0 1 2\n0 2 3\n"
    "define_surface name right family INLET tetra_size 0.25\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "1 0 0\n2 0 0\n2 1 0\n1 1 0\n"
    "0 1 2\n0 2 3\n"
    "return\n";

class WrittenFiles : public ::testing::Test {
 protected:
  // Model, family table, tolerance and message switch are global and outlive a test, so they are
  // reset here before the model is loaded.
  void SetUp() override {
    set_messages_enabled(0);
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    char tmpl[] = "/tmp/cart_written_files.XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, which is why the template is a writable
    // array and not a string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string model = dir_ + "/model.geodef";
    std::ofstream(model) << two_squares;
    ASSERT_EQ(load_and_facet_model(&facets_, model.c_str()), 0);
    // The directory has to start empty, because the tests compare its whole listing with the one
    // file they expect.
    unlink(model.c_str());
    const double seed[3] = {0.5, 0.5, 0.5};
    leak_ = std::make_unique<LeakPath>(1, 2, seed);
    // Five points on the line y = z = 0.5, so the leak path has something to write.
    for (double x : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      const double p[3] = {x, 0.5, 0.5};
      leak_->append(p);
    }
  }
  void TearDown() override {
    // Removing entries needs write permission on the directory, and rmdir succeeds only once it is
    // empty.
    chmod(dir_.c_str(), 0755);
    for (const std::string& n : entries(dir_)) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
    pj_delete_model(0);
    clear_family_table();
    set_messages_enabled(1);
  }
  struct writer {
    const char* name;
    std::function<int(const char*)> write;
  };
  // Two of the lambdas hold this, so the list must not outlive the fixture. The family writer
  // captures nothing since it is given only a path.
  std::vector<writer> writers() {
    return {
        {"facets.uns", [this](const char* p) { return facets_.write_domain_file(p); }},
        {"families.fam", [](const char* p) { return write_family_file(p); }},
        {"leak_path.dat", [this](const char* p) { return leak_->write(p); }},
    };
  }
  std::string dir_;
  FacetedGeometry facets_;
  std::unique_ptr<LeakPath> leak_;
};

TEST_F(WrittenFiles, EachWriterReplacesTheTargetWithACompleteFile) {
  for (const writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const std::string target = dir_ + "/" + w.name;
    // The temporary stream closes at the end of the statement, so the seven bytes are in the file
    // before the writer runs.
    std::ofstream(target) << "earlier";
    ASSERT_EQ(w.write(target.c_str()), 0);
    const std::string text = contents(target);
    EXPECT_GT(text.size(), 16u);
    EXPECT_NE(text, "earlier");
    // A temporary file left beside the target would show up as a second entry.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{w.name});
    unlink(target.c_str());
  }
}

TEST_F(WrittenFiles, AFailedWriteEndsWithOneAndLeavesTheEarlierFile) {
  for (const writer& w : writers()) {
    // The target is written anew for each kind of failure, so one case cannot hide damage done by
    // the one before.
    for (failure how : {failure::file_size_limit, failure::directory_not_writable}) {
      SCOPED_TRACE(std::string(w.name) + ", " + test_writes::failure_name(how));
      const std::string target = dir_ + "/" + w.name;
      std::ofstream(target) << "earlier";
      EXPECT_EQ(test_writes::run_failing(how, dir_, [&]() { return w.write(target.c_str()); }), 1);
      EXPECT_EQ(contents(target), "earlier");
      EXPECT_EQ(entries(dir_), std::vector<std::string>{w.name});
      unlink(target.c_str());
    }
    SCOPED_TRACE(std::string(w.name) + ", /dev/full");
    const std::vector<std::string> devices = entries("/dev");
    // The device opens normally but every write to it fails with no space left. The two checks
    // below catch a writer that renames a regular file over the device or leaves one beside it.
    EXPECT_EQ(w.write("/dev/full"), 1);
    EXPECT_TRUE(test_writes::is_char_device("/dev/full"));
    EXPECT_EQ(entries("/dev"), devices);
  }
}

TEST_F(WrittenFiles, TheLeakPathSaysWhenItReplacesAnEarlierFile) {
  // Only EXPECT is used until the printer is put back. An ASSERT that failed in between would
  // return early and leave the capturing printer installed for later tests.
  const printer_fn saved = message_print_fn;
  message_print_fn = test_models::capture_printer;
  set_messages_enabled(1);
  test_models::captured_log().clear();
  const std::string target = dir_ + "/leak_path.dat";
  const std::string note = "replaces the earlier file " + target;
  EXPECT_EQ(leak_->write(target.c_str()), 0);
  const std::string first = test_models::captured_log();
  EXPECT_EQ(leak_->write(target.c_str()), 0);
  // The log only grows, so cutting off the length of the first part leaves just what the second
  // write printed.
  const std::string second = test_models::captured_log().substr(first.size());
  message_print_fn = saved;
  set_messages_enabled(0);
  EXPECT_EQ(first.find(note), std::string::npos) << first;
  EXPECT_NE(second.find(note), std::string::npos) << second;
  EXPECT_NE(second.find("Wrote material leak path to file: " + target), std::string::npos) << second;
}

// Everything after the last slash is replaced and the slash stays, so /mesh.uns gives
// /leak_path.dat. Without a slash, or with an empty or null name, the result is the bare file
// name.
TEST(LeakPathFile, GoesBesideTheOutputFile) {
  struct row {
    const char* output;
    const char* leak_path;
  };
  const row cases[] = {
      {"/data/run/mesh.uns", "/data/run/leak_path.dat"},
      {"run/mesh.uns", "run/leak_path.dat"},
      {"/mesh.uns", "/leak_path.dat"},
      {"mesh.uns", "leak_path.dat"},
      {"", "leak_path.dat"},
      {nullptr, "leak_path.dat"},
  };
  for (const row& c : cases) EXPECT_EQ(leak_path_file_name(c.output), c.leak_path) << (c.output ? c.output : "null");
}

}  // namespace
}  // namespace gridbrick
