// The boundary faces of a body-fitted mesh: open hexahedron faces on the boundary get shells of
// the family (none on a shared face, a face already covered, or a face with a volume vertex), the
// vertices of "BOUNDARY" shells go onto the nearest box plane, and an inner layer vertex left on a
// shell goes half way between its partner and its shell neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/boundary_faces.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/std_mesh.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_fill_printed;
int capture_fill(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_fill_printed += buf;
  return n;
}

class BoundaryFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    run_ = new CartMesh();
    run_->uns_mesh = mesh_;
    for (int a = 0; a < 3; ++a) {
      run_->resolved.bbox[0][a] = -1.0;
      run_->resolved.bbox[1][a] = 1.0;
    }
  }
  void TearDown() override {
    delete run_;
    std_mesh_delete(mesh_);
  }
  base_vertex* vertex(double x, double y, double z, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(dim);
    v->set_mark(0);
    v->set_extnum(-1);
    return v;
  }
  element* make(int type, base_vertex** v, int family) {
    element* e = mesh_->new_element(type);
    e->connect(v, number_++, family);
    return e;
  }
  // Two unit cubes side by side along x, all corners surface vertices: 3 x 2 x 2 grid points.
  void two_hexas() {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) g_[i][j][k] = vertex(i, j, k, 2);
    for (int h = 0; h < 2; ++h) {
      base_vertex* c[8];
      for (int n = 0; n < 8; ++n) c[n] = g_[h + (n & 1)][(n >> 1) & 1][(n >> 2) & 1];
      hexas_[h] = make(HEXA_8, c, 1);
    }
  }
  // Two unit cubes along x with a slit between them: the first over [0, 1], the second from
  // right_x to 2 on nodes of its own, each side of the slit covered by a shell of cover_family.
  struct slit {
    element* first;
    element* second;
    base_vertex* left[2][2];
    base_vertex* right[2][2];
  };
  slit slit_cubes(double right_x, int dim, int second_family, int cover_family) {
    slit s{};
    base_vertex* a[2][2];
    base_vertex* b[2][2];
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        a[j][k] = vertex(0, j, k, dim);
        s.left[j][k] = vertex(1, j, k, dim);
        s.right[j][k] = vertex(right_x, j, k, dim);
        b[j][k] = vertex(2, j, k, dim);
      }
    base_vertex* c1[8];
    base_vertex* c2[8];
    for (int n = 0; n < 8; ++n) {
      const int j = (n >> 1) & 1, k = (n >> 2) & 1;
      c1[n] = (n & 1) ? s.left[j][k] : a[j][k];
      c2[n] = (n & 1) ? b[j][k] : s.right[j][k];
    }
    s.first = make(HEXA_8, c1, 1);
    s.second = make(HEXA_8, c2, second_family);
    base_vertex* cover1[4] = {s.left[0][0], s.left[1][0], s.left[0][1], s.left[1][1]};  // bit-coded
    base_vertex* cover2[4] = {s.right[0][0], s.right[1][0], s.right[0][1], s.right[1][1]};
    (void)make(QUAD_4, cover1, cover_family);
    (void)make(QUAD_4, cover2, cover_family);
    return s;
  }
  int quads_of(int family) {
    int n = 0;
    struct count {
      int family;
      int* n;
    } c{family, &n};
    (void)mesh_->enumerate_elements(QUAD_4, [](element* e, void* u) {
      auto* p = static_cast<count*>(u);
      if (e->id() == p->family) ++*p->n;
    }, &c);
    return n;
  }
  std_mesh* mesh_ = nullptr;
  CartMesh* run_ = nullptr;
  base_vertex* g_[3][2][2] = {};
  element* hexas_[2] = {};
  int number_ = 0;
};

