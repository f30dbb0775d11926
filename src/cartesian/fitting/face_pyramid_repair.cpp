// The repair of faces turned against their own element's centre: free nodes of the elements the
// audit names, moved where every element around them is sound by the audit's own tests.
#include "cartesian/fitting/face_pyramid_repair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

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

int corners_of(int type) {
  switch (type) {
    case TETRA_4: return 4;
    case PYRA_5: return 5;
    case PENTA_6: return 6;
    case HEXA_8: return 8;
    default: return 0;
  }
}

struct cell_ref {
  int type;
  const int* nodes;
};

class pyramid_repair {
 public:
  pyramid_repair(unstruct_mesh& mesh, mesh_view& view) : mesh_(mesh), view_(view) {}
  int run(const std::vector<long>& bad);

 private:
  void index_cells();
  void gather(const std::vector<long>& bad);
  bool movable(int node) const;
  // The worst measure of the cells around node with it at x (over their size cubed), and whether
  // every one of them is sound there.
  double worst_around(int node, const vec3& x, bool* sound) const;
  bool mend_node(int node);
  [[nodiscard]] bool cell_sound(const cell_ref& c) const;

  unstruct_mesh& mesh_;
  mesh_view& view_;
  std::vector<cell_ref> cells_;           // by element position; type -1 for no volume element
  std::vector<int> candidates_;           // nodes of the named elements, sorted
  std::vector<uint8_t> fixed_;            // by node: on a shell or a coupling
  std::vector<uint8_t> coupled_;          // by node: named by a coupling
  std::vector<int> around_start_, around_;  // candidate i: cells_ positions around it
  std::vector<base_vertex*> vertex_of_;   // by node
};

void pyramid_repair::index_cells() {
  for (const mesh_view::section& s : view_.sections) {
    const int k = element_type_nodes(s.type);
    const int corners = corners_of(s.type);
    const int dim = element_type_dim(s.type);
    for (long e = 0; e < s.size(); ++e) {
      const int* v = s.nodes.data() + e * k;
      bool in_range = true;
      for (int i = 0; i < k; ++i) in_range = in_range && v[i] >= 0 && size_t(v[i]) < fixed_.size();
      const bool measured = dim == 3 && corners && in_range;
      cells_.push_back({measured ? s.type : (dim == 3 ? -2 : -1), v});
      // Shells, bars and points hold their nodes; so does a volume element the repair does not
      // measure.
      if (!measured)
        for (int i = 0; i < k; ++i)
          if (v[i] >= 0 && size_t(v[i]) < fixed_.size()) fixed_[size_t(v[i])] = 1;
    }
  }
  auto hold = [&](int n) {
    if (n >= 0 && size_t(n) < fixed_.size()) fixed_[size_t(n)] = coupled_[size_t(n)] = 1;
  };
  for (std::size_t at = 0; at + 4 <= view_.couplings.size();) {
    const int* rec = view_.couplings.data() + at;
    const long n = long(rec[0]) * rec[1] + long(rec[2]) * rec[3];
    if (n < 0 || at + 4 + size_t(n) > view_.couplings.size()) break;
    for (long i = 0; i < n; ++i) hold(rec[4 + i]);
    at += 4 + size_t(n);
  }
  for (std::size_t at = 0; at + 2 <= view_.unstruct_couplings.size();) {
    const int n0 = view_.unstruct_couplings[at], n1 = view_.unstruct_couplings[at + 1];
    if (n0 < 0 || n1 < 0 || at + 2 + 4 * size_t(n0 + n1) > view_.unstruct_couplings.size()) break;
    for (int i = 0; i < 4 * (n0 + n1); ++i) hold(view_.unstruct_couplings[at + 2 + size_t(i)]);
    at += 2 + 4 * size_t(n0 + n1);
  }
}

