// The octree: start grid, finest level, splits and face relinking, transition ratio, buffer
// layers, grid files, and the material flood fill with its leak check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/flood_fill.h"
#include "cartesian/octree/initial_grid.h"
#include "cartesian/octree/refine.h"
#include "cartesian/modes/core_options_of_mode.h"
#include "cartesian/geometry/adt.h"
#include "../../app/mesh_file_checker.h"
#include "cartesian/octree/cell_faces.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {
namespace {

class Octree : public test_models::MesherTest {
 protected:
  void sphere_model(double r, int n_lat) {
    test_models::soup s;
    const double c[3] = {0.1, -0.05, 0.03};
    test_models::add_sphere(s, c, r, n_lat, 1);
    test_models::install(*mesh_, s);
  }
  void box_model(double lo, double hi, int open_side = -1, int n = 1) {
    test_models::soup s;
    const double l[3] = {lo, lo, lo}, h[3] = {hi, hi, hi};
    test_models::add_box(s, l, h, 1, open_side, n);
    test_models::install(*mesh_, s);
  }
  // A fresh mesher at the ratio, refining up to levels over a sphere of sphere_lat latitudes (or,
  // with 0, a box), in the box [-1.5, 1.5]^3 of three start divisions with no size limit.
  void start_refinement(int ratio, int levels, int sphere_lat) {
    create_cart_mesh();
    mesh_ = cart_mesh;
    mesh_->settings.transition_ratio = ratio;
    fix_refinement_range(*mesh_);
    if (sphere_lat > 0) {
      sphere_model(1.0, sphere_lat);
    } else {
      box_model(-0.77, 0.61);
    }
    set_box(-1.5, 1.5);
    mesh_->settings.max_refinement = levels;
    mesh_->settings.min_size = 1e9f;
    mesh_->settings.start_divisions[0] = 3;
  }
  // The one start cell of the box [-1, 1]^3 over a sphere of radius 0.6, with its list from the
  // tree and the exact test.
  Hex* listed_start_cell() {
    set_box(-1.0, 1.0);
    sphere_model(0.6, 24);
    const int e = mesh_->resolved.axis_extent[0];
    Hex* parent = cell(0, 0, 0, e, e, e);
    EXPECT_GT(parent->intersect(mesh_, 1), 100);
    return parent;
  }
  // A cube cell at c (corner, corner, corner, extent) that shares parent's list, as the pieces of
  // a split do.
  Hex* piece_sharing(const Hex* parent, const std::array<int, 4>& c) {
    Hex* p = cell(c[0], c[1], c[2], c[3], c[3], c[3]);
    p->triangles = parent->triangles;
    p->n_triangles = parent->n_triangles;
    p->bits = static_cast<uint8_t>(p->bits | Hex::borrowed_list_bit);
    return p;
  }
};

// Interior face pairs as the cells alone say they must be: every two cells whose sides touch
// with a positive area, once per direction.
std::multiset<std::tuple<int, const Hex*, const Hex*>> brute_force_pairs(const CartMesh* m) {
  std::multiset<std::tuple<int, const Hex*, const Hex*>> out;
  for (int d = 0; d < 3; ++d) {
    std::map<int, std::vector<const Hex*>> by_low_plane;
    for (int i = 0; i < m->n_cells; ++i) by_low_plane[m->cells[i]->ijk[d]].push_back(m->cells[i]);
    for (int i = 0; i < m->n_cells; ++i) {
      const Hex* a = m->cells[i];
      auto it = by_low_plane.find(a->ijk[d] + a->size[d]);
      if (it == by_low_plane.end()) continue;
      for (const Hex* b : it->second) {
        bool overlap = true;
        for (int u : {(d + 1) % 3, (d + 2) % 3}) {
          const int lo = std::max(a->ijk[u], b->ijk[u]);
          const int hi = std::min(a->ijk[u] + a->size[u], b->ijk[u] + b->size[u]);
          overlap = overlap && hi > lo;
        }
        if (overlap) out.insert({d, a, b});
      }
    }
  }
  return out;
}

std::multiset<std::tuple<int, const Hex*, const Hex*>> mesh_pairs(const CartMesh* m) {
  std::multiset<std::tuple<int, const Hex*, const Hex*>> out;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      if (f->adj[0] && f->adj[1]) out.insert({d, f->adj[0], f->adj[1]});
    }
  return out;
}

// Every cell side that no cell touches has a border face of that cell; every face lies on the
// sides of its cells; no two faces of one pair.
void expect_faces_match_cells(const CartMesh* m) {
  const auto expected = brute_force_pairs(m);
  const auto got = mesh_pairs(m);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  std::set<std::pair<const Hex*, int>> border;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      ASSERT_TRUE(f->adj[0] || f->adj[1]);
      if (!f->adj[1]) border.insert({f->adj[0], 2 * d + 1});
      if (!f->adj[0]) border.insert({f->adj[1], 2 * d});
    }
  std::set<std::pair<const Hex*, int>> touched;
  for (const auto& [d, a, b] : expected) {
    touched.insert({a, 2 * d + 1});
    touched.insert({b, 2 * d});
  }
  for (int i = 0; i < m->n_cells; ++i)
    for (int s = 0; s < 6; ++s) {
      const Hex* h = m->cells[i];
      if (!touched.count({h, s})) {
        EXPECT_TRUE(border.count({h, s})) << "cell side without any face";
      }
    }
}

// Face neighbours differ by at most the transition ratio on every axis of their common face.
void expect_transition_invariant(const CartMesh* m) {
  const int r = m->settings.transition_ratio;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      if (!f->adj[0] || !f->adj[1]) continue;
      for (int u : {(d + 1) % 3, (d + 2) % 3}) {
        const int a = f->adj[0]->size[u], b = f->adj[1]->size[u];
        EXPECT_LE(std::max(a, b), r * std::min(a, b));
      }
    }
}

TEST_F(Octree, OneCellSplitsIntoRatioCubedPieces) {
  struct row {
    int ratio, extent, pieces, piece_extent;
  };
  for (const row& c : {row{2, 8, 8, 4}, row{3, 9, 27, 3}}) {
    SCOPED_TRACE(c.ratio);
    create_cart_mesh();
    mesh_ = cart_mesh;
    mesh_->settings.transition_ratio = c.ratio;
    fix_refinement_range(*mesh_);
    Hex* h = cell(0, 0, 0, c.extent, c.extent, c.extent);
    make_start_faces(*mesh_);
    h->set_mark(1);
    (void)split_marked(*mesh_);
    ASSERT_EQ(mesh_->n_cells, c.pieces);
    for (int i = 0; i < mesh_->n_cells; ++i)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(mesh_->cells[i]->size[a], c.piece_extent);
    expect_faces_match_cells(mesh_);
    // The outer faces: ratio^2 per side.
    int border = 0;
    for (int d = 0; d < 3; ++d)
      for (int i = 0; i < mesh_->n_faces[d]; ++i) border += !mesh_->faces[d][i]->adj[0] || !mesh_->faces[d][i]->adj[1];
    EXPECT_EQ(border, 6 * c.ratio * c.ratio);
  }
}

