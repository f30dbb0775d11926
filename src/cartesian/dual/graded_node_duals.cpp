// Elements of grid nodes at level changes of a graded grid.
#include "cartesian/dual/graded_node_duals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "geoprim/tv_matrix.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

// Where a cell lies along one axis against the node's coordinate: 0 below, 1 above, 2 across.
int side_of(const Hex* h, int axis, int at) {
  const bool starts_below = h->ijk[axis] < at;
  const bool ends_above = h->ijk[axis] + h->size[axis] > at;
  if (starts_below && ends_above) return 2;
  return starts_below ? 0 : 1;
}

}  // namespace

apex_bound bound_of(const base_vertex* a, const base_vertex* b, const base_vertex* c) {
  const vec3 p = a->position();
  apex_bound out;
  out.n = (b->position() - p).cross(c->position() - p);
  out.c = dot(out.n, p);
  return out;
}

double least_bound(const apex_bound* bounds, int n, const vec3& x) {
  double least = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = dot(bounds[i].n, x) - bounds[i].c;
    least = i == 0 ? v : std::min(least, v);
  }
  return least;
}

void apex_box::add(const vec3& p) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(lo[a], p[a]);
    hi[a] = std::max(hi[a], p[a]);
  }
}

bool apex_box::holds(const vec3& p) const {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= lo[a] && p[a] <= hi[a])) return false;
  return true;
}

bool deepest_apex(const apex_bound* bounds, int n, const apex_box& within, vec3& at) {
  bool found = false;
  double best = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k)
        for (int l = k + 1; l < n; ++l) {
          // n_r . x - t = c_r for the four.
          double m[16];
          double rhs[16] = {};
          const int rows[4] = {i, j, k, l};
          for (int r = 0; r < 4; ++r) {
            const apex_bound& b = bounds[rows[r]];
            for (int a = 0; a < 3; ++a) m[4 * r + a] = b.n[a];
            m[4 * r + 3] = -1.0;
            rhs[4 * r] = b.c;
          }
          if (gauss_jordan(m, 4, rhs, 1) != 1) continue;
          const vec3 p(rhs[0], rhs[4], rhs[8]);
          if (!within.holds(p)) continue;
          const double least = least_bound(bounds, n, p);
          if (!found || least > best) {
            found = true;
            best = least;
            at = p;
          }
        }
  return found;
}

void fan_faces_to_apex(unstruct_mesh& uns, base_vertex* (*pieces)[5], const int* sizes, int n, const vec3& centre, int family, int mark) {
  // The pieces' volumes as bounds of the apex, a pyramid's in both of its base's diagonal splits.
  apex_bound bounds[24];
  int n_bounds = 0;
  for (int k = 0; k < n; ++k) {
    base_vertex* const* q = pieces[k];
    bounds[n_bounds++] = bound_of(q[0], q[1], q[2]);
    if (sizes[k] == 3) continue;
    bounds[n_bounds++] = bound_of(q[0], q[2], q[3]);
    bounds[n_bounds++] = bound_of(q[0], q[1], q[3]);
    bounds[n_bounds++] = bound_of(q[1], q[2], q[3]);
  }
  // A piece counts as positive only above the share of the fan's size cubed under which the
  // mesh check calls an element collapsed: the centre can fall on a corner of the fan (a coarse
  // cell's vertex amid its node's other vertices), where the pieces on that corner's faces are
  // flat and only rounding gives them a sign.
  double size2 = 0.0;
  apex_box box;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < sizes[k]; ++i) {
      const vec3 p = pieces[k][i]->position();
      box.add(p);
      for (int j = 0; j <= k; ++j)
        for (int l = 0; l < sizes[j]; ++l) size2 = std::max(size2, p.dist2(pieces[j][l]->position()));
    }
  const double least = 6.0 * k_collapsed_share * size2 * std::sqrt(size2);
  vec3 at = centre;
  vec3 deepest;
  if (!(least_bound(bounds, n_bounds, centre) > least) && deepest_apex(bounds, n_bounds, box, deepest) &&
      least_bound(bounds, n_bounds, deepest) > least)
    at = deepest;
  base_vertex* apex = uns.new_vertex();
  apex->set_position(at);
  for (int k = 0; k < n; ++k) {
    pieces[k][sizes[k]] = apex;
    element* e = create_mesh_element(uns, sizes[k] == 4 ? PYRA_5 : TETRA_4, pieces[k], family);
    if (e && mark >= 0) e->set_mark(mark);
  }
}

