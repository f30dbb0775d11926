// The repair of faces turned against their own element's centre: free nodes of the elements the
// audit names, then their wall nodes along their walls, moved where every element around them is
// sound by the audit's own tests; then splits of what stays bent.
#include "cartesian/fitting/face_pyramid_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "cartesian/dual/folded_elements.h"
#include "cartesian/fitting/apex_split_bars.h"
#include "geoprim/orient_predicates.h"
#include "geoprim/primitives.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// The most elements one repair takes.
constexpr int k_repair_keep = 4096;
// Rounds over the named elements: a node moved for one may leave a neighbour to mend next.
constexpr int k_rounds = 4;
// Steps of the compass search of one node, and its first step against the node's shortest edge.
constexpr int k_search_steps = 60;
constexpr double k_first_step = 0.25;
// A node is moved on only while its worst measure is below this share of the elements' size cubed:
// clear of the sign's edge, not as good as it can be made.
constexpr double k_enough = 1e-3;
// The weight of the face-centre tetrahedra in the measure a search raises (the worst corner
// tetrahedron or face pyramid plus this share of the worst face-centre tetrahedron, each counted
// up to k_enough): a tetrahedron no move of the node raises holds no step back.
constexpr double k_tet_weight = 0.25;
constexpr double k_both_enough = k_enough * (1 + k_tet_weight);
// Two wall faces meeting at an edge at more than this angle (its cosine) make the edge a feature:
// a wall node on it may slide along it, never off it.
constexpr double k_feature_cos = 0.8660254037844387;
// A wall node's feature curve turns at it (a corner of the curve, where it stays) when its two
// feature edges meet at less than 150 degrees.
constexpr double k_straight_cos = -0.8660254037844387;
// The share of its shortest wall edge a wall node may slide from where it was.
constexpr double k_slide_reach = 0.5;
// A wall face turned by a slide keeps at least this cosine to its first normal.
constexpr double k_turn_cos = 0.5;
// The skewness past which a solver's check flags a face, wall faces too.
constexpr double k_wall_skew_bar = 4.0;
// The bars of a solver's check (as a hex-dominant mesh is held to): the non-orthogonality
// (degrees) a face may have, the face weight and volume ratio it must keep, and a cell's
// determinant.
constexpr double k_angle_bar = 65.0;
constexpr double k_weight_bar = 0.05;
constexpr double k_ratio_bar = 0.01;
constexpr double k_determinant_bar = 0.001;

// How a candidate node may move: not at all, anywhere, on its wall faces as they were, or along
// the feature edges of its wall.
enum class freedom : uint8_t { fixed, free, surface, curve };

struct cell_ref {
  int type;  // measured volume kind; -2 another volume element, -1 lower dimension
  const int* nodes;
  int kind;  // the element's own type
  int family;
};

bool is_wall_kind(int kind) { return kind == TRI_3 || kind == QUAD_4; }

// The way a wall node may go: the faces of its wall as they were (quadrilaterals by their
// triangles about the centre), or its two feature edges.
struct slide_path {
  freedom kind = freedom::fixed;
  std::vector<std::array<vec3, 3>> triangles;
  vec3 origin;                // where it was
  vec3 dir_a, dir_b;          // curve: unit ways along its two feature edges
  double len_a = 0, len_b = 0;
  double reach = 0;           // the farthest it may go from its first place
  vec3 tangent_1, tangent_2;  // surface: two ways across the wall
};

vec3 nearest_on_triangle(const std::array<vec3, 3>& t, const vec3& q) {
  double out[3];
  closest_point_on_triangle(t[0].pt[0], t[0].pt[1], t[0].pt[2], t[1].pt[0], t[1].pt[1], t[1].pt[2], t[2].pt[0],
                            t[2].pt[1], t[2].pt[2], q.pt[0], q.pt[1], q.pt[2], out, nullptr, nullptr, nullptr);
  return vec3(out[0], out[1], out[2]);
}

// By node of the view: 1 where a coupling (of the grid's or of the unstructured kind) names it.
// A record that runs past the list ends the walk: what came before it stands.
std::vector<uint8_t> coupled_nodes(const mesh_view& view) {
  std::vector<uint8_t> coupled(view.nodes.size(), 0);
  auto hold = [&](int n) {
    if (n >= 0 && size_t(n) < coupled.size()) coupled[size_t(n)] = 1;
  };
  for (std::size_t at = 0; at + 4 <= view.couplings.size();) {
    const int* rec = view.couplings.data() + at;
    const long n = long(rec[0]) * rec[1] + long(rec[2]) * rec[3];
    if (n < 0 || at + 4 + size_t(n) > view.couplings.size()) break;
    for (long i = 0; i < n; ++i) hold(rec[4 + i]);
    at += 4 + size_t(n);
  }
  for (std::size_t at = 0; at + 2 <= view.unstruct_couplings.size();) {
    const int n0 = view.unstruct_couplings[at], n1 = view.unstruct_couplings[at + 1];
    if (n0 < 0 || n1 < 0 || at + 2 + 4 * size_t(n0 + n1) > view.unstruct_couplings.size()) break;
    for (int i = 0; i < 4 * (n0 + n1); ++i) hold(view.unstruct_couplings[at + 2 + size_t(i)]);
    at += 2 + 4 * size_t(n0 + n1);
  }
  return coupled;
}

class pyramid_repair {
 public:
  // With tets, a cell is sound only when its face-centre tetrahedra are positive too.
  pyramid_repair(unstruct_mesh& mesh, mesh_view& view, bool tets = false) : mesh_(mesh), view_(view), tets_(tets) {}
  int run(const std::vector<long>& bad);