TEST_F(Octree, FacesEqualBruteForceAfterEveryLevel) {
  struct row {
    int ratio, levels, model;  // model 0 sphere, 1 box
  };
  for (const row& c : {row{2, 4, 0}, row{3, 3, 0}, row{2, 4, 1}, row{3, 2, 1}}) {
    SCOPED_TRACE(c.ratio * 10 + c.model);
    start_refinement(c.ratio, c.levels, c.model == 0 ? 8 : 0);
    mesh_->settings.n_buffer_layers = 1;
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    expect_faces_match_cells(mesh_);
    while (mesh_->level <= mesh_->resolved.max_refinement) {
      mark_level(*mesh_);
      (void)split_marked(*mesh_);
      expect_faces_match_cells(mesh_);
      expect_transition_invariant(mesh_);
      ASSERT_EQ(mesh_->classify_cells(), 0);
      expect_faces_match_cells(mesh_);
      mesh_->build_edges();
      mesh_->build_node_table();
      ++mesh_->level;
    }
    extra_passes(*mesh_);
    expect_faces_match_cells(mesh_);
    expect_transition_invariant(mesh_);
    // Only cells inside the closed surface or crossing it are left.
    for (int i = 0; i < mesh_->n_cells; ++i) {
      const int s = mesh_->cells[i]->status();
      EXPECT_TRUE(s == INTERSECTED || s == mesh_->kept_status());
    }
    EXPECT_GT(mesh_->n_cells, 8);
  }
}

TEST_F(Octree, BufferLayersCountOneMoreAtTheFinestLevel) {
  struct row {
    int layers, level, maxref, expected;
  };
  for (const row& c : {row{2, 5, 5, 3}, row{6, 5, 5, 7}, row{2, 3, 5, 2}, row{0, 4, 4, 1}}) {
    mesh_->settings.n_buffer_layers = c.layers;
    mesh_->resolved.max_refinement = c.maxref;
    mesh_->level = c.level;
    EXPECT_EQ(buffer_layer_count(*mesh_), c.expected);
  }
}

TEST_F(Octree, SevenBufferLayersReachExactlyTheFaceDistance) {
  const int n = 17, centre = 8;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) cell(i * 4, j * 4, k * 4, 4, 4, 4);
  make_start_faces(*mesh_);
  Hex* c = mesh_->cells[(centre * n + centre) * n + centre];
  c->set_mark(1);
  (void)mark_buffer_layers(*mesh_, 7);
  for (int i = 0; i < mesh_->n_cells; ++i) {
    const Hex* h = mesh_->cells[i];
    const int dist = std::abs(h->ijk[0] / 4 - centre) + std::abs(h->ijk[1] / 4 - centre) + std::abs(h->ijk[2] / 4 - centre);
    EXPECT_EQ(h->mark(), dist <= 7 ? 1 : 0) << dist;
  }
}

TEST_F(Octree, DefaultGridIsOneCellWithSixFaces) {
  sphere_model(1.0, 6);
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  EXPECT_EQ(mesh_->resolved.max_level_allowed, 20);
  EXPECT_EQ(mesh_->n_cells, 1);
  EXPECT_EQ(mesh_->total_faces(), 6);
  EXPECT_EQ(mesh_->level, 1);
  EXPECT_NE(test_models::captured_log().find("\n********** Ref. level = 0 *************\n"), std::string::npos);
  EXPECT_NE(test_models::captured_log().find("Num. cells = 1\n"), std::string::npos);
}

TEST_F(Octree, StartDivisionsLowerTheLargestLevel) {
  sphere_model(1.0, 6);
  mesh_->settings.start_divisions[0] = 3;
  mesh_->settings.max_refinement = 0;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  EXPECT_EQ(mesh_->resolved.max_level_allowed, 19);
  EXPECT_EQ(mesh_->resolved.axis_extent[0], 1 << 20);
  EXPECT_EQ(mesh_->resolved.axis_extent[1], 1 << 19);
  EXPECT_EQ(mesh_->n_cells, 2);
  EXPECT_EQ(mesh_->cells[0]->size[0], 1 << 19);
}

TEST_F(Octree, AspectRatioGivesStartDivisions) {
  box_model(0.0, 1.0);
  set_box(0.0, 1.0);
  mesh_->settings.start_divisions[0] = 1;
  mesh_->settings.start_divisions[1] = 1;
  mesh_->settings.start_divisions[2] = 2;
  mesh_->use_aspect_ratio = 1;
  mesh_->settings.max_refinement = 0;
  ASSERT_EQ(make_initial_grid(*mesh_, 0), 0);
  EXPECT_EQ(mesh_->resolved.start_divisions[0], 3);
  EXPECT_EQ(mesh_->resolved.start_divisions[1], 3);
  EXPECT_EQ(mesh_->resolved.start_divisions[2], 2);
  // The ratios the user gave stay as given.
  EXPECT_EQ(mesh_->settings.start_divisions[0], 1);
  EXPECT_EQ(mesh_->settings.start_divisions[2], 2);
  EXPECT_NE(test_models::captured_log().find("start grid divisions = 3 3 2\n"), std::string::npos);
}

// Without -minsize the start grid takes the size the model asks for, and the user's setting stays
// unset for the next run of the same settings.
TEST_F(Octree, TheModelsSizeIsTheRunsAndLeavesMinsizeUnset) {
  box_model(0.0, 100.0);
  ASSERT_EQ(make_initial_grid(*mesh_, 0), 0);
  EXPECT_EQ(mesh_->settings.min_size, 0.0f);
  EXPECT_GT(mesh_->resolved.min_size, 0.0f);
  EXPECT_GE(mesh_->resolved.max_refinement, 0);
  EXPECT_EQ(mesh_->settings.max_refinement, -1);
}

