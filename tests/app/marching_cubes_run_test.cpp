// End-to-end runs of gridbrick -marching_cubes: the dual mesh of the refined cells read back from
// the written file (counts by type, positive volumes, named families, free faces on the
// geometry), material families of two bodies, and the same file for every thread count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/orient.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"

extern char** environ;

namespace gridbrick {
namespace {

struct dual_mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using dual_mesh_ptr = std::unique_ptr<std_mesh, dual_mesh_deleter>;

int silent(const char*, ...) { return 0; }

// A closed body of the model: a lat-long sphere or an axis-aligned box.
struct body {
  bool sphere;
  double c[3];
  double r;  // sphere radius, or half the box side
  const char* family;
};

class MarchingCubesRun : public test::gridbrick_run_test {
 protected:
  MarchingCubesRun() : gridbrick_run_test("gb_mc_run") {}
  dual_mesh_ptr read(const std::string& p) {
    dual_mesh_ptr m(std_mesh_create());
    const df_handle h = df_open(p.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    if (h < 0) return nullptr;
    EXPECT_EQ(read_domain_file(m.get(), h, silent, 1, 0), 1);
    (void)df_close(h);
    return m;
  }
  // A marching-cubes run on the graded grid of a geodef model, read back (null if the run failed).
  dual_mesh_ptr run_graded(const std::string& geo, const char* minsize) {
    const std::string out = path("graded.uns");
    const int rc = run({"-marching_cubes", "-geodef", geo, "-minsize", minsize, "-out", out});
    EXPECT_EQ(rc, 0) << output_;
    return rc == 0 ? read(out) : nullptr;
  }
  std::string model(const std::string& name, const std::vector<body>& bodies, const char* extra) {
    const std::string p = path(name);
    std::ofstream o(p);
    o.precision(12);
    o << "set_triangulation_tolerance 0.001\n";
    int k = 0;
    for (const body& b : bodies) {
      o << "define_surface name S" << k++ << " family " << b.family << " tetra_size 0.5\n";
      if (b.sphere) {
        const int n = 24, m = 48;
        o << "unstruct_mesh n_points " << 2 + (n - 1) * m << " n_triangles " << 2 * m * (n - 1) << "\n";
        o << b.c[0] << " " << b.c[1] << " " << b.c[2] + b.r << "\n";
        for (int i = 1; i < n; ++i)
          for (int j = 0; j < m; ++j) {
            const double th = M_PI * i / n, ph = 2 * M_PI * j / m;
            o << b.c[0] + b.r * std::sin(th) * std::cos(ph) << " " << b.c[1] + b.r * std::sin(th) * std::sin(ph) << " "
              << b.c[2] + b.r * std::cos(th) << "\n";
          }
        o << b.c[0] << " " << b.c[1] << " " << b.c[2] - b.r << "\n";
        auto at = [&](int i, int j) { return 1 + (i - 1) * m + (j % m); };
        for (int j = 0; j < m; ++j) o << 0 << " " << at(1, j) << " " << at(1, j + 1) << "\n";
        for (int i = 1; i < n - 1; ++i)
          for (int j = 0; j < m; ++j) {
            o << at(i, j) << " " << at(i + 1, j) << " " << at(i + 1, j + 1) << "\n";
            o << at(i, j) << " " << at(i + 1, j + 1) << " " << at(i, j + 1) << "\n";
          }
        const int last = 1 + (n - 1) * m;
        for (int j = 0; j < m; ++j) o << at(n - 1, j) << " " << last << " " << at(n - 1, j + 1) << "\n";
      } else {
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        o << "unstruct_mesh n_points 8 n_triangles 12\n";
        for (int c = 0; c < 8; ++c)
          for (int a = 0; a < 3; ++a) o << b.c[a] + (((c >> a) & 1) ? b.r : -b.r) << (a == 2 ? "\n" : " ");
        for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
      }
    }
    if (extra) o << extra;
    o << "return\n";
    return p;
  }
};

// What the checks read of a written dual mesh.
struct dual_summary {
  std::map<int, int> by_type;
  int inverted = 0;
  // Per inverted element, the distance of its node nearest the geometry.
  std::vector<double> inverted_gap;
  int unnamed = 0;
  std::map<std::string, int> by_family;
  std::vector<vec3> free_face_nodes;
};

struct free_face_scan {
  dual_summary* s;
};

// A face of one volume element (a wall shell may lie on it too).
int note_free_face(base_vertex** f, int n, void* u) {
  element* on[3];
  const int m = find_incident_elements(n, f, 3, on, nullptr);
  int volumes = 0;
  for (int i = 0; i < m; ++i) volumes += on[i]->topo_dim() == 3 ? 1 : 0;
  if (volumes != 1) return 0;
  auto* s = static_cast<dual_summary*>(u);
  for (int i = 0; i < n; ++i) s->free_face_nodes.push_back(f[i]->position());
  return 0;
}

using distance_fn = double (*)(const vec3& p);

// How far a point lies off the unit sphere round the origin (the sphere models of these tests).
double unit_sphere_gap(const vec3& p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0); }

// How far a point lies off the faces of the unit cube [0, 1]^3 (the cube models).
double unit_cube_gap(const vec3& p) {
  double d = 1e9;
  for (int a = 0; a < 3; ++a) d = std::min({d, std::fabs(p[a]), std::fabs(p[a] - 1.0)});
  return d;
}

dual_summary summarise(std_mesh* m, distance_fn distance = nullptr) {
  dual_summary s;
  struct ctx {
    dual_summary* s;
    std_mesh* m;
    distance_fn distance;
  } c{&s, m, distance};
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        ++c->s->by_type[e->type()];
        if (e->topo_dim() == 3) {
          if (e->fix_orientation(0) != 0) {
            ++c->s->inverted;
            double gap = 1e30;
            for (int i = 0; i < e->n_verts() && c->distance; ++i) gap = std::min(gap, c->distance(e->vert(i)->position()));
            c->s->inverted_gap.push_back(gap);
          }
          (void)e->enumerate_faces(note_free_face, c->s);
        }
        const char* name = c->m->family_name(e->id());
        if (!name)
          ++c->s->unnamed;
        else
          ++c->s->by_family[name];
      },
      &c);
  return s;
}

