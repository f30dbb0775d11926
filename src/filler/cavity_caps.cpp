// Pyramid caps on quadrilateral walls (TetGen meshes triangles only) and the triangle list TetGen
// gets, with wall edges split where another wall node lies on them (a coupling's fine node).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "filler/cavity.h"
#include "filler/cavity_geometry.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element_type.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// A cap is lowered this many times, by half each, before it is refused for crossing a wall.
constexpr int cap_lowerings = 3;

struct grid_triangle {
  std::array<vec3, 3> p;
  std::array<int, 3> id;  // cavity nodes
  int quad;  // the quadrilateral wall a triangle belongs to (-1: none)
  int wall;  // the wall it comes from
};

// Two triangles clash when they meet anywhere but at the nodes they share: a touch counts as much
// as a crossing, since TetGen cannot mesh facets that meet along a line or at a point inside.
bool triangles_clash(const vec3 t[3], const int tid[3], const vec3 u[3], const int uid[3]) {
  auto shares = [](int a, int b, const int* other) {
    for (int k = 0; k < 3; ++k)
      if (other[k] == a || other[k] == b) return true;
    return false;
  };
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int r = segment_crosses_triangle(t[i], t[j], u[0], u[1], u[2]);
    if (r == 1 || (r == -1 && !shares(tid[i], tid[j], uid))) return true;
    const int s = segment_crosses_triangle(u[i], u[j], t[0], t[1], t[2]);
    if (s == 1 || (s == -1 && !shares(uid[i], uid[j], tid))) return true;
  }
  return false;
}

const vec3& node_at(const cavity& c, int n) { return c.nodes[static_cast<size_t>(n)]; }

int file_index_of(const cavity& c, const cavity_wall& w) {
  if (w.kind == wall_kind::cap) return c.caps[static_cast<size_t>(w.source)].quad;
  if (w.kind == wall_kind::element) return c.volume_file_index[static_cast<size_t>(w.source)];
  return c.shell_file_index[static_cast<size_t>(w.source)];
}

// Triangulates a planar polygon whose corners may be collinear by cutting ears, the plane's side
// given by the normal; appends the triangles.
bool cut_ears(const cavity& c, std::vector<int> poly, const vec3& normal, std::vector<int>& out) {
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(normal[a]) > std::fabs(normal[axis])) axis = a;
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  if (normal[axis] < 0) std::swap(u, v);
  auto p2 = [&](int n, double out2[2]) {
    out2[0] = node_at(c, n)[u];
    out2[1] = node_at(c, n)[v];
  };
  while (poly.size() > 3) {
    const size_t m = poly.size();
    bool cut = false;
    for (size_t i = 0; i < m && !cut; ++i) {
      const int a = poly[(i + m - 1) % m], b = poly[i], d = poly[(i + 1) % m];
      double pa[2], pb[2], pd[2];
      p2(a, pa), p2(b, pb), p2(d, pd);
      if (!(orient2d(pa, pb, pd) > 0)) continue;
      bool empty = true;
      for (size_t j = 0; j < m && empty; ++j) {
        const int x = poly[j];
        if (x == a || x == b || x == d) continue;
        double px[2];
        p2(x, px);
        empty = !(orient2d(pa, pb, px) >= 0 && orient2d(pb, pd, px) >= 0 && orient2d(pd, pa, px) >= 0);
      }
      if (!empty) continue;
      out.insert(out.end(), {a, b, d});
      poly.erase(poly.begin() + static_cast<long>(i));
      cut = true;
    }
    if (!cut) return false;
  }
  double pa[2], pb[2], pd[2];
  p2(poly[0], pa), p2(poly[1], pb), p2(poly[2], pd);
  if (!(orient2d(pa, pb, pd) > 0)) return false;
  out.insert(out.end(), {poly[0], poly[1], poly[2]});
  return true;
}

