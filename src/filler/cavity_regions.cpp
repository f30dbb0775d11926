// Which of TetGen's regions fill the cavity: those on the cavity side of an element wall or cap,
// and those that touch neither when crossing parity over the one-sided shells calls them inside.
// The kept tetrahedra must then close exactly on the walls.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <utility>

#include "filler/cavity.h"
#include "filler/cavity_geometry.h"
#include "filler/node_buckets.h"
#include "geoprim/orient_predicates.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

struct keyed_face {
  std::array<int, 3> key;
  int owner;
  bool same_key(const std::array<int, 3>& k) const { return key[0] == k[0] && key[1] == k[1] && key[2] == k[2]; }
  // Nodes, then owner (compared one by one: no byte compare of the arrays in the hot sorts).
  bool operator<(const keyed_face& o) const {
    if (key[0] != o.key[0]) return key[0] < o.key[0];
    if (key[1] != o.key[1]) return key[1] < o.key[1];
    if (key[2] != o.key[2]) return key[2] < o.key[2];
    return owner < o.owner;
  }
};

std::array<int, 3> sorted3(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

constexpr int tet_faces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

int lowest_node(const keyed_face& f) { return f.key[0]; }

// The wall triangles in TetGen's numbering, sorted by nodes (then triangle) and found through
// their lowest node's few entries.
class wall_lookup {
 public:
  wall_lookup(std::vector<keyed_face> walls, std::size_t n_nodes) : walls_(std::move(walls)), start_(n_nodes + 1, 0) {
    std::vector<keyed_face> scratch;
    sort_in_node_buckets(walls_, n_nodes, lowest_node, std::less<keyed_face>(), scratch);
    for (const keyed_face& w : walls_) ++start_[static_cast<std::size_t>(w.key[0]) + 1];
    for (std::size_t k = 0; k < n_nodes; ++k) start_[k + 1] += start_[k];
  }
  // The lowest-numbered wall triangle on these sorted nodes, or -1.
  int find(const std::array<int, 3>& key) const {
    const std::size_t a = static_cast<std::size_t>(key[0]);
    if (a + 1 >= start_.size()) return -1;
    for (std::size_t i = start_[a]; i < start_[a + 1]; ++i)
      if (walls_[i].same_key(key)) return walls_[i].owner;
    return -1;
  }

 private:
  std::vector<keyed_face> walls_;
  std::vector<std::size_t> start_;
};

int wall_element(const cavity& c, const cavity_wall& w) {
  switch (w.kind) {
    case wall_kind::cap: return c.caps[static_cast<size_t>(w.source)].quad;
    case wall_kind::element: return c.volume_file_index[static_cast<size_t>(w.source)];
    default: return c.shell_file_index[static_cast<size_t>(w.source)];
  }
}

}  // namespace

