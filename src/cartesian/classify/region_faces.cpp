// Face and vertex repairs of material regions.
#include "cartesian/classify/region_faces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/part_families.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "utils/gridbrick_error.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/thin_cut.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/hexa_side_table.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double pi = 3.14159265358979323846;

region_faces_pass& pass_of(void* p) { return *static_cast<region_faces_pass*>(p); }

// Counts the surface elements on edge a-b. The limit applies to the fetched elements of all
// dimensions, and the inner minimum keeps it within the local array.
int surface_elements_on_edge(base_vertex* a, base_vertex* b, int max) {
  element* found[50];
  const int n = find_edge_elements(a, b, found, std::min(max, 50));
  int s = 0;
  for (int i = 0; i < n; ++i)
    if (found[i]->topo_dim() == 2) ++s;
  return s;
}

// The HEXA_8 among the elements on the face.
int hexas_on_face(base_vertex* const face[4], element* out[4]) {
  element* on[4];
  const int n = elements_on_face(face, on);
  int h = 0;
  for (int i = 0; i < n; ++i)
    if (on[i]->type() == HEXA_8) out[h++] = on[i];
  return h;
}

}  // namespace

// The index splits into a direction f / 2 and a side f % 2, so f = 5 reads
// hexa_face_corners[2][1]. The corners come out bit-coded: walking round the face means the order
// 0, 1, 3, 2.
int hexa_face_by_index(const element* hexa, int f, base_vertex* out[4]) {
  const int* c = hexa_face_corners[f / 2][f % 2];
  for (int i = 0; i < 4; ++i) out[i] = hexa->vert(c[i]);
  return 4;
}

// The clamp keeps the answer within the four slots of out, so callers can loop up to it without a
// check of their own.
int elements_on_face(base_vertex* const face[4], element* out[4]) {
  return std::min(find_incident_elements(4, face, 4, out, nullptr), 4);
}

int surface_element_on_face(base_vertex* const face[4]) {
  element* on[4];
  const int n = elements_on_face(face, on);
  for (int i = 0; i < n; ++i)
    if (on[i]->topo_dim() == 2) return 1;
  return 0;
}

// Deletes a face that separates nothing but orphan hexahedra: two of family 0, or a single one of
// family 0. A face between family 0 and family 3 stays, and so does an internal wall.
void delete_orphan_face(element* face, void* p) {
  if (family_internal_wall(face->id())) return;
  element* hexas[4];
  const int h = hexas_on_face(face->verts(), hexas);
  const bool orphan = (h == 2 && hexas[0]->id() == 0 && hexas[1]->id() == 0) || (h == 1 && hexas[0]->id() == 0);
  if (!orphan) return;
  for (int i = 0; i < h; ++i) hexas[i]->set_mark(0);
  delete_mesh_element(*pass_of(p).mesh, face, nullptr);
  ++pass_of(p).count;
}

// Compares the face's normal with that of the surface nearest to its centre. A face nearly
// parallel to the surface is taken to represent it and answers 0, as does a face with a volume
// vertex or without a surface to project to.
int internal_face_angle_ok(const element* face, int steep) {
  vec3 c(0, 0, 0);
  for (int i = 0; i < face->n_verts(); ++i) {
    if (face->vert(i)->dim() == 3) return 0;
    vec3 q;
    face->vert(i)->get_double(q);
    for (int k = 0; k < 3; ++k) c.pt[k] += q.pt[k] / face->n_verts();
  }
  double on[3], normal[3] = {0, 0, 0}, fn[3];
  int id = -1;
  if (!pj_project_to_surfaces(c.pt, static_cast<double>(FLT_MAX), on, normal, &id) || id < 0) return 0;
  surface_element_normal(face, fn);
  const double ln = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (ln <= 0) return 0;
  double cosine = (normal[0] * fn[0] + normal[1] * fn[1] + normal[2] * fn[2]) / ln;
  // Rounding can push the cosine of parallel normals just past 1 or -1, where acos gives no
  // number.
  cosine = std::clamp(cosine, -1.0, 1.0);
  const double angle = std::acos(cosine);
  // The normals' directions do not matter, so both ends of the range are cut by 22.5 degrees: 10
  // and 170 are refused. An angle of 30 passes here but fails the steep test, which wants more
  // than 45 and less than 135.
  if (angle < pi / 8 || angle > pi - pi / 8) return 0;
  if (!steep) return 1;
  return angle > pi / 4 && angle < 3 * pi / 4;
}