// How far a written dual mesh is from a closed, consistently wound volume: faces held by more
// than two elements or by two that run the same way, free-face edges without their opposite
// twin, free faces off the geometry and elements turned inside out.
struct closure {
  int crowded = 0;
  int same_way = 0;
  int unpaired_edges = 0;
  int off_geometry = 0;  // free faces with a node farther than the tolerance from the geometry
  double worst_gap = 0;
  int inverted = 0;
  int inverted_tetrahedra = 0;  // of those, tetrahedra: pieces of the splits and fillers
  int elements = 0;
  // Free quads faced by two free triangles that cover them on a diagonal: a sliver left open
  // between an element and neighbours split on the quad they should share.
  int quads_facing_triangle_pairs = 0;
  // Four free triangles that close a tetrahedron: a gap the void filling left, or, turned inside
  // out, a pocket where the elements holding them overlap.
  int tetrahedral_gaps = 0;
  int tetrahedral_overlaps = 0;
};

closure check_closure(std_mesh* m, distance_fn distance, double tolerance) {
  // One record per oriented element face, sorted by its corner set: the uses of a face follow
  // each other.
  struct face_use {
    std::array<const base_vertex*, 4> key{};
    std::array<const base_vertex*, 4> cycle{};
    int n = 0;
  };
  struct ctx {
    std::vector<face_use> uses;
    closure c;
  } x;
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* x = static_cast<ctx*>(u);
        if (e->topo_dim() != 3) return;
        ++x->c.elements;
        if (e->fix_orientation(0) != 0) {
          ++x->c.inverted;
          if (e->type() == TETRA_4) ++x->c.inverted_tetrahedra;
        }
        (void)e->enumerate_oriented_faces(
            [](base_vertex** f, int n, void* u2) {
              auto* x = static_cast<ctx*>(u2);
              face_use use;
              use.n = std::min(n, 4);
              std::copy(f, f + use.n, use.cycle.begin());
              std::copy(f, f + use.n, use.key.begin());
              std::sort(use.key.begin(), use.key.begin() + use.n);
              x->uses.push_back(use);
              return 0;
            },
            x);
      },
      &x);
  std::sort(x.uses.begin(), x.uses.end(), [](const face_use& a, const face_use& b) { return a.key < b.key; });
  // Directed edges of the free faces: each must meet its reverse once.
  std::vector<std::pair<const base_vertex*, const base_vertex*>> edges;
  for (std::size_t i = 0; i < x.uses.size();) {
    std::size_t j = i + 1;
    while (j < x.uses.size() && x.uses[j].key == x.uses[i].key) ++j;
    const std::size_t count = j - i;
    if (count > 2) ++x.c.crowded;
    if (count == 2) {
      // Two uses run opposite ways when one's cycle reversed is a rotation of the other's.
      const face_use& a = x.uses[i];
      std::vector<const base_vertex*> b(x.uses[i + 1].cycle.begin(), x.uses[i + 1].cycle.begin() + x.uses[i + 1].n);
      std::reverse(b.begin(), b.end());
      bool opposite = false;
      for (std::size_t r = 0; r < b.size() && !opposite; ++r) {
        opposite = static_cast<int>(b.size()) == a.n && std::equal(b.begin(), b.end(), a.cycle.begin());
        std::rotate(b.begin(), b.begin() + 1, b.end());
      }
      if (!opposite) ++x.c.same_way;
    }
    if (count == 1) {
      const face_use& f = x.uses[i];
      double gap = 0;
      for (int k = 0; k < f.n; ++k) gap = std::max(gap, distance(f.cycle[k]->position()));
      x.c.worst_gap = std::max(x.c.worst_gap, gap);
      if (gap > tolerance) ++x.c.off_geometry;
      for (int k = 0; k < f.n; ++k) edges.emplace_back(f.cycle[k], f.cycle[(k + 1) % f.n]);
    }
    i = j;
  }
  // The free triangles as cycles started at their least corner, and the free quads.
  std::vector<std::array<const base_vertex*, 3>> free_triangles;
  std::vector<const face_use*> free_quads;
  for (std::size_t i = 0; i < x.uses.size();) {
    std::size_t j = i + 1;
    while (j < x.uses.size() && x.uses[j].key == x.uses[i].key) ++j;
    const face_use& f = x.uses[i];
    if (j - i == 1 && f.n == 3) {
      std::array<const base_vertex*, 3> t{f.cycle[0], f.cycle[1], f.cycle[2]};
      std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
      free_triangles.push_back(t);
    }
    if (j - i == 1 && f.n == 4) free_quads.push_back(&f);
    i = j;
  }
  std::sort(free_triangles.begin(), free_triangles.end());
  auto free_triangle = [&free_triangles](const base_vertex* a, const base_vertex* b, const base_vertex* c) {
    std::array<const base_vertex*, 3> t{a, b, c};
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return std::binary_search(free_triangles.begin(), free_triangles.end(), t);
  };
  for (const face_use* f : free_quads) {
    const auto& q = f->cycle;
    for (int d = 0; d < 2; ++d)
      if (free_triangle(q[d], q[(d + 2) % 4], q[d + 1]) && free_triangle(q[d], q[(d + 3) % 4], q[(d + 2) % 4])) {
        ++x.c.quads_facing_triangle_pairs;
        break;
      }
  }
  // Each free triangle (a, b, x), its holder's cycle, with a corner d whose triangles (b, a, d),
  // (x, b, d) and (a, x, d) are free too: the four bound the tetrahedron (a, b, x, d), which lies
  // beyond the holders when its volume is positive and across them when it is not. Each is met
  // from its four triangles.
  std::vector<std::array<const base_vertex*, 3>> rotations;
  for (const auto& t : free_triangles)
    for (int r = 0; r < 3; ++r) rotations.push_back({t[r], t[(r + 1) % 3], t[(r + 2) % 3]});
  std::sort(rotations.begin(), rotations.end());
  int gap_faces = 0, overlap_faces = 0;
  for (const auto& t : free_triangles) {
    const std::array<const base_vertex*, 3> key{t[1], t[0], nullptr};
    for (auto it = std::lower_bound(rotations.begin(), rotations.end(), key);
         it != rotations.end() && (*it)[0] == t[1] && (*it)[1] == t[0]; ++it) {
      const base_vertex* d = (*it)[2];
      if (d == t[2] || !free_triangle(t[2], t[1], d) || !free_triangle(t[0], t[2], d)) continue;
      if (tetra_volume6(t[0]->position(), t[1]->position(), t[2]->position(), d->position()) > 0.0)
        ++gap_faces;
      else
        ++overlap_faces;
    }
  }
  x.c.tetrahedral_gaps = gap_faces / 4;
  x.c.tetrahedral_overlaps = overlap_faces / 4;
  std::sort(edges.begin(), edges.end());
  auto uses_of = [&edges](const std::pair<const base_vertex*, const base_vertex*>& e) {
    const auto range = std::equal_range(edges.begin(), edges.end(), e);
    return range.second - range.first;
  };
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i != 1 || uses_of({edges[i].second, edges[i].first}) != 1) x.c.unpaired_edges += static_cast<int>(j - i);
    i = j;
  }
  return x.c;
}

