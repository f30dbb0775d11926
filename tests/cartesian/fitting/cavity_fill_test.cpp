// Delete-and-fill of folded volume elements: the cavity around them is filled from one new vertex,
// the mesh keeps its volume and its boundary and passes the audit; an element no cavity mends is
// left as it was.
#include "cartesian/fitting/cavity_fill.h"

#include <string>
#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {
namespace {

bool folded(const element* e) {
  vec3 c[8];
  for (int i = 0; i < e->n_verts(); ++i) c[i] = e->vert(i)->position();
  return !volume_corners_positive(e->type(), c);
}

std::vector<element*> folded_elements(unstruct_mesh& uns) {
  std::vector<element*> out;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() == 3 && folded(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &out);
  return out;
}

// The audit finds nothing wrong with the mesh after a fill; its volume goes to *volume.
void expect_whole_and_sound(unstruct_mesh& uns, double* volume) {
  mesh_view view;
  std::string why;
  ASSERT_EQ(mesh_view_from_mesh(uns, view, &why), 0) << why;
  const mesh_audit a = audit_mesh(view, audit_options{});
  EXPECT_EQ(a.non_positive.n, 0);
  EXPECT_EQ(a.collapsed.n, 0);
  EXPECT_EQ(a.negative_face_pyramids.n, 0);
  EXPECT_EQ(a.open_faces.n, 0);
  EXPECT_EQ(a.overshared_faces.n, 0);
  EXPECT_EQ(a.same_side_faces.n, 0);
  EXPECT_EQ(a.orphan_shells.n, 0);
  EXPECT_EQ(a.unused_nodes.n, 0);
  *volume = a.volume;
}

// A block of nx x ny x nz unit hexahedra (family 1) with quad shells (family 2) on its outer faces.
class CavityFill : public test_models::MesherMeshTest {
 protected:
  void block(int nx, int ny, int nz) {
    nx_ = nx;
    ny_ = ny;
    nodes_.assign(static_cast<std::size_t>((nx + 1) * (ny + 1) * (nz + 1)), nullptr);
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const bool outer = i == 0 || j == 0 || k == 0 || i == nx || j == ny || k == nz;
          nodes_[index(i, j, k)] = vertex(i, j, k, outer ? 2 : 3);
        }
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          base_vertex* c[8];
          for (int b = 0; b < 8; ++b) c[b] = node(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
          element* h = mesh_->uns_mesh->new_element(HEXA_8);
          h->connect(c, 0, 1);
        }
    // The outer faces, bit-coded (two edge directions u and v from the first corner).
    auto quad = [&](int i, int j, int k, int axis) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      base_vertex* q[4];
      for (int b = 0; b < 4; ++b) {
        int at[3] = {i, j, k};
        at[u] += b & 1;
        at[v] += (b >> 1) & 1;
        q[b] = node(at[0], at[1], at[2]);
      }
      element* s = mesh_->uns_mesh->new_element(QUAD_4);
      s->connect(q, 0, 2);
    };
    const int n[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; ++axis) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int side = 0; side < 2; ++side)
        for (int a = 0; a < n[u]; ++a)
          for (int b = 0; b < n[v]; ++b) {
            int at[3];
            at[axis] = side * n[axis];
            at[u] = a;
            at[v] = b;
            quad(at[0], at[1], at[2], axis);
          }
    }
  }
  // A block of nx x ny x nz unit hexahedra less the cells `gone` says, with quad shells on every
  // face the hexahedra leave open and the nodes there on the boundary (dimension 2). The cell
  // (mirror[0], mirror[1], mirror[2]) runs its corners the other way round (mirrored in x): in
  // its place, but turned inside out against its neighbours.
  template <class gone_fn>
  void notched_block(int nx, int ny, int nz, gone_fn gone, const int* mirror = nullptr) {
    nx_ = nx;
    ny_ = ny;
    auto present = [&](int i, int j, int k) {
      return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && !gone(i, j, k);
    };
    nodes_.assign(static_cast<std::size_t>((nx + 1) * (ny + 1) * (nz + 1)), nullptr);
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          int around = 0;
          for (int b = 0; b < 8; ++b) around += present(i - (b & 1), j - ((b >> 1) & 1), k - ((b >> 2) & 1));
          if (around > 0) nodes_[index(i, j, k)] = vertex(i, j, k, around == 8 ? 3 : 2);
        }
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          if (!present(i, j, k)) continue;
          base_vertex* c[8];
          const bool mirrored = mirror && mirror[0] == i && mirror[1] == j && mirror[2] == k;
          for (int b = 0; b < 8; ++b)
            c[b] = node(i + ((b & 1) ^ (mirrored ? 1 : 0)), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
          element* h = mesh_->uns_mesh->new_element(HEXA_8);
          h->connect(c, 0, 1);
          for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
              int at[3] = {i, j, k};
              at[axis] += side ? 1 : -1;
              if (present(at[0], at[1], at[2])) continue;
              const int u = (axis + 1) % 3, v = (axis + 2) % 3;
              base_vertex* q[4];
              for (int b = 0; b < 4; ++b) {
                int n[3] = {i, j, k};
                n[axis] += side;
                n[u] += b & 1;
                n[v] += (b >> 1) & 1;
                q[b] = node(n[0], n[1], n[2]);
              }
              element* s = mesh_->uns_mesh->new_element(QUAD_4);
              s->connect(q, 0, 2);
            }
        }
  }
  std::size_t index(int i, int j, int k) const {
    return static_cast<std::size_t>(i + (nx_ + 1) * (j + (ny_ + 1) * k));
  }
  base_vertex* node(int i, int j, int k) { return nodes_[index(i, j, k)]; }

  int nx_ = 0, ny_ = 0;
  std::vector<base_vertex*> nodes_;
};