// The wall nodes in buckets of a uniform grid, for the nodes that lie inside wall edges: a finer
// face's corner on a coarser wall's edge (the fine node of a hanging-node coupling, also when the
// coupling did not come with the file) must split that edge, or TetGen meets crossing facets.
class node_grid {
 public:
  explicit node_grid(const cavity& c) : c_(c) {
    std::vector<char> used(c.nodes.size(), 0);
    for (const cavity_wall& w : c.walls)
      for (int k = 0; k < w.n; ++k) used[static_cast<size_t>(w.nodes[k])] = 1;
    for (int n : c.wall_points) used[static_cast<size_t>(n)] = 1;
    for (size_t n = 0; n < used.size(); ++n)
      if (used[n]) nodes_.push_back(static_cast<int>(n));
    if (nodes_.empty()) return;
    lo_ = hi_ = c.nodes[static_cast<size_t>(nodes_[0])];
    for (int n : nodes_) lo_ = lo_.min(c.nodes[static_cast<size_t>(n)]), hi_ = hi_.max(c.nodes[static_cast<size_t>(n)]);
    const vec3 extent = hi_ - lo_;
    // Buckets about twice the mean wall edge: the nodes lie on surfaces, and buckets sized by
    // their count alone would hold the cube root of that count each where the surfaces pass. At
    // most eight buckets a node (and 2^26 in all); fewer make them larger.
    double edges = 0;
    size_t n_edges = 0;
    for (const cavity_wall& w : c.walls)
      for (int k = 0; k < w.n; ++k, ++n_edges) edges += c.nodes[static_cast<size_t>(w.nodes[k])].dist(c.nodes[static_cast<size_t>(w.nodes[(k + 1) % w.n])]);
    const double longest = std::max({extent[0], extent[1], extent[2], 1e-300});
    double h = n_edges > 0 && edges > 0 ? 2.0 * edges / static_cast<double>(n_edges) : longest;
    const double limit = std::min(8.0 * static_cast<double>(nodes_.size()) + 1.0, static_cast<double>(1 << 26));
    const auto count_at = [&](double size) {
      double n = 1;
      for (int a = 0; a < 3; ++a) n *= std::max(1.0, std::ceil(extent[a] / size));
      return n;
    };
    if (count_at(h) > limit) h *= std::cbrt(count_at(h) / limit) * 1.01;
    while (count_at(h) > limit) h *= 1.25;
    for (int a = 0; a < 3; ++a) {
      n_[a] = std::max(1, static_cast<int>(std::ceil(extent[a] / h)));
      size_[a] = extent[a] > 0 ? extent[a] / n_[a] : 1.0;
    }
    // Counting sort of the nodes by bucket: flat arrays, no list per bucket.
    start_.assign(static_cast<size_t>(n_[0]) * static_cast<size_t>(n_[1]) * static_cast<size_t>(n_[2]) + 1, 0);
    for (int n : nodes_) ++start_[bucket(c.nodes[static_cast<size_t>(n)]) + 1];
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    sorted_.resize(nodes_.size());
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    for (int n : nodes_) sorted_[static_cast<size_t>(fill[bucket(c.nodes[static_cast<size_t>(n)])]++)] = n;
  }
  // Nodes strictly inside the segment ab, in order from a.
  void on_edge(int a, int b, std::vector<int>& out) const {
    out.clear();
    if (nodes_.empty()) return;
    const vec3& pa = c_.nodes[static_cast<size_t>(a)];
    const vec3 ab = c_.nodes[static_cast<size_t>(b)] - pa;
    const double l2 = ab.length2();
    if (!(l2 > 0)) return;
    // The buckets along the edge, slab by slab across its longest axis: a long slanted edge
    // (a sliver's, or one across a coarse wall) would otherwise scan every bucket of its box. A
    // node the test below takes lies within a ten-billionth of the length of the line, so the
    // edge's stretch in each slab, widened by a billionth of its length, holds its bucket.
    int axis = 0;
    for (int d = 1; d < 3; ++d)
      if (std::fabs(ab[d]) > std::fabs(ab[axis])) axis = d;
    const double pad = 1e-9 * std::sqrt(l2);
    const vec3 pb = pa + ab;
    const int first = cell(std::min(pa[axis], pb[axis]), axis), last = cell(std::max(pa[axis], pb[axis]), axis);
    found_.clear();
    for (int i = first; i <= last; ++i) {
      // The edge's stretch in slab i (the end slabs reach on without bound, as cell() clamps).
      const double s0 = i == 0 ? -HUGE_VAL : lo_[axis] + i * size_[axis];
      const double s1 = i == n_[axis] - 1 ? HUGE_VAL : lo_[axis] + (i + 1) * size_[axis];
      double t0 = (s0 - pad - pa[axis]) / ab[axis], t1 = (s1 + pad - pa[axis]) / ab[axis];
      if (t0 > t1) std::swap(t0, t1);
      t0 = std::clamp(t0, 0.0, 1.0);
      t1 = std::clamp(t1, 0.0, 1.0);
      const vec3 q0 = pa + ab * t0, q1 = pa + ab * t1;
      int lo[3], hi[3];
      for (int d = 0; d < 3; ++d) {
        lo[d] = cell(std::min(q0[d], q1[d]) - pad, d);
        hi[d] = cell(std::max(q0[d], q1[d]) + pad, d);
      }
      lo[axis] = hi[axis] = i;
      for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
          for (int z = lo[2]; z <= hi[2]; ++z) {
            const size_t b0 = (static_cast<size_t>(x) * static_cast<size_t>(n_[1]) + static_cast<size_t>(y)) * static_cast<size_t>(n_[2]) + static_cast<size_t>(z);
            for (int k = start_[b0]; k < start_[b0 + 1]; ++k) {
              const int m = sorted_[static_cast<size_t>(k)];
              if (m == a || m == b) continue;
              const vec3 am = c_.nodes[static_cast<size_t>(m)] - pa;
              const double t = am.dot(ab) / l2;
              if (!(t > 1e-9 && t < 1 - 1e-9)) continue;
              if (ab.cross(am).length2() > 1e-20 * l2 * l2) continue;
              found_.emplace_back(t, m);
            }
          }
    }
    std::sort(found_.begin(), found_.end());
    for (const auto& f : found_) out.push_back(f.second);
  }