TEST_F(MarchingCubesRun, DualMeshOfTheSphereCubeAndBodyInBox) {
  struct run_case {
    const char* name;
    std::vector<body> bodies;
    const char* extra;
    const char* minsize;
    double cell;  // the finest cell size the run reaches
    // The surface the free faces lie on: distance of a point to it.
    distance_fn distance;
    // How far, in cells, a free face's node may lie off the surface: a vertex moved to untangle a
    // fold leaves it by a part of a cell.
    double off_surface = 0.1;
  };
  const std::vector<run_case> cases = {
      {"sphere", {{true, {0, 0, 0}, 1.0, "SPH"}}, nullptr, "0.1", 2.0 / 32,
       unit_sphere_gap},
      {"cube", {{false, {0.5, 0.5, 0.5}, 0.5, "CUBE"}}, nullptr, "0.1", 1.0 / 16, unit_cube_gap},
      // One node hexahedron at the sphere folds; it is untangled.
      {"body in box",
       {{false, {2, 2, 2}, 2.0, "FARFIELD"}, {true, {2, 2, 2}, 1.0, "SPHERE"}},
       "material_point 0.3 0.3 0.3 name FLUID family FLUID\n", "0.2", 0.2,
       [](const vec3& p) {
         double d = std::fabs(std::sqrt((p[0] - 2) * (p[0] - 2) + (p[1] - 2) * (p[1] - 2) + (p[2] - 2) * (p[2] - 2)) - 1.0);
         for (int a = 0; a < 3; ++a) d = std::min({d, std::fabs(p[a]), std::fabs(p[a] - 4.0)});
         return d;
       },
       0.25},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string geo = model(std::string(c.name) + ".geodef", c.bodies, c.extra);
    const std::string out = path("mc.uns");
    std::remove(out.c_str());
    // A uniform grid: the node rule of a graded grid leaves the voids of its seven-cell nodes open.
    const int rc = run({"-marching_cubes", "-uniform", "-geodef", geo, "-minsize", c.minsize, "-out", out});
    ASSERT_EQ(rc, 0) << output_;
    // Written means valid: no element non-positive or folded onto a neighbour, no open face.
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    dual_mesh_ptr m = read(out);
    ASSERT_TRUE(m);
    const dual_summary s = summarise(m.get(), c.distance);
    EXPECT_GT(s.by_type.count(HEXA_8) ? s.by_type.at(HEXA_8) : 0, 0);
    // Volume elements, and the shells on their wall faces.
    for (const auto& [type, n] : s.by_type)
      EXPECT_TRUE(type == HEXA_8 || type == PENTA_6 || type == PYRA_5 || type == TETRA_4 || type == QUAD_4 ||
                  type == TRI_3)
          << type << ": " << n;
    EXPECT_EQ(s.unnamed, 0);
    ASSERT_FALSE(s.free_face_nodes.empty());
    double worst = 0;
    for (const vec3& p : s.free_face_nodes) worst = std::max(worst, c.distance(p));
    // The body in a box: the material point lies in a cut cell of the coarse levels, which must
    // not cost the fluid around the body (the walls, the grid's own box, included).
    EXPECT_LT(worst, c.off_surface * c.cell);
    // The vertices on the geometry are not clipped to their cells yet, so an element of the layer
    // at the surface may fold; one inside the volume never does.
    for (double gap : s.inverted_gap) EXPECT_LT(gap, 0.1 * c.cell);
  }
}