// Merges a hexahedron of mark 5 into the family of the hexahedron across the face and deletes the
// face between them. Mode 1 asks for the steep angle; mode 2 adds a test of crowded edges.
void delete_internal_face(element* face, void* p) {
  region_faces_pass& rp = pass_of(p);
  if (family_internal_wall(face->id())) return;
  element* hexas[4];
  if (hexas_on_face(face->verts(), hexas) != 2) return;
  element* found = nullptr;
  element* partner = nullptr;
  for (int i = 0; i < 2 && !found; ++i) {
    element* other = hexas[1 - i];
    // The hexahedron to change must carry mark 5, and its partner must have a real family, or the
    // merge would spread family 0. If both qualify, the first one found takes the other's family.
    if (hexas[i]->mark() != 5 || other->id() == 0) continue;
    if (!internal_face_angle_ok(face, rp.mode == 1)) continue;
    found = hexas[i];
    partner = other;
  }
  if (!found) return;
  if (rp.mode == 2) {
    // Corners in bit order: edges 0-1 with 2-3, and 0-2 with 1-3.
    static const int pairs[2][2][2] = {{{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
    // Both edges of one opposite pair must hold more than two surface elements. The face itself is
    // among those counted, so each such edge has at least two others.
    bool crowded = false;
    for (int k = 0; k < 2 && !crowded; ++k)
      crowded = surface_elements_on_edge(face->vert(pairs[k][0][0]), face->vert(pairs[k][0][1]), 8) > 2 &&
                surface_elements_on_edge(face->vert(pairs[k][1][0]), face->vert(pairs[k][1][1]), 8) > 2;
    if (!crowded) return;
  }
  found->set_id(partner->id());
  delete_mesh_element(*rp.mesh, face, nullptr);
  ++rp.count;
}

// Closes a side of a mark 5 hexahedron with a quad where the surrounding shells leave a gap. Every
// edge of the side must already carry a shell, and at least one must carry exactly one, which is a
// free edge.
void add_opaque_faces(element* hexa, void* p) {
  if (hexa->mark() != 5) return;
  region_faces_pass& rp = pass_of(p);
  for (int f = 0; f < 6; ++f) {
    base_vertex* face[4];
    hexa_face_by_index(hexa, f, face);
    // The face's edges in cyclic order of the bit-coded corners.
    static const int edges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    int ones = 0, many = 0, family = -1;
    bool bare_edge = false;
    for (int k = 0; k < 4 && !bare_edge; ++k) {
      base_vertex* a = face[edges[k][0]];
      base_vertex* b = face[edges[k][1]];
      element* found[50];
      const int n = find_edge_elements(a, b, found, 50);
      int s = 0;
      element* single = nullptr;
      for (int i = 0; i < n; ++i)
        if (found[i]->topo_dim() == 2) {
          ++s;
          single = found[i];
        }
      if (s == 0) bare_edge = true;
      if (s == 1) {
        // The new quad takes its family from the first edge with a single shell, the one whose gap
        // it closes.
        if (ones == 0) family = single->id();
        ++ones;
      }
      if (s > 2) ++many;
    }
    // Shell counts of 1, 2, 2, 3 give ones = 1 and many = 1, so the quad is added. Counts of 1, 1,
    // 3, 1 sum to 4 and add nothing: at least one edge must have exactly two shells.
    if (bare_edge || ones == 0 || ones + many == 4 || surface_element_on_face(face)) continue;
    (void)create_shell_element(*rp.mesh, QUAD_4, face, family);
    ++rp.count;
  }
}

namespace {

struct nonmanifold_scan {
  base_vertex* v = nullptr;
  base_vertex* other = nullptr;  // the far end of the first non-manifold edge
  // Family of the first live volume element found on that edge; the elements brought back to life
  // receive it.
  int family = 0;
};

struct live_face_count {
  base_vertex* a;
  base_vertex* b;
  int count;
};

// Counts the faces through the edge a-b that have exactly one live volume element, which are the
// faces bounding the live region there. A face shared by two live elements is met from both sides
// and counted from neither.
int count_live_face(base_vertex** nodes, int n, void* user) {
  live_face_count& c = *static_cast<live_face_count*>(user);
  bool has_a = false, has_b = false;
  for (int i = 0; i < n; ++i) {
    has_a = has_a || nodes[i] == c.a;
    has_b = has_b || nodes[i] == c.b;
  }
  if (!has_a || !has_b) return 0;
  element* on[4];
  const int k = std::min(find_incident_elements(n, nodes, 4, on, nullptr), 4);
  int live = 0;
  for (int i = 0; i < k; ++i)
    if (on[i]->topo_dim() == 3 && on[i]->mark() == 1) ++live;
  if (live == 1) ++c.count;
  return 0;
}

// Looks for an edge where the live region touches itself. Once one is found, the remaining
// neighbours of the vertex are skipped.
void scan_edge(base_vertex* v, base_vertex* w, void* user) {
  nonmanifold_scan& s = *static_cast<nonmanifold_scan*>(user);
  if (s.other) return;
  element* found[50];
  const int n = find_edge_elements(v, w, found, 50);
  live_face_count c{v, w, 0};
  int family = -1;
  for (int i = 0; i < n; ++i) {
    element* e = found[i];
    if (e->topo_dim() != 3 || e->mark() != 1) continue;
    if (family < 0) family = e->id();
    (void)e->enumerate_faces(count_live_face, &c);
  }
  // An ordinary edge on the border of the live region has two bounding faces. Two live hexahedra
  // that meet at nothing but this edge bring two faces each, so the count is 4 and the edge is
  // non-manifold.
  if (c.count > 2) {
    s.other = w;
    s.family = family;
  }
}

// Makes the non-live volume elements around v live (at most 4 of them); 1 when it did.
int fill_around(base_vertex* v, int family) {
  element* dead[4];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3 || e->mark() == 1) continue;
    // The elements are collected before any is changed, so a fifth non-live element makes the call
    // give up with the mesh untouched.
    if (n == 4) return 0;
    dead[n++] = e;
  }
  // Nothing to fill: the gap around the vertex is empty space, not elements to bring back.
  if (n == 0) return 0;
  for (int i = 0; i < n; ++i) {
    dead[i]->set_mark(1);
    dead[i]->set_id(family);
  }
  return 1;
}

}  // namespace

// Repairs at most one non-manifold edge per visit. Elements around v are tried first; those around
// the far end are filled only when v had none to fill or more than four. Volume vertices are not
// examined.
void fix_nonmanifold_vertex(base_vertex* v, void* p) {
  if (v->dim() > 2) return;
  nonmanifold_scan s;
  s.v = v;
  (void)v->for_each_neighbor(scan_edge, &s);
  if (!s.other) return;
  if (fill_around(v, s.family) || fill_around(s.other, s.family)) ++pass_of(p).count;
}

int fix_nonmanifold_vertices(unstruct_mesh& mesh) {
  region_faces_pass rp{&mesh};
  (void)mesh.enumerate_vertices(fix_nonmanifold_vertex, &rp);
  if (rp.count) message_printer()("Num. of non-manifold vertices fixed = %d\n", rp.count);
  return rp.count;
}

// Marks a face that lies between two volume elements of one family and has an edge with more than
// two surface elements. Such a face separates no materials, yet takes part in a multiple edge.
void mark_multiple_edge_face(element* face, void* p) {
  element* on[4];
  const int n = elements_on_face(face->verts(), on);
  element* volumes[2];
  int nv = 0;
  for (int i = 0; i < n; ++i) {
    if (on[i]->topo_dim() != 3) continue;
    // A third volume element on the face makes the pair ambiguous, so the face is left unmarked.
    if (nv == 2) return;
    volumes[nv++] = on[i];
  }
  if (nv != 2 || volumes[0]->id() != volumes[1]->id()) return;
  static const int edges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
  for (int k = 0; k < 4; ++k) {
    if (surface_elements_on_edge(face->vert(edges[k][0]), face->vert(edges[k][1]), 50) > 2) {
      face->set_mark(1);
      ++pass_of(p).count;
      return;
    }
  }
}

// Pulls a volume vertex that belongs to exactly one HEXA_8 towards the nearest surface. Its
// dimension stays 3, so later passes still treat it as a volume vertex.
void move_hanging_node(base_vertex* v, void* p) {
  region_faces_pass& rp = pass_of(p);
  if (rp.factor <= 0 || v->dim() != 3) return;
  int hexas = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == HEXA_8) ++hexas;
  if (hexas != 1) return;
  vec3 at;
  v->get_double(at);
  double on[3], normal[3];
  int id = -1;
  if (!pj_project_to_surfaces(at.pt, static_cast<double>(FLT_MAX), on, normal, &id) || id < 0) return;
  // A factor of 0.75 is cut to 0.5: a vertex 2 units from its projection ends 1 unit from it. The
  // cap keeps the vertex from going more than halfway.
  const double w = std::min(static_cast<double>(rp.factor), 0.5);
  vec3 moved;
  for (int k = 0; k < 3; ++k) moved.pt[k] = w * on[k] + (1 - w) * at.pt[k];
  v->set_position(moved);
  ++rp.count;
}