 private:
  int cell(double x, int d) const { return clamped_cell((x - lo_[d]) / size_[d], n_[d]); }
  size_t bucket(const vec3& p) const {
    return (static_cast<size_t>(cell(p[0], 0)) * static_cast<size_t>(n_[1]) + static_cast<size_t>(cell(p[1], 1))) *
               static_cast<size_t>(n_[2]) +
           static_cast<size_t>(cell(p[2], 2));
  }
  const cavity& c_;
  std::vector<int> nodes_, sorted_, start_;
  vec3 lo_, hi_, size_;
  int n_[3] = {1, 1, 1};
  mutable std::vector<std::pair<double, int>> found_;
};

// Buffers a cap placement reuses.
struct cap_scratch {
  std::vector<int> near;
  std::vector<int> on_edge;
  // The cap's side triangles cut at the wall nodes inside its base edges: side, then the piece's
  // two base nodes, per piece.
  std::vector<std::array<int, 3>> pieces;
};

// Builds the cap on the quad wall w, whose cycle faces the side the cap goes to. A node of another
// wall inside a base edge (a finer neighbour's corner) will split the side over that edge, so the
// side is tested as those pieces, each of which has the node as a corner.
int place_cap(cavity& c, int wall, const int base[4], const node_grid& inside_edges, triangle_grid& grid,
              std::vector<grid_triangle>& tris, cap_scratch& scratch) {
  const cavity_wall& w = c.walls[static_cast<size_t>(wall)];
  vec3 centre;
  double edges = 0;
  for (int i = 0; i < 4; ++i) {
    centre += node_at(c, base[i]);
    edges += node_at(c, base[i]).dist(node_at(c, base[(i + 1) % 4]));
  }
  centre = centre * 0.25;
  vec3 normal = polygon_normal(c, base, 4);
  const double length = normal.length();
  const int quad = file_index_of(c, w);
  if (!(length > 0)) {
    message_printer()("cavfill: quadrilateral %d has no area\n", quad);
    return 1;
  }
  normal = normal * (1.0 / length);
  scratch.pieces.clear();
  for (int i = 0; i < 4; ++i) {
    inside_edges.on_edge(base[i], base[(i + 1) % 4], scratch.on_edge);
    int from = base[i];
    for (int m : scratch.on_edge) {
      scratch.pieces.push_back({i, from, m});
      from = m;
    }
    scratch.pieces.push_back({i, from, base[(i + 1) % 4]});
  }
  double height = 0.25 * edges / 4.0;
  vec3 apex;
  bool clear = false;
  int blocker = -1;  // the wall the last try met
  for (int attempt = 0; attempt <= cap_lowerings && !clear; ++attempt, height *= 0.5) {
    apex = centre + normal * height;
    // A warped base's corner tetrahedra change sign with the height: a height at which one is not
    // positive is passed over as one that crosses a wall is.
    bool positive = true;
    for (int i = 0; i < 4 && positive; ++i)
      positive = orient3d(node_at(c, base[i]), node_at(c, base[(i + 1) % 4]), node_at(c, base[(i + 3) % 4]), apex) > 0;
    if (!positive) continue;
    clear = true;
    for (const auto& piece : scratch.pieces) {
      const vec3 side[3] = {node_at(c, piece[1]), node_at(c, piece[2]), apex};
      // The apex is not a node yet: it shares nothing.
      const int side_id[3] = {piece[1], piece[2], -2};
      grid.near(side, scratch.near);
      for (int id : scratch.near) {
        const grid_triangle& g = tris[static_cast<size_t>(id)];
        if (g.quad == wall) continue;
        if (triangles_clash(side, side_id, g.p.data(), g.id.data())) {
          clear = false;
          blocker = g.wall;
          break;
        }
      }
      if (!clear) break;
    }
  }
  if (!clear && blocker >= 0) {
    message_printer()("cavfill: the cap on quadrilateral %d crosses a wall (%s) however low it is made\n", quad,
                      describe_wall(c, c.walls[static_cast<size_t>(blocker)]).c_str());
    return 1;
  }
  if (!clear) {
    message_printer()("cavfill: the cap on quadrilateral %d has a corner tetrahedron that is not positive at any "
                      "height\n", quad);
    return 1;
  }
  const int apex_node = static_cast<int>(c.nodes.size());
  c.nodes.push_back(apex);
  cavity_cap cap;
  for (int i = 0; i < 4; ++i) cap.base[i] = base[i];
  cap.apex = apex_node;
  cap.quad = quad;
  c.caps.push_back(cap);
  const int first_side = static_cast<int>(c.walls.size());
  for (int i = 0; i < 4; ++i) {
    cavity_wall t;
    t.kind = wall_kind::cap;
    t.n = 3;
    t.nodes[0] = base[i];
    t.nodes[1] = base[(i + 1) % 4];
    t.nodes[2] = apex_node;
    t.source = static_cast<int>(c.caps.size()) - 1;
    c.walls.push_back(t);
  }
  for (const auto& piece : scratch.pieces) {
    grid_triangle g{{node_at(c, piece[1]), node_at(c, piece[2]), apex}, {piece[1], piece[2], apex_node}, wall,
                    first_side + piece[0]};
    tris.push_back(g);
    grid.add(static_cast<int>(tris.size()) - 1, g.p.data());
  }
  return 0;
}

}  // namespace

