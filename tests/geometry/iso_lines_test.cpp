// Drawing of trimmed surfaces as segments: iso-lines drawn in full on an untrimmed patch and broken
// at a hole, points at trim crossings on the surface itself, broken 3D trim data, the colour ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/iso_lines.h"
#include "geometry/param_subsurface.h"
#include "geometry/param_surface.h"
#include "geometry/surface.h"
#include "geometry/trim_setup.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

struct drawn {
  int moves = 0, draws = 0;
  std::vector<float> points;
  std::vector<std::vector<float>> polylines;
};

void record(int code, const float* p, int, void* data) {
  auto* d = static_cast<drawn*>(data);
  (code == 0 ? d->moves : d->draws)++;
  d->points.insert(d->points.end(), p, p + 3);
  if (code == 0 || d->polylines.empty()) d->polylines.emplace_back();
  d->polylines.back().insert(d->polylines.back().end(), p, p + 3);
}

class IsoLines : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_iso_lines"};
};

// z = x^2 + y^2 over the unit square: quadratic both ways.
std::string bowl(const std::string& loops, int n) {
  return "define_surface name bowl\ntrim_surface n_loops " + std::to_string(n) + "\n" + loops +
         "bspline\n3,3,3,3,0\n0,0,0,1,1,1\n0,0,0,1,1,1\n"
         "0,0,0\n0.5,0,0\n1,0,1\n0,0.5,0\n0.5,0.5,0\n1,0.5,1\n0,1,1\n0.5,1,1\n1,1,2\n";
}

const char* k_hole =
    "loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n"
    "loop n_curves 1\npolyline n_points 5\n.31 .37\n.31 .71\n.73 .71\n.73 .37\n.31 .37\n";

TEST_F(IsoLines, UntrimmedPatchDrawsThreeFullLinesEachWay) {
  ASSERT_EQ(read_text(bowl("", 0)), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("bowl"));
  ASSERT_NE(s, nullptr);
  drawn d;
  EXPECT_EQ(param_surface_line_segments(s, 1, record, &d, 0), 0);
  const auto* p = as_param_surface(s);
  ASSERT_GE(p->grid_nu, 2);
  ASSERT_GE(p->grid_nv, 2);
  // Three lines a direction (fewer when the grid has fewer), each drawn as one polyline end to end.
  EXPECT_EQ(d.moves, std::min(3, p->grid_nu) + std::min(3, p->grid_nv));
  for (const auto& line : d.polylines) {
    ASSERT_GE(line.size(), 6u);
    const bool along_u = line[0] == line[line.size() - 3];  // constant x: a line of constant u
    const float a = along_u ? line[1] : line[0], b = along_u ? line[line.size() - 2] : line[line.size() - 3];
    EXPECT_NEAR(std::fabs(b - a), 1.0f, 1e-6);
  }
}

TEST_F(IsoLines, LinesStopAtAHoleAndPointsLieOnTheSurface) {
  ASSERT_EQ(read_text(bowl(k_hole, 2)), 0) << g_out;
  auto* s = as_param_surface(pj_surface(pj_surface_index("bowl")));
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->root.loops().empty());
  drawn lines;
  (void)draw_iso_lines(s, 0, record, &lines, 0);
  // A line of constant u through the hole is drawn in two pieces, below and above it.
  int through = 0;
  for (const auto& line : lines.polylines) {
    const float x = line[0];
    bool constant = true;
    for (size_t k = 0; k < line.size(); k += 3) constant = constant && line[k] == x;
    if (constant && x > 0.32f && x < 0.72f) ++through;
  }
  EXPECT_GE(through, 2);
  // Every point lies on z = x^2 + y^2: crossings are evaluated on the surface, not from the grid.
  ASSERT_GT(s->grid_nu, 2);
  ASSERT_GT(s->grid_nv, 2);
  for (size_t k = 0; k < lines.points.size(); k += 3) {
    const float x = lines.points[k], y = lines.points[k + 1], z = lines.points[k + 2];
    EXPECT_NEAR(z, x * x + y * y, 2e-5) << x << " " << y;
  }
  // No segment runs inside the hole.
  for (size_t k = 0; k < lines.points.size(); k += 3) {
    const float x = lines.points[k], y = lines.points[k + 1];
    EXPECT_FALSE(x > 0.32f && x < 0.72f && y > 0.38f && y < 0.70f) << x << " " << y;
  }
}