 private:
  void index_cells();
  void gather(const std::vector<long>& bad);
  [[nodiscard]] long slot_of(int node) const;
  bool movable(int node, bool wall) const;
  void classify(int node, slide_path& path) const;
  // The worst measure of the cells around node with it at x (over their size cubed), and, where
  // sound is given, whether every one of them is sound there (and its wall faces unturned).
  double worst_around(int node, const vec3& x, bool* sound) const;
  // The first of the n places that raises the worst measure around the node above value (which
  // becomes that measure), or -1 where none does.
  int best_try(int node, const vec3* tries, int n, double& value) const;
  bool mend_node(int node);
  bool slide_node(int node, const slide_path& path);
  bool keep_place(int node, const vec3& start, const vec3& at);
  // With tets: whether no face of the cells around the node, with it at x, is past the solver's
  // non-orthogonality (65) or skewness (4, on the wall too) where it was not, nor worse where it was.
  [[nodiscard]] bool solver_bars_kept(int node, const vec3& x) const;
  void measure(int cell, int node, const vec3& x, measured_cell& out) const;
  [[nodiscard]] bool cell_sound(const cell_ref& c) const;
  [[nodiscard]] bool all_sound(const std::vector<long>& bad) const;

  unstruct_mesh& mesh_;
  mesh_view& view_;
  bool tets_ = false;
  std::vector<cell_ref> cells_;           // by element position; type -1 for no volume element
  std::vector<int> candidates_;           // nodes of the named elements, sorted
  std::vector<uint8_t> fixed_;            // by node: on a point, a bar end, an unmeasured element or a coupling
  std::vector<uint8_t> coupled_;          // by node: named by a coupling
  std::vector<uint8_t> on_wall_;          // by node: on a triangle or quadrilateral shell
  std::vector<uint8_t> on_bars_;          // by node: how many bars hold it (at most 3 counted)
  std::vector<int> around_start_, around_;  // candidate i: cells_ positions around it
  std::vector<int> walls_start_, walls_;  // candidate i: its shells' positions in cells_
  std::vector<vec3> wall_normal_;         // by walls_ entry: the shell's first unit normal
  std::vector<uint8_t> wall_inward_;      // by walls_ entry: the shell runs into its cell
  std::vector<base_vertex*> vertex_of_;   // by node
  std::vector<face_nodes_key> wall_keys_;  // with tets: every wall face's nodes, sorted
  std::vector<std::pair<face_nodes_key, int>> face_cells_;  // with tets: each volume face's key and cell, sorted
};

void pyramid_repair::index_cells() {
  for (const mesh_view::section& s : view_.sections) {
    const int k = element_type_nodes(s.type);
    const int corners = element_linear_volume_nodes(s.type);
    const int dim = element_type_dim(s.type);
    for (long e = 0; e < s.size(); ++e) {
      const int* v = s.nodes.data() + e * k;
      bool in_range = true;
      for (int i = 0; i < k; ++i) in_range = in_range && v[i] >= 0 && size_t(v[i]) < fixed_.size();
      const bool measured = dim == 3 && corners && in_range;
      cells_.push_back({measured ? s.type : (dim == 3 ? -2 : -1), v, s.type, s.family[size_t(e)]});
      if (measured) continue;
      // A wall face lets its nodes slide along it, a bar along the bar; points hold their nodes,
      // so does a volume element the repair does not measure.
      const bool wall = is_wall_kind(s.type) && in_range;
      const bool bar = s.type == BAR_2 && in_range;
      for (int i = 0; i < k; ++i) {
        if (v[i] < 0 || size_t(v[i]) >= fixed_.size()) continue;
        if (wall) on_wall_[size_t(v[i])] = 1;
        else if (bar) on_bars_[size_t(v[i])] = uint8_t(std::min(3, on_bars_[size_t(v[i])] + 1));
        else fixed_[size_t(v[i])] = 1;
      }
    }
  }
  coupled_ = coupled_nodes(view_);
  for (std::size_t n = 0; n < coupled_.size(); ++n) fixed_[n] = fixed_[n] | coupled_[n];
}

void pyramid_repair::gather(const std::vector<long>& bad) {
  for (long e : bad) {
    if (e < 0 || size_t(e) >= cells_.size() || cells_[size_t(e)].type < 0) continue;
    const cell_ref& c = cells_[size_t(e)];
    for (int i = 0; i < element_linear_volume_nodes(c.type); ++i) candidates_.push_back(c.nodes[i]);
  }
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  // The cells and the wall faces around each candidate: one pass over all elements.
  std::vector<int> count(candidates_.size() + 1, 0), walls(candidates_.size() + 1, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t e = 0; e < cells_.size(); ++e) {
      const cell_ref& c = cells_[e];
      const bool wall = c.type == -1 && is_wall_kind(c.kind);
      if (c.type == -1 && !wall) continue;
      const int n = wall ? element_type_nodes(c.kind) : c.type == -2 ? 0 : element_linear_volume_nodes(c.type);
      for (int i = 0; i < n; ++i) {
        const long s = slot_of(c.nodes[i]);
        if (s < 0) continue;
        if (wall) {
          if (pass == 0) ++walls[size_t(s) + 1];
          else walls_[size_t(walls_start_[size_t(s)] + walls[size_t(s)]++)] = int(e);
        } else {
          if (pass == 0) ++count[size_t(s) + 1];
          else around_[size_t(around_start_[size_t(s)] + count[size_t(s)]++)] = int(e);
        }
      }
    }
    if (pass == 0) {
      around_start_.assign(candidates_.size() + 1, 0);
      walls_start_.assign(candidates_.size() + 1, 0);
      for (std::size_t i = 0; i < candidates_.size(); ++i) {
        around_start_[i + 1] = around_start_[i] + count[i + 1];
        walls_start_[i + 1] = walls_start_[i] + walls[i + 1];
      }
      around_.assign(size_t(around_start_.back()), -1);
      walls_.assign(size_t(walls_start_.back()), -1);
      std::fill(count.begin(), count.end(), 0);
      std::fill(walls.begin(), walls.end(), 0);
    }
  }
  // The wall faces' normals as they were (a slide keeps each one facing the same way), and
  // whether each runs into the cell it lies on: the walls need not all run one way round.
  wall_normal_.assign(walls_.size(), vec3());
  wall_inward_.assign(walls_.size(), 0);
  for (std::size_t s = 0; s < candidates_.size(); ++s)
    for (int k = walls_start_[s]; k < walls_start_[s + 1]; ++k) {
      const cell_ref& c = cells_[size_t(walls_[size_t(k)])];
      const int n = element_type_nodes(c.kind);
      vec3 area;
      for (int i = 1; i + 1 < n; ++i)
        area += (view_.nodes[size_t(c.nodes[i])] - view_.nodes[size_t(c.nodes[0])])
                    .cross(view_.nodes[size_t(c.nodes[i + 1])] - view_.nodes[size_t(c.nodes[0])]);
      const double l = area.length();
      wall_normal_[size_t(k)] = l > 0 ? area * (1.0 / l) : vec3();
      bool found = false;
      // The way round the cell's own outward face with the same nodes runs decides.
      for (int a = around_start_[s]; a < around_start_[s + 1] && !found; ++a) {
        const cell_ref& cell = cells_[size_t(around_[size_t(a)])];
        if (cell.type < 0) continue;
        const element_face_list& fl = element_outward_faces(cell.type);
        for (int f = 0; f < fl.n && !found; ++f) {
          if (fl.f[f].n != n) continue;
          int at = -1;
          for (int i = 0; i < n; ++i)
            if (cell.nodes[fl.f[f].v[i]] == c.nodes[0]) at = i;
          if (at < 0) continue;
          bool same = true, reversed = true;
          for (int i = 0; i < n; ++i) {
            same = same && cell.nodes[fl.f[f].v[(at + i) % n]] == c.nodes[i];
            reversed = reversed && cell.nodes[fl.f[f].v[(at + n - i) % n]] == c.nodes[i];
          }
          if (!same && !reversed) continue;
          wall_inward_[size_t(k)] = reversed ? 1 : 0;
          found = true;
        }
      }
    }
}

