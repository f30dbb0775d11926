// The tetrahedral edits on the mesh of a real run: the sample model meshed uniformly (no hanging
// nodes), split into tetrahedra, perturbed and improved edge by edge with a validity check after
// every edit; and the collapse passes on its perturbed shells.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"
#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element_split.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "utils/messages.h"

extern char** environ;

namespace gridbrick {
namespace {

int quiet(const char*, ...) { return 0; }

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using std_ptr = std::unique_ptr<std_mesh, mesh_deleter>;

// The tetrahedra and boundary triangles of a hexahedral mesh, as vertex index records.
struct simplex_mesh {
  std::vector<vec3> points;
  std::vector<int> dims;
  std::vector<std::array<int, 4>> tets;   // positively oriented on the unperturbed points
  std::vector<std::array<int, 4>> tris;   // three nodes and the family
  std::vector<int> tet_family;
};

// Cyclic corner order of the split from the bit-coded corners of the mesh library.
constexpr int k_hexa_cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
constexpr int k_quad_cyclic[4] = {0, 1, 3, 2};

simplex_mesh split_into_simplices(std_mesh& m) {
  simplex_mesh s;
  std::map<const base_vertex*, int> index;
  auto id_of = [&](base_vertex* v) {
    auto it = index.find(v);
    if (it != index.end()) return it->second;
    const int k = int(s.points.size());
    index.emplace(v, k);
    vec3 p;
    v->get_double(p);
    s.points.push_back(p);
    s.dims.push_back(v->dim());
    return k;
  };
  std::vector<element*> all;
  (void)m.enumerate_elements(0, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &all);
  for (element* e : all) {
    const int t = e->type();
    int ids[8], out[4 * 24];
    const int n = e->n_verts();
    if (n > 8) continue;
    for (int c = 0; c < n; ++c) {
      int corner = c;
      if (t == HEXA_8) corner = k_hexa_cyclic[c];
      if (t == QUAD_4) corner = k_quad_cyclic[c];
      ids[c] = id_of(e->vert(corner));
    }
    // Keys are the vertex indices: every face is cut the same way from both sides.
    const int r = split_element_to_simplices(t, ids, nullptr, out);
    if (r > 0) {
      for (int k = 0; k < r; ++k) {
        std::array<int, 4> q = {out[4 * k], out[4 * k + 1], out[4 * k + 2], out[4 * k + 3]};
        if (orient3d(s.points[q[0]], s.points[q[1]], s.points[q[2]], s.points[q[3]]) < 0) std::swap(q[2], q[3]);
        s.tets.push_back(q);
        s.tet_family.push_back(e->id());
      }
    } else if (r < 0) {
      for (int k = 0; k < -r; ++k) s.tris.push_back({out[4 * k], out[4 * k + 1], out[4 * k + 2], e->id()});
    } else if (t == TETRA_4) {
      std::array<int, 4> q = {ids[0], ids[1], ids[2], ids[3]};
      if (orient3d(s.points[q[0]], s.points[q[1]], s.points[q[2]], s.points[q[3]]) < 0) std::swap(q[2], q[3]);
      s.tets.push_back(q);
      s.tet_family.push_back(e->id());
    } else if (t == TRI_3) {
      s.tris.push_back({ids[0], ids[1], ids[2], e->id()});
    }
  }
  return s;
}

template <class Mesh>
std::vector<base_vertex*> build(Mesh& m, const simplex_mesh& s, bool with_tets) {
  std::vector<base_vertex*> v;
  for (std::size_t k = 0; k < s.points.size(); ++k) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(k));
    p->set_position(s.points[k]);
    p->set_dim(s.dims[k]);
    v.push_back(p);
  }
  int number = 0;
  if (with_tets)
    for (std::size_t k = 0; k < s.tets.size(); ++k) {
      base_vertex* n[4] = {v[s.tets[k][0]], v[s.tets[k][1]], v[s.tets[k][2]], v[s.tets[k][3]]};
      m.new_element(TETRA_4)->connect(n, number++, s.tet_family[k]);
    }
  for (const auto& t : s.tris) {
    base_vertex* n[3] = {v[t[0]], v[t[1]], v[t[2]]};
    m.new_element(TRI_3)->connect(n, number++, t[3]);
  }
  return v;
}

double volume6(const element* t) {
  vec3 p[4];
  for (int i = 0; i < 4; ++i) t->vert(i)->get_double(p[i]);
  return orient3d(p[0], p[1], p[2], p[3]);
}

struct tet_stats {
  double volume = 0;
  double worst = 2;
  long non_positive = 0;
  long count = 0;
};

tet_stats rate(unstruct_mesh& m) {
  tet_stats st;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* s = static_cast<tet_stats*>(u);
        const double v = volume6(e);
        s->volume += v / 6;
        s->non_positive += v <= 0;
        s->worst = std::min(s->worst, double(vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3))));
        ++s->count;
      },
      &st);
  return st;
}

