// Projection of shrink-wrap vertices: the candidate triangles come from the cut cells on both
// sides of the grid faces of the vertex's quads; a triangle of the envelope at the vertex, or an
// external number outside the face lists, sends the vertex to the whole model. A smoothing pass
// keeps each vertex's candidates between its sweeps until a clean-up edits the elements.
#include "cartesian/fitting/geometry_projection.h"
#include "cartesian/fitting/smoothing_cache.h"
#include "cartesian/fitting/smoothing_driver.h"

#include <algorithm>
#include <vector>

#include "cartesian/octree/hex.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"

namespace gridbrick {
namespace {

class LocalProjection : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    mesh_->uns_mesh = std_mesh_create();
    // Five triangles in the plane z = 0.5 (surfaces 10 .. 14); the cells share triangle 2.
    std::vector<vec3> pts;
    std::vector<FacetTriangle> tris;
    for (int t = 0; t < 5; ++t) {
      pts.emplace_back(t, 0, 0.5);
      pts.emplace_back(t + 1, 0, 0.5);
      pts.emplace_back(t, 1, 0.5);
      tris.push_back(FacetedGeometry::new_triangle(3 * t, 3 * t + 1, 3 * t + 2, 10 + t));
    }
    mesh_->geometry.install(std::move(pts), std::move(tris), 0);
    const int size[3] = {8, 8, 8};
    low_ = cell(0, 0, 0, size[0], size[1], size[2]);
    high_ = cell(8, 0, 0, size[0], size[1], size[2]);
    const int32_t a[3] = {0, 1, 2}, b[3] = {2, 3, 4};
    for (Hex* h : {low_, high_}) h->set_status(INTERSECTED);
    low_->set_triangles(mesh_, a, 3);
    high_->set_triangles(mesh_, b, 3);
    mesh_->add_face(new_face(mesh_, low_, high_), 0);
    v_ = vertex(1.2, 0.2, 0.0);
  }
  void TearDown() override {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = nullptr;
    MesherTest::TearDown();
  }
  base_vertex* vertex(double x, double y, double z) {
    base_vertex* v = mesh_->uns_mesh->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(2);
    return v;
  }
  element* quad_at_vertex(int extnum) {
    element* e = mesh_->uns_mesh->new_element(QUAD_4);
    base_vertex* c[4] = {v_, vertex(2, 0, 0), vertex(1, 1, 0), vertex(2, 1, 0)};
    e->connect(c, next_++, 1);
    e->set_extnum(extnum);
    return e;
  }
  Hex* low_ = nullptr;
  Hex* high_ = nullptr;
  base_vertex* v_ = nullptr;
  int next_ = 0;
};

TEST_F(LocalProjection, QuadsBetweenTwoCutCellsProjectOntoTheirFiveTriangles) {
  for (int k = 0; k < 4; ++k) (void)quad_at_vertex(0);
  int list[max_projection_candidates];
  ASSERT_EQ(local_projection_triangles(*mesh_, v_, list), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], i);
  const double p[3] = {1.2, 0.2, 0.0};
  double q[3], n[3];
  int surface = -1;
  EXPECT_EQ(project_to_geometry(*mesh_, v_, p, q, n, &surface), 0);
  EXPECT_EQ(surface, 11);  // the triangle over x in [1, 2]
  EXPECT_DOUBLE_EQ(q[2], 0.5);
}

TEST_F(LocalProjection, BufferLayerNumberedFirstTakesTheWholeModel) {
  for (int k = 0; k < 4; ++k) (void)quad_at_vertex(0);
  const double p[3] = {1.2, 0.2, 0.0};
  struct layer_case {
    int status;
    int surface;  // without a model the whole-model search finds nothing
  } cases[] = {{BLAYER_MADE, 11}, {BLVERTEX_FIRST, 11}, {BLAYER_MADE | BLVERTEX_FIRST, -1}};
  for (const layer_case& c : cases) {
    mesh_->blayer_status = c.status;
    int list[max_projection_candidates];
    EXPECT_EQ(vertex_projection_triangles(*mesh_, v_, list), c.surface < 0 ? 0 : 5) << c.status;
    double q[3], n[3];
    int surface = -1;
    (void)project_to_geometry(*mesh_, v_, p, q, n, &surface);
    EXPECT_EQ(surface, c.surface) << c.status;
  }
  mesh_->blayer_status = 0;
}