int build_caps_and_triangles(cavity& c) {
  bool any_quad = false;
  for (const cavity_wall& w : c.walls) any_quad = any_quad || w.n == 4;
  if (any_quad) {
    vec3 lo = c.nodes.empty() ? vec3() : c.nodes[0], hi = lo;
    for (const vec3& p : c.nodes) lo = lo.min(p), hi = hi.max(p);
    // The walls as the obstacles of the caps, cut at the wall nodes inside their edges (as TetGen
    // will get them), so that a finer neighbour's corner there is a corner they share.
    const node_grid inside_edges(c);
    std::vector<grid_triangle> tris;
    std::vector<int> poly, on_edge, pieces;
    for (int i = 0; i < static_cast<int>(c.walls.size()); ++i) {
      const cavity_wall& w = c.walls[static_cast<size_t>(i)];
      poly.clear();
      for (int k = 0; k < w.n; ++k) {
        poly.push_back(w.nodes[k]);
        inside_edges.on_edge(w.nodes[k], w.nodes[(k + 1) % w.n], on_edge);
        poly.insert(poly.end(), on_edge.begin(), on_edge.end());
      }
      pieces.clear();
      if (poly.size() == 3 || !cut_ears(c, poly, polygon_normal(c, w.nodes, w.n), pieces)) {
        // A wall that cannot be cut is taken whole here; the triangles for TetGen say why.
        pieces.clear();
        const int split[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int t = 0; t < (w.n == 4 ? 2 : 1); ++t)
          for (int k = 0; k < 3; ++k) pieces.push_back(w.nodes[split[t][k]]);
      }
      for (size_t t = 0; t < pieces.size(); t += 3)
        tris.push_back({{node_at(c, pieces[t]), node_at(c, pieces[t + 1]), node_at(c, pieces[t + 2])},
                        {pieces[t], pieces[t + 1], pieces[t + 2]},
                        w.n == 4 ? i : -1, i});
    }
    triangle_grid grid(lo, hi, static_cast<int>(tris.size()));
    for (int i = 0; i < static_cast<int>(tris.size()); ++i) grid.add(i, tris[static_cast<size_t>(i)].p.data());
    cap_scratch scratch;
    shell_parity parity(c);
    const int n_walls = static_cast<int>(c.walls.size());
    for (int i = 0; i < n_walls; ++i) {
      const cavity_wall w = c.walls[static_cast<size_t>(i)];
      if (w.n != 4) continue;
      int forward[4] = {w.nodes[0], w.nodes[1], w.nodes[2], w.nodes[3]};
      int backward[4] = {w.nodes[3], w.nodes[2], w.nodes[1], w.nodes[0]};
      bool sides[2] = {true, false};
      if (w.kind == wall_kind::internal_shell) {
        sides[1] = true;
      } else if (w.kind == wall_kind::shell) {
        // A lone shell is capped on the side its crossing parity calls inside.
        vec3 centre, n = polygon_normal(c, forward, 4);
        double edges = 0;
        for (int k = 0; k < 4; ++k) {
          centre += node_at(c, forward[k]);
          edges += node_at(c, forward[k]).dist(node_at(c, forward[(k + 1) % 4]));
        }
        centre = centre * 0.25;
        const double nl = n.length();
        if (nl > 0) n = n * (1.0 / nl);
        const bool inside = parity.inside(centre + n * (1e-3 * edges)) != 0;
        sides[0] = inside;
        sides[1] = !inside;
      }
      if (sides[0] && place_cap(c, i, forward, inside_edges, grid, tris, scratch) != 0) return 1;
      if (sides[1] && place_cap(c, i, backward, inside_edges, grid, tris, scratch) != 0) return 1;
    }
  }

  return build_wall_triangles(c);
}