TEST_F(BoundaryFaces, OpenFacesOfSurfaceVerticesGetShells) {
  const struct {
    const char* name;
    bool shell_on_end;    // the face x = 0 already has a shell
    bool volume_vertex;   // the corner (2, 1, 1) is a volume vertex
    int expect;
  } cases[] = {
      // 12 faces, 2 of them the shared one: 10 open faces.
      {"all open", false, false, 10},
      {"one face covered", true, false, 9},
      // The corner lies on three open faces of the second cube.
      {"a volume vertex", false, true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    two_hexas();
    if (c.shell_on_end) {
      base_vertex* f[4] = {g_[0][0][0], g_[0][1][0], g_[0][0][1], g_[0][1][1]};
      (void)make(QUAD_4, f, 4);
    }
    if (c.volume_vertex) g_[2][1][1]->set_dim(3);
    for (element* h : hexas_) cover_open_boundary_faces(*mesh_, h, 7);
    EXPECT_EQ(quads_of(7), c.expect);
    // A second covering finds nothing left open.
    for (element* h : hexas_) cover_open_boundary_faces(*mesh_, h, 7);
    EXPECT_EQ(quads_of(7), c.expect);
  }
}

TEST_F(BoundaryFaces, BoxShellVerticesGoOntoTheNearestBoxPlane) {
  // A "BOUNDARY" shell whose corners lie a little inside the plane x = -1; its corner (-0.98,
  // 0.99, 0) is nearer to y = 1 than to x = -1 and goes there instead.
  mesh_->set_family_name(3, "BOUNDARY");
  base_vertex* q[4] = {vertex(-0.95, 0, 0, 2), vertex(-0.97, 0.5, 0, 2), vertex(-0.96, 0, 0.5, 2),
                       vertex(-0.98, 0.99, 0.5, 2)};
  (void)make(QUAD_4, q, 3);
  base_vertex* off = vertex(-0.9, 0.2, 0.2, 2);
  base_vertex* o[4] = {off, vertex(-0.9, 0.4, 0.2, 2), vertex(-0.9, 0.2, 0.4, 2), vertex(-0.9, 0.4, 0.4, 2)};
  (void)make(QUAD_4, o, 5);
  EXPECT_EQ(set_boundary_faces(*run_, -1), 0);
  EXPECT_DOUBLE_EQ(q[0]->position()[0], -1.0);
  EXPECT_DOUBLE_EQ(q[1]->position()[0], -1.0);
  EXPECT_DOUBLE_EQ(q[2]->position()[0], -1.0);
  EXPECT_DOUBLE_EQ(q[3]->position()[0], -0.98);
  EXPECT_DOUBLE_EQ(q[3]->position()[1], 1.0);
  // Shells of other families stay where they are.
  EXPECT_DOUBLE_EQ(off->position()[0], -0.9);
}

TEST_F(BoundaryFaces, InnerLayerVertexOnAShellGoesBetweenPartnerAndNeighbour) {
  // A shell the layer did not replace: v, now a volume vertex, sits at (0, 0, 0.2) with its layer
  // partner at the old place (0, 0, 0); its shell neighbours along edges are u1 (1, 0, 0) and u2
  // (0, 1, 0), the opposite corner (1, 1, 0).
  base_vertex* v = vertex(0, 0, 0.2, 3);
  base_vertex* u1 = vertex(1, 0, 0, 2);
  base_vertex* u2 = vertex(0, 1, 0, 2);
  base_vertex* far = vertex(1, 1, 0, 2);
  base_vertex* s[4] = {v, u1, u2, far};
  (void)make(QUAD_4, s, 5);
  std::vector<base_vertex*> partners = {vertex(0, 0, 0, 2)};
  v->set_extnum(0);
  snap_boundary_vertex(*run_, v, 0, -1, &partners);
  // The last edge neighbour in the shell's order is u2: half way between it and the partner.
  const vec3 p = v->position();
  EXPECT_DOUBLE_EQ(p[0], 0.0);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(p[2], 0.0);
  EXPECT_EQ(v->mark(), 1);
  // Once marked it moves no more; without partners nothing moves.
  snap_boundary_vertex(*run_, v, 1, -1, &partners);
  EXPECT_DOUBLE_EQ(v->position()[1], 0.5);
  v->set_mark(0);
  v->set_position(vec3(0, 0, 0.2));
  snap_boundary_vertex(*run_, v, 1, -1, nullptr);
  EXPECT_DOUBLE_EQ(v->position()[2], 0.2);
}

// The two passes of a whole run: a layer vertex whose shell neighbours along edges are all volume
// vertices moves only in the second, half way to the shell's opposite corner; a vertex on no shell
// stays, and answers so.
TEST_F(BoundaryFaces, SecondPassTakesTheOppositeCornerOfALayerVertexShell) {
  base_vertex* v = vertex(0, 0, 0.2, 3);
  base_vertex* s[4] = {v, vertex(1, 0, 0, 3), vertex(0, 1, 0, 3), vertex(1, 1, 0, 2)};
  (void)make(QUAD_4, s, 5);
  base_vertex* lone = vertex(3, 3, 3, 3);
  lone->set_extnum(0);
  std::vector<base_vertex*> partners = {vertex(0, 0, 0, 2)};
  v->set_extnum(0);
  EXPECT_FALSE(snap_boundary_vertex(*run_, lone, 0, -1, &partners));
  EXPECT_TRUE(snap_boundary_vertex(*run_, v, 0, -1, &partners));
  EXPECT_DOUBLE_EQ(v->position()[2], 0.2);  // the first pass has no edge neighbour to take
  EXPECT_EQ(set_boundary_faces(*run_, 5, &partners), 0);
  const vec3 p = v->position();
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(p[2], 0.0);
  EXPECT_DOUBLE_EQ(lone->position()[0], 3.0);
}

// Before the fill: two corners of one element at one point (the dual mesh puts several on a sharp
// corner of the geometry) become one node, so the filler gets no wall triangle without area: the
// element with the zero-length edge goes (its place is left to the fill), the shell quad on it
// becomes the triangle of its three other corners, the bar along that edge goes. Nodes at one
// point that no element holds together stay apart.
TEST_F(BoundaryFaces, CornersOfOneElementAtOnePointBecomeOneNodeBeforeTheFill) {
  two_hexas();
  // The second cube's edge x = 2, y = 1 collapsed to its lower end.
  g_[2][1][1]->set_position(g_[2][1][0]->position());
  base_vertex* side[4] = {g_[2][0][0], g_[2][1][0], g_[2][0][1], g_[2][1][1]};  // bit-coded
  (void)make(QUAD_4, side, 2);
  base_vertex* edge[2] = {g_[2][1][0], g_[2][1][1]};
  (void)make(BAR_2, edge, 3);
  base_vertex* apart = vertex(0, 0, 0, 2);  // at the first cube's corner, on no element with it
  (void)make(NODE, &apart, 4);
  auto nodes = [this]() {
    int n = 0;
    (void)mesh_->enumerate_vertices([](base_vertex*, void* u) { ++*static_cast<int*>(u); }, &n);
    return n;
  };
  const int nodes_before = nodes();

  EXPECT_EQ(merge_coincident_vertices(*mesh_), 1);
  EXPECT_EQ(nodes(), nodes_before - 1);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 1);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 0);
  EXPECT_EQ(mesh_->n_elements(BAR_2), 0);
  EXPECT_EQ(mesh_->n_elements(NODE), 1);
  ASSERT_EQ(mesh_->n_elements(TRI_3), 1);
  struct found {
    element* tri = nullptr;
  } f;
  (void)mesh_->enumerate_elements(TRI_3, [](element* e, void* u) { static_cast<found*>(u)->tri = e; }, &f);
  EXPECT_EQ(f.tri->id(), 2);
  // The triangle's corners are three distinct nodes of the quad, in the quad's turn.
  const vec3 a = f.tri->vert(0)->position(), b = f.tri->vert(1)->position(), c = f.tri->vert(2)->position();
  EXPECT_GT((b - a).cross(c - a).length(), 0.5);
  EXPECT_GT((b - a).cross(c - a)[0], 0.0);
  EXPECT_EQ(merge_coincident_vertices(*mesh_), 0);
}

