// The smoothing module's small operations: the quad-face test, flat boundary pairs with and
// without their check, layers of volume vertices, the feature projection, the marks of unnumbered
// neighbours, the collapse of a quad across a curve, and the turn of the longest edge shared by
// two quads whose corners all lie on curves.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/fitting/curve_quads.h"
#include "cartesian/fitting/vertex_operations.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

class VertexOperations : public test_models::MesherMeshTest {
 protected:
  element* element_of(int type, std::initializer_list<base_vertex*> corners, int family = 1, int extnum = 0) {
    element* e = mesh_->uns_mesh->new_element(type);
    base_vertex* c[8];
    int n = 0;
    for (base_vertex* v : corners) c[n++] = v;
    e->connect(c, next_element_number(*mesh_->uns_mesh), family);
    e->set_extnum(extnum);
    return e;
  }
  int count_type(int type) const { return mesh_->uns_mesh->n_elements(type); }
};

TEST_F(VertexOperations, FaceOnQuadSetsItsFlagOnlyForQuadFaces) {
  base_vertex* a = vertex(0, 0, 0, 2);
  base_vertex* b = vertex(1, 0, 0, 2);
  base_vertex* c = vertex(0, 1, 0, 2);
  base_vertex* d = vertex(1, 1, 0, 2);
  (void)element_of(QUAD_4, {a, b, c, d});
  base_vertex* face[4] = {a, b, c, d};
  int flag = 0;
  (void)face_on_quad(face, 4, &flag);
  EXPECT_EQ(flag, 1);
  int three = 0;
  (void)face_on_quad(face, 3, &three);
  EXPECT_EQ(three, 0);
  base_vertex* other[4] = {a, b, vertex(5, 5, 5, 2), c};
  int none = 0;
  (void)face_on_quad(other, 4, &none);
  EXPECT_EQ(none, 0);
  int kept = 1;
  (void)face_on_quad(other, 4, &kept);
  EXPECT_EQ(kept, 1);
}

TEST_F(VertexOperations, FlatPairOfAHangingNodeOnlyWithItsNeighboursOnBothSides) {
  // A coarse quad (a, b, c, d) whose edge (a, b) the hanging node h of two fine quads lies on.
  struct pair_case {
    double h_x;  // along (a, b) in [0, 2]
    int check;
    int found, mark;
  };
  const pair_case cases[] = {{1.0, 0, 1, 0}, {1.0, 1, 1, 1}, {2.5, 1, 0, 0}, {2.5, 0, 1, 0}};
  for (const pair_case& c : cases) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    base_vertex* a = vertex(0, 0, 0, 2);
    base_vertex* b = vertex(2, 0, 0, 2);
    base_vertex* h = vertex(c.h_x, 0, 0, 2);
    (void)element_of(QUAD_4, {a, b, vertex(0, 2, 0, 2), vertex(2, 2, 0, 2)});
    base_vertex* l = vertex(0, -1, 0, 2);
    base_vertex* m = vertex(c.h_x, -1, 0, 2);
    base_vertex* r = vertex(2, -1, 0, 2);
    (void)element_of(QUAD_4, {l, m, a, h});
    (void)element_of(QUAD_4, {m, r, h, b});
    base_vertex* pair[2] = {nullptr, nullptr};
    EXPECT_EQ(flat_boundary_pair(h, pair, c.check), c.found) << c.h_x << " " << c.check;
    EXPECT_EQ(h->mark(), c.mark) << c.h_x << " " << c.check;
    if (c.found) {
      EXPECT_TRUE((pair[0] == a && pair[1] == b) || (pair[0] == b && pair[1] == a));
    }
  }
}

TEST_F(VertexOperations, RegularQuadVertexHasNoFlatPair) {
  base_vertex* g[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) g[j][i] = vertex(i, j, 0, 2);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) (void)element_of(QUAD_4, {g[j][i], g[j][i + 1], g[j + 1][i], g[j + 1][i + 1]});
  base_vertex* pair[2];
  EXPECT_EQ(flat_boundary_pair(g[1][1], pair, 0), 0);
  EXPECT_EQ(mark_boundary_vertex(g[1][1]), 2);
  EXPECT_EQ(g[1][1]->mark(), 1);
}

TEST_F(VertexOperations, VolumeLayersGrowFromTheBoundary) {
  // A column of two hexahedra: the bottom face is a boundary quad, the top layer is volume only.
  base_vertex* v[12];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 4; ++c) v[4 * k + c] = vertex(c & 1, (c >> 1) & 1, k, k == 0 ? 2 : 3);
  (void)element_of(HEXA_8, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
  (void)element_of(HEXA_8, {v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]});
  (void)element_of(QUAD_4, {v[0], v[1], v[2], v[3]});
  for (base_vertex* x : v) mark_volume_layer_vertices(*mesh_, x, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i]->mark(), (i >= 4 && i < 8) ? 1 : 0) << i;
  const int level = 2;
  for (base_vertex* x : v) mark_volume_layer_vertices(*mesh_, x, &level);
  // Marks change in place: a layer vertex visited later hands the new level back to the ones
  // before it, the last one visited keeps none; every unmarked neighbour takes the level.
  EXPECT_EQ(v[7]->mark(), 0);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(v[i]->mark(), 2) << i;
}