void collapsed_hexa_faces(base_vertex* const* hexa, base_vertex* (*pieces)[5], int* sizes) {
  static constexpr int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                      {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (int k = 0; k < 6; ++k) {
    int m = 0;
    for (int c = 0; c < 4; ++c) {
      base_vertex* v = hexa[faces[k][c]];
      if (m > 0 && pieces[k][m - 1] == v) continue;
      pieces[k][m++] = v;
    }
    if (m > 1 && pieces[k][m - 1] == pieces[k][0]) --m;
    sizes[k] = m;
  }
}

bool create_graded_seven_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices, int family,
                                   int mark) {
  int p[3];
  for (int a = 0; a < 3; ++a) p[a] = ijk_key_component(node_key, a);
  int coarse = -1, axis = -1;
  int sides[7][3];
  for (int i = 0; i < 7; ++i) {
    int across = 0;
    for (int a = 0; a < 3; ++a) {
      sides[i][a] = side_of(cells[i], a, p[a]);
      if (sides[i][a] == 2) {
        ++across;
        axis = a;
      }
    }
    if (across > 1 || (across == 1 && coarse >= 0)) return false;
    if (across == 1) coarse = i;
  }
  if (coarse < 0) return false;
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  const int s1 = sides[coarse][a1], s2 = sides[coarse][a2];
  // fine[q1][q2][layer]: the fine cell's vertex in that quarter and layer.
  base_vertex* fine[2][2][2] = {};
  for (int i = 0; i < 7; ++i) {
    if (i == coarse) continue;
    const int q1 = sides[i][a1], q2 = sides[i][a2], l = sides[i][axis];
    if ((q1 == s1 && q2 == s2) || fine[q1][q2][l]) return false;
    fine[q1][q2][l] = vertices[i];
  }
  // The quarter opposite the coarse cell and the two beside it. The node's dual cell is a
  // hexahedron whose edge through the coarse cell's vertex has collapsed: two quads towards the
  // layers and two towards the fine quarters, as the neighbouring nodes' elements have them, and
  // two triangles on the coarse cell's sides. A fan of them to a point in its middle fills it and
  // keeps every one of those faces whole.
  base_vertex* const c = vertices[coarse];
  base_vertex* d[2];
  base_vertex* b1[2];
  base_vertex* b2[2];
  for (int l = 0; l < 2; ++l) {
    d[l] = fine[1 - s1][1 - s2][l];
    b1[l] = fine[1 - s1][s2][l];
    b2[l] = fine[s1][1 - s2][l];
    if (!d[l] || !b1[l] || !b2[l]) return false;
  }
  base_vertex* const hexa[8] = {d[0], b1[0], c, b2[0], d[1], b1[1], c, b2[1]};
  vec3 centre(0.0, 0.0, 0.0);
  for (base_vertex* v : hexa) centre = centre + v->position();
  centre = centre * (1.0 / 8.0);
  base_vertex* const quads[4][4] = {{d[0], b1[0], c, b2[0]},
                                    {d[1], b1[1], c, b2[1]},
                                    {d[0], b1[0], b1[1], d[1]},
                                    {d[0], b2[0], b2[1], d[1]}};
  base_vertex* const tris[2][3] = {{b1[0], b1[1], c}, {b2[0], b2[1], c}};
  // Which way each face runs follows from the layout alone. With the coarse cell in quarters
  // (s1, s2) of different sides, the cycle d, b1, c, b2 turns about the axis so that layer 0's
  // quad faces inwards; with equal sides it turns the other way. Each piece is a pyramid or
  // tetrahedron on a face's inward cycle. A piece turned by the volume of one of its triangles
  // could run the same way as its neighbour where the coarse cell's vertex lies far off (a
  // point on the geometry outside its cell's middle): the base quad bends so much that the
  // apex lies on the wrong side of that triangle.
  const bool turned = s1 == s2;
  static constexpr bool quad_inward[4] = {true, false, false, true};
  static constexpr bool tri_inward[2] = {true, false};
  base_vertex* pieces[6][5];
  for (int k = 0; k < 4; ++k) {
    const bool inward = quad_inward[k] != turned;
    pieces[k][0] = quads[k][inward ? 0 : 2];
    pieces[k][1] = quads[k][1];
    pieces[k][2] = quads[k][inward ? 2 : 0];
    pieces[k][3] = quads[k][3];
  }
  for (int k = 0; k < 2; ++k) {
    const bool inward = tri_inward[k] != turned;
    pieces[4 + k][0] = tris[k][inward ? 0 : 1];
    pieces[4 + k][1] = tris[k][inward ? 1 : 0];
    pieces[4 + k][2] = tris[k][2];
  }
  const int sizes[6] = {4, 4, 4, 4, 3, 3};
  fan_faces_to_apex(uns, pieces, sizes, 6, centre, family, mark);
  return true;
}

bool create_graded_six_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices, int family,
                                 int mark) {
  int p[3];
  for (int a = 0; a < 3; ++a) p[a] = ijk_key_component(node_key, a);
  int sides[6][3];
  int coarse[2] = {-1, -1}, n_coarse = 0, axis = -1;
  for (int i = 0; i < 6; ++i) {
    int across = 0;
    for (int a = 0; a < 3; ++a) {
      sides[i][a] = side_of(cells[i], a, p[a]);
      if (sides[i][a] != 2) continue;
      ++across;
      if (axis >= 0 && axis != a) return false;
      axis = a;
    }
    if (across > 1) return false;
    if (across == 1) {
      if (n_coarse == 2) return false;
      coarse[n_coarse++] = i;
    }
  }
  if (n_coarse != 2) return false;
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  // Two coarse cells beside each other make a prism; only those across the node's edge from
  // each other (quarters that share no side) are taken here.
  if (sides[coarse[0]][a1] == sides[coarse[1]][a1] || sides[coarse[0]][a2] == sides[coarse[1]][a2]) return false;
  // The collapsed hexahedron on the octants, corner (layer, q1, q2) at bit 0, 1 and 2: axis, a1,
  // a2 are a cyclic turn of x, y, z, so its faces keep the right-handed cycles below.
  base_vertex* hexa[8] = {};
  for (int i = 0; i < 6; ++i) {
    const int q1 = sides[i][a1], q2 = sides[i][a2], l = sides[i][axis];
    for (int layer = 0; layer < 2; ++layer) {
      if (l != 2 && l != layer) continue;
      base_vertex*& at = hexa[layer | (q1 << 1) | (q2 << 2)];
      if (at) return false;
      at = vertices[i];
    }
  }
  vec3 centre(0.0, 0.0, 0.0);
  for (base_vertex* v : hexa) {
    if (!v) return false;
    centre = centre + v->position();
  }
  centre = centre * (1.0 / 8.0);
  // The two layer faces stay quads; each side face holds a coarse cell twice and becomes the
  // triangle its neighbour has.
  base_vertex* pieces[6][5];
  int sizes[6];
  collapsed_hexa_faces(hexa, pieces, sizes);
  for (int k = 0; k < 6; ++k)
    if (sizes[k] < 3) return false;
  fan_faces_to_apex(uns, pieces, sizes, 6, centre, family, mark);
  return true;
}

