// The gbsmooth program end to end: a perturbed block written as a domain file, smoothed by a
// command line, read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

// Runs the gbsmooth executable as a separate process and judges it by its exit status, its printed
// text and the domain files it leaves. A test writes an input block into a temporary directory of
// its own, starts the program through the fixture, then reads the files back as meshes or as raw
// bytes. Each run replaces the captured output, so a test has to check that text before starting
// the next run. One test starts no process and instead reads the same file into two kinds of mesh
// to compare them.
std::string contents(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file, so callers that
  // compare contents need a size check first.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Gbsmooth : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/gbsmooth_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so a test that writes a file under a new name must
    // add that name here. Names that were not written just make unlink fail, which is ignored.
    for (const char* n : {"in.uns", "out.uns", "out2.uns", "log.txt"}) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  // A perturbed n^3 block of tetrahedra with its box faces.
  void write_block(int n, const std::string& name) {
    std_mesh* m = std_mesh_create();
    (void)test::make_tet_block(*m, n, 0.45, 5);
    const std::string p = dir_ + "/" + name;
    const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    std::string err;
    ASSERT_EQ(write_domain_file(m, h, nullptr, nullptr, 0, nullptr, 0, &err), 1) << err;
    ASSERT_EQ(df_close(h), 0);
    std_mesh_delete(m);
  }
  // Gives the program's exit status, or -1 when the fork or the wait fails or a signal ended the
  // program. A crash therefore can't pass for the status 1 of a refused command line.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), GBSMOOTH_EXE);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is the function's own copy and must not
    // change from here until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = dir_ + "/log.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* f = std::freopen(log.c_str(), "w", stdout);
      // Both streams share one log, so output_ holds errors as well as normal text. The child
      // leaves through _exit so that it does not flush or tear down the test program's state; 90
      // and 92 differ from the 0 and 1 the tests expect.
      if (!f || dup2(1, 2) < 0) _exit(90);
      execv(argv[0], argv.data());
      _exit(92);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // Read only after waitpid, when the program has ended and its log is complete. The early
    // return above leaves the text of the previous run in place.
    output_ = contents(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const char* n) const { return dir_ + "/" + n; }
  std::string dir_, output_;
};

// Owns a mesh filled from a domain file. If the file can't be opened, ok stays 0 and the mesh
// stays empty but valid, so check ok before comparing. Copying is deleted because two owners would
// delete the mesh twice.
struct read_back {
  std_mesh* m = std_mesh_create();
  int ok = 0;
  explicit read_back(const std::string& p) {
    const df_handle h = df_open(p.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    if (h < 0) return;
    ok = read_domain_file(m, h, &silent_printer, 1, 0);
    (void)df_close(h);
  }
  ~read_back() { std_mesh_delete(m); }
  read_back(const read_back&) = delete;
  read_back& operator=(const read_back&) = delete;
  // Returns the lowest tetrahedron quality and stores in bad how many are at or below zero. The
  // running values travel through the void pointer because the callback captures nothing. A mesh
  // without tetrahedra gives the starting value 2.0 and a count of 0.
  double worst_tet(int* bad) {
    struct st {
      double w = 2.0;
      int bad = 0;
    } s;
    (void)m->enumerate_elements(
        TETRA_4,
        [](element* e, void* u) {
          auto* x = static_cast<st*>(u);
          const double q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
          x->w = std::min(x->w, q);
          if (q <= 0.0) x->bad += 1;
        },
        &s);
    *bad = s.bad;
    return s.w;
  }
};

TEST_F(Gbsmooth, SmoothsADomainFileAndWritesTheResult) {
  write_block(5, "in.uns");
  ASSERT_EQ(run({"-in", path("in.uns"), "-out", path("out.uns"), "-c", "smooth 0.3 5 freeze TRI_3"}), 0) << output_;
  EXPECT_NE(output_.find("Warning: smoothing without geometry\n"), std::string::npos);
  EXPECT_NE(output_.find("smooth: "), std::string::npos) << "each command's seconds";
  EXPECT_NE(output_.find("input quality:"), std::string::npos);
  EXPECT_NE(output_.find("result quality:"), std::string::npos);
  read_back in(path("in.uns")), out(path("out.uns"));
  // Stops here if either file failed to read, since counts and qualities of empty meshes would
  // mean nothing.
  ASSERT_TRUE(in.ok && out.ok);
  // Collapses may remove some tetrahedra; the frozen surface keeps its triangles.
  EXPECT_GT(out.m->n_elements(TETRA_4), in.m->n_elements(TETRA_4) / 2);
  EXPECT_EQ(in.m->n_elements(TRI_3), out.m->n_elements(TRI_3));
  int bad_in = 0, bad_out = 0;
  const double w_in = in.worst_tet(&bad_in), w_out = out.worst_tet(&bad_out);
  EXPECT_GT(w_out, w_in);
  EXPECT_EQ(bad_out, 0);
}

TEST_F(Gbsmooth, ADomainFileFillsASmootherMeshLikeTheStandardStore) {
  // The smoother mesh takes the reader's sizes as a hint only and makes its elements one by one.
  write_block(3, "in.uns");
  read_back std_read(path("in.uns"));
  ASSERT_EQ(std_read.ok, 1);
  smoother_mesh sm;
  const df_handle h = df_open(path("in.uns").c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_domain_file(&sm, h, &silent_printer, 1, 0), 1);
  (void)df_close(h);
  for (int type : {TETRA_4, TRI_3}) EXPECT_EQ(sm.n_elements(type), std_read.m->n_elements(type));
  EXPECT_EQ(sm.n_vertices(), std_read.m->n_vertices());
  struct tally {
    double volume = 0.0;
    int bad = 0;
  } t;
  (void)sm.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* x = static_cast<tally*>(u);
        const double v = vec3_tet_volume6(e->vert(0)->position(), e->vert(1)->position(), e->vert(2)->position(),
                                          e->vert(3)->position());
        // The function gives six times the signed volume, hence the division. Inverted tetrahedra
        // subtract from the sum, and a tangled block can still add up to 27, so they are counted
        // separately.
        x->volume += v / 6.0;
        if (v <= 0.0) x->bad += 1;
      },
      &t);
  EXPECT_EQ(t.bad, 0);
  EXPECT_NEAR(t.volume, 27.0, 1e-9) << "the 3x3x3 box is filled exactly";
}