// Before the fill: a slit between two cubes, the second cube's face on it made of nodes of its own
// at the first cube's corners (the fitting can bring two vertices of a cell split at a sharp edge
// onto one point), each side covered by a shell of the volume's family. The filler cannot close
// walls that meet at two nodes at one point: the nodes become one, the cubes share the face, and
// both covers (no wall any more) go. A node at a corner that lies on no wall stays apart.
TEST_F(BoundaryFaces, NodesOfTwoElementsAtOnePointOnWallsBecomeOneNode) {
  const slit cubes = slit_cubes(1.0, 3, 1, 1);
  element* h1 = cubes.first;
  element* h2 = cubes.second;
  base_vertex* inner = vertex(0.5, 0.5, 0.5, 3);
  base_vertex* also = vertex(0.5, 0.5, 0.5, 3);
  (void)make(NODE, &inner, 4);
  (void)make(NODE, &also, 4);

  EXPECT_EQ(merge_coincident_vertices(*mesh_), 4);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 0);
  EXPECT_EQ(mesh_->n_elements(NODE), 2);
  base_vertex* face[4] = {h1->vert(1), h1->vert(3), h1->vert(5), h1->vert(7)};
  element* found[3];
  EXPECT_EQ(find_incident_elements(4, face, 3, found, nullptr), 2);
  for (int n = 0; n < 8; n += 2) EXPECT_EQ(h2->vert(n), h1->vert(n + 1));
  EXPECT_EQ(merge_coincident_vertices(*mesh_), 0);
}