element* create_five_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices, int family) {
  int p[3];
  for (int a = 0; a < 3; ++a) p[a] = ijk_key_component(node_key, a);
  int sides[5][3];
  for (int i = 0; i < 5; ++i)
    for (int a = 0; a < 3; ++a) sides[i][a] = side_of(cells[i], a, p[a]);
  for (int axis = 0; axis < 3; ++axis) {
    const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    for (int s = 0; s < 2; ++s) {
      // quarter[q1][q2]: the cell of that quarter on side s, one octant each.
      int quarter[2][2] = {{-1, -1}, {-1, -1}};
      int apex = -1;
      bool fits = true;
      for (int i = 0; i < 5 && fits; ++i) {
        if (sides[i][axis] == 1 - s) {
          fits = apex < 0;
          apex = i;
          continue;
        }
        const int q1 = sides[i][a1], q2 = sides[i][a2];
        fits = sides[i][axis] == s && q1 != 2 && q2 != 2 && quarter[q1][q2] < 0;
        if (fits) quarter[q1][q2] = i;
      }
      if (!fits || apex < 0) continue;
      // The cycle (0,0) (1,0) (1,1) (0,1) of the quarters turns about +axis (axis, a1, a2 are a
      // cyclic turn of x, y, z); the base faces its apex on side 1 as it is.
      const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      base_vertex* v[5];
      for (int k = 0; k < 4; ++k) {
        const int j = s == 0 ? k : 3 - k;
        v[k] = vertices[quarter[order[j][0]][order[j][1]]];
      }
      v[4] = vertices[apex];
      element* e = create_mesh_element(uns, PYRA_5, v, family);
      if (e) e->set_mark(0);
      return e;
    }
  }
  return nullptr;
}

namespace {

// What one face of a convex-edge node's tetrahedron meets: the neighbour's face through the three
// vertices (f, a, b) as the outward triangle of the neighbour (null: no neighbour), and the quad
// of the neighbour to cut when its face is the quad (f, a, x, b).
struct face_neighbour {
  base_vertex* outward[3] = {};
  quad_cut cut;
};

// The neighbour on the tetrahedron's face (f, a, b): none, one element with that triangle, or
// (when quad_allowed) one element alone on the quad (f, a, x, b). False in any other state.
bool find_face_neighbour(base_vertex* f, base_vertex* a, base_vertex* b, bool quad_allowed, face_neighbour& out) {
  out = face_neighbour();
  base_vertex* const tri[3] = {f, a, b};
  element* holders[4];
  const int n = elements_holding(tri, 3, holders, 4);
  if (n == 0) return true;
  if (n > 1) return false;
  element* e = holders[0];
  const face_cycles faces = element_face_cycles(e);
  int hit = -1;
  for (int k = 0; k < faces.n; ++k) {
    int in = 0;
    for (int i = 0; i < faces.size[k]; ++i) {
      const base_vertex* v = e->vert(faces.corner[k][i]);
      in += v == f || v == a || v == b;
    }
    if (in == 3) {
      if (hit >= 0) return false;
      hit = k;
    }
  }
  if (hit < 0) return false;
  const int* cyc = faces.corner[hit];
  const int size = faces.size[hit];
  int at = 0;
  while (e->vert(cyc[at]) != f) ++at;
  if (size == 3) {
    for (int i = 0; i < 3; ++i) out.outward[i] = e->vert(cyc[(at + i) % 3]);
    return true;
  }
  if (size != 4 || !quad_allowed) return false;
  base_vertex* const x = e->vert(cyc[(at + 2) % 4]);
  if (x == a || x == b) return false;
  base_vertex* const quad[4] = {f, a, x, b};
  element* on[2];
  if (elements_holding(quad, 4, on, 2) != 1) return false;
  out.outward[0] = f;
  out.outward[1] = e->vert(cyc[(at + 1) % 4]);
  out.outward[2] = e->vert(cyc[(at + 3) % 4]);
  out.cut.e = e;
  for (int i = 0; i < 4; ++i) out.cut.corner[i] = cyc[(at + i) % 4];
  return true;
}

// The tetrahedron around f holding a and two other corners, each as x with the other as z, until
// one of them is found: the tetrahedra on the triangles (f, a, x) and (f, x, b) of the quad
// (f, a, x, b) cut on f-x, joined at the apex z.
struct split_quad_pair {
  element* first = nullptr;
  element* second = nullptr;
  base_vertex* x = nullptr;
  base_vertex* z = nullptr;
};

// The tetrahedron holding the four corners, or null.
element* tetra_on(base_vertex* const* v) {
  element* on[2];
  if (elements_holding(v, 4, on, 2) != 1 || on[0]->type() != TETRA_4) return nullptr;
  return on[0];
}

// The elements around z as bounds that keep them positive as z moves: a tetrahedron's on its face
// across from z, a pyramid's (z its apex) on its base in both diagonal splits (bounds 0-1: the
// diagonal from base corner 0, 2-3: from corner 1), each turned by the element's own volume. A
// pyramid on a quad no other element holds may be cut into two tetrahedra on one diagonal: then
// only that diagonal's two bounds count.
struct star_piece {
  element* e = nullptr;
  int first = 0;  // its first bound
  bool free_quad = false;
  int diagonal = -1;  // the diagonal a free quad is cut on, -1 whole
};

// False for an element around z that is neither, or more than max bounds.
bool star_of(base_vertex* z, const element* skip0, const element* skip1, std::vector<star_piece>& pieces,
             apex_bound* out, int max, int& n) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(z, e); e; i = vertex_incidence_next(e, i)) {
    if (e == skip0 || e == skip1) continue;
    star_piece piece;
    piece.e = e;
    piece.first = n;
    if (e->type() == TETRA_4) {
      int at = 0;
      while (e->vert(at) != z) ++at;
      base_vertex* rest[3];
      int m = 0;
      for (int k = 0; k < 4; ++k)
        if (k != at) rest[m++] = e->vert(k);
      // (p, q, r, z) is positive as (p, q, r) is; z at an even place turns the face the other way.
      if (n == max) return false;
      out[n++] = at % 2 == 1 ? bound_of(rest[0], rest[1], rest[2]) : bound_of(rest[0], rest[2], rest[1]);
      pieces.push_back(piece);
      continue;
    }
    if (e->type() != PYRA_5 || e->vert(4) != z || n + 4 > max) return false;
    base_vertex* q[4];
    for (int k = 0; k < 4; ++k) q[k] = e->vert(k);
    out[n++] = bound_of(q[0], q[1], q[2]);
    out[n++] = bound_of(q[0], q[2], q[3]);
    out[n++] = bound_of(q[0], q[1], q[3]);
    out[n++] = bound_of(q[1], q[2], q[3]);
    element* on[2];
    piece.free_quad = elements_holding(q, 4, on, 2) == 1;
    pieces.push_back(piece);
  }
  return true;
}