void pyramid_repair::gather(const std::vector<long>& bad) {
  for (long e : bad) {
    if (e < 0 || size_t(e) >= cells_.size() || cells_[size_t(e)].type < 0) continue;
    const cell_ref& c = cells_[size_t(e)];
    for (int i = 0; i < corners_of(c.type); ++i) candidates_.push_back(c.nodes[i]);
  }
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  // The cells around each candidate: one pass over all cells.
  std::vector<int> count(candidates_.size() + 1, 0);
  auto slot = [&](int node) {
    auto it = std::lower_bound(candidates_.begin(), candidates_.end(), node);
    return it != candidates_.end() && *it == node ? long(it - candidates_.begin()) : -1L;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t e = 0; e < cells_.size(); ++e) {
      const cell_ref& c = cells_[e];
      if (c.type == -1) continue;
      const int n = c.type == -2 ? 0 : corners_of(c.type);
      for (int i = 0; i < n; ++i) {
        const long s = slot(c.nodes[i]);
        if (s < 0) continue;
        if (pass == 0) ++count[size_t(s) + 1];
        else around_[size_t(around_start_[size_t(s)] + count[size_t(s)]++)] = int(e);
      }
    }
    if (pass == 0) {
      around_start_.assign(candidates_.size() + 1, 0);
      for (std::size_t i = 0; i < candidates_.size(); ++i) around_start_[i + 1] = around_start_[i] + count[i + 1];
      around_.assign(size_t(around_start_.back()), -1);
      std::fill(count.begin(), count.end(), 0);
    }
  }
}

// Free: on no shell and no coupling, and every face through it shared by two of the cells around
// it (else it lies on the mesh's boundary).
bool pyramid_repair::movable(int node) const {
  if (fixed_[size_t(node)]) return false;
  const long s = long(std::lower_bound(candidates_.begin(), candidates_.end(), node) - candidates_.begin());
  std::vector<std::array<int, 4>> keys;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    if (c.type < 0) return false;
    // A cell joined to a coupling is judged by the solver on its joined faces, not on the ones
    // this repair measures: its nodes stay.
    for (int i = 0; i < corners_of(c.type); ++i)
      if (coupled_[size_t(c.nodes[i])]) return false;
    const element_face_list& fl = element_outward_faces(c.type);
    for (int f = 0; f < fl.n; ++f) {
      std::array<int, 4> key{-1, -1, -1, -1};
      bool through = false;
      for (int i = 0; i < fl.f[f].n; ++i) {
        key[size_t(i)] = c.nodes[fl.f[f].v[i]];
        through = through || key[size_t(i)] == node;
      }
      if (!through) continue;
      // Sorted by hand: four numbers at most.
      for (int i = 1; i < fl.f[f].n; ++i)
        for (int j = i; j > 0 && key[size_t(j - 1)] > key[size_t(j)]; --j) std::swap(key[size_t(j - 1)], key[size_t(j)]);
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    if (j - i != 2) return false;
    i = j;
  }
  return !keys.empty();
}

bool pyramid_repair::cell_sound(const cell_ref& c) const {
  const int n = corners_of(c.type);
  vec3 p[8];
  for (int i = 0; i < n; ++i) p[i] = view_.nodes[size_t(c.nodes[i])];
  bool corners = false;
  const double v6 = element_volume6(p, c.type, &corners);
  return corners && v6 > 0 && !element_collapsed(p, c.type, v6) && element_least_face_pyramid(p, c.type) > 0;
}

double pyramid_repair::worst_around(int node, const vec3& x, bool* sound) const {
  const long s = long(std::lower_bound(candidates_.begin(), candidates_.end(), node) - candidates_.begin());
  double worst = 1e300;
  bool all = true;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    const int n = corners_of(c.type);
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
    double least = element_least_face_pyramid(p, c.type);
    for (int t = 0; t < n_tets; ++t)
      least = std::min(least, orient3d(p[tets[t][0]], p[tets[t][1]], p[tets[t][2]], p[tets[t][3]]) / 6);
    const double measure = cube > 0 ? least / cube : -1;
    worst = std::min(worst, measure);
    if (!(corners && v6 > 0 && !element_collapsed(p, c.type, v6) && element_least_face_pyramid(p, c.type) > 0))
      all = false;
  }
  *sound = all;
  return worst;
}