long pyramid_repair::slot_of(int node) const {
  auto it = std::lower_bound(candidates_.begin(), candidates_.end(), node);
  return it != candidates_.end() && *it == node ? long(it - candidates_.begin()) : -1L;
}

// Free (wall false): on no shell, bar or coupling, and every face through it shared by two of the
// cells around it (else it lies on the mesh's boundary). On a wall (wall true): every face through
// it on two of those cells or on one and a wall face, each wall face through it on one cell.
bool pyramid_repair::movable(int node, bool wall) const {
  if (fixed_[size_t(node)] || (!wall && (on_wall_[size_t(node)] || on_bars_[size_t(node)]))) return false;
  const long s = slot_of(node);
  if (s < 0) return false;
  // A key per face, its last slot 1 for a wall face.
  std::vector<std::array<int, 5>> keys;
  auto add = [&](const int* nodes, const int* local, int n, int is_wall) {
    std::array<int, 5> key{-1, -1, -1, -1, is_wall};
    bool through = false;
    for (int i = 0; i < n; ++i) {
      key[size_t(i)] = nodes[local ? local[i] : i];
      through = through || key[size_t(i)] == node;
    }
    if (!through) return;
    // Sorted by hand: four numbers at most.
    for (int i = 1; i < n; ++i)
      for (int j = i; j > 0 && key[size_t(j - 1)] > key[size_t(j)]; --j) std::swap(key[size_t(j - 1)], key[size_t(j)]);
    keys.push_back(key);
  };
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    if (c.type < 0) return false;
    // A cell joined to a coupling is judged by the solver on its joined faces, not on the ones
    // this repair measures: its nodes stay.
    for (int i = 0; i < element_linear_volume_nodes(c.type); ++i)
      if (coupled_[size_t(c.nodes[i])]) return false;
    const element_face_list& fl = element_outward_faces(c.type);
    for (int f = 0; f < fl.n; ++f) add(c.nodes, fl.f[f].v, fl.f[f].n, 0);
  }
  if (wall)
    for (int k = walls_start_[size_t(s)]; k < walls_start_[size_t(s) + 1]; ++k) {
      const cell_ref& c = cells_[size_t(walls_[size_t(k)])];
      add(c.nodes, nullptr, element_type_nodes(c.kind), 1);
    }
  std::sort(keys.begin(), keys.end(), [](const std::array<int, 5>& a, const std::array<int, 5>& b) {
    return std::lexicographical_compare(a.begin(), a.begin() + 4, b.begin(), b.begin() + 4);
  });
  bool any_wall = false;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    int walls = 0;
    while (j < keys.size() && std::equal(keys[j].begin(), keys[j].begin() + 4, keys[i].begin())) walls += keys[j++][4];
    if (j - i != 2 || walls > 1) return false;
    any_wall = any_wall || walls == 1;
    i = j;
  }
  return !keys.empty() && any_wall == wall;
}