TEST_F(VertexOperations, FeatureProjectionMovesPointVerticesNeverVolumeOnes) {
  pj_set_current_model(pj_new_model());
  const double at[3] = {0.5, 0.25, 2.0};
  ASSERT_GE(pj_new_pre_point(at, 0, "TIP", -1), 0);
  struct feature_case {
    int dim;
    const int* limit;
    bool moves;
  };
  const int only_points = 0;
  const feature_case cases[] = {{0, nullptr, true}, {3, nullptr, false}, {0, &only_points, true}};
  for (const feature_case& c : cases) {
    base_vertex* v = vertex(0, 0, 0, c.dim);
    project_vertex_to_feature(v, c.limit);
    const vec3 p = v->position();
    EXPECT_EQ(p[2] == 2.0, c.moves) << c.dim;
  }
  // A limit below the vertex's dim leaves it alone even where its feature would be found.
  const int below = -1;
  base_vertex* v = vertex(0, 0, 0, 0);
  project_vertex_to_feature(v, &below);
  EXPECT_EQ(v->position()[2], 0.0);
}

// A floor at z = 0 and a straight curve along x at y = 0, z = 5: curve vertices go onto the
// curve, surface vertices onto the floor, each only within its limit.
TEST_F(VertexOperations, FeatureProjectionMovesCurveAndSurfaceVerticesOntoTheirOwnFeature) {
  const char* model =
      "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
      "define_surface name floor family FLOOR tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n-1 -1 0\n4 -1 0\n4 4 0\n-1 4 0\n0 1 2\n0 2 3\n"
      "define_curve family EDGE name c\nunstruct_curve n_points 2 n_edges 1\n0 0 5\n4 0 5\n0 1\n"
      "define_model 1 natural_size 0.1\nreturn\n";
  ASSERT_EQ(test_models::read_model_text(model), 0) << log();
  const int one = 1, two = 2;
  struct feature_case {
    int dim;
    const int* limit;
    vec3 expected;
  } cases[] = {
      {1, nullptr, vec3(1.0, 0.0, 5.0)},  {2, nullptr, vec3(1.0, 0.3, 0.0)}, {2, &one, vec3(1.0, 0.3, 4.0)},
      {1, &one, vec3(1.0, 0.0, 5.0)},     {2, &two, vec3(1.0, 0.3, 0.0)},    {3, &two, vec3(1.0, 0.3, 4.0)},
  };
  for (const feature_case& c : cases) {
    base_vertex* v = vertex(1.0, 0.3, 4.0, c.dim);
    project_vertex_to_feature(v, c.limit);
    const vec3 p = v->position();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.expected[k], 1e-6) << "dim " << c.dim << " axis " << k;
  }
}

TEST_F(VertexOperations, NumberedVerticesMarkTheirUnnumberedNeighbours) {
  base_vertex* a = vertex(0, 0, 0, 2);
  base_vertex* b = vertex(1, 0, 0, 2);
  base_vertex* c = vertex(0, 1, 0, 2);
  base_vertex* d = vertex(1, 1, 0, 2);
  base_vertex* far = vertex(5, 5, 0, 2);
  (void)element_of(TRI_3, {a, b, c});
  (void)element_of(TRI_3, {b, d, c});
  a->set_extnum(5);
  b->set_extnum(-1);
  c->set_extnum(0);
  d->set_extnum(-1);
  far->set_extnum(-1);
  EXPECT_EQ(has_extnum(*mesh_, a), 1);
  EXPECT_EQ(has_extnum(*mesh_, c), 1);
  EXPECT_EQ(has_extnum(*mesh_, d), 0);
  // An unnumbered vertex marks nothing, even beside another unnumbered one.
  mark_unnumbered_neighbours(*mesh_, d);
  for (base_vertex* x : {a, b, c, d, far}) EXPECT_EQ(x->mark(), 0);
  mark_unnumbered_neighbours(*mesh_, a);
  EXPECT_EQ(b->mark(), 1);
  EXPECT_EQ(c->mark(), 0) << "numbered";
  EXPECT_EQ(d->mark(), 0) << "not joined to a";
  EXPECT_EQ(far->mark(), 0);
  mesh_->blayer_status |= BLVERTEX_FIRST;
  EXPECT_THROW((void)has_extnum(*mesh_, a), GridbrickError);
  mesh_->blayer_status = 0;
}

