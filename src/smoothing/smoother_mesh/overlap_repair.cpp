// Repairs of overlapping tetrahedra: doubled tetrahedra, tangled clumps and vertex balls.
#include "smoothing/smoother_mesh/overlap_repair.h"

#include <algorithm>
#include <cmath>

#include "geoprim/coords.h"
#include "geoprim/point_ops.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/node_removal.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The first number fills the high half of the key and the second the low half, so (3, 7) and (7,
// 3) give different keys. Callers must put the lower number first or one edge gets two entries.
uint64_t pair_key(const base_vertex* a, const base_vertex* b) {
  return (uint64_t(uint32_t(a->number())) << 32) | uint32_t(b->number());
}

// Null for a mesh that is not a smoother_mesh; the repairs then edit it without notifying anyone.
edit_observers* observers_of(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  return store ? &store->observers() : nullptr;
}

bool in_list(const std::vector<element*>& list, const element* e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// Face j takes the three corners from j onward and leaves out corner (j + 3) % 4: j = 1 gives
// corners 1, 2, 3 and omits 0.
void face_of(const element* t, int j, base_vertex* f[3]) {
  for (int k = 0; k < 3; ++k) f[k] = t->vert((j + k) % 4);
}

// Only the sign of the result is used here: it tells on which side of the plane through a, b and c
// the point x lies.
double side(const vec3& a, const vec3& b, const vec3& c, const vec3& x) {
  return vec3_tet_volume6(a, b, c, x);
}

}  // namespace

void count_marked_cb(element* e, void* user) {
  if (e->type() != TETRA_4 || e->mark() == 0) return;
  auto* s = static_cast<marked_set*>(user);
  s->n_tets += 1;
  s->n_edges += 6;
}

void collect_marked_cb(element* e, void* user) {
  if (e->type() != TETRA_4 || e->mark() == 0) return;
  auto* s = static_cast<marked_set*>(user);
  marked_set& t = *s;
  s->tets.push_back(e);
  for (int j = 0; j < 4; ++j)
    for (int k = j + 1; k < 4; ++k) {
      base_vertex* a = e->vert(j);
      base_vertex* b = e->vert(k);
      if (b->number() < a->number()) std::swap(a, b);
      const uint64_t key = pair_key(a, b);
      // An edge shared by several marked tetrahedra is listed once, at the first of them.
      if (t.edge_at.count(key)) continue;
      t.edge_at.emplace(key, int(s->edges.size()));
      vec3 d = a->position() - b->position();
      // The count stays 0 until count_edge_marks fills it.
      s->edges.push_back({{a, b}, std::sqrt(d.pt[0] * d.pt[0] + d.pt[1] * d.pt[1] + d.pt[2] * d.pt[2]), 0});
    }
  for (int j = 0; j < 4; ++j) {
    base_vertex* v = e->vert(j);
    auto it = t.vert_at.find(v);
    // The index map turns the second and later sightings of a vertex into a count, so count ends
    // as the number of marked tetrahedra holding it.
    if (it != t.vert_at.end()) {
      s->verts[std::size_t(it->second)].count += 1;
    } else {
      t.vert_at.emplace(v, int(s->verts.size()));
      s->verts.push_back({v, 1});
    }
  }
}

void clear_mark_cb(element* e, void*) { e->set_mark(0); }

// Reads the marks of the tetrahedra around each edge, so it must run before clear_mark_cb has
// wiped them. Each count restarts from 0, which makes a repeated call harmless.
void count_edge_marks(marked_set& set) {
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  for (repair_edge& r : set.edges) {
    int n_others = 0, open = 0, err = 0;
    const int n = find_edge_neighbors(r.v[0], r.v[1], 1000, tets, ring, &n_others, others, &open, &err);
    r.count = 0;
    for (int k = 0; k < n; ++k) r.count += tets[k]->mark() != 0;
  }
}

