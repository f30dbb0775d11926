// The convert_boundary_hexa command over the smoothing target: poor boundary quads with a corner
// on a curve become triangles over tetrahedra, their hexahedra pyramids; bad calls are refused.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "../hexa_repair/repair_fixture.h"
#include "mesh/orient.h"
#include "smoothing/smooth/boundary_hexa_command.h"
#include "smoothing/smooth/smooth_command.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

using repair_test::add_element;
using repair_test::add_vertex;
using repair_test::elements_of;
using repair_test::position;

// A unit cube whose corner 4 is pushed down to height h: a poor hexahedron for small h.
void squashed_cube(std_mesh& m, double h, std::vector<base_vertex*>* v) {
  for (int c = 0; c < 8; ++c) v->push_back(add_vertex(m, c & 1, (c >> 1) & 1, (c >> 2) & 1));
  (*v)[4]->set_position(vec3(0, 0, h));
  add_element(m, HEXA_8, *v, 1);
}

double volume6(base_vertex* const* t) {
  return tetra_volume6(position(t[0]), position(t[1]), position(t[2]), position(t[3]));
}

std::string said;
int keep(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  said += text;
  return 0;
}

int call(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  for (int k = 0; k < command_trailing_nulls; ++k) argv.push_back(nullptr);
  said.clear();
  return convert_boundary_hexa_command(int(words.size()), argv.data(), nullptr, &keep);
}

TEST(BoundaryHexaCommand, ConvertsThePoorBoundaryQuadsOfTheTarget) {
  std_mesh m;
  std::vector<base_vertex*> v;
  squashed_cube(m, 0.05, &v);
  for (int i = 0; i < 4; ++i) v[i]->set_dim(2);
  v[0]->set_dim(1);
  add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]}, 2);
  smooth_target_mesh = nullptr;
  EXPECT_EQ(call({"convert_boundary_hexa"}), 1);
  EXPECT_NE(said.find("no mesh"), std::string::npos) << said;
  smooth_target_mesh = &m;
  EXPECT_EQ(call({"convert_boundary_hexa", "extra"}), 1);
  EXPECT_NE(said.find("Usage: convert_boundary_hexa"), std::string::npos) << said;
  EXPECT_EQ(m.n_elements(HEXA_8), 1);
  EXPECT_EQ(call({"convert_boundary_hexa"}), 0);
  EXPECT_NE(said.find("1 boundary quad converted"), std::string::npos) << said;
  EXPECT_EQ(m.n_elements(HEXA_8), 0);
  EXPECT_EQ(m.n_elements(QUAD_4), 0);
  EXPECT_EQ(m.n_elements(TRI_3), 2);
  EXPECT_EQ(m.n_elements(TETRA_4), 2);
  for (element* t : elements_of(m, TETRA_4)) EXPECT_GT(volume6(t->verts()), 0.0);
  // Nothing poor is left: a second call converts nothing.
  EXPECT_EQ(call({"convert_boundary_hexa"}), 0);
  EXPECT_NE(said.find("0 boundary quads converted"), std::string::npos) << said;
  smooth_target_mesh = nullptr;
}

}  // namespace
}  // namespace gridbrick
