// The -tet2hex input: the volume elements of the family are cut out of the mesh read as geometry,
// all but its prisms, the pyramids against them and the hexahedra of its boundary layer, and the
// cavity is closed with "CARTFACES" shells whose triangles join the surface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/cart_mesh.h"
#include "cartesian/convert/convert_to_uns.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

class Tet2HexInput : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    clear_family_table();
    cart_ = new CartMesh();
    cart_->settings.tet2hex = 1;
    std::strcpy(cart_->settings.tet2hex_family, "FLUID");
    mesh_ = std_mesh_create();
    cart_->uns_mesh = mesh_;
    fluid_ = family_number("FLUID", nullptr, 1);
    wall_ = family_number("WALL", nullptr, 1);
    solid_ = family_number("SOLID", nullptr, 1);
  }
  void TearDown() override {
    delete cart_;
    std_mesh_delete(mesh_);
    clear_family_table();
    set_messages_enabled(1);
  }
  base_vertex* vertex(double x, double y, double z) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    return v;
  }
  element* add(int type, std::vector<base_vertex*> v, int family) {
    element* e = mesh_->new_element(type);
    e->connect(v.data(), mesh_->n_elements(0) - 1, family);
    return e;
  }
  // A unit hexahedron at x0; corner c has the axis bits of c.
  std::vector<base_vertex*> cube(double x0) {
    std::vector<base_vertex*> c;
    for (int k = 0; k < 8; ++k) c.push_back(vertex(x0 + (k & 1), (k >> 1) & 1, (k >> 2) & 1));
    return c;
  }
  int count(int type, int family) {
    struct q {
      int type, family, n;
    } query{type, family, 0};
    mesh_->enumerate_elements(
        type,
        [](element* e, void* user) {
          auto* x = static_cast<q*>(user);
          if (x->family < 0 || e->id() == x->family) ++x->n;
        },
        &query);
    return query.n;
  }

  CartMesh* cart_ = nullptr;
  std_mesh* mesh_ = nullptr;
  int fluid_ = 0, wall_ = 0, solid_ = 0;
};

