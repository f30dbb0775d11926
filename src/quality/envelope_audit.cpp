// The envelope checks of the mesh audit over the shells: each edge on exactly two shells that run
// it opposite ways (a flat table of edges keyed by their packed sorted ends), zero-area shells,
// the signed enclosed volume (positive when the normals point out), and crossing shells found
// through a box tree over their triangles and decided by the exact triangle tests.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geoprim/search_tree.h"
#include "geoprim/triangle_intersect.h"
#include "quality/mesh_audit_internal.h"

namespace gridbrick::audit_detail {

namespace {

struct edge_slot {
  uint64_t key = ~0ULL;
  int32_t first = -1;    // the first shell on the edge
  uint16_t forward = 0;  // shells running it from the lower node to the higher (saturating)
  uint16_t backward = 0;
};

class edge_table {
 public:
  explicit edge_table(std::size_t expected) {
    std::size_t n = 1024;
    while (n < expected + expected / 3) n <<= 1;
    slots_.assign(n, edge_slot());
  }
  edge_slot& get(int a, int b) {
    const uint64_t k = (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix64(k) & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == k) return slots_[i];
      if (slots_[i].key == ~0ULL) {
        slots_[i].key = k;
        return slots_[i];
      }
    }
  }

 private:
  std::vector<edge_slot> slots_;
};

// A shell triangle for the tree: its box rounded outwards to floats, its shell and corners.
struct shell_triangle {
  float mn[3], mx[3];
  int shell;  // index in the shell list
  int v[3];
};

void triangle_box(search_item item, float mn[3], float mx[3]) {
  const auto* t = static_cast<const shell_triangle*>(item);
  for (int d = 0; d < 3; ++d) {
    mn[d] = t->mn[d];
    mx[d] = t->mx[d];
  }
}

float down(double x) {
  float f = float(x);
  return double(f) > x ? std::nextafter(f, -INFINITY) : f;
}
float up(double x) {
  float f = float(x);
  return double(f) < x ? std::nextafter(f, INFINITY) : f;
}

struct crossing_query {
  const std::vector<vec3>* pts;
  const shell_triangle* self;
  std::vector<const shell_triangle*> hits;
};

}  // namespace

void audit_envelope(const mesh_view& view, const std::vector<long>& shell_elements,
                    const std::vector<const int*>& shell_nodes, const std::vector<uint8_t>& shell_sizes,
                    const audit_options& options, mesh_audit& out) {
  out.envelope_checked = true;
  const std::vector<vec3>& p = view.nodes;
  const std::size_t n = shell_elements.size();
  std::size_t n_edges = 0;
  for (uint8_t k : shell_sizes) n_edges += k;
  edge_table edges(n_edges / 2 + 16);
  for (std::size_t s = 0; s < n; ++s) {
    const int k = shell_sizes[s];
    const int* v = shell_nodes[s];
    for (int i = 0; i < k; ++i) {
      const int a = v[i], b = v[(i + 1) % k];
      edge_slot& e = edges.get(a, b);
      if (e.first < 0) e.first = int32_t(s);
      uint16_t& c = a < b ? e.forward : e.backward;
      if (c < 0xffff) ++c;
    }
  }
  // Each bad edge once, naming the shell that met it first.
  for (std::size_t s = 0; s < n; ++s) {
    const int k = shell_sizes[s];
    const int* v = shell_nodes[s];
    for (int i = 0; i < k; ++i) {
      edge_slot& e = edges.get(v[i], v[(i + 1) % k]);
      if (e.first != int32_t(s)) continue;
      e.first = -2;  // reported
      const int uses = e.forward + e.backward;
      if (uses == 1) out.free_edges.add(shell_elements[s], options.keep);
      if (uses > 2) out.crowded_edges.add(shell_elements[s], options.keep);
      if (uses == 2 && e.forward != 1) out.misoriented_edges.add(shell_elements[s], options.keep);
    }
  }
  // Enclosed volume about the middle of the nodes' box (smaller products, less rounding).
  vec3 lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
  for (std::size_t s = 0; s < n; ++s)
    for (int i = 0; i < shell_sizes[s]; ++i) {
      lo = lo.min(p[size_t(shell_nodes[s][i])]);
      hi = hi.max(p[size_t(shell_nodes[s][i])]);
    }
  const vec3 o = n ? (lo + hi) * 0.5 : vec3();
  double v6 = 0;
  std::vector<shell_triangle> tris;
  tris.reserve(n + n / 2);
  for (std::size_t s = 0; s < n; ++s) {
    const int k = shell_sizes[s];
    const int* v = shell_nodes[s];
    bool all_flat = true;
    for (int t = 0; t + 2 < k; ++t) {
      const int c[3] = {v[0], v[t + 1], v[t + 2]};
      const vec3 &a = p[size_t(c[0])], &b = p[size_t(c[1])], &d = p[size_t(c[2])];
      v6 += (a - o).cross(b - o).dot(d - o);
      if (triangle_degenerate(a, b, d)) continue;
      all_flat = false;
      shell_triangle tri;
      tri.shell = int(s);
      for (int i = 0; i < 3; ++i) tri.v[i] = c[i];
      for (int dd = 0; dd < 3; ++dd) {
        tri.mn[dd] = down(std::min({a.pt[dd], b.pt[dd], d.pt[dd]}));
        tri.mx[dd] = up(std::max({a.pt[dd], b.pt[dd], d.pt[dd]}));
      }
      tris.push_back(tri);
    }
    if (all_flat) out.degenerate_shells.add(shell_elements[s], options.keep);
  }
  out.enclosed_volume = v6 / 6;
  if (tris.empty()) return;
  std::vector<search_item> items(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) items[i] = &tris[i];
  search_tree tree;
  tree.build(int(items.size()), items.data(), triangle_box);
  crossing_query q{&p, nullptr, {}};
  for (const shell_triangle& t : tris) {
    q.self = &t;
    q.hits.clear();
    tree.query(t.mn, t.mx,
               [](search_item item, void* data) {
                 auto& c = *static_cast<crossing_query*>(data);
                 const auto* u = static_cast<const shell_triangle*>(item);
                 if (u > c.self && u->shell != c.self->shell) c.hits.push_back(u);
               },
               &q);
    // Visit order of the tree is not the triangles' order; sort so the first pairs kept are the
    // same on every run.
    std::sort(q.hits.begin(), q.hits.end());
    const vec3 a[3] = {p[size_t(t.v[0])], p[size_t(t.v[1])], p[size_t(t.v[2])]};
    for (const shell_triangle* u : q.hits) {
      const vec3 b[3] = {p[size_t(u->v[0])], p[size_t(u->v[1])], p[size_t(u->v[2])]};
      if (!surface_triangles_cross(t.v, a, u->v, b)) continue;
      if (int(out.self_intersections.first.size()) < 2 * options.keep) {
        out.self_intersections.first.push_back(shell_elements[size_t(t.shell)]);
        out.self_intersections.first.push_back(shell_elements[size_t(u->shell)]);
      }
      ++out.self_intersections.n;
    }
  }
}

}  // namespace gridbrick::audit_detail
