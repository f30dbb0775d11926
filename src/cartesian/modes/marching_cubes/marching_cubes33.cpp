// Marching Cubes 33 over the cut cells: corner values from the distance to the model's surfaces,
// cell tilings by construction, vertices shared through the edge table.
#include "cartesian/modes/marching_cubes/marching_cubes33.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "geometry/projection.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double inside_value = 3e-7;
// Cube corner positions and the faces in cyclic corner order with the face code of each.
constexpr int corner_pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int cube_faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
constexpr int face_code[6] = {5, 6, 1, 2, 3, 4};

int edge_between(int a, int b) {
  for (int e = 0; e < 12; ++e)
    if ((cube_edge_corners[e][0] == a && cube_edge_corners[e][1] == b) ||
        (cube_edge_corners[e][0] == b && cube_edge_corners[e][1] == a))
      return e;
  return -1;
}

struct p3 {
  double x, y, z;
};
p3 sub(p3 a, p3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(p3 a, p3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
p3 cross(p3 a, p3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
p3 corner(int c) { return {double(corner_pos[c][0]), double(corner_pos[c][1]), double(corner_pos[c][2])}; }
p3 edge_mid(int e) {
  const p3 a = corner(cube_edge_corners[e][0]), b = corner(cube_edge_corners[e][1]);
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

bool on_common_face(int e, int f) {
  for (const auto& face : cube_faces) {
    int held = 0;
    for (int c : face)
      for (int k = 0; k < 2; ++k) held += (cube_edge_corners[e][k] == c) + (cube_edge_corners[f][k] == c);
    if (held == 4) return true;
  }
  return false;
}

// The contour loops of a cell (cube edges, oriented so the right-hand normal points to the inside
// corners), with joined[f] deciding the ambiguous faces: true joins their inside corners.
std::vector<std::vector<int>> contour_loops(unsigned inside, const bool joined[6]) {
  int next[12];
  for (int& n : next) n = -1;
  auto in = [&](int c) { return ((inside >> c) & 1u) != 0; };
  auto add = [&](int a, int b, int ref, p3 normal) {
    const p3 pa = edge_mid(a), pb = edge_mid(b);
    if (dot(cross(sub(pb, pa), sub(corner(ref), pa)), normal) < 0) std::swap(a, b);
    next[a] = b;
  };
  for (int fi = 0; fi < 6; ++fi) {
    const int* f = cube_faces[fi];
    p3 normal = cross(sub(corner(f[1]), corner(f[0])), sub(corner(f[2]), corner(f[0])));
    const p3 fc = {(corner(f[0]).x + corner(f[2]).x) / 2, (corner(f[0]).y + corner(f[2]).y) / 2,
                   (corner(f[0]).z + corner(f[2]).z) / 2};
    if (dot(normal, sub(fc, p3{0.5, 0.5, 0.5})) < 0) normal = {-normal.x, -normal.y, -normal.z};
    int cut[4], n = 0;
    for (int j = 0; j < 4; ++j)
      if (in(f[j]) != in(f[(j + 1) % 4])) cut[n++] = j;
    if (n == 2) {
      int ref = -1;
      for (int j = 0; j < 4; ++j)
        if (in(f[j])) ref = f[j];
      add(edge_between(f[cut[0]], f[(cut[0] + 1) % 4]), edge_between(f[cut[1]], f[(cut[1] + 1) % 4]), ref, normal);
    } else if (n == 4) {
      // Each corner of the separated sign is cut off by itself.
      const bool cut_inside = !joined[fi];
      for (int j = 0; j < 4; ++j) {
        if (in(f[j]) != cut_inside) continue;
        const int before = edge_between(f[(j + 3) % 4], f[j]), after = edge_between(f[j], f[(j + 1) % 4]);
        // The inside side of the segment: the corner itself, or the corner after it.
        add(before, after, cut_inside ? f[j] : f[(j + 1) % 4], normal);
      }
    }
  }
  std::vector<std::vector<int>> loops;
  bool seen[12] = {};
  for (int e = 0; e < 12; ++e) {
    if (next[e] < 0 || seen[e]) continue;
    std::vector<int> loop;
    for (int w = e; w >= 0 && !seen[w]; w = next[w]) {
      seen[w] = true;
      loop.push_back(w);
    }
    loops.push_back(loop);
  }
  return loops;
}

// The triangulations of p[lo..hi] in loop order, fans first.
void triangulations(const std::vector<int>& p, int lo, int hi, std::vector<std::vector<int>>& out) {
  out.clear();
  if (hi - lo < 2) {
    out.push_back({});
    return;
  }
  for (int k = hi - 1; k > lo; --k) {
    std::vector<std::vector<int>> left, right;
    triangulations(p, lo, k, left);
    triangulations(p, k, hi, right);
    for (const auto& a : left)
      for (const auto& b : right) {
        std::vector<int> t = a;
        t.insert(t.end(), b.begin(), b.end());
        t.insert(t.end(), {p[lo], p[k], p[hi]});
        out.push_back(t);
      }
  }
}

// A loop's triangles: the first triangulation without a diagonal on a cell face, for loops of up to
// seven edges; otherwise a fan around the centre vertex.
void tile_loop(const std::vector<int>& loop, std::vector<std::array<int, 3>>& out) {
  const int m = static_cast<int>(loop.size());
  if (m <= 7) {
    std::vector<std::vector<int>> all;
    triangulations(loop, 0, m - 1, all);
    auto adjacent = [&](int a, int b) {
      for (int i = 0; i < m; ++i)
        if ((loop[i] == a && loop[(i + 1) % m] == b) || (loop[i] == b && loop[(i + 1) % m] == a)) return true;
      return false;
    };
    for (const std::vector<int>& t : all) {
      bool ok = true;
      for (std::size_t i = 0; i < t.size() && ok; i += 3)
        for (int k = 0; k < 3 && ok; ++k)
          if (!adjacent(t[i + k], t[i + (k + 1) % 3]) && on_common_face(t[i + k], t[i + (k + 1) % 3])) ok = false;
      if (!ok) continue;
      for (std::size_t i = 0; i < t.size(); i += 3) out.push_back({t[i], t[i + 1], t[i + 2]});
      return;
    }
  }
  for (int i = 0; i < m; ++i) out.push_back({loop[i], loop[(i + 1) % m], mc33_centre});
}

// A band of triangles between two loops (the tube of a tunnel): a walks forward, b backward, so
// the band keeps both loops' directions.
void tile_tunnel(const std::vector<int>& a, const std::vector<int>& b, std::vector<std::array<int, 3>>& out) {
  const int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
  auto d2 = [](int e, int f) {
    const p3 d = sub(edge_mid(e), edge_mid(f));
    return dot(d, d);
  };
  int j0 = 0;
  for (int j = 1; j < nb; ++j)
    if (d2(a[0], b[j]) < d2(a[0], b[j0])) j0 = j;
  // order[k]: step k advances a (1) or b (0). The nearest rung first; a band that comes back to a
  // rung it used (one loop gone round while the other stood still) takes the even interleaving.
  auto walk = [&](const std::vector<int>& order, std::vector<std::array<int, 3>>& tris) {
    int i = 0, j = j0;
    std::vector<std::pair<int, int>> rungs;
    bool repeated = false;
    for (int step : order) {
      const int ai = a[i % na], an = a[(i + 1) % na];
      const int bj = b[((j % nb) + nb) % nb], bp = b[(((j - 1) % nb) + nb) % nb];
      std::pair<int, int> rung;
      if (step) {
        tris.push_back({ai, an, bj});
        ++i;
        rung = {an, bj};
      } else {
        tris.push_back({bp, bj, ai});
        --j;
        rung = {ai, bp};
      }
      for (const auto& r : rungs) repeated = repeated || r == rung;
      rungs.push_back(rung);
    }
    // The last rung is the first one again; every other appears once.
    return !repeated;
  };
  std::vector<int> greedy;
  {
    int i = 0, j = j0, done_a = 0, done_b = 0;
    while (done_a < na || done_b < nb) {
      const int ai = a[i % na], an = a[(i + 1) % na];
      const int bj = b[((j % nb) + nb) % nb], bp = b[(((j - 1) % nb) + nb) % nb];
      const bool step_a = done_b == nb || (done_a < na && d2(an, bj) <= d2(ai, bp));
      greedy.push_back(step_a ? 1 : 0);
      if (step_a) {
        ++i;
        ++done_a;
      } else {
        --j;
        ++done_b;
      }
    }
  }
  std::vector<std::array<int, 3>> tris;
  if (walk(greedy, tris)) {
    out.insert(out.end(), tris.begin(), tris.end());
    return;
  }
  std::vector<int> even;
  for (int da = 0, db = 0; da < na || db < nb;) {
    // Advance a while it is not ahead of b in the share of its loop gone round.
    if (da < na && (db == nb || (da + 1) * nb <= (db + 1) * na)) {
      even.push_back(1);
      ++da;
    } else {
      even.push_back(0);
      ++db;
    }
  }
  tris.clear();
  (void)walk(even, tris);
  out.insert(out.end(), tris.begin(), tris.end());
}

// Corner components of one sign: corners joined by cube edges of that sign, and across an
// ambiguous face when that sign is the joined one there.
int components(unsigned inside, const bool joined[6], bool sign_inside, int label[8]) {
  auto is = [&](int c) { return (((inside >> c) & 1u) != 0) == sign_inside; };
  for (int c = 0; c < 8; ++c) label[c] = is(c) ? c : -1;
  auto root = [&](int c) {
    while (label[c] != c) c = label[c];
    return c;
  };
  auto join = [&](int a, int b) {
    const int ra = root(a), rb = root(b);
    if (ra != rb) label[std::max(ra, rb)] = std::min(ra, rb);
  };
  for (int e = 0; e < 12; ++e) {
    const int a = cube_edge_corners[e][0], b = cube_edge_corners[e][1];
    if (is(a) && is(b)) join(a, b);
  }
  for (int fi = 0; fi < 6; ++fi) {
    const int* f = cube_faces[fi];
    const bool ambiguous = is(f[0]) == is(f[2]) && is(f[1]) == is(f[3]) && is(f[0]) != is(f[1]);
    if (!ambiguous || joined[fi] != sign_inside) continue;
    if (is(f[0]))
      join(f[0], f[2]);
    else
      join(f[1], f[3]);
  }
  int n = 0;
  for (int c = 0; c < 8; ++c) {
    if (label[c] < 0) continue;
    label[c] = root(c);
    if (label[c] == c) ++n;
  }
  return n;
}

double trilinear(const double c[8], double x, double y, double z) {
  double v = 0.0;
  for (int k = 0; k < 8; ++k) {
    const double wx = corner_pos[k][0] ? x : 1.0 - x, wy = corner_pos[k][1] ? y : 1.0 - y,
                 wz = corner_pos[k][2] ? z : 1.0 - z;
    v += c[k] * wx * wy * wz;
  }
  return v;
}

}  // namespace

bool mc33_test_face(const double c[8], int f) {
  float p, q, r, t;
  switch (f < 0 ? -f : f) {
    case 1: p = float(c[0]), q = float(c[4]), r = float(c[5]), t = float(c[1]); break;
    case 2: p = float(c[1]), q = float(c[5]), r = float(c[6]), t = float(c[2]); break;
    case 3: p = float(c[2]), q = float(c[6]), r = float(c[7]), t = float(c[3]); break;
    case 4: p = float(c[3]), q = float(c[7]), r = float(c[4]), t = float(c[0]); break;
    case 5: p = float(c[0]), q = float(c[3]), r = float(c[2]), t = float(c[1]); break;
    case 6: p = float(c[4]), q = float(c[7]), r = float(c[6]), t = float(c[5]); break;
    default:
      message_printer()("Invalid face code %d\n", f);
      p = q = r = t = 0.0f;
      break;
  }
  return float(f) * p * (p * r - q * t) >= 0.0f;
}

bool mc33_interior_connected(const double c[8], unsigned a, unsigned b, bool inside) {
  // The field sampled on the interior points of a lattice of n intervals; a corner reaches the
  // interior through the lattice point next to it on the cell diagonal.
  constexpr int n = 8;
  auto is = [&](double v) { return (v >= inside_value) == inside; };
  bool reach[n + 1][n + 1][n + 1] = {};
  int stack[(n + 1) * (n + 1) * (n + 1)][3];
  int top = 0;
  auto push = [&](int x, int y, int z) {
    if (x < 1 || y < 1 || z < 1 || x > n - 1 || y > n - 1 || z > n - 1 || reach[x][y][z]) return;
    if (!is(trilinear(c, double(x) / n, double(y) / n, double(z) / n))) return;
    reach[x][y][z] = true;
    stack[top][0] = x;
    stack[top][1] = y;
    stack[top][2] = z;
    ++top;
  };
  auto near_corner = [&](int k, int out[3]) {
    for (int ax = 0; ax < 3; ++ax) out[ax] = corner_pos[k][ax] ? n - 1 : 1;
  };
  for (int k = 0; k < 8; ++k) {
    if (!((a >> k) & 1u)) continue;
    int p[3];
    near_corner(k, p);
    push(p[0], p[1], p[2]);
  }
  while (top > 0) {
    --top;
    const int x = stack[top][0], y = stack[top][1], z = stack[top][2];
    push(x + 1, y, z);
    push(x - 1, y, z);
    push(x, y + 1, z);
    push(x, y - 1, z);
    push(x, y, z + 1);
    push(x, y, z - 1);
  }
  for (int k = 0; k < 8; ++k) {
    if (!((b >> k) & 1u)) continue;
    int p[3];
    near_corner(k, p);
    if (reach[p[0]][p[1]][p[2]]) return true;
  }
  return false;
}

void mc33_tile(const double c[8], std::vector<std::array<int, 3>>& triangles) {
  triangles.clear();
  unsigned inside = 0;
  for (int k = 0; k < 8; ++k)
    if (c[k] >= inside_value) inside |= 1u << k;
  if (inside == 0 || inside == 255) return;
  bool joined[6];
  for (int fi = 0; fi < 6; ++fi) joined[fi] = mc33_test_face(c, face_code[fi]);
  const std::vector<std::vector<int>> loops = contour_loops(inside, joined);
  if (loops.size() == 2) {
    // Two loops: the sign of which the cell's faces hold two separate regions may join them
    // through the interior, and the two loops then bound one tube.
    for (bool sign_inside : {true, false}) {
      int label[8];
      if (components(inside, joined, sign_inside, label) != 2) continue;
      unsigned set[2] = {0, 0};
      int first = -1;
      for (int k = 0; k < 8; ++k) {
        if (label[k] < 0) continue;
        if (first < 0) first = label[k];
        set[label[k] == first ? 0 : 1] |= 1u << k;
      }
      if (!mc33_interior_connected(c, set[0], set[1], sign_inside)) continue;
      tile_tunnel(loops[0], loops[1], triangles);
      return;
    }
  }
  for (const std::vector<int>& loop : loops) tile_loop(loop, triangles);
}

namespace {

// The state of one extraction: node counts, corner values, the vertex of every edge.
struct mc33_extraction {
  mc_extraction base;
  grid_key_map values;  // key to 1 + index into value
  std::vector<double> value;
};

// The distance of the node to the model's surfaces, negative for a node that is a corner of fewer
// than 8 cells (outside), made once per node.
double corner_value(mc33_extraction& x, uint64_t key, const double p[3]) {
  bool inserted = false;
  uint64_t& slot = x.values.find_or_insert(key, &inserted);
  if (!inserted) return x.value[static_cast<std::size_t>(slot - 1)];
  double out[3], normal[3];
  int id = -1;
  double d = 0.0;
  if (pj_project_to_surfaces(p, DBL_MAX, out, normal, &id) && id >= 0)
    d = std::sqrt((out[0] - p[0]) * (out[0] - p[0]) + (out[1] - p[1]) * (out[1] - p[1]) + (out[2] - p[2]) * (out[2] - p[2]));
  const uint64_t* count = x.base.counts.find(key);
  const double v = (count && *count >= 8) ? d : -d;
  x.value.push_back(v);
  slot = x.value.size();
  return v;
}

base_vertex* mc33_edge_vertex(CartMesh& mesh, mc33_extraction& x, const uint64_t keys[8], const double pos[8][3],
                              const double c[8], int e) {
  const int a = cube_edge_corners[e][0], b = cube_edge_corners[e][1];
  bool inserted = false;
  int32_t& slot = x.base.edge_vertices.find_or_insert(keys[a], keys[b], &inserted);
  if (!inserted) return x.base.vertices[static_cast<std::size_t>(slot - 1)];
  float seg[6], p[3];
  for (int k = 0; k < 3; ++k) {
    seg[k] = static_cast<float>(pos[a][k]);
    seg[3 + k] = static_cast<float>(pos[b][k]);
  }
  if (!mesh.geometry.first_segment_hit(seg, p)) {
    message_printer()("invalid edge intersection in marching cubes\n");
    message_printer()("edge: (%lg %lg %lg) - (%lg %lg %lg)\n", pos[a][0], pos[a][1], pos[a][2], pos[b][0], pos[b][1],
                      pos[b][2]);
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(c[a]) < inside_value)
        p[k] = seg[k];
      else if (std::fabs(c[b]) < inside_value)
        p[k] = seg[3 + k];
      else
        p[k] = (seg[k] + seg[3 + k]) / 2.0f;
    }
  }
  base_vertex* v = mesh.uns_mesh->new_vertex();
  v->set_position_single(p);
  v->set_dim(2);
  x.base.vertices.push_back(v);
  slot = static_cast<int32_t>(x.base.vertices.size());
  return v;
}

void mc33_process_cell(CartMesh& mesh, const Hex* hex, mc33_extraction& x, std::vector<std::array<int, 3>>& tris) {
  uint64_t hkeys[8];
  double hpos[8][3];
  hex->corner_keys(mesh, hkeys);
  hex->corner_coords(mesh, hpos);
  uint64_t keys[8];
  double pos[8][3], c[8];
  for (int i = 0; i < 8; ++i) {
    const int h = cube_corner_of[i];
    keys[i] = hkeys[h];
    for (int k = 0; k < 3; ++k) pos[i][k] = hpos[h][k];
    c[i] = corner_value(x, keys[i], pos[i]);
  }
  mc33_tile(c, tris);
  if (tris.empty()) return;
  base_vertex* centre = nullptr;
  for (const auto& t : tris)
    for (int e : t)
      if (e == mc33_centre && !centre) {
        // The mean of the vertices of all cut edges of the cell.
        vec3 sum(0.0, 0.0, 0.0);
        int n = 0;
        for (int k = 0; k < 12; ++k) {
          const int a = cube_edge_corners[k][0], b = cube_edge_corners[k][1];
          if ((c[a] >= inside_value) == (c[b] >= inside_value)) continue;
          sum = sum + mc33_edge_vertex(mesh, x, keys, pos, c, k)->position();
          ++n;
        }
        centre = mesh.uns_mesh->new_vertex();
        centre->set_position(sum * (1.0 / n));
        centre->set_dim(2);
      }
  for (const auto& t : tris) {
    base_vertex* v[3];
    for (int k = 0; k < 3; ++k) v[k] = t[k] == mc33_centre ? centre : mc33_edge_vertex(mesh, x, keys, pos, c, t[k]);
    (void)create_mesh_element(*mesh.uns_mesh, TRI_3, v, x.base.family);
  }
}

}  // namespace

void marching_cubes33(CartMesh& mesh) {
  mc33_extraction x;
  x.base.family = mesh.resolved.volume_family_number;
  count_cells_at_nodes(mesh, x.base.counts);
  std::vector<std::array<int, 3>> tris;
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (h && h->status() == INTERSECTED) mc33_process_cell(mesh, h, x, tris);
  }
}

}  // namespace gridbrick