// The bounds that count, as the pieces' cuts leave them.
int active_bounds(const std::vector<star_piece>& pieces, const apex_bound* all, int n_all, apex_bound* out) {
  int n = 0;
  std::size_t next = 0;
  for (int i = 0; i < n_all; ++i) {
    while (next + 1 < pieces.size() && pieces[next + 1].first <= i) ++next;
    const star_piece* piece = next < pieces.size() && pieces[next].first <= i ? &pieces[next] : nullptr;
    // Bounds past the last piece's are not the pieces' (a piece has four at most).
    if (piece && i < piece->first + 4 && piece->diagonal >= 0 && (i - piece->first) / 2 != piece->diagonal) continue;
    out[n++] = all[i];
  }
  return n;
}

// The two tetrahedra on the quad (f, a, x, b) cut on f-x with nothing beyond it: how many such
// pairs there are (the first max of them in found).
int find_split_pairs(base_vertex* f, base_vertex* a, base_vertex* b, split_quad_pair* found, int max) {
  int n_found = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(f, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TETRA_4) continue;
    base_vertex* rest[2];
    int n_rest = 0;
    bool has_a = false;
    for (int k = 0; k < 4; ++k) {
      base_vertex* v = e->vert(k);
      if (v == a) has_a = true;
      if (v != f && v != a && n_rest < 2) rest[n_rest++] = v;
    }
    if (!has_a || n_rest != 2) continue;
    for (int r = 0; r < 2; ++r) {
      base_vertex* const x = rest[r];
      base_vertex* const z = rest[1 - r];
      if (x == b || z == b) continue;
      base_vertex* const second[4] = {f, x, b, z};
      element* other = tetra_on(second);
      if (!other) continue;
      // Nothing beyond the quad: its two triangles are held by the pieces alone (the apex's
      // triangles are held by two pieces each).
      element* on[2];
      base_vertex* const t0[3] = {f, a, x};
      base_vertex* const t1[3] = {f, x, b};
      if (elements_holding(t0, 3, on, 2) != 1 || elements_holding(t1, 3, on, 2) != 1) continue;
      if (n_found < max) found[n_found] = {e, other, x, z};
      ++n_found;
    }
  }
  return n_found;
}