// The same slit between two materials' cubes (the two sides of an internal wall) stays before the
// fill: joined there, the covers of its sides would meet the box's walls four at an edge, and the
// repair of multiple edges after the fill would take the elements there away with their volume.
TEST_F(BoundaryFaces, NodesOfTwoMaterialsAtOnePointStayApartBeforeTheFill) {
  const slit cubes = slit_cubes(1.0, 3, 2, 1);

  EXPECT_EQ(merge_coincident_vertices(*mesh_), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
  EXPECT_EQ(quads_of(1), 2);
  for (int n = 0; n < 8; n += 2) EXPECT_NE(cubes.second->vert(n), cubes.first->vert(n + 1));
}

// The geometry holds its points in single precision: the fitting can put the nodes of two cells
// on one corner of it a float's rounding apart rather than at one point. Before the fill they are
// one point as much as nodes at exactly one point are (the filler takes the slivers between them
// for walls that cross); nodes a hundredth apart stay apart.
TEST_F(BoundaryFaces, NodesOfTwoElementsAFloatsRoundingApartOnWallsBecomeOneNodeBeforeTheFill) {
  const struct {
    const char* name;
    double right_x;
    int joined;
    int quads_left;
  } table[] = {
      {"a float's rounding apart", 1.0 + 1e-7, 4, 0},
      {"a hundredth apart", 1.01, 0, 2},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    (void)slit_cubes(c.right_x, 3, 1, 1);

    EXPECT_EQ(merge_coincident_vertices(*mesh_), c.joined);
    EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
    EXPECT_EQ(quads_of(1), c.quads_left);
    EXPECT_EQ(merge_coincident_vertices(*mesh_), 0);
  }
}

// A sliver wall triangle whose two corners are a float's rounding apart, between two walls of one
// family that then lie on one another (the covers of the two sides of a slit): the corners become
// one node, the sliver has no area and goes, and so do both covers, which bound nothing.
TEST_F(BoundaryFaces, CoversOfASlitClosedByTheMergeBeforeTheFillGo) {
  base_vertex* p = vertex(0, 0, 0, 2);
  base_vertex* q = vertex(0, 1e-8, 0, 2);
  base_vertex* b = vertex(1, 0, 0, 2);
  base_vertex* c = vertex(0, 0, 1, 2);
  base_vertex* sliver[3] = {p, q, b};
  base_vertex* one[3] = {p, b, c};
  base_vertex* other[3] = {q, c, b};
  for (base_vertex** t : {sliver, one, other}) (void)make(TRI_3, t, 1);

  EXPECT_EQ(merge_coincident_vertices(*mesh_), 1);
  EXPECT_EQ(mesh_->n_elements(TRI_3), 0);
}

// Two cubes along x meet across a slit that is one point at one end and open at the other: they
// share the hinge edge at y = 0, the second's nodes at (1, 1, 0) lie on the first's, and its
// corner at (1, 1, 1) stands open_x off the first's. The faces are covered as walls, but for
// those at y = 0 (the slit's tip is inside the mesh, the hinge one edge of its two covers only).
// Joined at the closed end alone, the slit's two covers still differ in the far corner
// and stay, and four shells meet at the edge from that end to the hinge (the multiple-edge repair
// after the fill then takes the elements there away). Where the far end is narrow it closes too
// (the first's corner stays, the second's moves onto it) and the covers go; where it is wide the
// slit stays open, its nodes apart.
TEST_F(BoundaryFaces, ASlitClosedAtOneEndIsClosedWholeOrNotAtAllBeforeTheFill) {
  const struct {
    const char* name;
    double open_x;
    int merged;
    int quads_left;
    bool shared;
  } table[] = {
      {"narrow far end", 1.1, 2, 8, true},
      {"wide far end", 1.5, 0, 10, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    base_vertex* first[8];
    base_vertex* second[8];
    for (int n = 0; n < 8; ++n) first[n] = vertex(n & 1, (n >> 1) & 1, (n >> 2) & 1, 2);
    for (int n = 0; n < 8; ++n) {
      const int y = (n >> 1) & 1, z = (n >> 2) & 1;
      if (n & 1) second[n] = vertex(2, y, z, 2);
      else if (y == 0) second[n] = first[n + 1];  // the hinge
      else if (z == 0) second[n] = vertex(1, 1, 0, 2);  // at one point with the first's corner
      else second[n] = vertex(c.open_x, 1, 1, 2);
    }
    element* h1 = make(HEXA_8, first, 1);
    element* h2 = make(HEXA_8, second, 1);
    for (base_vertex** h : {first, second})
      for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
          if (axis == 1 && side == 0) continue;
          base_vertex* face[4];
          int m = 0;
          for (int n = 0; n < 8; ++n)
            if (((n >> axis) & 1) == side) face[m++] = h[n];
          (void)make(QUAD_4, face, 1);
        }

    EXPECT_EQ(merge_coincident_vertices(*mesh_), c.merged);
    EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
    EXPECT_EQ(quads_of(1), c.quads_left);
    base_vertex* face[4] = {h1->vert(1), h1->vert(3), h1->vert(5), h1->vert(7)};
    element* found[3];
    const int n = std::min(find_incident_elements(4, face, 3, found, nullptr), 3);
    EXPECT_EQ(std::count_if(found, found + n, [](const element* e) { return e->topo_dim() == 3; }) == 2, c.shared);
    // No wall edge carries more than two shells.
    int most = 0;
    (void)mesh_->enumerate_elements(QUAD_4, [](element* q, void* u) {
      static constexpr int k_sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
      for (const auto& side : k_sides) {
        element* around[16];
        const int n = std::min(find_edge_elements(q->vert(side[0]), q->vert(side[1]), around, 16), 16);
        int quads = 0;
        for (int k = 0; k < n; ++k) quads += around[k]->type() == QUAD_4;
        *static_cast<int*>(u) = std::max(*static_cast<int*>(u), quads);
      }
    }, &most);
    EXPECT_LE(most, 2);
    for (int n = 0; n < 8; ++n) EXPECT_GT(h2->vert(n)->position()[0], 0.5);
  }
}

// A hexahedron split on a hole whose pyramids all went leaves, between two of them, a fin of two
// shells of the volume's family on one face that no volume element holds: the filler finds it
// filled on both sides. Both go, with the node only they held. A pair on a cube's face (a cover
// on each side of a volume element's face), a pair of two families, and a lone shell stay.
TEST_F(BoundaryFaces, ShellPairsOnAFaceOfNoVolumeElementGoBeforeTheFill) {
  two_hexas();
  auto tri = [this](base_vertex* a, base_vertex* b, base_vertex* c, int family) {
    base_vertex* t[3] = {a, b, c};
    return make(TRI_3, t, family);
  };
  // The fin: in the open, on two of the cubes' corners and a node of its own.
  base_vertex* tip = vertex(1, -0.5, 0.5, 3);
  (void)tri(g_[1][0][0], tip, g_[1][0][1], 1);
  (void)tri(g_[1][0][1], tip, g_[1][0][0], 1);
  // Two covers on the first cube's face x = 0.
  base_vertex* face[4] = {g_[0][0][0], g_[0][1][0], g_[0][0][1], g_[0][1][1]};  // bit-coded
  (void)make(QUAD_4, face, 1);
  (void)make(QUAD_4, face, 1);
  // A fin of two families, and a lone shell, in the open.
  base_vertex* other = vertex(2, -0.5, 0.5, 3);
  (void)tri(g_[2][0][0], other, g_[2][0][1], 1);
  (void)tri(g_[2][0][1], other, g_[2][0][0], 2);
  base_vertex* lone = vertex(0, -0.5, 0.5, 3);
  (void)tri(g_[0][0][0], lone, g_[0][0][1], 1);
  auto nodes = [this]() {
    int n = 0;
    (void)mesh_->enumerate_vertices([](base_vertex*, void* u) { ++*static_cast<int*>(u); }, &n);
    return n;
  };
  const int nodes_before = nodes();

  EXPECT_EQ(drop_unbounded_shell_pairs(*mesh_), 2);
  EXPECT_EQ(mesh_->n_elements(TRI_3), 3);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 2);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
  EXPECT_EQ(nodes(), nodes_before - 1);
  EXPECT_EQ(drop_unbounded_shell_pairs(*mesh_), 0);
}