void sort_edges_by_count(std::vector<repair_edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const repair_edge& a, const repair_edge& b) { return a.count > b.count; });
}
void sort_edges_by_length(std::vector<repair_edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(),
                   [](const repair_edge& a, const repair_edge& b) { return a.length < b.length; });
}
void sort_vertices_by_count(std::vector<repair_vertex>& verts) {
  std::stable_sort(verts.begin(), verts.end(),
                   [](const repair_vertex& a, const repair_vertex& b) { return a.count > b.count; });
}

// The four vertices are copied out first, because t is already freed when its faces are examined.
// A tetrahedron with a missing vertex is left as it is.
void remove_duplicate(element* t, unstruct_mesh* mesh) {
  base_vertex* n[4];
  for (int i = 0; i < 4; ++i) {
    n[i] = t->vert(i);
    if (!n[i]) return;
  }
  edit_observers* obs = observers_of(mesh);
  if (obs) notify_before_edit(*obs, *mesh, &t, 1);
  // t has to be off its vertices before the faces are counted, otherwise it would be found at each
  // of them.
  t->disconnect(0);
  mesh->free_element(t);
  // Counts the tetrahedra left at each face. If the twin still has a neighbour behind a face, that
  // face counts 2, which is even, and the twin stays. If the twin stands alone, all four faces
  // count 1 and it goes as well.
  bool all_odd = true;
  for (int j = 0; j < 4; ++j) {
    base_vertex* f[3] = {n[j], n[(j + 1) % 4], n[(j + 2) % 4]};
    element* out[6];
    // The count is clamped to the size of out before the array is read.
    const int found = std::min(6, find_incident_elements_triangle(f, 6, out));
    int tets = 0;
    for (int k = 0; k < found; ++k) tets += out[k]->type() == TETRA_4;
    all_odd = all_odd && (tets % 2 == 1);
  }
  if (all_odd) {
    // Nothing else holds the pair: the twin is as loose as the one deleted.
    element* twin = n[0]->find_tetra(n[1], n[2], n[3]);
    if (!twin) {
      myprintf("internal error in remove duplicate\n");
    } else {
      if (obs) notify_before_edit(*obs, *mesh, &twin, 1);
      twin->disconnect(0);
      mesh->free_element(twin);
    }
  }
  // No element was created, so the closing notice carries an empty list.
  if (obs) notify_after_edit(*obs, *mesh, nullptr, 0);
}

// Grows the clump from t across shared faces, taking marked tetrahedra only, until a whole pass
// adds nothing; remesh_tet_group then replaces it.
int remesh_inverted_clump(element* t, unstruct_mesh* mesh, int mode) {
  std::vector<element*> clump{t};
  for (bool grew = true; grew;) {
    grew = false;
    // Indexing rather than iterating keeps the loop valid when push_back reallocates, and members
    // added during the pass are visited in the same pass.
    for (std::size_t m = 0; m < clump.size(); ++m)
      for (int j = 0; j < 4; ++j) {
        base_vertex* f[3];
        face_of(clump[m], j, f);
        element* out[3];
        const int found = std::min(3, find_incident_elements_triangle(f, 3, out));
        for (int k = 0; k < found; ++k) {
          element* e = out[k];
          if (e->type() != TETRA_4 || e->mark() == 0 || in_list(clump, e)) continue;
          // remesh_tet_group gives every new tetrahedron the id of the first member, so a clump
          // spanning several ids would lose its region boundary.
          if (e->id() != t->id()) {
            myprintf("inverted tets in different regions\n");
            return 0;
          }
          if (int(clump.size()) >= MAX_CLUMP_TETS) {
            myprintf("too many tets in clump\n");
            return 0;
          }
          clump.push_back(e);
          grew = true;
        }
      }
  }
  return remesh_tet_group(int(clump.size()), clump.data(), mesh, mode);
}

int remesh_vertex_ball(base_vertex* v, unstruct_mesh* mesh, int mode) {
  std::vector<element*> ball;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    // An element of another type at v, such as a shell triangle, ends the attempt without a
    // message, since only a pure tetrahedral ball can be replaced.
    if (e->type() != TETRA_4) return 0;
    if (int(ball.size()) >= MAX_CLUMP_TETS) {
      myprintf("too many tets\n");
      return 0;
    }
    ball.push_back(e);
  }
  return remesh_tet_group(int(ball.size()), ball.data(), mesh, mode);
}

