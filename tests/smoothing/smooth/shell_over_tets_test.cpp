// The surface smoother on the box faces of a tetrahedral block, the tetrahedra floating (a family
// per face; box edges as bars and corners as points, or left as surface nodes): the bottom face is
// shaken in its plane; both schemes keep every tetrahedron valid and every shell node on the box,
// and the Laplace scheme raises the worst triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "smoothing/smooth/surface_smoothing.h"
#include "smoothing/smooth/gbsmooth_program.h"
#include "smoothing/smooth/moving_node.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/shell_fixture.h"
#include "smooth/tet_block.h"
namespace gridbrick {
namespace {
int inverted_tets(std_mesh& m) {
  int bad = 0;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        *static_cast<int*>(u) += vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)) <= 0;
      },
      &bad);
  return bad;
}

TEST(ShellOverTets, BothSchemesKeepTheTetrahedraAndTheBox) {
  model_dir dir;
  std::string g = "set_triangulation_tolerance 0.001\n";
  const char* faces[6] = {"0 0 0\n5 0 0\n5 5 0\n0 5 0\n", "0 0 5\n5 0 5\n5 5 5\n0 5 5\n", "0 0 0\n5 0 0\n5 0 5\n0 0 5\n",
                          "0 5 0\n5 5 0\n5 5 5\n0 5 5\n", "0 0 0\n0 5 0\n0 5 5\n0 0 5\n", "5 0 0\n5 5 0\n5 5 5\n5 0 5\n"};
  for (int f = 0; f < 6; ++f)
    g += "define_surface name f" + std::to_string(f) + " family F" + std::to_string(f) +
         " tetra_size 0.5\nunstruct_mesh n_points 4 n_triangles 2\n" + faces[f] + "0 1 2\n0 2 3\n";
  g += "define_model 1 natural_size 0.5\nreturn\n";
  ASSERT_EQ(load_model(dir.write("box.geodef", g)), 0) << shell_log();
  for (int seed = 1; seed <= 6; ++seed) {
    // Odd seeds give the box edges as bars and its corners as points; even ones leave them
    // surface nodes, held on their creases and corners by the crease test alone.
    const bool marked = seed % 2 == 1;
    std_mesh m;
    test::tet_box b = test::make_tet_block(m, 5, 0.3, seed);
    // The box edges as bars and its corners as points, as a mesher gives them.
    for (int a = 0; a < 3 && marked; ++a)
      for (const int s1 : {0, 5})
        for (const int s2 : {0, 5})
          for (int t = 0; t < 5; ++t) {
            int p0[3], p1[3];
            p0[a] = t;
            p1[a] = t + 1;
            p0[(a + 1) % 3] = p1[(a + 1) % 3] = s1;
            p0[(a + 2) % 3] = p1[(a + 2) % 3] = s2;
            add_bar(m, b.at(p0[0], p0[1], p0[2]), b.at(p1[0], p1[1], p1[2]));
          }
    for (const int x : {0, 5})
      for (const int y : {0, 5})
        for (const int z : {0, 5})
          if (marked) add_node(m, b.at(x, y, z));
    set_vertex_dims_from_elements(&m);
    // Each face in its own family, as a mesher gives them.
    (void)m.enumerate_elements(
        TRI_3,
        [](element* e, void*) {
          for (int c = 0; c < 3; ++c)
            for (const double side : {0.0, 5.0}) {
              bool all = true;
              for (int k = 0; k < 3; ++k) all = all && e->vert(k)->position().pt[c] == side;
              if (all) e->set_id(1 + 2 * c + (side > 0));
            }
        },
        nullptr);
    std::mt19937 gen{static_cast<unsigned>(seed)};
    std::uniform_real_distribution<double> d(-0.3, 0.3);
    for (int j = 1; j < 5; ++j)
      for (int i = 1; i < 5; ++i) {
        base_vertex* v = b.at(i, j, 0);
        v->set_position(vec3(i + d(gen), j + d(gen), 0));
      }
    ASSERT_EQ(inverted_tets(m), 0);
    for (int mode : {6, 0}) {
      SCOPED_TRACE(std::to_string(seed) + (mode == 6 ? " laplace" : " worst elements"));
      const float worst_before = stats_of(m).worst_tri;
      shell_smooth_opts o;
      o.printer = &shell_capture;
      o.mode = mode;
      o.iterations = 3;
      o.nproc = 1;
      o.flags = 0x100000;
      smooth_shells(&m, o);
      remove_mesh_queues(&m);
      m.check_incidence();
      EXPECT_EQ(inverted_tets(m), 0);
      if (mode == 6) {
        EXPECT_GT(stats_of(m).worst_tri, worst_before);
      }
      for (base_vertex* v : all_vertices(m)) {
        if (v->dim() > 2 || !v->first()) continue;
        bool tri = false;
        element* e;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) tri = tri || e->type() == TRI_3;
        if (!tri) continue;
        const vec3 p = v->position();
        bool on = false;
        for (int c = 0; c < 3; ++c) on = on || std::fabs(p.pt[c]) < 1e-5 || std::fabs(p.pt[c] - 5) < 1e-5;
        EXPECT_TRUE(on) << p.pt[0] << " " << p.pt[1] << " " << p.pt[2];
      }
    }
    shell_log().clear();
  }
  pj_delete_model(0);
}
// The corner sets of the tetrahedra at a node.
std::set<std::vector<int>> tets_at(base_vertex* v) {
  std::set<std::vector<int>> out;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TETRA_4) continue;
    std::vector<int> k;
    for (int c = 0; c < 4; ++c) k.push_back(e->vert(c)->number());
    std::sort(k.begin(), k.end());
    out.insert(k);
  }
  return out;
}

