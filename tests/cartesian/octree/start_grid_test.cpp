// The start grid from keypoint splits and from the old plain grid file, local coordinate systems
// of the grid, and the per-axis fit of the body-fitted mode without projection.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/keypoints.h"
#include "cartesian/octree/initial_grid.h"
#include "geometry/csystem.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

using test_models::MesherTest;

// Candidates come in unsorted and the stations come out ascending. In the first row 0.0004 is
// dropped because it lies within 0.001 of the 0 already kept.
TEST(Keypoints, ThinnedByTheToleranceAndFilledToTheSmallestSize) {
  struct row {
    std::vector<double> candidates;
    double tol, minsize;
    std::vector<double> stations;
  };
  // With a smallest size of 0.4, a gap of 1 needs three pieces, since two would be 0.5 long, so
  // the added stations fall at thirds.
  const double t = 1.0 / 3.0;
  const std::vector<row> cases = {
      {{2, 0.0004, 1, 0}, 0.001, 0.0, {0, 1, 2}},
      {{2, 0.0004, 1, 0}, 0.001, 0.4, {0, t, 2 * t, 1, 1 + t, 1 + 2 * t, 2}},
      // The largest value stays only when it lies a tolerance above the last kept one.
      {{0, 1, 1.0005}, 0.001, 0.0, {0, 1}},
      {{5}, 0.001, 0.0, {5}},
      {{}, 0.001, 0.0, {}},
  };
  for (const row& c : cases) {
    const std::vector<double> got = reduce_keypoints(c.candidates, c.tol, c.minsize);
    // The sizes must match before the loop below, which indexes both vectors by got.size().
    ASSERT_EQ(got.size(), c.stations.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.stations[i], 1e-12);
  }
}

// Two curves as the model's only keypoint sources.
const float curve_boxes[2][2][3] = {{{0, 0, 0}, {1, 1, 1}}, {{0.25f, 0.3f, 0.35f}, {0.6f, 0.7f, 0.8f}}};
int two_curves() { return 2; }
int no_surfaces() { return 0; }
// Returns 1 with the box filled in, or 0 with lo and hi untouched when the index is outside the
// two curves.
int curve_box(int c, float lo[3], float hi[3]) {
  if (c < 0 || c > 1) return 0;
  for (int a = 0; a < 3; ++a) {
    lo[a] = curve_boxes[c][0][a];
    hi[a] = curve_boxes[c][1][a];
  }
  return 1;
}
// Reports success without writing a box; the tests here pair it with a surface count of 0.
int surface_box(int, float*) { return 1; }
void surface_open(int, int closed[2]) { closed[0] = closed[1] = 0; }

class StartGrid : public MesherTest {
 protected:
  // Installs into whatever run mesh_ points to at the time, so a test that replaces the run has to
  // call this afterwards.
  void sphere(const double c[3], double r) {
    test_models::soup s;
    test_models::add_sphere(s, c, r, 6, 1);
    test_models::install(*mesh_, s);
  }
};

// The box ends of both curves give four stations per axis, for example 0, 0.25, 0.6 and 1 in x,
// all much further apart than the tolerance, so none is merged.
TEST_F(StartGrid, KeypointSplitsPlaceGridPlanesThroughTheCurveEnds) {
  facet_model_source src = model_services();
  src.n_curves = two_curves;
  src.curve_bbox = curve_box;
  src.n_surfaces = no_surfaces;
  src.surface_bbox = surface_box;
  src.surface_closed = surface_open;
  set_facet_model_source(&src);
  const double c[3] = {0.5, 0.5, 0.5};
  sphere(c, 0.4);
  mesh_->feature_split = 1;
  mesh_->keypoint_tol = 0.001f;
  mesh_->settings.proj_factor = 0.0f;
  mesh_->settings.max_refinement = 0;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0) << log();
  // Four stations bound three intervals per axis, and 3 x 3 x 3 = 27 cells; with refinement at 0
  // these are the start cells themselves.
  EXPECT_EQ(mesh_->n_cells, 27);
  for (int a = 0; a < 3; ++a) {
    // start_divisions counts grid lines, not intervals: 4 lines for 3 cells.
    EXPECT_EQ(mesh_->resolved.start_divisions[a], 4);
    // Collects the distinct lower corners of the cells. The top plane of the box is no cell's
    // lower corner, so 4 lines give 3 entries.
    std::set<int> planes;
    for (int i = 0; i < mesh_->n_cells; ++i) planes.insert(mesh_->cells[i]->ijk[a]);
    ASSERT_EQ(planes.size(), 3u);
    // The inner planes are the ends of the second curve, to within one grid unit.
    const double unit = (mesh_->resolved.bbox[1][a] - mesh_->resolved.bbox[0][a]) / mesh_->resolved.axis_extent[a];
    // A std::set iterates in ascending order, so this walks from the lowest plane upwards.
    auto it = planes.begin();
    EXPECT_EQ(*it++, 0);
    EXPECT_NEAR(mesh_->grid_to_coord(*it++, a), curve_boxes[1][0][a], unit);
    EXPECT_NEAR(mesh_->grid_to_coord(*it, a), curve_boxes[1][1][a], unit);
  }
  // The stations fix the box for the passes after them; the user's setting stays as given.
  EXPECT_EQ(mesh_->box_fixed, 1);
  EXPECT_EQ(mesh_->settings.bbox_given, 0);
}