// Free inside the mesh; on a wall, free across it where its faces meet at no feature edge, along
// its two feature edges where they run on nearly straight (bars, where it has any, being those
// edges); else fixed.
void pyramid_repair::classify(int node, slide_path& path) const {
  path = slide_path();
  if (movable(node, false)) {
    path.kind = freedom::free;
    return;
  }
  if (!on_wall_[size_t(node)] || !movable(node, true)) return;
  const long s = slot_of(node);
  // The wall edges from the node: the other end, how many faces and which way round, whether it
  // stays smooth.
  struct edge {
    int other;
    int faces = 0;
    int forward = 0;
    int family = 0;
    bool same_family = true;
    vec3 normal;
    bool smooth = true;
  };
  std::vector<edge> edges;
  auto meet = [&](int other, bool forward, int family, const vec3& normal) {
    auto it = std::find_if(edges.begin(), edges.end(), [&](const edge& e) { return e.other == other; });
    if (it == edges.end()) {
      edges.push_back(edge{other, 1, forward ? 1 : 0, family, true, normal, true});
      return;
    }
    ++it->faces;
    it->forward += forward ? 1 : 0;
    it->same_family = it->same_family && it->family == family;
    it->smooth = it->smooth && it->normal.dot(normal) >= k_feature_cos;
  };
  const vec3 at = view_.nodes[size_t(node)];
  double shortest = 1e300;
  vec3 mean_normal;
  int n_walls = 0;
  for (int k = walls_start_[size_t(s)]; k < walls_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(walls_[size_t(k)])];
    const int n = element_type_nodes(c.kind);
    int i = 0;
    while (i < n && c.nodes[i] != node) ++i;
    if (i == n) return;
    const bool inward = wall_inward_[size_t(k)] != 0;
    const vec3 normal = wall_normal_[size_t(k)] * (inward ? -1.0 : 1.0);
    if (normal.length2() == 0) return;
    mean_normal += normal;
    ++n_walls;
    meet(c.nodes[(i + 1) % n], !inward, c.family, normal);
    meet(c.nodes[(i + n - 1) % n], inward, c.family, normal);
    for (int j = 0; j < n; ++j)
      if (c.nodes[j] != node) shortest = std::min(shortest, view_.nodes[size_t(c.nodes[j])].dist(at));
    // The face as the solver takes it: triangles about its centre.
    if (n == 3) {
      path.triangles.push_back({view_.nodes[size_t(c.nodes[0])], view_.nodes[size_t(c.nodes[1])],
                                view_.nodes[size_t(c.nodes[2])]});
    } else {
      vec3 centre;
      for (int j = 0; j < n; ++j) centre += view_.nodes[size_t(c.nodes[j])];
      centre = centre * (1.0 / n);
      for (int j = 0; j < n; ++j)
        path.triangles.push_back({view_.nodes[size_t(c.nodes[j])], view_.nodes[size_t(c.nodes[(j + 1) % n])], centre});
    }
  }
  if (n_walls == 0 || !(shortest > 0) || shortest > 1e299) return;
  std::vector<int> features;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const edge& g = edges[e];
    const bool smooth = g.faces == 2 && g.forward == 1 && g.same_family && g.smooth;
    if (!smooth) features.push_back(int(e));
  }
  path.reach = k_slide_reach * shortest;
  path.origin = at;
  const int bars = on_bars_[size_t(node)];
  if (features.empty() && bars == 0 && edges.size() == size_t(n_walls)) {
    const double l = mean_normal.length();
    if (!(l > 0)) return;
    const vec3 nn = mean_normal * (1.0 / l);
    const vec3 other = std::fabs(nn.pt[0]) < 0.6 ? vec3(1, 0, 0) : vec3(0, 1, 0);
    path.tangent_1 = nn.cross(other);
    path.tangent_1 = path.tangent_1 * (1.0 / path.tangent_1.length());
    path.tangent_2 = nn.cross(path.tangent_1);
    path.kind = freedom::surface;
    return;
  }
  if (features.size() != 2 || (bars != 0 && bars != 2)) return;
  const vec3 a = view_.nodes[size_t(edges[size_t(features[0])].other)] - at;
  const vec3 b = view_.nodes[size_t(edges[size_t(features[1])].other)] - at;
  path.len_a = a.length();
  path.len_b = b.length();
  if (!(path.len_a > 0) || !(path.len_b > 0)) return;
  path.dir_a = a * (1.0 / path.len_a);
  path.dir_b = b * (1.0 / path.len_b);
  if (path.dir_a.dot(path.dir_b) > k_straight_cos) return;
  path.kind = freedom::curve;
}

bool pyramid_repair::cell_sound(const cell_ref& c) const {
  const int n = element_linear_volume_nodes(c.type);
  vec3 p[8];
  for (int i = 0; i < n; ++i) p[i] = view_.nodes[size_t(c.nodes[i])];
  bool corners = false;
  const double v6 = element_volume6(p, c.type, &corners);
  return corners && v6 > 0 && !element_collapsed(p, c.type, v6) && element_least_face_pyramid(p, c.type) > 0 &&
         (!tets_ || element_least_face_tet(p, c.type) > 0);
}

double pyramid_repair::worst_around(int node, const vec3& x, bool* sound) const {
  const long s = slot_of(node);
  double worst = 1e300, worst_tet = 1e300;
  bool all = true;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    const int n = element_linear_volume_nodes(c.type);
    vec3 p[8];
    for (int i = 0; i < n; ++i) p[i] = c.nodes[i] == node ? x : view_.nodes[size_t(c.nodes[i])];
    double size2 = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) size2 = std::max(size2, p[i].dist2(p[j]));
    const double cube = size2 * std::sqrt(size2);
    bool corners = false;
    const double v6 = element_volume6(p, c.type, &corners);
    const int (*tets)[4] = nullptr;
    const int n_tets = element_corner_tetrahedra(c.type, &tets);
    const double pyramid = element_least_face_pyramid(p, c.type);
    double least = pyramid;
    for (int t = 0; t < n_tets; ++t)
      least = std::min(least, orient3d(p[tets[t][0]], p[tets[t][1]], p[tets[t][2]], p[tets[t][3]]) / 6);
    // The face-centre tetrahedra too: a face whose pyramid is positive may still hold one that
    // is not.
    const double tet = element_least_face_tet(p, c.type);
    worst = std::min(worst, cube > 0 ? least / cube : -1);
    worst_tet = std::min(worst_tet, cube > 0 ? tet / cube : -1);
    if (!(corners && v6 > 0 && !element_collapsed(p, c.type, v6) && pyramid > 0) || (tets_ && !(tet > 0))) all = false;
  }
  const double value = std::min(worst, k_enough) + k_tet_weight * std::min(worst_tet, k_enough);
  // A search comparing places by the measure alone asks no more: the checks below are the costly
  // part (a solver's bars read the cells across every face).
  if (!sound) return value;
  // Mending a valid cell's face-centre tetrahedra, a move spoils none of a solver's other bars.
  if (tets_ && all && !solver_bars_kept(node, x)) all = false;
  // A wall face through the node (none for a free node) keeps facing the way it did, each of its
  // triangles about its centre too.
  for (int k = walls_start_[size_t(s)]; k < walls_start_[size_t(s) + 1] && all; ++k) {
    const cell_ref& c = cells_[size_t(walls_[size_t(k)])];
    const int n = element_type_nodes(c.kind);
    vec3 p[4];
    vec3 centre;
    for (int i = 0; i < n; ++i) {
      p[i] = c.nodes[i] == node ? x : view_.nodes[size_t(c.nodes[i])];
      centre += p[i];
    }
    centre = centre * (1.0 / n);
    const vec3& normal = wall_normal_[size_t(k)];
    vec3 area;
    for (int i = 0; i < n; ++i) {
      const vec3 t = (p[(i + 1) % n] - p[i]).cross(centre - p[i]);
      if (!(t.dot(normal) > 0)) all = false;
      area += t;
    }
    if (!(area.dot(normal) > k_turn_cos * area.length())) all = false;
  }
  *sound = all;
  return value;
}

