// The gbcut program end to end on the nested-cube models: batch cuts read back (counts, families,
// domains, face orientation, positive volumes), leak repair, the failure table, the console on
// standard input and as a script (the table of all its commands), periodic strips and wedges
// unwound into one region, and bad command lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/failing_writes.h"
#include "cutter_fixture.h"
#include "mesh/domain_file.h"
#include "utils/staged_file.h"

extern char** environ;

namespace gridbrick {
namespace {

constexpr double k_pi = 3.14159265358979323846;

std::string make_dir() {
  char tmpl[] = "/tmp/gbcut_testXXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// Runs gbcut with the words; stdin from in_path (or /dev/null), stdout into out. The exit code.
int run_gbcut(const std::vector<std::string>& words, const std::string& in_path, std::string* out,
              const std::string& dir) {
  std::vector<std::string> all = {GBCUT_EXE};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string log = dir + "/stdout.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream f(log);
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

struct cut_file {
  int nodes = 0;
  std::vector<double> xyz;
  std::vector<int> tets;   // family + 4
  std::vector<int> faces;  // family + 3
  std::vector<std::string> domains;
};

bool read_cut(const std::string& path, cut_file* c) {
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  int first = 0, last = 0, type = 0;
  const int ns = df_n_sections(h);
  for (int d = 0; d < df_n_domains(h); ++d) c->domains.push_back(df_domain_name(h, d));
  const int nv = df_find_domain(h, "volume cells");
  (void)nv;
  c->nodes = df_first_element(h);
  c->xyz.resize(std::size_t(c->nodes) * 3);
  bool ok = df_read_nodes(h, 0, c->nodes, c->xyz.data()) == 0;
  for (int s = 0; ok && s < ns; ++s) {
    if (df_get_section(h, s, &first, &last, &type) != 0) return false;
    const int n = last - first + 1;
    const int per = type == TETRA_4 ? 5 : type == TRI_3 ? 4 : type == BAR_2 ? 3 : 2;
    std::vector<int> rec(std::size_t(n) * std::size_t(per));
    if (df_read_element_block(h, first, n, rec.data()) < 0) ok = false;
    if (type == TETRA_4) c->tets.insert(c->tets.end(), rec.begin(), rec.end());
    if (type == TRI_3) c->faces.insert(c->faces.end(), rec.begin(), rec.end());
  }
  (void)df_close(h);
  return ok;
}

vec3 node(const cut_file& c, int i) {
  return vec3(c.xyz[std::size_t(i) * 3], c.xyz[std::size_t(i) * 3 + 1], c.xyz[std::size_t(i) * 3 + 2]);
}

bool has(const std::vector<std::string>& v, const char* s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

class Gbcut : public testing::Test {
 protected:
  void SetUp() override { dir = make_dir(); }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string out;
  std::vector<std::string> batch(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> w = {"-batch", "-no_auto_orphan", "-no_auto_volume", "-geodef", "nested.geodef",
                                  "-uns", "nested.uns", "-out", "cut.uns"};
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  }
};

// k = 2: 8 cells per side, 6 tetrahedra each; the gap between the boxes is 56 of 64 unit cubes.
constexpr int k_total = 8 * 8 * 8 * 6;
constexpr int k_fluid = k_total / 64 * 56;

void expect_fluid_gap(const cut_file& c) {
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
  for (std::size_t t = 0; t < c.tets.size(); t += 5) {
    const vec3 a = node(c, c.tets[t + 1]), b = node(c, c.tets[t + 2]), d = node(c, c.tets[t + 3]),
               e = node(c, c.tets[t + 4]);
    EXPECT_GT((b - a).cross(d - a).dot(e - a), 0.0);
    const vec3 m = (a + b + d + e) * 0.25;
    const bool inner = m.pt[0] > 1 && m.pt[0] < 3 && m.pt[1] > 1 && m.pt[1] < 3 && m.pt[2] > 1 && m.pt[2] < 3;
    EXPECT_FALSE(inner);
  }
  for (const char* d : {"volume cells", "faces", "prescribed nodes", "curve nodes", "surface nodes", "volume nodes",
                        "periodic_nodes_0", "periodic_nodes_1"})
    EXPECT_TRUE(has(c.domains, d)) << d;
  // Every face is kept and points into the fluid: the inner box's normals point outwards, the
  // outer box's inwards.
  EXPECT_GT(c.faces.size(), 0u);
  for (std::size_t f = 0; f < c.faces.size(); f += 4) {
    const vec3 a = node(c, c.faces[f + 1]), b = node(c, c.faces[f + 2]), d = node(c, c.faces[f + 3]);
    const vec3 n = (b - a).cross(d - a);
    const vec3 centre(2, 2, 2);
    const double outwards = n.dot((a + b + d) * (1.0 / 3.0) - centre);
    if (c.faces[f] != 0) {
      const bool inner_face = std::fabs(a.pt[0] - 2) <= 1.0 + 1e-9 && std::fabs(a.pt[1] - 2) <= 1.0 + 1e-9 &&
                              std::fabs(a.pt[2] - 2) <= 1.0 + 1e-9;
      if (inner_face)
        EXPECT_GT(outwards, 0.0);
      else
        EXPECT_LT(outwards, 0.0);
    }
  }
}

TEST_F(Gbcut, BatchCutLeavesTheGapInFluid) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  EXPECT_EQ(run_gbcut(batch(), "", &out, dir), 0) << out;
  EXPECT_NE(out.find("element(s) are in part FLUID"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  expect_fluid_gap(c);
}

TEST_F(Gbcut, PreparationDerivesTheFacesOfAMeshWithout) {
  test::nested_options o;
  o.faces = false;
  ASSERT_TRUE(test::write_nested(dir, o));
  EXPECT_EQ(run_gbcut(batch(), "", &out, dir), 0) << out;
  EXPECT_NE(out.find("computing opaque faces"), std::string::npos);
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  expect_fluid_gap(c);
}

// The tetrahedra of a cut whose centre lies outside / inside the inner cube (1, 3)^3.
void count_by_inner_cube(const cut_file& c, int* outside, int* inside) {
  for (std::size_t t = 0; t < c.tets.size(); t += 5) {
    const vec3 m = (node(c, c.tets[t + 1]) + node(c, c.tets[t + 2]) + node(c, c.tets[t + 3]) + node(c, c.tets[t + 4])) * 0.25;
    const bool inner = m.pt[0] > 1 && m.pt[0] < 3 && m.pt[1] > 1 && m.pt[1] < 3 && m.pt[2] > 1 && m.pt[2] < 3;
    (inner ? *inside : *outside) += 1;
  }
}

TEST_F(Gbcut, LeakThroughAMissingFaceIsRepaired) {
  test::nested_options o;
  o.drop_inner_face = true;
  o.solid_inside = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  EXPECT_EQ(run_gbcut(batch({"-no_prepare_surface"}), "", &out, dir), 0) << out;
  EXPECT_NE(out.find("material point SOLID can reach material point FLUID"), std::string::npos) << out;
  EXPECT_NE(out.find("adding missing face at"), std::string::npos) << out;
  EXPECT_NE(out.find("element(s) are in part SOLID"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  int fluid = 0, solid = 0;
  count_by_inner_cube(c, &fluid, &solid);
  EXPECT_EQ(fluid, k_fluid);
  EXPECT_EQ(solid, k_total - k_fluid);
}

TEST_F(Gbcut, LeakThroughAVolumeNodeIsRepairedAroundIt) {
  test::nested_options o;
  o.drop_vertex_star = true;
  o.solid_inside = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  EXPECT_EQ(run_gbcut(batch({"-no_prepare_surface"}), "", &out, dir), 0) << out;
  EXPECT_NE(out.find("material point SOLID can reach material point FLUID"), std::string::npos) << out;
  EXPECT_NE(out.find("adding missing face at"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  int fluid = 0, solid = 0;
  count_by_inner_cube(c, &fluid, &solid);
  EXPECT_EQ(fluid, k_fluid) << out;
  EXPECT_EQ(solid, k_total - k_fluid) << out;
}

TEST_F(Gbcut, LeakWithoutRepairIsReportedNotHidden) {
  test::nested_options o;
  o.drop_inner_face = true;
  o.solid_inside = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  (void)run_gbcut(batch({"-no_prepare_surface", "-no_repair"}), "", &out, dir);
  EXPECT_NE(out.find("material point SOLID can reach material point FLUID"), std::string::npos) << out;
  EXPECT_NE(out.find("check display"), std::string::npos) << out;
  EXPECT_EQ(out.find("adding missing face at"), std::string::npos) << out;
}

// The inner cube has a hole (one triangle missing) and no material point inside: the fill leaks
// FLUID into it, the search reports the inner family, seeds an orphan point inside and the
// repairing re-fill closes the hole; the cut keeps only the gap.
TEST_F(Gbcut, AutoOrphanClosesAHoledObject) {
  test::nested_options o;
  o.drop_inner_face = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  std::vector<std::string> w = {"-batch", "-no_auto_volume", "-no_prepare_surface", "-geodef", "nested.geodef",
                                "-uns", "nested.uns", "-out", "cut.uns"};
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  EXPECT_NE(out.find("family INNER has 191 internal faces and 0 boundary faces"), std::string::npos) << out;
  EXPECT_NE(out.find("but is not marked as internal_wall"), std::string::npos) << out;
  EXPECT_NE(out.find("adding new material point ORFN"), std::string::npos) << out;
  EXPECT_NE(out.find("re-doing flood fill"), std::string::npos) << out;
  EXPECT_NE(out.find("adding missing face at"), std::string::npos) << out;
  // Reported once: the next iteration finds the family clean.
  EXPECT_EQ(out.find("family INNER has", out.find("family INNER has") + 1), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
}

// The batch spike step on a clean surface: nothing to fix, the same cut as without it.
TEST_F(Gbcut, BatchSpikeRepairOnACleanSurfaceChangesNothing) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  std::vector<std::string> w = {"-batch", "-fix_spikes", "-no_auto_volume", "-threads", "4", "-geodef",
                                "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns"};
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  EXPECT_EQ(out.find("spikes fixed"), std::string::npos) << out;
  EXPECT_EQ(out.find("unhandled case"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
}

// The console: a fill, then auto_orphan, and model_modified says the model gained a point.
TEST_F(Gbcut, AutoOrphanOnTheConsoleModifiesTheModel) {
  test::nested_options o;
  o.drop_inner_face = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  const std::string script = dir + "/orphan.txt";
  {
    std::ofstream s(script);
    s << "model_modified\nff\nauto_orphan n_iter x\nauto_orphan bogus\nauto_orphan\nmodel_modified\n"
         "wf filename a.uns not_orfn\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-no_auto_volume", "-no_prepare_surface"},
                      script, &out, dir),
            0)
      << out;
  EXPECT_NE(out.find("error scanning number of iterations"), std::string::npos) << out;
  EXPECT_NE(out.find("Usage: auto_orphan"), std::string::npos) << out;
  EXPECT_NE(out.find("adding new material point ORFN"), std::string::npos) << out;
  EXPECT_NE(out.find("cutter% \n0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cutter% \n1\n"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/a.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
}

TEST_F(Gbcut, RepairIsTurnedOnForTheOrphanSearch) {
  test::nested_options o;
  o.drop_inner_face = true;
  o.solid_inside = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  std::vector<std::string> w = {"-batch", "-no_auto_volume", "-no_repair", "-no_prepare_surface", "-geodef",
                                "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns"};
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  EXPECT_NE(out.find("auto orphan is on but do_repair is off."), std::string::npos) << out;
  EXPECT_NE(out.find("That's a bad choice, I'm turning do_repair on."), std::string::npos) << out;
  EXPECT_NE(out.find("adding missing face at"), std::string::npos) << out;
  // The search runs after the repaired fill and finds the inner family clean.
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  EXPECT_EQ(out.find("but is not marked as internal_wall"), std::string::npos) << out;
}

TEST_F(Gbcut, FailureAndSwapTable) {
  struct row {
    const char* what;
    test::nested_options o;
    std::vector<std::string> extra;
    int code;
    const char* message;
  };
  test::nested_options none;
  none.fluid_point = false;
  test::nested_options outside;
  outside.fluid_point = false;
  outside.inner_only = true;
  test::nested_options pyramid;
  pyramid.pyramid = true;
  test::nested_options inside_inner = outside;
  inside_inner.fluid_point = true;
  inside_inner.fluid_at[0] = inside_inner.fluid_at[1] = inside_inner.fluid_at[2] = 0.5f;
  const row rows[] = {
      {"no material point", none, {}, 1, "There is no material point defined in the CAD model."},
      {"pyramid refused", pyramid, {}, 1, "flood fill only works on all Tet meshes"},
      {"point outside the body", inside_inner, {}, 0, "located outside of the closed body"},
  };
  for (const row& r : rows) {
    ASSERT_TRUE(test::write_nested(dir, r.o)) << r.what;
    (void)std::remove((dir + "/cut.uns").c_str());
    EXPECT_EQ(run_gbcut(batch(r.extra), "", &out, dir), r.code) << r.what << "\n" << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.what << "\n" << out;
    if (r.code == 0) {
      // The swap gives the enclosed region to the point's material and the rest to ORFN.
      cut_file c;
      ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
      EXPECT_EQ(int(c.tets.size() / 5), k_total - k_fluid);
    }
  }
}

// A box cut by the plane z = 2 with a material on each side, faces given or derived: two parts
// of half the tetrahedra each, volumes summing to the box's, the plane's faces written once and
// pointing into the higher family.
TEST_F(Gbcut, BoxCutByAPlane) {
  for (bool faces : {true, false}) {
    test::nested_options o;
    o.plane = true;
    o.faces = faces;
    ASSERT_TRUE(test::write_nested(dir, o));
    EXPECT_EQ(run_gbcut(batch({"-bbox", "0", "0", "0", "4", "4", "4"}), "", &out, dir), 0) << out;
    cut_file c;
    ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
    std::map<int, int> per_family;
    std::map<int, double> below;
    double volume = 0.0;
    for (std::size_t t = 0; t < c.tets.size(); t += 5) {
      const vec3 a = node(c, c.tets[t + 1]), b = node(c, c.tets[t + 2]), d = node(c, c.tets[t + 3]),
                 e = node(c, c.tets[t + 4]);
      const double v = (b - a).cross(d - a).dot(e - a) / 6.0;
      EXPECT_GT(v, 0.0);
      volume += v;
      ++per_family[c.tets[t]];
      below[c.tets[t]] += ((a + b + d + e) * 0.25).pt[2] < 2.0 ? 1 : 0;
    }
    EXPECT_NEAR(volume, 64.0, 1e-9) << faces;
    ASSERT_EQ(per_family.size(), 2u) << out;
    for (auto [f, n] : per_family) {
      EXPECT_EQ(n, k_total / 2) << f;
      EXPECT_TRUE(below[f] == 0 || below[f] == n) << f;
    }
    const int high = per_family.rbegin()->first;
    const bool high_is_above = below[high] == 0;
    EXPECT_EQ(int(c.faces.size() / 4), 8 * 8 * 2) << faces;
    for (std::size_t f = 0; f < c.faces.size(); f += 4) {
      const vec3 a = node(c, c.faces[f + 1]), b = node(c, c.faces[f + 2]), d = node(c, c.faces[f + 3]);
      EXPECT_EQ((b - a).cross(d - a).pt[2] > 0.0, high_is_above);
    }
  }
}

TEST_F(Gbcut, TwoSeparateCubesGetTwoOrphanPoints) {
  test::nested_options o;
  o.two_cubes = true;
  ASSERT_TRUE(test::write_nested(dir, o));
  // Auto-volume on: without it and without material points the search would not run.
  const std::vector<std::string> w = {"-batch", "-no_auto_orphan", "-geodef", "nested.geodef", "-uns", "nested.uns",
                                      "-out", "cut.uns"};
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 1) << out;
  EXPECT_NE(out.find("Adding new material point ORFN/-1 outside object"), std::string::npos) << out;
  EXPECT_NE(out.find("Adding new material point ORFN/-2 outside object"), std::string::npos) << out;
  EXPECT_NE(out.find("2 contiguous regions discovered"), std::string::npos) << out;
  // Both pieces are orphans: no live part, and so no output.
  // Every point is an orphan point: the inverted search runs and finds no closed volume.
  EXPECT_NE(out.find("geometry has no closed volume"), std::string::npos) << out;
  EXPECT_NE(out.find("material LIVE can reach material ORFN"), std::string::npos) << out;
  struct stat sb;
  EXPECT_NE(stat((dir + "/cut.uns").c_str(), &sb), 0);
}

TEST_F(Gbcut, AutoVolumeGivesEachCavityAMaterial) {
  test::nested_options o;
  o.fluid_point = false;
  ASSERT_TRUE(test::write_nested(dir, o));
  std::vector<std::string> w = {"-batch", "-no_auto_orphan", "-geodef", "nested.geodef", "-uns", "nested.uns",
                                "-out", "cut.uns"};
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  std::size_t at = 0;
  int created = 0;
  while ((at = out.find("Adding new material point CREATED_MATERIAL_", at)) != std::string::npos) {
    ++created;
    ++at;
  }
  EXPECT_EQ(created, 2) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_total);
  std::set<int> families;
  for (std::size_t t = 0; t < c.tets.size(); t += 5) families.insert(c.tets[t]);
  EXPECT_EQ(families.size(), 2u);
}

TEST_F(Gbcut, ConsoleOnStandardInput) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  const std::string script = dir + "/script.txt";
  {
    std::ofstream s(script);
    s << "ff\nwf filename a.uns not_orfn\nff bogus\nman\nwf only_surface 1 filename s.uns\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns", "-no_auto_orphan", "-no_auto_volume"},
                      script, &out, dir),
            0)
      << out;
  EXPECT_NE(out.find("cutter% "), std::string::npos) << out;
  EXPECT_NE(out.find("saving to a.uns"), std::string::npos) << out;
  EXPECT_NE(out.find("Usage: ff [autovol]"), std::string::npos) << out;
  EXPECT_NE(out.find("error executing command: ff"), std::string::npos) << out;
  const char* const commands[] = {
      "check_periodic_faces", "write_geodef_file", "model_modified", "remove_triangle_boxes", "auto_orphan",
      "print_coordinate_system", "list_coordinate_systems", "define_coordinate_system", "delete_coordinate_system",
      "display_materials", "fix_spikes", "display_spikes", "dp|display_points", "sc|select_curve", "select_surface",
      "check_conformality", "display_nodes", "delete_face", "close_hole", "display_axes", "erase_axes", "graphics_loc",
      "set_background", "orient", "region_zoom", "create_window", "dq|depthcue", "cp|change_pid", "st|swap_tetra",
      "ci|check_intersection", "dd|display_density_poly", "display_surfaces", "erase_surfaces", "de|display_edges",
      "ee|erase_edges", "ff|flood_fill", "df|display_faces", "ef|erase_faces", "wf|write_file|save", "list",
      "ed|erase_diagnostics", "rdb|remove_degen_boundary", "ddb|display_degen_boundary", "dc|display_curves"};
  static_assert(sizeof commands / sizeof commands[0] == 44);
  const std::size_t custom = out.find("Custom commands:");
  ASSERT_NE(custom, std::string::npos) << out;
  for (const char* c : commands) EXPECT_NE(out.find(c, custom), std::string::npos) << c;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/a.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
  // The surface of family 1 alone: its faces and nodes, no volume cells.
  cut_file surf;
  ASSERT_TRUE(read_cut(dir + "/s.uns", &surf));
  EXPECT_TRUE(surf.tets.empty());
  EXPECT_EQ(int(surf.faces.size() / 4), 6 * 8 * 8 * 2);
  for (std::size_t f = 0; f < surf.faces.size(); f += 4) EXPECT_EQ(surf.faces[f], 1);
  EXPECT_EQ(surf.nodes, 6 * 9 * 9 - 12 * 9 + 8);
  EXPECT_FALSE(has(surf.domains, "volume cells"));
  EXPECT_TRUE(has(surf.domains, "faces"));
}

// The repair commands of the console on the nested cubes: help and usage texts, the line each
// prints with typical words, and a failure report exactly for those that answer 1.
TEST_F(Gbcut, RepairCommandsOfTheConsole) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  struct row {
    const char* line;
    const char* expect;  // printed after the prompt of this line (empty: nothing asked)
    bool fails;
  };
  const row rows[] = {
      {"man fix_spikes", "fix non-manifold surface points", false},
      {"man display_spikes", "display the non-manifold vertices", false},
      {"man de", "display_edges according to thier counts", false},
      {"man ee", "erase edges", false},
      {"man close_hole", "close a hole by selecteding edges", false},
      {"man delete_face", "delete a triangle", false},
      {"man rdb", "remove degenerate boundary elements from the domain", false},
      {"man ddb", "remove degenerate boundary elements from the domain", false},
      {"man auto_orphan", "automatically detect holes in objects", false},
      {"usage display_spikes", "Usage: display_spikes [erase]", false},
      {"usage rdb", "Usage: remove_degen_boundary threshold (unitized)", false},
      {"ff", "element(s) are in part FLUID", false},
      {"display_spikes", "0 non-manifold vertices", false},
      {"display_spikes bogus", "Usage: display_spikes [erase]", true},
      // Its usage line has no line end: it shows with the next line's output.
      {"fix_spikes bogus", "", false},
      {"fix_spikes display", "", false},
      {"ddb 0.1", "0 degenerate boundary elements found", false},
      {"ddb erase", "", false},
      {"ddb nope", "Usage: ddb threshold(unitized) | erase", true},
      {"rdb 0.1", "", false},
      {"rdb", "Usage: rdb threshold (unitized)", true},
      {"de NO_SUCH_FAMILY", "Usage: de [1][2][m][bars][fam1 [ fam2 ...] ]", true},
      {"de 1", "", false},
      {"close_hole", "", true},
      {"ee", "", false},
      {"auto_orphan threshold x", "error scanning threshold", true},
      {"auto_orphan", "", false},
      {"delete_face", "Performing flood fill", false},
  };
  const std::string script = dir + "/repair.txt";
  {
    std::ofstream s(script);
    for (const row& r : rows) s << r.line << "\n";
    s << "wf filename a.uns not_orfn\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-no_auto_volume"}, script, &out, dir), 0)
      << out;
  // The output of line i runs from its prompt to the next one.
  std::vector<std::string> parts;
  for (std::size_t at = out.find("cutter% "); at != std::string::npos;) {
    const std::size_t next = out.find("cutter% ", at + 1);
    parts.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_GE(parts.size(), std::size(rows));
  EXPECT_NE(out.find("Usage: fix_spikes [ display ] "), std::string::npos) << out;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    const std::string& part = parts[i];
    EXPECT_NE(part.find(r.expect), std::string::npos) << r.line << "\n" << part;
    std::string name = r.line;
    name = name.substr(0, name.find(' '));
    EXPECT_EQ(part.find("error executing command: " + name) != std::string::npos, r.fails) << r.line << "\n" << part;
    EXPECT_EQ(part.find("not available"), std::string::npos) << r.line;
  }
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/a.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
}

// The console registers the model's own viewer commands: each runs (nothing is drawn here).
TEST_F(Gbcut, TheModelsViewerCommandsRunInTheConsole) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  const std::vector<std::string> lines = {"display_materials", "display_points", "display_axes", "erase_axes",
                                          "display_density_poly", "display_surfaces", "erase_surfaces"};
  const std::string script = dir + "/viewer.txt";
  {
    std::ofstream s(script);
    for (const std::string& l : lines) s << l << "\n";
  }
  std::string out;
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns"}, script, &out, dir), 0) << out;
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  for (const std::string& l : lines) EXPECT_EQ(out.find("error executing command: " + l), std::string::npos) << out;
}

TEST_F(Gbcut, ModelCommandsOfTheConsole) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  const std::string script = dir + "/model.txt";
  {
    std::ofstream s(script);
    s << "model_modified x\nwrite_geodef_file x\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-geodef_out", "written.geodef"}, script,
                      &out, dir),
            0)
      << out;
  EXPECT_NE(out.find("cutter% \n0\n"), std::string::npos) << out;
  std::ifstream g(dir + "/written.geodef");
  std::string first, second;
  std::getline(g, first);
  std::getline(g, second);
  EXPECT_NE(second.find("Morvik CUTTER"), std::string::npos) << second;
  // Without -geodef_out there is nowhere to write: the usage and a failure, the console goes on.
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns"}, script, &out, dir), 0) << out;
  EXPECT_NE(out.find("error executing command: write_geodef_file"), std::string::npos) << out;
  // Asking for the usage prints it and writes nothing.
  {
    std::ofstream s(script);
    s << "usage write_geodef_file\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-geodef_out", "usage.geodef"}, script,
                      &out, dir),
            0)
      << out;
  EXPECT_NE(out.find("Usage: write_geodef_file"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/usage.geodef"));
}

// A console stopped by SIGINT or SIGTERM while it waits for its next line, with the cut mesh in
// memory: it ends with 128 + the signal, the file a finished write command made stays whole, and
// no temporary is left beside it. A failing command after the others marks where the console is:
// its message comes only once the commands before it are done.
TEST_F(Gbcut, StoppedAtTheConsoleLeavesOnlyFinishedFiles) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  struct stop_case {
    const char* what;
    const char* lines;
    bool written;
  };
  const stop_case cases[] = {
      {"after the fill", "ff\nff bogus\n", false},
      {"after a write", "ff\nwf filename a.uns not_orfn\nff bogus\n", true},
  };
  for (const stop_case& k : cases) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(k.what) + ", signal " + std::to_string(sig));
      std::filesystem::remove(dir + "/a.uns");
      int in[2], from[2];
      ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(from, O_CLOEXEC), 0);
      std::vector<std::string> words = {GBCUT_EXE, "-geodef", "nested.geodef", "-uns", "nested.uns",
                                        "-no_auto_orphan", "-no_auto_volume"};
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_adddup2(&fa, from[1], 1);
      posix_spawn_file_actions_adddup2(&fa, from[1], 2);
      posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
      pid_t pid = 0;
      const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      close(in[0]);
      close(from[1]);
      ASSERT_EQ(rc, 0);
      const std::string lines = k.lines;
      ASSERT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
      std::string text;
      char buf[4096];
      for (ssize_t n; text.find("error executing command: ff") == std::string::npos &&
                      (n = read(from[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
      ASSERT_NE(text.find("error executing command: ff"), std::string::npos) << text;
      ASSERT_EQ(kill(pid, sig), 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      close(in[1]);
      close(from[0]);
      ASSERT_TRUE(WIFEXITED(status)) << text;
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << text;
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
      cut_file c;
      EXPECT_EQ(read_cut(dir + "/a.uns", &c), k.written);
      if (k.written) {
        EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
      }
    }
  }
}

// A batch run stopped in the middle of writing the cut (held there by the staged writer's test
// hook): the temporary goes, the earlier cut stays, and the exit status is 128 + the signal.
TEST_F(Gbcut, StoppedMidWriteKeepsTheEarlierFile) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::ofstream(dir + "/cut.uns") << "earlier cut";
    const std::string fifo = dir + "/paused";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> words = {GBCUT_EXE};
    for (const std::string& w : batch()) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    setenv(pause_write_variable, fifo.c_str(), 1);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    unsetenv(pause_write_variable);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0);
    std::string temp;
    {
      std::ifstream paused(fifo);
      std::getline(paused, temp);
    }
    EXPECT_NE(temp.find("cut.uns.part"), std::string::npos) << temp;
    // The name is as gbcut sees it, from its own directory.
    if (!temp.empty() && temp[0] != '/') temp = dir + "/" + temp;
    EXPECT_TRUE(std::filesystem::exists(temp));
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(test_writes::contents(dir + "/cut.uns"), "earlier cut");
    for (const std::string& name : test_writes::entries(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// A batch cut whose output write fails part way (a file-size limit, as a full disk) ends with 1,
// keeps the file that was under the output name and leaves no temporary beside it.
TEST_F(Gbcut, OutputFailingPartWayKeepsTheEarlierFile) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  std::ofstream(dir + "/cut.uns") << "earlier cut";
  const int rc = test_writes::run_failing(test_writes::failure::file_size_limit, dir,
                                          [&] { return run_gbcut(batch(), "", &out, dir); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(test_writes::contents(dir + "/cut.uns"), "earlier cut");
  for (const std::string& name : test_writes::entries(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(Gbcut, ScriptFileFollowsTheConsoleRules) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  {
    std::ofstream s(dir + "/cut.script");
    s << "ff bogus\nff noautovol\nwf not_orfn\n";
  }
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns", "-no_auto_orphan",
                       "-script", "cut.script"},
                      "", &out, dir),
            1)
      << out;
  // The failing first line is reported, the script goes on, and the run ends as a failure.
  EXPECT_NE(out.find("error executing command: ff"), std::string::npos) << out;
  EXPECT_NE(out.find("1 command of the script failed"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-script", "missing.script"}, "", &out, dir),
            1);
}

// The grid as a mesh file: its tetrahedra, the faces (family WALL), node dimensions and the twin
// lists side0 / side4 as periodic_nodes_0 / _1.
bool write_twin_grid(const std::string& path, const test::grid_tets& grid, const std::vector<int>& faces,
                     const std::vector<int16_t>& dims, const std::vector<int>& side0, const std::vector<int>& side4) {
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  std::vector<double> xyz;
  for (const vec3& p : grid.pts) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  bool ok = df_write_nodes(h, int(grid.pts.size()), xyz.data()) == 0;
  std::vector<int> rec;
  for (std::size_t t = 0; t < grid.tets.size(); t += 4) {
    rec.push_back(0);
    rec.insert(rec.end(), grid.tets.begin() + long(t), grid.tets.begin() + long(t) + 4);
  }
  ok = ok && df_write_element_block(h, int(grid.tets.size() / 4), rec.data(), TETRA_4) >= 0;
  ok = ok && df_write_element_block(h, int(faces.size() / 4), faces.data(), TRI_3) >= 0;
  ok = ok && df_write_node_dimensions(h, dims.data()) == 0 && df_add_family(h, "WALL", 1) >= 0;
  // Members go to the most recent domain only.
  const int d0 = ok ? df_add_domain(h, "periodic_nodes_0", 0, 0, -2) : -1;
  ok = ok && d0 >= 0 && df_add_domain_members(h, d0, int(side0.size()), side0.data()) == 0;
  const int d1 = ok ? df_add_domain(h, "periodic_nodes_1", 0, 0, -2) : -1;
  ok = ok && d1 >= 0 && df_add_domain_members(h, d1, int(side4.size()), side4.data()) == 0;
  return df_close(h) == 0 && ok;
}

// A translational periodic slab: a grid over [0,4]^3 whose x = 0 and x = 4 nodes are twins (period
// (4, 0, 0), read from the mesh file's periodic_nodes_0/1), cut by a wall at x = 2, with the
// material point at x = 3. The model fits in one period (no copy surfaces), so the fill reaches
// x < 2 through the twin faces only and the cut keeps the twin sides x = 0 and x = 4.
// With wide, the model also holds a small far plate at x = 7.9, out of the mesh: the model spans more
// than one period, so the reader makes copy surfaces and the fill counts windings across the twins.
bool write_periodic_slab(const std::string& dir, bool wide = false) {
  FILE* g = std::fopen((dir + "/slab.geodef").c_str(), "w");
  if (!g) return false;
  std::fprintf(g, "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n");
  std::fprintf(g, "define_surface name wall family WALL tetra_size 1\n");
  std::fprintf(g, "unstruct_mesh n_points 4 n_triangles 2\n2 0 0\n2 4 0\n2 4 4\n2 0 4\n0 1 2\n0 2 3\n");
  if (wide) {
    std::fprintf(g, "define_surface name far family FAR tetra_size 1\n");
    std::fprintf(g, "unstruct_mesh n_points 3 n_triangles 1\n7.9 20 20\n7.9 21 20\n7.9 20 21\n0 1 2\n");
  }
  std::fprintf(g, "material_point 3.1 2.2 2.3 name FLUID family FLUID\n");
  std::fprintf(g, "periodic translational 4 0 0\n");
  std::fprintf(g, "define_model 1\nreturn\n");
  if (std::fclose(g) != 0) return false;
  test::grid_tets grid(4, 0.0, 4.0);
  std::vector<int16_t> dims(grid.pts.size(), 3);
  for (std::size_t i = 0; i < grid.pts.size(); ++i)
    if (test::on_box(grid.pts[i], 0.0, 4.0) || std::fabs(grid.pts[i].pt[0] - 2.0) < 1e-9) dims[i] = 2;
  std::vector<int> faces = test::faces_on_plane(grid, 0, 2.0);
  std::vector<int> side0, side4;
  for (int k = 0; k <= 4; ++k)
    for (int j = 0; j <= 4; ++j) {
      side0.push_back(grid.index(0, j, k));
      side4.push_back(grid.index(4, j, k));
    }
  return write_twin_grid(dir + "/slab.uns", grid, faces, dims, side0, side4);
}

bool read_twins(const std::string& path, std::vector<int>* a, std::vector<int>* b) {
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return false;
  const int i0 = df_find_domain(h, "periodic_nodes_0"), i1 = df_find_domain(h, "periodic_nodes_1");
  bool ok = i0 >= 0 && i1 >= 0;
  const int n0 = ok ? df_domain_n_members(h, i0) : -1, n1 = ok ? df_domain_n_members(h, i1) : -1;
  ok = ok && n0 == n1 && n0 > 0;
  if (ok) {
    a->resize(std::size_t(n0));
    b->resize(std::size_t(n0));
    ok = df_read_domain_members(h, i0, 0, n0, a->data()) >= 0 && df_read_domain_members(h, i1, 0, n0, b->data()) >= 0;
  }
  (void)df_close(h);
  return ok;
}

TEST_F(Gbcut, PeriodicSlabKeepsItsTwinsAndIsOnePieceAcrossThem) {
  ASSERT_TRUE(write_periodic_slab(dir));
  EXPECT_EQ(run_gbcut({"-batch", "-no_auto_orphan", "-no_auto_volume", "-no_prepare_surface", "-geodef", "slab.geodef",
                       "-uns", "slab.uns", "-out", "cut.uns"},
                      "", &out, dir),
            0)
      << out;
  EXPECT_NE(out.find("384 element(s) are in part FLUID"), std::string::npos) << out;
  cut_file c;
  ASSERT_TRUE(read_cut(dir + "/cut.uns", &c));
  const int n_tets = int(c.tets.size() / 5);
  EXPECT_EQ(n_tets, 4 * 4 * 4 * 6) << out;
  for (std::size_t t = 0; t < c.tets.size(); t += 5) {
    const vec3 a = node(c, c.tets[t + 1]), b = node(c, c.tets[t + 2]), d = node(c, c.tets[t + 3]),
               e = node(c, c.tets[t + 4]);
    EXPECT_GT((b - a).cross(d - a).dot(e - a), 0.0);
  }
  // The twins come back: the 25 nodes of x = 0 paired with those of x = 4, one period apart.
  std::vector<int> a, b;
  ASSERT_TRUE(read_twins(dir + "/cut.uns", &a, &b)) << out;
  EXPECT_EQ(a.size(), 25u);
  std::set<std::array<long, 2>> yz;
  std::vector<int> twin(std::size_t(c.nodes), -1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_GE(a[i], 0);
    ASSERT_GE(b[i], 0);
    ASSERT_LT(a[i], c.nodes);
    ASSERT_LT(b[i], c.nodes);
    vec3 p = node(c, a[i]), q = node(c, b[i]);
    if (p.pt[0] > q.pt[0]) std::swap(p, q);
    EXPECT_NEAR(p.pt[0], 0.0, 1e-9);
    EXPECT_NEAR(q.pt[0], 4.0, 1e-9);
    EXPECT_NEAR(q.pt[1], p.pt[1], 1e-9);
    EXPECT_NEAR(q.pt[2], p.pt[2], 1e-9);
    yz.insert({std::lround(p.pt[1]), std::lround(p.pt[2])});
    twin[std::size_t(a[i])] = b[i];
    twin[std::size_t(b[i])] = a[i];
  }
  EXPECT_EQ(yz.size(), 25u);
  // One connected piece through shared faces, a twin node standing for its partner: the wall at
  // x = 2 splits the slab, so the two halves join only across the periodic sides.
  auto key = [&](int v) { return twin[std::size_t(v)] >= 0 ? std::min(v, twin[std::size_t(v)]) : v; };
  std::map<std::array<int, 3>, std::vector<int>> by_face;
  auto face_of = [&](int t, int skip) {
    std::array<int, 3> f{};
    int m = 0;
    for (int k = 0; k < 4; ++k)
      if (k != skip) f[std::size_t(m++)] = key(c.tets[std::size_t(t) * 5 + 1 + std::size_t(k)]);
    std::sort(f.begin(), f.end());
    return f;
  };
  for (int t = 0; t < n_tets; ++t)
    for (int skip = 0; skip < 4; ++skip) by_face[face_of(t, skip)].push_back(t);
  std::vector<int> seen(std::size_t(n_tets), 0), stack = {0};
  seen[0] = 1;
  int reached = 1;
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    for (int skip = 0; skip < 4; ++skip)
      for (int u : by_face[face_of(t, skip)])
        if (!seen[std::size_t(u)]) {
          seen[std::size_t(u)] = 1;
          ++reached;
          stack.push_back(u);
        }
  }
  EXPECT_EQ(reached, n_tets);
}

// A rotational periodic wedge, 90 degrees about the z axis (four periods): the grid's x index turns
// into the angle (0 to 90 degrees), y into the radius (1 to 2), z stays; the nodes at 0 and 90
// degrees are twins, a radial wall stands at 45 degrees and the material point at 70. A small far
// plate at 200 degrees makes the model wider than one period.
bool write_periodic_wedge(const std::string& dir) {
  FILE* g = std::fopen((dir + "/wedge.geodef").c_str(), "w");
  if (!g) return false;
  const double c45 = std::cos(k_pi / 4), c70 = std::cos(70 * k_pi / 180), s70 = std::sin(70 * k_pi / 180);
  const double c200 = std::cos(200 * k_pi / 180), s200 = std::sin(200 * k_pi / 180);
  std::fprintf(g, "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n");
  std::fprintf(g, "define_surface name wall family WALL tetra_size 1\n");
  std::fprintf(g, "unstruct_mesh n_points 4 n_triangles 2\n%.17g %.17g 0\n%.17g %.17g 0\n%.17g %.17g 1\n%.17g %.17g 1\n",
               0.5 * c45, 0.5 * c45, 2.5 * c45, 2.5 * c45, 2.5 * c45, 2.5 * c45, 0.5 * c45, 0.5 * c45);
  std::fprintf(g, "0 1 2\n0 2 3\n");
  std::fprintf(g, "define_surface name far family FAR tetra_size 1\n");
  std::fprintf(g, "unstruct_mesh n_points 3 n_triangles 1\n%.17g %.17g 0\n%.17g %.17g 0\n%.17g %.17g 1\n0 1 2\n",
               5 * c200, 5 * s200, 6 * c200, 6 * s200, 5 * c200, 5 * s200);
  std::fprintf(g, "material_point %.17g %.17g 0.4 name FLUID family FLUID\n", 1.4 * c70, 1.4 * s70);
  std::fprintf(g, "periodic 0 0 0 0 0 1 90\n");
  std::fprintf(g, "define_model 1\nreturn\n");
  if (std::fclose(g) != 0) return false;
  test::grid_tets grid(4, 0.0, 4.0);
  std::vector<int16_t> dims(grid.pts.size(), 3);
  for (std::size_t i = 0; i < grid.pts.size(); ++i)
    if (test::on_box(grid.pts[i], 0.0, 4.0) || std::fabs(grid.pts[i].pt[0] - 2.0) < 1e-9) dims[i] = 2;
  std::vector<int> faces = test::faces_on_plane(grid, 0, 2.0);
  std::vector<vec3> at;
  for (const vec3& q : grid.pts) {
    const double a = q.pt[0] * 22.5 * k_pi / 180, r = 1.0 + 0.25 * q.pt[1];
    at.push_back(vec3(r * std::cos(a), r * std::sin(a), 0.25 * q.pt[2]));
  }
  // The map turns the grid's orientation over: every tetrahedron is put right again.
  for (std::size_t t = 0; t < grid.tets.size(); t += 4) {
    const vec3 &a = at[std::size_t(grid.tets[t])], &b = at[std::size_t(grid.tets[t + 1])],
               &c = at[std::size_t(grid.tets[t + 2])], &d = at[std::size_t(grid.tets[t + 3])];
    const double v = (b - a).cross(c - a).dot(d - a);
    if (v == 0.0) return false;
    if (v < 0) std::swap(grid.tets[t + 2], grid.tets[t + 3]);
  }
  grid.pts = at;
  std::vector<int> side0, side4;
  for (int k = 0; k <= 4; ++k)
    for (int j = 0; j <= 4; ++j) {
      side0.push_back(grid.index(0, j, k));
      side4.push_back(grid.index(4, j, k));
    }
  return write_twin_grid(dir + "/wedge.uns", grid, faces, dims, side0, side4);
}

// How an unwound periodic run must look: the transform of one period and its inverse, the wall (the
// first periodic side after the unwinding) and the span of the region.
struct unwound_shape {
  std::function<vec3(const vec3&)> forward, backward;
  std::function<bool(const vec3&)> on_wall, in_region;
};

bool near(const vec3& a, const vec3& b) { return (a - b).length() < 1e-5; }

// Reads the twin pairs and the cut: the region keeps every tetrahedron, lies in its span, has one
// node per place (only the 25 wall nodes, between windings 0 and 1, were split; the 25 old twin
// pairs merged) and is one piece through shared faces; every pair maps onto itself by the periodic
// transform, a wall node against its image one period on; the wall faces come back on both sides.
void expect_unwound(const std::string& path, const std::string& out, const unwound_shape& u) {
  cut_file c;
  ASSERT_TRUE(read_cut(path, &c)) << out;
  const int n_tets = int(c.tets.size() / 5);
  EXPECT_EQ(n_tets, 4 * 4 * 4 * 6) << out;
  std::set<int> used;
  std::set<std::array<long, 3>> places;
  for (std::size_t t = 0; t < c.tets.size(); t += 5) {
    const vec3 a = node(c, c.tets[t + 1]), b = node(c, c.tets[t + 2]), d = node(c, c.tets[t + 3]),
               e = node(c, c.tets[t + 4]);
    EXPECT_GT((b - a).cross(d - a).dot(e - a), 0.0);
    for (int k = 1; k <= 4; ++k) {
      const int v = c.tets[t + std::size_t(k)];
      used.insert(v);
      const vec3 p = node(c, v);
      EXPECT_TRUE(u.in_region(p)) << p.pt[0] << " " << p.pt[1] << " " << p.pt[2];
      places.insert({std::lround(p.pt[0] * 1000), std::lround(p.pt[1] * 1000), std::lround(p.pt[2] * 1000)});
    }
  }
  EXPECT_EQ(used.size(), std::size_t(5 * 5 * 5));
  EXPECT_EQ(places.size(), std::size_t(5 * 5 * 5));
  std::vector<int> a, b;
  ASSERT_TRUE(read_twins(path, &a, &b)) << out;
  EXPECT_EQ(a.size(), 25u);
  std::set<int> wall_nodes;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_GE(a[i], 0);
    ASSERT_GE(b[i], 0);
    ASSERT_LT(a[i], c.nodes);
    ASSERT_LT(b[i], c.nodes);
    EXPECT_TRUE(used.count(a[i]) && used.count(b[i]));
    vec3 p = node(c, a[i]), q = node(c, b[i]);
    if (!u.on_wall(p)) std::swap(p, q);
    EXPECT_TRUE(u.on_wall(p)) << p.pt[0] << " " << p.pt[1] << " " << p.pt[2];
    EXPECT_TRUE(near(u.forward(p), q)) << q.pt[0] << " " << q.pt[1] << " " << q.pt[2];
    wall_nodes.insert(u.on_wall(node(c, a[i])) ? a[i] : b[i]);
  }
  EXPECT_EQ(wall_nodes.size(), 25u);
  std::map<std::array<int, 3>, std::vector<int>> by_face;
  auto face_of = [&](int t, int skip) {
    std::array<int, 3> f{};
    int m = 0;
    for (int k = 0; k < 4; ++k)
      if (k != skip) f[std::size_t(m++)] = c.tets[std::size_t(t) * 5 + 1 + std::size_t(k)];
    std::sort(f.begin(), f.end());
    return f;
  };
  for (int t = 0; t < n_tets; ++t)
    for (int skip = 0; skip < 4; ++skip) by_face[face_of(t, skip)].push_back(t);
  std::vector<int> seen(std::size_t(n_tets), 0), stack = {0};
  seen[0] = 1;
  int reached = 1;
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    for (int skip = 0; skip < 4; ++skip)
      for (int v : by_face[face_of(t, skip)])
        if (!seen[std::size_t(v)]) {
          seen[std::size_t(v)] = 1;
          ++reached;
          stack.push_back(v);
        }
  }
  EXPECT_EQ(reached, n_tets);
  int on_wall = 0, on_image = 0;
  for (std::size_t f = 0; f < c.faces.size(); f += 4) {
    bool w = true, i = true;
    for (int k = 1; k <= 3; ++k) {
      const vec3 p = node(c, c.faces[f + std::size_t(k)]);
      w = w && u.on_wall(p);
      i = i && u.on_wall(u.backward(p));
    }
    on_wall += w;
    on_image += i;
  }
  EXPECT_EQ(on_wall, 32) << out;
  EXPECT_EQ(on_image, 32) << out;
}

std::vector<std::string> strip_words(const char* stem) {
  const std::string s = stem;
  return {"-no_auto_orphan", "-no_auto_volume", "-no_prepare_surface", "-geodef", s + ".geodef", "-uns", s + ".uns"};
}

// The strip [0, 4] with the wall at x = 2: the fill from x = 3 runs across the twins into [0, 2]
// (winding 1), which moves one period on: the region becomes [2, 6].
unwound_shape strip_shape() {
  unwound_shape u;
  u.forward = [](const vec3& p) { return p + vec3(4, 0, 0); };
  u.backward = [](const vec3& p) { return p - vec3(4, 0, 0); };
  u.on_wall = [](const vec3& p) { return std::fabs(p.pt[0] - 2.0) < 1e-6; };
  u.in_region = [](const vec3& p) { return p.pt[0] > 2.0 - 1e-6 && p.pt[0] < 6.0 + 1e-6; };
  return u;
}

vec3 turned(const vec3& p, double degrees) {
  const double a = degrees * k_pi / 180, c = std::cos(a), s = std::sin(a);
  return vec3(c * p.pt[0] - s * p.pt[1], s * p.pt[0] + c * p.pt[1], p.pt[2]);
}

double angle_of(const vec3& p) { return std::atan2(p.pt[1], p.pt[0]) * 180 / k_pi; }

// The wedge [0, 90] degrees with the wall at 45: [0, 45] turns a period on, the region becomes
// [45, 135] degrees.
unwound_shape wedge_shape() {
  unwound_shape u;
  u.forward = [](const vec3& p) { return turned(p, 90); };
  u.backward = [](const vec3& p) { return turned(p, -90); };
  u.on_wall = [](const vec3& p) { return std::fabs(angle_of(p) - 45.0) < 1e-4; };
  u.in_region = [](const vec3& p) { return angle_of(p) > 45.0 - 1e-4 && angle_of(p) < 135.0 + 1e-4; };
  return u;
}

TEST_F(Gbcut, WidePeriodicStripIsUnwoundIntoOneRegion) {
  ASSERT_TRUE(write_periodic_slab(dir, true));
  std::vector<std::string> w = {"-batch", "-out", "cut.uns"};
  for (const std::string& x : strip_words("slab")) w.push_back(x);
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  EXPECT_EQ(out.find("more than two different winding numbers"), std::string::npos) << out;
  expect_unwound(dir + "/cut.uns", out, strip_shape());
  // A second fill in the same run finds the mesh unwound and leaves it as it is.
  {
    std::ofstream s(dir + "/twice.script");
    s << "ff\nff\nwf filename twice.uns\n";
  }
  std::vector<std::string> v = {"-script", "twice.script"};
  for (const std::string& x : strip_words("slab")) v.push_back(x);
  EXPECT_EQ(run_gbcut(v, "", &out, dir), 0) << out;
  EXPECT_EQ(out.find("error executing command"), std::string::npos) << out;
  expect_unwound(dir + "/twice.uns", out, strip_shape());
}

TEST_F(Gbcut, WideRotationalWedgeIsUnwoundIntoOneRegion) {
  ASSERT_TRUE(write_periodic_wedge(dir));
  std::vector<std::string> w = {"-batch", "-out", "cut.uns"};
  for (const std::string& x : strip_words("wedge")) w.push_back(x);
  EXPECT_EQ(run_gbcut(w, "", &out, dir), 0) << out;
  expect_unwound(dir + "/cut.uns", out, wedge_shape());
}

// Whitespace runs (the wrapped help pages break lines) as single spaces, the ends trimmed.
std::string squeeze(const std::string& s) {
  std::string o;
  for (char ch : s) {
    const bool space = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
    if (space) {
      if (!o.empty() && o.back() != ' ') o += ' ';
    } else {
      o += ch;
    }
  }
  while (!o.empty() && o.back() == ' ') o.pop_back();
  return o;
}

// The output of each line: from its prompt to the next one.
std::vector<std::string> prompt_parts(const std::string& out) {
  std::vector<std::string> parts;
  for (std::size_t at = out.find("cutter% "); at != std::string::npos;) {
    const std::size_t next = out.find("cutter% ", at + 1);
    parts.push_back(squeeze(out.substr(at + 8, next == std::string::npos ? std::string::npos : next - at - 8)));
    at = next;
  }
  return parts;
}

// One console command: its pattern, the word typed, its help and usage texts (usage as printed by
// "usage WORD"; empty: it prints none), a typical line, what that line prints and whether it
// answers 1.
struct console_row {
  const char* pattern;
  const char* word;
  const char* help;
  const char* usage;
  const char* line;
  const char* expect;
  bool fails;
};

// Every command of the console in its registration order. The nested cubes have no picks to give:
// the pick commands find nothing.
const console_row k_console_rows[] = {
    {"check_periodic_faces", "check_periodic_faces", "check periodic faces", "Usage: check_periodic_faces",
     "check_periodic_faces", "", false},
    {"write_geodef_file", "write_geodef_file", "write the geodef file",
     "Usage: write_geodef_file", "write_geodef_file x", "", false},
    {"model_modified", "model_modified", "print 1 if the CAD model has been modified", "Usage: model_modified",
     "model_modified x", "0", false},
    {"remove_triangle_boxes", "remove_triangle_boxes", "do something about triangle boxes",
     "Usage: remove_triangle_boxes", "remove_triangle_boxes", "0 triangle boxes repaired 0 triangle boxes remain",
     false},
    {"auto_orphan", "auto_orphan", "automatically detect holes in objects", "Usage: auto_orphan", "auto_orphan", "",
     false},
    {"print_coordinate_system", "print_coordinate_system", "print the value of a coordinate system",
     "Usage: print_coordinate_system name", "print_coordinate_system cs1",
     "define_coordinate_system name cs1 type cartesian origin 1 2 3 xaxis 1 0 0 yaxis 0 1 0 zaxis 0 0 1", false},
    {"list_coordinate_systems", "list_coordinate_systems", "list all coordinate systems",
     "Usage: list_coordinate_systems", "list_coordinate_systems", "cs1", false},
    {"define_coordinate_system", "define_coordinate_system", "define a coordinate system",
     "Usage: define_coordinate_system [ type type ] [ name name ] [ origin x y z ] [ {x|y|x}axis x y z ]",
     "define_coordinate_system name cs2 origin 0 0 0 xaxis 0 1 0 yaxis 0 0 1", "", false},
    {"delete_coordinate_system", "delete_coordinate_system", "delete a coordinate system",
     "Usage: delete_coordinate_system name", "delete_coordinate_system cs2", "", false},
    {"display_materials", "display_materials", "display the material points", "Usage: display_materials [ erase ]",
     "display_materials", "", false},
    {"fix_spikes", "fix_spikes", "fix non-manifold surface points", "Usage: fix_spikes [ display ]", "fix_spikes", "",
     false},
    {"display_spikes", "display_spikes", "display the non-manifold vertices", "Usage: display_spikes [erase]",
     "display_spikes", "0 non-manifold vertices", false},
    {"dp|display_points", "dp", "display all prescribed points",
     "Usage dp [erase] [ fam1_name/num fam2_name/num... ] [as_dots]", "dp", "", false},
    {"sc|select_curve", "sc", "select a curve", "Usage: sc", "sc", "", false},
    {"select_surface", "select_surface", "select a displayed surface", "Usage: select_surface", "select_surface", "",
     false},
    {"check_conformality", "check_conformality", "check the conformality of the grid", "Usage: check_conformality",
     "check_conformality", "", false},
    {"display_nodes", "display_nodes", "display the nodes", "Usage: display_nodes [erase] [surface_nodes]",
     "display_nodes surface_nodes", "", false},
    {"delete_face", "delete_face", "delete a triangle", "Usage: delete_face", "delete_face",
     "element(s) are in part FLUID", false},
    {"close_hole", "close_hole", "close a hole by selecteding edges", "Usage: close_hole", "close_hole", "", true},
    {"display_axes", "display_axes", "display coordinate axes in red green and blue at the location specified",
     "Usage: display_axes [x y z]", "display_axes 0 0 0", "", false},
    {"erase_axes", "erase_axes", "erase the axes", "Usage: erase_axes", "erase_axes", "", false},
    {"graphics_loc", "graphics_loc", "", "", "graphics_loc 0 0", "", false},
    {"set_background", "set_background", "", "", "set_background white", "", true},
    {"orient", "orient", "orient the view", "Usage: orient {+|-}{x|y|z}|iso|{x y z}", "orient +x", "", false},
    {"region_zoom", "region_zoom", "", "", "region_zoom", "", true},
    {"create_window", "create_window", "", "", "create_window", "", true},
    {"dq|depthcue", "dq", "turn depthcueing on or off", "Usage: dq on|off", "dq on", "", false},
    {"cp|change_pid", "cp", "Modify the property id of a face", "Usage: cp", "cp",
     "select reference face by pressing any key", false},
    {"st|swap_tetra", "st", "swap a tetrahedron", "Usage: st", "st", "select first face No face selected", true},
    {"ci|check_intersection", "ci", "display the intersection computation for this face", "Usage: ci", "ci x",
     "indicate face for check no face selected!", false},
    {"dd|display_density_poly", "dd", "display the density polyhedra", "Usage: dd", "dd", "", false},
    {"display_surfaces", "display_surfaces", "display surfaces",
     "Usage: display_surfaces [color color] [simple] [name] [numbers] [sizes] [params] [simpler] [full] [indices] "
     "[level_of_detail <lvl>]",
     "display_surfaces", "", false},
    {"erase_surfaces", "erase_surfaces", "display surfaces",
     "Usage: erase_surfaces [color color] [simple] [name] [numbers] [sizes] [params] [simpler] [full] [indices] "
     "[level_of_detail <lvl>]",
     "erase_surfaces", "", false},
    {"de|display_edges", "de", "display_edges according to thier counts",
     "Usage: de [1][2][m][bars][fam1 [ fam2 ...] ]", "de 1", "", false},
    {"ee|erase_edges", "ee", "erase edges", "Usage: ee", "ee", "", false},
    {"ff|flood_fill", "ff", "perform a flood fill from all material points",
     "Usage: ff [autovol] [ noautovol ] [do_repair] [no_repair] [compute_bars]", "ff",
     "2688 element(s) are in part FLUID", false},
    {"df|display_faces", "df", "display the opaque faces",
     "Usage: df [s|solid] [b|boundary] [r|root] [name name1 name2 ...] [added_later] [internal]", "df b", "", false},
    {"ef|erase_faces", "ef", "erase faces", "Usage: ef", "ef x", "", false},
    {"wf|write_file|save", "wf", "create output",
     "Usage: write_file [not_orfn] [filename name] [only_surface] family_nums ...", "wf filename t.uns",
     "saving to t.uns", false},
    {"list", "list", "list the names of the families in the domain", "Usage: list", "list", "OUTER INNER FLUID",
     false},
    {"ed|erase_diagnostics", "ed", "erase diagnostics", "Usage: ed", "ed", "", false},
    {"rdb|remove_degen_boundary", "rdb", "remove degenerate boundary elements from the domain",
     "Usage: remove_degen_boundary threshold (unitized)", "rdb 0.01", "", false},
    {"ddb|display_degen_boundary", "ddb", "remove degenerate boundary elements from the domain",
     "Usage: display_degen_boundary threshold(unitized) | erase", "ddb 0.1", "0 degenerate boundary elements found",
     false},
    {"dc|display_curves", "dc", "display a given curve or all curve", "", "dc", "", false},
};
static_assert(std::size(k_console_rows) == 44);

// The usage line as the help page shows it: the typed word replaced by the whole pattern.
std::string usage_on_page(const console_row& r) {
  std::string u = r.usage;
  for (const std::string lead : {"Usage: ", "Usage "}) {
    const std::string typed = lead + r.word;
    if (u.compare(0, typed.size(), typed) == 0 && (u.size() == typed.size() || u[typed.size()] == ' '))
      return lead + r.pattern + u.substr(typed.size());
  }
  return u;
}

// The table through the console: the help page and usage of each command, a fill and a coordinate
// system to work on, each typical line, the mesh written at the end. Fed on standard input and as
// a script file alike.
TEST_F(Gbcut, EveryConsoleCommandAnswersItsTable) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  {
    std::ofstream s(dir + "/table.script");
    for (const console_row& r : k_console_rows) s << "man " << r.word << "\nusage " << r.word << "\n";
    s << "ff\ndefine_coordinate_system name cs1 origin 1 2 3 xaxis 1 0 0 yaxis 0 1 0\n";
    for (const console_row& r : k_console_rows) s << r.line << "\n";
    s << "wf filename final.uns not_orfn\n";
  }
  const std::vector<std::string> common = {"-geodef", "nested.geodef", "-uns", "nested.uns", "-no_auto_orphan",
                                           "-no_auto_volume", "-geodef_out", "written.geodef"};
  std::string stdin_out;
  for (const bool on_stdin : {true, false}) {
    SCOPED_TRACE(on_stdin ? "standard input" : "-script");
    std::vector<std::string> w = common;
    if (!on_stdin) w.insert(w.end(), {"-script", "table.script"});
    std::filesystem::remove(dir + "/final.uns");
    std::size_t failing = 0;
    for (const console_row& r : k_console_rows) failing += r.fails ? 1 : 0;
    // Standard input goes on after a failed line; a script with one fails the run at its end.
    ASSERT_EQ(run_gbcut(w, on_stdin ? dir + "/table.script" : "", &out, dir), on_stdin || !failing ? 0 : 1) << out;
    if (!on_stdin && failing) {
      const std::string tail = std::to_string(failing) + (failing == 1 ? " command" : " commands") +
                               " of the script failed\n";
      const std::size_t at = out.rfind(tail);
      ASSERT_NE(at, std::string::npos) << out;
      out.erase(at, tail.size());
    }
    if (!on_stdin) {
      // A script prints no prompts; otherwise it answers exactly as standard input does.
      std::string typed = stdin_out;
      for (std::size_t at; (at = typed.find("cutter% ")) != std::string::npos;) typed.erase(at, 8);
      EXPECT_EQ(squeeze(out), squeeze(typed));
    } else {
      stdin_out = out;
    }
    std::vector<std::string> parts = prompt_parts(stdin_out);
    // The first prompt follows the start-up lines; the last one waits at the end of input.
    const std::size_t n_rows = std::size(k_console_rows);
    ASSERT_GE(parts.size(), 3 * n_rows + 3) << out;
    for (std::size_t i = 0; i < n_rows; ++i) {
      const console_row& r = k_console_rows[i];
      SCOPED_TRACE(r.line);
      const std::string& page = parts[2 * i];
      const std::string& usage = parts[2 * i + 1];
      EXPECT_EQ(page.compare(0, std::strlen(r.pattern), r.pattern), 0) << page;
      EXPECT_NE(page.find(squeeze(std::string("Summary: ") + r.help)), std::string::npos) << page;
      if (*r.usage) {
        EXPECT_NE(page.find(squeeze(usage_on_page(r))), std::string::npos) << page;
        EXPECT_EQ(usage, squeeze(r.usage));
      } else {
        EXPECT_EQ(page.find("Usage"), std::string::npos) << page;
        EXPECT_EQ(usage, "");
      }
      const std::string& run = parts[2 * n_rows + 2 + i];
      EXPECT_NE(run.find(r.expect), std::string::npos) << run;
      EXPECT_EQ(run.find("error executing command: " + std::string(r.word)) != std::string::npos, r.fails) << run;
      EXPECT_EQ(run.find("not available"), std::string::npos) << run;
    }
    EXPECT_EQ(parts[2 * n_rows + 1], "");  // the coordinate system is defined quietly
    cut_file c;
    ASSERT_TRUE(read_cut(dir + "/final.uns", &c)) << out;
    EXPECT_EQ(int(c.tets.size() / 5), k_fluid);
  }
}

