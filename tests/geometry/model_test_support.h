// What the geometry tests share: a printer that keeps what it is given, and a fixture that
// starts every test on a fresh current model with an empty family table.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"

namespace gridbrick {

// Everything the capture printer was given since the last clear.
inline std::string g_out;

inline int capture(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_out += buf;
  return n;
}

// A private directory under /tmp for the files of one test, removed with all it holds; an empty
// path when it could not be made.
class scratch_directory {
 public:
  explicit scratch_directory(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + ".XXXXXX";
    if (mkdtemp(name.data())) path_ = name;
  }
  ~scratch_directory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads text as a model file written into dir (under name); the reader's result.
inline int read_model_text(const scratch_directory& dir, const std::string& text, const char* name = "m.geodef") {
  const std::string p = dir.path() + "/" + name;
  std::ofstream(p) << text;
  return read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr);
}

// The current model as the writer gives it at version, without the line that names the writer
// and the time.
inline std::string written_model(const scratch_directory& dir, int version = 182) {
  const std::string p = dir.path() + "/out.geodef";
  EXPECT_EQ(pj_write_geodef(p.c_str(), "test", version), 0);
  std::ifstream in(p);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("written by") == std::string::npos) out += line + "\n";
  return out;
}

class FreshModelTest : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    pj_set_current_model(pj_new_model());
    g_out.clear();
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
};

}  // namespace gridbrick