TEST_F(CavityFill, FoldedElementsGoWithTheirCavityFilledAndTheMeshStaysWholeOrIsLeftAsItWas) {
  struct moved_node {
    const char* name;
    int n[3];           // the block
    int node[3];        // the node moved
    double to[3];       // where to
    bool mirrored;      // every node mirrored in x (every element turned inside out)
    bool mended;        // every folded element mended, the block's volume kept
  };
  const moved_node cases[] = {
      {"an inner node pushed past the opposite corners of its cells", {3, 3, 3}, {1, 1, 1}, {2.3, 2.2, 2.1}, false, true},
      {"a node under the top shells pushed out through them", {3, 3, 2}, {1, 1, 1}, {1.4, 1.5, 2.4}, false, true},
      {"a lone hexahedron turned inside out: no room around it", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, true, false},
  };
  for (const moved_node& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    block(c.n[0], c.n[1], c.n[2]);
    const double volume = c.n[0] * c.n[1] * c.n[2];
    node(c.node[0], c.node[1], c.node[2])->set_position(vec3(c.to[0], c.to[1], c.to[2]));
    if (c.mirrored)
      for (base_vertex* v : nodes_) v->set_position(vec3(c.n[0] - v->position()[0], v->position()[1], v->position()[2]));
    const std::vector<element*> before = folded_elements(*mesh_->uns_mesh);
    ASSERT_FALSE(before.empty());
    const int elements_before = mesh_->uns_mesh->n_elements(0);
    std::vector<element*> left;
    const cavity_fill_counts counts = fill_element_cavities(*mesh_->uns_mesh, before, 3, &left);
    if (!c.mended) {
      EXPECT_EQ(counts.cavities, 0);
      EXPECT_EQ(left.size(), before.size());
      EXPECT_EQ(mesh_->uns_mesh->n_elements(0), elements_before);
      continue;
    }
    EXPECT_GT(counts.cavities, 0);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(folded_elements(*mesh_->uns_mesh).empty());
    double volume_after = 0.0;
    ASSERT_NO_FATAL_FAILURE(expect_whole_and_sound(*mesh_->uns_mesh, &volume_after));
    // The moved node went with its cavity when no face keeps it; the boundary did not move, so
    // neither did the volume.
    EXPECT_NEAR(volume_after, volume, 1e-9);
  }
}

// Two inner nodes of a block with a notch in it pushed towards each other: the cavities small
// enough to see from one vertex keep one of them on their faces, and the first that holds both
// reaches round the notch, so no vertex sees all of it. Only the filler mends that; a filler that
// fails leaves the mesh as it was.
//
// A boundary hexahedron whose corners run the other way round is folded in its place: its shell
// face turns against the faces its neighbours give the cavity, so no cavity round it closes by
// its own turns; the filler's takes the turns of the elements outside and spreads them to the
// shells.
TEST_F(CavityFill, CavityNoVertexSeesAllOfGoesToTheFiller) {
  struct filler_case {
    const char* name;
    bool mirrored;                   // the mirrored boundary hexahedron, else the two pushed nodes
    std::vector<std::string> words;  // empty: no filler
    bool mended;
  };
  const filler_case cases[] = {
      {"nodes pushed round a notch, no filler", false, {}, false},
      {"nodes pushed round a notch, a filler that fails", false, {"/bin/false"}, false},
      {"nodes pushed round a notch, the filler", false, {CAVFILL_EXE}, true},
      {"a mirrored boundary hexahedron, no filler", true, {}, false},
      {"a mirrored boundary hexahedron, the filler", true, {CAVFILL_EXE}, true},
  };
  int elements_unmended[2] = {-1, -1};
  for (const filler_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    const int mirror[3] = {1, 0, 0};
    notched_block(4, 4, 2, [](int i, int j, int) { return i == 2 && j >= 2; }, c.mirrored ? mirror : nullptr);
    if (!c.mirrored) {
      node(1, 1, 1)->set_position(vec3(1.9, 1.8, 1.4));
      node(3, 1, 1)->set_position(vec3(2.1, 1.8, 0.6));
    }
    const std::vector<element*> before = folded_elements(*mesh_->uns_mesh);
    ASSERT_FALSE(before.empty());
    const cavity_filler filler{c.words};
    std::vector<element*> left;
    const cavity_fill_counts counts =
        fill_element_cavities(*mesh_->uns_mesh, before, 3, &left, c.words.empty() ? nullptr : &filler);
    if (!c.mended) {
      EXPECT_EQ(counts.by_filler, 0);
      EXPECT_FALSE(left.empty());
      EXPECT_FALSE(folded_elements(*mesh_->uns_mesh).empty());
      // The cavities one vertex fills are the same with or without a filler that fails.
      int& unmended = elements_unmended[c.mirrored ? 1 : 0];
      if (unmended < 0) unmended = mesh_->uns_mesh->n_elements(0);
      EXPECT_EQ(mesh_->uns_mesh->n_elements(0), unmended);
      continue;
    }
    EXPECT_GT(counts.by_filler, 0);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(folded_elements(*mesh_->uns_mesh).empty());
    double volume_after = 0.0;
    ASSERT_NO_FATAL_FAILURE(expect_whole_and_sound(*mesh_->uns_mesh, &volume_after));
    // The block less the notch: the walls did not move.
    EXPECT_NEAR(volume_after, 4 * 4 * 2 - 2 * 2, 1e-9);
  }
}