// Collects the outer faces of the group, turns them all inward, looks for a point that lies in
// front of every one, and joins that point to each face. Nothing in the mesh is touched until the
// point has been found.
int remesh_tet_group(int n, element* const* group, unstruct_mesh* mesh, int mode) {
  if (n < 1) {
    myprintf("two few faces\n");
    return 0;
  }
  const std::vector<element*> members(group, group + n);
  struct face {
    base_vertex* v[3];
  };
  std::vector<face> faces;
  for (int g = 0; g < n; ++g)
    for (int j = 0; j < 4; ++j) {
      base_vertex* f[3];
      face_of(group[g], j, f);
      element* out[3];
      const int found = std::min(3, find_incident_elements_triangle(f, 3, out));
      // A face is outer when an element that is not a member shares it. Faces between two members
      // have no such element and are dropped.
      element* outside = nullptr;
      for (int k = 0; k < found && !outside; ++k)
        if (!in_list(members, out[k])) outside = out[k];
      if (!outside) continue;
      const vec3 a = f[0]->position(), b = f[1]->position(), c = f[2]->position();
      bool inward;
      // Against a lower-dimensional neighbour, such as a shell triangle, the member's own fourth
      // corner shows where the inside is.
      if (outside->topo_dim() < 3) {
        inward = side(a, b, c, group[g]->vert((j + 3) % 4)->position()) > 0;
      } else {
        // A volume neighbour lies outside, so its first vertex off the face must not be on the
        // positive side. This works for any volume element type, not just tetrahedra.
        base_vertex* off = nullptr;
        for (int i = 0; i < outside->n_verts() && !off; ++i) {
          base_vertex* w = outside->vert(i);
          if (w != f[0] && w != f[1] && w != f[2]) off = w;
        }
        inward = !off || side(a, b, c, off->position()) <= 0;
      }
      // Exchanging two corners reverses the normal.
      if (!inward) std::swap(f[0], f[1]);
      bool listed = false;
      // Overlapping members can report the same outer face, which must give only one new
      // tetrahedron.
      for (const face& x : faces) listed = listed || (x.v[0] == f[0] && x.v[1] == f[1] && x.v[2] == f[2]);
      if (listed) continue;
      if (faces.size() >= 1000) {
        myprintf("too many faces\n");
        return 0;
      }
      faces.push_back({{f[0], f[1], f[2]}});
    }
  const int nf = int(faces.size());
  // No closed surface of triangles has fewer than four faces.
  if (nf < 4) {
    myprintf("two few faces\n");
    return 0;
  }
  // find_interior_point tries every set of four planes, so the limit bounds its cost: 100 faces
  // already make 3921225 sets.
  if (nf > MAX_CAVITY_FACES) {
    myprintf("too many faces (%d) in remesh area\n", nf);
    return 0;
  }
  std::vector<cavity_plane> planes(static_cast<std::size_t>(nf));
  for (int m = 0; m < nf; ++m) {
    const vec3 a = faces[std::size_t(m)].v[0]->position();
    const vec3 b = faces[std::size_t(m)].v[1]->position();
    const vec3 c = faces[std::size_t(m)].v[2]->position();
    const vec3 u = b - a, w = c - a;
    const double nrm[3] = {u.pt[1] * w.pt[2] - u.pt[2] * w.pt[1], u.pt[2] * w.pt[0] - u.pt[0] * w.pt[2],
                           u.pt[0] * w.pt[1] - u.pt[1] * w.pt[0]};
    cavity_plane& p = planes[std::size_t(m)];
    // A face without area gets a zero plane, whose distance is 0 everywhere. No point is then
    // strictly inside, so the group is refused.
    if (vec3_normalize(nrm, p.n) != 0) p.n[0] = p.n[1] = p.n[2] = 0.0;
    // Chosen so that the face's own corners are at distance 0; with the normal turned inward,
    // points inside come out positive.
    p.d = -(p.n[0] * a.pt[0] + p.n[1] * a.pt[1] + p.n[2] * a.pt[2]);
  }
  double x[3];
  if (!find_interior_point(nf, planes.data(), x)) return 0;

  // From here on the re-meshing always completes.
  edit_observers* obs = observers_of(mesh);
  // The observers are told while the old tetrahedra are still connected.
  if (obs) notify_before_edit(*obs, *mesh, group, n);
  base_vertex* centre = mesh->new_vertex();
  GB_ASSERT(centre != nullptr);
  centre->set_position(vec3(x[0], x[1], x[2]));
  centre->set_dim(3);
  const int id = group[0]->id();
  // All members leave their vertices before the first new tetrahedron is connected, so old and new
  // never share the mesh.
  for (int g = 0; g < n; ++g) group[g]->disconnect(0);
  std::vector<element*> made;
  for (int m = 0; m < nf; ++m) {
    // The old elements are reused first. With 5 members and 6 faces, five are reconnected and one
    // is created; with 6 members and 4 faces, the last two are freed below.
    element* e = m < n ? group[m] : mesh->new_element(TETRA_4);
    GB_ASSERT(e != nullptr);
    // The face's normal points at the centre; with the centre first, b and c are exchanged so
    // that the new tetrahedron is positive in the mesh's convention.
    const face& f = faces[std::size_t(m)];
    base_vertex* nodes[4] = {centre, f.v[0], f.v[2], f.v[1]};
    const int number = e->number();
    e->connect(nodes, number, id);
    made.push_back(e);
  }
  for (int g = nf; g < n; ++g) mesh->free_element(group[g]);
  if (obs) notify_after_edit(*obs, *mesh, made.data(), int(made.size()));
  // A small cavity does not need its new vertex; whether it goes does not matter to the repair.
  if (nf < 18) {
    tet_quality_ops ops;
    (void)remove_node(centre, 1, nullptr, 0.3f, &ops, nullptr, nullptr, mode ? 2 : 0, mesh, 1e-5f, 0);
  }
  return 1;
}