// Makes the shells agree with the families on both sides. A shell between volume elements of the
// same family is deleted, and a bare side gets a quad when another family, or nothing at all, lies
// across it. The neighbour visited later finds that quad and adds no second one.
void fix_boundary_faces(element* hexa, void* p) {
  region_faces_pass& rp = pass_of(p);
  // All six sides from two corner walks. What a side decides does not depend on the order its
  // elements come in while the side has at most one shell and fewer than four elements (the
  // search's limit); otherwise, and once the hexahedron's faces have changed, the side is searched
  // on its own as before.
  element* sides[6][4];
  int counts[6];
  if (rp.sides)
    rp.sides->side_elements(hexa, sides, counts);
  else
    (void)hexa_side_elements(hexa, sides, counts);
  bool changed = false;
  // The other hexahedra on a face about to change are answered by the walks from now on.
  auto forget_others = [&](element* const* on, int n) {
    if (!rp.sides) return;
    for (int i = 0; i < n; ++i)
      if (on[i] != hexa && on[i]->type() == HEXA_8) rp.sides->forget(on[i]);
  };
  for (int f = 0; f < 6; ++f) {
    base_vertex* face[4];
    hexa_face_by_index(hexa, f, face);
    element* on[4];
    int shells = 0;
    for (int i = 0; i < counts[f]; ++i) shells += sides[f][i]->topo_dim() == 2;
    int n = counts[f];
    if (changed || shells > 1 || n >= 4)
      n = elements_on_face(face, on);
    else
      std::copy(sides[f], sides[f] + n, on);
    element* shell = nullptr;
    bool same = false, other = false;
    for (int i = 0; i < n; ++i) {
      if (on[i]->topo_dim() == 2) {
        if (!shell) shell = on[i];
      } else if (on[i] != hexa && on[i]->topo_dim() == 3) {
        if (on[i]->id() == hexa->id())
          same = true;
        else
          other = true;
      }
    }
    if (shell && same) {
      forget_others(on, n);
      delete_mesh_element(*rp.mesh, shell, nullptr);
      ++rp.count;
      // From here on the side lists fetched at the start may be out of date, so the remaining
      // sides are searched afresh.
      changed = true;
    } else if ((!shell && other) || (n == 1 && on[0] == hexa)) {
      forget_others(on, n);
      changed = true;
      // The quad starts in family 0 so that it matches the filter given to set_closest_family_cb,
      // which then moves it to the nearest surface's family and sets its mark to 1. Without a
      // usable surface it keeps family 0.
      element* q = create_shell_element(*rp.mesh, QUAD_4, face, 0);
      const int zero = 0;
      (void)set_closest_family_cb(q, &zero);
      // Corners of the new shell now lie on a surface, so volume vertices drop to dimension 2.
      // Vertices on curves and points keep their lower dimension.
      for (int i = 0; i < 4; ++i)
        if (face[i]->dim() > 2) face[i]->set_dim(2);
      ++rp.added;
    }
  }
}