TEST_F(StartGrid, KeypointSplitsWithoutAToleranceOrStationsAreRefused) {
  struct row {
    float tol;
    int n_curves;
    const char* message;
  };
  // Each row takes away one requirement: the first has curves but a zero tolerance, the second has
  // a tolerance but no curve to supply stations.
  for (const row& c : {row{0.0f, 2, "could not default tolerace for keypoint split\n"},
                       row{0.001f, 0, "station(s) in direction i"}}) {
    // Each row gets a fresh run, and the log is cleared so that a message from the row before
    // cannot satisfy the checks below.
    create_cart_mesh();
    mesh_ = cart_mesh;
    test_models::captured_log().clear();
    facet_model_source src = model_services();
    src.n_curves = c.n_curves ? two_curves : no_surfaces;
    src.curve_bbox = curve_box;
    src.n_surfaces = no_surfaces;
    src.surface_bbox = surface_box;
    src.surface_closed = surface_open;
    set_facet_model_source(&src);
    const double centre[3] = {0.5, 0.5, 0.5};
    sphere(centre, 0.4);
    mesh_->feature_split = 1;
    mesh_->keypoint_tol = c.tol;
    mesh_->settings.max_refinement = 0;
    EXPECT_EQ(make_initial_grid(*mesh_, 1), 1);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
    EXPECT_NE(log().find("Error initializing keypoint splits"), std::string::npos);
    // src ends with this iteration, so the source registered by its address is withdrawn first.
    set_facet_model_source(nullptr);
  }
}

