// The smoother-mesh loader and mesh check on a real mesh: the sample model meshed by the
// gridbrick executable, split into tetrahedra and triangles and written as a domain file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_split.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_recovery.h"
#include "smoothing/smoother_mesh/edits/node_removal.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "utils/family_table.h"
#include "utils/messages.h"

// Meshes the sample once for the whole suite by running the executable, then turns the result into
// two domain files of simplices, one plain and one with two tetrahedra written twice. Each test
// loads its own smoother mesh from these files, so edits made by one test do not reach another.
// The editing tests change the mesh in place through the removal, insertion and recovery calls,
// and therefore measure volume and orientation before the first edit and again after the last.
// Captured loader output and sorted vertex numbers serve to compare runs on different thread
// counts.
extern char** environ;

namespace gridbrick {
namespace {

int run_gridbrick(const std::vector<std::string>& args, const std::string& log) {
  return test::run_program(GRIDBRICK_EXE, args, log);
}

// The file's elements split into positive tetrahedra and triangles; `doubled` tetrahedra are
// written twice. Answers false when a step of the domain library fails.
bool write_simplices(const std::string& in, const std::string& out, int doubled) {
  const df_handle h = df_open(in.c_str(), DF_MODE_READ, 0);
  if (h < 0) return false;
  // Nodes take the numbers 0 to n - 1 and elements follow, so the first element number is also the
  // node count.
  const int n = df_first_element(h);
  std::vector<double> xyz(std::size_t(n) * 3);
  bool ok = df_read_nodes(h, 0, n, xyz.data()) == 0;
  std::vector<int> tets, tris;
  int max_id = 0;
  for (int s = 0, ns = df_n_sections(h); ok && s < ns; ++s) {
    int first, last, type;
    ok = df_get_section(h, s, &first, &last, &type) == 0;
    const int hn = df_sizeof_element(type), count = last - first + 1;
    // A record holds hn + 2 integers: the element's number, its family id, then its nodes. An
    // eight-node element thus takes 10.
    std::vector<int> rec(std::size_t(count) * std::size_t(hn + 2));
    ok = ok && df_read_elements(h, first, count, rec.data(), 1) == type;
    for (int k = 0; ok && k < count; ++k) {
      const int* r = rec.data() + std::size_t(k) * std::size_t(hn + 2);
      int split[4 * 24];
      const int got = split_element_to_simplices(type, r + 2, nullptr, split);
      // The sign of the split result tells the kind and its magnitude the count: 6 means six
      // tetrahedra, -2 means two triangles. Both kinds lie four slots apart in the split array, so
      // a triangle leaves its fourth slot unread.
      const int nt = got > 0 ? got : -got;
      max_id = std::max(max_id, r[1]);
      for (int t = 0; t < nt; ++t) {
        int* q = split + 4 * t;
        if (got > 0) {
          vec3 p[4];
          for (int i = 0; i < 4; ++i) p[i] = vec3(xyz[3 * q[i]], xyz[3 * q[i] + 1], xyz[3 * q[i] + 2]);
          // Exchanging two corners flips the sign of orient3d, which makes a negative tetrahedron
          // positive. One of exactly zero volume is left as it is.
          if (orient3d(p[0], p[1], p[2], p[3]) < 0) std::swap(q[2], q[3]);
          // The leading 0 holds the place of the element number, which is given just before
          // writing, once the doubled records are in.
          tets.insert(tets.end(), {0, r[1], q[0], q[1], q[2], q[3]});
        } else {
          tris.insert(tris.end(), {0, r[1], q[0], q[1], q[2]});
        }
      }
    }
  }
  std::vector<std::pair<std::string, int>> families;
  // Names are copied into strings while the input is still open. Ids without a name are skipped,
  // so gaps in the numbering do no harm.
  for (int f = 0; f <= max_id; ++f) {
    const char* name = nullptr;
    if (df_family_name(h, f, &name) == 0 && name) families.push_back({name, f});
  }
  (void)df_close(h);
  // Tested only after the close, so that a failed read releases the handle too.
  if (!ok) return false;
  for (int d = 0; d < doubled; ++d) {
    // The factor 97 spreads the picks: d = 0 copies tetrahedron 0 and d = 1 copies tetrahedron 97,
    // at offset 582, if there are that many. The list must not be empty when doubled is above
    // zero.
    const std::size_t at = std::size_t(6 * (d * 97 % (tets.size() / 6)));
    // The record goes through a separate vector because growing tets may move its storage and
    // leave iterators into it dangling.
    std::vector<int> copy(tets.begin() + long(at), tets.begin() + long(at) + 6);
    tets.insert(tets.end(), copy.begin(), copy.end());
  }
  const df_handle o = df_open(out.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (o < 0) return false;
  ok = df_write_nodes(o, n, xyz.data()) == 0;
  // Element numbers continue after the nodes, tetrahedra first and triangles next, in the same
  // order as the two writes below. A doubled tetrahedron gets a number of its own, so only its
  // nodes and family repeat.
  int number = n;
  for (std::size_t k = 0; k < tets.size(); k += 6) tets[k] = number++;
  for (std::size_t k = 0; k < tris.size(); k += 5) tris[k] = number++;
  ok = ok && df_write_elements(o, int(tets.size() / 6), tets.data(), 1, TETRA_4) >= 0;
  ok = ok && df_write_elements(o, int(tris.size() / 5), tris.data(), 1, TRI_3) >= 0;
  for (const auto& f : families) ok = ok && df_add_family(o, f.first.c_str(), f.second) >= 0;
  // The close comes first in the expression so that it runs even when a write has failed.
  return df_close(o) == 0 && ok;
}

std::vector<std::array<int, 4>> tet_numbers(smoother_mesh& m) {
  std::vector<std::array<int, 4>> out;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        std::array<int, 4> a{e->vert(0)->number(), e->vert(1)->number(), e->vert(2)->number(), e->vert(3)->number()};
        // Turns the list until the smallest number leads, keeping the cyclic order: 7 3 9 5
        // becomes 3 9 5 7. Tetrahedra that differ only in their starting vertex then compare
        // equal.
        std::rotate(a.begin(), std::min_element(a.begin(), a.end()), a.end());
        static_cast<std::vector<std::array<int, 4>>*>(u)->push_back(a);
      },
      &out);
  // Sorting takes the enumeration order out of the comparison; repeated tetrahedra stay in the
  // list and still count.
  std::sort(out.begin(), out.end());
  return out;
}

struct tet_stats {
  double volume = 0;
  int non_positive = 0;
};
tet_stats stats(smoother_mesh& m) {
  tet_stats s;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        vec3 p[4];
        for (int i = 0; i < 4; ++i) e->vert(i)->get_double(p[i]);
        const double o = orient3d(p[0], p[1], p[2], p[3]);
        auto* st = static_cast<tet_stats*>(u);
        // orient3d gives six times the signed volume, so an inverted tetrahedron lowers the sum.
        // Flat ones add nothing and are caught by the count below.
        st->volume += o / 6;
        st->non_positive += o <= 0;
      },
      &s);
  return s;
}