TEST_F(Tet2HexInput, CutsTheCavityAndClosesItWithShells) {
  // A hexahedron with a wall quad on its x = 0 face and a pyramid on its x = 1 face.
  std::vector<base_vertex*> h = cube(0);
  element* hexa = add(HEXA_8, h, fluid_);
  element* wall_quad = add(QUAD_4, {h[0], h[2], h[4], h[6]}, wall_);
  add(PYRA_5, {h[1], h[3], h[7], h[5], vertex(1.5, 0.5, 0.5)}, fluid_);
  // A hexahedron that no quad reaches.
  add(HEXA_8, cube(3), fluid_);
  // A prism with a pyramid on one of its quadrilateral faces.
  base_vertex* w[6] = {vertex(6, 0, 0), vertex(7, 0, 0), vertex(6, 1, 0),
                       vertex(6, 0, 1), vertex(7, 0, 1), vertex(6, 1, 1)};
  add(PENTA_6, {w[0], w[1], w[2], w[3], w[4], w[5]}, fluid_);
  add(PYRA_5, {w[0], w[1], w[4], w[3], vertex(6.5, -1, 0.5)}, fluid_);
  // A tetrahedron of the family and one of another family, each with a wall triangle.
  base_vertex* t[4] = {vertex(10, 0, 0), vertex(11, 0, 0), vertex(10, 1, 0), vertex(10, 0, 1)};
  add(TETRA_4, {t[0], t[1], t[2], t[3]}, fluid_);
  add(TRI_3, {t[0], t[1], t[2]}, wall_);
  base_vertex* s[4] = {vertex(20, 0, 0), vertex(21, 0, 0), vertex(20, 1, 0), vertex(20, 0, 1)};
  add(TETRA_4, {s[0], s[1], s[2], s[3]}, solid_);
  add(TRI_3, {s[0], s[1], s[2]}, wall_);

  ASSERT_EQ(cart_->read_uns_input("in-memory"), 0);
  EXPECT_EQ(cart_->hexcore_volume_count, 6);
  // Survivors: the painted hexahedron, the prism and its pyramid, the other family's tetrahedron.
  EXPECT_EQ(count(HEXA_8, -1), 1);
  EXPECT_EQ(hexa->mark(), 2);
  EXPECT_EQ(count(PENTA_6, -1), 1);
  EXPECT_EQ(count(PYRA_5, -1), 1);
  EXPECT_EQ(count(TETRA_4, -1), 1);
  EXPECT_EQ(count(TETRA_4, solid_), 1);
  // Shells: five faces of the hexahedron, two triangles and two quads of the prism, the four
  // sides of its pyramid.
  const int cartfaces = mesh_->family_id("CARTFACES");
  ASSERT_GT(cartfaces, 0);
  EXPECT_EQ(count(QUAD_4, cartfaces), 7);
  EXPECT_EQ(count(TRI_3, cartfaces), 6);
  // The wall quad against the hexahedron is taken but gives no triangles; the family's wall
  // triangle gives one, the other family's none; every shell gives its own.
  EXPECT_EQ(wall_quad->mark(), 1);
  EXPECT_EQ(cart_->geometry.n_tris(), 1 + 7 * 2 + 6);
  // Point indices and vertex numbers agree on the surface.
  for (const FacetTriangle& tri : cart_->geometry.tris)
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(tri.v[k], 0);
      ASSERT_LT(tri.v[k], cart_->geometry.n_points());
    }
  struct numbered_points {
    const FacetedGeometry* geometry;
    int count;
  } numbered{&cart_->geometry, 0};
  mesh_->enumerate_vertices(
      [](base_vertex* v, void* user) {
        auto* c = static_cast<numbered_points*>(user);
        const int n = v->number();
        if (n >= 0 && n < c->geometry->n_points()) {
          vec3 p;
          v->get_double(p);
          const vec3& q = c->geometry->points[static_cast<std::size_t>(n)];
          if (p.pt[0] == q.pt[0] && p.pt[1] == q.pt[1] && p.pt[2] == q.pt[2]) ++c->count;
        }
      },
      &numbered);
  EXPECT_EQ(numbered.count, cart_->geometry.n_points());
}

TEST_F(Tet2HexInput, UnknownFamilyFails) {
  std::strcpy(cart_->settings.tet2hex_family, "NOSUCH");
  add(TETRA_4, {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 1)}, fluid_);
  EXPECT_EQ(cart_->read_uns_input("in-memory"), 1);
}

TEST_F(Tet2HexInput, WithoutTet2hexSurfacesOfVolumesGiveNoTriangles) {
  cart_->settings.tet2hex = 0;
  base_vertex* t[4] = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 1)};
  add(TETRA_4, {t[0], t[1], t[2], t[3]}, fluid_);
  add(TRI_3, {t[0], t[1], t[2]}, wall_);
  // A free quad gives two triangles sharing its corners 0 and 3.
  base_vertex* q[4] = {vertex(5, 0, 0), vertex(6, 0, 0), vertex(5, 1, 0), vertex(6, 1, 0)};
  add(QUAD_4, {q[0], q[1], q[2], q[3]}, wall_);
  ASSERT_EQ(cart_->read_uns_input("in-memory"), 0);
  ASSERT_EQ(cart_->geometry.n_tris(), 2);
  const FacetTriangle& a = cart_->geometry.tris[0];
  const FacetTriangle& b = cart_->geometry.tris[1];
  EXPECT_EQ(a.v[0], q[0]->number());
  EXPECT_EQ(a.v[2], q[3]->number());
  EXPECT_EQ(b.v[0], q[0]->number());
  EXPECT_EQ(b.v[1], q[3]->number());
}

}  // namespace
}  // namespace gridbrick
