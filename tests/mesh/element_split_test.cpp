// Splitting elements into simplices: the shared key rule, volumes and areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "mesh/element_split.h"
#include "mesh/element_type.h"

namespace gridbrick {
namespace {

// Signed volume of the tetrahedron whose corners are the four indices r into p: 1/6 for k_tet in
// the order 0, 1, 2, 3, and -1/6 once two of them change places.
double tet_volume(const vec3* p, const int* r) {
  return (p[r[1]] - p[r[0]]).cross(p[r[2]] - p[r[0]]).dot(p[r[3]] - p[r[0]]) / 6.0;
}

// A negative result counts triangles, and each takes four slots of out, so the second starts at
// out + 4. Without keys the ids serve as keys: 40 is the largest, so both triangles hold 40 and
// the cut runs from 20 to 40.
TEST(Split, QuadCutsThroughTheCornerOfLargestKey) {
  int ids[4] = {10, 20, 30, 40};
  int out[8];
  ASSERT_EQ(split_quad(ids, nullptr, out), -2);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{20, 30, 40}));
  EXPECT_EQ(std::vector<int>(out + 4, out + 7), (std::vector<int>{20, 40, 10}));
  // Keys replace the ids in the choice of the cut but not in the output: 99 at the third corner
  // moves the cut to 10-30.
  int keys[4] = {-1, -1, 99, -1};
  ASSERT_EQ(split_quad(ids, keys, out), -2);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(std::vector<int>(out + 4, out + 7), (std::vector<int>{10, 30, 40}));
  // A corner id of -1 drops out, which leaves one triangle of the other three.
  int tri[4] = {5, -1, 6, 7};
  EXPECT_EQ(split_quad(tri, nullptr, out), -1);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{5, 6, 7}));
}

// With -1 at the base corners in both ids and keys there is no largest key to cut by, so the
// result is 0 and out keeps its sevens.
TEST(Split, PyramidWithoutUsableKeysFails) {
  int ids[5] = {-1, -1, -1, -1, 3};
  int keys[5] = {-1, -1, -1, -1, -1};
  int out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(split_pyramid(ids, keys, out), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(split_element_to_simplices(BAR_2, ids, nullptr, out), 0);
  EXPECT_EQ(split_element_to_simplices(NODE, ids, nullptr, out), 0);
}

// Unit cube, prism and pyramid in cyclic corner order.
const vec3 k_cube[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0),
                        vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 1, 1), vec3(0, 1, 1)};
const vec3 k_prism[6] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 1), vec3(0, 1, 1)};
const vec3 k_pyramid[5] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0), vec3(0.5, 0.5, 1)};
const vec3 k_tet[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};

// Every type with a volume split, under many orders of the node keys: the tetrahedra are all
// positive and their volumes add up to the element's.
TEST(Split, EveryVolumeTypeKeepsItsVolumeUnderAnyKeyOrder) {
  // nodes counts corners only, also for the second-order types, so the split of a TETRA_10 may
  // read no more than four ids and keys.
  struct shape {
    int type;
    int nodes;
    const vec3* p;
    double volume;
  } shapes[] = {
      {TETRA_4, 4, k_tet, 1.0 / 6},   {TETRA_10, 4, k_tet, 1.0 / 6},   {PYRA_5, 5, k_pyramid, 1.0 / 3},
      {PYRA_13, 5, k_pyramid, 1.0 / 3}, {PYRA_14, 5, k_pyramid, 1.0 / 3}, {PENTA_6, 6, k_prism, 0.5},
      {PENTA_15, 6, k_prism, 0.5},    {PENTA_18, 6, k_prism, 0.5},     {HEXA_8, 8, k_cube, 1.0},
      {HEXA_20, 8, k_cube, 1.0},      {HEXA_27, 8, k_cube, 1.0},
  };
  std::mt19937 rng(12345);
  for (const auto& s : shapes) {
    std::vector<int> ids(std::size_t(s.nodes));
    // The ids equal the corner positions, so the output can index s.p directly. The keys are a
    // shuffled run from 100, which rules out ties.
    std::iota(ids.begin(), ids.end(), 0);
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<int> keys(std::size_t(s.nodes));
      std::iota(keys.begin(), keys.end(), 100);
      std::shuffle(keys.begin(), keys.end(), rng);
      int out[4 * 6];
      int n = split_element_to_simplices(s.type, ids.data(), keys.data(), out);
      ASSERT_GT(n, 0) << element_type_name(s.type);
      double sum = 0;
      for (int t = 0; t < n; ++t) {
        double v = tet_volume(s.p, out + 4 * t);
        // The sum alone could hide an inverted tetrahedron balanced by an overlap, so each sign is
        // tested too.
        EXPECT_GT(v, 0.0) << element_type_name(s.type) << " tetrahedron " << t;
        sum += v;
      }
      EXPECT_NEAR(sum, s.volume, 1e-12) << element_type_name(s.type);
    }
  }
}

