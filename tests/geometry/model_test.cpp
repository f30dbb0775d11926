// The model record: lifecycle and the saved-model stack, family referrers, accessors, names and
// the loaded geometry sets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <string>

#include "geometry/geometry_hooks.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/surface.h"
#include "utils/family_table.h"
#include "utils/model_hooks.h"

namespace gridbrick {
namespace {

// The current model, the saved-model stack and the family table outlive a test, so the fixture
// empties them on both sides of it.
class Model : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
  }
  // Each pop brings a saved model back as the current one, so the stack is drained first and the
  // delete then removes the last model restored.
  void TearDown() override {
    while (pj_n_saved_models() > 0) pj_pop_model();
    pj_delete_model(0);
    clear_family_table();
  }
};

int g_referrer_calls = 0;
void count_referrer(unstruct_mesh*) { ++g_referrer_calls; }

TEST_F(Model, ANewModelHasTheDefaults) {
  ASSERT_EQ(pj_model_ensure(), 1);
  pj_model* m = pj_current_model();
  EXPECT_FLOAT_EQ(m->max_size, 1e10f);
  EXPECT_FLOAT_EQ(m->growth_ratio, 1.5f);
  EXPECT_EQ(m->prism.n_tetra_smoothing_steps, 10);
  float cap = 0;
  EXPECT_EQ(pj_model_size_cap(&cap), 0);
  EXPECT_FLOAT_EQ(cap, 1e10f);
  float mn[3], mx[3];
  EXPECT_EQ(pj_model_bbox(mn, mx), 1);
}

TEST_F(Model, MaxSizeSetterTreatsUnsetValues) {
  (void)pj_model_ensure();
  // Both the default 1e10 and a negative size count as unset and read back as 1e10.
  for (float v : {1e10f, -3.0f}) {
    pj_set_model_max_size(v);
    EXPECT_FLOAT_EQ(pj_model_max_size(), 1e10f);
  }
  pj_set_model_max_size(5);
  EXPECT_FLOAT_EQ(pj_model_max_size(), 5.0f);
  EXPECT_EQ(pj_current_model()->finished, 1);
}

TEST_F(Model, PushAndPopRestoreTheSavedModel) {
  (void)pj_model_ensure();
  pj_model* first = pj_current_model();
  pj_push_model();
  // A push leaves no current model, so the next ensure makes a second one instead of finding the
  // first.
  EXPECT_FALSE(pj_model_exists());
  (void)pj_model_ensure();
  EXPECT_NE(pj_current_model(), nullptr);
  pj_pop_model();
  EXPECT_EQ(pj_current_model(), first);
  // Nothing is saved any more, so this pop just drops the current model.
  pj_pop_model();
  EXPECT_FALSE(pj_model_exists());
}

TEST_F(Model, FamilyReferrersRunForEveryNewModel) {
  g_referrer_calls = 0;
  // The mesh pointer serves only as a key here: count_referrer ignores its argument, so the
  // counter's address is never read as a mesh.
  auto* mesh = reinterpret_cast<unstruct_mesh*>(&g_referrer_calls);
  pj_register_family_referrer(count_referrer, mesh);
  (void)pj_model_ensure();
  EXPECT_EQ(g_referrer_calls, 1);
  pj_remove_family_referrer(count_referrer, mesh);
  pj_delete_model(0);
  (void)pj_model_ensure();
  EXPECT_EQ(g_referrer_calls, 1);
  // The entry went with the first removal, so a second one finds no match and only reports it.
  testing::internal::CaptureStderr();
  pj_remove_family_referrer(count_referrer, mesh);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no such family referrer entry\n");
}

TEST_F(Model, MeshingParametersReplaceByName) {
  (void)pj_model_ensure();
  pj_set_meshing_parameter("a", "1");
  pj_set_meshing_parameter("b", "2");
  pj_set_meshing_parameter("a", "3");
  EXPECT_STREQ(pj_meshing_parameter("a"), "3");
  // Setting "a" again did not put it in front of "b", which heads the list.
  EXPECT_STREQ(pj_current_model()->meshing_parameters->name, "b");
}