void pyramid_repair::measure(int cell, int node, const vec3& x, measured_cell& out) const {
  const cell_ref& c = cells_[size_t(cell)];
  vec3 p[8];
  for (int i = 0; i < element_linear_volume_nodes(c.type); ++i)
    p[i] = c.nodes[i] == node ? x : view_.nodes[size_t(c.nodes[i])];
  measure_cell(c.type, p, c.nodes, out);
}

bool pyramid_repair::solver_bars_kept(int node, const vec3& x) const {
  const long s = slot_of(node);
  const vec3& start = view_.nodes[size_t(node)];
  measured_cell now, was, across_now, across_was;
  // Past its bar, or past it and worse than it was.
  const auto spoilt_above = [](double value, double before, double bar) { return value > bar && value > before; };
  const auto spoilt_below = [](double value, double before, double bar) { return value < bar && value < before; };
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const int cell = around_[size_t(k)];
    measure(cell, node, x, now);
    measure(cell, node, start, was);
    bool internal[6] = {};
    for (int f = 0; f < now.n; ++f) {
      auto it = std::lower_bound(face_cells_.begin(), face_cells_.end(), std::make_pair(now.key[f], -1));
      int other = -1;
      for (; it != face_cells_.end() && it->first == now.key[f]; ++it)
        if (it->second != cell) other = it->second;
      if (other < 0) {
        if (!std::binary_search(wall_keys_.begin(), wall_keys_.end(), now.key[f])) continue;
        if (spoilt_above(wall_face_skewness(now, f), wall_face_skewness(was, f), k_wall_skew_bar)) return false;
        continue;
      }
      internal[f] = true;
      measure(other, node, x, across_now);
      measure(other, node, start, across_was);
      const vec3 &c_now = across_now.centre, &c_was = across_was.centre;
      if (spoilt_above(face_angle_to(now, f, c_now), face_angle_to(was, f, c_was), k_angle_bar) ||
          spoilt_above(face_skewness_to(now, f, c_now), face_skewness_to(was, f, c_was), k_wall_skew_bar) ||
          spoilt_below(face_weight_to(now, f, c_now), face_weight_to(was, f, c_was), k_weight_bar))
        return false;
      const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? std::min(a, b) / std::max(a, b) : 0.0; };
      if (spoilt_below(ratio(now.volume, across_now.volume), ratio(was.volume, across_was.volume), k_ratio_bar))
        return false;
    }
    if (spoilt_below(cell_determinant_of(now, internal), cell_determinant_of(was, internal), k_determinant_bar))
      return false;
  }
  return true;
}

bool pyramid_repair::all_sound(const std::vector<long>& bad) const {
  for (long e : bad)
    if (e >= 0 && size_t(e) < cells_.size() && cells_[size_t(e)].type >= 0 && !cell_sound(cells_[size_t(e)]))
      return false;
  return true;
}

// Puts the node at `at` when the cells around it are sound there, as the store keeps the place.
bool pyramid_repair::keep_place(int node, const vec3& start, const vec3& at) {
  bool sound = false;
  (void)worst_around(node, at, &sound);
  if (!sound || at.dist2(start) == 0) return false;
  // The store may keep single precision: judge the place it keeps.
  base_vertex* v = vertex_of_[size_t(node)];
  if (!v) return false;
  v->set_position(at);
  const vec3 kept = v->position();
  (void)worst_around(node, kept, &sound);
  if (!sound) {
    v->set_position(start);
    return false;
  }
  view_.nodes[size_t(node)] = kept;
  return true;
}

// The same search for a wall node, each step taken across its wall and put back onto the wall
// faces as they were (or along its feature edges), never farther than its reach.
bool pyramid_repair::slide_node(int node, const slide_path& path) {
  const vec3 start = view_.nodes[size_t(node)];
  bool sound = false;
  double best = worst_around(node, start, &sound);
  if (sound && best >= k_both_enough) return false;
  const long s = slot_of(node);
  vec3 mean;
  int n_cells = 0;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    const int n = element_linear_volume_nodes(c.type);
    vec3 m;
    for (int i = 0; i < n; ++i) m += view_.nodes[size_t(c.nodes[i])];
    mean += m * (1.0 / n);
    ++n_cells;
  }
  if (n_cells == 0 || !(path.reach > 0)) return false;
  mean = mean * (1.0 / n_cells);
  auto on_surface = [&](const vec3& q) {
    vec3 nearest = start;
    double d2 = 1e300;
    for (const std::array<vec3, 3>& t : path.triangles) {
      const vec3 r = nearest_on_triangle(t, q);
      if (const double e = r.dist2(q); e < d2) d2 = e, nearest = r;
    }
    return nearest;
  };
  auto on_curve = [&](double u) {
    return u >= 0 ? path.origin + path.dir_b * std::min(u, path.reach)
                  : path.origin + path.dir_a * std::min(-u, path.reach);
  };
  // Where the node is along its curve (negative: along the first edge).
  double u = 0;
  if (path.kind == freedom::curve) {
    const vec3 d = start - path.origin;
    u = d.dot(path.dir_b) >= d.dot(path.dir_a) ? d.dot(path.dir_b) : -d.dot(path.dir_a);
  }
  vec3 at = start;
  double step = 0.5 * path.reach;
  for (int it = 0; it < k_search_steps && step > 1e-6 * path.reach; ++it) {
    vec3 tries[7];
    double params[7] = {};
    int n_tries = 0;
    if (path.kind == freedom::surface) {
      vec3 towards = mean - at;
      const vec3 across = path.tangent_1 * towards.dot(path.tangent_1) + path.tangent_2 * towards.dot(path.tangent_2);
      const double d = across.length();
      const vec3 ways[5] = {path.tangent_1 * step, path.tangent_1 * -step, path.tangent_2 * step,
                            path.tangent_2 * -step, d > 0 ? across * (std::min(step, d) / d) : vec3()};
      for (const vec3& w : ways) {
        const vec3 q = on_surface(at + w);
        if (q.dist(path.origin) <= path.reach && q.dist2(at) > 0) tries[n_tries++] = q;
      }
    } else {
      for (double du : {step, -step}) {
        const double v = u + du;
        if (std::fabs(v) > path.reach) continue;
        params[n_tries] = v;
        tries[n_tries++] = on_curve(v);
      }
    }
    double pick_value = best;
    const int pick = best_try(node, tries, n_tries, pick_value);
    if (pick < 0) {
      step *= 0.5;
      continue;
    }
    at = tries[pick];
    u = params[pick];
    best = pick_value;
    if (best < k_both_enough) continue;
    bool ok = false;
    (void)worst_around(node, at, &ok);
    if (ok) break;
  }
  return keep_place(node, start, at);
}