TEST_F(Gbsmooth, TwoRunsWithFourWorkersWriteIdenticalFiles) {
  write_block(9, "in.uns");
  const std::string cmd = "smooth 0.3 2 all_elements no_collapse nproc 4 freeze TRI_3";
  ASSERT_EQ(run({"-in", path("in.uns"), "-out", path("out.uns"), "-c", cmd}), 0) << output_;
  ASSERT_EQ(run({"-in", path("in.uns"), "-out", path("out2.uns"), "-c", cmd}), 0) << output_;
  std::string a = contents(path("out.uns")), b = contents(path("out2.uns"));
  // Two missing files would both read as empty and compare equal; this rules that out and also
  // makes the byte indices below valid.
  ASSERT_GT(a.size(), 1000u);
  ASSERT_EQ(a.size(), b.size());
  // The header's second word is the time of writing; everything else must agree.
  for (int k = 4; k < 8; ++k) a[std::size_t(k)] = b[std::size_t(k)] = 0;
  EXPECT_TRUE(a == b);
}

TEST_F(Gbsmooth, BadOptionsInputAndCommandsEndWithOneAndLeaveNoOutput) {
  write_block(2, "in.uns");
  struct cs {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<cs> cases = {
      {{"-in", path("in.uns"), "-out"}, "Usage: gbsmooth"},
      {{"-in", path("in.uns"), "-out", path("out.uns"), "-c"}, "Usage: gbsmooth"},
      {{"-in", path("in.uns"), "-out", path("out.uns"), "-bogus"}, "unknown option -bogus"},
      {{"-in", path("missing.uns"), "-out", path("out.uns"), "-c", "smooth 0.3"}, "Error:"},
      {{"-in", path("in.uns"), "-out", path("out.uns"), "-c", "smooth"}, "Usage: smooth rmax"},
      {{"-in", path("in.uns"), "-out", path("out.uns"), "-c", "smooth 0.3 nproc"}, "Usage: smooth rmax"},
      {{"-in", path("in.uns"), "-out", path("out.uns"), "-c", "smooth 0.3 -selector_address 0x1234"},
       "unknown selector 0x1234"},
  };
  for (const cs& c : cases) {
    EXPECT_EQ(run(c.args), 1) << c.says;
    EXPECT_NE(output_.find(c.says), std::string::npos) << output_;
    // The cases share one directory, so an output file left by one case would make the later ones
    // fail here too.
    EXPECT_NE(access(path("out.uns").c_str(), F_OK), 0) << "no output is left after " << c.says;
  }
}

// Surface vertices that find no surface (no model is given) are reported in one line a pass, not
// one line each.
TEST_F(Gbsmooth, ProjectionFailuresAreReportedOnceAPass) {
  write_block(4, "in.uns");
  ASSERT_EQ(run({"-in", path("in.uns"), "-out", path("out.uns"), "-c", "smooth 0.9 1 float TRI_3"}), 0) << output_;
  // An occurrence counts as summed when its own line goes on to say that vertices found no
  // surface. The position must lie before the next newline, so the phrase on a later line does not
  // count.
  std::size_t plain = 0, summed = 0;
  for (std::size_t at = output_.find("error projecting"); at != std::string::npos;
       at = output_.find("error projecting", at + 1)) {
    if (output_.compare(at, 37, "error projecting to surface: ") == 0 ||
        output_.find(" found no surface and kept", at) < output_.find('\n', at))
      ++summed;
    else
      ++plain;
  }
  EXPECT_EQ(plain, 0u) << output_;
  EXPECT_EQ(summed, 1u) << output_;
}

TEST_F(Gbsmooth, HelpRequestsPrintTheUsageAndAnswerZero) {
  for (const char* word : {"-h", "-help", "--help"}) {
    // Bad options print the usage as well, so the status 0 is what sets a help request apart from
    // a mistake.
    EXPECT_EQ(run({word}), 0) << word;
    EXPECT_NE(output_.find("Usage: gbsmooth -in mesh.uns -out result.uns"), std::string::npos) << word << output_;
  }
}

}  // namespace
}  // namespace gridbrick
