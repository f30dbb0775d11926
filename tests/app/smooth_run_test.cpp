// Pyramids and volume smoothing on the mesh of a real run: the sample model meshed with -uniform,
// read back, its two border layers of hexahedra split into tetrahedra (the border quads into
// triangles), pyramids made at the new hexahedron/tetrahedron interface, then the interior
// tetrahedral vertices perturbed and the hexa-core vector of smooth run on it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "program_run.h"
#include "geoprim/park_miller.h"
#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "quality/pyramid_quality.h"
#include "smoothing/smooth/gbsmooth_program.h"
#include "smoothing/smooth/pyramids.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

// Runs the mesher program once for the suite, keeps its output file in a temporary directory and
// checks pyramid creation and smoothing on the mesh read back from it. Data passes from that file
// into a mesh, through the border split, into the two commands and out as quality figures compared
// before and after. The commands take no mesh argument: they reach it through the global
// smooth_target_mesh, which has to be set before the first command and cleared before the mesh is
// destroyed. Element marks, set while hexahedra are still whole, decide what is split and which
// faces count as interface.
extern char** environ;

namespace gridbrick {
namespace {

// The directory, output path and result are static because one program run serves the whole suite.
// ran_ stays false when the directory cannot be made or the program exits with a nonzero status,
// and the test asserts it first.
class SmoothOfARealMesh : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/gb_smooth_run_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    out_ = dir_ + "/body.uns";
    const std::string log = dir_ + "/log.txt";
    ran_ = test::run_program(GRIDBRICK_EXE, {"-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                                     "-out", out_, "-uniform", "-minsize", "0.25"}, log) == 0;
    // The log has to go here: rmdir in the teardown removes only an empty directory, and the
    // teardown unlinks just the mesh file.
    unlink(log.c_str());
  }
  static void TearDownTestSuite() {
    unlink(out_.c_str());
    rmdir(dir_.c_str());
  }
  // The handle is closed whether or not the read succeeded. Vertex dimensions are then derived
  // from the elements, because the split and the perturbation use dim() to tell boundary from
  // interior vertices.
  template <class Mesh>
  static bool read(Mesh& m) {
    const df_handle h = df_open(out_.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    if (h < 0) return false;
    const int ok = read_domain_file(&m, h, &myprintf, 0, 0);
    if (!ok) std::printf("%s\n", df_last_error());
    (void)df_close(h);
    set_vertex_dims_from_elements(&m);
    return ok != 0;
  }
  static std::string dir_, out_;
  static bool ran_;
};
std::string SmoothOfARealMesh::dir_, SmoothOfARealMesh::out_;
bool SmoothOfARealMesh::ran_ = false;

vec3 at(const base_vertex* v) {
  vec3 p;
  v->get_double(p);
  return p;
}

// Hexahedra with a node on the boundary get mark 1, their vertex neighbours mark 2; both layers
// are split into six tetrahedra around the lowest-highest diagonal, and the boundary quads of
// split hexahedra into two triangles on their lowest-highest diagonal. Answers the number of
// hexahedron faces between a split and a kept hexahedron.
template <class Mesh>
int split_border_layers(Mesh& m) {
  // Elements are gathered first, since later loops free and create elements and so must not run
  // inside an enumeration of the mesh.
  std::vector<element*> hexas;
  (void)m.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &hexas);
  for (element* h : hexas) h->set_mark(0);
  for (element* h : hexas)
    for (int k = 0; k < 8; ++k)
      if (h->vert(k)->dim() < 3) h->set_mark(1);
  // Only mark 0 is raised to 2, and only hexahedra with mark 1 spread it, so the marking stops
  // after one further layer although it writes marks while walking the same list.
  for (element* h : hexas) {
    if (h->mark() != 1) continue;
    for (int k = 0; k < 8; ++k) {
      element* e = nullptr;
      for (int li = vertex_incidence_first(h->vert(k), e); e; li = vertex_incidence_next(e, li))
        if (e->type() == HEXA_8 && e->mark() == 0) e->set_mark(2);
    }
  }
  int interface = 0;
  // Corner numbers are bit codes, one bit per direction, and each row holds one bit fixed: {0, 2,
  // 4, 6} has bit 0 clear, {1, 3, 5, 7} has it set.
  static constexpr int faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  for (element* h : hexas) {
    // Kept hexahedra are skipped, so each interface face is counted once, from its split side.
    if (h->mark() == 0) continue;
    for (const auto& f : faces) {
      base_vertex* q[4] = {h->vert(f[0]), h->vert(f[1]), h->vert(f[2]), h->vert(f[3])};
      element* found[4];
      const int n = find_incident_elements(4, q, 4, found, nullptr);
      for (int i = 0; i < n; ++i)
        if (found[i] != h && found[i]->type() == HEXA_8 && found[i]->mark() == 0) ++interface;
    }
  }
  // Quads come before the hexahedra are replaced, because the test for splitting one looks for a
  // marked hexahedron on its four nodes.
  std::vector<element*> quads;
  (void)m.enumerate_elements(QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &quads);
  // Triangles and tetrahedra draw from this one counter, so no two new elements get the same
  // number.
  int number = 10000000;
  for (element* q : quads) {
    base_vertex* c[4] = {q->vert(0), q->vert(1), q->vert(2), q->vert(3)};
    element* found[4];
    const int n = find_incident_elements(4, c, 4, found, nullptr);
    bool split = false;
    for (int i = 0; i < n; ++i) split = split || (found[i]->type() == HEXA_8 && found[i]->mark() != 0);
    if (!split) continue;
    int low = 0;
    for (int k = 1; k < 4; ++k) {
      const vec3 a = at(c[k]), b = at(c[low]);
      if (a.pt[0] + a.pt[1] + a.pt[2] < b.pt[0] + b.pt[1] + b.pt[2]) low = k;
    }
    // Corners are bit-coded, so 3 - low is the opposite corner and flipping one bit gives a side
    // neighbour: low = 1 gives high = 2, o1 = 0, o2 = 3. The two triangles run along the diagonal
    // in opposite directions, which gives them the same orientation.
    const int high = 3 - low, o1 = low ^ 1, o2 = low ^ 2;
    const int family = q->id();
    q->disconnect(0);
    m.free_element(q);
    base_vertex* t1[3] = {c[low], c[o1], c[high]};
    base_vertex* t2[3] = {c[low], c[high], c[o2]};
    m.new_element(TRI_3)->connect(t1, number++, family);
    m.new_element(TRI_3)->connect(t2, number++, family);
  }
  // Each permutation is an order of setting the three corner bits, hence a path along edges from
  // corner 0 to corner 7. {1, 0, 2} gives c1 = 2 and c2 = 3, the tetrahedron 0, 2, 3, 7.
  static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (element* h : hexas) {
    if (h->mark() == 0) continue;
    base_vertex* c[8];
    for (int k = 0; k < 8; ++k) c[k] = h->vert(k);
    const int family = h->id();
    h->disconnect(0);
    m.free_element(h);
    for (const auto& p : perms) {
      const int c1 = 1 << p[0], c2 = c1 | (1 << p[1]);
      base_vertex* t[4] = {c[0], c[c1], c[c2], c[7]};
      // Odd permutations give the opposite orientation to even ones, so some need two nodes
      // exchanged to get a positive volume.
      if (vec3_tet_volume6(at(t[0]), at(t[1]), at(t[2]), at(t[3])) < 0.0) std::swap(t[2], t[3]);
      m.new_element(TETRA_4)->connect(t, number++, family);
    }
  }
  return interface;
}

// With no element of the type, worst stays 2.0 and bad stays 0, so only n tells an empty result
// from a good one.
struct quality_stats {
  double worst = 2.0;
  int bad = 0;
  int n = 0;
};
quality_stats stats_of(unstruct_mesh& m, int type) {
  quality_stats s;
  // The callback is a captureless lambda, so the type and the result both travel through its one
  // pointer argument.
  struct pack {
    quality_stats* s;
    int type;
  } p{&s, type};
  (void)m.enumerate_elements(
      type,
      [](element* e, void* u) {
        auto* pk = static_cast<pack*>(u);
        double q;
        if (pk->type == TETRA_4) {
          q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
        } else {
          vec3 pts[5];
          for (int k = 0; k < 5; ++k) e->vert(k)->get_double(pts[k]);
          q = pyramid_quality(pts, 0);
        }
        pk->s->worst = std::min(pk->s->worst, q);
        pk->s->n += 1;
        if (q <= 0.0) pk->s->bad += 1;
      },
      &p);
  return s;
}

// The words are taken by value to give the command writable strings that live through the call.
// The closing null is not counted in argc.
int run_words(std::vector<std::string> w, int (*cmd)(int, char**, FILE*, printer_fn)) {
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  argv.push_back(nullptr);
  return cmd(int(w.size()), argv.data(), nullptr, &silent_printer);
}

template <class Mesh>
void pyramids_then_hexacore_vector() {
  Mesh m;
  ASSERT_TRUE(SmoothOfARealMesh::read(m));
  const int interface = split_border_layers(m);
  ASSERT_GT(interface, 0);
  smooth_target_mesh = &m;
  EXPECT_EQ(run_words({"create_pyramids", "-no_smooth", "-freeze_sfmesh"}, &create_pyramids), 0);
  const quality_stats pyr = stats_of(m, PYRA_5);
  EXPECT_EQ(pyr.n, interface) << "one pyramid per interface quad";
  EXPECT_EQ(pyr.bad, 0);
  EXPECT_EQ(stats_of(m, TETRA_4).bad, 0);
  // Every pyramid base is a hexahedron face and every side a tetrahedron face.
  (void)m.enumerate_elements(
      PYRA_5,
      [](element* e, void*) {
        // Pyramid base nodes run around the perimeter while the face search takes bit-coded quad
        // order, hence 3 before 2. The expected two elements are the pyramid itself and its
        // neighbour.
        base_vertex* base[4] = {e->vert(0), e->vert(1), e->vert(3), e->vert(2)};
        element* found[4];
        EXPECT_EQ(find_incident_elements(4, base, 4, found, nullptr), 2);
        for (int k = 0; k < 4; ++k) {
          base_vertex* side[3] = {e->vert(k), e->vert((k + 1) % 4), e->vert(4)};
          element* f[4];
          EXPECT_EQ(find_incident_elements_triangle(side, 4, f), 2);
        }
      },
      nullptr);

  // Perturb the vertices that only tetrahedra touch.
  struct perturb {
    park_miller rng{23};
  } pr;
  (void)m.enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* p = static_cast<perturb*>(u);
        if (v->dim() != 3) return;
        element* e = nullptr;
        double h = 1e30;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
          // One element of another type is enough to leave the vertex alone, which keeps pyramid
          // and boundary nodes in place.
          if (e->type() != TETRA_4) return;
          for (int k = 0; k < 4; ++k)
            if (e->vert(k) != v) h = std::min(h, at(v).dist(at(e->vert(k))));
        }
        // A vertex without elements would arrive here with h still 1e30 and be thrown far away.
        if (!v->first()) return;
        vec3 q = at(v);
        // A draw of 0 shifts the coordinate by -0.1 h and one of 32767 by +0.1 h. h is measured on
        // current positions, including neighbours already moved.
        for (double& c : q.pt) c += 0.1 * h * (2.0 * (p->rng.next() / 32767.0) - 1.0);
        v->set_position(q);
      },
      &pr);
  // Keep only perturbations that leave the tetrahedra valid, so the smoother starts from a valid mesh.
  const quality_stats tet0 = stats_of(m, TETRA_4);
  ASSERT_EQ(tet0.bad, 0) << "the perturbation is a tenth of the shortest edge";
  const quality_stats pyr0 = stats_of(m, PYRA_5);
  std::vector<std::pair<base_vertex*, vec3>> tri_nodes;
  (void)m.enumerate_elements(
      TRI_3,
      [](element* e, void* u) {
        for (int k = 0; k < 3; ++k)
          static_cast<std::vector<std::pair<base_vertex*, vec3>>*>(u)->emplace_back(e->vert(k), at(e->vert(k)));
      },
      &tri_nodes);
  EXPECT_EQ(run_words({"smooth_elements", "0.20", "5", "smooth", "TETRA_4", "freeze", "QUAD_4", "freeze", "TRI_3",
                       "float", "HEXA_8", "freeze", "PENTA_6", "smooth", "PYRA_5", "prism_warp_weight", "0.5"},
                      &smooth),
            0);
  const quality_stats tet1 = stats_of(m, TETRA_4), pyr1 = stats_of(m, PYRA_5);
  EXPECT_GT(tet1.worst, tet0.worst);
  // The apex models weigh a pyramid against the tetrahedra around its apex, so a pyramid better
  // than its neighbours may give some of its quality up; the worst element of the two types rises.
  EXPECT_GT(std::min(tet1.worst, pyr1.worst), std::min(tet0.worst, pyr0.worst))
      << tet0.worst << " " << pyr0.worst << " -> " << tet1.worst << " " << pyr1.worst;
  EXPECT_EQ(tet1.bad, 0);
  EXPECT_EQ(pyr1.bad, 0);
  // The comparison is exact because a frozen node should keep its very coordinates. Nodes shared
  // by several triangles are simply checked more than once.
  for (const auto& t : tri_nodes) {
    const vec3 now = at(t.first);
    EXPECT_TRUE(now.pt[0] == t.second.pt[0] && now.pt[1] == t.second.pt[1] && now.pt[2] == t.second.pt[2])
        << "a TRI_3 node moved";
  }
  // m is local to this function, so its queues and the global pointer to it are dropped before it
  // goes out of scope.
  remove_mesh_queues(&m);
  smooth_target_mesh = nullptr;
}

TEST_F(SmoothOfARealMesh, PyramidsAtTheSplitBorderThenTheHexaCoreVector) {
  ASSERT_TRUE(ran_);
  pyramids_then_hexacore_vector<std_mesh>();
}


}  // namespace
}  // namespace gridbrick