int keep_cavity_regions(const cavity& c, const tetgen_input& in, const tetgen_result& r, std::vector<int>& kept,
                        std::vector<int>* unmatched) {
  const int n_tets = static_cast<int>(r.regions.size());
  const int n_tris = static_cast<int>(c.tri_wall.size());
  // Wall triangles in TetGen's numbering (all of them input points), for lookup.
  std::vector<keyed_face> wall_keys(static_cast<size_t>(n_tris));
  for (int t = 0; t < n_tris; ++t)
    wall_keys[static_cast<size_t>(t)] = {sorted3(in.tetgen_of[static_cast<size_t>(c.tris[3 * static_cast<size_t>(t)])],
                                                 in.tetgen_of[static_cast<size_t>(c.tris[3 * static_cast<size_t>(t) + 1])],
                                                 in.tetgen_of[static_cast<size_t>(c.tris[3 * static_cast<size_t>(t) + 2])]),
                                         t};
  const wall_lookup walls(std::move(wall_keys), in.points.size());

  // Every face of every tetrahedron, sorted by nodes: the regions are found through them, and the
  // closing check below reads them again.
  std::vector<keyed_face> faces(4 * static_cast<size_t>(n_tets));
  for (int t = 0; t < n_tets; ++t) {
    const int* v = r.tets.data() + 4 * static_cast<size_t>(t);
    for (int f = 0; f < 4; ++f)
      faces[4 * static_cast<size_t>(t) + static_cast<size_t>(f)] = {sorted3(v[tet_faces[f][0]], v[tet_faces[f][1]], v[tet_faces[f][2]]), t};
  }
  {
    std::vector<keyed_face> scratch;
    sort_in_node_buckets(faces, r.nodes.size(), lowest_node, std::less<keyed_face>(), scratch);
  }
  // Regions: the tetrahedra joined through faces that are no wall triangle, numbered by their
  // first tetrahedron. TetGen's own region numbers are not taken: where it removed the points it
  // had put in the volume to recover the walls, tetrahedra on both sides of a wall came back
  // with one number, and the region pass then kept neither side.
  std::vector<int> parent(static_cast<size_t>(n_tets));
  for (int t = 0; t < n_tets; ++t) parent[static_cast<size_t>(t)] = t;
  const auto root = [&parent](int t) {
    while (parent[static_cast<size_t>(t)] != t) {
      parent[static_cast<size_t>(t)] = parent[static_cast<size_t>(parent[static_cast<size_t>(t)])];
      t = parent[static_cast<size_t>(t)];
    }
    return t;
  };
  for (size_t i = 0; i < faces.size();) {
    size_t j = i;
    while (j < faces.size() && faces[j].same_key(faces[i].key)) ++j;
    if (j - i > 2) {
      message_printer()("cavfill: tetgen gave a face shared by more than two tetrahedra\n");
      return 1;
    }
    if (j - i == 2 && walls.find(faces[i].key) < 0) {
      const int a = root(faces[i].owner), b = root(faces[i + 1].owner);
      if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
    i = j;
  }
  // Roots are the lowest tetrahedron of their region, so a region is numbered at its first.
  int n_regions = 0;
  std::vector<int> first_tet, region(static_cast<size_t>(n_tets));
  for (int t = 0; t < n_tets; ++t) {
    const int a = root(t);
    if (a == t) {
      first_tet.push_back(t);
      region[static_cast<size_t>(t)] = n_regions++;
    } else {
      region[static_cast<size_t>(t)] = region[static_cast<size_t>(a)];
    }
  }
  std::vector<char> outer(static_cast<size_t>(n_regions), 0), inner(static_cast<size_t>(n_regions), 0);
  // Per wall triangle, the tetrahedron on its front (cavity) and back side, -1 for none.
  std::vector<std::array<int, 2>> sides(static_cast<size_t>(n_tris), {-1, -1});
  std::vector<int> surplus;
  for (int t = 0; t < n_tets; ++t) {
    const int* v = r.tets.data() + 4 * static_cast<size_t>(t);
    for (int f = 0; f < 4; ++f) {
      const int tri = walls.find(sorted3(v[tet_faces[f][0]], v[tet_faces[f][1]], v[tet_faces[f][2]]));
      if (tri < 0) continue;
      const int* w = c.tris.data() + 3 * static_cast<size_t>(tri);
      const int opposite = v[f];
      const double s = orient3d(c.nodes[static_cast<size_t>(w[0])], c.nodes[static_cast<size_t>(w[1])],
                                c.nodes[static_cast<size_t>(w[2])], r.nodes[static_cast<size_t>(opposite)]);
      if (s == 0) {
        message_printer()("cavfill: tetgen gave a flat tetrahedron on a wall\n");
        return 1;
      }
      const int side = s > 0 ? 0 : 1;
      int& slot = sides[static_cast<size_t>(tri)][static_cast<size_t>(side)];
      if (slot >= 0) {
        message_printer()("cavfill: tetgen put two tetrahedra on one side of a wall triangle\n");
        return 1;
      }
      slot = t;
      const wall_kind kind = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(tri)])].kind;
      if (kind == wall_kind::element || kind == wall_kind::cap)
        (side == 0 ? outer : inner)[static_cast<size_t>(region[static_cast<size_t>(t)])] = 1;
    }
  }
  // A wall triangle that no tetrahedron has as a face: TetGen split it to recover it.
  if (unmatched) {
    unmatched->clear();
    for (int tri = 0; tri < n_tris; ++tri)
      if (sides[static_cast<size_t>(tri)][0] < 0 && sides[static_cast<size_t>(tri)][1] < 0) unmatched->push_back(tri);
    if (!unmatched->empty()) return 2;
  }
  // Regions joined through a shell triangle: a one-sided shell has the cavity on one side only, an
  // internal wall on both. A region that touches no element wall or cap takes its side from the
  // regions it meets through shells; only a set of regions that meets none of those asks the
  // crossing parity (once, for its first region). The parity over the shells alone misjudges a
  // body whose cavity is also bounded by the grid's box.
  std::vector<std::array<int, 3>> links;  // region, region, 1 same side (internal wall) or 0 opposite
  for (int tri = 0; tri < n_tris; ++tri) {
    const wall_kind kind = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(tri)])].kind;
    if (kind != wall_kind::shell && kind != wall_kind::internal_shell) continue;
    const int f = sides[static_cast<size_t>(tri)][0], b = sides[static_cast<size_t>(tri)][1];
    if (f < 0 || b < 0) continue;
    const int rf = region[static_cast<size_t>(f)], rb = region[static_cast<size_t>(b)];
    if (rf != rb) links.push_back({rf, rb, kind == wall_kind::internal_shell ? 1 : 0});
  }
  std::vector<int> link_start(static_cast<size_t>(n_regions) + 1, 0), link_list(2 * links.size());
  for (const auto& l : links) ++link_start[static_cast<size_t>(l[0]) + 1], ++link_start[static_cast<size_t>(l[1]) + 1];
  for (int k = 0; k < n_regions; ++k) link_start[static_cast<size_t>(k) + 1] += link_start[static_cast<size_t>(k)];
  {
    std::vector<int> fill(link_start.begin(), link_start.end() - 1);
    for (int i = 0; i < static_cast<int>(links.size()); ++i) {
      link_list[static_cast<size_t>(fill[static_cast<size_t>(links[static_cast<size_t>(i)][0])]++)] = i;
      link_list[static_cast<size_t>(fill[static_cast<size_t>(links[static_cast<size_t>(i)][1])]++)] = i;
    }
  }
  std::vector<signed char> state(static_cast<size_t>(n_regions), -1);  // -1 unknown, 0 solid, 1 cavity
  std::vector<int> stack;
  auto spread = [&]() {
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      for (int i = link_start[static_cast<size_t>(k)]; i < link_start[static_cast<size_t>(k) + 1]; ++i) {
        const auto& l = links[static_cast<size_t>(link_list[static_cast<size_t>(i)])];
        const int other = l[0] == k ? l[1] : l[0];
        if (state[static_cast<size_t>(other)] >= 0) continue;  // a clash shows in the closing check below
        state[static_cast<size_t>(other)] = static_cast<signed char>(l[2] ? state[static_cast<size_t>(k)] : 1 - state[static_cast<size_t>(k)]);
        stack.push_back(other);
      }
    }
  };
  for (int k = 0; k < n_regions; ++k) {
    if (outer[static_cast<size_t>(k)] && inner[static_cast<size_t>(k)]) {
      message_printer()("cavfill: the region of tetrahedron %d lies outside one wall and inside another\n",
                        first_tet[static_cast<size_t>(k)]);
      return 1;
    }
    if (outer[static_cast<size_t>(k)] || inner[static_cast<size_t>(k)]) {
      state[static_cast<size_t>(k)] = outer[static_cast<size_t>(k)] ? 1 : 0;
      stack.push_back(k);
    }
  }
  spread();
  shell_parity parity(c);
  for (int k = 0; k < n_regions; ++k) {
    if (state[static_cast<size_t>(k)] >= 0) continue;
    const int* v = r.tets.data() + 4 * static_cast<size_t>(first_tet[static_cast<size_t>(k)]);
    vec3 centre;
    for (int i = 0; i < 4; ++i) centre += r.nodes[static_cast<size_t>(v[i])];
    state[static_cast<size_t>(k)] = static_cast<signed char>(parity.inside(centre * 0.25));
    stack.push_back(k);
    spread();
  }
  std::vector<char> keep(static_cast<size_t>(n_regions), 0);
  for (int k = 0; k < n_regions; ++k) keep[static_cast<size_t>(k)] = static_cast<char>(state[static_cast<size_t>(k)] == 1);
  auto kept_tet = [&](int t) { return t >= 0 && keep[static_cast<size_t>(region[static_cast<size_t>(t)])]; };

  // The kept volume must end exactly on the walls: a cavity side filled, a solid side empty.
  for (int tri = 0; tri < n_tris; ++tri) {
    const cavity_wall& w = c.walls[static_cast<size_t>(c.tri_wall[static_cast<size_t>(tri)])];
    const bool front = kept_tet(sides[static_cast<size_t>(tri)][0]), back = kept_tet(sides[static_cast<size_t>(tri)][1]);
    bool ok;
    switch (w.kind) {
      case wall_kind::element:
      case wall_kind::cap: ok = front && !back; break;
      case wall_kind::shell: ok = front != back; break;
      default: ok = front && back; break;
    }
    if (!ok) {
      const char* found = front && back ? "filled on both sides" : front ? "filled on its front only" : back ? "filled behind it only" : "filled on neither side";
      message_printer()("cavfill: the filled volume does not close on the wall of element %d: %s is %s\n", wall_element(c, w),
                        describe_wall(c, w).c_str(), found);
      return 1;
    }
  }
  // Faces of kept tetrahedra away from the walls are shared by two of them.
  for (size_t i = 0; i < faces.size();) {
    size_t j = i;
    int n_kept = 0;
    while (j < faces.size() && faces[j].same_key(faces[i].key)) n_kept += kept_tet(faces[j++].owner) ? 1 : 0;
    if (n_kept == 1 && walls.find(faces[i].key) < 0) {
      message_printer()("cavfill: the filled volume has a face that is open or shared by more than two tetrahedra\n");
      return 1;
    }
    i = j;
  }

  // Positive tetrahedra in the output numbering: surface nodes, apexes, then TetGen's new points.
  const int n_input = static_cast<int>(in.points.size());
  const int first_new = static_cast<int>(c.nodes.size());
  kept.clear();
  for (int t = 0; t < n_tets; ++t) {
    if (!kept_tet(t)) continue;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = r.tets[4 * static_cast<size_t>(t) + static_cast<size_t>(i)];
    const double s = orient3d(r.nodes[static_cast<size_t>(v[0])], r.nodes[static_cast<size_t>(v[1])],
                              r.nodes[static_cast<size_t>(v[2])], r.nodes[static_cast<size_t>(v[3])]);
    if (s == 0) {
      message_printer()("cavfill: tetgen gave a flat tetrahedron (%d)\n", t);
      return 1;
    }
    if (s < 0) std::swap(v[0], v[1]);
    for (int x : v) kept.push_back(x < n_input ? in.points[static_cast<size_t>(x)] : first_new + (x - n_input));
  }
  return 0;
}