TEST_F(Model, PrismSetterKeepsALawOutOfRange) {
  (void)pj_model_ensure();
  prism_parameters p;
  p.law = 2;
  pj_set_prism_parameters(p);
  // Law 7 is refused and the earlier 2 stays, yet nlay from the same call is still taken.
  p.law = 7;
  p.nlay = 3;
  pj_set_prism_parameters(p);
  prism_parameters q;
  pj_prism_parameters(&q);
  EXPECT_EQ(q.law, 2);
  EXPECT_EQ(q.nlay, 3);
}

TEST_F(Model, NamesAreCheckedAgainstTheAllowedSet) {
  char out[1000];
  EXPECT_EQ(pj_valid_name(2, "wall.1", out), 1);
  EXPECT_STREQ(out, "wall.1");
  // Space, brackets, dollar, quote and backslash each become one underscore, so "]$" gives two;
  // the 0 tells that the name was changed.
  EXPECT_EQ(pj_valid_name(2, "a b[c]$d\"e\\", out), 0);
  EXPECT_STREQ(out, "a_b_c__d_e_");
  (void)pj_model_ensure();
  (void)family_number("WALL", nullptr, 1);
  // At 1204 characters the name cannot fit in out; as the family WALL exists, the shortened name
  // starts with "WALL/".
  std::string longname = "WALL" + std::string(1200, 'x');
  EXPECT_EQ(pj_valid_name(2, longname.c_str(), out), 0);
  EXPECT_EQ(std::string(out).rfind("WALL/", 0), 0u) << out;
  EXPECT_LT(std::string(out).size(), 1000u);
}

TEST_F(Model, LoadBatchesKeepTheirBoxAndAnswerEmptyOutsideTheRange) {
  (void)pj_model_ensure();
  float lo[3] = {0, 1, 2}, hi[3] = {3, 4, 5};
  int ids[2] = {4, 9};
  EXPECT_EQ(pj_add_load_batch(2, ids, lo, hi), 0);
  float mn[3], mx[3];
  pj_loaded_set_bbox(0, mn, mx);
  EXPECT_EQ(mn[1], 1.0f);
  EXPECT_EQ(mx[2], 5.0f);
  // With one batch only index 0 is valid. The inverted box is the usual empty one: growing it by
  // any point gives that point.
  for (int bad : {-1, 1}) {
    pj_loaded_set_bbox(bad, mn, mx);
    EXPECT_EQ(mn[0], FLT_MAX);
    EXPECT_EQ(mx[0], -FLT_MAX);
  }
  double o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
  EXPECT_EQ(pj_max_distance_from_line(o, d), FLT_MAX);
}

TEST_F(Model, MaterialPointLineHasTheFamilyName) {
  (void)pj_model_ensure();
  float p[3] = {1, 2, 3};
  int fam = family_number("FLUID", nullptr, 1);
  ASSERT_EQ(pj_new_material_point(p, fam, "F", -1), 0);
  // The capture keeps anything printed by the refused duplicate out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_new_material_point(p, fam, "F", -1), -1);
  testing::internal::GetCapturedStdout();
  char buf[256] = {0};
  FILE* f = fmemopen(buf, sizeof buf, "w");
  write_material_point(0, f);
  // Closing flushes the stream, so buf holds the line only after this.
  std::fclose(f);
  EXPECT_STREQ(buf, "material_point 1 2 3 name F family FLUID\n");
  pj_delete_material_point(0);
  EXPECT_EQ(pj_n_material_points(), 0);
}

TEST_F(Model, HooksGiveTheRegistryTheModelDirectoryAndNameCheck) {
  register_geometry_hooks();
  pj_set_model_directory("some/dir");
  EXPECT_STREQ(hook_model_directory(), "some/dir");
  std::string out;
  EXPECT_EQ(hook_valid_name(2, "a b", &out), 0);
  EXPECT_EQ(out, "a_b");
  // The fixture does not reset the hooks, so they are taken out here before other tests run.
  register_model_hooks(nullptr);
}

}  // namespace
}  // namespace gridbrick