int build_wall_triangles(cavity& c) {
  // The triangles TetGen gets; quadrilateral walls are there through their caps.
  c.tris.clear();
  c.tri_wall.clear();
  c.split_wall.clear();
  c.split_first.clear();
  c.split_count.clear();
  const node_grid inside_edges(c);
  std::vector<int> on_edge, poly, pieces;
  for (int i = 0; i < static_cast<int>(c.walls.size()); ++i) {
    const cavity_wall& w = c.walls[static_cast<size_t>(i)];
    if (w.n != 3) continue;
    poly.clear();
    for (int k = 0; k < 3; ++k) {
      poly.push_back(w.nodes[k]);
      inside_edges.on_edge(w.nodes[k], w.nodes[(k + 1) % 3], on_edge);
      poly.insert(poly.end(), on_edge.begin(), on_edge.end());
    }
    const vec3 normal = (node_at(c, w.nodes[1]) - node_at(c, w.nodes[0])).cross(node_at(c, w.nodes[2]) - node_at(c, w.nodes[0]));
    if (!(normal.length2() > 0)) {
      message_printer()("cavfill: a wall triangle of element %d has no area\n", file_index_of(c, w));
      return 1;
    }
    pieces.clear();
    if (poly.size() == 3) {
      pieces.assign(w.nodes, w.nodes + 3);
    } else if (!cut_ears(c, poly, normal, pieces)) {
      message_printer()("cavfill: a wall triangle of element %d cannot be split at the nodes on its edges\n",
                        file_index_of(c, w));
      return 1;
    }
    if (poly.size() > 3) {
      c.split_wall.push_back(i);
      c.split_first.push_back(static_cast<int>(c.tri_wall.size()));
      c.split_count.push_back(static_cast<int>(pieces.size() / 3));
    }
    for (size_t k = 0; k < pieces.size(); k += 3) {
      c.tris.insert(c.tris.end(), pieces.begin() + static_cast<long>(k), pieces.begin() + static_cast<long>(k) + 3);
      c.tri_wall.push_back(i);
    }
  }
  return 0;
}

}  // namespace gridbrick