void fix_faces(unstruct_mesh& mesh) { fix_faces(mesh, nullptr); }

void fix_faces(unstruct_mesh& mesh, hexa_side_table* built) {
  printer_fn print = message_printer();
  print("Fixing faces...\n");
  const int spare_walls = 1;
  repair_pass free_edges{&mesh, 0, &spare_walls};
  (void)mesh.enumerate_elements(QUAD_4, delete_shell_with_free_edge, &free_edges);
  // The side table must not hold quads deleted just above. A caller's table is told to drop them,
  // while a table of our own is built only now, after the deletion.
  std::optional<hexa_side_table> own;
  if (built)
    built->forget_deleted();
  else
    own.emplace(mesh);
  region_faces_pass rp{&mesh};
  rp.sides = built ? built : &*own;
  (void)mesh.enumerate_elements(HEXA_8, fix_boundary_faces, &rp);
  if (rp.count) print("Num. faces deleted = %d\n", rp.count);
  if (rp.added) print("Num. faces added = %d\n", rp.added);
}

// Finds which of the two families v lies nearest to, then looks for neighbours nearest to the
// other one. An edge to such a neighbour spans the cut, and the volume elements on it are marked
// together with all their vertices.
void mark_thincut_hexa(base_vertex* v, int f1, int f2) {
  const int families[2] = {f1, f2};
  vec3 at;
  v->get_double(at);
  double on[3], normal[3];
  int id = -1;
  (void)pj_project_to_families(2, families, at.pt, static_cast<double>(FLT_MAX), on, normal, &id);
  const int hit = id >= 0 ? pj_surface_family(id) : -1;
  // A projection that finds nothing leaves the surface at -1 and also ends here, with no element
  // marked.
  if (hit != f1 && hit != f2) {
    message_printer()("error in projection in mark_thincut_hexa\n");
    return;
  }
  struct target_scan {
    const int* families;
    int target;
  } scan{families, hit == f1 ? f2 : f1};
  (void)v->for_each_neighbor(
      [](base_vertex* a, base_vertex* b, void* user) {
        const target_scan& t = *static_cast<const target_scan*>(user);
        // Volume vertices cannot be the far side of the cut; the edge must run between two
        // vertices on the surface or its borders.
        if (b->dim() >= 3) return;
        vec3 q;
        b->get_double(q);
        double o[3], nn[3];
        int sid = -1;
        (void)pj_project_to_families(2, t.families, q.pt, static_cast<double>(FLT_MAX), o, nn, &sid);
        if (sid < 0 || pj_surface_family(sid) != t.target) return;
        element* found[50];
        const int n = find_edge_elements(a, b, found, 50);
        for (int i = 0; i < n; ++i) {
          if (found[i]->topo_dim() != 3) continue;
          found[i]->set_mark(1);
          for (int k = 0; k < found[i]->n_verts(); ++k) found[i]->vert(k)->set_mark(1);
        }
      },
      &scan);
}