// A face (f, a, b) of a node's tetrahedron that no element holds, on the coarse side, may lie
// across a quad (f, a, x, b) that the split of a folded neighbour cut on the other diagonal, f-x:
// the tetrahedron would overlap that neighbour's pieces. When the two pieces on it are
// tetrahedra with one apex z and nothing lies beyond the quad, they are turned to the diagonal
// a-b, and z moves to where the smallest piece around it is largest, when that leaves them all
// positive; otherwise the node is filled on the diagonals its quads have, or stays open.
enum split_quad_state { quad_not_split, quad_turned, quad_split_other_way };
split_quad_state turn_split_quad(unstruct_mesh& uns, base_vertex* f, base_vertex* a, base_vertex* b) {
  split_quad_pair pairs[1];
  const int n_found = find_split_pairs(f, a, b, pairs, 1);
  if (n_found == 0) return quad_not_split;
  if (n_found > 1) return quad_split_other_way;
  const split_quad_pair& found = pairs[0];
  base_vertex* const x = found.x;
  base_vertex* const z = found.z;
  // The new pieces turn as the old ones do: on triangles of one turn of the quad.
  const double old0 = tetra_volume6(f->position(), a->position(), x->position(), z->position());
  if (old0 == 0.0) return quad_split_other_way;
  base_vertex* pieces[2][4] = {{f, a, b, z}, {a, x, b, z}};
  if (old0 < 0.0)
    for (auto& piece : pieces) std::swap(piece[0], piece[1]);
  constexpr int max_bounds = 64;
  apex_bound all[max_bounds];
  int n_all = 0;
  std::vector<star_piece> star;
  if (!star_of(z, found.first, found.second, star, all, max_bounds - 2, n_all)) return quad_split_other_way;
  // The two new pieces count whole, after the others.
  for (const auto& piece : pieces) all[n_all++] = bound_of(piece[0], piece[1], piece[2]);
  // z stays among the corners around it: at the walls its pieces do not close round it.
  apex_box box;
  for (const star_piece& piece : star)
    for (int k = 0; k < piece.e->n_verts(); ++k)
      if (piece.e->vert(k) != z) box.add(piece.e->vert(k)->position());
  for (const auto& piece : pieces)
    for (int k = 0; k < 3; ++k) box.add(piece[k]->position());
  // Where z may go: its place, else the point where the smallest piece is largest. A pyramid on a
  // free quad that still folds there is cut on its other diagonal, and the point sought again.
  vec3 at = z->position();
  bool found_place = false;
  for (int round = 0; round <= static_cast<int>(star.size()) && !found_place; ++round) {
    apex_bound bounds[max_bounds];
    const int n = active_bounds(star, all, n_all, bounds);
    at = z->position();
    if (least_bound(bounds, n, at) > 0.0 || (deepest_apex(bounds, n, box, at) && least_bound(bounds, n, at) > 0.0)) {
      found_place = true;
      break;
    }
    // The piece of the smallest bound at the point found.
    int worst = -1;
    double least = 0.0;
    for (int i = 0; i < n_all; ++i) {
      const double v = dot(all[i].n, at) - all[i].c;
      if (worst < 0 || v < least) {
        worst = i;
        least = v;
      }
    }
    star_piece* cut = nullptr;
    for (star_piece& piece : star)
      if (piece.e->type() == PYRA_5 && worst >= piece.first && worst < piece.first + 4) cut = &piece;
    if (!cut || !cut->free_quad || cut->diagonal >= 0) break;
    cut->diagonal = 1 - (worst - cut->first) / 2;
  }
  if (!found_place) return quad_split_other_way;
  const int family = found.first->id();
  const int mark = found.first->mark();
  (void)delete_mesh_element(uns, found.first, nullptr);
  (void)delete_mesh_element(uns, found.second, nullptr);
  z->set_position(at);
  for (const auto& piece : pieces)
    if (element* t = create_mesh_element(uns, TETRA_4, piece, family)) t->set_mark(mark);
  // The pyramids cut: their two tetrahedra on the diagonal, positive as the bounds are.
  for (const star_piece& piece : star) {
    if (piece.diagonal < 0) continue;
    element* py = piece.e;
    base_vertex* q[5];
    for (int k = 0; k < 5; ++k) q[k] = py->vert(k);
    const int py_family = py->id();
    const int py_mark = py->mark();
    (void)delete_mesh_element(uns, py, nullptr);
    base_vertex* const halves[2][2][4] = {{{q[0], q[1], q[2], q[4]}, {q[0], q[2], q[3], q[4]}},
                                          {{q[0], q[1], q[3], q[4]}, {q[1], q[2], q[3], q[4]}}};
    for (const auto& half : halves[piece.diagonal])
      if (element* t = create_mesh_element(uns, TETRA_4, half, py_family)) t->set_mark(py_mark);
  }
  return quad_turned;
}

// The two triangles of a quad still to be cut, as the element's outward cycles: the cut's cycle
// c1, a, c2, b split on a-b gives (c1, a, b) and (a, c2, b).
void cut_halves(const element* e, const quad_cut& cut, base_vertex* out[2][3]) {
  base_vertex* v[4];
  for (int i = 0; i < 4; ++i) v[i] = e->vert(cut.corner[i]);
  base_vertex* const halves[2][3] = {{v[0], v[1], v[3]}, {v[1], v[2], v[3]}};
  std::copy(&halves[0][0], &halves[0][0] + 6, &out[0][0]);
}

// Which of the halves has the face's three corners, -1 neither.
int half_holding(base_vertex* const halves[2][3], base_vertex* const* face) {
  for (int k = 0; k < 2; ++k) {
    const base_vertex* const* half = halves[k];
    if (std::count(face, face + 3, half[0]) + std::count(face, face + 3, half[1]) +
            std::count(face, face + 3, half[2]) == 3)
      return k;
  }
  return -1;
}

// A node whose coarse-side quads (lo, c1, x, c2) and (hi, c1, x, c2) (x: the coarse cell across
// the edge) are not both to be cut on c1-c2, because a fold split cut one of them on the diagonal
// through lo or hi and it could not be turned back: the space between the two quads is filled on
// the diagonals they have. Both cut so: the tetrahedra (lo, hi, c1, x) and (lo, hi, x, c2), the
// other one whole is cut to match in its element. One cut so (through f), the other on c1-c2:
// the tetrahedron on c1-c2 and (f, c1, x, c2). Every face must be held by one element on its
// far side (the two fine-side faces may be open), the face between the two by none. Answers
// whether they were made.
bool fill_on_split_quads(unstruct_mesh& uns, const convex_edge_node& node, base_vertex* x, bool other_way[2]);