// Equal distance to planes 0 and i means (n_i - n_0) . x = d_0 - d_i. Three such equations fix x,
// and the distance is then read off the last plane.
double equidistant_point(const cavity_plane* const p[4], double x[3]) {
  const double* a = p[0]->n;
  double M[9], rhs[3];
  for (int r = 0; r < 3; ++r) {
    const double* o = p[r + 1]->n;
    for (int c = 0; c < 3; ++c) M[3 * r + c] = o[c] - a[c];
    rhs[r] = p[0]->d - p[r + 1]->d;
  }
  // Two planes with the same normal give a zero row, for example. The 0.0 returned can never beat
  // the caller's best, so x is not used then.
  if (mat3_solve(M, rhs, x) != 0) return 0.0;
  const double* e = p[3]->n;
  return e[0] * x[0] + e[1] * x[1] + e[2] * x[2] + p[3]->d;
}

// Within the planes the deepest point is equally far from four of them, so each quadruple proposes
// one candidate. For a unit cube, the planes x = 0, x = 1, y = 0 and z = 0 propose (0.5, 0.5, 0.5)
// at distance 0.5.
int find_interior_point(int n, const cavity_plane* planes, double point[3]) {
  double best = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c)
        for (int d = c + 1; d < n; ++d) {
          const cavity_plane* q[4] = {&planes[a], &planes[b], &planes[c], &planes[d]};
          double x[3];
          const double e = equidistant_point(q, x);
          if (e < best) continue;
          double m = e;
          // Takes the smallest distance over all planes and stops as soon as it is no better than
          // the best so far.
          for (int k = 0; k < n && m > best; ++k) {
            const cavity_plane& p = planes[k];
            m = std::fmin(m, p.n[0] * x[0] + p.n[1] * x[1] + p.n[2] * x[2] + p.d);
          }
          // The strict comparison keeps the first of equally deep points, so the result depends
          // only on the order of the planes.
          if (m > best) {
            best = m;
            point[0] = x[0];
            point[1] = x[1];
            point[2] = x[2];
          }
        }
  return best > 0.0;
}

}  // namespace gridbrick