// A block of 3 x 3 x 3 cubes whose top face is the shell. The top node over (1, 1) was pushed
// to (0.7, 1) and the block node under it raised to just below it, (0.7, 1, 2.8): a tetrahedron
// between them folds when the top node goes back towards the middle of its ring, so both schemes
// refuse the move at the first check. Edge removals around the node rebuild those tetrahedra, and the move asked
// again then passes: with the retry the node moves and every tetrahedron stays valid; without it
// (the Laplace move in parallel mode, which leaves it to the serial sweep, or a relocation without
// retry) it stays.
TEST(ShellOverTets, ARefusedMovePassesAfterTheTetrahedronEdits) {
  model_dir dir;
  const std::string g =
      "set_triangulation_tolerance 0.001\ndefine_surface name top family TOP tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n0 0 3\n3 0 3\n3 3 3\n0 3 3\n0 1 2\n0 2 3\n"
      "define_model 1 natural_size 0.5\nreturn\n";
  ASSERT_EQ(load_model(dir.write("top.geodef", g)), 0) << shell_log();
  set_shell_hooks();
  for (const bool laplace : {true, false}) {
    for (const bool retry : {false, true}) {
      SCOPED_TRACE(std::string(laplace ? "laplace" : "worst elements") + (retry ? " with retry" : " without"));
      std_mesh m;
      test::tet_box b = test::make_tet_block(m, 3, 0.0, 1);
      base_vertex* v = b.at(1, 1, 3);
      const vec3 start(0.7, 1.0, 3.0);
      v->set_position(start);
      b.at(1, 1, 2)->set_position(vec3(0.7, 1.0, 2.8));
      ASSERT_EQ(inverted_tets(m), 0);
      give_record(v, SHELL_NODE_SELECTED | SHELL_NODE_CLOSED, 6);
      const std::set<std::vector<int>> before = tets_at(v);
      if (laplace) {
        v->set_mark(0);
        double moved = 0.0;
        laplace_smooth_no_mark(v, 0, retry ? &m : nullptr, nullptr, 1e-4f, 0, &moved);
        if (!retry) {
          EXPECT_EQ(moved, 0.0);
          EXPECT_TRUE(v->mark() & 2) << "the refused move is left to the serial sweep";
        }
      } else {
        node_move_ctx ctx;
        ctx.mesh = &m;
        relocate_shell_node(v, ctx, retry ? 1 : 0);
      }
      const vec3 p = v->position();
      const double shift = std::hypot(p.pt[0] - start.pt[0], p.pt[1] - start.pt[1]);
      EXPECT_NEAR(p.pt[2], 3.0, 1e-6);
      EXPECT_EQ(inverted_tets(m), 0);
      if (retry) {
        EXPECT_GT(shift, 0.05) << "the move was not taken after the edits";
        EXPECT_GT(p.pt[0], start.pt[0]) << "towards the middle of the ring";
        EXPECT_NE(tets_at(v), before) << "the tetrahedra at the node were edited";
      } else {
        EXPECT_EQ(shift, 0.0);
        EXPECT_EQ(tets_at(v), before);
      }
      m.check_incidence();
      drop_records(m);
    }
  }
  pj_delete_model(0);
}
}  // namespace
}  // namespace gridbrick