TEST_F(LocalProjection, EnvelopeTriangleOrForeignNumberFallsBackToTheModel) {
  struct fallback_case {
    const char* name;
    int extnum;
    bool triangle;
  };
  const fallback_case cases[] = {
      {"interface triangle", 0, true},
      {"number past the face lists", 7, false},
      {"no grid face", -1, false},
  };
  for (const fallback_case& c : cases) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    v_ = vertex(1.2, 0.2, 0.0);
    (void)quad_at_vertex(0);
    if (c.triangle) {
      element* t = mesh_->uns_mesh->new_element(TRI_3);
      base_vertex* tc[3] = {v_, vertex(0, 0, 0), vertex(0, 1, 0)};
      t->connect(tc, next_++, 1);
      t->set_extnum(-1);
    } else {
      (void)quad_at_vertex(c.extnum);
    }
    int list[max_projection_candidates];
    EXPECT_EQ(local_projection_triangles(*mesh_, v_, list), 0) << c.name;
    // Without a model to search the point stays where it was.
    const double p[3] = {1.2, 0.2, 0.0};
    double q[3], n[3];
    int surface = -1;
    (void)project_to_geometry(*mesh_, v_, p, q, n, &surface);
    EXPECT_EQ(surface, -1) << c.name;
    EXPECT_DOUBLE_EQ(q[0], 1.2) << c.name;
  }
}

TEST_F(LocalProjection, CrowdedCellsAreNotCollected) {
  std::vector<int32_t> many(50);
  for (int i = 0; i < 50; ++i) many[std::size_t(i)] = i % 5;
  low_->set_triangles(mesh_, many.data(), 50);
  (void)quad_at_vertex(0);
  int list[max_projection_candidates];
  EXPECT_EQ(local_projection_triangles(*mesh_, v_, list), 0);
}

// With -uniform a vertex projects onto the triangles of the cell it stands for: the cell its
// external number names, when the cell's dual vertex is this vertex. A grid-node vertex with a
// number of 0, or any other number, names no cell and goes to the model (nothing here: it stays).
TEST_F(LocalProjection, UniformVertexProjectsOntoTheCellItStandsFor) {
  struct uniform_case {
    const char* name;
    int extnum;
    bool dual_of_cell;  // low_'s link word holds the vertex
    int listed;
    int surface;
  };
  const uniform_case cases[] = {
      {"the cell's dual vertex", 0, true, 3, 11},
      {"a grid-node vertex numbered 0", 0, false, 0, -1},
      {"a number past the cells", 5, true, 0, -1},
      {"no number", -1, true, 0, -1},
  };
  mesh_->settings.uniform = 1;
  for (const uniform_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mesh_->cells[0], low_);
    for (int k = 0; k < 4; ++k) (void)quad_at_vertex(0);
    v_->set_extnum(c.extnum);
    low_->link = c.dual_of_cell ? reinterpret_cast<uintptr_t>(v_) : 0;
    int list[max_projection_candidates];
    ASSERT_EQ(vertex_projection_triangles(*mesh_, v_, list), c.listed);
    for (int i = 0; i < c.listed; ++i) EXPECT_EQ(list[i], i);
    const double p[3] = {1.2, 0.2, 0.0};
    double q[3], n[3];
    int surface = -1;
    (void)project_to_geometry(*mesh_, v_, p, q, n, &surface);
    EXPECT_EQ(surface, c.surface);
    EXPECT_DOUBLE_EQ(q[2], c.surface < 0 ? 0.0 : 0.5);
  }
  low_->link = 0;
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// A smoothing pass keeps the list of the vertex it visits under its place in the sweep: the next
// sweep answers it without gathering (even past an edit, until the list is forgotten); a vertex
// other than the one being visited, or another vertex at the same place, is gathered afresh.
TEST_F(LocalProjection, PassCacheAnswersTheVisitedVertexFromItsPlaceInTheSweep) {
  for (int k = 0; k < 4; ++k) (void)quad_at_vertex(0);
  base_vertex* other = vertex(5.0, 0.5, 0.0);  // no element: no candidates
  smoothing_pass_cache cache;
  enum step_kind { sweep_visit, edit_triangle, forget };
  struct step {
    const char* name;
    step_kind kind;
    base_vertex* visited;  // the sweep's vertex at place 0
    base_vertex* asked;
    int count;
    bool kept;  // answered from the kept list, not as a fresh gathering would
  };
  const step steps[] = {
      {"first sweep gathers", sweep_visit, v_, v_, 5, false},
      {"a triangle joins the vertex", edit_triangle, nullptr, nullptr, 0, false},
      {"next sweep: the kept list", sweep_visit, v_, v_, 5, true},
      {"a vertex not being visited", sweep_visit, other, v_, 0, false},
      {"another vertex at the place", sweep_visit, other, other, 0, false},
      {"the first vertex at its place again", sweep_visit, v_, v_, 0, false},
      {"the lists are forgotten", forget, nullptr, nullptr, 0, false},
      {"the second vertex after it", sweep_visit, other, other, 0, false},
  };
  for (const step& s : steps) {
    if (s.kind == edit_triangle) {
      element* t = mesh_->uns_mesh->new_element(TRI_3);
      base_vertex* tc[3] = {v_, vertex(0, 0, 0), vertex(0, 1, 0)};
      t->connect(tc, next_++, 1);
      t->set_extnum(-1);
      continue;
    }
    if (s.kind == forget) {
      cache.forget_candidates();
      continue;
    }
    cache.begin_sweep();
    cache.visit(s.visited);
    int list[max_projection_candidates];
    const int n = cache.projection_triangles(*mesh_, s.asked, list);
    EXPECT_EQ(n, s.count) << s.name;
    for (int i = 0; i < std::min(n, 5); ++i) EXPECT_EQ(list[i], i) << s.name << " " << i;
    int fresh[max_projection_candidates];
    if (!s.kept) {
      EXPECT_EQ(vertex_projection_triangles(*mesh_, s.asked, fresh), n) << s.name;
    }
  }
}

