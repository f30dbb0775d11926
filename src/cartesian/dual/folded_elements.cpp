// Folded hexahedra of a dual mesh replaced by positive pieces.
#include "cartesian/dual/folded_elements.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cartesian/dual/element_apex_split.h"
#include "mesh/element.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

bool hexa_is_folded(const element* e) {
  vec3 p[8];
  element_positions(e, p);
  for (int c = 0; c < 8; ++c)
    if (hexa_corner_det(p, c) <= 0.0) return true;
  return false;
}

// A prism with a corner whose three edges do not span a positive volume.
bool prism_is_folded(const element* e) {
  vec3 p[6];
  for (int i = 0; i < 6; ++i) p[i] = e->vert(i)->position();
  // Each corner with its neighbours in the triangle and across to the other one.
  static constexpr int corners[6][4] = {{0, 1, 2, 3}, {1, 2, 0, 4}, {2, 0, 1, 5},
                                        {3, 5, 4, 0}, {4, 3, 5, 1}, {5, 4, 3, 2}};
  for (const auto& c : corners)
    if (tetra_volume6(p[c[0]], p[c[1]], p[c[2]], p[c[3]]) <= 0.0) return true;
  return false;
}

// A pyramid that folds in one of its base's diagonal splits (its base bent across the apex).
bool pyramid_is_folded(const element* e) {
  vec3 p[5];
  for (int i = 0; i < 5; ++i) p[i] = e->vert(i)->position();
  return tetra_volume6(p[0], p[1], p[2], p[4]) <= 0.0 || tetra_volume6(p[0], p[2], p[3], p[4]) <= 0.0 ||
         tetra_volume6(p[0], p[1], p[3], p[4]) <= 0.0 || tetra_volume6(p[1], p[2], p[3], p[4]) <= 0.0;
}

// The other volume element on the face and whether its cycle of the face runs the same way as
// the given one; 0 when there is none, 1 opposite, 2 the same way.
int neighbour_direction(element* e, base_vertex* const* cycle, int n) {
  element* on[3];
  const int held = elements_holding(cycle, n, on, 3);
  if (held != 2) return 0;
  element* other = on[0] == e ? on[1] : on[0];
  struct probe {
    base_vertex* const* cycle;
    int n;
    int found = 0;
  } p{cycle, n};
  (void)other->enumerate_oriented_faces(
      [](base_vertex** f, int m, void* u) {
        auto* p = static_cast<probe*>(u);
        if (m != p->n || p->found) return 0;
        int at = -1;
        for (int i = 0; i < m && at < 0; ++i)
          if (f[i] == p->cycle[0]) at = i;
        if (at < 0) return 0;
        for (int i = 1; i < m; ++i) {
          bool held = false;
          for (int j = 0; j < m && !held; ++j) held = f[j] == p->cycle[i];
          if (!held) return 0;
        }
        // The same way: the cycle's second corner follows its first in the other's cycle too.
        p->found = f[(at + 1) % m] == p->cycle[1] ? 2 : 1;
        return 0;
      },
      &p);
  return p.found;
}

// The sum of a hexahedron's corner measures: its sign is the way the bulk of it runs.
double corner_volume_sum(const element* e) {
  vec3 p[8];
  element_positions(e, p);
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) sum += hexa_corner_det(p, c);
  return sum;
}

}  // namespace

