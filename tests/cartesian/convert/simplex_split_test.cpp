// The split of marked elements into tetrahedra and triangles: volume kept, every tetrahedron
// positive, the pieces of neighbours meeting on the same triangles, periodic twins steering the
// diagonals, unmarked and unsplittable elements left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "cartesian/convert/interface_elements.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using face_key = std::array<int, 3>;

face_key key_of(base_vertex* a, base_vertex* b, base_vertex* c) {
  face_key k{a->number(), b->number(), c->number()};
  std::sort(k.begin(), k.end());
  return k;
}

vec3 pos(const base_vertex* v) {
  vec3 p;
  v->get_double(p);
  return p;
}

double signed_volume(const element* t) {
  const vec3 a = pos(t->vert(0));
  return (pos(t->vert(1)) - a).cross(pos(t->vert(2)) - a).dot(pos(t->vert(3)) - a) / 6.0;
}

// Two boxes 2 x 1 x 1 stacked in z, a pyramid on the y = 0 side of the lower one, a prism on its
// x = 2 side and a quadrilateral shell on the top of the upper one; every one of them marked.
class SimplexSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
    clear_family_table();
  }

  // The points are created in the order the step walks through them, so the node numbers (and
  // with them every diagonal the split picks) differ from one step to the next.
  void make_points(int step) {
    std::vector<vec3> p;
    for (int z = 0; z <= 2; ++z)
      for (int y = 0; y <= 1; ++y)
        for (int x = 0; x <= 2; x += 2) p.emplace_back(x, y, z);
    p.emplace_back(1, -0.5, 0.5);
    p.emplace_back(3, 0.5, 0);
    p.emplace_back(3, 0.5, 1);
    const int n = int(p.size());
    points_.assign(n, nullptr);
    for (int i = 0; i < n; ++i) {
      const int j = (i * step) % n;
      base_vertex* v = mesh_->new_vertex();
      v->set_position(p[j]);
      v->set_dim(3);
      points_[j] = v;
    }
  }
  base_vertex* at(double x, double y, double z) {
    for (base_vertex* v : points_) {
      const vec3 p = pos(v);
      if (p[0] == x && p[1] == y && p[2] == z) return v;
    }
    ADD_FAILURE() << "no point " << x << " " << y << " " << z;
    return points_[0];
  }
  element* add(int type, std::vector<base_vertex*> v, int family) {
    element* e = mesh_->new_element(type);
    e->connect(v.data(), mesh_->n_elements(0), family);
    e->set_mark(1);
    return e;
  }
  element* box(double z0) {
    std::vector<base_vertex*> v;
    for (int c = 0; c < 8; ++c) v.push_back(at(2.0 * (c & 1), (c >> 1) & 1, z0 + ((c >> 2) & 1)));
    return add(HEXA_8, v, 1);
  }
  void build() {
    box(0);
    box(1);
    add(PYRA_5, {at(0, 0, 0), at(2, 0, 0), at(2, 0, 1), at(0, 0, 1), at(1, -0.5, 0.5)}, 2);
    add(PENTA_6, {at(2, 0, 0), at(3, 0.5, 0), at(2, 1, 0), at(2, 0, 1), at(3, 0.5, 1), at(2, 1, 1)}, 3);
    add(QUAD_4, {at(0, 0, 2), at(2, 0, 2), at(0, 1, 2), at(2, 1, 2)}, 4);
  }
  static void split_all(unstruct_mesh* m) {
    m->enumerate_elements(0, [](element* e, void* u) { split_marked_element_into_simplices(*static_cast<unstruct_mesh*>(u), e); }, m);
  }

  std_mesh* mesh_ = nullptr;
  std::vector<base_vertex*> points_;
};