// A quad whose diagonal (0, 3) lies on a model curve: the off-curve corner nearer to the curve
// goes onto it and takes the other off-curve corner's place, and the quad goes. It is left as it
// was when its corners are no curve diagonal, or when another element holds both off-curve
// corners (the merge would flatten it).
TEST_F(VertexOperations, QuadAcrossACurveCollapsesOntoItOrIsLeftWhenItCannot) {
  const char* model =
      "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
      "define_surface name floor family FLOOR tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n-1 -1 0\n4 -1 0\n4 4 0\n-1 4 0\n0 1 2\n0 2 3\n"
      "define_curve family EDGE name d\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n3 3 0\n0 1\n"
      "define_model 1 natural_size 0.1\nreturn\n";
  ASSERT_EQ(test_models::read_model_text(model), 0) << log();
  // The middle quad of a flat 3 x 3 patch, its diagonal (0, 3) from (1, 1) to (2, 2) along the
  // curve; its corner 2 pulled to (1.1, 1.7), nearer to the curve than corner 1 at (2, 1).
  struct collapse_case {
    const char* what;
    bool curve_diagonal;
    bool triangle_on_both;
    bool collapses;
  } cases[] = {{"curve diagonal (0, 3)", true, false, true},
               {"no diagonal of curve vertices", false, false, false},
               {"a triangle holds both off-curve corners", true, true, false}};
  for (const collapse_case& c : cases) {
    SCOPED_TRACE(c.what);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    base_vertex* g[4][4];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) g[j][i] = vertex(i, j, 0, (i == 0 || j == 0 || i == 3 || j == 3) ? 1 : 2);
    g[2][1]->set_position(vec3(1.1, 1.7, 0.0));
    g[1][1]->set_dim(1);
    (c.curve_diagonal ? g[2][2] : g[1][2])->set_dim(1);
    element* middle = nullptr;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        element* e = element_of(QUAD_4, {g[j][i], g[j][i + 1], g[j + 1][i], g[j + 1][i + 1]});
        if (i == 1 && j == 1) middle = e;
      }
    if (c.triangle_on_both) (void)element_of(TRI_3, {g[1][2], g[2][1], vertex(2, 3, 1, 2)});
    base_vertex* winner = g[2][1];
    base_vertex* loser = g[1][2];
    collapse_quad_onto_curve(*mesh_->uns_mesh, middle);
    EXPECT_EQ(mesh_->uns_mesh->n_elements(QUAD_4), c.collapses ? 8 : 9);
    const vec3 p = winner->position();
    if (!c.collapses) {
      EXPECT_EQ(winner->dim(), 2);
      EXPECT_EQ(p[0], 1.1);
      EXPECT_EQ(p[1], 1.7);
      EXPECT_NE(loser->first(), nullptr);
      continue;
    }
    // On the curve at the winner's foot, holding the loser's three other quads as well as its own.
    EXPECT_EQ(winner->dim(), 1);
    EXPECT_NEAR(p[0], 1.4, 1e-12);
    EXPECT_NEAR(p[1], 1.4, 1e-12);
    EXPECT_EQ(loser->first(), nullptr);
    int at_winner = 0;
    element* e;
    for (int i = vertex_incidence_first(winner, e); e; i = vertex_incidence_next(e, i)) ++at_winner;
    EXPECT_EQ(at_winner, 6);
    // No quad turned over: every normal still points up.
    (void)mesh_->uns_mesh->enumerate_elements(
        QUAD_4,
        [](element* q, void*) {
          vec3 n = cross(q->vert(3)->position() - q->vert(0)->position(),
                         q->vert(2)->position() - q->vert(1)->position());
          EXPECT_GT(n[2], 0.0);
        },
        nullptr);
  }
}

TEST_F(VertexOperations, TwoCurveQuadsTurnTheirSharedLongestEdge) {
  // q = (e0, e1 long edge, c0, c1), r on the other side of (e0, e1); all corners on curves.
  base_vertex* e0 = vertex(0, 0, 0, 1);
  base_vertex* e1 = vertex(3, 0, 0, 1);
  base_vertex* c0 = vertex(0, 1, 0, 1);
  base_vertex* c1 = vertex(3, 1, 0, 1);
  base_vertex* d0 = vertex(0, -1, 0, 1);
  base_vertex* d1 = vertex(3, -1, 0, 1);
  element* q = element_of(QUAD_4, {e0, e1, c0, c1}, 7, 42);
  (void)element_of(QUAD_4, {d0, d1, e0, e1}, 8, 43);
  split_curve_faces(*mesh_->uns_mesh, q);
  ASSERT_EQ(count_type(QUAD_4), 2);
  element* on[4];
  EXPECT_EQ(find_edge_elements(e0, e1, on, 4), 0);
  ASSERT_EQ(find_edge_elements(d0, c1, on, 4), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(on[i]->id(), 7);
    EXPECT_EQ(on[i]->extnum(), 42);
  }
}

TEST_F(VertexOperations, CurveQuadBesideATriangleStays) {
  base_vertex* e0 = vertex(0, 0, 0, 1);
  base_vertex* e1 = vertex(3, 0, 0, 1);
  element* q = element_of(QUAD_4, {e0, e1, vertex(0, 1, 0, 1), vertex(3, 1, 0, 1)});
  (void)element_of(TRI_3, {e0, e1, vertex(1, -1, 0, 1)}, 1, -1);
  split_curve_faces(*mesh_->uns_mesh, q);
  element* on[4];
  EXPECT_EQ(find_edge_elements(e0, e1, on, 4), 2);
  EXPECT_EQ(count_type(QUAD_4), 1);
}

}  // namespace
}  // namespace gridbrick