bool turn_to_neighbours(element* e) {
  const face_cycles faces = element_face_cycles(e);
  int same = 0, opposite = 0;
  for (int k = 0; k < faces.n; ++k) {
    base_vertex* cycle[4];
    for (int i = 0; i < faces.size[k]; ++i) cycle[i] = e->vert(faces.corner[k][i]);
    const int d = neighbour_direction(e, cycle, faces.size[k]);
    same += d == 2;
    opposite += d == 1;
  }
  // With no neighbour yet (the elements of the nodes around it are still to come), the element
  // runs the way most of its volume does: turned by one corner, a thin cap may be inside out
  // everywhere else, and the elements later made beside it then find it on their side.
  if (same == 0 && opposite == 0) {
    if (e->type() != HEXA_8 || corner_volume_sum(e) >= 0.0) return false;
  } else if (same <= opposite) {
    return false;
  }
  base_vertex* nodes[8];
  for (int i = 0; i < e->n_verts(); ++i) nodes[i] = e->vert(i);
  if (e->type() == HEXA_8) {
    std::swap(nodes[0], nodes[3]);
    std::swap(nodes[4], nodes[7]);
  } else {
    std::swap(nodes[0], nodes[1]);
    std::swap(nodes[3], nodes[4]);
  }
  const int number = e->number();
  const int family = e->id();
  e->disconnect(0);
  e->connect(nodes, number, family);
  return true;
}