// Marks the hexahedra that span a thin cut, deletes them, removes the quads left standing alone
// and covers the sides laid open, in that order. Smoothing comes last because it needs the
// finished shell. The answer is 0 when the smoothing succeeded, else 1.
int treat_thin_cuts(unstruct_mesh& mesh, int (*smooth_region)(void* context, unstruct_mesh& mesh), void* context) {
  printer_fn print = message_printer();
  const int n_cuts = pj_n_thin_cuts();
  std::vector<int> cuts(2 * static_cast<std::size_t>(n_cuts > 0 ? n_cuts : 0));
  // One flag per family number tells quickly whether the family takes part in any cut, so most
  // shells can be dismissed without searching the list of pairs.
  std::vector<unsigned char> flagged(static_cast<std::size_t>(family_max_number() + 1 > 0 ? family_max_number() + 1 : 0));
  for (int i = 0; i < n_cuts; ++i) {
    pj_thin_cut(i, &cuts[2 * static_cast<std::size_t>(i)]);
    for (int k = 0; k < 2; ++k) {
      const int f = cuts[2 * static_cast<std::size_t>(i) + k];
      if (f >= 0 && f < static_cast<int>(flagged.size())) flagged[static_cast<std::size_t>(f)] = 1;
    }
  }
  // The deletion below goes by marks, so values left by an earlier pass would take the wrong
  // hexahedra with them.
  clear_element_marks(mesh, HEXA_8);
  clear_vertex_marks(mesh);
  struct cut_scan {
    const std::vector<int>* cuts;
    const std::vector<unsigned char>* flagged;
  } scan{&cuts, &flagged};
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* user) {
        if (v->dim() > 2) return;
        const cut_scan& s = *static_cast<const cut_scan*>(user);
        int fams[4], n = 0;
        element* e;
        for (int i = vertex_incidence_first(v, e); e && n < 4; i = vertex_incidence_next(e, i)) {
          const int f = e->id();
          if (e->topo_dim() != 2 || f < 0 || f >= static_cast<int>(s.flagged->size()) || !(*s.flagged)[f]) continue;
          // Gathers up to four different cut families. Many shells of one family around the vertex
          // fill a single slot.
          if (std::find(fams, fams + n, f) == fams + n) fams[n++] = f;
        }
        if (n < 2) return;
        const std::vector<int>& c = *s.cuts;
        // Cuts are stored as consecutive pairs. The first pair with both families at the vertex is
        // treated and the rest are not tried, even if they match too.
        for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
          if (std::find(fams, fams + n, c[k]) != fams + n && std::find(fams, fams + n, c[k + 1]) != fams + n) {
            mark_thincut_hexa(v, c[k], c[k + 1]);
            return;
          }
        }
      },
      &scan);
  repair_pass removed{&mesh, 0, nullptr};
  (void)mesh.enumerate_elements(HEXA_8, delete_marked_element, &removed);
  // Quad marks are cleared and set only after the hexahedra are gone, since that deletion is what
  // leaves quads without support.
  clear_element_marks(mesh, QUAD_4);
  (void)mesh.enumerate_elements(QUAD_4, mark_standalone_quad, nullptr);
  repair_pass faces{&mesh, 0, nullptr};
  (void)mesh.enumerate_elements(QUAD_4, delete_marked_element, &faces);
  if (faces.count) print("Num.of thincut hexa faces deleted = %d\n", faces.count);
  const int from_neighbours = -1;
  repair_pass cover{&mesh, 0, &from_neighbours};
  (void)mesh.enumerate_elements(HEXA_8, add_uncovered_faces, &cover);
  print("smoothing thin-cut region...\n");
  int result = 0;
  if (smooth_region) {
    result = smooth_region(context, mesh) != 0;
  } else {
    // The mesher passes smooth_thin_cut_region of its smoothing driver; a caller without it
    // leaves the region as it is and must not report it smoothed.
    print("smoothing of the thin-cut region is not available in this build of gridbrick\n");
    result = 1;
  }
  // Runs whether or not the smoothing succeeded; its outcome does not alter the answer.
  fix_inverted_hexas(mesh);
  return result;
}