TEST_F(MarchingCubesRun, SphereOfAnUnsInputGivesTheClosedDualMesh) {
  // The sphere as a domain file of triangles (the -uns input of the mode).
  const int n = 24, m = 48;
  dual_mesh_ptr skin(std_mesh_create());
  skin->set_family_name(1, "SKIN");
  std::vector<base_vertex*> v;
  auto point = [&](double x, double y, double z) {
    v.push_back(skin->new_vertex());
    v.back()->set_position(vec3(x, y, z));
  };
  point(0, 0, 1);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const double th = M_PI * i / n, ph = 2 * M_PI * j / m;
      point(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  point(0, 0, -1);
  auto at = [&](int i, int j) { return v[static_cast<std::size_t>(1 + (i - 1) * m + (j % m))]; };
  int number = 0;
  auto tri = [&](base_vertex* a, base_vertex* b, base_vertex* c) {
    base_vertex* t[3] = {a, b, c};
    skin->new_element(TRI_3)->connect(t, number++, 1);
  };
  for (int j = 0; j < m; ++j) tri(v[0], at(1, j), at(1, j + 1));
  for (int i = 1; i < n - 1; ++i)
    for (int j = 0; j < m; ++j) {
      tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  for (int j = 0; j < m; ++j) tri(at(n - 1, j), v.back(), at(n - 1, j + 1));
  const std::string in = path("sphere_skin.uns");
  const df_handle h = df_open(in.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  ASSERT_EQ(write_domain_file(skin.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
  ASSERT_EQ(df_close(h), 0);
  const std::string out = path("mc_uns.uns");
  ASSERT_EQ(run({"-marching_cubes", "-uniform", "-uns", in, "-minsize", "0.1", "-out", out}), 0) << output_;
  dual_mesh_ptr mesh = read(out);
  ASSERT_TRUE(mesh);
  const dual_summary s = summarise(mesh.get(), unit_sphere_gap);
  EXPECT_GT(s.by_type.count(HEXA_8) ? s.by_type.at(HEXA_8) : 0, 0);
  EXPECT_EQ(s.unnamed, 0);
  // The input's triangles stay out of the file: no shell is on no element, no node unused, and
  // every wall face has its shell.
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_TRUE(r.failures.empty()) << ::testing::PrintToString(r.failures);
  ASSERT_FALSE(s.free_face_nodes.empty());
  double worst = 0;
  for (const vec3& p : s.free_face_nodes) worst = std::max(worst, unit_sphere_gap(p));
  EXPECT_LT(worst, 0.1 * (2.0 / 32));
}

TEST_F(MarchingCubesRun, EachBodyOfTwoKeepsItsMaterialFamily) {
  const std::string geo = model("two.geodef",
                                {{true, {0, 0, 0}, 1.0, "WALL_A"}, {true, {3, 0, 0}, 1.0, "WALL_B"}},
                                "material_point 0 0 0 name IN_A family MAT_A\n"
                                "material_point 3 0 0 name IN_B family MAT_B\n");
  const std::string out = path("two.uns");
  ASSERT_EQ(run({"-marching_cubes", "-geodef", geo, "-minsize", "0.2", "-out", out}), 0) << output_;
  dual_mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const dual_summary s = summarise(m.get());
  ASSERT_GT(s.by_family.count("MAT_A"), 0u) << output_;
  ASSERT_GT(s.by_family.count("MAT_B"), 0u);
  // Each body's elements lie around its own centre.
  struct ctx {
    std_mesh* m;
    int misplaced;
  } c{m.get(), 0};
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        vec3 centre;
        e->centroid(centre);
        const std::string name = c->m->family_name(e->id());
        if ((name == "MAT_A" && centre[0] > 1.5) || (name == "MAT_B" && centre[0] < 1.5)) ++c->misplaced;
      },
      &c);
  EXPECT_EQ(c.misplaced, 0);
}

TEST_F(MarchingCubesRun, EveryThreadCountWritesTheFileOneThreadWrites) {
  const std::string geo = model("sphere.geodef", {{true, {0.1, 0, 0}, 1.0, "SPH"}}, nullptr);
  const char* counts[] = {"1", "2", "4", "8"};
  std::string bytes[4];
  for (int t = 0; t < 4; ++t) {
    const std::string out = path(std::string("t") + counts[t] + ".uns");
    ASSERT_EQ(run({"-marching_cubes", "-geodef", geo, "-minsize", "0.15", "-ncpus", counts[t], "-out", out}), 0)
        << output_;
    // The header's time stamp differs between any two runs.
    bytes[t] = mesh_check::bytes_but_time_stamp(out);
  }
  EXPECT_FALSE(bytes[0].empty());
  for (int t = 1; t < 4; ++t) EXPECT_TRUE(bytes[0] == bytes[t]) << "-ncpus " << counts[t];
}

// A graded grid of several blocks of the threaded node pass (8,192 cells each): the nodes
// the workers mark handled are exactly those the pass would, or the sweep of the four-cell nodes
// after it makes elements twice or leaves them out.
TEST_F(MarchingCubesRun, AGradedGridOfManyCellsWritesTheSameFileOnFourThreads) {
  const std::string geo = model("sphere.geodef", {{true, {0.1, 0, 0}, 1.0, "SPH"}}, nullptr);
  std::string bytes[2];
  const char* counts[] = {"1", "4"};
  for (int t = 0; t < 2; ++t) {
    const std::string out = path(std::string("g") + counts[t] + ".uns");
    ASSERT_EQ(run({"-marching_cubes", "-geodef", geo, "-minsize", "0.1", "-ncpus", counts[t], "-out", out}), 0)
        << output_;
    const auto at = output_.rfind("Num. cells = ");
    ASSERT_NE(at, std::string::npos) << output_;
    EXPECT_GT(std::atol(output_.c_str() + at + 13), 2 * 8192);
    bytes[t] = mesh_check::bytes_but_time_stamp(out);
  }
  EXPECT_FALSE(bytes[0].empty());
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

TEST_F(MarchingCubesRun, AMaterialLeakEndsTheModeNonZeroWithoutAFile) {
  // A second material point in the fluid of the sample: the two materials meet.
  const std::string leaky = path("leak.geodef");
  {
    std::ifstream in(std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef");
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string fluid = "material_point 2.0 1.0 1.0 name FLUID family FLUID\n";
    const auto at = body.find(fluid);
    ASSERT_NE(at, std::string::npos);
    body.insert(at + fluid.size(), "material_point 0.2 0.2 0.2 name AIR family AIR\n");
    std::ofstream o(leaky);
    o << body;
  }
  const std::string out = path("leak.uns");
  EXPECT_NE(run({"-marching_cubes", "-geodef", leaky, "-minsize", "0.2", "-out", out}), 0) << output_;
  EXPECT_NE(output_.find("Material leak"), std::string::npos) << output_;
  std::ifstream in(out);
  EXPECT_FALSE(in.good());
}

TEST_F(MarchingCubesRun, ABodyNarrowerThanTwoOfItsCellsIsRefusedByName) {
  // The walls run through the dual vertices of the cut cells: a sphere of 0.3 among cells of 0.2
  // has no cell between its sides and came out as a hole three times its volume, written with
  // exit 0. The run names the family and writes nothing. A core of exactly two cells on the grid
  // planes is meshed: the cells' single-precision sides must not make it narrower.
  const char* fluid = "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\n";
  struct size_case {
    const char* name;
    std::string geo;
    const char* minsize;
    const char* family;  // the family refused, or null
  };
  const size_case cases[] = {
      {"a sphere of 0.3 among cells of 0.2",
       model("small.geodef", {{false, {0, 0, 0}, 1.0, "FARFIELD"}, {true, {0.03, -0.02, 0.01}, 0.15, "SMALL"}}, fluid),
       "0.1", "family SMALL are 0.3 across"},
      {"a core of 0.5 among cells of 0.25", std::string(GB_TEST_DATA_DIR) + "/geodef/nested_two_materials.geodef",
       "0.125", nullptr},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("small.uns");
    std::remove(out.c_str());
    const bool refused = c.family != nullptr;
    EXPECT_EQ(run({"-marching_cubes", "-geodef", c.geo, "-minsize", c.minsize, "-out", out}) != 0, refused) << output_;
    EXPECT_EQ(output_.find(refused ? c.family : "too small for the cells") != std::string::npos, refused) << output_;
    std::ifstream in(out);
    EXPECT_EQ(in.good(), !refused);
  }
}

// A count the run printed on a line of its own ("<text> = <n>"); -1 when there is no such line.
int printed_count(const std::string& output, const std::string& text) {
  const std::size_t at = output.find(text + " = ");
  if (at == std::string::npos) return -1;
  return std::atoi(output.c_str() + at + text.size() + 3);
}

// The elements of the type for which the test holds.
int elements_where(std_mesh* m, int type, bool (*test)(const element*)) {
  struct ctx {
    bool (*test)(const element*);
    int n = 0;
  } c{test};
  (void)m->enumerate_elements(
      type, [](element* e, void* u) { static_cast<ctx*>(u)->n += static_cast<ctx*>(u)->test(e) ? 1 : 0; }, &c);
  return c.n;
}

int folded_hexas(std_mesh* m) {
  return elements_where(m, HEXA_8, [](const element* e) {
    vec3 p[8];
    for (int i = 0; i < 8; ++i) p[i] = e->vert(i)->position();
    for (int c = 0; c < 8; ++c)
      if (hexa_corner_det(p, c) <= 0.0) return true;
    return false;
  });
}

// Pyramids with a non-positive tetrahedron in either diagonal split of their base.
int folded_pyramids(std_mesh* m) {
  return elements_where(m, PYRA_5, [](const element* e) {
    vec3 p[5];
    for (int i = 0; i < 5; ++i) p[i] = e->vert(i)->position();
    static constexpr int splits[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
    for (const auto& t : splits)
      if (tetra_volume6(p[t[0]], p[t[1]], p[t[2]], p[4]) <= 0.0) return true;
    return false;
  });
}

// Distance to the sample body in a box: the box's walls, the sphere and the cube.
double body_in_box_gap(const vec3& p) {
  double d = std::min({p[0], 4.0 - p[0], p[1], 2.0 - p[1], p[2], 2.0 - p[2]});
  const double dx = p[0] - 2.8, dy = p[1] - 1.0, dz = p[2] - 1.0;
  d = std::min(d, std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - 0.45));
  double outside = 0, inside = 1e9;
  for (int a = 0; a < 3; ++a) {
    const double o = std::max({0.6 - p[a], p[a] - 1.4, 0.0});
    outside += o * o;
    inside = std::min({inside, p[a] - 0.6, 1.4 - p[a]});
  }
  return std::min(d, outside > 0 ? std::sqrt(outside) : std::fabs(inside));
}

TEST_F(MarchingCubesRun, GradedGridsGiveClosedDualMeshes) {
  // Without -uniform the grid changes level near the geometry: the nodes at those changes (seven
  // cells at a concave edge of a refined region, four at a convex one) must still close the
  // volume. Checked: every inner face between two elements that run opposite ways, the free faces
  // closed up (each free edge met once each way) and on the geometry, no element turned inside out.
  struct run_case {
    const char* name;
    std::vector<body> bodies;
    const char* minsize;
    double tolerance;  // a quarter of the finest cell
    distance_fn distance;
    const char* sample;  // a sample model in place of the bodies
  };
  const std::vector<run_case> cases = {
      {"cube", {{false, {0.5, 0.5, 0.5}, 0.5, "CUBE"}}, "0.05", 0.25 / 32, unit_cube_gap, nullptr},
      // Coarser, the cube's corners end three free triangles round a vertex: the valence-3
      // filler took each for a void and put a tetrahedron over it, folding the surface (8
      // corners, 48 edges used twice one way). A void must lie beyond its open triangles.
      {"cube at 0.065", {{false, {0.5, 0.5, 0.5}, 0.5, "CUBE"}}, "0.065", 0.25 / 16, unit_cube_gap, nullptr},
      // A box around a cube and an icosphere: thin caps at the sphere fold, and the convex-edge
      // nodes beside some of them can only be closed once those are split (the holes they left
      // went 0.14 deep; the free faces lie within 0.006 of the geometry).
      {"sample body in box", {}, "0.2", 0.25 / 16, body_in_box_gap, "body_in_box.geodef"},
      // At a coarse level a block of the volume between the sphere and the box's far wall had cut
      // cells on every side and no seed reached it: it was dropped, and the finer levels kept the
      // hole (a cavity 0.64 by 1.28 by 1.28 inside the volume, free faces 0.41 off the geometry;
      // at 0.08 also 36 unpaired free edges where its rim met the wall's coarser cut cells). Such
      // a block stays unset for the finer levels to reach.
      {"sample body in box at 0.16", {}, "0.16", 0.04, body_in_box_gap, "body_in_box.geodef"},
      // Round the sphere's poles several cut cells put their vertex on the same point, so node
      // hexahedra there had corners on one point and stayed folded (32 left). Such a hexahedron is
      // made as the prism, pyramid or tetrahedron it really is, and its neighbours collapse alike.
      {"sample body in box at 0.15", {}, "0.15", 0.04, body_in_box_gap, "body_in_box.geodef"},
      // At the sphere's pole crease a shared face is a thin dart with one corner past the plane
      // of the other three: no apex splits either hexahedron on it (8 folded left) until a corner
      // moves part of an edge.
      {"sample body in box at 0.055", {}, "0.055", 0.04, body_in_box_gap, "body_in_box.geodef"},
      // Two cut cells' vertices for one point differ by the float rounding of their crossings:
      // joined only where a hexahedron holding both would fold (8 folded left apart).
      {"sample body in box at 0.07", {}, "0.07", 0.04, body_in_box_gap, "body_in_box.geodef"},
      // The face rule keeps 2 to 1 across faces but lets a cut cell meet one four times smaller
      // at a corner, beside the sphere's octant diagonals: the elements of the nodes round such a
      // node of three sizes bent over one another (136 unpaired edges, 200 free faces off the
      // sphere, 4 inverted thin prisms). The dual's grid is balanced across corners and edges too.
      {"graded sphere off the middle at 0.1", {{true, {0.17, -0.11, 0.05}, 0.9, "SPH"}}, "0.1", 0.25 / 16,
       [](const vec3& p) {
         const double dx = p[0] - 0.17, dy = p[1] + 0.11, dz = p[2] - 0.05;
         return std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - 0.9);
       },
       nullptr},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string geo = c.sample ? std::string(GRIDBRICK_SAMPLES) + "/" + c.sample
                                     : model(std::string(c.name) + ".geodef", c.bodies, nullptr);
    dual_mesh_ptr m = run_graded(geo, c.minsize);
    ASSERT_TRUE(m);
    const closure k = check_closure(m.get(), c.distance, c.tolerance);
    EXPECT_GT(k.elements, 0);
    EXPECT_EQ(k.crowded, 0);
    EXPECT_EQ(k.same_way, 0);
    EXPECT_EQ(k.unpaired_edges, 0);
    EXPECT_EQ(k.off_geometry, 0) << "worst free-face node distance " << k.worst_gap;
    EXPECT_EQ(k.inverted, 0);
    EXPECT_EQ(k.quads_facing_triangle_pairs, 0);
    EXPECT_EQ(k.tetrahedral_overlaps, 0);
    EXPECT_EQ(k.tetrahedral_gaps, 0);
    EXPECT_EQ(folded_hexas(m.get()), 0);
  }
}

TEST_F(MarchingCubesRun, AQuadFacingTwoTrianglesOfNeighboursIsCutToMatch) {
  // On the graded sphere at 0.05, beside the cells that change level along the diagonals, a
  // hexahedron's quad faced the two triangles of split neighbours that cover it on a diagonal:
  // the sliver between them was open (free faces 0.135 off the sphere). The hexahedron is split
  // with that quad cut the same way. The same run had the tetrahedra of convex-edge nodes tried
  // again after the fold splits overlap a split cap whose quad they meet had been cut on the
  // other diagonal (41 pockets, turned inside out, of four free triangles): such a quad is turned
  // to the diagonal the node needs (the cap's apex moved, its pyramids on free quads cut where
  // they would fold), or the node is filled on the diagonals its quads have.
  const std::string geo = model("sphere.geodef", {{true, {0, 0, 0}, 1.0, "SPH"}}, nullptr);
  dual_mesh_ptr m = run_graded(geo, "0.05");
  ASSERT_TRUE(m);
  const closure k = check_closure(m.get(), unit_sphere_gap, 0.25 / 32);
  EXPECT_GT(k.elements, 0);
  EXPECT_EQ(k.quads_facing_triangle_pairs, 0);
  EXPECT_EQ(k.crowded, 0);
  EXPECT_EQ(k.same_way, 0);
  EXPECT_EQ(k.tetrahedral_overlaps, 0);
  EXPECT_EQ(k.tetrahedral_gaps, 0);
  // Where the turned quad's apex cannot be placed, the cap's pyramids on free quads are cut into
  // tetrahedra: every one of them positive.
  EXPECT_EQ(k.inverted_tetrahedra, 0);
  // The slivers put the inner corners of their hexahedra on the free surface (0.135 off), and
  // the holes left beside open nodes showed inner vertices (0.10 off).
  EXPECT_LT(k.worst_gap, 0.02);
  // Where the quad cannot be turned back, the node is filled on the diagonals its two quads have
  // (a whole one cut to match): 25 such nodes were left open, 324 unpaired free edges in all. A
  // cap at a convex corner of the refined region (one fine cell, seven coarse ones) has no
  // neighbour when the fold pass meets it: turned by one corner it stayed inside out, could not
  // be split, and the convex-edge nodes beside it found it on their side (2 caps, 104 edges).
  // The last 5 nodes saw two split pairs around a fine vertex and took neither (40 edges): each
  // pair's vertex across the edge is tried.
  EXPECT_EQ(folded_hexas(m.get()), 0);
  EXPECT_EQ(k.unpaired_edges, 0);
}

TEST_F(MarchingCubesRun, GradedSpheresHaveEveryInnerFaceHeldOppositeWays) {
  // Elements at the geometry that were turned by the volume at one corner ran the same way as a
  // neighbour: a seven-cell node's pyramid on a quad bent by a vertex far out of its cell (120
  // face pairs at 0.09, 188 at 0.13), and thin prisms of six-cell nodes (4 pairs at 0.13). Once
  // the fans ran the right way, some of their pyramids folded in a diagonal split of their bent
  // base (48 at 0.13): they are split too, with the neighbour on a shared base cut to match.
  //
  // A cap at a convex corner of the refined region, with no neighbour yet when the fold pass met
  // it, was left inside out and whole, and the convex-edge nodes beside it open: at 0.08, 1 cap
  // and 36 unpaired free edges. It now runs the way the bulk of its volume does and is split.
  //
  // At 0.11 the holes were those of nodes where cells of three sizes met (136 unpaired edges):
  // the balanced grid has none. At 0.13 and 0.15 the grid has two sizes only, yet six-cell nodes
  // with their two coarse cells across an edge from each other (four fine cells in the other two
  // quarters, beside the octant diagonals) were made prisms, whose faces did not meet their
  // neighbours' (136 and 128 unpaired edges, 4 inverted thin prisms each).
  //
  // The sphere of radius 1.3 at 0.1 has hexahedra at convex corners of the refined region (one
  // fine cell, an inside coarse cell above it and six cut ones) whose three quads at the fine
  // cell's vertex the convex-edge nodes beside them need cut on the coarse diagonals: the cut
  // cells' vertices lie so far down the sphere that no apex leaves every piece positive, and
  // the three nodes stayed open (224 unpaired edges at the 8 diagonal spots).
  struct run_case {
    double radius;
    const char* minsize;
  };
  const run_case cases[] = {{1.0, "0.08"}, {1.0, "0.09"}, {1.0, "0.11"}, {1.0, "0.13"}, {1.0, "0.15"}, {1.3, "0.1"}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " at " << c.minsize);
    const std::string geo = model("sphere.geodef", {{true, {0, 0, 0}, c.radius, "SPH"}}, nullptr);
    dual_mesh_ptr m = run_graded(geo, c.minsize);
    ASSERT_TRUE(m);
    // The sphere's distance, with its radius from the case (a capture-free function).
    static double radius;
    radius = c.radius;
    const closure k = check_closure(
        m.get(), [](const vec3& p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - radius); },
        0.25 / 16);
    EXPECT_GT(k.elements, 0);
    EXPECT_EQ(k.same_way, 0);
    EXPECT_EQ(k.crowded, 0);
    EXPECT_EQ(k.tetrahedral_overlaps, 0);
    EXPECT_EQ(k.inverted_tetrahedra, 0);
    EXPECT_EQ(k.inverted, 0);
    EXPECT_EQ(folded_pyramids(m.get()), 0);
    EXPECT_EQ(folded_hexas(m.get()), 0);
    EXPECT_EQ(k.unpaired_edges, 0);
  }
}

TEST_F(MarchingCubesRun, FoldedHexahedraAtTheGeometryAreSplitIntoPositivePieces) {
  // A node just inside the geometry with seven (or six) cut cells around it makes a hexahedron
  // with nearly all of its corners on the surface: a thin cap that folds. Such hexahedra are cut
  // into positive tetrahedra and pyramids, with the quads they share kept whole or cut the same
  // way in the neighbour: none is left folded, and the volume stays closed and consistently
  // wound (a cap turned by its first corner alone ran the same way as its neighbours).
  //
  // Where a flat facet of the geometry spans three cells, caps are stacked along it with a quad
  // between each two whose corner on the facet lies on the line through two others: a pyramid on
  // that quad is flat in one diagonal split, so no split of a cap kept it whole, and the cap
  // beyond, not folded itself, could not pass the cut on (7 caps left on the large sphere).
  struct run_case {
    const char* name;
    double x;  // the sphere's centre along x
    double radius;
  };
  const std::vector<run_case> cases = {{"centred on the grid", 0.0, 1.0},
                                       {"off the grid's middle", 0.1, 1.0},
                                       {"large, off the grid's middle", 0.2, 1.4}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid has 32 cells across the sphere.
    const double cell = 2.0 * c.radius / 32;
    const std::string geo = model("sphere.geodef", {{true, {c.x, 0, 0}, c.radius, "SPH"}}, nullptr);
    const std::string out = path("folds.uns");
    ASSERT_EQ(run({"-marching_cubes", "-uniform", "-geodef", geo, "-minsize", "0.1", "-out", out}), 0) << output_;
    dual_mesh_ptr m = read(out);
    ASSERT_TRUE(m);
    EXPECT_GT(printed_count(output_, "Num. of folded hexas split"), 0) << output_;
    EXPECT_EQ(printed_count(output_, "Num. of folded hexas left"), -1) << output_;
    EXPECT_EQ(folded_hexas(m.get()), 0);
    // The sphere's distance, with its centre and radius from the case (a capture-free function).
    static double centre_x, radius;
    centre_x = c.x;
    radius = c.radius;
    const closure k = check_closure(
        m.get(),
        [](const vec3& p) {
          const double dx = p[0] - centre_x;
          return std::fabs(std::sqrt(dx * dx + p[1] * p[1] + p[2] * p[2]) - radius);
        },
        0.1 * cell);
    EXPECT_EQ(k.crowded, 0);
    EXPECT_EQ(k.same_way, 0);
    EXPECT_EQ(k.unpaired_edges, 0);
    EXPECT_EQ(k.off_geometry, 0) << "worst free-face node distance " << k.worst_gap;
  }
}

TEST_F(MarchingCubesRun, FoldedElementsAtAThinFrameAreCutOutAtTheWalls) {
  // The sides of a square frame are thinner than two cells of 0.05: the dual vertices on both
  // sides pass each other and 20 pyramids stayed inside out that no move mends, so the mesh was
  // refused. They go with the elements at their corners, which reach the walls: a dent of about
  // a cell, and a valid mesh of nearly the whole volume.
  const std::string out = path("frame.uns");
  ASSERT_EQ(run({"-marching_cubes", "-uniform", "-geodef", std::string(GB_TEST_DATA_DIR) + "/geodef/square_frame.geodef",
                 "-minsize", "0.05", "-out", out, "-ncpus", "1"}),
            0)
      << output_;
  EXPECT_NE(output_.find("Num. of folded elements cut out at the walls = "), std::string::npos) << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  // The box less the frame is 7.835.
  EXPECT_NEAR(r.volume, 7.835, 0.05);
}

TEST_F(MarchingCubesRun, CapsFoldedOnAFlatFacetAreSplitWithoutFlatPieces) {
  // A wedge's flat top and bottom span several cells: a cap folded there has its corners, and
  // the apex its split tried, in the facet's plane, and pieces of rounding volume only were kept
  // as positive (8 collapsed elements, refused).
  const std::string out = path("wedge.uns");
  ASSERT_EQ(run({"-marching_cubes", "-uniform", "-geodef", std::string(GB_TEST_DATA_DIR) + "/geodef/wedge.geodef",
                 "-minsize", "0.1", "-out", out, "-ncpus", "1"}),
            0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_EQ(r.non_positive, 0);
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  // The box less the wedge is 7.952.
  EXPECT_NEAR(r.volume, 7.952, 0.02);
}

TEST_F(MarchingCubesRun, NodesWhereASphereMeetsCoarserCellsAreFilled) {
  // Where the refinement round a sphere ends, a coarse cell reaches the sphere from 0.05 off it:
  // a node there has eight cut cells around it though it lies in the volume, and a node on a
  // coarse cell's face has four fine cells and the coarse one. The first made no element (a hole
  // of 0.011 that the wall shells closed over, written as valid), the second a pyramid whose base,
  // picked by its shape, took the coarse cell's point (folded onto a neighbour, refused).
  const char* fluid = "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\ndefine_model 0.5\n";
  const double r = 0.15;
  const std::string geo =
      model("sphere_at_level_change.geodef",
            {{false, {0, 0, 0}, 1.0, "FARFIELD"}, {true, {-0.6, 0, 0}, r, "BODY"}}, fluid);
  const std::string out = path("sphere_at_level_change.uns");
  ASSERT_EQ(run({"-marching_cubes", "-geodef", geo, "-minsize", "0.05", "-out", out, "-ncpus", "1"}), 0) << output_;
  const mesh_check::report rep = mesh_check::check_file(out);
  ASSERT_TRUE(rep.read) << rep.error;
  EXPECT_EQ(rep.non_positive, 0);
  EXPECT_TRUE(rep.failures.empty()) << ::testing::PrintToString(rep.failures);
  EXPECT_NEAR(rep.volume, 8.0 - 4.0 / 3.0 * M_PI * r * r * r, 0.004);
}

// A mesh written with exit 0 holds no element turned inside out. A box whose faces lie on the
// grid planes gives six-cell nodes whose cells share their point: the prisms on them, a side edge
// a point, are made again as the pyramids they are (they were written as non-positive prisms).
TEST_F(MarchingCubesRun, CollapsedPrismsAreWrittenAsThePyramidsTheyAre) {
  struct fold_case {
    const char* name;
    std::vector<body> bodies;
    const char* extra;
    const char* minsize;
  };
  const char* fluid = "material_point -0.9 -0.9 -0.9 name FLUID family FLUID\ndefine_model 0.5\n";
  const fold_case cases[] = {
      {"box_on_planes", {{false, {0, 0, 0}, 1.0, "FARFIELD"}, {false, {0.25, 0, 0}, 0.25, "BODY"}}, fluid, "0.1"},
      {"sphere", {{true, {0, 0, 0}, 1.0, "SPH"}}, nullptr, "0.1"},
  };
  for (const fold_case& c : cases) {
    const std::string geo = model(std::string(c.name) + ".geodef", c.bodies, c.extra);
    const std::string out = path(std::string(c.name) + ".uns");
    std::remove(out.c_str());
    ASSERT_EQ(run({"-marching_cubes", "-geodef", geo, "-minsize", c.minsize, "-out", out}), 0) << c.name << "\n"
                                                                                               << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << c.name << ": " << r.error;
    EXPECT_GT(r.of(HEXA_8), 0) << c.name;
    EXPECT_EQ(r.non_positive, 0) << c.name << ": " << ::testing::PrintToString(r.non_positive_of);
    EXPECT_TRUE(r.failures.empty()) << c.name << ": " << ::testing::PrintToString(r.failures);
  }
}

}  // namespace
}  // namespace gridbrick