// What the program says and answers, beside the cuts themselves.
TEST_F(Gbcut, MessagesAgreeWithTheOutcome) {
  test::nested_options none;
  none.fluid_point = false;
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  {
    std::ofstream(dir + "/wf.script") << "ff noautovol\nwf not_orfn\n";
    std::ofstream(dir + "/good.script") << "ff noautovol\nwf not_orfn filename s.uns\n";
  }
  const std::vector<std::string> console = {"-geodef", "nested.geodef", "-uns", "nested.uns", "-no_auto_orphan"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> w = console;
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  };
  struct row {
    const char* what;
    std::vector<std::string> words;
    int code;
    const char* message;
    const char* written;  // a file the run must leave, or null
  } rows[] = {
      {"help", {"-h"}, 0, "Usage: gbcut", nullptr},
      {"long help", {"--help"}, 0, "Usage: gbcut", nullptr},
      {"wf without a path", with({"-script", "wf.script"}), 1, "wf: no output file: give filename name", nullptr},
      {"script that succeeds", with({"-script", "good.script"}), 0, "saving to s.uns", "s.uns"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(run_gbcut(r.words, "", &out, dir), r.code) << r.what << "\n" << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.what << "\n" << out;
    if (r.written) {
      struct stat sb;
      EXPECT_EQ(stat((dir + "/" + r.written).c_str(), &sb), 0) << r.what;
    }
  }
  // No material point and auto-volume off: the message says nothing is written, and nothing is.
  ASSERT_TRUE(test::write_nested(dir, none));
  (void)std::remove((dir + "/cut.uns").c_str());
  EXPECT_EQ(run_gbcut(batch(), "", &out, dir), 1) << out;
  EXPECT_NE(out.find("nothing is filled or written"), std::string::npos) << out;
  EXPECT_EQ(out.find("saving all triangles"), std::string::npos) << out;
  struct stat sb;
  EXPECT_NE(stat((dir + "/cut.uns").c_str(), &sb), 0);
}

TEST_F(Gbcut, BadCommandLinesAndInputs) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  EXPECT_EQ(run_gbcut({"-bogus"}, "", &out, dir), 1);
  EXPECT_NE(out.find("Usage: gbcut"), std::string::npos);
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "missing.uns", "-batch"}, "", &out, dir), 1);
  EXPECT_EQ(run_gbcut({"-geodef", "nested.geodef", "-uns", "nested.uns", "-batch", "-threads", "zero"}, "", &out, dir),
            1);
  EXPECT_EQ(run_gbcut(batch({"-out", "no_such_dir/cut.uns"}), "", &out, dir), 1) << out;
  EXPECT_NE(out.find("error writing domain_file"), std::string::npos) << out;
  struct stat sb;
  EXPECT_NE(stat((dir + "/no_such_dir/cut.uns").c_str(), &sb), 0);
}