namespace {

// The folded hexahedra not handled yet (a neighbour's cut that splits one of them into positive
// pieces mends it too) and the elements split so far (deleted: their addresses only tell that a
// folded hexahedron that failed on its own was mended as another's neighbour).
struct split_state {
  unstruct_mesh* mesh = nullptr;  // the mesh the splits are made in
  std::unordered_set<const element*> pending;
  std::unordered_set<const element*> touched;
  std::unordered_set<const element*> failed;  // folded, no split found on their own turn
  // A neighbour that is not folded may pass a cut on to its own neighbours too. The search then
  // meets the same neighbour's cut many times over: each one found to have no split to some
  // depth is kept (the element, its cut's corners off the diagonal, the depth).
  bool through_sound = false;
  struct dead_end {
    const element* e;
    int off_diagonal[2];
    int depth;
  };
  std::vector<dead_end> dead_ends;
  bool known_dead_end(const quad_cut& cut, int depth) const {
    for (const dead_end& d : dead_ends)
      if (d.e == cut.e && d.depth >= depth &&
          ((d.off_diagonal[0] == cut.corner[0] && d.off_diagonal[1] == cut.corner[2]) ||
           (d.off_diagonal[0] == cut.corner[2] && d.off_diagonal[1] == cut.corner[0])))
        return true;
    return false;
  }
  bool pending_or_failed(const element* e) const {
    return !touched.count(e) && (pending.count(e) || failed.count(e));
  }
};

// The quad of e (a cycle of its corners started off its cut diagonal) as the cut its other holder
// needs so that the quad splits on the same diagonal there; false when the holder is not a
// hexahedron, prism or pyramid (a piece of an earlier split may be one).
bool cut_for_neighbour(element* e, const int* quad, quad_cut& cut) {
  base_vertex* q[4];
  for (int i = 0; i < 4; ++i) q[i] = e->vert(quad[i]);
  element* on[3];
  if (elements_holding(q, 4, on, 3) != 2) return false;
  element* nb = on[0] == e ? on[1] : on[0];
  const int type = nb->type();
  if (type != HEXA_8 && type != PENTA_6 && type != PYRA_5) return false;
  const face_cycles faces = element_face_cycles(nb);
  for (int k = 0; k < faces.n; ++k) {
    if (faces.size[k] != 4) continue;
    int in = 0;
    for (int i = 0; i < 4; ++i)
      for (const base_vertex* v : q) in += nb->vert(faces.corner[k][i]) == v;
    if (in != 4) continue;
    // The neighbour's cycle runs the other way; started at the same corner off the diagonal, its
    // cut is the same diagonal.
    int at = 0;
    while (nb->vert(faces.corner[k][at]) != q[0]) ++at;
    cut = quad_cut();
    cut.e = nb;
    for (int i = 0; i < 4; ++i) cut.corner[i] = faces.corner[k][(at + i) % 4];
    return true;
  }
  return false;
}

// The splits planned together: each element with its plan, applied only when all are found.
using planned_splits = std::vector<std::pair<element*, split_plan>>;

// A neighbour's split for one cut, as choose_split (or, wide, choose_matching_split) finds it: the
// same quad comes up again for many apexes of the element being planned, and nothing changes
// while it is planned.
struct memo_entry {
  const element* e;
  int off_diagonal[2];  // the cut quad's corners off its diagonal, in either order
  bool found;
  split_plan plan;
};
using split_memo = std::vector<memo_entry>;

bool matching_split(const quad_cut& cut, bool wide, split_memo& memo, split_plan& plan) {
  for (const memo_entry& m : memo) {
    if (m.e != cut.e) continue;
    if (!((m.off_diagonal[0] == cut.corner[0] && m.off_diagonal[1] == cut.corner[2]) ||
          (m.off_diagonal[0] == cut.corner[2] && m.off_diagonal[1] == cut.corner[0])))
      continue;
    plan = m.plan;
    return m.found;
  }
  const bool found = choose_split(cut.e, &cut, 1, plan) || (wide && choose_matching_split(cut.e, &cut, 1, plan));
  memo.push_back({cut.e, {cut.corner[0], cut.corner[2]}, found, plan});
  return found;
}

bool planned(const planned_splits& out, const element* e) {
  for (const auto& p : out)
    if (p.first == e) return true;
  return false;
}

// A split of e (with the cut a neighbour asks for, or none) whose cuts of shared quads are matched
// in the neighbours, over the apexes choose_unfolding_split tries. A neighbour takes the split of
// choose_split, with wide also one that cuts its own free quads; a folded neighbour (any
// neighbour, with through_sound), while depth allows, one planned the same way with its own
// neighbours (two folded caps side by side need each other's quad cut). The plans found are
// appended to out. With reached, every neighbour asked about is listed there: with e, their corners
// are the vertices whose incidence the search read. Without through_sound the search only reads
// state.
bool plan_with_neighbours(element* e, const quad_cut* forced, bool wide, int depth, split_state& state,
                          split_memo& memo, planned_splits& out, std::vector<const element*>* reached = nullptr) {
  if (forced && state.through_sound && state.known_dead_end(*forced, depth)) return false;
  split_plan plan;
  apex_quads shared;
  int corner = -1;
  vec3 apex;
  const element_faces faces = faces_of(e);
  for (int c = 0; unfolding_apex(e, c, corner, apex); ++c) {
    if (!plan_unfolding_split(e, faces, forced, corner, apex, plan, shared)) continue;
    if (shared.n == 0 && !forced) continue;  // choose_unfolding_split has had this one
    const std::size_t mark = out.size();
    bool ok = true;
    for (int k = 0; k < shared.n && ok; ++k) {
      quad_cut cut;
      ok = cut_for_neighbour(e, shared.corner[k], cut);
      if (ok && reached) reached->push_back(cut.e);
      ok = ok && !planned(out, cut.e) && cut.e != e;
      if (!ok) break;
      split_plan nb_plan;
      if (matching_split(cut, wide, memo, nb_plan)) {
        out.emplace_back(cut.e, nb_plan);
        continue;
      }
      ok = depth > 0 && (state.through_sound || state.pending_or_failed(cut.e)) &&
           plan_with_neighbours(cut.e, &cut, wide, depth - 1, state, memo, out, reached);
    }
    if (ok && !planned(out, e)) {
      out.emplace_back(e, plan);
      return true;
    }
    out.resize(mark);
  }
  if (forced && state.through_sound) state.dead_ends.push_back({e, {forced->corner[0], forced->corner[2]}, depth});
  return false;
}

// The splits planned together made in the mesh, in their order.
void apply_planned(split_state& state, const planned_splits& splits, std::size_t first, std::size_t end) {
  for (std::size_t k = first; k < end; ++k) {
    element* el = splits[k].first;
    (void)state.pending.erase(el);
    apply_split(*state.mesh, el, splits[k].second);
    state.touched.insert(el);
  }
}

// Plans e with its neighbours (and theirs, to depth) and applies all the splits when they are
// found.
bool split_with_neighbour_cuts(element* e, split_state& state, bool wide, int depth = 1) {
  planned_splits splits;
  split_memo memo;
  if (!plan_with_neighbours(e, nullptr, wide, depth, state, memo, splits)) return false;
  apply_planned(state, splits, 0, splits.size());
  return true;
}

// The first pass's split of each folded element, searched on the workers: each search only
// reads the mesh, so the searches of many elements run at once, and the pass then makes each split
// as found while no split it made since touched a vertex whose incidence the search read. Where one
// did, that element and every later one in the same case are searched again, at once, on the mesh
// as the pass has it then; so the mesh made is the one the pass alone makes, at any thread count.
class early_searches {
 public:
  // Elements a worker searched at once, ahead of the pass.
  static constexpr int early_search_window = 16;

