// The element facts table: first-order kinds, the node counts of the first-order volume kinds, and
// their outward faces and corner tetrahedra checked on a sound reference element of each kind.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"

namespace gridbrick {
namespace {

// One expected row: corner_kind is -1 for a code without a first-order kind, and
// linear_volume_nodes is 0 unless the code is itself a first-order volume. TETRA_10 thus expects
// TETRA_4 but 0, and TRI_3 expects itself but 0.
struct kind_case {
  int type;
  int corner_kind;
  int linear_volume_nodes;
};

TEST(ElementFacts, CornerKindAndLinearVolumeNodesOfEveryCode) {
  // The rows for -1 and N_ELEMENT_TYPES use values that name no element type, so both lookups have
  // to answer -1 and 0 there instead of reading a table entry.
  const kind_case cases[] = {
      {MIXED, -1, 0},        {NODE, -1, 0},          {BAR_2, -1, 0},         {BAR_3, -1, 0},
      {TETRA_4, TETRA_4, 4}, {TETRA_10, TETRA_4, 0}, {HEXA_8, HEXA_8, 8},    {HEXA_20, HEXA_8, 0},
      {HEXA_27, HEXA_8, 0},  {PENTA_6, PENTA_6, 6},  {PENTA_15, PENTA_6, 0}, {PENTA_18, PENTA_6, 0},
      {PYRA_5, PYRA_5, 5},   {PYRA_13, PYRA_5, 0},   {PYRA_14, PYRA_5, 0},   {TRI_3, TRI_3, 0},
      {TRI_3_X, TRI_3, 0},   {TRI_6, TRI_3, 0},      {TRI_6_X, TRI_3, 0},    {QUAD_4, QUAD_4, 0},
      {QUAD_4_X, QUAD_4, 0}, {QUAD_8, QUAD_4, 0},    {QUAD_8_X, QUAD_4, 0},  {QUAD_9, QUAD_4, 0},
      {POLYGON, -1, 0},      {-1, -1, 0},            {N_ELEMENT_TYPES, -1, 0},
  };
  for (const kind_case& c : cases) {
    EXPECT_EQ(element_corner_kind(c.type), c.corner_kind) << element_type_name(c.type);
    EXPECT_EQ(element_linear_volume_nodes(c.type), c.linear_volume_nodes) << element_type_name(c.type);
    // A kind's first-order kind has the same corners (the _X codes have no class to count them).
    if (c.corner_kind >= 0 && element_type_nodes(c.type) > 0) {
      EXPECT_EQ(element_type_corners(c.corner_kind), element_type_corners(c.type)) << element_type_name(c.type);
    }
  }
}

struct reference_element {
  int type;
  int n_faces;
  int n_corner_tetrahedra;
  std::vector<vec3> p;  // corners in file order, a sound element
};

// In the hexahedron the corners run around the bottom in a cycle, then around the top in the same
// turn, so (1, 1, 0) comes third. The signs tested below depend on the listed orders: exchanging
// two corners of the tetrahedron would make its volume negative.
std::vector<reference_element> reference_elements() {
  return {
      {TETRA_4, 4, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {PYRA_5, 5, 4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}}},
      {PENTA_6, 5, 6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
      {HEXA_8, 6, 8, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
  };
}

// Six times the signed volume of a tetrahedron: 1 for the reference TETRA_4, positive when d lies
// on the side from which a, b, c turn counterclockwise.
double triple(const vec3& a, const vec3& b, const vec3& c, const vec3& d) { return (b - a).cross(c - a).dot(d - a); }

TEST(ElementFacts, OutwardFacesCloseAndPointOutOfASoundElement) {
  for (const reference_element& r : reference_elements()) {
    const char* name = element_type_name(r.type);
    const int nv = element_linear_volume_nodes(r.type);
    // This has to stop the test, since the loops below index r.p with corner numbers up to nv - 1.
    ASSERT_EQ(size_t(nv), r.p.size()) << name;
    vec3 centre;
    for (const vec3& q : r.p) centre += q;
    centre = centre * (1.0 / nv);
    const element_face_list& faces = element_outward_faces(r.type);
    ASSERT_EQ(faces.n, r.n_faces) << name;
    std::map<std::pair<int, int>, int> directed;
    std::vector<int> corner_uses(size_t(nv), 0);
    for (int k = 0; k < faces.n; ++k) {
      const element_face& f = faces.f[k];
      ASSERT_TRUE(f.n == 3 || f.n == 4) << name << " face " << k;
      vec3 normal, mid;
      for (int i = 0; i < f.n; ++i) {
        const int a = f.v[i], b = f.v[(i + 1) % f.n];
        ASSERT_TRUE(a >= 0 && a < nv) << name << " face " << k;
        ++directed[{a, b}];
        ++corner_uses[size_t(a)];
        // Summing the cross products around a closed face gives a normal twice as long as the
        // face's area, wherever the origin is. For corners 4, 5, 6, 7 of the cube the sum is (0,
        // 0, 2), and its dot product with (0, 0, 0.5), the step from centre to mid, is 1.
        normal += r.p[size_t(a)].cross(r.p[size_t(b)]);
        mid += r.p[size_t(a)];
      }
      mid = mid * (1.0 / f.n);
      EXPECT_GT(normal.dot(mid - centre), 0.0) << name << " face " << k << " turns inward";
    }
    // Every edge is met once each way: the faces close and agree in their turn.
    for (const auto& [edge, count] : directed) {
      EXPECT_EQ(count, 1) << name << " edge " << edge.first << "-" << edge.second;
      EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << name << " edge " << edge.first << "-" << edge.second;
    }
    // A corner of a closed solid touches at least three faces; the pyramid's apex touches four.
    for (int i = 0; i < nv; ++i) EXPECT_GE(corner_uses[size_t(i)], 3) << name << " corner " << i;
  }
  // Another kind gets the hexahedron's faces.
  EXPECT_EQ(&element_outward_faces(QUAD_4), &element_outward_faces(HEXA_8));
}

TEST(ElementFacts, CornerTetrahedraArePositiveOnASoundElement) {
  for (const reference_element& r : reference_elements()) {
    const char* name = element_type_name(r.type);
    const int (*rows)[4] = nullptr;
    const int n = element_corner_tetrahedra(r.type, &rows);
    ASSERT_EQ(n, r.n_corner_tetrahedra) << name;
    ASSERT_NE(rows, nullptr) << name;
    for (int k = 0; k < n; ++k) {
      const int* t = rows[k];
      EXPECT_GT(triple(r.p[size_t(t[0])], r.p[size_t(t[1])], r.p[size_t(t[2])], r.p[size_t(t[3])]), 0.0)
          << name << " corner tetrahedron " << k;
    }
  }
  // A second-order kind has no rows of its own here: the count is 0 and the pointer stays null, so
  // a caller must look at the count before reading rows.
  const int (*rows)[4] = nullptr;
  EXPECT_EQ(element_corner_tetrahedra(TETRA_10, &rows), 0);
  EXPECT_EQ(rows, nullptr);
}

}  // namespace
}  // namespace gridbrick