// One tetrahedron on four nodes, its node list and family number as given.
void write_one_tet(const std::string& path, int pid, const int nodes[4]) {
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  const double xyz[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(df_write_nodes(h, 4, xyz), 0);
  const int rec[5] = {pid, nodes[0], nodes[1], nodes[2], nodes[3]};
  ASSERT_GE(df_write_element_block(h, 1, rec, TETRA_4), 0);
  ASSERT_EQ(df_close(h), 0);
}

// What gbcut cannot use is refused with a message naming it, exit 1 and no output; a damaged mesh
// never reaches the cutter.
TEST_F(Gbcut, RefusesWhatItCannotUse) {
  ASSERT_TRUE(test::write_nested(dir, test::nested_options{}));
  const int good[4] = {0, 1, 2, 3}, missing[4] = {0, 1, 2, 4};
  write_one_tet(dir + "/huge_family.uns", 2147483647, good);
  write_one_tet(dir + "/missing_node.uns", 1, missing);
  struct row {
    std::vector<std::string> words;
    const char* message;
  };
  const std::vector<row> cases = {
      {{"-batch", "-geodef", "nested.geodef", "-uns", "nested.uns"}, "gbcut -batch needs -out"},
      {{"-batch", "-geodef", "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns", "-threads", "zero"},
       "bad value zero for -threads"},
      {{"-batch", "-geodef", "nested.geodef", "-uns", "nested.uns", "-out", "cut.uns", "-threads"},
       "missing value for -threads"},
      {{"-batch", "-geodef", "nested.geodef", "-uns", "nested.uns", "-out", "nested.uns"},
       "the output nested.uns is also an input"},
      {{"-batch", "-geodef", "nested.geodef", "-uns", "huge_family.uns", "-out", "cut.uns"},
       "has family number 2147483647, beyond the largest family number"},
      {{"-batch", "-geodef", "nested.geodef", "-uns", "missing_node.uns", "-out", "cut.uns"},
       "1 of 1 elements name invalid or repeated nodes"},
  };
  for (const row& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(run_gbcut(c.words, "", &out, dir), 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    struct stat sb;
    EXPECT_NE(stat((dir + "/cut.uns").c_str(), &sb), 0);
  }
}

}  // namespace
}  // namespace gridbrick