  // With wide, the searches are those of the later pass over the elements that found no split:
  // the neighbours' splits that cut their own free quads too, and no split of the element alone.
  early_searches(const std::vector<element*>& folded, split_state& state, int threads, bool wide = false)
      : folded_(folded), state_(state), threads_(threads), wide_(wide), found_(folded.size()),
        current_(folded.size(), 0) {}

  // The split of element i as the pass's own search would find it now, before i leaves pending.
  struct found {
    enum : unsigned char { none, alone, with_neighbours } kind = none;
    split_plan plan;                            // alone
    std::size_t first_split = 0, end_split = 0;  // with_neighbours: in its batch's splits
    int batch = 0;
  };
  const found& at(std::size_t i) {
    if (!current_[i]) search_from(i);
    return found_[i];
  }
  const planned_splits& splits_of(const found& f) const { return batches_[static_cast<std::size_t>(f.batch)].splits; }

  // Before e is split: the searches that read the incidence of one of its corners are out of date.
  void splitting(const element* e) {
    for (int k = 0; k < e->n_verts(); ++k) {
      const auto range = readers_.equal_range(e->vert(k));
      for (auto it = range.first; it != range.second; ++it)
        if (it->second.second == generation_of(it->second.first)) current_[it->second.first] = 0;
      readers_.erase(range.first, range.second);
    }
  }

 private:
  struct batch {
    planned_splits splits;
  };
  // Per chunk of a batch: the splits found and the vertices each search read.
  struct chunk_out {
    planned_splits splits;
    std::vector<const base_vertex*> vertices;
    std::vector<std::size_t> vertex_end;  // per element of the chunk
  };

  int generation_of(std::size_t i) const { return generations_.empty() ? 0 : generations_[i]; }