// The volume elements with a face on nothing: no other volume element, no shell.
std::vector<element*> elements_with_open_faces(unstruct_mesh& uns) {
  std::vector<element*> out;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 3) return;
    struct probe {
      element* e;
      bool open = false;
    } p{e};
    (void)e->enumerate_faces([](base_vertex** f, int n, void* w) {
      auto* q = static_cast<probe*>(w);
      if (shell_on(f, n)) return 0;
      element* x;
      for (int i = vertex_incidence_first(f[0], x); x; i = vertex_incidence_next(x, i))
        if (x != q->e && x->topo_dim() == 3 && holds_all(x, f, n)) return 0;
      q->open = true;
      return 0;
    }, &p);
    if (p.open) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &out);
  return out;
}

// A void inside the mesh (a hexahedron gone, nothing on the faces it left) is filled with the
// elements around it when they may take it in, and they enclose it; an opening onto the outside
// (a shell gone) is no void, and no cavity closes round it.
TEST_F(CavityFill, AVoidTheElementsAroundItEncloseIsFilledWithThem) {
  struct void_case {
    const char* name;
    bool shell_gone;   // an outer shell goes, else the middle hexahedron
    bool open_inside;  // the fill may take in what lies beyond an open face
    bool mended;
  };
  const void_case cases[] = {
      {"the middle hexahedron gone, open faces taken in", false, true, true},
      {"the middle hexahedron gone, open faces refused", false, false, false},
      {"an outer shell gone, open faces taken in", true, true, false},
  };
  for (const void_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    block(3, 3, 3);
    unstruct_mesh& uns = *mesh_->uns_mesh;
    struct pick {
      bool shell;
      element* found = nullptr;
    } p{c.shell_gone};
    (void)uns.enumerate_elements(0, [](element* e, void* u) {
      auto* q = static_cast<pick*>(u);
      if (q->found) return;
      vec3 m;
      e->centroid(m);
      // The middle hexahedron, or the shell on the middle of the face x = 3.
      const vec3 want = q->shell ? vec3(3, 1.5, 1.5) : vec3(1.5, 1.5, 1.5);
      if (e->topo_dim() == (q->shell ? 2 : 3) && m.dist(want) < 1e-9) q->found = e;
    }, &p);
    ASSERT_NE(p.found, nullptr);
    (void)delete_mesh_element(uns, p.found, nullptr);
    const std::vector<element*> open = elements_with_open_faces(uns);
    ASSERT_EQ(open.size(), c.shell_gone ? 1u : 6u);
    const int elements_before = uns.n_elements(0);
    cavity_fill_options options;
    options.open_inside = c.open_inside;
    std::vector<element*> left;
    const cavity_fill_counts counts = fill_element_cavities(uns, open, 3, &left, nullptr, options);
    if (!c.mended) {
      EXPECT_EQ(counts.cavities, 0);
      EXPECT_EQ(left.size(), open.size());
      EXPECT_EQ(uns.n_elements(0), elements_before);
      continue;
    }
    EXPECT_GT(counts.cavities, 0);
    EXPECT_TRUE(left.empty());
    double volume = 0.0;
    ASSERT_NO_FATAL_FAILURE(expect_whole_and_sound(uns, &volume));
    // The void is filled: the block's whole volume.
    EXPECT_NEAR(volume, 27.0, 1e-9);
  }
}

}  // namespace
}  // namespace gridbrick
