// The dual mesh of the refined grid: node elements, the four-vertex split and the run of one dual
// mesh construction.
#include "cartesian/dual/dual_mesh.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/cut_cell_sides.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/dual/dual_box_faces.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/dual/fold_untangle.h"
#include "cartesian/dual/folded_elements.h"
#include "cartesian/dual/graded_node_duals.h"
#include "cartesian/dual/near_points.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/dual/void_filling.h"
#include "cartesian/convert/volume_elements.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/grid_key_map.h"
#include "mesh/element.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// The four-vertex split: the node's vertices, the apex and what the face callbacks made.
struct tetra_dual_record {
  unstruct_mesh* uns = nullptr;    // the mesh the fan's elements go into
  const CartMesh* mesh = nullptr;  // whose cells the dual vertices stand for (by their numbers)
  base_vertex* const* vertices = nullptr;
  base_vertex* apex = nullptr;
  int n = 0;
  int family = -1;
  int made = 0;
  int flag = 0;
  // The body-fitted hexahedra keep the order of their cells, so each piece of the fan can run the
  // way its face runs in the hexahedron: a piece that folds (the centre outside what the corners
  // enclose) is then seen folded and untangled, where turned by its own corners it would lie
  // sound over its neighbours. face counts the faces as the enumeration hands them out.
  bool by_faces = false;
  int face = 0;
};

// Whether the face (in the face order of enumerate_faces) read as the cycle {f0, f1, f3, f2} turns
// into the hexahedron of bit-ordered corners: the z = 0, x = 0 and y = 1 sides do, the z = 1,
// y = 0 and x = 1 sides turn out of it.
bool hexa_face_cycle_turns_in(int face) { return face == 0 || face == 3 || face == 4; }

element* new_element_on(unstruct_mesh& uns, int type, base_vertex** v, int n, int family) {
  vec3 p[8];
  for (int i = 0; i < n; ++i) v[i]->get_double(p[i]);
  switch (type) {
    case TETRA_4:
      orient_tetra_nodes(p, v);
      break;
    case PYRA_5:
      orient_pyramid_nodes(v, &quad_face_quality);
      break;
    default:
      break;
  }
  return create_mesh_element(uns, type, v, family);
}

// 1 when some HEXA_8 around a holds b.
bool hexa_joins(const base_vertex* a, const base_vertex* b) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    for (int k = 0; k < 8; ++k)
      if (e->vert(k) == b) return true;
  }
  return false;
}

// The corner of the quad (a cycle of dual vertices) whose cell is smaller than the three others'
// cells, which are of one size; -1 when there is no such corner or the cells are not known.
int lone_fine_corner(const CartMesh* mesh, base_vertex* const* q) {
  if (!mesh) return -1;
  int size[4];
  for (int i = 0; i < 4; ++i) {
    const long cell = q[i]->extnum();
    if (cell < 0 || cell >= mesh->n_cells || !mesh->cells[cell] || dual_vertex(mesh->cells[cell]) != q[i]) return -1;
    size[i] = mesh->cells[cell]->size[0];
  }
  for (int i = 0; i < 4; ++i) {
    const int a = size[(i + 1) % 4], b = size[(i + 2) % 4], c = size[(i + 3) % 4];
    if (a == b && b == c && size[i] < a) return i;
  }
  return -1;
}

// A piece of the fan: turned by its corners, or (by_faces) made as given.
element* new_fan_piece(const tetra_dual_record& rec, int type, base_vertex** v, int n) {
  if (!rec.by_faces) return new_element_on(*rec.uns, type, v, n, rec.family);
  return create_mesh_element(*rec.uns, type, v, rec.family);
}

int split_hexa_face_to_apex(base_vertex** f, int k, void* user) {
  auto* rec = static_cast<tetra_dual_record*>(user);
  const bool turns_in = hexa_face_cycle_turns_in(rec->face++);
  element* on[4];
  const int m = find_incident_elements(k, f, 4, on, nullptr);
  if (m == 1) {
    GB_ASSERT(k == 4 && "nv == 4");
    base_vertex* q[4] = {f[0], f[1], f[3], f[2]};
    int s = hexa_joins(q[0], q[2]) ? 1 : 0;
    // A quad with one fine cell's vertex among three coarse ones faces a four-cell node of a
    // level change. The region there is closed by the elements on the quads of the hexahedra on
    // either side: a pyramid to this fine vertex when the other hexahedron stays whole, two
    // tetrahedra when it is fanned too. Both meet this quad's triangles only when the cut runs
    // through the fine vertex.
    if (const int fine = lone_fine_corner(rec->mesh, q); fine >= 0) s = fine % 2;
    for (int i = 0; i < 2; ++i) {
      base_vertex* v[4] = {q[(s + 2 * i) % 4], q[(s + 2 * i + 1) % 4], q[(s + 2 * i + 2) % 4], rec->apex};
      if (rec->by_faces && !turns_in) std::swap(v[0], v[2]);
      if (element* e = new_fan_piece(*rec, TETRA_4, v, 4)) {
        e->set_mark(2);
        ++rec->made;
      }
    }
  } else if (m == 2) {
    base_vertex* v[5];
    if (rec->by_faces && k == 4) {
      // The cycle turned into the hexahedron, towards the apex.
      base_vertex* const q[4] = {f[0], f[1], f[3], f[2]};
      for (int i = 0; i < 4; ++i) v[i] = turns_in ? q[i] : q[3 - i];
    } else {
      for (int i = 0; i < k; ++i) v[i] = f[i];
    }
    v[k] = rec->apex;
    if (element* e = new_fan_piece(*rec, k == 4 ? PYRA_5 : TETRA_4, v, k + 1)) {
      e->set_mark(2);
      ++rec->made;
    }
  }
  return 0;
}