// More than one pair of tetrahedra may lie on quads (f, c1, x, c2) around a fine vertex f, each
// with its own x: each x of the pairs is tried, and the first whose tetrahedra fit every
// neighbour is taken.
bool fill_across_split_quads(unstruct_mesh& uns, const convex_edge_node& node) {
  constexpr int max_pairs = 4;
  split_quad_pair pairs[2][max_pairs];
  int n_pairs[2];
  for (int s = 0; s < 2; ++s)
    n_pairs[s] = std::min(find_split_pairs(s == 0 ? node.lo : node.hi, node.c1, node.c2, pairs[s], max_pairs), max_pairs);
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < n_pairs[s]; ++k) {
      base_vertex* const x = pairs[s][k].x;
      bool other_way[2] = {false, false};
      for (int t = 0; t < 2; ++t)
        for (int j = 0; j < n_pairs[t]; ++j) other_way[t] = other_way[t] || pairs[t][j].x == x;
      if (fill_on_split_quads(uns, node, x, other_way)) return true;
    }
  return false;
}

// The fill for the vertex x across the edge, with the sides whose quads are cut through lo or hi.
bool fill_on_split_quads(unstruct_mesh& uns, const convex_edge_node& node, base_vertex* x, bool other_way[2]) {
  base_vertex* const lo = node.lo;
  base_vertex* const hi = node.hi;
  base_vertex* const c1 = node.c1;
  base_vertex* const c2 = node.c2;
  // A whole quad on the other side is cut on its diagonal through x, in its element.
  element* whole = nullptr;
  split_plan whole_split;
  base_vertex* whole_halves[2][3] = {};  // its two triangles as the element's outward cycles
  if (!(other_way[0] && other_way[1])) {
    base_vertex* const o = other_way[0] ? hi : lo;
    base_vertex* const quad[4] = {o, c1, x, c2};
    element* on[2];
    if (elements_holding(quad, 4, on, 2) == 1) {
      face_neighbour nb;
      if (!find_face_neighbour(c1, o, x, true, nb) || !nb.cut.e) return false;
      whole = nb.cut.e;
      if (!choose_matching_split(whole, &nb.cut, 1, whole_split)) return false;
      cut_halves(whole, nb.cut, whole_halves);
      other_way[0] = other_way[1] = true;
    }
  }
  base_vertex* tets[2][4];
  if (other_way[0] && other_way[1]) {
    base_vertex* const t[2][4] = {{lo, hi, c1, x}, {lo, hi, x, c2}};
    std::copy(&t[0][0], &t[0][0] + 8, &tets[0][0]);
  } else {
    base_vertex* const f = other_way[0] ? lo : hi;
    base_vertex* const t[2][4] = {{lo, hi, c1, c2}, {f, c1, x, c2}};
    std::copy(&t[0][0], &t[0][0] + 8, &tets[0][0]);
  }
  for (auto& t : tets) {
    vec3 q[4];
    for (int v = 0; v < 4; ++v) q[v] = t[v]->position();
    if (tetra_volume6(q[0], q[1], q[2], q[3]) == 0.0) return false;
    orient_tetra_nodes(q, t);
  }
  for (int k = 0; k < 2; ++k)
    for (int skip = 0; skip < 4; ++skip) {
      base_vertex* face[3];
      int m = 0;
      for (int v = 0; v < 4; ++v)
        if (v != skip) face[m++] = tets[k][v];
      const vec3 across = tets[k][skip]->position();
      int shared = 0;
      for (base_vertex* v : face) shared += static_cast<int>(std::count(tets[1 - k], tets[1 - k] + 4, v));
      element* on[2];
      const int held = elements_holding(face, 3, on, 2);
      if (shared == 3) {
        if (held) return false;
        continue;
      }
      if (held == 1 && on[0] == whole) {
        // A triangle of the quad still to be cut: its half of the element's face.
        const int k_half = half_holding(whole_halves, face);
        if (k_half < 0) return false;
        const base_vertex* const* half = whole_halves[k_half];
        if (tetra_volume6(half[0]->position(), half[1]->position(), half[2]->position(), across) <= 0.0) return false;
        continue;
      }
      const bool fine_side = std::count(face, face + 3, lo) == 1 && std::count(face, face + 3, hi) == 1;
      if (held == 0 && fine_side) continue;
      face_neighbour nb;
      if (held != 1 || !find_face_neighbour(face[0], face[1], face[2], false, nb) || !nb.outward[0]) return false;
      if (tetra_volume6(nb.outward[0]->position(), nb.outward[1]->position(), nb.outward[2]->position(), across) <=
          0.0)
        return false;
    }
  if (whole) apply_split(uns, whole, whole_split);
  for (auto& t : tets)
    if (element* e = create_mesh_element(uns, TETRA_4, t, node.family); e && node.mark >= 0)
      e->set_mark(node.mark);
  return true;
}

