// The surfaces that use a curve through coedges that only name it: found through the model's
// record of such coedges as they are made, copied, linked, renamed, deleted and undone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/face_surface.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_loop.h"
#include "geometry/unlinked_coedges.h"
#include "model_test_support.h"
#include "undo_test_support.h"

namespace gridbrick {
namespace {

int segment_curve(const char* name, float y) {
  const float pts[6] = {0, y, 0, 1, y, 0};
  const int seg[2] = {0, 1};
  return define_mesh_curve(name, 0, 2, 1, pts, seg, 0);
}

// A loop of coedges naming the given curves; sense -1 makes a vertex coedge.
std::unique_ptr<loop> named_loop(const std::vector<std::pair<std::string, int>>& names) {
  auto lp = std::make_unique<loop>();
  for (const auto& [name, sense] : names) {
    auto c = std::make_unique<coedge>();
    c->sense = sense;
    coedge_set_curve_name(*c, name);
    c->lp = lp.get();
    lp->coedges.push_back(std::move(c));
  }
  return lp;
}

int face(const char* name, const std::vector<std::pair<std::string, int>>& names) {
  face_surface* f = proj_make<face_surface>();
  loop_list loops;
  loops.push_back(named_loop(names));
  surface_set_loops(f, std::move(loops));
  return pj_add_surface(f, name, -1, 0);
}

std::vector<int> users(int curve) {
  std::vector<int> ids;
  (void)pj_curve_surfaces(curve, &ids);
  return ids;
}

class UnlinkedCoedges : public FreshModelTest {};

TEST_F(UnlinkedCoedges, SurfacesNamingACurveAreFoundThroughCopiesLinksRenamesAndDeletions) {
  const int edge = segment_curve("edge", 0);
  ASSERT_GE(segment_curve("other", 1), 0);
  ASSERT_EQ(face("f0", {{"edge", 0}, {"other", 1}}), 0);
  ASSERT_EQ(face("f1", {{"other", 0}, {"edge", 1}}), 1);
  // A vertex coedge under the same name and a loop that is in no surface do not count.
  ASSERT_EQ(face("f2", {{"edge", -1}, {"other", 0}}), 2);
  std::unique_ptr<loop> aside = named_loop({{"edge", 0}});
  EXPECT_EQ(users(edge), (std::vector<int>{0, 1}));

  const int copy = pj_duplicate_surface(1, 0);
  ASSERT_EQ(copy, 3);
  EXPECT_EQ(users(edge), (std::vector<int>{0, 1, 3}));

  pj_delete_surface(1, 0, 0);
  EXPECT_EQ(users(edge), (std::vector<int>{0, 3}));

  // Linked, the coedges are found through the curve's list.
  pj_link_model_coedges();
  EXPECT_EQ(pj_curve(edge)->coedges != nullptr, true);
  EXPECT_EQ(users(edge), (std::vector<int>{0, 3}));

  // A deleted curve leaves its name on the coedges: the curve made again under it is used.
  pj_delete_curve(edge, 0);
  const int again = segment_curve("edge", 0);
  ASSERT_GE(again, 0);
  ASSERT_EQ(pj_curve(again)->coedges, nullptr);
  EXPECT_EQ(users(again), (std::vector<int>{0, 3}));

  // Under another name the curve is no longer the one the coedges name.
  pj_set_curve_name(again, "renamed");
  EXPECT_EQ(users(again), (std::vector<int>{}));
  pj_set_curve_name(again, "edge");
  EXPECT_EQ(users(again), (std::vector<int>{0, 3}));

  // A coedge taken out of the surface's loop no longer counts; the one left does.
  loop* l0 = pj_surface(0)->loops[0];
  std::unique_ptr<coedge> taken = std::move(l0->coedges[0]);
  l0->coedges.erase(l0->coedges.begin());
  EXPECT_EQ(users(again), (std::vector<int>{3}));
  taken.reset();
  EXPECT_EQ(users(again), (std::vector<int>{3}));

  // The model goes before the loop held aside: the loop's coedges leave no record behind.
  pj_delete_model(0);
  aside.reset();
}

TEST_F(UnlinkedCoedges, AnUndoneSurfaceDeletionUsesTheCurveAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TOPO_UNDO_CASE({
    // The deletion record is read back as a surface definition, which needs the tolerance.
    set_triangulation_tolerance(0.001f, 0);
    const int edge = segment_curve("edge", 0);
    ASSERT_GE(face("f0", {{"edge", 0}}), 0);
    ASSERT_GE(face("f1", {{"edge", 1}}), 0);
    EXPECT_EQ(users(edge), (std::vector<int>{0, 1}));
    pj_delete_surface(0, 0, 0);
    EXPECT_EQ(users(edge), (std::vector<int>{1}));
    (void)undo_test::replay(undo_last_record());
    ASSERT_NE(pj_surface(0), nullptr);
    EXPECT_EQ(users(edge), (std::vector<int>{0, 1}));
  });
}

}  // namespace
}  // namespace gridbrick
