// A test fixture with a fresh Cartesian mesh object, run parameters and captured messages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cartesian/cart_mesh.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {
namespace test_models {

inline std::string& captured_log() {
  static std::string log;
  return log;
}

inline int capture_printer(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  captured_log() += buf;
  return n;
}

// Reads a model from its text, written to a private directory that is removed again: the
// reader's result (-1 when no directory could be made), its messages in the captured log.
inline int read_model_text(const std::string& text) {
  char dir[] = "/tmp/gb_model_XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string path = std::string(dir) + "/m.geodef";
  std::ofstream(path) << text;
  const int rc = read_model(path.c_str(), 0.0, capture_printer, 0, 0, 0, nullptr);
  std::remove(path.c_str());
  rmdir(dir);
  return rc;
}

class MesherTest : public ::testing::Test {
 protected:
  // A vertex of the run's mesh at (x, y, z) with the given dimension.
  base_vertex* vertex(double x, double y, double z, int dim) {
    base_vertex* v = mesh_->uns_mesh->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(dim);
    return v;
  }
  void SetUp() override {
    saved_printer_ = message_print_fn;
    message_print_fn = capture_printer;
    set_messages_enabled(1);
    captured_log().clear();
    // Family numbers are process-wide: a test that names family 1 must not meet one an earlier
    // test of the same program left behind.
    clear_family_table();
    params = new Params();
    create_cart_mesh();
    mesh_ = cart_mesh;
  }
  void TearDown() override {
    set_facet_model_source(nullptr);
    delete cart_mesh;
    cart_mesh = nullptr;
    delete params;
    params = nullptr;
    if (pj_model_exists()) pj_delete_model(0);
    clear_family_table();
    message_print_fn = saved_printer_;
  }
  static const std::string& log() { return captured_log(); }
  static int count(const std::string& text) {
    int n = 0;
    for (std::size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1)) ++n;
    return n;
  }
  // The user's -bbox for the runs that lay their start grid, and the box such a grid takes from it
  // for the grids built by hand.
  void set_box(double lo, double hi) {
    for (int a = 0; a < 3; ++a) {
      mesh_->settings.bbox[0][a] = lo;
      mesh_->settings.bbox[1][a] = hi;
      mesh_->resolved.bbox[0][a] = lo;
      mesh_->resolved.bbox[1][a] = hi;
    }
    mesh_->settings.bbox_given = 1;
  }
  Hex* cell(int i, int j, int k, int sx, int sy, int sz) {
    const int ijk[3] = {i, j, k}, size[3] = {sx, sy, sz};
    Hex* h = new_hex(mesh_, ijk, size);
    mesh_->add_cell(h);
    return h;
  }
  printer_fn saved_printer_ = nullptr;
  CartMesh* mesh_ = nullptr;
};

// A mesher test whose run holds a fresh, empty standard mesh of its own for the length of the test.
class MesherMeshTest : public MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    mesh_->uns_mesh = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = nullptr;
    MesherTest::TearDown();
  }
};

}  // namespace test_models
}  // namespace gridbrick