  // Searches every element from i on that is still pending and out of date, up to a window of
  // some elements a worker: a search far ahead is mostly made out of date again before the pass
  // comes to it (every later split near it does so), and would only be made again.
  void search_from(std::size_t i) {
    std::vector<std::size_t> which;
    const std::size_t window = static_cast<std::size_t>(early_search_window) * static_cast<std::size_t>(std::max(1, threads_));
    const std::size_t end = std::min(folded_.size(), i + window);
    for (std::size_t j = i; j < end; ++j)
      if (!current_[j] && (j == i || (wide_ ? !state_.touched.count(folded_[j]) : state_.pending.count(folded_[j]) != 0)))
        which.push_back(j);
    const int n = static_cast<int>(which.size());
    const int chunk = std::clamp(n / (4 * std::max(1, threads_)), 1, 16);
    std::vector<chunk_out> chunks(static_cast<std::size_t>(chunk_count(n, chunk)));
    auto body = [&](int first, int end) {
      chunk_out& out = chunks[static_cast<std::size_t>(first / chunk)];
      std::vector<const element*> reached;
      split_memo memo;
      for (int w = first; w < end; ++w) {
        const std::size_t j = which[static_cast<std::size_t>(w)];
        element* e = folded_[j];
        found& r = found_[j];
        r = found();
        reached.assign(1, e);
        if (!wide_ && choose_unfolding_split(e, r.plan)) {
          r.kind = found::alone;
        } else {
          memo.clear();
          r.first_split = out.splits.size();
          if (plan_with_neighbours(e, nullptr, wide_, 1, state_, memo, out.splits, &reached))
            r.kind = found::with_neighbours;
          else
            out.splits.resize(r.first_split);
          r.end_split = out.splits.size();
        }
        const std::size_t from = out.vertices.size();
        for (const element* el : reached)
          for (int k = 0; k < el->n_verts(); ++k) out.vertices.push_back(el->vert(k));
        std::sort(out.vertices.begin() + static_cast<std::ptrdiff_t>(from), out.vertices.end());
        out.vertices.erase(std::unique(out.vertices.begin() + static_cast<std::ptrdiff_t>(from), out.vertices.end()),
                           out.vertices.end());
        out.vertex_end.push_back(out.vertices.size());
      }
    };
    enumerate_chunks(n, chunk, std::max(1, threads_), body);
    // The chunks joined in order: their splits into one batch, their readers listed.
    if (generations_.empty()) generations_.assign(folded_.size(), 0);
    const int b = static_cast<int>(batches_.size());
    batches_.emplace_back();
    planned_splits& splits = batches_.back().splits;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const chunk_out& out = chunks[c];
      const std::size_t offset = splits.size();
      splits.insert(splits.end(), out.splits.begin(), out.splits.end());
      std::size_t from = 0;
      for (std::size_t w = 0; w < out.vertex_end.size(); ++w) {
        const std::size_t j = which[c * static_cast<std::size_t>(chunk) + w];
        found& r = found_[j];
        r.batch = b;
        r.first_split += offset;
        r.end_split += offset;
        current_[j] = 1;
        const int g = ++generations_[j];
        for (std::size_t k = from; k < out.vertex_end[w]; ++k)
          readers_.emplace(out.vertices[k], std::pair<std::size_t, int>(j, g));
        from = out.vertex_end[w];
      }
    }
  }

  const std::vector<element*>& folded_;
  split_state& state_;
  int threads_;
  bool wide_;
  std::vector<found> found_;
  std::vector<unsigned char> current_;
  std::vector<int> generations_;
  std::vector<batch> batches_;
  // Each vertex with the searches (element index, generation) that read its incidence.
  std::unordered_multimap<const base_vertex*, std::pair<std::size_t, int>> readers_;
};

// The shell (a QUAD_4 face element) on the quad q, or null.
element* shell_on(base_vertex* const* q) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(q[0], e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2 || e->type() != QUAD_4) continue;
    int in = 0;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 4; ++c) in += e->vert(c) == q[k];
    if (in == 4) return e;
  }
  return nullptr;
}

// A shell quad a split cuts, and the diagonal it is cut on.
struct shell_cut {
  element* shell;
  base_vertex* diagonal[2];
};

// The shell quads the plan of e cuts: a quad that a piece's triangle lies on (cut on the diagonal
// through the two neighbours of the corner the triangle misses), or a quad through a corner apex
// (cut on the diagonal from the apex).
void shells_cut_by(element* e, const split_plan& plan, std::vector<shell_cut>& out) {
  const face_cycles faces = element_face_cycles(e);
  for (int f = 0; f < faces.n; ++f) {
    if (faces.size[f] != 4) continue;
    base_vertex* q[4];
    int apex_at = -1;
    for (int i = 0; i < 4; ++i) {
      q[i] = e->vert(faces.corner[f][i]);
      if (faces.corner[f][i] == plan.apex_corner) apex_at = i;
    }
    int missing = -1;
    for (int k = 0; k < plan.n_faces && missing < 0 && apex_at < 0; ++k) {
      if (plan.faces[k][3] != -1) continue;
      int in = 0;
      int absent = -1;
      for (int i = 0; i < 4; ++i) {
        bool held = false;
        for (int j = 0; j < 3 && !held; ++j) held = plan.faces[k][j] == faces.corner[f][i];
        in += held;
        if (!held) absent = i;
      }
      if (in == 3) missing = absent;
    }
    const int from = apex_at >= 0 ? apex_at : (missing >= 0 ? (missing + 1) % 4 : -1);
    if (from < 0) continue;
    element* shell = shell_on(q);
    if (!shell) continue;
    bool listed = false;
    for (const shell_cut& c : out) listed = listed || c.shell == shell;
    if (!listed) out.push_back({shell, {q[from], q[(from + 2) % 4]}});
  }
}