int pyramid_repair::best_try(int node, const vec3* tries, int n, double& value) const {
  int pick = -1;
  for (int t = 0; t < n; ++t) {
    const double v = worst_around(node, tries[t], nullptr);
    if (v > value) {
      value = v;
      pick = t;
    }
  }
  return pick;
}

// A compass search from the node's place (the six axis steps and the step towards the mean of the
// cells' centres), each step kept when it raises the worst measure around, halved when none does.
bool pyramid_repair::mend_node(int node) {
  const vec3 start = view_.nodes[size_t(node)];
  bool sound = false;
  double best = worst_around(node, start, &sound);
  if (sound && best >= k_both_enough) return false;
  const long s = slot_of(node);
  double shortest = 1e300;
  vec3 mean;
  int n_cells = 0;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    const int n = element_linear_volume_nodes(c.type);
    vec3 m;
    for (int i = 0; i < n; ++i) {
      m += view_.nodes[size_t(c.nodes[i])];
      if (c.nodes[i] != node) shortest = std::min(shortest, view_.nodes[size_t(c.nodes[i])].dist(start));
    }
    mean += m * (1.0 / n);
    ++n_cells;
  }
  if (n_cells == 0 || !(shortest > 0) || shortest > 1e299) return false;
  mean = mean * (1.0 / n_cells);
  vec3 at = start;
  double step = k_first_step * shortest;
  for (int it = 0; it < k_search_steps && step > 1e-6 * shortest; ++it) {
    vec3 towards = mean - at;
    const double d = towards.length();
    towards = d > 0 ? towards * (std::min(step, d) / d) : vec3();
    const vec3 tries[7] = {at + vec3(step, 0, 0), at - vec3(step, 0, 0), at + vec3(0, step, 0), at - vec3(0, step, 0),
                           at + vec3(0, 0, step), at - vec3(0, 0, step), at + towards};
    double pick_value = best;
    const int pick = best_try(node, tries, 7, pick_value);
    if (pick < 0) {
      step *= 0.5;
      continue;
    }
    at = tries[pick];
    best = pick_value;
    if (best < k_both_enough) continue;
    bool ok = false;
    (void)worst_around(node, at, &ok);
    if (ok) break;
  }
  return keep_place(node, start, at);
}

int pyramid_repair::run(const std::vector<long>& bad) {
  fixed_.assign(view_.nodes.size(), 0);
  on_wall_.assign(view_.nodes.size(), 0);
  on_bars_.assign(view_.nodes.size(), 0);
  index_cells();
  gather(bad);
  if (tets_) {
    for (std::size_t e = 0; e < cells_.size(); ++e) {
      const cell_ref& c = cells_[e];
      if (c.type == -1 && is_wall_kind(c.kind)) wall_keys_.push_back(face_key_of(c.nodes, element_type_nodes(c.kind)));
      if (c.type < 0) continue;
      const element_face_list& fl = element_outward_faces(c.type);
      for (int f = 0; f < fl.n; ++f) {
        int nodes[4];
        for (int i = 0; i < fl.f[f].n; ++i) nodes[i] = c.nodes[fl.f[f].v[i]];
        face_cells_.push_back({face_key_of(nodes, fl.f[f].n), int(e)});
      }
    }
    std::sort(wall_keys_.begin(), wall_keys_.end());
    std::sort(face_cells_.begin(), face_cells_.end());
  }
  vertex_of_.assign(view_.nodes.size(), nullptr);
  mesh_.enumerate_vertices(
      [](base_vertex* v, void* user) {
        auto& of = *static_cast<std::vector<base_vertex*>*>(user);
        if (v->number() >= 0 && size_t(v->number()) < of.size()) of[size_t(v->number())] = v;
      },
      &vertex_of_);
  std::vector<slide_path> paths(candidates_.size());
  std::vector<int> free_nodes;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    classify(candidates_[i], paths[i]);
    if (paths[i].kind == freedom::free) free_nodes.push_back(candidates_[i]);
  }
  int moved = 0;
  auto rounds = [&](const std::vector<int>& nodes) {
    for (int round = 0; round < k_rounds; ++round) {
      int now = 0;
      for (int n : nodes) {
        const slide_path& path = paths[size_t(slot_of(n))];
        if (path.kind == freedom::free ? mend_node(n) : slide_node(n, path)) ++now;
      }
      moved += now;
      if (now == 0 || all_sound(bad)) break;
    }
  };
  rounds(free_nodes);
  if (all_sound(bad)) return moved;
  // The inner nodes could not mend them: the wall nodes of the elements still bent slide along
  // their wall too, the inner nodes answering them.
  std::vector<int> with_walls = free_nodes;
  for (long e : bad) {
    if (e < 0 || size_t(e) >= cells_.size() || cells_[size_t(e)].type < 0 || cell_sound(cells_[size_t(e)])) continue;
    const cell_ref& c = cells_[size_t(e)];
    for (int i = 0; i < element_linear_volume_nodes(c.type); ++i) {
      const freedom k = paths[size_t(slot_of(c.nodes[i]))].kind;
      if (k == freedom::surface || k == freedom::curve) with_walls.push_back(c.nodes[i]);
    }
  }
  if (with_walls.size() == free_nodes.size()) return moved;
  std::sort(with_walls.begin(), with_walls.end());
  with_walls.erase(std::unique(with_walls.begin(), with_walls.end()), with_walls.end());
  rounds(with_walls);
  return moved;
}

