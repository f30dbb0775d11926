// Feature bars and points of a body-fitted mesh.
#include "cartesian/fitting/feature_elements.h"

#include <algorithm>
#include <cmath>

#include "cartesian/convert/element_normals.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Room for the elements gathered around one edge; feature_bar_at_edge and shell_edge_is_feature
// size their face arrays by it too.
constexpr int k_edge_elements = 50;

double angle_between(const double a[3], const double b[3]) {
  // Rounding can put the product of two unit vectors just past 1, where acos gives NaN, so it is
  // clamped first.
  const double d = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
  return std::acos(d);
}

// The window is symmetric about pi/2, so reversing one vector changes nothing: 70 degrees becomes
// 110, and both lie inside. Near 0 or 180 degrees, a flat or straight run, there is no feature.
bool in_feature_window(double angle) { return angle >= k_feature_angle_low && angle <= k_feature_angle_high; }

// The unit direction from the bar's second vertex to its first (zero when degenerate).
void bar_direction(const element* bar, double out[3]) {
  vec3 p;
  vec3 q;
  bar->vert(0)->get_double(p);
  bar->vert(1)->get_double(q);
  vec3 d = p - q;
  const double len = d.length();
  if (len > 0) d = d * (1.0 / len);
  out[0] = d[0];
  out[1] = d[1];
  out[2] = d[2];
}

// Element numbers follow the element count once the new one exists.
void number_new(unstruct_mesh& uns, element* e, base_vertex** nodes, int family) {
  e->connect(nodes, uns.n_elements(0), family);
}

// The faces on the edge a-b (up to k_edge_elements) into faces; false when a bar is already on it.
bool edge_faces(base_vertex* a, base_vertex* b, element* faces[k_edge_elements], int& nf) {
  element* around[k_edge_elements];
  // The count is capped at the array's size so that the loop below cannot read past it.
  const int n = std::min(find_edge_elements(a, b, around, k_edge_elements), k_edge_elements);
  nf = 0;
  for (int i = 0; i < n; ++i) {
    const int dim = around[i]->topo_dim();
    // The callers read this false differently: feature_bar_at_edge makes nothing, while
    // shell_edge_is_feature answers true. The face list may be incomplete by then.
    if (dim == 1) return false;
    if (dim == 2) faces[nf++] = around[i];
  }
  return true;
}

// Two faces at a feature angle, or more than two.
bool faces_make_feature(element* const* faces, int nf) {
  if (nf < 2) return false;
  if (nf > 2) return true;
  double n0[3];
  double n1[3];
  element_normal(nullptr, faces[0], n0);
  element_normal(nullptr, faces[1], n1);
  return in_feature_window(angle_between(n0, n1));
}

void feature_bar_at_edge(unstruct_mesh& uns, base_vertex* a, base_vertex* b, int& made) {
  element* faces[k_edge_elements];
  int nf = 0;
  if (!edge_faces(a, b, faces, nf)) return;  // a bar is already on this edge
  if (!faces_make_feature(faces, nf)) return;
  // The bar takes the highest family among its faces, whatever their order: faces of families 3
  // and 7 give 7.
  int family = faces[0]->id();
  for (int i = 1; i < nf; ++i) family = std::max(family, faces[i]->id());
  base_vertex* ends[2] = {a, b};
  number_new(uns, uns.new_element(BAR_2), ends, family);
  ++made;
}

}  // namespace

bool shell_edge_is_feature(base_vertex* a, base_vertex* b) {
  element* faces[k_edge_elements];
  int nf = 0;
  if (!edge_faces(a, b, faces, nf)) return true;
  return faces_make_feature(faces, nf);
}

void feature_quad_edges(unstruct_mesh& uns, element* quad, int& made) {
  // The sides in the bit-coded corner order of the quadrilateral.
  static constexpr int k_sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  // An edge shared by two quadrilaterals comes up once from each; the second visit finds the first
  // one's bar and adds none.
  for (const auto& s : k_sides) feature_bar_at_edge(uns, quad->vert(s[0]), quad->vert(s[1]), made);
}

void feature_point_at_bar_end(unstruct_mesh& uns, element* bar, int& made) {
  double d[3];
  bar_direction(bar, d);
  for (int end = 0; end < 2; ++end) {
    base_vertex* v = bar->vert(end);
    bool corner = false;
    bool has_point = false;
    int family = -1;
    bool first = true;
    element* e = nullptr;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e == bar) continue;
      // The first other element met sets the family, whatever its dimension; after that only faces
      // can raise it.
      if (first) {
        family = e->id();
        first = false;
      }
      const int dim = e->topo_dim();
      // A point already here, perhaps made from another bar ending at this vertex, rules out a
      // second one.
      if (dim == 0) {
        has_point = true;
        break;
      }
      if (dim == 1) {
        double f[3];
        bar_direction(e, f);
        // Either bar may point towards the vertex or away from it; the symmetric window gives the
        // same answer.
        if (in_feature_window(angle_between(d, f))) corner = true;
      } else if (dim == 2) {
        family = std::max(family, e->id());
      }
    }
    if (has_point || !corner) continue;
    base_vertex* at[1] = {v};
    number_new(uns, uns.new_element(NODE), at, family);
    ++made;
  }
}

int create_feature_elements(CartMesh&, unstruct_mesh& uns) {
  printer_fn print = message_printer();
  struct pass {
    unstruct_mesh* uns;
    int made;
  } p{&uns, 0};
  (void)uns.enumerate_elements(QUAD_4, [](element* e, void* u) {
    auto* q = static_cast<pass*>(u);
    feature_quad_edges(*q->uns, e, q->made);
  }, &p);
  print("Bar elements created = %d\n", p.made);
  // Points come only after the bar pass is complete, because a corner is found by comparing the
  // bars that meet at a vertex.
  p.made = 0;
  (void)uns.enumerate_elements(BAR_2, [](element* e, void* u) {
    auto* q = static_cast<pass*>(u);
    feature_point_at_bar_end(*q->uns, e, q->made);
  }, &p);
  print("Point elements created = %d\n", p.made);
  return 0;
}

}  // namespace gridbrick