// The first HEXA_8 around the four vertices that holds more than two of them.
element* hexa_at_tetra_node(base_vertex* const* v) {
  for (int j = 0; j < 4; ++j) {
    element* e = nullptr;
    for (int i = vertex_incidence_first(v[j], e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != HEXA_8) continue;
      int held = 0;
      for (int a = 0; a < 4; ++a)
        for (int c = 0; c < 8; ++c)
          if (e->vert(c) == v[a]) {
            ++held;
            break;
          }
      if (held > 2) return e;
    }
  }
  return nullptr;
}

void set_marks_around(const base_vertex* v, int value, int lower_above_one) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (lower_above_one) {
      if (e->mark() > 1) e->set_mark(e->mark() - 2);
    } else {
      e->set_mark(value);
    }
  }
}

bool has_shared_corner(base_vertex* const* v, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (v[i] == v[j]) return true;
  return false;
}

// A node hexahedron of which some corners are one vertex. Its faces lose the repeated corners, so
// the neighbour across a face, which holds the same vertices, sees the same triangle or quad. The
// element is made as the prism, pyramid or tetrahedron it really is, turned by the faces' cycles
// (not by its points, which may fold): it still runs opposite to its neighbours on every face. Any
// other shape is filled by a fan of its faces to a new vertex. Fewer than four corners make nothing.
void create_collapsed_hexa_dual(unstruct_mesh& uns, base_vertex* const* corners, int family, int mark) {
  base_vertex* distinct[8];
  int nd = 0;
  for (int i = 0; i < 8; ++i) {
    bool seen = false;
    for (int j = 0; j < nd && !seen; ++j) seen = distinct[j] == corners[i];
    if (!seen) distinct[nd++] = corners[i];
  }
  if (nd < 4) return;
  base_vertex* all[6][5];
  int all_sizes[6];
  collapsed_hexa_faces(corners, all, all_sizes);
  // The faces with an area: a quad whose opposite corners are one vertex has none.
  base_vertex* faces[6][5];
  int sizes[6];
  int m = 0, tris = 0, quads = 0;
  for (int k = 0; k < 6; ++k) {
    const int size = all_sizes[k];
    if (size < 3 || (size == 4 && (all[k][0] == all[k][2] || all[k][1] == all[k][3]))) continue;
    std::copy(all[k], all[k] + size, faces[m]);
    sizes[m++] = size;
    ++(size == 3 ? tris : quads);
  }
  element* made = nullptr;
  if (nd == 6 && tris == 2 && quads == 3) {
    // Each corner of the first triangle is joined by a hexahedron edge to one of the second.
    base_vertex* v[6];
    for (int k = 0, t = 0; k < m; ++k)
      if (sizes[k] == 3) std::copy(faces[k], faces[k] + 3, v + 3 * t++);
    base_vertex* partner[3] = {nullptr, nullptr, nullptr};
    for (const auto& e : cell_edge_corners)
      for (int c = 0; c < 3; ++c)
        for (int d = 3; d < 6; ++d)
          if ((corners[e[0]] == v[c] && corners[e[1]] == v[d]) || (corners[e[1]] == v[c] && corners[e[0]] == v[d]))
            partner[c] = v[d];
    if (partner[0] && partner[1] && partner[2] && partner[0] != partner[1] && partner[1] != partner[2] &&
        partner[0] != partner[2]) {
      std::copy(partner, partner + 3, v + 3);
      made = create_volume_element(uns, 6, v, family, 0);
      if (made && mark >= 0) made->set_mark(mark);
      return;
    }
  }
  // A pyramid on its one quad, a tetrahedron on a triangle, to the corner off that face.
  if (tris == 4 && ((nd == 5 && quads == 1) || (nd == 4 && quads == 0))) {
    const int base = nd - 1;
    for (int k = 0; k < m; ++k) {
      if (sizes[k] != base) continue;
      base_vertex* v[5];
      std::copy(faces[k], faces[k] + base, v);
      for (int i = 0; i < nd; ++i)
        if (std::find(v, v + base, distinct[i]) == v + base) v[base] = distinct[i];
      made = create_volume_element(uns, nd, v, family, 0);
      if (made && mark >= 0) made->set_mark(mark);
      return;
    }
  }
  vec3 centre(0.0, 0.0, 0.0);
  for (int i = 0; i < 8; ++i) centre = centre + corners[i]->position();
  fan_faces_to_apex(uns, faces, sizes, m, centre * (1.0 / 8.0), family, mark);
}

}  // namespace