// After the dual road's fitting: the same slit with wall covers (a wall family, not the volume's)
// and a feature point on each side's corner. Where nothing fills the mesh afterwards, the nodes
// at one point (or a unit in the last place apart) become one and the covers go; between two
// materials one of the two covers stays as their wall; nodes a hundredth apart stay apart.
TEST_F(BoundaryFaces, WallNodesOfTheDualRoadAtOnePointBecomeOneNode) {
  struct join_case {
    const char* name;
    double right_x;  // where the second cube's face lies
    int second_family;
    int joined;
    int quads_left;
  };
  const join_case table[] = {
      {"at one point, one material", 1.0, 1, 4, 0},
      {"a unit in the last place apart", std::nextafter(1.0, 2.0), 1, 4, 0},
      {"at one point between two materials", 1.0, 3, 4, 1},
      {"a hundredth apart", 1.01, 1, 0, 2},
  };
  for (const join_case& c : table) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    slit cubes = slit_cubes(c.right_x, 2, c.second_family, 2);
    (void)make(NODE, &cubes.left[0][0], 4);
    (void)make(NODE, &cubes.right[0][0], 4);

    EXPECT_EQ(join_coincident_wall_nodes(*mesh_), c.joined);
    EXPECT_EQ(mesh_->n_elements(HEXA_8), 2);
    EXPECT_EQ(quads_of(2), c.quads_left);
    EXPECT_EQ(mesh_->n_elements(NODE), c.joined > 0 ? 1 : 2);
    EXPECT_EQ(join_coincident_wall_nodes(*mesh_), 0);
  }
}