TEST_F(IsoLines, BrokenTrimDataUntrimsThePiece) {
  ASSERT_EQ(read_text(bowl(k_hole, 2)), 0) << g_out;
  auto* s = as_param_surface(pj_surface(pj_surface_index("bowl")));
  ASSERT_NE(s, nullptr);
  param_subsurface* leaf = &s->root;
  ASSERT_FALSE(leaf->loops().empty());
  leaf->edit().loops3D.clear();
  drawn d;
  testing::internal::CaptureStderr();
  draw_trim_loops(s, leaf, 0, record, &d);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: couldn't find loops for surface: untrimming\n");
  EXPECT_TRUE(leaf->loops().empty());
  EXPECT_EQ(leaf->loops().capacity(), 0u);
  EXPECT_EQ(d.moves, 0);
}

TEST_F(IsoLines, AnUntrimmedLeafKeepsNothingThatNamedItsChains) {
  ASSERT_EQ(read_text(bowl(k_hole, 2)), 0) << g_out;
  auto* s = as_param_surface(pj_surface(pj_surface_index("bowl")));
  ASSERT_NE(s, nullptr);
  // A triangulated leaf of the built tree, its surface points then lost.
  param_subsurface* leaf = nullptr;
  std::function<void(param_subsurface*)> find = [&](param_subsurface* n) {
    if (!n || leaf) return;
    if (!n->subsurfs[0] && !n->subsurfs[1] && n->n_loops() > 0 && n->n_triangles() > 0) leaf = n;
    for (sub_surface* c : n->subsurfs) find(static_cast<param_subsurface*>(c));
  };
  find(param_surface_subsurface(s, nullptr));
  ASSERT_NE(leaf, nullptr);
  int before = 0;
  ASSERT_NE(leaf->polylines(&before), nullptr);
  ASSERT_GT(before, 0);
  leaf->edit().loops3D.clear();
  drawn d;
  testing::internal::CaptureStderr();
  draw_trim_loops(s, leaf, 0, record, &d);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: couldn't find loops for surface: untrimming\n");
  // No polylines for the searches (they pointed into the dropped surface points) and no
  // triangles naming chain points are left.
  int after = -1;
  EXPECT_EQ(leaf->polylines(&after), nullptr);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(leaf->n_triangles(), 0);
  EXPECT_FALSE(leaf->trimmed());
}

TEST_F(IsoLines, ColourRampAndEntryMerging) {
  struct {
    float v;
    uint32_t r, g, b;
  } cases[] = {{0.5f, 0, 191, 191}, {1.0f, 255, 0, 127}, {0.0f, 255, 127, 0}, {-3.0f, 255, 127, 0}, {7.0f, 255, 0, 127}};
  for (const auto& c : cases) EXPECT_EQ(color_ramp(c.v), c.r | (c.g << 8) | (c.b << 16)) << c.v;
  line_entry a[] = {{0.1, k_grid_sample}, {0.5, k_grid_sample}}, b[] = {{0.5, k_trim_crossing}, {0.7, k_trim_crossing}};
  line_entry out[4];
  ASSERT_EQ(merge_by_key(2, a, 2, b, out), 4);
  EXPECT_EQ(out[1].kind, k_trim_crossing);  // of equal keys the second array's first
  EXPECT_EQ(out[2].kind, k_grid_sample);
  line_entry e[] = {{3, 1}, {1, 2}, {2, 1}};
  sort_by_key(3, e);
  EXPECT_EQ(e[0].t, 1);
  EXPECT_EQ(e[2].t, 3);
}

}  // namespace
}  // namespace gridbrick