// A compass search from the node's place (the six axis steps and the step towards the mean of the
// cells' centres), each step kept when it raises the worst measure around, halved when none does.
bool pyramid_repair::mend_node(int node) {
  const vec3 start = view_.nodes[size_t(node)];
  bool sound = false;
  double best = worst_around(node, start, &sound);
  if (sound && best >= k_enough) return false;
  const long s = long(std::lower_bound(candidates_.begin(), candidates_.end(), node) - candidates_.begin());
  double shortest = 1e300;
  vec3 mean;
  int n_cells = 0;
  for (int k = around_start_[size_t(s)]; k < around_start_[size_t(s) + 1]; ++k) {
    const cell_ref& c = cells_[size_t(around_[size_t(k)])];
    const int n = corners_of(c.type);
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
    int pick = -1;
    double pick_value = best;
    for (int t = 0; t < 7; ++t) {
      bool ok = false;
      const double value = worst_around(node, tries[t], &ok);
      if (value > pick_value) {
        pick_value = value;
        pick = t;
      }
    }
    if (pick < 0) {
      step *= 0.5;
      continue;
    }
    at = tries[pick];
    best = pick_value;
    bool ok = false;
    (void)worst_around(node, at, &ok);
    if (ok && best >= k_enough) break;
  }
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

int pyramid_repair::run(const std::vector<long>& bad) {
  fixed_.assign(view_.nodes.size(), 0);
  coupled_.assign(view_.nodes.size(), 0);
  index_cells();
  gather(bad);
  vertex_of_.assign(view_.nodes.size(), nullptr);
  mesh_.enumerate_vertices(
      [](base_vertex* v, void* user) {
        auto& of = *static_cast<std::vector<base_vertex*>*>(user);
        if (v->number() >= 0 && size_t(v->number()) < of.size()) of[size_t(v->number())] = v;
      },
      &vertex_of_);
  std::vector<int> free_nodes;
  for (int n : candidates_)
    if (movable(n)) free_nodes.push_back(n);
  int moved = 0;
  for (int round = 0; round < k_rounds; ++round) {
    int now = 0;
    for (int n : free_nodes)
      if (mend_node(n)) ++now;
    moved += now;
    bool all = true;
    for (long e : bad)
      if (e >= 0 && size_t(e) < cells_.size() && cells_[size_t(e)].type >= 0 && !cell_sound(cells_[size_t(e)]))
        all = false;
    if (all || now == 0) break;
  }
  return moved;
}

// Whether the plan's pieces (a pyramid on each quad, a tetrahedron on each triangle, towards its
// apex) are each sound: every corner tetrahedron positive by the exact predicate, the volume above
// the collapsed share and every face pyramid positive.
bool pieces_sound(const element* e, const split_plan& plan) {
  vec3 corners[8];
  for (int i = 0; i < e->n_verts() && i < 8; ++i) corners[i] = e->vert(i)->position();
  const vec3 apex = plan.apex_corner >= 0 ? corners[plan.apex_corner] : plan.apex;
  for (int k = 0; k < plan.n_faces; ++k) {
    const int* f = plan.faces[k];
    const bool tet = f[3] < 0;
    vec3 p[5];
    if (tet) {
      p[0] = corners[f[0]], p[1] = corners[f[2]], p[2] = corners[f[1]], p[3] = apex;
    } else {
      p[0] = corners[f[0]], p[1] = corners[f[3]], p[2] = corners[f[2]], p[3] = corners[f[1]], p[4] = apex;
    }
    const int kind = tet ? TETRA_4 : PYRA_5;
    bool positive = false;
    const double v6 = element_volume6(p, kind, &positive);
    if (!positive || !(v6 > 0) || element_collapsed(p, kind, v6) || !(element_least_face_pyramid(p, kind) > 0))
      return false;
  }
  return true;
}

// The elements the node moves left bent are split towards an apex inside them (the centroid, or a
// point between it and a corner): a pyramid or tetrahedron on each of their faces, every face kept
// whole so the neighbours still meet it, taken only when every piece is sound. Answers how many.
int split_bent_elements(unstruct_mesh& mesh, const std::vector<long>& bad) {
  if (&mesh != current_uns_mesh || bad.empty()) return 0;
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
  for (element* e : w.found) {
    if (e->topo_dim() != 3 || (e->type() != HEXA_8 && e->type() != PENTA_6 && e->type() != PYRA_5)) continue;
    const element_faces faces = faces_of(e);
    split_plan plan;
    apex_quads shared;
    int apex_corner = -1;
    vec3 apex;
    for (int k = 0; unfolding_apex(e, k, apex_corner, apex); ++k) {
      // A corner apex leaves the faces through it to the pieces' sides: not for a bent face.
      if (apex_corner >= 0) break;
      if (!plan_unfolding_split(e, faces, nullptr, apex_corner, apex, plan, shared) || shared.n > 0) continue;
      if (!pieces_sound(e, plan)) continue;
      apply_split(e, plan);
      ++split;
      break;
    }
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
  if (const int split = split_bent_elements(mesh, bad); split > 0) {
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