// Past the edits of a clean-up only the lists those edits can change are gathered again: the
// vertices of the elements it connects or disconnects, and every vertex sharing a surface element
// with one of them (the kept vertex of a collapse has the surface elements around it renumbered
// in place, which changes its neighbours' lists). The others keep their lists though the sweep's
// places move; an edit made outside the scope is not reported, so its vertex keeps its list.
TEST_F(LocalProjection, PassCacheForgetsOnlyTheListsTheReportedEditsCanChange) {
  auto quad_at = [&](base_vertex* a, base_vertex* b) {
    element* e = mesh_->uns_mesh->new_element(QUAD_4);
    base_vertex* c[4] = {a, b ? b : vertex(2, 0, 0), vertex(1, 1, 0), vertex(2, 1, 0)};
    e->connect(c, next_++, 1);
    e->set_extnum(0);
    return e;
  };
  auto triangle_at = [&](base_vertex* a) {
    element* t = mesh_->uns_mesh->new_element(TRI_3);
    base_vertex* tc[3] = {a, vertex(0, 0, 0), vertex(0, 1, 0)};
    t->connect(tc, next_++, 1);
    t->set_extnum(-1);
  };
  base_vertex* lone = vertex(5.0, 0.5, 0.0);  // no element: no candidates
  base_vertex* a = v_;
  base_vertex* b = vertex(1.3, 0.2, 0.0);
  base_vertex* c = vertex(1.4, 0.2, 0.0);
  base_vertex* r = vertex(1.5, 0.2, 0.0);  // shares c's quad
  (void)quad_at(a, nullptr);
  (void)quad_at(b, nullptr);
  element* shared = quad_at(c, r);
  smoothing_pass_cache cache;
  enum step_kind { sweep, unreported_edit, reported_edits, forget_all };
  struct step {
    const char* name;
    step_kind kind;
    std::vector<base_vertex*> order;  // the sweep's vertices, place by place
    std::vector<int> counts;          // their candidates
    std::vector<bool> kept;           // answered from a kept list, not as a fresh gathering would
  };
  const step steps[] = {
      {"first sweep gathers", sweep, {lone, a, b, c}, {0, 5, 5, 5}, {false, false, false, false}},
      {"a triangle joins a outside the scope", unreported_edit, {}, {}, {}},
      {"a triangle joins b; an edge joins r and c's quad is renumbered", reported_edits, {}, {}, {}},
      {"places moved by one: a keeps its list, b and c gather again", sweep, {a, b, c}, {5, 0, 0},
       {true, false, false}},
      {"the next sweep answers them from their places", sweep, {a, b, c}, {5, 0, 0}, {true, false, false}},
      {"all lists forgotten", forget_all, {}, {}, {}},
      {"a gathers again", sweep, {a}, {0}, {false}},
  };
  for (const step& st : steps) {
    if (st.kind == unreported_edit) {
      triangle_at(a);
      continue;
    }
    if (st.kind == reported_edits) {
      {
        const smoothing_edit_scope edits(cache);
        triangle_at(b);
        element* bar = mesh_->uns_mesh->new_element(BAR_2);
        base_vertex* ends[2] = {r, vertex(1.6, 0.2, 0.0)};
        bar->connect(ends, next_++, 1);
        shared->set_extnum(-1);
      }
      cache.forget_edited_candidates();
      continue;
    }
    if (st.kind == forget_all) {
      cache.forget_candidates();
      continue;
    }
    cache.begin_sweep();
    for (std::size_t k = 0; k < st.order.size(); ++k) {
      cache.visit(st.order[k]);
      int list[max_projection_candidates];
      const int n = cache.projection_triangles(*mesh_, st.order[k], list);
      EXPECT_EQ(n, st.counts[k]) << st.name << " " << k;
      int fresh[max_projection_candidates];
      const int nf = vertex_projection_triangles(*mesh_, st.order[k], fresh);
      EXPECT_EQ(nf != n, st.kept[k]) << st.name << " " << k;
    }
  }
}