// Whether the plan's pieces (a pyramid on each quad, a tetrahedron on each triangle, towards its
// apex) are each sound: every corner tetrahedron positive by the exact predicate, the volume above
// the collapsed share and every face pyramid positive (with tets, every face-centre tetrahedron too).
bool pieces_sound(const element* e, const split_plan& plan, bool tets) {
  vec3 corners[8];
  for (int i = 0; i < e->n_verts() && i < 8; ++i) corners[i] = e->vert(i)->position();
  const vec3 apex = plan.apex_corner >= 0 ? corners[plan.apex_corner] : plan.apex;
  for (int k = 0; k < plan.n_faces; ++k) {
    vec3 p[5];
    const int kind = apex_piece_corners(corners, plan.faces[k], apex, p);
    bool positive = false;
    const double v6 = element_volume6(p, kind, &positive);
    if (!positive || !(v6 > 0) || element_collapsed(p, kind, v6) || !(element_least_face_pyramid(p, kind) > 0))
      return false;
    if (tets && !(element_least_face_tet(p, kind) > 0)) return false;
  }
  return true;
}

// Whether the element's face cycle c (corners of the element) holds every corner of f (n of them).
bool face_holds(const element_faces& faces, int c, const int* f, int n) {
  int held = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < faces.cycles.size[c]; ++j) held += faces.cycles.corner[c][j] == f[i];
  return held == n;
}

// Whether a valid element, split to mend its face-centre tetrahedra, stays within the solver's
// other bars (see apex_pieces_within_bars): a split that trades one refused measure for others is
// no mend.
bool pieces_within_bars(const element* e, const element_faces& faces, const split_plan& plan) {
  vec3 corners[8];
  for (int i = 0; i < e->n_verts() && i < 8; ++i) corners[i] = e->vert(i)->position();
  const vec3 apex = plan.apex_corner >= 0 ? corners[plan.apex_corner] : plan.apex;
  bool internal[6] = {};
  for (int c = 0; c < faces.cycles.n; ++c) internal[c] = !faces.free[c];
  // A piece's base is internal where a neighbour holds the element's face under it.
  bool base_internal[12] = {};
  for (int j = 0; j < plan.n_faces; ++j)
    for (int c = 0; c < faces.cycles.n; ++c)
      if (face_holds(faces, c, plan.faces[j], plan.faces[j][3] < 0 ? 3 : 4) && internal[c]) base_internal[j] = true;
  return apex_pieces_within_bars(corners, plan.faces, plan.n_faces, apex, base_internal);
}

// The nodes the mesh's couplings name, sorted for lookups.
std::vector<const base_vertex*> coupling_nodes(unstruct_mesh& mesh) {
  std::vector<const base_vertex*> nodes;
  mesh.enumerate_couplings([](coupling_info* c, void* u) {
    auto& out = *static_cast<std::vector<const base_vertex*>*>(u);
    for (int i = 0; i < c->n_coarse_entries(); ++i)
      if (c->coarse[i]) out.push_back(c->coarse[i]);
    for (int i = 0; i < c->n_fine_entries(); ++i)
      if (c->fine[i]) out.push_back(c->fine[i]);
  }, &nodes);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// A face of a coupling (every corner a coupling's node) is held though no volume element is
// beyond it: the coupling names it, and cut into triangles it would no longer meet the finer
// faces on the other side. Marks such quads held; answers them as bits by face.
int hold_coupled_quads(element* e, element_faces& faces, const std::vector<const base_vertex*>& coupled) {
  if (coupled.empty()) return 0;
  int any = 0;
  for (int k = 0; k < faces.cycles.n; ++k) {
    if (faces.cycles.size[k] != 4) continue;
    bool all = true;
    for (int i = 0; i < 4 && all; ++i)
      all = std::binary_search(coupled.begin(), coupled.end(),
                               static_cast<const base_vertex*>(e->vert(faces.cycles.corner[k][i])));
    if (!all) continue;
    faces.free[k] = false;
    any |= 1 << k;
  }
  return any;
}

// Whether the plan keeps every coupled quad whole as the base of a piece (a corner apex on one
// would take it apart into the pieces' sides).
bool keeps_quads_whole(const element_faces& faces, int quads, const split_plan& plan) {
  for (int k = 0; k < faces.cycles.n; ++k) {
    if (!(quads & (1 << k))) continue;
    bool kept = false;
    for (int j = 0; j < plan.n_faces && !kept; ++j) {
      if (plan.faces[j][3] < 0) continue;
      bool same = true;
      for (int i = 0; i < 4 && same; ++i) {
        bool held = false;
        for (int m = 0; m < 4; ++m) held = held || plan.faces[j][m] == faces.cycles.corner[k][i];
        same = held;
      }
      kept = same;
    }
    if (!kept) return false;
  }
  return true;
}

// The elements the node moves left bent are split towards an apex inside them (the centroid, or a
// point between it and a corner) or at a corner: a pyramid or tetrahedron on each of their faces,
// every face a neighbour holds kept whole so the neighbour still meets it (a wall quad cut with
// the face it covers), taken only when every piece is sound. An element with no such split is
// split with its neighbours cut to match when one is found; the audit after it judges. With tets
// the pieces' face-centre tetrahedra must be positive too, and no neighbour is cut: those
// elements are valid as they are, and a split the audit would have to judge could make them not.
// Answers how many were split.
int split_bent_elements(unstruct_mesh& mesh, const std::vector<long>& bad, bool tets) {
  if (bad.empty()) return 0;
  struct walk {
    const std::vector<long>* bad;
    std::vector<element*> found;
    long at = 0;
    std::size_t next = 0;
  } w{&bad, {}, 0, 0};
  (void)enumerate_elements_in_write_order(
      &mesh, nullptr, nullptr, 0,
      [](element* e, void* user) {
        auto& c = *static_cast<walk*>(user);
        while (c.next < c.bad->size() && (*c.bad)[c.next] < c.at) ++c.next;
        if (c.next < c.bad->size() && (*c.bad)[c.next] == c.at) c.found.push_back(e);
        ++c.at;
      },
      &w);
  int split = 0;
  const std::vector<const base_vertex*> coupled = coupling_nodes(mesh);
  for (element* e : w.found) {
    if (e->topo_dim() != 3 || (e->type() != HEXA_8 && e->type() != PENTA_6 && e->type() != PYRA_5)) continue;
    element_faces faces = faces_of(e);
    const int coupled_quads = hold_coupled_quads(e, faces, coupled);
    split_plan plan;
    apex_quads shared;
    int apex_corner = -1;
    vec3 apex;
    bool done = false;
    for (int k = 0; unfolding_apex(e, k, apex_corner, apex); ++k) {
      // A corner apex leaves the faces through it to the pieces' sides, cut on their diagonals
      // from it: taken only where no neighbour holds them (their shells are cut with them).
      const bool planned = plan_unfolding_split(e, faces, nullptr, apex_corner, apex, plan, shared);
      if (!planned || shared.n > 0) continue;
      if (!keeps_quads_whole(faces, coupled_quads, plan) || !pieces_sound(e, plan, tets)) continue;
      if (tets && !pieces_within_bars(e, faces, plan)) continue;
      // A wall quad the plan cuts is cut as well, or the pieces' triangles would have no shell.
      apply_split_cutting_shells(mesh, e, plan);
      ++split;
      done = true;
      break;
    }
    // No split of its own: one with its neighbours cut to match (the audit after it judges);
    // never across a coupling, whose faces stay whole.
    if (!done && !tets && coupled_quads == 0 && split_elements_together(mesh, {e})) ++split;
  }
  return split;
}

}  // namespace

