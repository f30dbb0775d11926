// The gridbrick executable: banner, usage text, closing line and exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Each test hands a command line to run, which starts the executable through the shell and gives
// back its merged output with its exit status. A status of -1 means the pipe did not open or the
// shell did not exit normally, so it cannot match a real status, which lies in 0 to 255.
struct run_result {
  std::string out;
  int status;
};

run_result run(const std::string& args) {
  // The arguments go in unquoted, so the shell splits them at spaces; stderr joins stdout so that
  // a message is found on either stream.
  std::string cmd = std::string(GRIDBRICK_EXE) + " " + args + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  run_result r{"", -1};
  if (!pipe) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  // Reading to end of file comes first: closing earlier could end a child that is still writing.
  int st = pclose(pipe);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Entry, NoArgumentsPrintsBannerAndUsageAndExitsOne) {
  run_result r = run("");
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("Morvik CFD gridbrick version: 18.2\n"
                        "Usage: gridbrick -geodef|-stl|-uns infile -out outfile -minsize size [options]\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("gridbrick finished\n"), std::string::npos);
}

TEST(Entry, ExitStatusesOfTheDoneList) {
  struct {
    const char* args;
    const char* message;
    // Both outcomes exit with 1, so the usage text tells a rejected command line (-ref 21) from an
    // accepted one that fails later (-ref 20).
    bool usage;
  } cases[] = {
      {"-geodef m.geodef -out o.uns -minsize 1 -ref 21", "Max ref. allowed = 20\n", true},
      {"-geodef m.geodef -out o.uns -minsize 1 -tratio 3 -ref 14", "Max ref. allowed = 13\n", true},
      {"-geodef m.geodef -volfrac 1.5", "Error: volume fraction must be in range [0.0, 1.0]\n", true},
      {"-domain d.uns", "unknown argument: -domain\n", true},
      {"-geodef m.geodef -aspect_ratio 2 0 3", "Error: aspect ratio val must be > 0 and an integer\n", true},
      {"-geodef m.geodef -type 7", "Error in parsing mesh type\n", true},
      // Accepted command lines reach the run, which fails on the missing model and answers 1.
      {"-geodef m.geodef -out o.uns -minsize 1 -ref 20", "error opening surface file \"m.geodef\"", false},
      {"-geodef m.geodef -lay 9", "Maximum blayers supported = 6\n", false},
      {"-geodef m.geodef -ncpus 4", "Num. of processors = 4\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Usage: gridbrick") != std::string::npos, c.usage) << r.out;
  }
}

}  // namespace