// The vertex between the two cut cells is pulled onto their triangles (z = 0.5) by a
// two-iteration envelope pass with -proj 1 (the second iteration's blend is 1). When the clean-up
// after the first iteration splits its quad (a corner of about 157 degrees), the vertex stands at
// a triangle of the envelope and projects onto the whole model (none here): it stays where the
// first iteration left it. The candidates the pass kept from its first sweep must not outlive the
// split.
TEST_F(LocalProjection, QuadSplitByTheCleanUpChangesWhereItsVertexProjects) {
  mesh_->settings.n_smooth = 2;
  mesh_->settings.proj_factor = 1.0f;
  mesh_->surface_mesh_type = 0;
  struct split_case {
    const char* name;
    double far_x, far_y;  // the corner opposite the vertex
    bool split;
  };
  const split_case cases[] = {
      {"square quad: kept, projected locally", 3.2, 2.2, false},
      {"flat corner: split, projected onto the model", 2.4, 1.4, true},
  };
  for (const split_case& c : cases) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    v_ = vertex(1.2, 0.2, 0.0);
    // Only the vertex moves: the others are held as volume vertices.
    base_vertex* corners[4] = {v_, vertex(3.2, 0.2, 0.0), vertex(1.2, 2.2, 0.0), vertex(c.far_x, c.far_y, 0.0)};
    for (int k = 1; k < 4; ++k) corners[k]->set_dim(3);
    element* quad = mesh_->uns_mesh->new_element(QUAD_4);
    quad->connect(corners, 0, 1);
    quad->set_extnum(0);
    ASSERT_EQ(smooth_mesh(*mesh_, SMOOTH_ENVELOPE), 0) << c.name;
    bool at_triangle = false;
    element* e;
    for (int i = vertex_incidence_first(v_, e); e; i = vertex_incidence_next(e, i))
      if (e->type() == TRI_3) at_triangle = true;
    EXPECT_EQ(at_triangle, c.split) << c.name;
    const vec3 p = v_->position();
    if (c.split) {
      EXPECT_GT(p[2], 0.1) << c.name << ": the first iteration pulls it part of the way";
      EXPECT_LT(p[2], 0.45) << c.name;
    } else {
      EXPECT_NEAR(p[2], 0.5, 1e-12) << c.name;
    }
  }
  EXPECT_EQ(mesh_->smoothing.cache, nullptr) << "the pass's lookups end with it";
}

}  // namespace
}  // namespace gridbrick