TEST(Split, SurfaceTypesGiveTriangles) {
  int ids[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  int out[8];
  EXPECT_EQ(split_element_to_simplices(TRI_3, ids, nullptr, out), -1);
  EXPECT_EQ(split_element_to_simplices(TRI_6, ids, nullptr, out), -1);
  // The unused fourth slot of a triangle holds -1.
  EXPECT_EQ(out[3], -1);
  for (int type : {QUAD_4, QUAD_8, QUAD_9}) EXPECT_EQ(split_element_to_simplices(type, ids, nullptr, out), -2);
}

// Two hexahedra sharing a face, split with their vertex numbers: the shared face gets the same
// diagonal from both sides.
TEST(Split, NeighbouringHexahedraAgreeOnTheirSharedFace) {
  int left[8] = {0, 1, 4, 3, 6, 7, 10, 9};
  int right[8] = {1, 2, 5, 4, 7, 8, 11, 10};
  // The common face in cyclic order, so its diagonals join entries 0 and 2 (1-10) or entries 1 and
  // 3 (4-7).
  int shared[4] = {1, 4, 10, 7};
  auto diagonal = [&](const int* ids) {
    int out[24];
    EXPECT_EQ(split_hexa(ids, nullptr, out), 6);
    std::vector<std::pair<int, int>> found;
    for (int t = 0; t < 6; ++t)
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
          int x = out[4 * t + a], y = out[4 * t + b];
          if ((x == shared[0] && y == shared[2]) || (x == shared[2] && y == shared[0])) found.push_back({1, 10});
          if ((x == shared[1] && y == shared[3]) || (x == shared[3] && y == shared[1])) found.push_back({4, 7});
        }
    std::sort(found.begin(), found.end());
    // Several tetrahedra can share the diagonal as an edge. One entry left after removing repeats
    // means the face is cut one way; two would mean that its two cuts cross.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  };
  auto l = diagonal(left);
  auto r = diagonal(right);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l, r);
}

TEST(Split, VolumesAndAreasBySplit) {
  EXPECT_DOUBLE_EQ(element_volume_by_split(HEXA_8, k_cube), 1.0);
  EXPECT_DOUBLE_EQ(element_volume_by_split(PENTA_6, k_prism), 0.5);
  EXPECT_EQ(element_volume_by_split(TRI_3, k_cube), -1.0);
  EXPECT_EQ(element_volume_by_split(QUAD_4, k_cube), -1.0);
  // The result is twice the geometric area: the unit square of the first four cube corners gives
  // 2, and the triangle of the first three gives 1. Types of another dimension give -1.
  EXPECT_DOUBLE_EQ(element_area_by_split(QUAD_4, k_cube), 2.0);
  EXPECT_DOUBLE_EQ(element_area_by_split(TRI_3, k_cube), 1.0);
  EXPECT_EQ(element_area_by_split(HEXA_8, k_cube), -1.0);
  vec3 c;
  points_centroid(8, k_cube, c);
  EXPECT_DOUBLE_EQ(c[2], 0.5);
  // c still holds 0.5 from the call before, so reading 0 shows that an empty list writes the
  // origin instead of leaving c alone.
  points_centroid(0, k_cube, c);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(simplex_count_of_type(HEXA_8), 6);
  EXPECT_TRUE(is_simplex_type(TETRA_4));
  EXPECT_FALSE(is_simplex_type(QUAD_4));
}

}  // namespace
}  // namespace gridbrick
