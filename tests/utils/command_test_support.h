// Helpers of the command-language tests: run a script text through a fresh frame and collect
// everything it printed on standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "utils/command_interp.h"

namespace gridbrick {
namespace command_test {

struct script_result {
  int rc = 0;
  std::string out;
};

// From the build's own definition: a compiler cache may make __FILE__ relative to the build
// directory, and ctest runs each executable from its own directory.
inline std::string data_dir() {
#ifdef GB_TEST_DATA_DIR
  return GB_TEST_DATA_DIR;
#else
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../data";
#endif
}

inline script_result run_script_file(FILE* f, bool outside) {
  script_result r;
  push_command_frame("test> ");
  if (outside) set_outside_input(1);
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  r.rc = run_commands(f, nullptr, 0, 0);
  wrapping_printer("\n");  // a message left without its newline comes out too
  std::fflush(stdout);
  r.out = ::testing::internal::GetCapturedStdout();
  pop_command_frame();
  clear_quit_request();
  return r;
}

inline script_result run_script(const std::string& text, bool outside = false) {
  FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  script_result r = run_script_file(f, outside);
  std::fclose(f);
  return r;
}

inline script_result run_script_path(const std::string& path, bool outside = false) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return script_result{-1, "cannot open " + path};
  script_result r = run_script_file(f, outside);
  std::fclose(f);
  return r;
}

}  // namespace command_test
}  // namespace gridbrick
