// A model surface for the classification tests: a square in the plane z over [-5, 5]^2 (two
// triangles) added to the current model, of the given family when it is 0 or more.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "geometry/proj_malloc.h"
#include "geometry/surface.h"

namespace gridbrick::classify_test {

inline void add_model_plane(float z, const char* name, int family = -1) {
  const float pts[12] = {-5, -5, z, 5, -5, z, 5, 5, z, -5, 5, z};
  const int tris[6] = {0, 1, 2, 0, 2, 3};
  float* p = static_cast<float*>(proj_malloc(sizeof pts));
  std::memcpy(p, pts, sizeof pts);
  int* t = static_cast<int*>(proj_malloc(sizeof tris));
  std::memcpy(t, tris, sizeof tris);
  unstruct_surface* made[1];
  ASSERT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
  const int id = pj_add_surface(made[0], name, -1, 0);
  ASSERT_GE(id, 0);
  if (family >= 0) pj_set_surface_family(id, family);
}

}  // namespace gridbrick::classify_test