// The shell quad (corners bit-coded: its diagonals join c and c ^ 3) replaced by the two
// triangles of the cut, as the quad splits of the hexahedron repair make them. The cut is the
// element's: a shell whose corners run round the face another way (its c ^ 3 not the cut's other
// end) is cut on the element's diagonal all the same, or its triangles would not be the faces
// the pieces have.
void split_shell(unstruct_mesh& uns, const shell_cut& cut) {
  element* quad = cut.shell;
  int c = 0;
  while (c < 3 && quad->vert(c) != cut.diagonal[0]) ++c;
  int d = c ^ 3;
  if (quad->vert(d) != cut.diagonal[1])
    for (int k = 0; k < 4; ++k)
      if (k != c && quad->vert(k) == cut.diagonal[1]) d = k;
  int side[2] = {c ^ 1, c ^ 2};
  if (d != (c ^ 3)) {
    int n = 0;
    for (int k = 0; k < 4; ++k)
      if (k != c && k != d) side[n++] = k;
  }
  base_vertex* t0[3] = {quad->vert(c), quad->vert(side[0]), quad->vert(d)};
  base_vertex* t1[3] = {quad->vert(c), quad->vert(side[1]), quad->vert(d)};
  const int family = quad->id();
  create_shell_element(uns, TRI_3, t0, family);
  create_shell_element(uns, TRI_3, t1, family);
  (void)delete_mesh_element(uns, quad, nullptr);
}

// Whether a volume element has a corner (a pyramid: a diagonal split of its base) that does not
// span a positive volume.
bool volume_element_folded(const element* e) {
  switch (e->type()) {
    case HEXA_8:
      return hexa_is_folded(e);
    case PENTA_6:
      return prism_is_folded(e);
    case PYRA_5:
      return pyramid_is_folded(e);
    case TETRA_4:
      return tetra_volume6(e->vert(0)->position(), e->vert(1)->position(), e->vert(2)->position(),
                           e->vert(3)->position()) <= 0.0;
    default:
      return false;
  }
}

// The volume elements other than e around the vertex, each with whether it is folded now.
void elements_around(base_vertex* v, const element* e, std::vector<std::pair<element*, bool>>& out) {
  out.clear();
  element* at = nullptr;
  for (int i = vertex_incidence_first(v, at); at; i = vertex_incidence_next(at, i))
    if (at != e && at->topo_dim() == 3) out.emplace_back(at, volume_element_folded(at));
}