int find_wall_split_points(const cavity& c, const tetgen_input& in, const tetgen_result& r,
                           const std::vector<int>& unmatched, std::vector<vec3>& on_edges, int& inside) {
  on_edges.clear();
  inside = 0;
  const size_t n_input = in.points.size();
  if (r.nodes.size() <= n_input || unmatched.empty()) return 0;
  // The edges of the split triangles, each once (a split edge is shared by two of them), with
  // their boxes widened by the tolerance of the test below.
  struct edge {
    int a, b;
    vec3 lo, hi;
  };
  std::vector<edge> edges;
  std::vector<std::array<int, 3>> faces;
  for (int tri : unmatched) {
    const int* w = c.tris.data() + 3 * static_cast<size_t>(tri);
    faces.push_back({w[0], w[1], w[2]});
    for (int k = 0; k < 3; ++k) {
      const int a = std::min(w[k], w[(k + 1) % 3]), b = std::max(w[k], w[(k + 1) % 3]);
      const vec3 &pa = c.nodes[static_cast<size_t>(a)], &pb = c.nodes[static_cast<size_t>(b)];
      const double pad = 1e-9 * pa.dist(pb);
      edges.push_back({a, b, pa.min(pb) - vec3(pad, pad, pad), pa.max(pb) + vec3(pad, pad, pad)});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const edge& x, const edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  edges.erase(std::unique(edges.begin(), edges.end(), [](const edge& x, const edge& y) { return x.a == y.a && x.b == y.b; }),
              edges.end());
  vec3 lo = edges.front().lo, hi = edges.front().hi;
  for (const edge& e : edges) lo = lo.min(e.lo), hi = hi.max(e.hi);
  const auto in_box = [](const vec3& p, const vec3& l, const vec3& h) {
    return p[0] >= l[0] && p[1] >= l[1] && p[2] >= l[2] && p[0] <= h[0] && p[1] <= h[1] && p[2] <= h[2];
  };
  for (size_t i = n_input; i < r.nodes.size(); ++i) {
    const vec3& p = r.nodes[i];
    if (!in_box(p, lo, hi)) continue;
    bool found = false;
    // The same test as the walls' own cut at nodes inside their edges: within a ten-billionth
    // of the edge's length of its line, strictly between its ends.
    for (const edge& e : edges) {
      if (!in_box(p, e.lo, e.hi)) continue;
      const vec3& pa = c.nodes[static_cast<size_t>(e.a)];
      const vec3 ab = c.nodes[static_cast<size_t>(e.b)] - pa, ap = p - pa;
      const double l2 = ab.length2();
      const double t = ap.dot(ab) / l2;
      if (!(t > 1e-9 && t < 1 - 1e-9) || ab.cross(ap).length2() > 1e-20 * l2 * l2) continue;
      on_edges.push_back(p);
      found = true;
      break;
    }
    if (found) continue;
    for (const auto& f : faces)
      if (orient3d(c.nodes[static_cast<size_t>(f[0])], c.nodes[static_cast<size_t>(f[1])], c.nodes[static_cast<size_t>(f[2])], p) == 0) {
        const vec3 &a = c.nodes[static_cast<size_t>(f[0])], &b = c.nodes[static_cast<size_t>(f[1])], &d = c.nodes[static_cast<size_t>(f[2])];
        const vec3 n = (b - a).cross(d - a);
        if (n.dot((b - a).cross(p - a)) >= 0 && n.dot((d - b).cross(p - b)) >= 0 && n.dot((a - d).cross(p - d)) >= 0) {
          ++inside;
          break;
        }
      }
  }
  return static_cast<int>(on_edges.size());
}

}  // namespace gridbrick