// Every marked element becomes simplices of its own family that fill it exactly, and shared sides
// are cut the same way from both elements that meet there.
void check_split(std_mesh* mesh) {
  EXPECT_EQ(mesh->n_elements(HEXA_8), 0);
  EXPECT_EQ(mesh->n_elements(PYRA_5), 0);
  EXPECT_EQ(mesh->n_elements(PENTA_6), 0);
  EXPECT_EQ(mesh->n_elements(QUAD_4), 0);
  struct gathered {
    std::map<int, double> volume;  // by family
    std::map<face_key, int> tet_faces;
    std::vector<face_key> shells;
    double smallest = 1e30;
  } g;
  mesh->enumerate_elements(
      TETRA_4,
      [](element* t, void* u) {
        auto* g = static_cast<gathered*>(u);
        const double v = signed_volume(t);
        g->smallest = std::min(g->smallest, v);
        g->volume[t->id()] += v;
        static const int f[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
        for (const auto& s : f) ++g->tet_faces[key_of(t->vert(s[0]), t->vert(s[1]), t->vert(s[2]))];
      },
      &g);
  mesh->enumerate_elements(
      TRI_3,
      [](element* t, void* u) {
        auto* g = static_cast<gathered*>(u);
        EXPECT_EQ(t->id(), 4);
        g->shells.push_back(key_of(t->vert(0), t->vert(1), t->vert(2)));
      },
      &g);
  EXPECT_GT(g.smallest, 1e-12);
  EXPECT_NEAR(g.volume[1], 4.0, 1e-12);
  EXPECT_NEAR(g.volume[2], 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(g.volume[3], 0.5, 1e-12);
  // Sides shared by two elements: z = 1 between the boxes, y = 0 with the pyramid, x = 2 with the
  // prism. A triangle there seen from one side only means the two splits disagree.
  for (const auto& [key, uses] : g.tet_faces) {
    EXPECT_LE(uses, 2);
    vec3 c;  // three times the centroid: exact for these corners
    for (int n : key) c = c + pos(mesh->lookup_vertex(n));
    const bool shared = (c[2] == 3.0 && c[0] < 6.0 && c[1] > 0.0) ||
                        (c[1] == 0.0 && c[0] < 6.0 && c[2] > 0.0 && c[2] < 3.0) ||
                        (c[0] == 6.0 && c[1] > 0.0 && c[2] > 0.0 && c[2] < 3.0);
    if (shared) {
      EXPECT_EQ(uses, 2) << c[0] << " " << c[1] << " " << c[2];
    }
  }
  // The shell's two triangles are faces of the tetrahedra under it.
  ASSERT_EQ(g.shells.size(), 2u);
  for (const face_key& k : g.shells) EXPECT_EQ(g.tet_faces.count(k), 1u);
}

TEST_F(SimplexSplit, NeighboursSplitIntoPositiveConformingPiecesWhateverTheNumbering) {
  for (int step : {1, 2, 4, 7, 8, 11, 13, 14}) {
    SCOPED_TRACE(step);
    make_points(step);
    build();
    split_all(mesh_);
    check_split(mesh_);
    TearDown();
    SetUp();
  }
}

TEST_F(SimplexSplit, PeriodicTwinsTakePartInTheDiagonalChoice) {
  make_points(1);
  build();
  // A twin numbered above every node makes its corner the largest on the boxes' shared side and
  // on the shell: both diagonals there start from it.
  base_vertex* twin = mesh_->new_vertex();
  twin->set_position(vec3(10, 10, 10));
  base_vertex* steered = at(0, 1, 2);
  steered->set_ptwin(twin);
  base_vertex* low = at(0, 0, 1);
  low->set_ptwin(twin);
  split_all(mesh_);
  check_split(mesh_);
  struct tris {
    std::vector<element*> t;
  } s;
  mesh_->enumerate_elements(TRI_3, [](element* e, void* u) { static_cast<tris*>(u)->t.push_back(e); }, &s);
  for (element* t : s.t) EXPECT_TRUE(t->vert(0) == steered || t->vert(1) == steered || t->vert(2) == steered);
}

TEST_F(SimplexSplit, UnmarkedAndUnsplittableElementsStay) {
  make_points(1);
  element* hexa = box(0);
  hexa->set_mark(0);
  element* bar = add(BAR_2, {at(0, 0, 2), at(2, 0, 2)}, 5);
  element* tri = add(TRI_3, {at(0, 0, 2), at(2, 0, 2), at(0, 1, 2)}, 6);
  split_all(mesh_);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 1);
  EXPECT_EQ(mesh_->n_elements(TETRA_4), 0);
  EXPECT_EQ(mesh_->n_elements(BAR_2), 1);
  EXPECT_EQ(bar->mark(), 1);
  // A marked triangle is its own split: one new triangle of its family on the same nodes.
  (void)tri;
  ASSERT_EQ(mesh_->n_elements(TRI_3), 1);
  struct found {
    element* t = nullptr;
  } f;
  mesh_->enumerate_elements(TRI_3, [](element* e, void* u) { static_cast<found*>(u)->t = e; }, &f);
  EXPECT_EQ(f.t->id(), 6);
  EXPECT_EQ(f.t->mark(), 0);
  EXPECT_EQ(key_of(f.t->vert(0), f.t->vert(1), f.t->vert(2)), key_of(at(0, 0, 2), at(2, 0, 2), at(0, 1, 2)));
}

}  // namespace
}  // namespace gridbrick