// Two slots are enough to tell one element from several. Surface elements count as well, so an
// outer face already covered by a shell does not raise the flag.
int flag_boundary_face(base_vertex** nodes, int n, void* flag) {
  element* on[2];
  if (find_incident_elements(n, nodes, 2, on, nullptr) == 1) *static_cast<int*>(flag) = 1;
  return 0;
}

int element_on_boundary(element* e) {
  int flag = 0;
  (void)e->enumerate_faces(flag_boundary_face, &flag);
  return flag;
}

// Promotes mark 3, as set by mark_hexas_on_face, to mark 5 when no node is a volume vertex. Mark 5
// is what delete_internal_face, add_opaque_faces, delete_flat_face_hexa and
// delete_multiple_edge_hexa act on, so this has to run between them.
void mark_boundary_hexas(element* e, void*) {
  if (e->mark() != 3) return;
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i)->dim() >= 3) return;
  e->set_mark(5);
}

namespace {

struct covered_count {
  int n = 0;
};

int count_covered_face(base_vertex** nodes, int n, void* user) {
  element* on[4];
  const int k = std::min(find_incident_elements(n, nodes, 4, on, nullptr), 4);
  for (int i = 0; i < k; ++i)
    if (on[i]->topo_dim() == 2) {
      ++static_cast<covered_count*>(user)->n;
      // A face with several shells on it still counts once.
      break;
    }
  return 0;
}

// The shell lies on a face of the element: all its nodes are nodes of the element.
bool shell_on_element(const element* shell, const element* e) {
  for (int i = 0; i < shell->n_verts(); ++i) {
    bool found = false;
    for (int j = 0; j < e->n_verts() && !found; ++j) found = shell->vert(i) == e->vert(j);
    if (!found) return false;
  }
  return true;
}

// Counts the edges of the shell that carry more than two surface elements, the shell itself
// included.
int crowded_edges(element* shell) {
  int n = 0;
  for (int i = 0; i < shell->n_verts(); ++i) {
    // Shell edges in cyclic order: bit-coded quads run 0, 1, 3, 2.
    static const int quad_cycle[4] = {0, 1, 3, 2};
    const int a = shell->n_verts() == 4 ? quad_cycle[i] : i;
    const int b = shell->n_verts() == 4 ? quad_cycle[(i + 1) % 4] : (i + 1) % shell->n_verts();
    if (surface_elements_on_edge(shell->vert(a), shell->vert(b), 50) > 2) ++n;
  }
  return n;
}

}  // namespace

