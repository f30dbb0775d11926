// The solver's face pyramids as a validity check: every face of a volume element, its area vector
// and centre taken from the triangles about the mean of its points, against the element's centre
// as the solver takes it (the pyramid-weighted centroid about the mean of the face centres); a
// pyramid that is not positive is a face turned against its own cell, which a solver refuses
// although every corner tetrahedron may be positive (a warped face bulging past the centre, a
// cell whose centre leaves it). The cell is the polyhedron the solver sees: a coupled coarse face
// replaced by its fine faces and hanging nodes put into the edges they split, as the quality pass
// joins them. One walk over the cells in order, each one's faces in a small reused buffer: an
// element none of whose nodes is in a coupling or ends a split edge is taken on its own faces
// without touching the face table.
#include <algorithm>
#include <array>
#include <limits>
#include <cmath>

#include "quality/mesh_audit_internal.h"
#include "utils/threads.h"

namespace gridbrick {

namespace audit_detail {

namespace {

constexpr double k_vsmall = 1e-300;
constexpr double k_rootvsmall = 1e-150;

// A cell's faces as outward node cycles: nodes in pool[start[f] .. start[f + 1]).
struct cell_polygons {
  std::vector<int32_t> pool;
  std::vector<uint32_t> start{0};
  void clear() {
    pool.clear();
    start.assign(1, 0);
  }
  [[nodiscard]] int size() const { return int(start.size()) - 1; }
  void close_face() { start.push_back(uint32_t(pool.size())); }
};

}  // namespace

void split_edge(const edge_split_table& splits, int a, int b, std::vector<int32_t>& out, int depth) {
  if (depth > 16 || !splits.touches(a) || !splits.touches(b)) return;
  const int m = splits.find(a, b);
  if (m < 0 || m == a || m == b) return;
  split_edge(splits, a, m, out, depth + 1);
  out.push_back(m);
  split_edge(splits, m, b, out, depth + 1);
}

}  // namespace audit_detail

void face_geometry(const vec3* p, const int32_t* v, int n, vec3* centre, vec3* area) {
  if (n == 3) {
    const vec3 &a = p[v[0]], &b = p[v[1]], &c = p[v[2]];
    *centre = (a + b + c) * (1.0 / 3);
    *area = (b - a).cross(c - a) * 0.5;
    return;
  }
  vec3 mean;
  for (int i = 0; i < n; ++i) mean += p[v[i]];
  mean = mean * (1.0 / n);
  vec3 sum_n, sum_ac;
  double sum_a = 0;
  for (int i = 0; i < n; ++i) {
    const vec3& a = p[v[i]];
    const vec3& b = p[v[(i + 1) % n]];
    const vec3 c = a + b + mean;
    const vec3 t = (b - a).cross(mean - a);
    const double m = t.length();
    sum_n += t;
    sum_a += m;
    sum_ac += c * m;
  }
  if (sum_a < audit_detail::k_rootvsmall) {
    *centre = mean;
    *area = vec3();
  } else {
    *centre = sum_ac * (1.0 / (3 * sum_a));
    *area = sum_n * 0.5;
  }
}

namespace audit_detail {

namespace {

// The centre of a cell given as outward polygons over the points p, as the solver takes it;
// scratch gets the faces' centres and areas (two per face).
vec3 solver_centre(const vec3* p, const cell_polygons& cell, vec3* scratch) {
  const int nf = cell.size();
  vec3 estimate;
  for (int f = 0; f < nf; ++f) {
    face_geometry(p, cell.pool.data() + cell.start[size_t(f)], int(cell.start[size_t(f) + 1] - cell.start[size_t(f)]),
                  &scratch[2 * size_t(f)], &scratch[2 * size_t(f) + 1]);
    estimate += scratch[2 * size_t(f)];
  }
  if (nf > 0) estimate = estimate * (1.0 / nf);
  vec3 weighted;
  double volume = 0;
  for (int f = 0; f < nf; ++f) {
    const vec3& fc = scratch[2 * size_t(f)];
    const double v = scratch[2 * size_t(f) + 1].dot(fc - estimate);
    weighted += (fc * 0.75 + estimate * 0.25) * v;
    volume += v;
  }
  return std::fabs(volume) > k_vsmall ? weighted * (1.0 / volume) : estimate;
}

// The least face pyramid of a cell given as outward polygons over the points p; scratch holds the
// faces' centres and areas (two per face).
double least_pyramid(const vec3* p, const cell_polygons& cell, vec3* scratch) {
  const vec3 centre = solver_centre(p, cell, scratch);
  double least = std::numeric_limits<double>::infinity();
  for (int f = 0; f < cell.size(); ++f)
    least = std::min(least, scratch[2 * size_t(f) + 1].dot(scratch[2 * size_t(f)] - centre) / 3);
  return least;
}

// The least of the tetrahedra each face edge makes with the face's centre and the cell's centre.
double least_face_tet(const vec3* p, const cell_polygons& cell, vec3* scratch) {
  const vec3 centre = solver_centre(p, cell, scratch);
  double least = std::numeric_limits<double>::infinity();
  for (int f = 0; f < cell.size(); ++f) {
    const vec3& fc = scratch[2 * size_t(f)];
    const int32_t* v = cell.pool.data() + cell.start[size_t(f)];
    const int n = int(cell.start[size_t(f) + 1] - cell.start[size_t(f)]);
    for (int i = 0; i < n; ++i) {
      const vec3& a = p[v[i]];
      const vec3& b = p[v[(i + 1) % n]];
      least = std::min(least, (b - a).cross(fc - a).dot(a - centre) / 6);
    }
  }
  return least;
}

// The faces of an element of a kind on its own corners, numbered 0 .. n - 1.
const cell_polygons& own_faces(int kind) {
  static const auto made = [] {
    std::array<cell_polygons, 4> all;
    const int kinds[4] = {TETRA_4, PYRA_5, PENTA_6, HEXA_8};
    for (int k = 0; k < 4; ++k) {
      const kind_faces& faces = faces_of(kinds[k]);
      for (int f = 0; f < faces.n; ++f) {
        for (int i = 0; i < faces.f[f].n; ++i) all[size_t(k)].pool.push_back(faces.f[f].v[i]);
        all[size_t(k)].close_face();
      }
    }
    return all;
  }();
  return made[kind == TETRA_4 ? 0 : kind == PYRA_5 ? 1 : kind == PENTA_6 ? 2 : 3];
}

}  // namespace

void check_face_pyramids(const mesh_view& view, const audit_context& ctx, const audit_options& options,
                         mesh_audit& out) {
  const cell_list& cells = ctx.cells;
  const vec3* p = view.nodes.data();
  // The fine faces each coarse cell takes in place of its coupled face.
  std::vector<std::pair<long, long>> fine_of;  // (coarse cell, slot), sorted
  fine_of.reserve(ctx.fine_faces.size());
  for (const fine_face& f : ctx.fine_faces) fine_of.push_back({f.coarse_cell, f.slot});
  std::sort(fine_of.begin(), fine_of.end());
  auto joined = [&](int node) {
    return (size_t(node) < ctx.coupled_node.size() && ctx.coupled_node[size_t(node)]) || ctx.splits.touches(node);
  };
  // Each cell's least pyramid depends on the cell alone: the cells are judged on the workers, each
  // chunk with its own buffers, into per-cell verdicts that are listed in cell order afterwards.
  std::vector<uint8_t> negative(size_t(cells.size()), 0);
  auto judge = [&](int first, int end) {
    cell_polygons cell;
    std::vector<vec3> scratch(16);
    int v[4] = {-1, -1, -1, -1};
    auto add_polygon = [&](const int* w, int n) {
      const std::size_t at = cell.pool.size();
      for (int i = 0; i < n; ++i) {
        cell.pool.push_back(w[i]);
        if (!ctx.splits.empty()) split_edge(ctx.splits, w[i], w[(i + 1) % n], cell.pool, 0);
      }
      if (cell.pool.size() - at > size_t(k_max_joined_face_nodes)) cell.pool.resize(at + size_t(n));
      cell.close_face();
    };
    for (long c = first; c < end; ++c) {
      const int kind = cells.kind[size_t(c)];
      const int* nodes = cells.nodes[size_t(c)];
      const int nv = kind_nodes(kind);
      bool plain = true;
      for (int i = 0; i < nv && plain; ++i) plain = !joined(nodes[i]);
      double least = 0;
      if (plain) {
        vec3 q[8];
        for (int i = 0; i < nv; ++i) q[i] = p[nodes[i]];
        least = least_pyramid(q, own_faces(kind), scratch.data());
      } else {
        cell.clear();
        const kind_faces& shape = faces_of(kind);
        for (int f = 0; f < shape.n; ++f) {
          const int n = cells.face_nodes(c, f, v);
          bool all_coupled = true;
          for (int i = 0; i < n && all_coupled; ++i)
            all_coupled = size_t(v[i]) < ctx.coupled_node.size() && ctx.coupled_node[size_t(v[i])];
          if (all_coupled) {
            const long s = ctx.faces->find(make_key(v, n));
            if (s >= 0 && (ctx.faces->at(s).flags & FACE_COARSE)) continue;
          }
          add_polygon(v, n);
        }
        auto it = std::lower_bound(fine_of.begin(), fine_of.end(), std::make_pair(c, long(-1)));
        for (; it != fine_of.end() && it->first == c; ++it) {
          const face_slot& s = ctx.faces->at(it->second);
          const int n = cells.face_nodes(use_cell(s.first), use_face(s.first), v);
          std::reverse(v, v + n);
          add_polygon(v, n);
        }
        if (scratch.size() < 2 * size_t(cell.size())) scratch.resize(2 * size_t(cell.size()));
        least = least_pyramid(p, cell, scratch.data());
      }
      negative[size_t(c)] = !(least > 0);
    }
  };
  enumerate_chunks(int(cells.size()), k_measure_chunk, std::max(1, options.threads), judge);
  for (long c = 0; c < cells.size(); ++c)
    if (negative[size_t(c)]) out.negative_face_pyramids.add(cells.element[size_t(c)], options.keep);
}

}  // namespace audit_detail

double element_least_face_pyramid(const vec3* p, int kind) {
  vec3 scratch[12];
  return audit_detail::least_pyramid(p, audit_detail::own_faces(kind), scratch);
}

double element_least_face_tet(const vec3* p, int kind) {
  vec3 scratch[12];
  return audit_detail::least_face_tet(p, audit_detail::own_faces(kind), scratch);
}

}  // namespace gridbrick
