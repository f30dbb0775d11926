// What the geometry tests share: a printer that keeps what it is given, and a fixture that
// starts every test on a fresh current model with an empty family table.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "geometry/model.h"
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