// A node still open because the element on one of its quads (f, c1, x, c2) has no split that
// cuts it on c1-c2: a hexahedron at a convex corner of the refined region needs all three of its
// quads at the fine cell's vertex cut so, and no apex leaves every piece positive when the
// coarse cells' vertices lie far down the geometry. That quad stays whole as the base of a
// pyramid to the other fine vertex o, and the quad (o, c1, x, c2) on the other side is cut on
// o-x (in its element, when it is whole). Every face must be held by one element on its far
// side, the two fine-side faces may be open. Answers whether the pyramid was made.
bool fill_by_pyramid_on_quad(unstruct_mesh& uns, const convex_edge_node& node) {
  for (int s = 0; s < 2; ++s) {
    base_vertex* const f = s == 0 ? node.hi : node.lo;
    base_vertex* const o = s == 0 ? node.lo : node.hi;
    face_neighbour base;
    if (!find_face_neighbour(f, node.c1, node.c2, true, base) || !base.cut.e) continue;
    // The base element's outward cycle (f, a, x, b) runs inwards for the pyramid.
    base_vertex* q[5];
    for (int i = 0; i < 4; ++i) q[i] = base.cut.e->vert(base.cut.corner[i]);
    q[4] = o;
    const apex_bound bounds[4] = {bound_of(q[0], q[1], q[2]), bound_of(q[0], q[2], q[3]), bound_of(q[0], q[1], q[3]),
                                  bound_of(q[1], q[2], q[3])};
    if (least_bound(bounds, 4, o->position()) <= 0.0) continue;
    base_vertex* const x = q[2];
    // The quad on o's side, when whole, is cut on o-x in its element.
    element* whole = nullptr;
    split_plan whole_split;
    base_vertex* whole_halves[2][3] = {};  // its two triangles as the element's outward cycles
    {
      base_vertex* const quad[4] = {o, node.c1, x, node.c2};
      element* on[2];
      if (elements_holding(quad, 4, on, 2) == 1) {
        face_neighbour nb;
        if (!find_face_neighbour(node.c1, o, x, true, nb) || !nb.cut.e || nb.cut.e == base.cut.e) continue;
        if (!choose_matching_split(nb.cut.e, &nb.cut, 1, whole_split)) continue;
        whole = nb.cut.e;
        cut_halves(whole, nb.cut, whole_halves);
      }
    }
    // The side faces (o, q[i], q[i+1]) with the base corners across from them.
    bool fits = true;
    for (int i = 0; i < 4 && fits; ++i) {
      base_vertex* const face[3] = {o, q[i], q[(i + 1) % 4]};
      const bool fine_side = face[1] == f || face[2] == f;
      element* on[2];
      const int held = elements_holding(face, 3, on, 2);
      if (held == 0 && fine_side) continue;
      // The neighbour's outward triangle there: a half of the quad still to be cut, or a face.
      base_vertex* outward[3] = {};
      face_neighbour nb;
      if (held == 1 && whole && on[0] == whole) {
        const int k_half = half_holding(whole_halves, face);
        if (k_half >= 0) std::copy(whole_halves[k_half], whole_halves[k_half] + 3, outward);
      } else if (held == 1 && find_face_neighbour(face[0], face[1], face[2], false, nb)) {
        std::copy(nb.outward, nb.outward + 3, outward);
      }
      if (!outward[0]) {
        fits = false;
        break;
      }
      for (int k = 2; k < 4 && fits; ++k)
        fits = tetra_volume6(outward[0]->position(), outward[1]->position(), outward[2]->position(),
                             q[(i + k) % 4]->position()) > 0.0;
    }
    if (!fits) continue;
    if (whole) apply_split(uns, whole, whole_split);
    if (element* e = create_mesh_element(uns, PYRA_5, q, node.family); e && node.mark >= 0)
      e->set_mark(node.mark);
    return true;
  }
  return false;
}

// A convex-edge node's tetrahedron and the quads of its neighbours it needs cut.
struct convex_edge_plan {
  base_vertex* tet[4] = {};
  quad_cut cuts[2];
  int n_cuts = 0;
};

// The node's tetrahedron: each face's neighbour on the far side, at most the two coarse-side faces
// on quads to cut. False when the tetrahedron would fold over a neighbour or has no volume.
bool plan_convex_edge_node(const convex_edge_node& node, convex_edge_plan& out) {
  out = convex_edge_plan();
  base_vertex* const lo = node.lo;
  base_vertex* const hi = node.hi;
  base_vertex* const c1 = node.c1;
  base_vertex* const c2 = node.c2;
  // Each face with the corner across from it.
  base_vertex* const faces[4][4] = {{lo, c1, c2, hi}, {hi, c1, c2, lo}, {lo, hi, c1, c2}, {lo, hi, c2, c1}};
  for (int k = 0; k < 4; ++k) {
    face_neighbour nb;
    if (!find_face_neighbour(faces[k][0], faces[k][1], faces[k][2], k < 2, nb)) return false;
    if (nb.outward[0] && tetra_volume6(nb.outward[0]->position(), nb.outward[1]->position(),
                                       nb.outward[2]->position(), faces[k][3]->position()) <= 0.0)
      return false;
    if (nb.cut.e) out.cuts[out.n_cuts++] = nb.cut;
  }
  if (out.n_cuts == 2 && out.cuts[0].e == out.cuts[1].e) return false;
  out.tet[0] = lo;
  out.tet[1] = hi;
  out.tet[2] = c1;
  out.tet[3] = c2;
  vec3 q[4];
  for (int i = 0; i < 4; ++i) q[i] = out.tet[i]->position();
  return tetra_volume6(q[0], q[1], q[2], q[3]) != 0.0;
}

}  // namespace

bool convex_edge_node_layout(uint64_t node_key, Hex* const* cells, base_vertex* const* vertices, int family, int mark,
                             convex_edge_node& out) {
  int p[3];
  for (int a = 0; a < 3; ++a) p[a] = ijk_key_component(node_key, a);
  int sides[4][3];
  int axis = -1, n_across = 0, coarse[2] = {-1, -1}, fine[2] = {-1, -1}, n_fine = 0;
  for (int i = 0; i < 4; ++i) {
    int across = -1;
    for (int a = 0; a < 3; ++a) {
      sides[i][a] = side_of(cells[i], a, p[a]);
      if (sides[i][a] == 2) {
        if (across >= 0) return false;
        across = a;
      }
    }
    if (across >= 0) {
      if ((axis >= 0 && across != axis) || n_across == 2) return false;
      axis = across;
      coarse[n_across++] = i;
    } else {
      if (n_fine == 2) return false;
      fine[n_fine++] = i;
    }
  }
  if (n_across != 2 || n_fine != 2) return false;
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  // Both fine cells in one quarter, one on each side of the node along the axis.
  const int f0 = fine[0], f1 = fine[1];
  if (sides[f0][a1] != sides[f1][a1] || sides[f0][a2] != sides[f1][a2] || sides[f0][axis] == sides[f1][axis])
    return false;
  // Each coarse cell beside the fine quarter, one across each of the two other axes.
  int beside[2] = {-1, -1};
  for (int c : coarse) {
    const bool d1 = sides[c][a1] != sides[f0][a1], d2 = sides[c][a2] != sides[f0][a2];
    if (d1 == d2) return false;
    beside[d1 ? 0 : 1] = c;
  }
  if (beside[0] < 0 || beside[1] < 0) return false;
  out.lo = vertices[sides[f0][axis] == 0 ? f0 : f1];
  out.hi = vertices[sides[f0][axis] == 0 ? f1 : f0];
  out.c1 = vertices[beside[0]];
  out.c2 = vertices[beside[1]];
  out.family = family;
  out.mark = mark;
  return true;
}