int mend_face_pyramids(unstruct_mesh& mesh, mesh_view& view, const mesh_audit& a) {
  if (a.negative_face_pyramids.n == 0) return 0;
  audit_options options;
  options.keep = k_repair_keep;
  std::vector<long> bad = a.negative_face_pyramids.first;
  if (a.negative_face_pyramids.n > long(bad.size())) bad = audit_mesh(view, options).negative_face_pyramids.first;
  int mended = 0;
  {
    pyramid_repair repair(mesh, view);
    mended += repair.run(bad);
  }
  // What the moves could not mend is split, and the view made again of the changed mesh.
  if (mended > 0) bad = audit_mesh(view, options).negative_face_pyramids.first;
  std::sort(bad.begin(), bad.end());
  if (const int split = split_bent_elements(mesh, bad, false); split > 0) {
    mended += split;
    std::string error;
    if (mesh_view_from_mesh(mesh, view, &error) != 0) view = mesh_view();
  }
  return mended;
}

std::vector<long> elements_with_face_tets_not_positive(const mesh_view& view, int threads) {
  // A cell with a node of a coupling is judged by the solver on its joined faces, not on its own:
  // it is left to the audit of the joined mesh.
  const std::vector<uint8_t> coupled = coupled_nodes(view);
  // Each section's elements in chunks on the workers, their lists joined in chunk order: the
  // same list at any thread count.
  constexpr int k_chunk = 4096;
  std::vector<long> bad;
  std::vector<std::vector<long>> found;
  long first = 0;
  for (const mesh_view::section& s : view.sections) {
    const int k = element_type_nodes(s.type);
    const int corners = element_linear_volume_nodes(s.type);
    const long n = s.size();
    if (element_type_dim(s.type) == 3 && corners > 0 && corners <= 8 && n > 0 && n <= long(INT32_MAX)) {
      found.assign(size_t(chunk_count(int(n), k_chunk)), {});
      auto body = [&](int from, int end) {
        std::vector<long>& mine = found[size_t(from / k_chunk)];
        for (int e = from; e < end; ++e) {
          const int* v = s.nodes.data() + long(e) * k;
          vec3 p[8];
          bool in_range = true, joined = false;
          for (int i = 0; i < corners && in_range; ++i) {
            in_range = v[i] >= 0 && size_t(v[i]) < view.nodes.size();
            if (in_range) p[i] = view.nodes[size_t(v[i])], joined = joined || coupled[size_t(v[i])];
          }
          if (in_range && !joined && !(element_least_face_tet(p, s.type) > 0)) mine.push_back(first + e);
        }
      };
      enumerate_chunks(int(n), k_chunk, threads, body);
      for (const std::vector<long>& f : found) bad.insert(bad.end(), f.begin(), f.end());
    }
    first += n;
  }
  return bad;
}

int mend_face_tets(unstruct_mesh& mesh, mesh_view& view) {
  return mend_face_tets(mesh, view, elements_with_face_tets_not_positive(view));
}

int mend_face_tets(unstruct_mesh& mesh, mesh_view& view, std::vector<long> bad) {
  if (bad.empty()) return 0;
  if (bad.size() > size_t(k_repair_keep)) bad.resize(size_t(k_repair_keep));
  int mended = 0;
  {
    pyramid_repair repair(mesh, view, true);
    mended += repair.run(bad);
  }
  if (mended > 0) bad = elements_with_face_tets_not_positive(view);
  if (const int split = split_bent_elements(mesh, bad, true); split > 0) {
    mended += split;
    std::string error;
    if (mesh_view_from_mesh(mesh, view, &error) != 0) view = mesh_view();
  }
  return mended;
}

void mend_face_pyramids_and_audit_again(unstruct_mesh& mesh, mesh_view& view, mesh_audit& a,
                                        const audit_options& options) {
  if (a.negative_face_pyramids.n == 0) return;
  const long before = a.negative_face_pyramids.n;
  if (mend_face_pyramids(mesh, view, a) > 0) a = audit_mesh(view, options);
  message_printer()("Num. of elements with a face turned against their centre mended = %ld of %ld\n",
                    before - a.negative_face_pyramids.n, before);
}

}  // namespace gridbrick
