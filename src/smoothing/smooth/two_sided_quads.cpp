// Two-sided surface quads: detection, split onto duplicate corners, and the merge back.
#include "smoothing/smooth/two_sided_quads.h"

#include <algorithm>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smooth/quad_inclusion.h"

namespace gridbrick {

namespace {

// The elements at the corners, each once, in incidence order of c0, c1, c2, c3.
std::vector<element*> elements_at_corners(base_vertex* const c[4]) {
  // The list keeps the order of discovery, which decides the pair that split_two_sided_quad starts
  // from.
  std::vector<element*> out;
  for (int k = 0; k < 4; ++k) {
    element* e = nullptr;
    for (int li = vertex_incidence_first(c[k], e); e; li = vertex_incidence_next(e, li))
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

int corner_index(base_vertex* const c[4], const base_vertex* v) {
  for (int k = 0; k < 4; ++k)
    if (c[k] == v) return k;
  return -1;
}

// Bit k set when the element has corner k.
int corner_bits(const element* e, base_vertex* const c[4]) {
  int bits = 0;
  for (int k = 0; k < e->n_verts(); ++k) {
    const int i = corner_index(c, e->vert(k));
    // An element with corners 0, 2 and 3 gives 1 + 4 + 8 = 13; vertices off the quad add nothing.
    if (i >= 0) bits |= 1 << i;
  }
  return bits;
}

int popcount4(int bits) { return (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1); }

// The vertex of the tetrahedron that is none of the triangle's corners.
base_vertex* off_triangle(const element* t, base_vertex* const c[4], int tri_bits) {
  for (int k = 0; k < 4; ++k) {
    const int i = corner_index(c, t->vert(k));
    // The fourth corner of the quad also qualifies, since it is not part of the triangle.
    if (i < 0 || !(tri_bits & (1 << i))) return t->vert(k);
  }
  return nullptr;
}

// True when the two tetrahedra share a triangle of three quad corners and lie on opposite sides
// of it.
bool across(const element* a, const element* b, base_vertex* const c[4]) {
  const int common = corner_bits(a, c) & corner_bits(b, c);
  // Exactly three: two tetrahedra that both hold all four corners give 4 and are not taken as a
  // pair.
  if (popcount4(common) != 3) return false;
  base_vertex* tri[3];
  int n = 0;
  for (int k = 0; k < 4; ++k)
    if (common & (1 << k)) tri[n++] = c[k];
  base_vertex* x = off_triangle(a, c, common);
  base_vertex* y = off_triangle(b, c, common);
  if (!x || !y || x == y) return false;
  const vec3 p0 = tri[0]->position(), p1 = tri[1]->position(), p2 = tri[2]->position();
  const double sx = orient3d(p0, p1, p2, x->position()), sy = orient3d(p0, p1, p2, y->position());
  // Both signs must be strict, so a tetrahedron flat against the triangle, with a value of 0, lies
  // on neither side.
  return (sx > 0.0 && sy < 0.0) || (sx < 0.0 && sy > 0.0);
}

// The tetrahedra with a triangle of three corners on the quad.
std::vector<element*> quad_face_tets(const std::vector<element*>& around, base_vertex* const c[4]) {
  std::vector<element*> out;
  for (element* e : around)
    if (e->type() == TETRA_4 && popcount4(corner_bits(e, c)) >= 3) out.push_back(e);
  return out;
}

int shared_vertices(const element* a, const element* b, bool* one_off_quad, base_vertex* const c[4]) {
  int n = 0;
  *one_off_quad = false;
  for (int i = 0; i < a->n_verts(); ++i)
    for (int j = 0; j < b->n_verts(); ++j)
      if (a->vert(i) == b->vert(j)) {
        ++n;
        // Tells a shared face that leaves the quad from one lying on it: corners 0 and 1 plus an
        // outside vertex set the flag, corners 0, 1 and 2 do not.
        if (corner_index(c, a->vert(i)) < 0) *one_off_quad = true;
      }
  return n;
}

// Elements of dimension 0 or 1 belong to both sides of the quad.
bool takes_no_side(const element* e) { return e->topo_dim() <= 1; }

// An element of the type on exactly these vertices, other than the (disconnected) one in hand.
bool same_element_exists(int type, base_vertex* const* nodes, int n) {
  element* e = nullptr;
  // Searching around the first node is enough, because an element on all these nodes must touch
  // it. The order of the nodes does not matter.
  for (int li = vertex_incidence_first(nodes[0], e); e; li = vertex_incidence_next(e, li)) {
    if (e->type() != type || e->n_verts() != n) continue;
    bool all = true;
    for (int k = 0; k < n && all; ++k) {
      bool found = false;
      for (int j = 0; j < n && !found; ++j) found = e->vert(k) == nodes[j];
      all = found;
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

bool quad_is_two_sided(element* quad, base_vertex* const corners[4]) {
  (void)quad;
  const std::vector<element*> tets = quad_face_tets(elements_at_corners(corners), corners);
  for (std::size_t i = 0; i < tets.size(); ++i)
    for (std::size_t j = i + 1; j < tets.size(); ++j)
      if (across(tets[i], tets[j], corners)) return true;
  return false;
}

// Separates the mesh at the quad: one side stays on the corners, the other moves onto four
// duplicates closed by a temporary quad. Returns null, with the mesh unchanged, when no two
// tetrahedra face each other across it. merge_split_quad undoes the split and needs the same
// corners and duplicates.
element* split_two_sided_quad(element* quad, base_vertex* const corners[4], base_vertex* dups[4],
                              pyramid_context& ctx) {
  unstruct_mesh* mesh = ctx.mesh;
  std::vector<element*> around = elements_at_corners(corners);
  // The quad itself must keep its corners, so it takes no part in the sorting below.
  around.erase(std::remove(around.begin(), around.end(), quad), around.end());
  const std::vector<element*> tets = quad_face_tets(around, corners);
  std::vector<std::pair<element*, element*>> pairs;
  for (std::size_t i = 0; i < tets.size(); ++i)
    for (std::size_t j = i + 1; j < tets.size(); ++j)
      if (across(tets[i], tets[j], corners)) pairs.emplace_back(tets[i], tets[j]);
  if (pairs.empty()) return nullptr;

  // Sides: -1 undecided, 0 kept on the corners, 1 moved onto the duplicates.
  std::vector<int> side(around.size(), -1);
  auto index_of = [&](const element* e) {
    return int(std::find(around.begin(), around.end(), e) - around.begin());
  };
  // The first pair seeds the two sides; which of them stays on the corners is arbitrary.
  side[std::size_t(index_of(pairs[0].first))] = 0;
  side[std::size_t(index_of(pairs[0].second))] = 1;
  // A quad can have pairs on more than one triangle. Each further pair takes its sides from an
  // already decided tetrahedron that shares three vertices with one of its members. Rounds repeat
  // because a pair decided late can settle another; they end when none changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& pr : pairs) {
      const std::size_t a = std::size_t(index_of(pr.first)), b = std::size_t(index_of(pr.second));
      if (side[a] >= 0 || side[b] >= 0) continue;
      for (std::size_t d = 0; d < around.size() && side[a] < 0; ++d) {
        if (side[d] < 0 || around[d]->type() != TETRA_4) continue;
        bool off = false;
        if (shared_vertices(around[d], pr.first, &off, corners) == 3) {
          side[a] = side[d];
          side[b] = 1 - side[d];
        } else if (shared_vertices(around[d], pr.second, &off, corners) == 3) {
          side[b] = side[d];
          side[a] = 1 - side[d];
        }
      }
      changed = changed || side[a] >= 0;
    }
  }
  // The sides spread through the volume elements, never across the quad (through a triangle of
  // corners) and never through surface elements, which take a side but pass it on to nobody.
  for (bool added = true; added;) {
    // Each round that continues has settled at least one more element, so the loop ends.
    added = false;
    for (std::size_t d = 0; d < around.size(); ++d) {
      if (side[d] < 0 || around[d]->topo_dim() != 3) continue;
      for (std::size_t x = 0; x < around.size(); ++x) {
        if (side[x] >= 0 || takes_no_side(around[x])) continue;
        bool off = false;
        // Three shared vertices mean a common face, and one of them off the quad means that face
        // leads around the quad and not through it.
        if (shared_vertices(around[d], around[x], &off, corners) >= 3 && off) {
          side[x] = side[d];
          added = true;
        }
      }
    }
  }

  for (int k = 0; k < 4; ++k) {
    dups[k] = mesh->new_vertex();
    // Duplicates lie exactly on their corners, so the split changes connections but no shape.
    dups[k]->set_position(corners[k]->position());
    dups[k]->set_dim(corners[k]->dim());
    dups[k]->set_mark(1);
    dups[k]->set_extnum(-1);
  }
  element* temporary = mesh->new_element(QUAD_4);
  // Takes the family of the original quad and a fresh number from the context.
  temporary->connect(dups, ctx.next_number++, quad->id());
  for (std::size_t x = 0; x < around.size(); ++x) {
    element* e = around[x];
    const int nv = e->n_verts();
    base_vertex* nodes[MAX_ELEMENT_NODES];
    for (int k = 0; k < nv; ++k) {
      const int i = corner_index(corners, e->vert(k));
      // The new node list is built while the element is still connected, since its vertices are
      // read from it.
      nodes[k] = i >= 0 ? dups[i] : e->vert(k);
    }
    // Three outcomes follow: side 0 stays as it is, side 1 is reconnected to the duplicates, and
    // elements of dimension 0 or 1 or without a side are copied, so that both sides have them.
    if (side[x] == 0 && !takes_no_side(e)) continue;
    if (side[x] == 1 && !takes_no_side(e)) {
      // Number and family are saved before disconnecting and given back, so a moved element keeps
      // its identity.
      const int number = e->number(), family = e->id();
      e->disconnect(0);
      e->connect(nodes, number, family);
    } else {
      mesh->new_element(e->type())->connect(nodes, ctx.next_number++, e->id());
    }
  }
  return temporary;
}

void merge_split_quad(element* temporary, base_vertex* const corners[4], base_vertex* const dups[4],
                      unstruct_mesh* mesh) {
  // The temporary quad goes first; otherwise it would be found among the elements at the
  // duplicates.
  temporary->disconnect(0);
  mesh->free_element(temporary);
  // Collected in full beforehand, because the loop disconnects elements and so changes the
  // incidence it would be walking.
  const std::vector<element*> at_dups = elements_at_corners(dups);
  for (element* e : at_dups) {
    const int nv = e->n_verts(), type = e->type(), number = e->number(), family = e->id();
    base_vertex* nodes[MAX_ELEMENT_NODES];
    for (int k = 0; k < nv; ++k) {
      const int i = corner_index(dups, e->vert(k));
      nodes[k] = i >= 0 ? corners[i] : e->vert(k);
    }
    e->disconnect(0);
    // Copies made by the split find their original on the corners and are freed; moved elements
    // find none and return with their old number and family.
    if (same_element_exists(type, nodes, nv))
      mesh->free_element(e);
    else
      e->connect(nodes, number, family);
  }
  // Freed last, once the elements found at the duplicates have been freed or put back on the
  // corners.
  for (int k = 0; k < 4; ++k) mesh->free_vertex(dups[k]);
}

}  // namespace gridbrick