// Empty when the elements around the given vertices are sound: each is in the incidence list
// of each of its nodes at its local index, no tetrahedron is flat or inverted or doubled, and
// periodic twins (none here) point at each other.
std::string local_validity(const std::vector<base_vertex*>& around) {
  for (base_vertex* v : around) {
    if (v->ptwin() && v->ptwin()->ptwin() != v) return "twin links not symmetric";
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->vert(i) != v) return "incidence entry names another node";
      for (int k = 0; k < e->n_verts(); ++k) {
        bool found = false;
        element* f;
        for (int j = vertex_incidence_first(e->vert(k), f); f && !found; j = vertex_incidence_next(f, j))
          found = f == e && j == k;
        if (!found) return "element missing from a node's incidence list";
      }
      if (e->type() == TETRA_4) {
        if (volume6(e) <= 0) return "tetrahedron not positive";
        if (find_duplicate_tetra(e->vert(0), e->vert(1), e->vert(2), e->vert(3), e)) return "doubled tetrahedron";
      }
    }
  }
  return "";
}

// The vertices within one edge of a and b.
std::vector<base_vertex*> neighbourhood(base_vertex* a, base_vertex* b) {
  std::set<base_vertex*> out = {a, b};
  for (base_vertex* v : {a, b}) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      for (int k = 0; k < e->n_verts(); ++k) out.insert(e->vert(k));
  }
  return {out.begin(), out.end()};
}

// Every inner vertex moves by up to 0.4 of its shortest edge, where no element folds.
int perturb_inner(const std::vector<base_vertex*>& verts, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  int moved = 0;
  for (base_vertex* v : verts) {
    if (v->dim() != 3 || !v->first()) continue;
    float lo, hi;
    vertex_edge_length_range(v, &lo, &hi);
    vec3 p;
    v->get_double(p);
    const vec3 x = p + vec3(u(rng), u(rng), u(rng)) * (0.4 * lo);
    if (check_vertex_move(v, x, 1e-3)) continue;
    v->set_position(x);
    ++moved;
  }
  return moved;
}