TEST_F(StartGrid, LocalCoordinateSystems) {
  struct row {
    int type, mode;
  };
  // Type 1 is cylindrical and gives mode 1, type 0 is Cartesian and gives mode 2. Type 2 is not
  // supported and falls back to mode 0, the model's own axes.
  for (const row& c : {row{1, 1}, row{0, 2}, row{2, 0}}) {
    SCOPED_TRACE(c.type);
    create_cart_mesh();
    mesh_ = cart_mesh;
    test_models::captured_log().clear();
    (void)pj_model_ensure();
    // The axes are those of the model and only the origin moves, so in the Cartesian case local x
    // is model x minus 10.
    const vec3 axes[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    ASSERT_GE(pj_new_csystem("local", c.type, axes, vec3(10, 0, 0), silent_printer), 0);
    const double centre[3] = {10, 0, 0};
    sphere(centre, 1.0);
    mesh_->csys_name = "local";
    // Three lines on axis 1, the angle in the cylindrical case, make two cells of 180 degrees
    // each.
    mesh_->settings.start_divisions[1] = 3;
    mesh_->settings.max_refinement = 0;
    // This holds for the unsupported type too: it is reported and dropped, but the grid is still
    // made.
    ASSERT_EQ(make_initial_grid(*mesh_, 1), 0) << log();
    EXPECT_EQ(mesh_->resolved.csys_mode, c.mode);
    if (c.type == 1) {
      // Around the whole circle, and the cells at 180 degrees face those at -180.
      EXPECT_EQ(mesh_->resolved.bbox[0][1], -180.0);
      EXPECT_EQ(mesh_->resolved.bbox[1][1], 180.0);
      EXPECT_NEAR(mesh_->resolved.bbox[1][0], 1.0, 1e-9);
      ASSERT_EQ(mesh_->n_cells, 2);
      // A closed ring has as many angular faces as cells: one at 0 degrees and one at the seam.
      // Without the joining at 180 degrees there would be three, the outer two with a neighbour on
      // one side only.
      ASSERT_EQ(mesh_->n_faces[1], 2);
      for (int i = 0; i < mesh_->n_faces[1]; ++i) {
        EXPECT_NE(mesh_->faces[1][i]->adj[0], nullptr);
        EXPECT_NE(mesh_->faces[1][i]->adj[1], nullptr);
      }
      // A cell's box in model coordinates is that of the ring sector it covers.
      double box[6];
      // Half a ring of radius 1 about x = 10 still reaches both x extremes, so the box runs from 9
      // to 11; box[0] is the lower x and box[3] the upper.
      mesh_->cells[0]->bbox(*mesh_, box, 0);
      EXPECT_NEAR(box[0], 9.0, 1e-6);
      EXPECT_NEAR(box[3], 11.0, 1e-6);
    } else if (c.type == 0) {
      EXPECT_NEAR(mesh_->resolved.bbox[0][0], mesh_->geometry.bbox_min[0] - 10.0, 1e-12);
      EXPECT_NEAR(mesh_->resolved.bbox[1][0], mesh_->geometry.bbox_max[0] - 10.0, 1e-12);
      double centre_model[3];
      Hex probe;
      // The probe spans the full x extent, so its centre is at local x = 0, which must come back
      // as 10 in model coordinates.
      const int ijk[3] = {0, 0, 0}, size[3] = {mesh_->resolved.axis_extent[0], mesh_->resolved.axis_extent[1] / 2,
                                               mesh_->resolved.axis_extent[2]};
      probe.init(ijk, size);
      probe.center(*mesh_, centre_model);
      EXPECT_NEAR(centre_model[0], 10.0, 1e-9);
    } else {
      EXPECT_NE(log().find("Only Cartesian and cylinderical csys supported\n"), std::string::npos);
      EXPECT_EQ(mesh_->csys_name, nullptr);
      EXPECT_NEAR(mesh_->resolved.bbox[0][0], mesh_->geometry.bbox_min[0], 1e-12);
    }
    // Removes the model so that the next row defines "local" in a new one.
    pj_delete_model(0);
  }
}

// Unlike a system of an unsupported type, a name that was never defined stops the grid from being
// made.
TEST_F(StartGrid, UnknownCoordinateSystemIsRefused) {
  (void)pj_model_ensure();
  const double centre[3] = {0, 0, 0};
  sphere(centre, 1.0);
  mesh_->csys_name = "nowhere";
  EXPECT_EQ(make_initial_grid(*mesh_, 1), 1);
  EXPECT_NE(log().find("coordinate system nowhere is not defined"), std::string::npos);
}

TEST_F(StartGrid, BodyFittedWithoutProjectionFitsLevelAndDivisionsPerAxis) {
  // The pass follows the rule the run gives it, not the mode word.
  mesh_->options.grid.fit_axes_without_projection = true;
  mesh_->settings.proj_factor = 0.0f;
  mesh_->settings.uniform = 1;
  mesh_->box_fixed = 1;
  const double hi[3] = {10.0, 3.0, 1.0};
  // set_max_level is called directly, without make_initial_grid, so the test has to supply the box
  // itself.
  for (int a = 0; a < 3; ++a) {
    mesh_->resolved.bbox[0][a] = 0.0;
    mesh_->resolved.bbox[1][a] = hi[a];
  }
  mesh_->resolved.min_size = 0.13f;
  set_max_level(*mesh_);
  // z: 1 / (2 * 4) = 0.125 is the first of the equally near candidates (levels 1, 2, 3).
  EXPECT_EQ(mesh_->resolved.max_refinement, 1);
  // Five lines are 4 intervals, each halved once at level 1, hence the 2 * 4 above.
  EXPECT_EQ(mesh_->resolved.start_divisions[2], 5);
  EXPECT_EQ(mesh_->resolved.start_divisions[1], 13);  // 3 / (2 * 12) = 0.125
  // 38 intervals miss the wanted 0.13 by about 0.0016; 39 would give 0.1282 and miss it by about
  // 0.0018.
  EXPECT_EQ(mesh_->resolved.start_divisions[0], 39);  // 10 / (2 * 38) = 0.1316
  EXPECT_NE(log().find("reset start grid divisions = 39 13 5\n"), std::string::npos) << log();
  // Each of the 38 start intervals is ratio_pow(max_level_allowed) grid units long.
  EXPECT_EQ(mesh_->resolved.axis_extent[0], mesh_->ratio_pow(mesh_->resolved.max_level_allowed) * 38);
  EXPECT_LT(mesh_->resolved.axis_extent[0], 1 << 21);
  // The box keeps its size.
  EXPECT_EQ(mesh_->resolved.bbox[1][0], 10.0);
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only a
// comparison of two calls means anything. Returns -1 when the directory cannot be opened.
int open_descriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A host printer that gives up on one message by throwing, the way a host callback may.
int throwing_printer(const char* format, ...) {
  // Looks at the format text alone, so the variable arguments are never read.
  if (std::strstr(format, "Error reading nijk")) throw std::runtime_error("printer gave up");
  return 0;
}

TEST_F(StartGrid, AGridFileCommandThatThrowsLeavesNoFrameStreamOrCurrentRun) {
  char path[] = "/tmp/gridbrick_grid_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  // The i block is well formed; "many" in the j line is not a count, so the error is raised
  // midway, with the file still open.
  std::fputs("define_grid i 3\n0\n1\n2\ndefine_grid j many\n0\n1\n", f);
  std::fclose(f);
  // Both baselines are taken after fclose, which also closed the descriptor from mkstemp, so the
  // test's own file does not count.
  const int depth = command_frame_depth();
  const int descriptors = open_descriptors();
  // The run reading the file is not the current one: afterwards the callbacks must see the
  // current run again, not the reader.
  cart_mesh = nullptr;
  message_print_fn = throwing_printer;
  EXPECT_THROW((void)read_grid_file(*mesh_, path, 1), std::runtime_error);
  // The capturing printer goes back before the checks, so the throwing one is in place only for
  // the read.
  message_print_fn = test_models::capture_printer;
  EXPECT_EQ(cart_mesh, nullptr);
  cart_mesh = mesh_;
  EXPECT_EQ(command_frame_depth(), depth);
  EXPECT_EQ(open_descriptors(), descriptors);
  std::remove(path);
}

TEST_F(StartGrid, OldPlainGridFile) {
  char dir[] = "/tmp/gridbrick_plain_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/grid.txt";
  struct row {
    const char* text;
    int result, cells;
    const char* message;
  };
  // A file holds the cell counts, the box, then one line of position and size per cell. In the
  // last two rows the second cell fails: 1.5 + 1 passes the box end at 2, and a size of 0 is
  // refused.
  const row cases[] = {
      {"2 1 1\n0 0 0 2 1 1\n0 0 0 1 1 1\n1 0 0 1 1 1\n", 0, 2, nullptr},
      {"2 x 1\n", 1, 0, "Error reading nx ny nz from initial grid file.\n"},
      {"0 1 1\n0 0 0 2 1 1\n", 1, 0, "must be positive"},
      {"2 1 1\n0 0 0 2 1\n", 1, 0, "Error reading bbox from initial grid file.\n"},
      {"2 1 1\n0 0 0 2 1 1\n0 0 0 1 1 1\n", 1, 0, "Error reading x y z dx dy dz from initial grid file.\n"},
      {"2 1 1\n0 0 0 2 1 1\n0 0 0 1 1 1\n1.5 0 0 1 1 1\n", 1, 0, "cell 2 does not lie in the grid box"},
      {"2 1 1\n0 0 0 2 1 1\n0 0 0 1 1 1\n1 0 0 0 1 1\n", 1, 0, "cell 2 does not lie in the grid box"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.text);
    create_cart_mesh();
    mesh_ = cart_mesh;
    test_models::captured_log().clear();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text, f);
    std::fclose(f);
    EXPECT_EQ(read_plain_grid_file(*mesh_, path.c_str()), c.result);
    // Zero cells are expected even where the first cell line was good and the second was not, so a
    // failed read leaves no partial grid.
    EXPECT_EQ(mesh_->n_cells, c.cells);
    if (c.message) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
  }
  // Taken from the last row's run before it is replaced. That row failed only at its second cell
  // and has the same counts and box as cases[0], so the extents agree.
  const int half = mesh_->resolved.axis_extent[0] / 2;
  create_cart_mesh();
  mesh_ = cart_mesh;
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(cases[0].text, f);
  std::fclose(f);
  ASSERT_EQ(read_plain_grid_file(*mesh_, path.c_str()), 0);
  EXPECT_EQ(mesh_->resolved.bbox[1][0], 2.0);
  // The second cell starts at x = 1 in a box from 0 to 2, which is half the extent in grid units.
  EXPECT_EQ(mesh_->cells[1]->ijk[0], half);
  EXPECT_EQ(mesh_->cells[1]->size[0], half);
  EXPECT_EQ(mesh_->cells[1]->size[1], mesh_->resolved.axis_extent[1]);
  // With the file gone the same path now tests the open failure, and the directory is empty for
  // rmdir.
  std::remove(path.c_str());
  EXPECT_EQ(read_plain_grid_file(*mesh_, path.c_str()), 1);
  EXPECT_NE(log().find("Error opening initial gridfile: "), std::string::npos);
  rmdir(dir);
}

}  // namespace
}  // namespace gridbrick