TEST_F(Octree, BoxOfHundredWithMinsizeOneRefinesSevenLevels) {
  box_model(0.0, 100.0);
  mesh_->settings.min_size = 1.0f;
  ASSERT_EQ(make_initial_grid(*mesh_, 0), 0);
  EXPECT_EQ(mesh_->resolved.max_refinement, 7);
  EXPECT_EQ(mesh_->settings.max_refinement, -1);
  EXPECT_NEAR(mesh_->resolved.bbox[1][0] - mesh_->resolved.bbox[0][0], 128.0, 1e-3);
  EXPECT_NE(test_models::captured_log().find("Note: global maxRef. set to 7\n"), std::string::npos);
}

// The start grid works its values out into the run's resolved grid record: the settings read as
// the user gave them (or left them unset) after it, on each of its roads.
TEST_F(Octree, TheStartGridLeavesTheSettingsAsTheUserGaveThem) {
  struct row {
    const char* what;
    float min_size;
    bool aspect_ratios;
  };
  for (const row& c : {row{"the model's size", 0.0f, false}, row{"minsize 1, the box grown to the levels", 1.0f, false},
                       row{"aspect ratios", 10.0f, true}}) {
    SCOPED_TRACE(c.what);
    create_cart_mesh();
    mesh_ = cart_mesh;
    box_model(0.0, 100.0);
    mesh_->settings.min_size = c.min_size;
    if (c.aspect_ratios) {
      mesh_->use_aspect_ratio = 1;
      mesh_->settings.start_divisions[2] = 3;
    }
    const mesher_settings given = mesh_->settings;
    ASSERT_EQ(make_initial_grid(*mesh_, 0), 0);
    const mesher_settings& s = mesh_->settings;
    EXPECT_EQ(s.mesh_type, given.mesh_type);
    EXPECT_EQ(s.max_refinement, given.max_refinement);
    EXPECT_EQ(s.min_size, given.min_size);
    EXPECT_STREQ(s.volume_family, given.volume_family);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(s.start_divisions[a], given.start_divisions[a]);
      EXPECT_EQ(s.bbox[0][a], given.bbox[0][a]);
      EXPECT_EQ(s.bbox[1][a], given.bbox[1][a]);
    }
    // What the run worked out is in its record.
    const resolved_grid& r = mesh_->resolved;
    EXPECT_NE(r.mesh_type, 3);
    EXPECT_GE(r.max_refinement, 0);
    EXPECT_GT(r.min_size, 0.0f);
    EXPECT_GE(r.bbox[1][0] - r.bbox[0][0], 100.0);
    if (c.aspect_ratios) {
      EXPECT_GT(r.start_divisions[2], 2);
    }
  }
}

TEST_F(Octree, GridFiles) {
  const std::string long_line = "2.0" + std::string(300, ' ') + "\n";
  struct row {
    std::string text;
    int result, cells;
    const char* message;
  };
  const std::vector<row> cases = {
      {"define_grid i 3\n0\n1\n2\ndefine_grid j 2\n0\n1\ndefine_grid k 2\n0\n1\n", 0, 2, nullptr},
      {"define_grid i 3\n0\n1\n" + long_line + "define_grid j 2\n0\n1\ndefine_grid k 2\n0\n1\n", 0, 2, nullptr},
      {"define_grid i 1\n0\ndefine_grid j 2\n0\n1\ndefine_grid k 2\n0\n1\n", 1, 0, "initial grid not valid"},
      {"define_grid i 3\n0\n2\n1\ndefine_grid j 2\n0\n1\ndefine_grid k 2\n0\n1\n", 1, 0, "at least one grid unit"},
      {"define_grid x 2\n0\n1\n", 1, 0, "Error reading dir"},
      {"define_grid i 3\n0\n1\n", 1, 0, "error getting line"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.text);
    create_cart_mesh();
    mesh_ = cart_mesh;
    test_models::captured_log().clear();
    sphere_model(0.5, 6);
    char path[] = "/tmp/gridbrick_grid_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(c.text.c_str(), f);
    std::fclose(f);
    copy_path(params->grid_file, path);
    mesh_->settings.max_refinement = 0;
    EXPECT_EQ(make_initial_grid(*mesh_, 1), c.result);
    std::remove(path);
    if (c.result == 0) {
      EXPECT_EQ(mesh_->n_cells + 0, c.cells);
      EXPECT_EQ(mesh_->resolved.start_divisions[0], 3);
      EXPECT_EQ(mesh_->resolved.start_divisions[1], 2);
      EXPECT_EQ(mesh_->resolved.start_divisions[2], 2);
    } else {
      EXPECT_NE(test_models::captured_log().find(c.message), std::string::npos) << test_models::captured_log();
      EXPECT_NE(test_models::captured_log().find("Error in setting initial grid"), std::string::npos);
    }
  }
}

int add_material_point(double x, double y, double z, const char* family, const char* name) {
  const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const int fam = family_number(family, silent_printer, 1);
  return pj_new_material_point(p, fam, name, -1);
}

TEST_F(Octree, ClosedBoxIsFilledFromItsMaterialPoint) {
  (void)pj_model_ensure();
  box_model(0.0, 1.0, -1, 8);
  add_material_point(0.43, 0.52, 0.61, "FLUID", "inside");
  set_box(-1.0, 2.0);
  mesh_->settings.max_refinement = 4;
  mesh_->settings.min_size = 0.2f;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  ASSERT_EQ(mesh_->refine(), 0);
  const int fluid = family_number("FLUID", silent_printer, 0);
  int filled = 0;
  for (int i = 0; i < mesh_->n_cells; ++i) {
    const Hex* h = mesh_->cells[i];
    ASSERT_NE(h->status(), UNSET);
    double c[3];
    h->center(*mesh_, c);
    if (h->status() == INTERSECTED) continue;
    ++filled;
    EXPECT_EQ(h->family, fluid);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GT(c[a], 0.0);
      EXPECT_LT(c[a], 1.0);
    }
  }
  EXPECT_GT(filled, 0);
  EXPECT_NE(test_models::captured_log().find("Seed cell for flood-fill  marked in material family: FLUID"), std::string::npos);
}

TEST_F(Octree, OpenBoxLeaksFromOneMaterialToTheOther) {
  (void)pj_model_ensure();
  box_model(0.0, 1.0, 1, 8);
  add_material_point(0.43, 0.52, 0.61, "FLUID", "inside");
  add_material_point(-0.7, -0.6, -0.8, "AIR", "outside");
  set_box(-1.0, 2.0);
  mesh_->settings.max_refinement = 4;
  mesh_->settings.min_size = 0.2f;
  int result = make_initial_grid(*mesh_, 1);
  if (result == 0) result = mesh_->refine();
  EXPECT_NE(result, 0);
  EXPECT_NE(test_models::captured_log().find("Error: Material leak from "), std::string::npos) << test_models::captured_log();
}

