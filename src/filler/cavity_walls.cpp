// The walls of the cavity: faces of the surface file's elements matched by their sorted nodes.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <numeric>

#include "filler/cavity.h"
#include "filler/cavity_geometry.h"
#include "filler/node_buckets.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element_type.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Faces of the volume types in the file's corner order (-1 ends a triangle).
struct face_table {
  int n_faces;
  int faces[6][4];
};
const face_table tetra_faces = {4, {{0, 1, 2, -1}, {0, 1, 3, -1}, {1, 2, 3, -1}, {0, 2, 3, -1}}};
const face_table pyramid_faces = {5, {{0, 1, 2, 3}, {0, 1, 4, -1}, {1, 2, 4, -1}, {2, 3, 4, -1}, {3, 0, 4, -1}}};
const face_table prism_faces = {5, {{0, 1, 2, -1}, {3, 4, 5, -1}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};
const face_table hexa_faces = {6, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};

const face_table& faces_of(int type) {
  switch (type) {
    case TETRA_4: return tetra_faces;
    case PYRA_5: return pyramid_faces;
    case PENTA_6: return prism_faces;
    default: return hexa_faces;
  }
}

// A face occurrence: sorted nodes (-1 in the last slot of a triangle), owner and face index.
struct face_ref {
  std::array<int, 4> key;
  int owner;  // volume index, or -(shell index + 1)
  int face;
  bool same_key(const face_ref& o) const {
    return key[0] == o.key[0] && key[1] == o.key[1] && key[2] == o.key[2] && key[3] == o.key[3];
  }
};

std::array<int, 4> sorted_key(const int* nodes, int n) {
  std::array<int, 4> k{nodes[0], nodes[1], nodes[2], n == 4 ? nodes[3] : INT_MAX};
  std::sort(k.begin(), k.end());
  return k;
}

vec3 element_centroid(const cavity& c, const cavity_element& e) {
  vec3 s;
  for (int i = 0; i < e.n; ++i) s += c.nodes[static_cast<size_t>(e.nodes[i])];
  return s * (1.0 / e.n);
}

// Turns the wall's cycle so that it faces away from the point.
void face_away(const cavity& c, cavity_wall& w, const vec3& inside) {
  bool flip;
  if (w.n == 3) {
    flip = orient3d(c.nodes[static_cast<size_t>(w.nodes[0])], c.nodes[static_cast<size_t>(w.nodes[1])],
                    c.nodes[static_cast<size_t>(w.nodes[2])], inside) > 0;
  } else {
    const vec3 n = polygon_normal(c, w.nodes, 4);
    vec3 centre;
    for (int i = 0; i < 4; ++i) centre += c.nodes[static_cast<size_t>(w.nodes[i])];
    centre = centre * 0.25;
    flip = n.dot(inside - centre) > 0;
  }
  if (flip) std::reverse(w.nodes, w.nodes + w.n);
}

int find_root(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

// One point in the solid of each set of volume elements joined through nodes, for TetGen to
// leave that region empty: just behind the set's first wall (the wall's cycle faces the cavity), a
// thousandth of its shortest edge in. An element's centroid can lie outside a badly shaped element,
// in the cavity, and the hole then empties a region that must be filled.
void find_holes(cavity& c) {
  const int nv = static_cast<int>(c.volumes.size());
  std::vector<int> parent(static_cast<size_t>(nv));
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<int> first_at_node(static_cast<size_t>(c.surface_nodes), -1);
  for (int e = 0; e < nv; ++e)
    for (int i = 0; i < c.volumes[static_cast<size_t>(e)].n; ++i) {
      int& f = first_at_node[static_cast<size_t>(c.volumes[static_cast<size_t>(e)].nodes[i])];
      if (f < 0) {
        f = e;
      } else {
        const int a = find_root(parent, f), b = find_root(parent, e);
        if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  std::vector<char> holed(static_cast<size_t>(nv), 0);
  for (const cavity_wall& w : c.walls) {
    if (w.kind != wall_kind::element) continue;
    const int root = find_root(parent, w.source);
    if (holed[static_cast<size_t>(root)]) continue;
    const vec3& a = c.nodes[static_cast<size_t>(w.nodes[0])];
    const vec3& b = c.nodes[static_cast<size_t>(w.nodes[1])];
    const vec3& d = c.nodes[static_cast<size_t>(w.nodes[2])];
    const vec3 n = (b - a).cross(d - a);
    const double ln = n.length();
    if (!(ln > 0)) continue;
    const double shortest = std::min({a.dist(b), b.dist(d), d.dist(a)});
    const vec3 p = (a + b + d) * (1.0 / 3.0) - n * (1e-3 * shortest / ln);
    if (!(orient3d(a, b, d, p) < 0)) continue;
    holed[static_cast<size_t>(root)] = 1;
    c.holes.push_back(p);
  }
}

}  // namespace

node_couplings::node_couplings(const cavity& c) : c_(c), start_(static_cast<size_t>(c.surface_nodes) + 1, 0) {
  const int n_couplings = static_cast<int>(c.coupling_coarse.size());
  for (int k = 0; k < n_couplings; ++k)
    for (int i = c.coupling_start[static_cast<size_t>(k)]; i < c.coupling_start[static_cast<size_t>(k) + 1]; ++i)
      ++start_[static_cast<size_t>(c.coupling_nodes[static_cast<size_t>(i)]) + 1];
  std::partial_sum(start_.begin(), start_.end(), start_.begin());
  list_.resize(static_cast<size_t>(start_.back()));
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  for (int k = 0; k < n_couplings; ++k)
    for (int i = c.coupling_start[static_cast<size_t>(k)]; i < c.coupling_start[static_cast<size_t>(k) + 1]; ++i)
      list_[static_cast<size_t>(fill[static_cast<size_t>(c.coupling_nodes[static_cast<size_t>(i)])]++)] = k;
}

bool node_couplings::has(int node, int k) const {
  if (node < 0 || node >= c_.surface_nodes) return false;
  for (int i = start_[static_cast<size_t>(node)]; i < start_[static_cast<size_t>(node) + 1]; ++i)
    if (list_[static_cast<size_t>(i)] == k) return true;
  return false;
}

int node_couplings::joining(const int* nodes, int n) const {
  if (nodes[0] < 0 || nodes[0] >= c_.surface_nodes) return -1;
  for (int i = start_[static_cast<size_t>(nodes[0])]; i < start_[static_cast<size_t>(nodes[0]) + 1]; ++i) {
    const int k = list_[static_cast<size_t>(i)];
    bool all = true;
    for (int j = 1; j < n && all; ++j) all = has(nodes[j], k);
    if (all) return k;
  }
  return -1;
}

int find_cavity_walls(cavity& c) {
  std::vector<face_ref> refs;
  size_t n_refs = c.shells.size();
  for (const cavity_element& e : c.volumes) n_refs += static_cast<size_t>(faces_of(e.type).n_faces);
  refs.reserve(n_refs);
  for (int v = 0; v < static_cast<int>(c.volumes.size()); ++v) {
    const cavity_element& e = c.volumes[static_cast<size_t>(v)];
    const face_table& t = faces_of(e.type);
    for (int f = 0; f < t.n_faces; ++f) {
      int nodes[4];
      const int n = t.faces[f][3] < 0 ? 3 : 4;
      for (int i = 0; i < n; ++i) nodes[i] = e.nodes[t.faces[f][i]];
      refs.push_back({sorted_key(nodes, n), v, f});
    }
  }
  for (int s = 0; s < static_cast<int>(c.shells.size()); ++s)
    refs.push_back({sorted_key(c.shells[static_cast<size_t>(s)].nodes, c.shells[static_cast<size_t>(s)].n), -(s + 1), 0});
  {
    std::vector<face_ref> scratch;
    sort_in_node_buckets(
        refs, c.nodes.size(), [](const face_ref& r) { return r.key[0]; },
        [](const face_ref& a, const face_ref& b) {
          for (int k = 0; k < 4; ++k)
            if (a.key[k] != b.key[k]) return a.key[k] < b.key[k];
          return a.owner > b.owner;  // volume faces first, in element order; then shells in order
        },
        scratch);
  }

  const node_couplings couplings(c);
  // A coupling closes the finer faces on its coarse side only while that coarse face is there, a
  // free face of a volume element: where the element behind it went (a body-fitted road's bad
  // hexahedron, or a pyramid of one it split), the finer faces bound the cavity.
  const auto free_volume_face = [&refs](const std::array<int, 4>& key) {
    size_t lo = 0, hi = refs.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (refs[mid].key < key) lo = mid + 1;
      else hi = mid;
    }
    int n_volume = 0, n_other = 0;
    for (size_t i = lo; i < refs.size() && refs[i].key == key; ++i) (refs[i].owner >= 0 ? n_volume : n_other) += 1;
    return n_volume == 1 && n_other == 0;
  };
  const int n_couplings = static_cast<int>(c.coupling_coarse.size());
  std::vector<std::array<int, 4>> coarse_key(static_cast<size_t>(n_couplings), {-1, -1, -1, -1});
  std::vector<char> coarse_present(static_cast<size_t>(n_couplings), 0);
  for (int k = 0; k < n_couplings; ++k) {
    if (c.coupling_coarse[static_cast<size_t>(k)] != 4) continue;
    coarse_key[static_cast<size_t>(k)] = sorted_key(c.coupling_nodes.data() + c.coupling_start[static_cast<size_t>(k)], 4);
    coarse_present[static_cast<size_t>(k)] = free_volume_face(coarse_key[static_cast<size_t>(k)]) ? 1 : 0;
  }
  // The coarse face itself, or a finer face (or shell) on it while the coarse face is there.
  const auto closed_by_coupling = [&](const int* nodes, int n) {
    const int k = couplings.joining(nodes, n);
    if (k < 0) return false;
    return coarse_present[static_cast<size_t>(k)] || coarse_key[static_cast<size_t>(k)] == sorted_key(nodes, n) ||
           c.coupling_coarse[static_cast<size_t>(k)] != 4;
  };
  // Faces a coupling of faces joins (a face and the finer pieces an earlier fill met it through)
  // close on each other when every one of them is a free face of the file's volume elements: none
  // is a wall. A coupling that names a face the file does not have closes nothing.
  std::vector<std::array<int, 4>> closed;
  if (c.face_coupling_start.size() > 1) {
    std::vector<std::array<int, 4>> free_faces;
    for (size_t i = 0; i < refs.size();) {
      size_t j = i;
      int n_volume = 0;
      while (j < refs.size() && refs[j].same_key(refs[i])) n_volume += refs[j++].owner >= 0 ? 1 : 1000;
      if (n_volume == 1) free_faces.push_back(refs[i].key);
      i = j;
    }
    std::sort(free_faces.begin(), free_faces.end());
    std::vector<std::array<int, 4>> keys;
    for (size_t k = 0; k + 1 < c.face_coupling_start.size(); ++k) {
      keys.clear();
      bool all_free = true;
      for (int f = c.face_coupling_start[k]; f < c.face_coupling_start[k + 1] && all_free; ++f) {
        const int* slot = c.face_coupling_slots.data() + 4 * static_cast<size_t>(f);
        keys.push_back(sorted_key(slot, slot[3] < 0 ? 3 : 4));
        all_free = std::binary_search(free_faces.begin(), free_faces.end(), keys.back());
      }
      if (all_free) closed.insert(closed.end(), keys.begin(), keys.end());
    }
    std::sort(closed.begin(), closed.end());
  }
  // The core's interface shells: on a prism, pyramid or tetrahedron (a dual core's rim, which gets
  // no interface pyramids) the face they cover is still open to the cavity. On a hexahedron they
  // are the grid's outer box (or faces closed otherwise), as a face on the boundary surface is.
  int interface_family = -1;
  for (size_t k = 0; k < c.family_names.size(); ++k)
    if (c.family_names[k] == "CARTFACES") interface_family = static_cast<int>(k);
  for (size_t i = 0; i < refs.size();) {
    size_t j = i;
    int n_volume = 0, n_shell = 0, n_interface = 0;
    while (j < refs.size() && refs[j].same_key(refs[i])) {
      (refs[j].owner >= 0 ? n_volume : n_shell) += 1;
      if (refs[j].owner < 0 && c.shells[static_cast<size_t>(-refs[j].owner - 1)].pid == interface_family) ++n_interface;
      ++j;
    }
    const face_ref& r = refs[i];
    const bool under_interface = n_volume == 1 && n_shell > 0 && n_shell == n_interface &&
                                 c.volumes[static_cast<size_t>(r.owner)].type != HEXA_8;
    const bool coupled = !under_interface && std::binary_search(closed.begin(), closed.end(), r.key);
    if (coupled) {
      // Closed by the coupling.
    } else if (under_interface || (n_volume == 1 && n_shell == 0)) {
      const cavity_element& e = c.volumes[static_cast<size_t>(r.owner)];
      const face_table& t = faces_of(e.type);
      cavity_wall w;
      w.kind = wall_kind::element;
      w.n = t.faces[r.face][3] < 0 ? 3 : 4;
      for (int k = 0; k < w.n; ++k) w.nodes[k] = e.nodes[t.faces[r.face][k]];
      w.source = r.owner;
      // A free pyramid base rests on an element that may be outside the file (one under an
      // interface shell does not); a face that a coupling joins to finer faces is closed by them.
      const bool pyramid_base = !under_interface && e.type == PYRA_5 && r.face == 0;
      if (!pyramid_base && !closed_by_coupling(w.nodes, w.n)) {
        face_away(c, w, element_centroid(c, e));
        c.walls.push_back(w);
      }
    } else if (n_volume == 0) {
      const int s = -r.owner - 1;
      const cavity_element& e = c.shells[static_cast<size_t>(s)];
      // A shell all of whose corners one coupling names covers a piece of a coarse face that the
      // coupling joins to finer ones (a body-fitted mesh's boundary where some of the finer cells
      // went): it lies on that element's face, as a shell on a whole face does, and bounds no
      // cavity. Taken as a wall, its open edges along the finer faces let the fill leak out.
      // Interface shells stay walls: the cavity lies beyond them.
      if (e.pid != interface_family && closed_by_coupling(e.nodes, e.n)) {
        i = j;
        continue;
      }
      cavity_wall w;
      w.kind = c.family_is_internal_wall(e.pid) ? wall_kind::internal_shell : wall_kind::shell;
      w.n = e.n;
      for (int k = 0; k < e.n; ++k) w.nodes[k] = e.nodes[k];
      w.source = s;
      c.walls.push_back(w);
    } else if (n_volume > 2) {
      message_printer()("cavfill: a face of element %d is shared by %d volume elements\n",
                        c.volume_file_index[static_cast<size_t>(r.owner)], n_volume);
      return 1;
    }
    i = j;
  }
  // The walls go to TetGen in the order of the file's elements, whatever the sort did.
  std::stable_sort(c.walls.begin(), c.walls.end(), [](const cavity_wall& a, const cavity_wall& b) {
    const bool av = a.kind == wall_kind::element, bv = b.kind == wall_kind::element;
    if (av != bv) return av;
    return a.source < b.source;
  });
  find_holes(c);
  return 0;
}

}  // namespace gridbrick