namespace {

// Whether the hexahedron on the 8 vertices in node order folds once made (turned as
// create_volume_element turns it).
bool node_hexa_folds(base_vertex* v[8]) {
  vec3 p[8];
  for (int i = 0; i < 8; ++i) p[i] = v[i]->position();
  orient_hexa_nodes(p, v);
  for (int c = 0; c < 8; ++c)
    if (hexa_corner_det(p, c) <= 0.0) return true;
  return false;
}

bool any_cell_of_status(Hex* const* cells, int n, int status);

// Edge crossings are kept in float, so one point reached from different cells may differ by float
// rounding, far past the tolerance above. Such near points are joined only where a node
// hexahedron holding both cells folds: elsewhere the two vertices make sound elements and stay.
// It is decided before any element is made, and each cell holds one vertex for all its nodes, so
// the neighbours of a joined point collapse alike. Joins are few (a handful of points in a run).
void join_near_vertices_of_folded_nodes(CartMesh& mesh, std::vector<dual_point>& points, const double* lo,
                                        double tolerance) {
  std::vector<std::pair<int, int>> pairs;
  visit_near_points(
      points, lo, tolerance,
      [&](int a, int b) {
        if (mesh.cells[a]->link != mesh.cells[b]->link) pairs.emplace_back(a, b);
        return false;
      },
      mesh.n_threads);
  const int kept = mesh.kept_status();
  for (const auto& [a, b] : pairs) {
    Hex* ha = mesh.cells[a];
    Hex* hb = mesh.cells[b];
    if (ha->link == hb->link) continue;  // joined through another pair
    uint64_t keys[8];
    ha->corner_keys(mesh, keys);
    bool folds = false;
    for (int k = 0; k < 8 && !folds; ++k) {
      Hex* around[8];
      if (mesh.node_hexes(ha, keys[k], around) != 8 || !any_cell_of_status(around, 8, kept)) continue;
      if (std::find(around, around + 8, hb) == around + 8) continue;
      base_vertex* v[8];
      bool whole = true;
      for (int i = 0; i < 8 && whole; ++i) whole = (v[i] = dual_vertex(around[i])) != nullptr;
      folds = whole && node_hexa_folds(v);
    }
    if (!folds) continue;
    // Every cell on b's vertex (those joined to it above too) takes a's.
    const auto from = hb->link;
    for (const dual_point& q : points)
      if (mesh.cells[q.cell]->link == from) mesh.cells[q.cell]->link = ha->link;
  }
}

}  // namespace

// The minimiser reaches one point from different cells with a few units in the last place between
// them, so points closer than a millionth of a millionth of the vertices' extent are one.
void share_coincident_dual_vertices(CartMesh& mesh) {
  // The cut cells' points in cell order and their bounds, gathered a chunk of cells at a time on
  // the workers (the least and greatest coordinates do not depend on the order they are met in).
  struct gathered {
    std::vector<dual_point> points;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  };
  std::vector<gathered> parts(static_cast<std::size_t>(chunk_count(mesh.n_cells, near_point_chunk)));
  auto gather = [&](int first, int end) {
    gathered& g = parts[static_cast<std::size_t>(first / near_point_chunk)];
    for (int i = first; i < end; ++i) {
      const Hex* h = mesh.cells[i];
      if (!h || h->status() != INTERSECTED || !dual_vertex(h)) continue;
      const vec3 p = dual_vertex(h)->position();
      g.points.push_back({{}, p, i});
      for (int a = 0; a < 3; ++a) {
        g.lo[a] = std::min(g.lo[a], p[a]);
        g.hi[a] = std::max(g.hi[a], p[a]);
      }
    }
  };
  enumerate_chunks(mesh.n_cells, near_point_chunk, mesh.n_threads, gather);
  std::vector<dual_point> points;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  std::size_t n_points = 0;
  for (const gathered& g : parts) n_points += g.points.size();
  points.reserve(n_points);
  for (const gathered& g : parts) {
    points.insert(points.end(), g.points.begin(), g.points.end());
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], g.lo[a]);
      hi[a] = std::max(hi[a], g.hi[a]);
    }
  }
  std::vector<gathered>().swap(parts);
  if (points.size() < 2) return;
  double extent = 0.0, reach = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent = std::max(extent, hi[a] - lo[a]);
    reach = std::max({reach, std::fabs(lo[a]), std::fabs(hi[a])});
  }
  const double tolerance = 1e-12 * extent;
  if (!(tolerance > 0.0)) return;  // a single point (or no finite extent): nothing to tell apart
  // Taken in sorted order, the first point of a group stands for it; a point joined keeps its own.
  visit_near_points(
      points, lo, tolerance,
      [&](int first, int other) {
        mesh.cells[other]->link = mesh.cells[first]->link;
        return true;
      },
      mesh.n_threads);
  // Float rounding of a coordinate as large as the extent or the farthest point.
  const double rounding = static_cast<double>(std::numeric_limits<float>::epsilon()) * std::max(extent, reach);
  join_near_vertices_of_folded_nodes(mesh, points, lo, rounding);
}

void create_tetra_dual(unstruct_mesh& uns, const vec3* points, base_vertex* const* vertices, int n, int family,
                       int layer, const CartMesh* mesh) {
  element* h = hexa_at_tetra_node(vertices);
  vec3 apex(0.0, 0.0, 0.0);
  if (h) {
    for (int c = 0; c < 8; ++c) apex = apex + h->vert(c)->position();
    apex = apex * (1.0 / 8.0);
  } else {
    for (int i = 0; i < n; ++i) apex = apex + points[i];
    apex = apex * (1.0 / n);
  }
  base_vertex* a = uns.new_vertex();
  a->set_position(apex);
  if (h) {
    tetra_dual_record rec;
    rec.uns = &uns;
    rec.mesh = mesh;
    rec.vertices = vertices;
    rec.apex = a;
    rec.n = n;
    rec.family = family;
    rec.flag = 1;
    rec.by_faces = mesh && mesh->options.dual.cell_order_hexas;
    (void)h->enumerate_faces(split_hexa_face_to_apex, &rec);
    (void)delete_mesh_element(uns, h, nullptr);
  }
  for (int i = 0; i < n; ++i) set_marks_around(vertices[i], 0, 1);
  set_marks_around(a, layer, 0);
}