TEST_F(Octree, EdgesAndNodeTableOfAUniformBlock) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) cell(i * 4, j * 4, k * 4, 4, 4, 4);
  make_start_faces(*mesh_);
  mesh_->build_edges();
  // 24 border faces of a 2x2x2 block: 12 outer edges each split in two, 6 sides' crosses of 4.
  EXPECT_EQ(mesh_->n_edges, 12 * 2 + 6 * 4);
  mesh_->build_node_table();
  Hex* around[8];
  const int n = mesh_->node_hexes(mesh_->cells[0], ijk_key3(4, 4, 4), around);
  ASSERT_EQ(n, 8);
  for (int o = 0; o < 8; ++o) {
    EXPECT_EQ(around[o]->ijk[0], (o & 1) * 4);
    EXPECT_EQ(around[o]->ijk[1], ((o >> 1) & 1) * 4);
    EXPECT_EQ(around[o]->ijk[2], ((o >> 2) & 1) * 4);
  }
  EXPECT_EQ(mesh_->node_hexes(mesh_->cells[0], ijk_key3(0, 0, 0), around), 1);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(Octree, TriangleBesideTheCellLeavesItsListAfterTheExactTest) {
  test_models::soup s;
  // Beside the cell: its box meets the cell's box, the triangle itself stays beyond x + y = 2.
  s.add_tri(s.add_point(0.9, 1.2, 0.5), s.add_point(1.2, 0.9, 0.5), s.add_point(1.2, 1.2, 0.5), 1);
  s.add_tri(s.add_point(0.2, 0.2, 0.5), s.add_point(0.8, 0.2, 0.5), s.add_point(0.5, 0.8, 0.5), 1);
  test_models::install(*mesh_, s);
  set_box(0.0, 1.0);
  const int e = mesh_->resolved.axis_extent[0];
  Hex* h = cell(0, 0, 0, e, e, e);
  EXPECT_EQ(h->intersect(mesh_, 0), 2);
  EXPECT_EQ(h->mark(), 1);
  EXPECT_EQ(h->update_intersection(mesh_), 1);
  ASSERT_EQ(h->n_triangles, 1);
  EXPECT_EQ(h->triangles[0], 1);
  EXPECT_EQ(h->status(), INTERSECTED);
  h->filter_triangles(mesh_, nullptr, 0);
  EXPECT_EQ(h->mark(), 0);
  EXPECT_EQ(h->n_triangles, 1);
  Hex* away = cell(0, 0, 0, e / 8, e / 8, e / 8);
  EXPECT_EQ(away->intersect(mesh_, 1), 0);
  EXPECT_EQ(away->n_triangles, 0);
}

}  // namespace
}  // namespace gridbrick

#include "cartesian/classify/leak_path.h"

