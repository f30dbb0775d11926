// The sorted face table's neighbours of tetrahedra against the mesh's face search, on faces held
// by every kind of element the search can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cartesian/convert/tetra_face_neighbours.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

struct face_mesh {
  std_mesh m;
  std::vector<base_vertex*> v;  // unit cube corners, x fastest
  std::vector<element*> tetras;

  base_vertex* vertex(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    return p;
  }
  element* add(int type, std::vector<base_vertex*> nodes) {
    element* e = m.new_element(type);
    e->connect(nodes.data(), e->number(), 0);
    if (type == TETRA_4) tetras.push_back(e);
    return e;
  }
};

constexpr int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};

// What the face search answers: the other element of a face held by exactly two, when it is a
// volume element.
element* searched_neighbour(element* t, int f) {
  base_vertex* nodes[3] = {t->vert(faces[f][0]), t->vert(faces[f][1]), t->vert(faces[f][2])};
  element* out[4];
  const int n = find_incident_elements(3, nodes, 4, out, nullptr);
  if (n != 2) return nullptr;
  element* o = out[0] == t ? out[1] : out[0];
  return o->topo_dim() == 3 ? o : nullptr;
}

int face_with(const element* t, const base_vertex* a, const base_vertex* b, const base_vertex* c) {
  for (int f = 0; f < 4; ++f) {
    const base_vertex* n[3] = {t->vert(faces[f][0]), t->vert(faces[f][1]), t->vert(faces[f][2])};
    if (std::count(n, n + 3, a) && std::count(n, n + 3, b) && std::count(n, n + 3, c)) return f;
  }
  return -1;
}

TEST(TetraFaceNeighbours, MatchTheFaceSearchOnFacesOfEveryHolder) {
  face_mesh fm;
  for (int c = 0; c < 8; ++c) fm.v.push_back(fm.vertex(c & 1, (c >> 1) & 1, (c >> 2) & 1));
  auto& v = fm.v;
  // Five tetrahedra filling the cube, numbered from different corners.
  fm.add(TETRA_4, {v[0], v[1], v[2], v[4]});
  fm.add(TETRA_4, {v[3], v[2], v[1], v[7]});
  fm.add(TETRA_4, {v[5], v[4], v[7], v[1]});
  fm.add(TETRA_4, {v[6], v[7], v[4], v[2]});
  element* middle = fm.add(TETRA_4, {v[1], v[2], v[4], v[7]});
  // A shell on an outer face (the face then has two holders, one not a volume) and one inside on
  // (1 2 7), which three elements then hold.
  fm.add(TRI_3, {v[0], v[2], v[1]});
  fm.add(TRI_3, {v[7], v[1], v[2]});
  // A third tetrahedron on the inner face (1 2 4): none of the three has a neighbour there.
  element* third = fm.add(TETRA_4, {v[1], v[2], v[4], fm.vertex(-1, -1, -1)});
  // A pyramid on the top whose side (4 5 apex) a tetrahedron shares.
  base_vertex* apex = fm.vertex(0.5, 0.5, 2);
  element* pyramid = fm.add(PYRA_5, {v[4], v[5], v[7], v[6], apex});
  element* on_pyramid = fm.add(TETRA_4, {v[4], v[5], apex, fm.vertex(0.5, -1, 1.5)});
  // A prism beside the x = 0 side whose end (0 2 p0) a tetrahedron shares.
  base_vertex* p0 = fm.vertex(-1, 0, 0), *p1 = fm.vertex(-1, 0, 1);
  element* prism = fm.add(PENTA_6, {v[0], v[2], p0, v[4], v[6], p1});
  element* on_prism = fm.add(TETRA_4, {v[0], p0, v[2], fm.vertex(-0.5, 0.5, -1)});
  // A hexahedron collapsed onto a prism beside the x = 1 side, with a tetrahedron on each of its
  // triangle faces: the search finds them from some corners only.
  base_vertex* q0 = fm.vertex(2, 0, 0), *q1 = fm.vertex(2, 0, 1);
  element* collapsed = fm.add(HEXA_8, {v[1], q0, v[3], v[3], v[5], q1, v[7], v[7]});
  element* under = fm.add(TETRA_4, {v[1], v[3], q0, v[5]});
  fm.add(TETRA_4, {q1, v[7], v[5], fm.vertex(1.5, 0.5, 2)});
  // A whole hexahedron beside the y = 1 side: no triangle face.
  base_vertex* r[4] = {fm.vertex(0, 2, 0), fm.vertex(1, 2, 0), fm.vertex(0, 2, 1), fm.vertex(1, 2, 1)};
  fm.add(HEXA_8, {v[2], v[3], r[0], r[1], v[6], v[7], r[2], r[3]});

  // The material pass asks in the mesh's own order (a subsequence of it); any other order is
  // answered by the walks.
  std::vector<element*> in_mesh_order;
  (void)fm.m.enumerate_elements(TETRA_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                &in_mesh_order);
  ASSERT_EQ(in_mesh_order.size(), fm.tetras.size());
  std::vector<element*> reversed(in_mesh_order.rbegin(), in_mesh_order.rend());
  std::vector<element*> every_other;
  for (std::size_t i = 0; i < in_mesh_order.size(); i += 2) every_other.push_back(in_mesh_order[i]);
  // Passes of a few records split the faces between passes: each face must still meet all its
  // holders in one of them.
  struct asked_case {
    const char* name;
    const std::vector<element*>* tetras;
    std::size_t records_a_pass;
  } cases[] = {{"all in mesh order", &in_mesh_order, 1u << 19}, {"every other", &every_other, 1u << 19},
               {"against mesh order", &reversed, 1u << 19}, {"all, in passes of 7 records", &in_mesh_order, 7},
               {"every other, a record a pass", &every_other, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<element*> across;
    tetra_face_neighbours(fm.m, *c.tetras, across, c.records_a_pass);
    ASSERT_EQ(across.size(), 4 * c.tetras->size());
    for (std::size_t i = 0; i < c.tetras->size(); ++i)
      for (int f = 0; f < 4; ++f)
        EXPECT_EQ(across[4 * i + f], searched_neighbour((*c.tetras)[i], f))
            << "tetra " << (*c.tetras)[i]->number() << " face " << f;
  }

  // The holders themselves, so a search that found nothing everywhere could not pass.
  std::vector<element*> across;
  tetra_face_neighbours(fm.m, in_mesh_order, across);
  auto at = [&](element* t, int f) {
    const auto i = std::size_t(std::find(in_mesh_order.begin(), in_mesh_order.end(), t) - in_mesh_order.begin());
    return across[4 * i + std::size_t(f)];
  };
  EXPECT_EQ(at(on_pyramid, face_with(on_pyramid, v[4], v[5], apex)), pyramid);
  EXPECT_EQ(at(on_prism, face_with(on_prism, v[0], v[2], p0)), prism);
  EXPECT_EQ(at(under, face_with(under, v[1], v[3], q0)), collapsed);
  EXPECT_EQ(at(middle, face_with(middle, v[1], v[2], v[4])), nullptr);
  EXPECT_EQ(at(third, face_with(third, v[1], v[2], v[4])), nullptr);
  EXPECT_EQ(at(middle, face_with(middle, v[1], v[2], v[7])), nullptr);
  EXPECT_EQ(at(middle, face_with(middle, v[1], v[4], v[7])), fm.tetras[2]);
  EXPECT_EQ(at(fm.tetras[0], face_with(fm.tetras[0], v[0], v[1], v[2])), nullptr);
}

}  // namespace
}  // namespace gridbrick
