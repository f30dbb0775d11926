#include "smoothing/smoother_mesh/edits/adjacent_edges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "smoothing/smoother_mesh/edit_services.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

// Tetrahedra around the edge (0, 0, -h) (0, 0, h), ring of radius 1 in z = 0.
struct Ring {
  smoother_mesh m;
  base_vertex* v1;
  base_vertex* v2;
  std::vector<base_vertex*> r, all;
  std::vector<element*> tets;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    all.push_back(p);
    return p;
  }
  Ring(int n, double h) {
    v1 = v(0, 0, -h);
    v2 = v(0, 0, h);
    for (int k = 0; k < n; ++k) r.push_back(v(std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n), 0));
    for (int k = 0; k < n; ++k) {
      base_vertex* nd[4] = {v1, v2, r[k], r[(k + 1) % n]};
      if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
      tets.push_back(m.new_element(TETRA_4));
      tets.back()->connect(nd, k, 1);
    }
  }
  int modify(mesh_edge** list) {
    return ModifyAdjacentEdges(v1, 1, 0, nullptr, &m, nullptr, nullptr, 0, list, 0);
  }
};

bool lists_edge(const mesh_edge* head, const base_vertex* a, const base_vertex* b) {
  for (; head; head = head->link)
    if ((head->node[0] == a && head->node[1] == b) || (head->node[0] == b && head->node[1] == a)) return true;
  return false;
}

TEST(ModifyAdjacentEdges, GoodElementsAroundTheVertexGiveNothing) {
  Ring g(4, 1.0);  // the octahedron: every tetrahedron rates 0.65
  auto before = test::snapshot(g.m);
  mesh_edge* list = nullptr;
  EXPECT_EQ(g.modify(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(g.modify(nullptr), 0);
  EXPECT_EQ(test::snapshot(g.m), before);
}

TEST(ModifyAdjacentEdges, WithAListOnlyTestsThenRemoves) {
  Ring g(3, 1.4);  // three needles around the vertical edge
  auto before = test::snapshot(g.m);
  mesh_edge* list = nullptr;
  EXPECT_EQ(g.modify(&list), 1);
  EXPECT_EQ(test::snapshot(g.m), before);
  EXPECT_TRUE(lists_edge(list, g.v1, g.v2));
  free_mesh_edge_list(list);
  EXPECT_EQ(g.modify(nullptr), 1);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 2);
  EXPECT_EQ(test::validity(g.m, g.all), "");
}

TEST(ModifyAdjacentEdges, AFrozenBadTetrahedronKeepsItsEdgesOut) {
  Ring g(3, 1.4);
  // The frozen one comes last around v1, after its mutable neighbours collected v2 already.
  g.tets[0]->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  mesh_edge* list = nullptr;
  (void)g.modify(&list);
  EXPECT_FALSE(lists_edge(list, g.v1, g.v2));
  EXPECT_FALSE(lists_edge(list, g.v2, g.r[0]));
  free_mesh_edge_list(list);
  delete g.tets[0]->remove_app_data(APP_DATA_IMMUTABLE);
}

// The edges a list holds, in its order.
std::vector<std::pair<base_vertex*, base_vertex*>> listed(const mesh_edge* head) {
  std::vector<std::pair<base_vertex*, base_vertex*>> out;
  for (; head; head = head->link) out.emplace_back(head->node[0], head->node[1]);
  return out;
}

// A caller that tests many vertices' edges at once takes the offers instead of the lists: the
// offers a test answers removable, each taken as an edge record orders its ends and the last one
// first, must be the list the vertex's own test run makes, on perturbed blocks whose surface
// triangles and frozen tetrahedra are offered too.
TEST(ModifyAdjacentEdges, TheOffersAnsweredRemovableAreTheListOfATestRun) {
  struct block_case {
    double jitter;
    int seed, depth;
    bool frozen;
  };
  for (const block_case& c : {block_case{0.3, 3, 1, false}, block_case{0.45, 5, 2, false},
                              block_case{0.4, 11, 2, true}}) {
    SCOPED_TRACE(c.seed);
    smoother_mesh m;
    const test::tet_box b = test::make_tet_block(m, 4, c.jitter, c.seed);
    std::vector<element*> frozen;
    if (c.frozen) {
      element* e = nullptr;
      for (int d = vertex_incidence_first(b.at(2, 2, 2), e); e; d = vertex_incidence_next(e, d))
        if (e->type() == TETRA_4 && frozen.size() < 3) frozen.push_back(e);
      for (element* f : frozen) f->add_app_data(new app_data(APP_DATA_IMMUTABLE));
    }
    int offered = 0, listed_total = 0;
    for (base_vertex* v : b.verts) {
      mesh_edge* list = nullptr;
      (void)ModifyAdjacentEdges(v, c.depth, 0, nullptr, &m, &vertex_triangle_quality, nullptr, 0, &list, 0);
      std::vector<edge_offer> offers;
      offer_adjacent_edges(v, &vertex_triangle_quality, nullptr, offers);
      offered += int(offers.size());
      std::vector<std::pair<base_vertex*, base_vertex*>> from_offers;
      for (const edge_offer& o : offers)
        if (check_remove(o.a, o.b, 0, c.depth, &m, -1.0f, 0, nullptr, nullptr, &vertex_triangle_quality, 0, 0,
                         nullptr, 0, -1.0f, 0)) {
          const mesh_edge e(o.a, o.b);
          from_offers.insert(from_offers.begin(), {e.node[0], e.node[1]});
        }
      const auto l = listed(list);
      EXPECT_EQ(from_offers, l) << v->number();
      listed_total += int(l.size());
      free_mesh_edge_list(list);
    }
    EXPECT_GT(offered, listed_total);
    EXPECT_GT(listed_total, 0) << "the blocks have edges worth removing";
    for (element* f : frozen) delete f->remove_app_data(APP_DATA_IMMUTABLE);
  }
}

TEST(EditServices, MarkerBitsAndTriangleLookup) {
  smoother_mesh m;
  base_vertex* v[4];
  for (auto& p : v) p = m.new_vertex();
  element* t = m.new_element(TRI_3);
  base_vertex* n[3] = {v[0], v[1], v[2]};
  t->connect(n, 0, 1);
  EXPECT_EQ(find_triangle_of(v[2], v[0], v[1]), t);
  EXPECT_EQ(find_triangle_of(v[0], v[1], v[3]), nullptr);
  EXPECT_EQ(element_marks(t), 0u);
  mark_element(t, EDIT_MARK_COLLAPSE);
  mark_element(t, 0x4);
  EXPECT_EQ(element_marks(t), 0x5u);
  // A freed element comes back without its marks.
  t->disconnect(0);
  m.free_element(t);
  element* again = m.new_element(TRI_3);
  EXPECT_EQ(again, t);
  EXPECT_EQ(element_marks(again), 0u);
}

}  // namespace
}  // namespace gridbrick