namespace gridbrick {
namespace {

TEST_F(Octree, LeakPathRunsFromOneSeedToTheOther) {
  (void)pj_model_ensure();
  box_model(0.0, 1.0, 1, 8);
  add_material_point(0.43, 0.52, 0.61, "FLUID", "inside");
  add_material_point(-0.7, -0.6, -0.8, "AIR", "outside");
  set_box(-1.0, 2.0);
  mesh_->settings.max_refinement = 4;
  mesh_->settings.min_size = 0.2f;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  ASSERT_NE(mesh_->refine(), 0);
  // The path goes beside the output file, never into the working directory.
  char dir[] = "/tmp/gridbrick_leak_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string output = std::string(dir) + "/mesh.uns", written = std::string(dir) + "/leak_path.dat";
  const bool in_working_directory = access("leak_path.dat", F_OK) == 0;
  const double leak[3] = {1.0, 0.5, 0.5};
  LeakPath path(family_number("FLUID", silent_printer, 0), family_number("AIR", silent_printer, 0), leak);
  const int result = path.trace_and_write(mesh_, output.c_str());
  FILE* f = std::fopen(written.c_str(), "r");
  int n = -1;
  if (f) {
    EXPECT_EQ(std::fscanf(f, "%d", &n), 1);
    std::fclose(f);
  }
  std::remove(written.c_str());
  rmdir(dir);
  ASSERT_EQ(result, 0) << test_models::captured_log();
  EXPECT_EQ(access("leak_path.dat", F_OK) == 0, in_working_directory);
  EXPECT_EQ(n, path.n_points());
  EXPECT_GE(n, 2);
  EXPECT_NE(test_models::captured_log().find("Wrote material leak path to file: " + written), std::string::npos);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(Octree, MaterialPointInACutCellSeedsTheCellItSeesBesideIt) {
  // Beside the x = 0 side of the box, closer than the finest cell size: every cell whose box holds
  // the point is cut by that side. The point must still paint its region: at the last level, and
  // in a marching-cubes run at every level (its undecided cells go at the end of each one).
  struct seed_case {
    const char* name;
    int marching_cubes;
  };
  for (const seed_case& c : {seed_case{"default run", 0}, seed_case{"marching cubes", 1}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    (void)pj_model_ensure();
    box_model(0.0, 1.0, -1, 8);
    add_material_point(0.05, 0.5, 0.5, "FLUID", "near_wall");
    set_box(-1.0, 2.0);
    mesh_->settings.marching_cubes = c.marching_cubes;
    mesh_->options = core_options_of_mode(mesh_->settings);
    mesh_->settings.max_refinement = 3;
    mesh_->settings.min_size = 0.2f;
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    EXPECT_EQ(mesh_->refine(), 0) << test_models::captured_log();
    EXPECT_EQ(test_models::captured_log().find("Could not locate the seed cell"), std::string::npos)
        << test_models::captured_log();
    // The painted cells: inside the box (the side of the point) and beyond its finest-level cut
    // cells, so the fluid filled the box.
    const int kept = mesh_->kept_status();
    int painted = 0, outside = 0;
    for (int i = 0; i < mesh_->n_cells; ++i) {
      const Hex* h = mesh_->cells[i];
      if (h->status() != kept) continue;
      ++painted;
      double m[3];
      h->center(*mesh_, m);
      for (int a = 0; a < 3; ++a) outside += m[a] < 0.0 || m[a] > 1.0;
    }
    EXPECT_GT(painted, 0);
    EXPECT_EQ(outside, 0);
  }
}

// A point that no cell takes even at the finest level would leave its volume to the other seeds
// or drop it: the run stops with an error instead of reporting a mesh that is not the one asked for.
TEST_F(Octree, MaterialPointWithoutSeedCellIsReportedOnceAndStopsTheRun) {
  (void)pj_model_ensure();
  box_model(0.0, 1.0, -1, 8);
  // On the x = 0 side: every cell whose box holds the point crosses the surface.
  add_material_point(0.0, 0.5, 0.5, "FLUID", "on_wall");
  set_box(-1.0, 2.0);
  mesh_->settings.max_refinement = 3;
  mesh_->settings.min_size = 0.2f;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  EXPECT_EQ(mesh_->refine(), 1) << test_models::captured_log();
  EXPECT_NE(test_models::captured_log().find("Error: a material point inside the mesh region found no cell"),
            std::string::npos)
      << test_models::captured_log();
  const std::string message = "internal error in flood-fill:Could not locate the seed cell for material: on_wall\n";
  std::size_t at = test_models::captured_log().find(message);
  ASSERT_NE(at, std::string::npos) << test_models::captured_log();
  EXPECT_EQ(test_models::captured_log().find(message, at + 1), std::string::npos);
  EXPECT_EQ(test_models::captured_log().find("Seed cell for flood-fill"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The pieces of one split cell share its list; testing them together must keep, for every
// piece, exactly the triangles (and their order) that testing it alone keeps.
TEST_F(Octree, PiecesTestedTogetherKeepWhatEachKeepsAlone) {
  Hex* parent = listed_start_cell();
  ASSERT_FALSE(HasFailure());
  const int e = mesh_->resolved.axis_extent[0];
  const int h = e / 2, q = e / 4, o = e / 8;
  // Each group: cells given by position and size (all sizes equal per cell).
  const std::vector<std::vector<std::array<int, 4>>> groups = {
      {{0, 0, 0, h}, {h, 0, 0, h}, {0, h, 0, h}, {h, h, 0, h}, {0, 0, h, h}, {h, 0, h, h}, {0, h, h, h}, {h, h, h, h}},
      {{0, 0, 0, h}, {h, h, h, h}},
      // Corner cells outside the sphere, cells on it, one inside it.
      {{0, 0, 0, o}, {e - o, e - o, e - o, o}, {q, h, h, q}, {h - o, h - o, h - o, q}, {h, q, h, o}},
      {{0, 0, 0, e}, {q, q, q, h}, {0, 0, 0, e}},
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    std::vector<const Hex*> pieces;
    for (const auto& c : groups[g]) pieces.push_back(piece_sharing(parent, c));
    const std::size_t n = static_cast<std::size_t>(parent->n_triangles);
    std::vector<int32_t> together(n * pieces.size(), -1);
    int32_t counts[Hex::pieces_at_once];
    Hex::overlapping_triangles_of_pieces(*mesh_, pieces.data(), static_cast<int>(pieces.size()), together.data(), counts);
    int kept_somewhere = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      std::vector<int32_t> alone(n, -1);
      const int32_t m = pieces[k]->overlapping_triangles(*mesh_, alone.data());
      ASSERT_EQ(counts[k], m) << "piece " << k;
      EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + m, together.begin() + static_cast<std::ptrdiff_t>(k * n)))
          << "piece " << k;
      kept_somewhere += m > 0 ? 1 : 0;
    }
    EXPECT_GT(kept_somewhere, 0);
  }
}

// A long list is filtered in parts on several threads: for every part size, the parts' answers
// joined in list order must be the whole list's answer, piece by piece.
TEST_F(Octree, PartsOfASharedListJoinToTheWholeAnswer) {
  Hex* parent = listed_start_cell();
  ASSERT_FALSE(HasFailure());
  const int e = mesh_->resolved.axis_extent[0];
  const int h = e / 2, o = e / 8;
  std::vector<const Hex*> pieces;
  for (const auto& c : std::vector<std::array<int, 4>>{{0, 0, 0, h}, {h, h, h, h}, {h - o, h - o, h - o, o}, {0, h, 0, h}})
    pieces.push_back(piece_sharing(parent, c));
  const int np = static_cast<int>(pieces.size());
  const int32_t n = parent->n_triangles;
  std::vector<int32_t> whole(static_cast<std::size_t>(n) * pieces.size());
  int32_t whole_counts[Hex::pieces_at_once];
  Hex::overlapping_triangles_of_pieces(*mesh_, pieces.data(), np, whole.data(), whole_counts);
  for (const int32_t part : {1, 7, n / 3, n - 1, n}) {
    SCOPED_TRACE(part);
    std::vector<std::vector<int32_t>> joined(pieces.size());
    for (int32_t t = 0; t < n; t += part) {
      const int32_t end = std::min(n, t + part);
      std::vector<int32_t> out(static_cast<std::size_t>(end - t) * pieces.size(), -1);
      int32_t counts[Hex::pieces_at_once];
      Hex::overlapping_triangles_of_pieces(*mesh_, pieces.data(), np, t, end, out.data(), counts);
      for (int k = 0; k < np; ++k) {
        const auto from = out.begin() + static_cast<std::ptrdiff_t>(k) * (end - t);
        joined[static_cast<std::size_t>(k)].insert(joined[static_cast<std::size_t>(k)].end(), from, from + counts[k]);
      }
    }
    for (int k = 0; k < np; ++k) {
      const auto from = whole.begin() + static_cast<std::ptrdiff_t>(k) * n;
      EXPECT_TRUE(std::equal(joined[static_cast<std::size_t>(k)].begin(), joined[static_cast<std::size_t>(k)].end(), from,
                             from + whole_counts[k]))
          << "piece " << k;
    }
  }
  EXPECT_GT(whole_counts[0] + whole_counts[1], 0);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// What the splits and the fill's face links leave, in numbers that do not depend on where the
// records lie: per face its axis, its cells' places in the cell list and its flags, in list
// order; per cell the six faces of its link slots as (axis, place in that axis's list).
std::vector<int64_t> faces_and_links(CartMesh* m) {
  std::map<const Hex*, int64_t> cell_at;
  for (int i = 0; i < m->n_cells; ++i) cell_at[m->cells[i]] = i;
  std::map<const HexFace*, int64_t> face_at;
  std::vector<int64_t> out;
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < m->n_faces[d]; ++i) {
      const HexFace* f = m->faces[d][i];
      face_at[f] = 8 * static_cast<int64_t>(i) + d;
      for (const Hex* h : f->adj) out.push_back(h ? cell_at.at(h) : -1);
      out.push_back(f->flags);
    }
  m->clear_marks();
  link_cell_faces(*m, m->n_cells, UNSET, nullptr, 0, 0, m->n_cells);
  const HexFace* const* links = cell_faces(*m);
  for (int s = 0; s < 6 * m->n_cells; ++s) out.push_back(links[s] ? face_at.at(links[s]) : -1);
  return out;
}

// The splits themselves (chunks of 4096 cells), the face relinking after each split (chunks of
// 1024 faces) and the fill's face links (chunks of 4096) run on the worker threads: every level
// must leave the same cells and faces, in the same order, and the same links as one pass, with
// several chunks per axis at the last split.
TEST_F(Octree, ThreadedRelinkingAndFaceLinksAreThoseOfOnePass) {
  struct row {
    int ratio, levels, threads, divisions;
  };
  int most_cells = 0;
  for (const row& c : {row{2, 5, 3, 3}, row{3, 4, 8, 3}, row{2, 6, 4, 6}}) {
    SCOPED_TRACE(c.ratio * 100 + c.threads * 10 + c.divisions);
    std::vector<std::vector<int64_t>> per_level[2];
    int most_faces = 0, most_after = 0;
    for (int run = 0; run < 2; ++run) {
      start_refinement(c.ratio, c.levels, 24);
      mesh_->settings.start_divisions[0] = c.divisions;
      mesh_->n_threads = run == 0 ? 1 : c.threads;
      ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
      while (mesh_->level <= mesh_->resolved.max_refinement) {
        mark_level(*mesh_);
        most_cells = std::max(most_cells, mesh_->n_cells);
        for (int d = 0; d < 3; ++d) most_faces = std::max(most_faces, mesh_->n_faces[d]);
        (void)split_marked(*mesh_);
        most_after = std::max(most_after, mesh_->total_faces());
        per_level[run].push_back(faces_and_links(mesh_));
        ASSERT_EQ(mesh_->classify_cells(), 0);
        mesh_->build_edges();
        mesh_->build_node_table();
        ++mesh_->level;
      }
    }
    EXPECT_GT(most_faces, 2 * 1024) << "too few faces for several chunks of the relinking";
    EXPECT_GT(most_after, 2 * 4096) << "too few faces for several chunks of the links";
    ASSERT_EQ(per_level[0].size(), per_level[1].size());
    for (std::size_t l = 0; l < per_level[0].size(); ++l) EXPECT_TRUE(per_level[0][l] == per_level[1][l]) << "level " << l;
  }
  EXPECT_GT(most_cells, 3 * 4096) << "too few cells for several chunks of the splits";
}

// The cell selection of the fill's face links reads the cells on the worker threads (chunks of
// 4096 cells): for each way of selecting, the cell list must come out in the order of one pass,
// with the same places in the cells' links, the same link slots and no mark left behind.
TEST_F(Octree, ThreadedCellSelectionKeepsTheOrderOfOnePass) {
  start_refinement(2, 8, 24);
  mesh_->settings.start_divisions[0] = 6;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  ASSERT_EQ(mesh_->refine(), 0);
  const int count = mesh_->n_cells;
  ASSERT_GT(count, 3 * 4096) << "too few cells for several chunks";
  // Families of our own make the family filter and the intersected cells' family test select a
  // part of a status.
  for (int i = 0; i < count; ++i) mesh_->cells[i]->family = i % 3;
  const std::vector<Hex*> original(mesh_->cells, mesh_->cells + count);
  std::map<const Hex*, int> at;
  for (int i = 0; i < count; ++i) at[original[static_cast<std::size_t>(i)]] = i;
  const int families[2] = {1, 2};
  struct row {
    int status;
    bool filter;
    int first, last;
  };
  int biggest = 0;
  for (const row& c : {row{FLOW, false, -1, -1}, row{FLOW, true, -1, -1}, row{INTERSECTED, false, -1, -1},
                       row{UNSET, false, count / 3, count - 5}}) {
    SCOPED_TRACE(c.status * 10 + (c.filter ? 1 : 0));
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const Hex* h = original[static_cast<std::size_t>(i)];
      bool take = c.first >= 0 ? (i >= c.first && i < c.last)
                               : h->status() == c.status && (c.status != INTERSECTED || h->family == 0);
      if (c.filter) take = take && (h->family == 1 || h->family == 2);
      n += take ? 1 : 0;
    }
    ASSERT_GT(n, 0);
    ASSERT_LT(n, count);
    biggest = std::max(biggest, n);
    std::vector<int64_t> seen[3];
    int run = 0;
    for (int threads : {1, 3, 8}) {
      std::copy(original.begin(), original.end(), mesh_->cells);
      mesh_->clear_marks();
      mesh_->n_threads = threads;
      link_cell_faces(*mesh_, n, c.status, c.filter ? families : nullptr, c.filter ? 2 : 0, c.first, c.last);
      std::vector<int64_t>& out = seen[run++];
      for (int i = 0; i < count; ++i) {
        const Hex* h = mesh_->cells[i];
        out.push_back(at.at(h));
        out.push_back(h->mark());
        if (i < n) out.push_back(static_cast<int64_t>(h->link));
      }
      const HexFace* const* links = cell_faces(*mesh_);
      for (int s = 0; s < 6 * n; ++s) out.push_back(reinterpret_cast<intptr_t>(links[s]));
    }
    EXPECT_TRUE(seen[0] == seen[1]) << "3 threads";
    EXPECT_TRUE(seen[0] == seen[2]) << "8 threads";
  }
  EXPECT_GT(biggest, 2 * 4096) << "too few selected cells for several chunks";
}

// The fill without materials walks the unset cells on the calling thread but reads their links
// on the workers (from 8192 unset cells): at every level each cell must get the status and the
// mark of one walk, and the log must say the same. The marks of the size rule before the split
// must be those of one thread as well.
TEST_F(Octree, ThreadedFillPaintsAsOneWalk) {
  struct row {
    int ratio, levels, threads;
  };
  int most_painted = 0;
  for (const row& c : {row{2, 5, 3}, row{3, 3, 8}}) {
    SCOPED_TRACE(c.ratio * 100 + c.threads);
    std::vector<std::vector<int>> per_level[2];
    std::string said[2];
    for (int run = 0; run < 2; ++run) {
      start_refinement(c.ratio, c.levels, 24);
      mesh_->settings.start_divisions[0] = 6;
      mesh_->n_threads = run == 0 ? 1 : c.threads;
      ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
      test_models::captured_log().clear();
      while (mesh_->level <= mesh_->resolved.max_refinement) {
        mark_level(*mesh_);
        // The size rule runs on the workers too, in chunks of as little as one cell.
        std::vector<int> marks;
        for (int i = 0; i < mesh_->n_cells; ++i) marks.push_back(mesh_->cells[i]->mark());
        per_level[run].push_back(marks);
        (void)split_marked(*mesh_);
        ASSERT_EQ(fill_level(*mesh_), 0);
        std::vector<int> seen;
        int painted = 0;
        for (int i = 0; i < mesh_->n_cells; ++i) {
          const Hex* h = mesh_->cells[i];
          seen.push_back(h->status() * 8 + h->mark());
          painted += h->status() == FLOW || h->status() == SOLID ? 1 : 0;
        }
        most_painted = std::max(most_painted, painted);
        per_level[run].push_back(seen);
        ASSERT_EQ(mesh_->classify_cells(), 0);
        mesh_->build_edges();
        mesh_->build_node_table();
        ++mesh_->level;
      }
      said[run] = log();
    }
    ASSERT_EQ(per_level[0].size(), per_level[1].size());
    for (std::size_t l = 0; l < per_level[0].size(); ++l) EXPECT_TRUE(per_level[0][l] == per_level[1][l]) << "level " << l;
    EXPECT_EQ(said[0], said[1]);
  }
  EXPECT_GT(most_painted, 3 * 4096) << "too few painted cells for the walk on threads";
}

// The level's filter: every new cell must be left with what the exact test of its own parent's
// list keeps, in that list's order, on any thread count. The fine sphere puts more triangles in
// the coarse cells than a part of the threaded filter holds, so those lists go in parts.
TEST_F(Octree, LevelFilterKeepsWhatEachCellKeepsAlone) {
  int32_t longest = 0;
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    start_refinement(2, 3, 100);
    mesh_->n_threads = threads;
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    int checked = 0;
    while (mesh_->level <= mesh_->resolved.max_refinement) {
      mark_level(*mesh_);
      (void)split_marked(*mesh_);
      // The answer each new cell gets alone from the list it starts from (by cell: the fill
      // reorders the cell list).
      std::map<const Hex*, std::vector<int32_t>> expected;
      for (int i = 0; i < mesh_->n_cells; ++i) {
        Hex* h = mesh_->cells[i];
        if (h->status() != UNSET || h->n_triangles <= 0) continue;
        longest = std::max(longest, h->n_triangles);
        std::vector<int32_t>& e = expected[h];
        e.resize(static_cast<std::size_t>(h->n_triangles));
        e.resize(static_cast<std::size_t>(h->overlapping_triangles(*mesh_, e.data())));
      }
      ASSERT_EQ(fill_level(*mesh_), 0);
      for (const auto& [h, e] : expected) {
        ASSERT_EQ(h->n_triangles, static_cast<int32_t>(e.size())) << "level " << mesh_->level;
        EXPECT_TRUE(std::equal(e.begin(), e.end(), h->triangles)) << "level " << mesh_->level;
        EXPECT_EQ(h->status() == INTERSECTED, !e.empty()) << "level " << mesh_->level;
        ++checked;
      }
      ASSERT_EQ(mesh_->classify_cells(), 0);
      mesh_->build_edges();
      mesh_->build_node_table();
      ++mesh_->level;
    }
    EXPECT_GT(checked, 500);
  }
  EXPECT_GT(longest, 2 * 8192) << "no list long enough to be filtered in several parts";
}

// The start cells' tree queries run on the workers (chunks of 8 cells) and the lists go into the
// arena in cell order afterwards: every start cell must list what a query of its own box finds,
// in the tree's order, marked when it lists any, whatever the thread count. A pass gives each
// cell's earlier list back just before taking its new one, so with the arena's reuse every later
// pass, on any thread count, must leave each list at the place the one-thread pass put it.
// Nine start points a side make many chunks of cells; two make one start cell and one chunk, whose query
// is shared out over the workers and converted into the arena list on them.
TEST_F(Octree, StartCellListsAreTheTreeAnswersAtAnyThreadCount) {
  struct row {
    int divisions, sphere_lat;
  };
  for (const row& c : {row{9, 24}, row{2, 96}}) {
  const int divisions = c.divisions;
  SCOPED_TRACE(divisions);
  start_refinement(2, 1, c.sphere_lat);
  for (int& d : mesh_->settings.start_divisions) d = divisions;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  std::vector<std::vector<int32_t>> expected;
  int listed = 0;
  for (int i = 0; i < mesh_->n_cells; ++i) {
    double box[6];
    mesh_->cells[i]->bbox(*mesh_, box, 0);
    box_item_list found;
    (void)mesh_->geometry.query_tree(box, found);
    expected.emplace_back(found.begin(), found.end());
    listed += found.empty() ? 0 : 1;
  }
  if (divisions > 2) {
    ASSERT_GT(mesh_->n_cells, 4 * 8) << "too few start cells for several chunks";
    ASSERT_GT(listed, 8);
    ASSERT_LT(listed, mesh_->n_cells);
  } else {
    ASSERT_EQ(mesh_->n_cells, 1);
    ASSERT_GT(expected[0].size(), std::size_t(1) << 14) << "too few triangles for several conversion chunks";
  }
  std::vector<const int32_t*> place;
  for (const int threads : {1, 2, 4, 4}) {
    SCOPED_TRACE(threads);
    mesh_->n_threads = threads;
    mesh_->intersect_initial_cells();
    for (int i = 0; i < mesh_->n_cells; ++i) {
      const Hex* h = mesh_->cells[i];
      const std::vector<int32_t>& e = expected[static_cast<std::size_t>(i)];
      ASSERT_EQ(h->n_triangles, static_cast<int32_t>(e.size())) << "cell " << i;
      EXPECT_TRUE(std::equal(e.begin(), e.end(), h->triangles)) << "cell " << i;
      EXPECT_EQ(h->mark(), e.empty() ? 0 : 1) << "cell " << i;
      if (threads == 1) place.push_back(h->triangles);
      else EXPECT_EQ(h->triangles, place[static_cast<std::size_t>(i)]) << "cell " << i;
    }
  }
  }
}

// A streamed run frees the triangle tree, the edges and the fill's links before its conversion:
// the file written after that must be the one written with them still there, on one thread and
// on several, and the tables must really be gone.
TEST_F(Octree, StreamedConversionWritesTheSameFileWithoutTheRefinementTables) {
  struct row {
    int ratio, levels, model, threads;  // model 0 sphere, 1 box
  };
  char dir[] = "/tmp/gb_release_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string kept = std::string(dir) + "/kept.uns", released = std::string(dir) + "/released.uns";
  for (const row& c : {row{2, 4, 0, 1}, row{2, 4, 0, 3}, row{3, 2, 1, 1}, row{3, 2, 1, 4}}) {
    SCOPED_TRACE(c.ratio * 100 + c.model * 10 + c.threads);
    start_refinement(c.ratio, c.levels, c.model == 0 ? 16 : 0);
    mesh_->n_threads = c.threads;
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    ASSERT_EQ(mesh_->refine(), 0);
    ASSERT_GT(mesh_->n_edges, 0);
    ASSERT_TRUE(mesh_->geometry.has_tree());
    // The conversion keeps the volume family's number in the settings; the second one starts
    // from the same settings as the first.
    const int volume_number = mesh_->resolved.volume_family_number;
    ASSERT_EQ(mesh_->convert_to_uns(kept.c_str(), 1), 0);
    mesh_->resolved.volume_family_number = volume_number;
    mesh_->release_refinement_tables();
    EXPECT_FALSE(mesh_->geometry.has_tree());
    EXPECT_TRUE(mesh_->geometry.tree.empty());
    EXPECT_EQ(mesh_->n_edges, 0);
    EXPECT_EQ(mesh_->edges, nullptr);
    EXPECT_TRUE(mesh_->tables().cell_faces.empty());
    EXPECT_TRUE(mesh_->tables().cell_stack.empty());
    ASSERT_EQ(mesh_->convert_to_uns(released.c_str(), 1), 0) << log();
    const std::string a = mesh_check::bytes_but_time_stamp(kept), b = mesh_check::bytes_but_time_stamp(released);
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the file differs once the refinement tables are freed";
  }
  std::remove(kept.c_str());
  std::remove(released.c_str());
  rmdir(dir);
}

// The conversion into a mesh in memory numbers the grid's corners on the workers, a slab of cell
// chunks at a time, and this thread then makes the vertices in number order: the same vertices
// (positions, dimensions, order) and boundary quads as the single scan, over several chunks and
// more than one slab. (A wrap's grid has about two corners a cell, more than the node table is
// first reserved for: the wrap's runs at several thread counts see the numbering outgrow it.)
TEST_F(Octree, InMemoryConversionOnWorkersMakesTheVerticesAndQuadsOfTheSingleScan) {
  struct made_mesh {
    int cells = 0;
    std::vector<std::array<double, 4>> vertices;  // position and dimension, in list order
    std::vector<std::array<int, 5>> quads;        // family and corner numbers, in list order
  };
  made_mesh made[2];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(threads[t]);
    start_refinement(2, 8, 96);
    mesh_->settings.wrap_mode = 2;
    mesh_->options = core_options_of_mode(mesh_->settings);
    mesh_->n_threads = threads[t];
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    ASSERT_EQ(mesh_->refine(), 0) << log();
    ASSERT_EQ(mesh_->convert_to_uns(nullptr, 0), 0) << log();
    made[t].cells = mesh_->n_cells;
    (void)mesh_->uns_mesh->enumerate_vertices(
        [](base_vertex* v, void* u) {
          const vec3 p = v->position();
          static_cast<made_mesh*>(u)->vertices.push_back({p[0], p[1], p[2], double(v->dim())});
        },
        &made[t]);
    (void)mesh_->uns_mesh->enumerate_elements(
        QUAD_4,
        [](element* e, void* u) {
          std::array<int, 5> q{e->id(), 0, 0, 0, 0};
          for (int k = 0; k < 4; ++k) q[size_t(k) + 1] = e->vert(k)->number();
          static_cast<made_mesh*>(u)->quads.push_back(q);
        },
        &made[t]);
  }
  // More than one slab of four workers' chunks (2^13 nodes a worker).
  EXPECT_GT(made[0].vertices.size(), size_t(4 * 8192));
  EXPECT_GT(made[0].quads.size(), 500u);
  EXPECT_EQ(made[0].cells, made[1].cells);
  EXPECT_TRUE(made[0].vertices == made[1].vertices);
  EXPECT_TRUE(made[0].quads == made[1].quads);
}

// Levels past the one the sizes ask for mark nothing; they keep the edges of the level before,
// which must be those a fresh build makes from the final faces (nodes, faces, order).
TEST_F(Octree, LevelsThatMarkNothingKeepEdgesEqualToAFreshBuild) {
  struct row {
    int ratio, levels, model, threads;  // model 0 sphere, 1 box
    float min_size;
  };
  for (const row& c : {row{2, 8, 0, 1, 0.2f}, row{2, 8, 0, 1, 0.4f}, row{3, 6, 0, 1, 0.3f}, row{2, 8, 0, 3, 0.2f}}) {
    SCOPED_TRACE(c.ratio * 100 + c.model * 10 + c.threads);
    start_refinement(c.ratio, c.levels, c.model == 0 ? 16 : 0);
    mesh_->settings.min_size = c.min_size;
    mesh_->n_threads = c.threads;
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
    mesh_->resolved.max_refinement = c.levels;
    const std::size_t log_start = test_models::captured_log().size();
    ASSERT_EQ(mesh_->refine(), 0);
    // The run reached levels that changed nothing: the last two cell counts printed are equal.
    const std::string text = test_models::captured_log().substr(log_start);
    std::vector<int> counts;
    for (std::size_t at = text.find("Num. cells = "); at != std::string::npos; at = text.find("Num. cells = ", at + 1))
      counts.push_back(std::atoi(text.c_str() + at + 13));
    ASSERT_GE(counts.size(), 2u);
    ASSERT_EQ(counts[counts.size() - 1], counts[counts.size() - 2]) << ::testing::PrintToString(counts);
    ASSERT_GT(mesh_->n_edges, 0);
    std::vector<std::array<const void*, 6>> kept;
    for (int e = 0; e < mesh_->n_edges; ++e) {
      const HexEdge& g = *mesh_->edges[e];
      kept.push_back({reinterpret_cast<const void*>(g.nodes[0]), reinterpret_cast<const void*>(g.nodes[1]), g.faces[0],
                      g.faces[1], g.faces[2], g.faces[3]});
    }
    mesh_->build_edges();
    ASSERT_EQ(static_cast<std::size_t>(mesh_->n_edges), kept.size());
    for (int e = 0; e < mesh_->n_edges; ++e) {
      const HexEdge& g = *mesh_->edges[e];
      const std::array<const void*, 6> fresh = {reinterpret_cast<const void*>(g.nodes[0]),
                                                reinterpret_cast<const void*>(g.nodes[1]), g.faces[0], g.faces[1],
                                                g.faces[2], g.faces[3]};
      ASSERT_TRUE(fresh == kept[static_cast<std::size_t>(e)]) << "edge " << e;
    }
  }
}

}  // namespace
}  // namespace gridbrick