int count_covered_faces(element* e) {
  if (e->topo_dim() != 3) return 0;
  covered_count c;
  (void)e->enumerate_faces(count_covered_face, &c);
  return c.n;
}

// Answers null unless there is a run mesh whose geometry has both triangles and a search tree, so
// a caller may query the tree of any geometry it gets.
const FacetedGeometry* run_faceted_geometry() {
  if (!cart_mesh) return nullptr;
  const FacetedGeometry& g = cart_mesh->geometry;
  if (g.tris.empty() || !g.has_tree()) return nullptr;
  return &g;
}

// Tests the four space diagonals against the model triangles. Without a geometry the answer is 0,
// the same as for no hit.
int hexa_diagonal_hits_geometry(const element* hexa) {
  const FacetedGeometry* g = run_faceted_geometry();
  if (!g) return 0;
  for (int i = 0; i < 4; ++i) {
    vec3 a, b;
    hexa->vert(i)->get_double(a);
    // Flipping all three bits gives the opposite corner: 0 pairs with 7, 1 with 6, 2 with 5 and 3
    // with 4.
    hexa->vert(i ^ 7)->get_double(b);
    double seg[6], box[6];
    for (int k = 0; k < 3; ++k) {
      const double mid = (a.pt[k] + b.pt[k]) / 2, half = (b.pt[k] - a.pt[k]) / 2;
      // The segment is stretched by a thousandth of its half length at both ends, so a triangle
      // just touching a corner is still met. From 0 to 2 it runs from -0.001 to 2.001.
      seg[k] = mid - 1.001 * half;
      seg[3 + k] = mid + 1.001 * half;
      // A diagonal may run downwards along an axis, so the box for the tree query has to sort the
      // two ends.
      box[k] = std::min(seg[k], seg[3 + k]);
      box[3 + k] = std::max(seg[k], seg[3 + k]);
    }
    box_item_list tris;
    (void)g->query_tree(box, tris);
    for (int t = 0; t < tris.size(); ++t)
      if (g->triangle_touches_segment_d(g->tris[static_cast<std::size_t>(tris[t])], seg))
        return 1;
  }
  return 0;
}

// Deletes a mark 5 hexahedron when one of its faces has collapsed, judged by the spread between
// its largest and smallest corner angle.
void delete_flat_face_hexa(element* e, void* p) {
  if (e->mark() != 5) return;
  struct flat_test {
    bool flat = false;
  } test;
  (void)e->enumerate_faces(
      [](base_vertex** nodes, int nv, void* user) {
        GB_ASSERT(nv == 4);
        vec3 q[4];
        for (int i = 0; i < 4; ++i) nodes[i]->get_double(q[i]);
        double lo = 1e30, hi = -1e30;
        for (int c = 0; c < 4; ++c) {
          const double angle = quad_corner_angle(q, c);
          lo = std::min(lo, angle);
          hi = std::max(hi, angle);
        }
        // The limit is 175 degrees. A rectangle has a spread of 0, while a face with corners of
        // 178 and 2 degrees reaches 176 and condemns the element.
        if (hi - lo > pi - 5 * pi / 180) static_cast<flat_test*>(user)->flat = true;
        return 0;
      },
      &test);
  if (!test.flat) return;
  delete_mesh_element(*pass_of(p).mesh, e, nullptr);
  ++pass_of(p).count;
}