int create_convex_edge_duals(unstruct_mesh& uns, const std::vector<convex_edge_node>& nodes, std::vector<convex_edge_node>* left,
                             bool wide) {
  // Everything is planned on the mesh as it is: the tetrahedra with the quads they need cut, then
  // one split per element with all of its cuts, so that no split undoes another's diagonal.
  std::vector<convex_edge_plan> plans(nodes.size());
  std::vector<char> planned(nodes.size(), 0);
  std::vector<element*> split_elements;  // in the order the nodes first name them
  std::unordered_map<const element*, std::size_t> index_of;
  std::vector<std::vector<quad_cut>> cuts_of;
  std::vector<std::array<std::size_t, 2>> elements_of(nodes.size());
  // A mesh past its fold splits may have cut the quads a node needs the other way.
  std::vector<char> blocked(nodes.size(), 0);
  if (wide)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      for (base_vertex* f : {nodes[i].lo, nodes[i].hi}) {
        base_vertex* const face[3] = {f, nodes[i].c1, nodes[i].c2};
        element* on[1];
        if (elements_holding(face, 3, on, 1) == 0 &&
            turn_split_quad(uns, f, nodes[i].c1, nodes[i].c2) == quad_split_other_way)
          blocked[i] = 1;
      }
  // A blocked node may be filled on the diagonals its quads have.
  std::vector<char> filled(nodes.size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (blocked[i]) filled[i] = fill_across_split_quads(uns, nodes[i]);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (blocked[i] || !plan_convex_edge_node(nodes[i], plans[i])) continue;
    planned[i] = 1;
    for (int k = 0; k < plans[i].n_cuts; ++k) {
      quad_cut c = plans[i].cuts[k];
      c.node = i;
      const auto [it, added] = index_of.emplace(c.e, split_elements.size());
      if (added) {
        split_elements.push_back(c.e);
        cuts_of.emplace_back();
      }
      cuts_of[it->second].push_back(c);
      elements_of[i][static_cast<std::size_t>(k)] = it->second;
    }
  }
  // Each element is planned with the cuts of the nodes still in; a node whose neighbour has no
  // valid split drops out, and its other element is planned again without its cuts (a quad of a
  // node that stays open must stay whole, or the void filling would take its two triangles for a
  // void of its own). An element that serves no node stays whole.
  const std::size_t n_split = split_elements.size();
  std::vector<split_plan> splits(n_split);
  std::vector<char> split_ok(n_split, 0), queued(n_split, 1);
  std::deque<std::size_t> work;
  for (std::size_t k = 0; k < n_split; ++k) work.push_back(k);
  std::vector<quad_cut> live;
  while (!work.empty()) {
    const std::size_t k = work.front();
    work.pop_front();
    queued[k] = 0;
    live.clear();
    for (const quad_cut& c : cuts_of[k])
      if (planned[c.node]) live.push_back(c);
    const int n_live = static_cast<int>(live.size());
    split_ok[k] = n_live > 0 && (wide ? choose_matching_split(split_elements[k], live.data(), n_live, splits[k])
                                      : choose_split(split_elements[k], live.data(), n_live, splits[k]));
    if (split_ok[k] || live.empty()) continue;
    for (const quad_cut& c : live) {
      planned[c.node] = 0;
      for (int j = 0; j < plans[c.node].n_cuts; ++j) {
        const std::size_t other = elements_of[c.node][static_cast<std::size_t>(j)];
        if (other == k || queued[other]) continue;
        queued[other] = 1;
        work.push_back(other);
      }
    }
  }
  for (std::size_t k = 0; k < split_elements.size(); ++k)
    if (split_ok[k]) apply_split(uns, split_elements[k], splits[k]);
  int made = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!planned[i]) continue;
    base_vertex* tet[4] = {plans[i].tet[0], plans[i].tet[1], plans[i].tet[2], plans[i].tet[3]};
    vec3 q[4];
    for (int v = 0; v < 4; ++v) q[v] = tet[v]->position();
    orient_tetra_nodes(q, tet);
    element* e = create_mesh_element(uns, TETRA_4, tet, nodes[i].family);
    if (e && nodes[i].mark >= 0) e->set_mark(nodes[i].mark);
    ++made;
  }
  // Past the fold splits, a node whose quad's element could not be cut to match takes a pyramid
  // on that quad instead.
  if (wide)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!planned[i] && !filled[i]) filled[i] = fill_by_pyramid_on_quad(uns, nodes[i]);
  for (std::size_t i = 0; i < nodes.size(); ++i) made += filled[i];
  if (left)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!planned[i] && !filled[i]) left->push_back(nodes[i]);
  return made;
}

}  // namespace gridbrick