// A folded element may leave no point inside all of its faces, whichever diagonals cut them: a
// corner on a crease of the geometry pokes a little past the plane three other corners of a face
// share (their cut cells see one side of the crease only), and that face is a thin dart bent
// across the element. No apex mends it. One corner is moved part of the way along an edge of the
// element, towards the corner at its other end (the corners of such a cap are cut cells'
// vertices, close to the geometry, and the move is half an edge at most), where no element around the corner that was positive turns folded and the element then
// splits into positive pieces (with its neighbours, as the last pass splits them). The first such
// move, shortest first, is kept; none, and the corner goes back.
bool split_after_corner_move(element* e, split_state& state) {
  const face_cycles faces = element_face_cycles(e);
  std::vector<std::pair<element*, bool>> around;
  static constexpr double fractions[] = {0.25, 0.5};
  for (const double t : fractions) {
    for (int k = 0; k < faces.n; ++k) {
      for (int i = 0; i < faces.size[k]; ++i) {
        base_vertex* v = e->vert(faces.corner[k][i]);
        const vec3 to = e->vert(faces.corner[k][(i + 1) % faces.size[k]])->position();
        const vec3 from = v->position();
        elements_around(v, e, around);
        v->set_position(from + (to - from) * t);
        bool sound = true;
        for (const auto& [el, was_folded] : around)
          if (!was_folded && volume_element_folded(el)) sound = false;
        // The dead ends found before the move need not be dead ends after it.
        state.dead_ends.clear();
        split_plan plan;
        if (sound && choose_unfolding_split(e, plan)) {
          apply_split(*state.mesh, e, plan);
          state.touched.insert(e);
          return true;
        }
        if (sound && split_with_neighbour_cuts(e, state, true, 3)) return true;
        v->set_position(from);
      }
    }
  }
  state.dead_ends.clear();
  return false;
}

}  // namespace

folded_split_counts split_folded_hexas(unstruct_mesh& mesh, int threads) {
  std::vector<element*> folded = pick_elements(elements_of_types(mesh, 1u << HEXA_8), threads, hexa_is_folded);
  // A thin prism at the geometry (a node of six cells, most of them cut) is turned by the volume
  // at one corner too: it may run the same way as its neighbours, and fold once turned round.
  std::vector<element*> prisms;
  (void)mesh.enumerate_elements(
      PENTA_6, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &prisms);
  const std::size_t n_hexas = folded.size();
  for (element* e : prisms)
    if (prism_is_folded(e) || (turn_to_neighbours(e) && prism_is_folded(e))) folded.push_back(e);
  // A pyramid of a graded node's fan whose base a far-off vertex bends over its apex; the fan
  // runs the right way already, so it is only split.
  const std::size_t n_turned = folded.size();
  const std::vector<element*> pyramids = pick_elements(elements_of_types(mesh, 1u << PYRA_5), threads, pyramid_is_folded);
  folded.insert(folded.end(), pyramids.begin(), pyramids.end());
  folded_split_counts counts;
  // Folded neighbours may each have been turned: a few rounds settle them.
  for (int round = 0; round < 4; ++round) {
    bool turned = false;
    for (std::size_t i = 0; i < n_turned; ++i) turned = turn_to_neighbours(folded[i]) || turned;
    if (!turned) break;
  }
  split_state state;
  state.mesh = &mesh;
  state.pending.insert(folded.begin(), folded.end());
  split_plan plan;
  std::vector<element*> failed;
  // Searched at once before the pass, with the state the pass has when it comes to each element:
  // every element it has not split is pending or failed then.
  early_searches early(folded, state, threads);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    element* e = folded[i];
    // A folded hexahedron already split as the neighbour of another is done.
    if (!state.pending.count(e)) continue;
    if (threads > 1) {
      const early_searches::found& r = early.at(i);
      state.pending.erase(e);
      if (r.kind == early_searches::found::alone) {
        early.splitting(e);
        apply_split(mesh, e, r.plan);
        state.touched.insert(e);
      } else if (r.kind == early_searches::found::with_neighbours) {
        const planned_splits& splits = early.splits_of(r);
        for (std::size_t k = r.first_split; k < r.end_split; ++k) early.splitting(splits[k].first);
        apply_planned(state, splits, r.first_split, r.end_split);
      } else {
        failed.push_back(e);
        state.failed.insert(e);
      }
      continue;
    }
    state.pending.erase(e);
    if (choose_unfolding_split(e, plan)) {
      apply_split(mesh, e, plan);
      state.touched.insert(e);
    } else if (!split_with_neighbour_cuts(e, state, false)) {
      failed.push_back(e);
      state.failed.insert(e);
    }
  }
  // The neighbours' splits that cut their own free quads too are tried last: taken first, they
  // leave later hexahedra fewer ways to match.
  if (threads > 1) {
    // Searched ahead on the workers as the first pass's are: every search only reads the mesh and
    // the sets, and one a split made since has read around is made again.
    early_searches late(failed, state, threads, true);
    for (std::size_t i = 0; i < failed.size(); ++i) {
      if (state.touched.count(failed[i])) continue;
      const early_searches::found& r = late.at(i);
      if (r.kind != early_searches::found::with_neighbours) continue;
      const planned_splits& splits = late.splits_of(r);
      for (std::size_t k = r.first_split; k < r.end_split; ++k) late.splitting(splits[k].first);
      apply_planned(state, splits, r.first_split, r.end_split);
    }
  } else {
    for (element* e : failed)
      if (!state.touched.count(e)) (void)split_with_neighbour_cuts(e, state, true);
  }
  // Thin caps stacked on a flat stretch of the geometry: each one's quad towards the next has a
  // corner on the line through two others (three vertices on one facet), so a pyramid on it is
  // flat in one diagonal split and the quad must be cut on its other diagonal, in every cap of
  // the stack up to one that can take the cut. The caps beyond the first are not folded.
  state.through_sound = true;
  for (element* e : failed)
    if (!state.touched.count(e)) (void)split_with_neighbour_cuts(e, state, true, 3);
  for (element* e : failed)
    if (!state.touched.count(e)) (void)split_after_corner_move(e, state);
  // The counts printed are of hexahedra; a prism left folded is still whole.
  for (element* e : failed) {
    if (state.touched.count(e)) continue;
    if (e->type() == HEXA_8)
      ++counts.left;
    else if (e->type() == PENTA_6)
      ++counts.prisms_left;
    else
      ++counts.pyramids_left;
  }
  counts.split = static_cast<int>(n_hexas) - counts.left;
  if (counts.split) message_printer()("Num. of folded hexas split = %d\n", counts.split);
  if (counts.left) message_printer()("Num. of folded hexas left = %d\n", counts.left);
  return counts;
}