namespace {

// The cell no triangle crosses that a segment from the node reaches without touching the surface,
// among the nearest few around the node's cells; null when none is reached.
const Hex* uncut_cell_reached_from_node(CartMesh& mesh, uint64_t key, Hex* const* cells, int n) {
  // Candidates: the cells around the corners of the node's cells, no triangle in them.
  std::vector<const Hex*> near;
  for (int i = 0; i < n; ++i) {
    uint64_t corners[8];
    cells[i]->corner_keys(mesh, corners);
    for (uint64_t corner : corners) {
      Hex* around[8];
      const int m = mesh.node_hexes(cells[i], corner, around);
      for (int j = 0; j < m; ++j)
        if (around[j]->status() != INTERSECTED) near.push_back(around[j]);
    }
  }
  if (near.empty()) return nullptr;
  double from[3];
  grid_key_coords(mesh, key, from);
  std::vector<std::pair<double, const Hex*>> by_distance;
  by_distance.reserve(near.size());
  for (const Hex* h : near) {
    double c[3];
    h->center(mesh, c);
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) d2 += (c[a] - from[a]) * (c[a] - from[a]);
    by_distance.emplace_back(d2, h);
  }
  // Nearest first, ties by cell position in the grid: the same answer at any thread count.
  std::sort(by_distance.begin(), by_distance.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    for (int k = 0; k < 3; ++k)
      if (a.second->ijk[k] != b.second->ijk[k]) return a.second->ijk[k] < b.second->ijk[k];
    return false;
  });
  by_distance.erase(std::unique(by_distance.begin(), by_distance.end(),
                                [](const auto& a, const auto& b) { return a.second == b.second; }),
                    by_distance.end());
  box_item_list found;
  constexpr std::size_t k_tries = 8;
  for (std::size_t k = 0; k < by_distance.size() && k < k_tries; ++k) {
    double c[3];
    by_distance[k].second->center(mesh, c);
    if (!segment_touches_surface(mesh.geometry, from, c, found)) return by_distance[k].second;
  }
  return nullptr;
}

}  // namespace

const Hex* volume_cell_of_cut_node(CartMesh& mesh, uint64_t key, Hex* const* cells, int n) {
  if (!mesh.options.dual.duals_of_cut_nodes || n < 5) return nullptr;
  for (int i = 0; i < n; ++i)
    if (cells[i]->status() != INTERSECTED) return nullptr;
  const Hex* h = uncut_cell_reached_from_node(mesh, key, cells, n);
  return h && h->status() == mesh.kept_status() ? h : nullptr;
}

namespace {

// What the element of a node is made from, read from its cells alone: their states, families and
// dual vertices, none of which the node pass changes while it makes elements. So the plan of a
// node may be made on a worker ahead of the element. A plain hexahedron's corners are turned
// already, so that making it reads none of their positions.
struct node_dual_plan {
  base_vertex* v[8];
  int nvol = 0;
  int family = -1;
  bool missing = false;
  bool hexcore_mark = false;
  bool turned_hexa = false;  // v is the plain hexahedron the node makes, turned as it is made
};

void plan_node_dual(const CartMesh& mesh, Hex* const* cells, int n, const Hex* volume_cell, node_dual_plan& p) {
  p.nvol = 0;
  p.missing = false;
  p.turned_hexa = false;
  for (int i = 0; i < n; ++i) {
    if (cells[i]->status() != INTERSECTED) ++p.nvol;
    p.v[i] = dual_vertex(cells[i]);
    if (!p.v[i]) p.missing = true;
  }
  p.family = mesh.resolved.volume_family_number;
  if (mesh.resolved.volume_family_mode != 0) {
    if (p.nvol == 0 && volume_cell) p.family = static_cast<int>(volume_cell->family);
    for (int i = 0; i < n; ++i)
      if (cells[i]->status() != INTERSECTED) {
        p.family = static_cast<int>(cells[i]->family);
        break;
      }
  }
  const dual_options& o = mesh.options.dual;
  p.hexcore_mark = o.mark_wall_duals && !mesh.settings.conformal && p.nvol < n;
  // Eight cells with a vertex each and no shared one make the plain hexahedron (see
  // make_node_dual): the cells come in octant order, and unless the hexahedra keep that order it
  // is turned by the sign of its first corner.
  if (n != 8 || p.missing || (p.nvol == 0 && !volume_cell) || (o.graded_node_duals && has_shared_corner(p.v, n))) return;
  if (!o.cell_order_hexas) {
    vec3 at[8];
    for (int i = 0; i < 8; ++i) p.v[i]->get_double(at[i]);
    orient_hexa_nodes(at, p.v);
  }
  p.turned_hexa = true;
}

element* make_node_dual(CartMesh& mesh, uint64_t key, Hex* const* cells, int n,
                        std::vector<convex_edge_node>* convex_edges, const Hex* volume_cell, node_dual_plan& plan) {
  const int nvol = plan.nvol;
  base_vertex** v = plan.v;
  if (plan.missing) {
    if (nvol > 0) message_printer()("error in create volume element; nvol_ngh = %d\n", nvol);
    return nullptr;
  }
  // Fewer than four cells around a node span no volume: the node's element collapses into its
  // neighbours' faces. Counted, and said once at the end.
  // A node on the box of a body-fitted grid has no volume beyond it: its cells' vertices lie on
  // the box planes, where the elements of the nodes inside end.
  if (n < 8 && dual_mesh_meets_box(mesh) && grid_node_on_box(mesh, key)) return nullptr;
  if (n < 4) {
    if (nvol > 0) ++mesh.tables().degenerate_node_duals;
    return nullptr;
  }
  if (nvol == 0 && !volume_cell) return nullptr;
  const int family = plan.family;
  const bool hexcore_mark = plan.hexcore_mark;
  if (plan.turned_hexa && !convex_edges) {
    element* e = create_volume_element(*mesh.uns_mesh, 8, v, family, 0);
    if (e && hexcore_mark) e->set_mark(1);
    return e;
  }
  const dual_options& o = mesh.options.dual;
  if (n == 7 && create_graded_seven_node_dual(*mesh.uns_mesh, key, cells, v, family, hexcore_mark ? 1 : -1)) return nullptr;
  // A graded marching-cubes grid has six-cell nodes of two coarse cells across an edge from each
  // other; a prism on them would not share its faces with the neighbours.
  if (n == 6 && o.graded_node_duals &&
      create_graded_six_node_dual(*mesh.uns_mesh, key, cells, v, family, hexcore_mark ? 1 : -1))
    return nullptr;
  if (convex_edges) {
    convex_edge_node node;
    if (n == 4 && convex_edge_node_layout(key, cells, v, family, hexcore_mark ? 1 : -1, node))
      convex_edges->push_back(node);
    return nullptr;
  }
  // The five cells of a node on a coarse cell's face against four fine ones give the pyramid its
  // base and apex by their places; chosen by the shape of the vertices' quads, a body-fitted
  // pyramid whose fine vertices the surface skews stood on a quad through the coarse vertex and
  // crossed its neighbours.
  if (n == 5 && o.five_cell_pyramids_by_place) {
    if (element* e = create_five_node_dual(*mesh.uns_mesh, key, cells, v, family)) {
      if (hexcore_mark) e->set_mark(1);
      return e;
    }
  }
  if (n == 8 && o.graded_node_duals && has_shared_corner(v, n)) {
    create_collapsed_hexa_dual(*mesh.uns_mesh, v, family, hexcore_mark ? 1 : -1);
    return nullptr;
  }
  if (n == 4) {
    // The four-cell node of the body-fitted variant, with the cells known for its fan's cuts.
    vec3 p[4];
    for (int i = 0; i < 4; ++i) v[i]->get_double(p[i]);
    create_tetra_dual(*mesh.uns_mesh, p, v, 4, family, nvol < n ? 1 : 0, &mesh);
    return nullptr;
  }
  // The cells come in octant order, so the hexahedron on their vertices runs the way of its
  // neighbours whatever its points do. Turned by the sign of its first corner, one that folds at
  // that corner would run the same way as its neighbours on every shared face instead: the two
  // overlap, each sound to a test of its own corners, and the untangling that follows takes it for
  // a sound element and folds the others round it. The body-fitted passes untangle and repair
  // what folds, so their hexahedra keep the order of their cells.
  const int orient = n == 8 && o.cell_order_hexas ? 0 : 1;
  element* e = create_volume_element(*mesh.uns_mesh, n, v, family, orient);
  if (e && hexcore_mark) e->set_mark(1);
  return e;
}

}  // namespace