struct Loaded {
  std::unique_ptr<smoother_mesh> mesh;
  std::string out;
  // Starts at a value other than the expected 0, so a loader that stores no result cannot pass for
  // a success.
  int result = -7;
};
// Captures what the loader prints, since the tests compare that text. The mesh may come back null,
// which callers assert on before using it.
Loaded load(const std::string& p, int threads) {
  Loaded l;
  testing::internal::CaptureStdout();
  l.mesh.reset(read_smoother_mesh(p.c_str(), nullptr, nullptr, 0, threads, 1, 1, &l.result));
  l.out = testing::internal::GetCapturedStdout();
  return l;
}

class BackgroundMesh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/gb_background_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string box = dir_ + "/box.uns";
    ASSERT_EQ(run_gridbrick({"-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef", "-uniform", "-out", box},
                            dir_ + "/log.txt"),
              0);
    ASSERT_TRUE(write_simplices(box, dir_ + "/tets.uns", 0));
    ASSERT_TRUE(write_simplices(box, dir_ + "/doubled.uns", 2));
  }
  static void TearDownTestSuite() {
    // rmdir removes only an empty directory, so the files have to go first.
    for (const char* f : {"/box.uns", "/log.txt", "/tets.uns", "/doubled.uns"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  // The family table lives outside the meshes, so it is emptied here to keep one test's families
  // from the next.
  void TearDown() override { clear_family_table(); }
  static std::string dir_;
};
std::string BackgroundMesh::dir_;

TEST_F(BackgroundMesh, TheSplitSampleLoadsAndChecksClean) {
  Loaded l = load(dir_ + "/tets.uns", 1);
  ASSERT_TRUE(l.mesh);
  EXPECT_NE(l.out.find("checking orientation of elements\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("no orientation errors\n"), std::string::npos) << l.out;
  EXPECT_EQ(l.result, 0) << l.out;
  EXPECT_GT(l.mesh->n_elements(TETRA_4), 1000);
  EXPECT_EQ(stats(*l.mesh).non_positive, 0);
}

TEST_F(BackgroundMesh, DoubledTetrahedraAreRepairedTheSameWayOnOneAndFourThreads) {
  Loaded one = load(dir_ + "/doubled.uns", 1);
  Loaded four = load(dir_ + "/doubled.uns", 4);
  ASSERT_TRUE(one.mesh && four.mesh);
  EXPECT_EQ(one.out, four.out);
  EXPECT_EQ(one.result, four.result);
  EXPECT_EQ(tet_numbers(*one.mesh), tet_numbers(*four.mesh));
  Loaded clean = load(dir_ + "/tets.uns", 1);
  ASSERT_TRUE(clean.mesh);
  // Equal counts show that the extra copies are gone and that no other tetrahedron was lost with
  // them.
  EXPECT_EQ(one.mesh->n_elements(TETRA_4), clean.mesh->n_elements(TETRA_4));
  mesh_check_opts o;
  o.printer = &silent_printer;
  EXPECT_EQ(check_smoother_mesh(one.mesh.get(), o), 0);
}

TEST_F(BackgroundMesh, RemovingASampleOfInnerVerticesKeepsEveryTetrahedronPositiveAndTheVolume) {
  Loaded l = load(dir_ + "/tets.uns", 1);
  ASSERT_TRUE(l.mesh);
  const tet_stats before = stats(*l.mesh);
  int removed = 0;
  tet_quality_ops ops;
  for (int i = 0; i < l.mesh->vertices_used() && removed < 50; i += 37) {
    base_vertex* v = l.mesh->lookup_vertex(i);
    if (!v || v->dim() != 3 || !v->first()) continue;
    // A vertex may be refused, which adds nothing to the sum; the test asks for more than 10
    // removals, not for every attempt to succeed.
    removed += remove_node(v, 2, nullptr, 0.3f, &ops, nullptr, nullptr, 0x10, l.mesh.get(), 1e-5f, 0);
  }
  EXPECT_GT(removed, 10);
  const tet_stats after = stats(*l.mesh);
  EXPECT_EQ(after.non_positive, 0);
  EXPECT_NEAR(after.volume, before.volume, 1e-9 * before.volume);
}


TEST_F(BackgroundMesh, InsertingRandomInnerPointsKeepsEveryTetrahedronPositiveAndTheVolume) {
  Loaded l = load(dir_ + "/tets.uns", 1);
  ASSERT_TRUE(l.mesh);
  const tet_stats before = stats(*l.mesh);
  std::vector<element*> tets;
  (void)l.mesh->enumerate_elements(
      TETRA_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &tets);
  ASSERT_GT(tets.size(), 1000u);
  std::mt19937 rng(17);
  // Weights of at least 0.1 keep the point off the faces: after division by the sum, the smallest
  // share is about 0.1 / 3.1 = 0.032.
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  int inserted = 0;
  for (int k = 0; k < 60; ++k) {
    // A point well inside a tetrahedron picked before any insertion (it may have been split
    // since; the walk finds where the point lies now), walked to from a tetrahedron at a corner.
    element* t = tets[std::size_t(rng() % tets.size())];
    // The pointers were gathered before the insertions, so an entry that no longer reads as a
    // tetrahedron with a first vertex is passed over.
    if (t->type() != TETRA_4 || !t->vert(0)) continue;
    double w[4], sum = 0;
    for (double& x : w) sum += x = unit(rng);
    vec3 p(0, 0, 0);
    for (int i = 0; i < 4; ++i) p = p + t->vert(i)->position() * (w[i] / sum);
    element* e;
    element* start = nullptr;
    // Triangles can meet at the vertex as well, so the loop goes on until it finds a tetrahedron
    // to start from.
    for (int a = vertex_incidence_first(t->vert(0), e); e && !start; a = vertex_incidence_next(e, a))
      if (e->type() == TETRA_4) start = e;
    ASSERT_NE(start, nullptr);
    vec3 origin;
    element_centroid(start, origin, 1);
    base_vertex* seen[256];
    // Matches the length of seen and is passed by address, hence set anew for each point.
    int room = 256;
    inserted += insert_vertex_d(p.pt, origin.pt, 3, start, 0, 1e-6, l.mesh.get(), &room, seen, 1e-5, 0) == 1;
  }
  EXPECT_GT(inserted, 20);
  const tet_stats after = stats(*l.mesh);
  EXPECT_EQ(after.non_positive, 0);
  EXPECT_NEAR(after.volume, before.volume, 1e-9 * before.volume);
}

TEST_F(BackgroundMesh, RemovedInnerEdgesAreRecoveredWithEveryTetrahedronPositiveAndTheVolume) {
  Loaded l = load(dir_ + "/tets.uns", 1);
  ASSERT_TRUE(l.mesh);
  const tet_stats before = stats(*l.mesh);
  const int triangles = l.mesh->n_elements(TRI_3);
  std::vector<std::pair<base_vertex*, base_vertex*>> lost;
  for (int i = 0; i < l.mesh->vertices_used() && lost.size() < 30; i += 13) {
    base_vertex* v = l.mesh->lookup_vertex(i);
    if (!v || v->dim() != 3 || !v->first()) continue;
    element* e;
    base_vertex* w = nullptr;
    for (int a = vertex_incidence_first(v, e); e && !w; a = vertex_incidence_next(e, a))
      if (e->type() == TETRA_4 && e->vert((a + 1) % 4)->dim() == 3) w = e->vert((a + 1) % 4);
    if (!w) continue;
    // An edge counts as lost only when the call reports success and the two vertices really share
    // no edge afterwards.
    if (check_remove(v, w, 0, 1, l.mesh.get(), 0.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0) &&
        !vertices_share_edge(v, w, -1))
      lost.emplace_back(v, w);
  }
  ASSERT_GT(lost.size(), 5u);
  int counter = 0, back = 0;
  for (auto [a, b] : lost)
    back += recover_edge(a, b, l.mesh.get(), &silent_printer, -1, 0x300010, 1e-5f, &counter, 0, 0);
  // At least half must return, by whole-number division: of 30 lost edges, 16 or more. The counter
  // kept by the calls has to agree with their return values.
  EXPECT_GT(back, int(lost.size()) / 2);
  EXPECT_EQ(counter, back);
  const tet_stats after = stats(*l.mesh);
  EXPECT_EQ(after.non_positive, 0);
  EXPECT_NEAR(after.volume, before.volume, 1e-9 * before.volume);
  EXPECT_EQ(l.mesh->n_elements(TRI_3), triangles);  // the shell is kept (0x10)
}

}  // namespace
}  // namespace gridbrick