// Deletes a mark 5 hexahedron when an edge of it joins exactly two shells, both on its own faces,
// and both are crowded by other shells along their remaining edges.
void delete_multiple_edge_hexa(element* e, void* p) {
  if (e->mark() != 5) return;
  struct edge_test {
    element* e;
    bool condemned = false;
  } test{e};
  (void)e->enumerate_edges(
      [](base_vertex** nodes, int, void* user) {
        edge_test& t = *static_cast<edge_test*>(user);
        if (t.condemned) return 0;
        element* found[50];
        const int n = find_edge_elements(nodes[0], nodes[1], found, 50);
        element* shells[2];
        int s = 0;
        for (int i = 0; i < n; ++i) {
          if (found[i]->topo_dim() != 2) continue;
          // A third shell on the edge rules this edge out; the element's other edges are still
          // tested.
          if (s == 2) return 0;
          shells[s++] = found[i];
        }
        if (s != 2) return 0;
        // The shared edge has just two shells and so is not crowded itself. For a quad, more than
        // two therefore means that all three other edges are crowded.
        for (element* shell : shells)
          if (!shell_on_element(shell, t.e) || crowded_edges(shell) <= 2) return 0;
        t.condemned = true;
        return 0;
      },
      &test);
  if (!test.condemned) return;
  delete_mesh_element(*pass_of(p).mesh, e, nullptr);
  ++pass_of(p).count;
}

// Splits the hexahedron round its diagonal from corner 0 to corner 7, which all six tetrahedra
// share. For i = 0 the axes are 1 and 2, giving corners 0, 6, 2, 7 and then 0, 6, 4, 7.
void hexa_to_six_tets(const element* hexa, base_vertex* out[6][4]) {
  int t = 0;
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3, b = (i + 2) % 3;
    for (const int c : {a, b}) {
      out[t][0] = hexa->vert(0);
      out[t][1] = hexa->vert((1 << a) + (1 << b));
      out[t][2] = hexa->vert(1 << c);
      out[t][3] = hexa->vert(7);
      ++t;
    }
  }
}

// Mark 3 makes these hexahedra candidates for mark_boundary_hexas.
void mark_hexas_on_face(element* face, void*) {
  element* hexas[4];
  const int h = hexas_on_face(face->verts(), hexas);
  for (int i = 0; i < h; ++i) hexas[i]->set_mark(3);
}

void delete_unnumbered_element(element* e, void* p) {
  if (e->extnum() != -1) return;
  delete_mesh_element(*pass_of(p).mesh, e, nullptr);
  ++pass_of(p).count;
}

// Gives each element around the vertex a copy of its own at the same place and with the same
// dimension, so the elements come apart there. Three elements yield three copies, and the count
// rises by 3.
void split_vertex_per_element(base_vertex* v, void* p) {
  region_faces_pass& rp = pass_of(p);
  std::vector<element*> around;
  element* e;
  // The elements are listed first because replace_vertex changes the incidences this walk follows.
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) around.push_back(e);
  // One element keeps the vertex as its own already.
  if (around.size() < 2) return;
  vec3 at;
  v->get_double(at);
  for (element* el : around) {
    base_vertex* copy = rp.mesh->new_vertex();
    copy->set_position(at);
    copy->set_dim(v->dim());
    el->replace_vertex(v, copy);
    ++rp.count;
  }
  // The old vertex may be removed only once no element refers to it any more.
  if (v->first()) return;
  if (auto* store = dynamic_cast<std_mesh*>(rp.mesh))
    store->remove_vertex(v);
  else
    rp.mesh->free_vertex(v);
}

}  // namespace gridbrick