element* create_node_dual(CartMesh& mesh, uint64_t key, Hex* const* cells, int n,
                          std::vector<convex_edge_node>* convex_edges, const Hex* volume_cell) {
  node_dual_plan p;
  plan_node_dual(mesh, cells, n, volume_cell, p);
  return make_node_dual(mesh, key, cells, n, convex_edges, volume_cell, p);
}

namespace {

// Cells of which one is larger than another: a node at a level change.
bool graded_node(Hex* const* cells, int n) {
  for (int i = 1; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      if (cells[i]->size[a] != cells[0]->size[a]) return true;
  return false;
}

bool any_cell_of_status(Hex* const* cells, int n, int status) {
  for (int i = 0; i < n; ++i)
    if (cells[i]->status() == status) return true;
  return false;
}

}  // namespace

void hex_create_node_duals(CartMesh& mesh, Hex* hex, int pass, grid_key_map& handled,
                           std::vector<convex_edge_node>* convex_edges) {
  uint64_t keys[8];
  hex->corner_keys(mesh, keys);
  const int kept = mesh.kept_status();
  for (uint64_t key : keys) {
    if (handled.find(key)) continue;
    Hex* around[8];
    const int n = mesh.node_hexes(hex, key, around);
    // The sweep after the cell loop of a one-pass run takes the four-cell nodes at level changes.
    if (convex_edges && (n != 4 || !graded_node(around, 4))) continue;
    bool inserted = false;
    // A node without a cell of the meshed volume lies outside it, also when it has 8 cells (of a
    // grid that keeps the other side's cells too): it makes nothing and reports nothing. A
    // marching-cubes node whose cells are all cut cells is asked where it lies.
    const Hex* volume_cell = nullptr;
    if (!any_cell_of_status(around, n, kept) && !(volume_cell = volume_cell_of_cut_node(mesh, key, around, n))) {
      (void)handled.find_or_insert(key, &inserted);
      continue;
    }
    // A node of 7 or 4 cells waits for the second pass (conformal ratio-2 grids only), except a
    // node at a level change, whose seven cells make elements of their own at once.
    if (!convex_edges && (n == 7 || n == 4) && pass == 0 && !(n == 7 && graded_node(around, 7))) continue;
    (void)handled.find_or_insert(key, &inserted);
    (void)create_node_dual(mesh, key, around, n, convex_edges, volume_cell);
  }
}

namespace {

// The dual pass asks the host whether to stop at nine points of its cell loop (cell i of n, checks
// the points passed so far); true once it is told to stop, with the interruption said.
bool dual_interrupted_at(const run_progress& run, int i, int n, int& checks) {
  if (i != static_cast<int>(static_cast<long long>(checks) * n / 9)) return false;
  const int stop = run.interrupted(checks, 10, "Creating uns. dual mesh from cartesian mesh...");
  ++checks;
  if (!stop) return false;
  run.end_checks();
  message_printer()("uns. mesh creation interrupted\n");
  return true;
}

// The first pass of the node duals with the node lookups on the worker threads; the elements are
// made here in the order of the single scan. Every node of the first pass is taken at its first
// sighting (cell * 8 + corner) or never: a node already handled is skipped, and a node the pass
// leaves for later is left at each sighting alike (the cells, their states and the node table do
// not change while the pass runs). So the first sightings are found first, the table keeping each
// node's earliest one, and then, a block of cells at a time, the workers look up the cells around
// each first sighting and this thread makes the elements in cell order. A lookup's complaint is
// said where the scan said it, again at every later sighting of a node left for later. False,
// before anything was made, when the table of first sightings filled up.
constexpr int dual_chunk_cells = 1024;
constexpr int dual_block_cells = 8192;
constexpr uint64_t first_mark = uint64_t(1) << 62;

bool node_duals_on_threads(CartMesh& mesh, grid_key_map& handled, int& checks, int& interrupted) {
  const int n = mesh.n_cells;
  const int threads = mesh.n_threads;
  if (threads <= 1 || n < 2 * dual_chunk_cells) return false;
  cart_tables& t = mesh.tables();
  if (t.node_table_built) t.nodes.refresh();
  std::vector<uint8_t> first_here;
  {
    grid_key_map firsts;
    firsts.reserve(static_cast<std::size_t>(n) + static_cast<std::size_t>(n) / 4 + 64, threads);
    std::atomic<bool> full{false};
    auto offer = [&](int first, int end) {
      grid_key_map::insert_tally tally;
      for (int i = first; i < end && !full.load(std::memory_order_relaxed); ++i) {
        const Hex* h = mesh.cells[i];
        if (!h) continue;
        uint64_t keys[8];
        h->corner_keys(mesh, keys);
        for (int c = 0; c < 8; ++c)
          if (!firsts.keep_largest(keys[c], first_mark - (8 * static_cast<uint64_t>(i) + c), tally)) {
            full.store(true, std::memory_order_relaxed);
            return;
          }
      }
      if (!firsts.settle(tally)) full.store(true, std::memory_order_relaxed);
    };
    enumerate_chunks(n, dual_chunk_cells, threads, offer);
    if (full.load()) return false;
    resize_on_touched_pages(first_here, static_cast<std::size_t>(n), threads);
    auto mark = [&](int first, int end) {
      for (int i = first; i < end; ++i) {
        const Hex* h = mesh.cells[i];
        uint8_t bits = 0;
        if (h) {
          uint64_t keys[8];
          h->corner_keys(mesh, keys);
          for (int c = 0; c < 8; ++c)
            if (first_mark - *firsts.find(keys[c]) == 8 * static_cast<uint64_t>(i) + c) bits |= uint8_t(1u << c);
        }
        first_here[static_cast<std::size_t>(i)] = bits;
      }
    };
    enumerate_chunks(n, dual_chunk_cells, threads, mark);
  }
  struct looked_up {
    Hex* around[8];
    int n;
    node_lookup problem;
    bool handled;  // put in the table of handled nodes on the worker
    bool planned;  // plan made on the worker: a node with a cell of the volume, not left for later
    node_dual_plan plan;
  };
  std::vector<looked_up> block(8 * static_cast<std::size_t>(dual_block_cells));
  // Nodes left for later whose lookup complained, sorted.
  std::vector<uint64_t> noisy;
  const int kept = mesh.kept_status();
  // The table of handled nodes is a set read only by lookups after this pass, so the workers may
  // put in the nodes the scan below would put in whatever its other answers: every node but one
  // left for later that has a cell of the volume or might have one reached from it (a seven-cell
  // node's search is left to the scan). Once the table is half full they stop and the scan puts
  // in the rest.
  std::atomic<bool> handled_full{false};
  auto left_for_later = [](const looked_up& l) {
    return (l.n == 7 || l.n == 4) && !(l.n == 7 && graded_node(l.around, 7));
  };
  auto handled_on_worker = [&](uint64_t key, const looked_up& l, grid_key_map::insert_tally& tally) {
    if (handled_full.load(std::memory_order_relaxed)) return false;
    const bool later = left_for_later(l);
    if (later && (l.n != 4 || any_cell_of_status(l.around, l.n, kept))) return false;
    if (handled.keep_largest(key, 0, tally)) return true;
    handled_full.store(true, std::memory_order_relaxed);
    return false;
  };
  for (int b0 = 0; b0 < n && !interrupted; b0 += dual_block_cells) {
    const int b1 = n - b0 < dual_block_cells ? n : b0 + dual_block_cells;
    auto look = [&](int first, int end) {
      grid_key_map::insert_tally tally;
      for (int i = b0 + first; i < b0 + end; ++i) {
        const uint8_t bits = first_here[static_cast<std::size_t>(i)];
        if (!bits) continue;
        uint64_t keys[8];
        mesh.cells[i]->corner_keys(mesh, keys);
        for (int c = 0; c < 8; ++c) {
          if (!(bits & (1u << c))) continue;
          looked_up& l = block[8 * static_cast<std::size_t>(i - b0) + static_cast<std::size_t>(c)];
          for (Hex*& h : l.around) h = nullptr;
          l.n = mesh.node_hexes_unsaid(keys[c], l.around, &l.problem);
          l.handled = handled_on_worker(keys[c], l, tally);
          l.planned = l.problem == node_lookup::found && any_cell_of_status(l.around, l.n, kept) && !left_for_later(l);
          if (l.planned) plan_node_dual(mesh, l.around, l.n, nullptr, l.plan);
        }
      }
      if (!handled.settle(tally)) handled_full.store(true, std::memory_order_relaxed);
    };
    enumerate_chunks(b1 - b0, 256, threads, look);
    // Each element links itself into its corners' lists, and the corners are the dual vertices of
    // cells all over the grid: those of the planned elements of a few cells ahead are asked for
    // first, so the misses overlap.
    auto ask_ahead = [&](int i) {
      const uint8_t bits = first_here[static_cast<std::size_t>(i)];
      for (int c = 0; c < 8; ++c) {
        if (!(bits & (1u << c))) continue;
        const looked_up& l = block[8 * static_cast<std::size_t>(i - b0) + static_cast<std::size_t>(c)];
        if (!l.planned || !l.plan.turned_hexa) continue;
        for (const base_vertex* v : l.plan.v) __builtin_prefetch(v, 1);
      }
    };
    constexpr int cells_ahead = 2;
    for (int i = b0; i < b1; ++i) {
      if (dual_interrupted_at(mesh.progress, i, n, checks)) {
        interrupted = 1;
        break;
      }
      if (i + cells_ahead < b1) ask_ahead(i + cells_ahead);
      Hex* h = mesh.cells[i];
      if (!h) continue;
      const uint8_t bits = first_here[static_cast<std::size_t>(i)];
      if (!bits && noisy.empty()) continue;
      uint64_t keys[8];
      h->corner_keys(mesh, keys);
      for (int c = 0; c < 8; ++c) {
        const uint64_t key = keys[c];
        if (!(bits & (1u << c))) {
          if (!noisy.empty() && std::binary_search(noisy.begin(), noisy.end(), key)) {
            Hex* around[8];
            (void)mesh.node_hexes(h, key, around);
          }
          continue;
        }
        looked_up& l = block[8 * static_cast<std::size_t>(i - b0) + static_cast<std::size_t>(c)];
        say_node_lookup(l.problem);
        bool inserted = false;
        const Hex* volume_cell = nullptr;
        if (!any_cell_of_status(l.around, l.n, kept) &&
            !(volume_cell = volume_cell_of_cut_node(mesh, key, l.around, l.n))) {
          if (!l.handled) (void)handled.find_or_insert(key, &inserted);
          continue;
        }
        if ((l.n == 7 || l.n == 4) && !(l.n == 7 && graded_node(l.around, 7))) {
          if (l.problem != node_lookup::found) noisy.insert(std::lower_bound(noisy.begin(), noisy.end(), key), key);
          continue;
        }
        if (!l.handled) (void)handled.find_or_insert(key, &inserted);
        if (l.planned)
          (void)make_node_dual(mesh, key, l.around, l.n, nullptr, nullptr, l.plan);
        else
          (void)create_node_dual(mesh, key, l.around, l.n, nullptr, volume_cell);
      }
    }
  }
  return true;
}

// The faces of the sign-change surface: one face per crossed edge of a cut cell, on the dual
// vertices of the cells around the edge.
void create_surface_by_sign_changes(CartMesh& mesh, Hex* hex, edge_key_map& done, const dual_edge_table& table) {
  uint64_t keys[8];
  hex->corner_keys(mesh, keys);
  const int kept = mesh.kept_status();
  int inside[8];
  for (int c = 0; c < 8; ++c) {
    Hex* around[8];
    const int n = mesh.node_hexes(hex, keys[c], around);
    inside[c] = 0;
    for (int i = 0; i < n && !inside[c]; ++i) inside[c] = around[i]->status() == kept;
  }
  for (const auto& e : cell_edge_corners) {
    if (inside[e[0]] == inside[e[1]]) continue;
    bool inserted = false;
    (void)done.find_or_insert(keys[e[0]], keys[e[1]], &inserted);
    if (!inserted) continue;
    if (!table.crossing(keys[e[0]], keys[e[1]])) {
      message_printer()("no edge intersection found for sign change\n");
      continue;
    }
    Hex* around[4];
    const int n = mesh.edge_hexes(hex, keys[e[0]], keys[e[1]], around);
    if (n < 3) continue;
    base_vertex* v[4];
    int nv = 0;
    for (int i = 0; i < n; ++i) {
      base_vertex* w = dual_vertex(around[i]);
      bool seen = !w;
      for (int j = 0; j < nv && !seen; ++j) seen = v[j] == w;
      if (!seen) v[nv++] = w;
    }
    if (nv < 3) {
      message_printer()("could not create element because nverts < 2\n");
      continue;
    }
    // The cells around an edge come in node order, which is the bit-coded corner order of a quad.
    (void)create_mesh_element(*mesh.uns_mesh, nv == 3 ? TRI_3 : QUAD_4, v, mesh.resolved.volume_family_number);
  }
}

// The middle of the cells of each dual vertex (several cells share one point where it was joined).
// Each cell's middle is taken on the workers; the cells sorted by vertex and then by cell number
// sum each vertex's middles in cell order, as one pass over the cells does.
vertex_homes homes_of_dual_vertices(const CartMesh& mesh) {
  struct cell_middle {
    const base_vertex* v;
    int cell;
    vec3 middle;
  };
  const int n = mesh.n_cells;
  std::vector<std::vector<cell_middle>> parts(static_cast<std::size_t>(chunk_count(n, near_point_chunk)));
  auto middles = [&](int first, int end) {
    std::vector<cell_middle>& out = parts[static_cast<std::size_t>(first / near_point_chunk)];
    for (int i = first; i < end; ++i) {
      const Hex* h = mesh.cells[i];
      if (!h) continue;
      const base_vertex* v = dual_vertex(h);
      if (!v) continue;
      double coords[8][3];
      h->corner_coords(mesh, coords);
      vec3 centre;
      for (const auto& c : coords) centre += vec3(c[0], c[1], c[2]);
      out.push_back({v, i, centre * (1.0 / 8.0)});
    }
  };
  enumerate_chunks(n, near_point_chunk, mesh.n_threads, middles);
  std::vector<cell_middle> all;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  all.reserve(total);
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::vector<std::vector<cell_middle>>().swap(parts);
  sort_on_threads(all.data(), all.size(), [](const cell_middle& a, const cell_middle& b) {
    return a.v != b.v ? std::less<const base_vertex*>()(a.v, b.v) : a.cell < b.cell;
  }, mesh.n_threads);
  vertex_homes homes;
  homes.reserve(all.size());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    vec3 sum;
    for (; j < all.size() && all[j].v == all[i].v; ++j) sum += all[j].middle;
    homes.emplace(all[i].v, sum * (1.0 / static_cast<double>(j - i)));
    i = j;
  }
  return homes;
}

}  // namespace