namespace {

// The splits of the elements planned in turn from the first one given: an element planned on its
// own keeps its shared quads whole, so a later one that needs one of them cut fails.
bool plan_elements(const std::vector<element*>& elements, std::size_t first, planned_splits& out) {
  split_state state;
  state.pending.insert(elements.begin(), elements.end());
  split_memo memo;
  out.clear();
  for (std::size_t k = 0; k < elements.size(); ++k) {
    element* e = elements[(first + k) % elements.size()];
    if (planned(out, e)) continue;
    split_plan plan;
    if (choose_unfolding_split(e, plan)) {
      out.emplace_back(e, plan);
      continue;
    }
    const std::size_t mark = out.size();
    if (plan_with_neighbours(e, nullptr, false, 1, state, memo, out)) continue;
    out.resize(mark);
    if (!plan_with_neighbours(e, nullptr, true, 1, state, memo, out)) return false;
  }
  return true;
}

}  // namespace

void apply_split_cutting_shells(unstruct_mesh& uns, element* e, const split_plan& plan) {
  std::vector<shell_cut> shells;
  shells_cut_by(e, plan, shells);
  apply_split(uns, e, plan);
  for (const shell_cut& c : shells) split_shell(uns, c);
}

bool split_elements_together(unstruct_mesh& uns, const std::vector<element*>& elements) {
  planned_splits out;
  // Another element first may plan the one that failed as its neighbour, with the cut it needs.
  bool found = false;
  for (std::size_t first = 0; first < elements.size() && !found; ++first) found = plan_elements(elements, first, out);
  if (!found) return false;
  std::vector<shell_cut> shells;
  for (const auto& [el, plan] : out) shells_cut_by(el, plan, shells);
  for (auto& [el, plan] : out) apply_split(uns, el, plan);
  for (const shell_cut& c : shells) split_shell(uns, c);
  return true;
}

}  // namespace gridbrick