class TetEditsOnARealMesh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/gb_tet_edits_run_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    const std::string out = dir + "/body.uns";
    const std::string log = dir + "/log.txt";
    const bool ran = test::run_program(GRIDBRICK_EXE, {"-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                                     "-uniform", "-out", out}, log) == 0;
    if (ran) {
      std_ptr m(std_mesh_create());
      const df_handle h = df_open(out.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
      if (h >= 0) {
        if (read_domain_file(m.get(), h, quiet, 1, 0) == 1) simplices_ = new simplex_mesh(split_into_simplices(*m));
        (void)df_close(h);
      }
    }
    unlink(log.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
  static void TearDownTestSuite() {
    delete simplices_;
    simplices_ = nullptr;
  }
  void SetUp() override {
    saved_ = message_print_fn;
    message_print_fn = &quiet;
    ASSERT_NE(simplices_, nullptr) << "the uniform run of the sample failed";
    ASSERT_GT(simplices_->tets.size(), 1000u);
    ASSERT_GT(simplices_->tris.size(), 100u);
  }
  void TearDown() override { message_print_fn = saved_; }

  static simplex_mesh* simplices_;
  printer_fn saved_ = nullptr;
};
simplex_mesh* TetEditsOnARealMesh::simplices_ = nullptr;

// Every triangle edge is shared by exactly two triangles and no triangle has a repeated node.
std::string shell_closed(unstruct_mesh& m) {
  std::map<std::pair<base_vertex*, base_vertex*>, int> uses;
  std::string fault;
  std::vector<element*> tris;
  (void)m.enumerate_elements(TRI_3, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &tris);
  for (element* t : tris)
    for (int i = 0; i < 3; ++i) {
      base_vertex* a = t->vert(i);
      base_vertex* b = t->vert((i + 1) % 3);
      if (a == b) return "triangle with a repeated node";
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  for (const auto& [edge, n] : uses)
    if (n != 2) return "edge " + std::to_string(edge.first->number()) + " " + std::to_string(edge.second->number()) +
                       " used by " + std::to_string(n) + " triangles";
  return "";
}

// Every edge of the split, each once, in a fixed order.
std::vector<std::pair<int, int>> all_edges(const simplex_mesh& s) {
  std::vector<std::pair<int, int>> edges;
  for (const auto& t : s.tets)
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) edges.emplace_back(std::min(t[a], t[b]), std::max(t[a], t[b]));
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// check_remove on every stride-th edge with the given flags, then ModifyAdjacentEdges on every
// stride-th vertex; the elements near each edit are checked right after it. Answers the number
// of edits, or -1 after a failed check (with the fault in *fault).
int sweep(smoother_mesh& m, const std::vector<base_vertex*>& v, const std::vector<std::pair<int, int>>& edges,
          int flags, std::size_t stride, std::string* fault) {
  int edits = 0;
  for (std::size_t k = 0; k < edges.size(); k += stride) {
    base_vertex* a = v[edges[k].first];
    base_vertex* b = v[edges[k].second];
    const std::vector<base_vertex*> around = neighbourhood(a, b);
    if (!check_remove(a, b, flags, 1, &m, -1.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0)) continue;
    ++edits;
    *fault = local_validity(around);
    if (!fault->empty()) {
      *fault += " after removing edge " + std::to_string(edges[k].first) + " " + std::to_string(edges[k].second);
      return -1;
    }
  }
  for (std::size_t k = 0; k < v.size(); k += stride) {
    if (!v[k]->first()) continue;
    if (!ModifyAdjacentEdges(v[k], 1, flags, nullptr, &m, nullptr, nullptr, 0, nullptr, 0)) continue;
    ++edits;
    // Every tetrahedron an edge removal at v makes holds v or the other end, and the ends of the
    // old ring stay neighbours of v: the elements at v and its neighbours hold all that changed.
    *fault = local_validity(neighbourhood(v[k], v[k]));
    if (!fault->empty()) {
      *fault += " after improving around vertex " + std::to_string(k);
      return -1;
    }
  }
  return edits;
}

TEST_F(TetEditsOnARealMesh, AnImprovementSweepKeepsTheMeshValidItsVolumeAndItsWorstQuality) {
  smoother_mesh m;
  std::vector<base_vertex*> v = build(m, *simplices_, true);
  ASSERT_GT(perturb_inner(v, 7), int(v.size() / 4));
  const tet_stats before = rate(m);
  ASSERT_EQ(before.non_positive, 0);
  const std::vector<std::pair<int, int>> edges = all_edges(*simplices_);

  // Inner edges only (no boundary triangle may be swapped): the region stays exactly the same.
  std::string fault;
  const int inner = sweep(m, v, edges, REMOVE_NO_TRIANGLES, 29, &fault);
  ASSERT_EQ(fault, "");
  EXPECT_GT(inner, 20);
  EXPECT_EQ(local_validity(v), "");
  const tet_stats after = rate(m);
  EXPECT_EQ(after.non_positive, 0);
  EXPECT_EQ(after.count, m.n_elements(TETRA_4));
  EXPECT_NEAR(after.volume, before.volume, 1e-9 * before.volume);
  EXPECT_GE(after.worst, before.worst);

  // Then boundary edges too: their triangle pairs swap, the shells stay closed and sound.
  const int all = sweep(m, v, edges, 0, 67, &fault);
  ASSERT_EQ(fault, "");
  EXPECT_GT(all, 0);
  EXPECT_EQ(local_validity(v), "");
  EXPECT_EQ(rate(m).non_positive, 0);
  EXPECT_EQ(shell_closed(m), "");
}

TEST_F(TetEditsOnARealMesh, TheCollapsePassesKeepPerturbedShellsClosed) {
  for (const bool with_tets : {false, true}) {
    smoother_mesh m;
    std::vector<base_vertex*> v = build(m, *simplices_, with_tets);
    ASSERT_EQ(shell_closed(m), "");
    // Surface vertices slide most of the way toward a neighbour on their flat face, which
    // leaves skinny and nearly degenerate triangles behind.
    std::mt19937 rng(3);
    int moved = 0;
    for (std::size_t k = 0; k < v.size(); k += 5) {
      base_vertex* p = v[k];
      if (p->dim() != 2) continue;
      element* e;
      base_vertex* target = nullptr;
      for (int i = vertex_incidence_first(p, e); e && !target; i = vertex_incidence_next(e, i))
        if (e->type() == TRI_3) {
          base_vertex* w = e->vert((i + 1) % 3);
          if (w->dim() == 2) target = w;
        }
      if (!target) continue;
      vec3 a, b;
      p->get_double(a);
      target->get_double(b);
      const vec3 x = a + (b - a) * (rng() % 2 ? 0.85 : 0.995);
      if (with_tets && check_vertex_move(p, x, 1e-6)) continue;
      p->set_position(x);
      ++moved;
    }
    ASSERT_GT(moved, 20);
    const int triangles = m.n_elements(TRI_3);
    const int skinny = fix_skinny_triangles(m);
    const int degenerate = fix_degenerate_triangles(m);
    EXPECT_GT(skinny + degenerate, 10) << with_tets;
    EXPECT_LT(m.n_elements(TRI_3), triangles);
    EXPECT_EQ(shell_closed(m), "") << with_tets;
    EXPECT_EQ(local_validity(v), "") << with_tets;
  }
}

}  // namespace
}  // namespace gridbrick