int create_dual_mesh(CartMesh& mesh, int mode) {
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  cart_tables& t = mesh.tables();
  // The node table is read from the faces, so they stay while the nodes are handled; the edges and
  // the fill links go now.
  mesh.free_edges();
  std::vector<HexFace*>().swap(t.cell_faces);
  t.cell_faces_made = false;
  grid_key_map handled;
  handled.reserve(static_cast<std::size_t>(mesh.n_cells) + static_cast<std::size_t>(mesh.n_cells) / 4 + 64,
                  mesh.n_threads > 1 ? mesh.n_threads : 1);
  edge_key_map sign_changes;
  dual_edge_table edges;
  if (!t.cell_table_built) (void)mesh.build_cell_table();
  t.degenerate_node_duals = 0;
  (void)mesh.mark_material_corner_cells();
  if (mesh.options.dual.edge_crossings) (void)find_edge_intersections(mesh, edges);
  (void)place_dual_vertices(mesh, edges);
  box_vertex_sides box_sides;
  if (mode == dual_bodyfit && dual_mesh_meets_box(mesh)) box_sides = place_box_dual_vertices(mesh);
  if (mode == dual_plain && mesh.options.dual.share_coincident_vertices) share_coincident_dual_vertices(mesh);

  mesh.progress.begin_checks();
  message_printer()("Creating uns. dual mesh from cartesian mesh...\n");
  const int passes = (mesh.settings.transition_ratio == 2 && mesh.settings.conformal) ? 2 : 1;
  const int n = mesh.n_cells;
  int interrupted = 0;
  int checks = 0;
  for (int p = 0; p < passes && !interrupted; ++p) {
    if (p == 0 && mode != dual_sign_changes && node_duals_on_threads(mesh, handled, checks, interrupted)) continue;
    for (int i = 0; i < n; ++i) {
      if (dual_interrupted_at(mesh.progress, i, n, checks)) {
        interrupted = 1;
        break;
      }
      Hex* h = mesh.cells[i];
      if (!h) continue;
      if (mode == dual_sign_changes) {
        if (h->status() == INTERSECTED) create_surface_by_sign_changes(mesh, h, sign_changes, edges);
      } else {
        hex_create_node_duals(mesh, h, p, handled);
      }
    }
  }
  // A one-pass run leaves its four-cell nodes; those at convex edges of refined regions are made
  // now that the elements beside them exist (a uniform grid has no such node).
  std::vector<convex_edge_node> open_convex_edges;
  if (passes == 1 && mode != dual_sign_changes && !interrupted && !mesh.settings.uniform) {
    std::vector<convex_edge_node> convex_edges;
    for (int i = 0; i < n; ++i)
      if (Hex* h = mesh.cells[i]) hex_create_node_duals(mesh, h, 0, handled, &convex_edges);
    (void)create_convex_edge_duals(uns, convex_edges, &open_convex_edges);
  }
  edges.clear();
  if (t.degenerate_node_duals > 0)
    message_printer()("Num. of grid nodes of fewer than four cells left without an element = %d\n", t.degenerate_node_duals);
  fill_voids(uns, mesh.n_threads);
  // The plain setting has no later pass that untangles: a hexahedron folded at the geometry is
  // split here into positive pieces. The body-fitted setting smooths and repairs its own. Then the
  // convex-edge nodes that stayed open (their neighbours thin caps at the geometry) are tried
  // again with the wider splits that only a filled mesh may take.
  if (mode == dual_plain && !interrupted) {
    (void)split_folded_hexas(uns, mesh.n_threads);
    if (!open_convex_edges.empty()) (void)create_convex_edge_duals(uns, open_convex_edges, nullptr, true);
    // The quads split beside a level change: a uniform grid has none.
    if (!mesh.settings.uniform) (void)close_split_quad_gaps(uns);
    // What the splits left folded is untangled while the cells still say where each dual
    // vertex's cell lies.
    if (mesh.options.dual.untangle_after_splits) {
      const vertex_homes homes = homes_of_dual_vertices(mesh);
      (void)untangle_folded_elements(uns, mesh.n_threads, &homes);
    }
  }
  delete_loose_vertices(uns);
  if (mode != dual_bodyfit) {
    mesh.free_cells();
    mesh.build_node_table();  // its records named the cells just freed
  }
  t.cell_table.clear();
  t.cell_table_built = false;
  handled.clear();
  if (mode == dual_bodyfit && !interrupted) {
    mesh.progress.end_checks();
    const unsigned volume_types = (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8);
    (void)cover_uncovered_faces(uns, volume_types, nullptr, mesh.n_threads);
    // No vertex was made since the loose ones went: the box's list names only vertices in use.
    (void)set_box_shell_families(uns, box_sides);
    set_vertex_dims_by_elements(uns);
    return 0;
  }
  if (!interrupted) mesh.progress.end_checks();
  return interrupted;
}

}  // namespace gridbrick