// A fan of five prisms about the z axis, 15 degrees each, that share their spokes: each spoke is
// a planar quad concave at its outer top corner (its corners (0, 0), (1, 0), (0.3, 0.3), (0, 1) in
// radius and height), on which no pyramid the filler puts is positive. The first spoke is open on
// a hole, the last is covered by a shell. Each growth of the hole takes the prism behind the open
// spoke and opens the next; after four the last prism is still there, and the fill is refused
// naming it, before the filler is run.
TEST_F(BoundaryFaces, HoleFillTakesElementsBehindFacesNoCapSitsOnThenNamesTheRest) {
  const printer_fn saved = message_print_fn;
  message_print_fn = capture_fill;
  g_fill_printed.clear();
  base_vertex* axis[2] = {vertex(0, 0, 0, 2), vertex(0, 0, 1, 2)};
  base_vertex* bottom[6];
  base_vertex* top[6];
  for (int k = 0; k < 6; ++k) {
    const double a = k * M_PI / 12;
    bottom[k] = vertex(std::cos(a), std::sin(a), 0, 2);
    top[k] = vertex(0.3 * std::cos(a), 0.3 * std::sin(a), 0.3, 2);
  }
  for (int k = 0; k < 5; ++k) {
    base_vertex* prism[6] = {axis[0], bottom[k], bottom[k + 1], axis[1], top[k], top[k + 1]};
    (void)make(PENTA_6, prism, 1);
  }
  base_vertex* last_spoke[4] = {axis[0], bottom[5], axis[1], top[5]};  // bit-coded
  (void)make(QUAD_4, last_spoke, 2);

  EXPECT_NE(fill_bad_hexa_holes(*run_), 0);
  message_print_fn = saved;
  EXPECT_EQ(mesh_->n_elements(PENTA_6), 1);
  EXPECT_NE(g_fill_printed.find("Error: 1 elements have a quadrilateral face on the holes"), std::string::npos)
      << g_fill_printed;
  // The last prism (numbered 4), the one left.
  EXPECT_NE(g_fill_printed.find("  PENTA_6 4 at ("), std::string::npos) << g_fill_printed;
  EXPECT_EQ(g_fill_printed.find("Running tetra fill command"), std::string::npos) << g_fill_printed;
}

}  // namespace
}  // namespace gridbrick
