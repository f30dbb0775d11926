// The create_pyramids command and its driver.
#include "smoothing/smooth/pyramids.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstdlib>
#include <cstring>

#include "mesh/element.h"
#include "mesh/hexa_side_table.h"
#include "mesh/unstruct_mesh.h"
#include "quality/tet_quality.h"
#include "smoothing/smooth/pyramid_measures.h"
#include "smoothing/smooth/quad_inclusion.h"
#include "smoothing/smooth/two_sided_quads.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/volume_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {

namespace {

// Puts pyramids on the quadrilateral faces that border a tetrahedral mesh, then improves the mesh
// around them. Command words and environment variables become integers, and the driver runs its
// stages in a fixed order: optional smoothing beforehand, collecting the faces, including them
// from the most folded on, mesh check, final smoothing, apex merging and orientation. Element and
// vertex marks are scratch state shared by the stages, so their meaning changes from one stage to
// the next. A ratio code packs two numbers: the layer count in the hundreds and the measure in the
// last two digits.
void print_pyramid_usage(printer_fn p, const char* name) {
  p("Usage: %s [-graphics] [-no_smooth] [-sm_before]  [-collapse_apexes]  [-freeze_sfmesh]", name);
  p(" [-get_best_ratio <n> ] [-n_smoothing_steps <n> ]");
}

// One integer and nothing after it.
bool scan_int(const char* w, int* out) {
  if (!w) return false;
  char* end = nullptr;
  const long v = std::strtol(w, &end, 10);
  // Empty text leaves end at w, and "12x" leaves it at the x; both fail. The lower bound shuts out
  // -2147483648, whose absolute value does not fit an int: the ratio codes go through std::abs
  // later.
  if (end == w || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = int(v);
  return true;
}

// Leaves out untouched when the variable is unset or malformed, so the caller's default or command
// word stays in force.
bool env_int(const char* name, int* out) {
  const char* v = std::getenv(name);
  if (!v) return false;
  int x = 0;
  if (!scan_int(v, &x)) {
    myprintf("Warning: %s must be an integer, \"%s\" is ignored\n", name, v);
    return false;
  }
  *out = x;
  return true;
}

// The nodes of the mesh's couplings, each with the coupling it belongs to, sorted: a face whose
// four corners are nodes of one coupling lies on that coupling's coarse face (its nodes are in
// one plane), as the coarse face itself or as one of the finer faces that meet it, and is closed
// by the coupling: no interface to fill. Its element is alone on it, yet forcing a pyramid into it
// would recover edges and faces through the tetrahedra around its corners and remesh the fill
// the coupling's faces rest on.
class coupling_nodes {
 public:
  explicit coupling_nodes(unstruct_mesh* mesh) {
    mesh->enumerate_couplings([](coupling_info* ci, void* u) {
      auto* self = static_cast<coupling_nodes*>(u);
      const int id = self->n_couplings_++;
      for (base_vertex** list : {ci->coarse, ci->fine}) {
        if (!list) continue;
        const int n = list == ci->coarse ? ci->n_coarse_entries() : ci->n_fine_entries();
        for (int i = 0; i < n; ++i)
          if (list[i]) self->pairs_.emplace_back(list[i], id);
      }
    }, this);
    // Sorted by vertex, then by coupling id: joins needs the first order for its range of one
    // vertex and the full order for its binary searches. Duplicates, such as a node in both lists
    // of a coupling, become neighbours here and are then dropped.
    std::sort(pairs_.begin(), pairs_.end());
    pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
  }
  // Tries the couplings of corner 0 one by one and looks for the other three corners under the
  // same id. With corner 0 in couplings 2 and 5, the rest must all be in 2 or all in 5; two in one
  // and one in the other do not count.
  bool joins(base_vertex* const* face) const {
    if (pairs_.empty()) return false;
    const auto range = [&](const base_vertex* v) {
      return std::equal_range(pairs_.begin(), pairs_.end(), std::pair<const base_vertex*, int>(v, 0), by_vertex);
    };
    const auto first = range(face[0]);
    for (auto it = first.first; it != first.second; ++it) {
      bool all = true;
      for (int k = 1; k < 4 && all; ++k)
        all = std::binary_search(pairs_.begin(), pairs_.end(), std::pair<const base_vertex*, int>(face[k], it->second));
      if (all) return true;
    }
    return false;
  }

 private:
  // Compares the vertex alone, so the 0 used as id in the search key has no influence and the
  // range covers all couplings of the vertex.
  static bool by_vertex(const std::pair<const base_vertex*, int>& a, const std::pair<const base_vertex*, int>& b) {
    return std::less<const base_vertex*>()(a.first, b.first);
  }
  std::vector<std::pair<const base_vertex*, int>> pairs_;
  int n_couplings_ = 0;
};

struct collect_state {
  unstruct_mesh* mesh;
  std::vector<interface_quad>* out;
  const hexa_side_table* sides;
  // add_interface_quad reads this without a null test, so it must be set before the enumeration
  // starts.
  const coupling_nodes* coupled = nullptr;
  std::size_t next_hexa = 0;  // the hexahedra come in the table's order
};

// A face known to have its element alone on it.
void add_interface_quad(collect_state* s, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* const face[4] = {a, b, c, d};
  if (s->coupled->joins(face)) return;
  interface_quad q;
  vec3 p[4];
  for (int k = 0; k < 4; ++k) {
    q.c[k] = face[k];
    face[k]->get_double(p[k]);
  }
  // The key is taken from the positions at collection time; corners moved later do not change a
  // face's place in the list.
  q.quad_flatness = quad_flatness(p);
  s->out->push_back(q);
}

// Face f of owner (as the side table numbers it), listed a, b, c, d: collected when the face
// search finds the owner alone on it.
void offer_face(collect_state* s, element* owner, int f, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  // A negative answer means that the table does not settle the face; the incidence search then
  // decides, and a count of one is the owner itself.
  int alone = s->sides->alone_on_face(owner, f);
  if (alone < 0) {
    base_vertex* const face[4] = {a, b, c, d};
    element* found[4];
    alone = find_incident_elements(4, face, 4, found, nullptr) == 1;
  }
  if (alone) add_interface_quad(s, a, b, c, d);
}

// Faces are passed in tensor order, with diagonals between entries 0-3 and 1-2. The pyramid base
// runs around its rim, so its last two vertices are swapped: 0, 1, 3, 2 has the diagonals v0-v2
// and v1-v3. Triangular sides are not offered.
void collect_faces_cb(element* e, void* user) {
  auto* s = static_cast<collect_state*>(user);
  base_vertex* const* v = e->verts();
  switch (e->type()) {
    case QUAD_4: offer_face(s, e, 0, v[0], v[1], v[2], v[3]); break;
    case HEXA_8: {
      // Side f of the two-walk search is face f here; a side with the hexahedron alone on it is
      // what a search of that face would count as one.
      static constexpr int faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5},
                                          {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
      element* sides[6][4];
      int counts[6];
      const std::size_t i = s->next_hexa++;
      // The running index avoids a lookup as long as the enumeration follows the table. The
      // comparison guards that assumption, and a mismatch falls back to the lookup by element.
      if (i < s->sides->n_hexas() && s->sides->hexa(i) == e)
        s->sides->side_elements_at(i, sides, counts);
      else
        s->sides->side_elements(e, sides, counts);
      for (int f = 0; f < 6; ++f)
        if (counts[f] == 1) add_interface_quad(s, v[faces[f][0]], v[faces[f][1]], v[faces[f][2]], v[faces[f][3]]);
      break;
    }
    case PENTA_6:
      offer_face(s, e, 0, v[0], v[1], v[3], v[4]);
      offer_face(s, e, 1, v[1], v[2], v[4], v[5]);
      offer_face(s, e, 2, v[2], v[0], v[5], v[3]);
      break;
    case PYRA_5: offer_face(s, e, 0, v[0], v[1], v[3], v[2]); break;
    default: break;
  }
}

// Gives -1 for a mesh without elements, so that the driver's first new number, one higher, is 0.
int max_element_number(unstruct_mesh* mesh) {
  int mx = -1;
  for (int type = 1; type < N_ELEMENT_TYPES; ++type)
    (void)mesh->enumerate_elements(
        type, [](element* e, void* u) { *static_cast<int*>(u) = std::max(*static_cast<int*>(u), e->number()); }, &mx);
  return mx;
}

// A triangle without area has no normal; it yields 0, the value of a right-angled fold, instead of
// a division by zero.
double fold_cosine(const vec3& n1, const vec3& n2) {
  const double l = n1.length() * n2.length();
  return l > 0.0 ? n1.dot(n2) / l : 0.0;
}

struct apex_merge_context {
  unstruct_mesh* mesh;
  collapse_opts opts;
  tet_quality_ops ops;
  int merges = 0;
};

void mark_interior_apex(element* e, void* user) {
  base_vertex* apex = e->vert(4);
  // An apex shared by several pyramids is counted once, through its mark. This relies on all
  // vertex marks having been cleared beforehand.
  if (apex->dim() != 3 || apex->mark() == 1) return;
  apex->set_mark(1);
  *static_cast<int*>(user) += 1;
}

// Of the tetrahedron's marked vertices, the two closest merge when the tetrahedron is poor.
void merge_close_apexes(element* t, void* user) {
  auto* ctx = static_cast<apex_merge_context*>(user);
  // Collapses happen while this enumeration is running, so the element is tested for still having
  // its vertices before they are read.
  if (t->type() != TETRA_4 || !t->vert(0)) return;
  base_vertex* marked[4];
  int n = 0;
  for (int k = 0; k < 4; ++k)
    if (t->vert(k)->mark() == 1) marked[n++] = t->vert(k);
  if (n < 2) return;
  vec3 q[4];
  for (int k = 0; k < 4; ++k) t->vert(k)->get_double(q[k]);
  const vec3* qp[4] = {&q[0], &q[1], &q[2], &q[3]};
  // Inverted tetrahedra have a negative quality if the measure is signed, and would then pass as
  // poor too; only values of 0.05 and up are left alone.
  if (tet_shape_quality_cb(qp) >= 0.05) return;
  int bi = 0, bj = 1;
  double best = -1.0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      vec3 a, b;
      marked[i]->get_double(a);
      marked[j]->get_double(b);
      const double d = a.dist(b);
      // The negative start value makes the first pair win by default, and the strict comparison
      // keeps the earlier pair on a tie. Distances 0.4 for (0,1), 0.2 for (0,2) and 0.2 for (1,2)
      // select marked vertices 0 and 2.
      if (best < 0.0 || d < best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  // Each attempt works on its own copy, since check_collapse gets a non-const pointer and the
  // shared settings must stay the same for the next tetrahedron.
  collapse_opts opts = ctx->opts;
  base_vertex* kept = check_collapse(marked[bi], marked[bj], ctx->mesh, &opts, nullptr);
  if (!kept) return;
  (void)ModifyAdjacentEdges(kept, 1, 0x80010, nullptr, ctx->mesh, &vertex_triangle_quality, &ctx->ops, 0, nullptr, 0);
  // Without its mark the surviving vertex takes no part in later merges of this sweep, which keeps
  // a chain of close apexes from shrinking into one point.
  kept->set_mark(0);
  ctx->merges += 1;
}

}  // namespace

int merge_pyramid_apexes(unstruct_mesh* mesh, printer_fn printer) {
  (void)mesh->enumerate_vertices([](base_vertex* v, void*) { v->set_mark(0); }, nullptr);
  int apexes = 0;
  (void)mesh->enumerate_elements(PYRA_5, &mark_interior_apex, &apexes);
  // Without an interior apex nothing is edited and no count is printed.
  if (apexes == 0) return 0;
  apex_merge_context ctx{mesh, collapse_opts(), tet_quality_ops(), 0};
  ctx.opts.min_quality = 0.05f;
  ctx.opts.flags = 0x80400;
  ctx.opts.bad_quality = 1e-6f;
  // Points into ctx itself, so ctx must not be copied or moved while these options are in use.
  ctx.opts.quality_ops = &ctx.ops;
  ctx.opts.zip_prisms = 1;
  ctx.opts.which_pos = -1;
  (void)mesh->enumerate_elements(TETRA_4, &merge_close_apexes, &ctx);
  printer("Create pyramids: %d pyramid apexes merged \n", ctx.merges);
  return ctx.merges;
}

// Each diagonal cuts the quad into two triangles whose normals are compared; the worse cosine
// counts. A unit square gives 1. With corner 3 lifted by 1, diagonal 0-3 gives 0.5 and diagonal
// 1-2 about 0.58, so the key is 0.5. A flat quad with a reentrant corner gets -1, because one of
// its triangles turns the other way.
float quad_flatness(const vec3 c[4]) {
  const double k03 = fold_cosine((c[3] - c[0]).cross(c[1] - c[0]), (c[2] - c[0]).cross(c[3] - c[0]));
  const double k12 = fold_cosine((c[1] - c[2]).cross(c[0] - c[2]), (c[3] - c[2]).cross(c[1] - c[2]));
  return float(std::min(k03, k12));
}

std::vector<interface_quad> collect_interface_quads(unstruct_mesh* mesh) {
  std::vector<interface_quad> out;
  const hexa_side_table sides(*mesh);
  const coupling_nodes coupled(mesh);
  // The state holds bare pointers to the table, the couplings and the result, all locals that
  // outlive the enumerations below.
  collect_state s{mesh, &out, &sides, &coupled};
  for (int type : {QUAD_4, HEXA_8, PENTA_6, PYRA_5}) (void)mesh->enumerate_elements(type, &collect_faces_cb, &s);
  // Equal keys keep the order of collection, so a run repeats exactly.
  std::stable_sort(out.begin(), out.end(),
                   [](const interface_quad& a, const interface_quad& b) { return a.quad_flatness < b.quad_flatness; });
  return out;
}

namespace {

// Looks at incident elements of all types, so a marked pyramid, prism or surface element makes its
// neighbours grow as much as a tetrahedron does. One shared vertex is enough.
bool touches_marked(element* e) {
  for (int k = 0; k < e->n_verts(); ++k) {
    element* x = nullptr;
    for (int li = vertex_incidence_first(e->vert(k), x); x; li = vertex_incidence_next(x, li))
      if (x->mark() == 1) return true;
  }
  return false;
}

void set_marks(unstruct_mesh* mesh, const std::vector<int>& types, int value) {
  for (int type : types)
    (void)mesh->enumerate_elements(type, [](element* e, void* u) { e->set_mark(*static_cast<int*>(u)); }, &value);
}

// Grows the marked set by layers over tetrahedra (and surface elements unless tets_only) and
// answers the marked PYRA_5 and TETRA_4 (TRI_3, QUAD_4) elements; empty when nothing grew.
std::vector<element*> grow_marked_layers(unstruct_mesh* mesh, int layers, bool tets_only) {
  std::vector<int> types = {TETRA_4};
  if (!tets_only) {
    types.push_back(TRI_3);
    types.push_back(QUAD_4);
  }
  int total = 0;
  for (int l = 0; l < layers; ++l) {
    // A whole layer is gathered before any mark changes. Marking during the sweep would let
    // elements visited later join through those just added, and one layer could run across the
    // mesh.
    std::vector<element*> grown;
    for (int type : types)
      (void)mesh->enumerate_elements(
          type,
          [](element* e, void* u) {
            if (e->mark() == 0 && touches_marked(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
          },
          &grown);
    if (grown.empty()) break;
    for (element* e : grown) e->set_mark(2);
    for (element* e : grown) e->set_mark(1);
    total += int(grown.size());
  }
  std::vector<element*> out;
  // Seeds alone do not make a list: if no neighbour joined, the answer is empty, which the callers
  // treat as no restriction to listed elements.
  if (total == 0) return out;
  std::vector<int> listed = {PYRA_5, TETRA_4};
  if (!tets_only) {
    listed.push_back(TRI_3);
    listed.push_back(QUAD_4);
  }
  for (int type : listed)
    (void)mesh->enumerate_elements(
        type,
        [](element* e, void* u) {
          if (e->mark() == 1) static_cast<std::vector<element*>*>(u)->push_back(e);
        },
        &out);
  return out;
}

// Queues with the measure and fresh ratios for the listed elements.
struct measured_queues {
  unstruct_mesh* mesh;
  // Follows fn alone, not the list: with a measure and an empty list no ratios are set up here,
  // yet the queues are still removed at the end.
  bool active = false;
  ratio_callback_scope scope;
  measured_queues(unstruct_mesh* m, custom_ratio_fn fn, const std::vector<element*>& listed)
      : mesh(m), scope(fn) {
    if (fn && !listed.empty()) {
      (void)init_element_ratios(m, &myprintf, nullptr, nullptr, nullptr, 0.3f, fn, 0);
      for (element* e : listed) (void)update_element_ratio(e);
    }
    active = fn != nullptr;
  }
  ~measured_queues() {
    // The destructor body runs before the members are destroyed, so the queues go while the ratio
    // callback is still installed.
    if (active) remove_mesh_queues(mesh);
  }
  measured_queues(const measured_queues&) = delete;
  measured_queues& operator=(const measured_queues&) = delete;
};

// The sign of s tells whether surface elements may change, the hundreds give the layers and the
// rest the measure. So -203 means two layers, skew and aspect, surface free; 1 means aspect ratio
// over the whole mesh with the surface frozen.
void smooth_before(unstruct_mesh* mesh, int s) {
  const std::vector<interface_quad> faces = collect_interface_quads(mesh);
  if (faces.empty()) return;
  const int layers = std::abs(s) / 100;
  std::vector<element*> listed;
  if (layers >= 2) {
    std::vector<int> cleared = {TETRA_4, PYRA_5};
    if (s < 0) {
      cleared.push_back(TRI_3);
      cleared.push_back(QUAD_4);
    }
    set_marks(mesh, cleared, 0);
    for (const auto& f : faces) {
      element* found[4];
      // Asked again for each face, because improving the corners of earlier faces edits the
      // tetrahedra.
      if (find_incident_elements(4, f.c, 4, found, nullptr) != 1) continue;
      element* owner = found[0];
      if (owner->mark() == 1 || quad_face_taken(owner, f.c, -1)) continue;
      improve_quad_corners(f.c, mesh, 0);
      // Only a face already matched by two triangles of the tetrahedra makes its owner a seed. The
      // seeds count as the first layer, hence layers - 1 in the call that grows them.
      if (quad_has_triangle_pair(f.c)) owner->set_mark(1);
    }
    listed = grow_marked_layers(mesh, layers - 1, false);
    set_marks(mesh, cleared, 0);
  }
  element_selector sel;
  // Hands over a raw pointer into listed, so the vector must stay alive and unresized until
  // smooth_volume has returned.
  if (!listed.empty()) sel.set_listed(int(listed.size()), listed.data());
  measured_queues mq(mesh, pyramid_measure(std::abs(s) % 100, false), listed);
  sel.freeze_type(HEXA_8);
  sel.freeze_type(PENTA_6);
  if (s > 0) {
    sel.freeze_type(QUAD_4);
    sel.freeze_type(TRI_3);
  }
  smooth_volume(mesh, 0.3f, 20, SMOOTH_COLLAPSE, &sel, 0.01f, &myprintf, 0.0f, 0, smoother_default_nproc, 0.5f,
                nullptr);
}

}  // namespace

int build_interface_pyramids(unstruct_mesh* mesh, int display, printer_fn printer, int steps, int smooth_before_code,
                             int best_ratio, int orientation_check, int apex_merging) {
  printer_fn p = printer ? printer : &myprintf;
  if (smooth_before_code != 0) smooth_before(mesh, smooth_before_code);
  // Collected afresh, since the smoothing beforehand may have edited the mesh that an earlier list
  // described.
  const std::vector<interface_quad> faces = collect_interface_quads(mesh);
  std::vector<element*> layered;
  if (!faces.empty()) {
    pyramid_context ctx;
    ctx.mesh = mesh;
    ctx.printer = p;
    ctx.display = display;
    ctx.best_ratio = best_ratio;
    ctx.next_number = max_element_number(mesh) + 1;
    // Codes 1 to 99 only tune each apex height, so the final smoothing is switched off: code 5
    // with 30 steps gives 0. Codes from 100 on need smoothing: 205 with 0 steps gives 20, while 30
    // stays 30. Negative codes keep the steps as given and collect no pyramids.
    if (best_ratio >= 1 && best_ratio <= 99) steps = 0;
    if (steps <= 0 && best_ratio >= 100) steps = 20;
    ctx.collect = steps > 0 && best_ratio > 0;
    // Pass 0 includes every face with one side to fill; a surface quad with tetrahedra on both
    // sides waits for pass 1, which splits it, gives each side its pyramid and merges it again.
    std::vector<char> done(faces.size(), 0);
    bool two_sided_seen = false;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && !two_sided_seen) break;
      for (std::size_t i = 0; i < faces.size(); ++i) {
        if (done[i]) continue;
        base_vertex* const* c = faces[i].c;
        element* found[4];
        // Earlier inclusions change the mesh, so the count from collection time cannot be relied
        // on; a face that has gained a second element needs no pyramid.
        if (find_incident_elements(4, c, 4, found, nullptr) != 1) continue;
        element* owner = found[0];
        const bool two_sided = owner->type() == QUAD_4 && quad_is_two_sided(owner, c);
        if (two_sided && pass == 0) {
          two_sided_seen = true;
          continue;
        }
        if (!two_sided && pass == 1) continue;
        // Set before the attempt, so a face that include_quad gives up on is not tried again in
        // pass 1.
        done[i] = 1;
        if (!two_sided) {
          include_quad(owner, c, ctx, 0, display);
          continue;
        }
        base_vertex* dups[4] = {};
        element* temporary = split_two_sided_quad(owner, c, dups, ctx);
        include_quad(owner, c, ctx, 0, display);
        // A null temporary leaves no second side to fill and nothing to merge. Otherwise the merge
        // has to come last, because the second inclusion works on the duplicate corners.
        if (temporary) {
          include_quad(temporary, dups, ctx, 0, display);
          merge_split_quad(temporary, c, dups, mesh);
        }
      }
    }
    // The inclusions edit the tetrahedra as they go: their mesh is checked and repaired after
    // them (open faces get repair triangles of family 0). The check belongs to the smoother
    // mesh; another store is left as the inclusions made it.
    if (auto* sm = dynamic_cast<smoother_mesh*>(mesh))
      (void)check_mesh(sm, display ? 2 : 0, 1e-4, 1, 1, 1, 0, p, nullptr, nullptr, nullptr, nullptr);
    const int layers = std::abs(best_ratio) / 100;
    if (ctx.collect && !ctx.pyramids.empty() && layers >= 2) {
      // Old marks would act as extra seeds, so they are cleared first; the new pyramids are then
      // the only tetrahedra or pyramids marked. Code 205 gives two layers: the pyramids and one
      // ring of tetrahedra touching them.
      set_marks(mesh, {TETRA_4, PYRA_5}, 0);
      for (element* e : ctx.pyramids) e->set_mark(1);
      layered = grow_marked_layers(mesh, layers - 1, true);
      set_marks(mesh, {TETRA_4, PYRA_5}, 0);
    }
  }
  int collapse = 0;
  if (env_int("MORVIK_COLLAPSE_PYRA_APEXES", &collapse) && collapse != 0) {
    // Overrides the settings above, even a step count of 0 from a ratio code or from the command:
    // 0 becomes 8, while 30 stays 30.
    steps = std::max(steps, 8);
    apex_merging = 1;
    orientation_check = 1;
  }
  if (steps != 0) {
    element_selector sel;
    if (!layered.empty()) {
      // The list arrives grouped by type, pyramids first; it is put into order of element number
      // before the selector receives it.
      std::stable_sort(layered.begin(), layered.end(),
                       [](element* a, element* b) { return a->number() < b->number(); });
      sel.set_listed(int(layered.size()), layered.data());
    }
    // Must live until smooth_volume returns, as its destructor takes away both the queues and the
    // callback. A ratio code of 0 gives a null measure, which leaves the smoother without a
    // callback.
    measured_queues mq(mesh, best_ratio != 0 ? pyramid_measure(std::abs(best_ratio) % 100, false) : nullptr, layered);
    // With these four types frozen, the tetrahedra and pyramids are what is left for the smoothing
    // to change.
    sel.freeze_type(QUAD_4);
    sel.freeze_type(HEXA_8);
    sel.freeze_type(PENTA_6);
    sel.freeze_type(TRI_3);
    int flags = SMOOTH_COLLAPSE | SMOOTH_REFINE;
    if (apex_merging) flags |= SMOOTH_APEX_COLLAPSE;
    smooth_volume(mesh, 0.3f, steps, flags, &sel, 0.01f, &myprintf, 0.0f, 0, smoother_default_nproc, 0.5f, nullptr);
  }
  if (apex_merging) {
    const int merged = merge_pyramid_apexes(mesh, p);
    // A collapse changes the shape of the elements around it, so a single merge turns the
    // orientation pass on even when it was not requested.
    if (merged != 0) orientation_check = 1;
  }
  if (orientation_check)
    for (int type : {TETRA_4, HEXA_8, PENTA_6, PYRA_5})
      (void)mesh->enumerate_elements(type, [](element* e, void*) { (void)e->fix_orientation(1); }, nullptr);
  return 0;
}

int create_pyramids(int argc, char** argv, FILE*, printer_fn printer) {
  printer_fn p = printer ? printer : &myprintf;
  if (argc == 0) {
    p("create the pyramids at the interface between a hex mesh and a tet mesh\n");
    return 1;
  }
  const char* name = argv[0] ? argv[0] : "create_pyramids";
  // Defaults, changed first by the command words, where the last one wins, and then by the two
  // environment variables read after the loop.
  int display = 0, steps = 30, before = 0, best = 0, orient = 0, merge = 0;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "-graphics")) {
      display = 1;
    } else if (!std::strcmp(w, "-no_smooth")) {
      steps = 0;
    } else if (!std::strcmp(w, "-n_smoothing_steps") || !std::strcmp(w, "-get_best_ratio")) {
      int v = 0;
      if (i + 1 >= argc || !scan_int(argv[i + 1], &v)) {
        print_pyramid_usage(p, name);
        return 1;
      }
      // Steps over the value, so a negative number such as -205 is not taken for an unknown word.
      ++i;
      // The second character tells the two words apart: n for the step count, g for the ratio
      // code.
      if (w[1] == 'n')
        steps = v;
      else
        best = v;
    } else if (!std::strcmp(w, "-sm_before")) {
      // As a code, 1 has no layers, so the whole mesh is smoothed by aspect ratio.
      before = 1;
    } else if (!std::strcmp(w, "-chk_vol_orient")) {
      orient = 1;
    } else if (!std::strcmp(w, "-collapse_apexes")) {
      merge = 1;
    } else if (!std::strcmp(w, "-freeze_sfmesh")) {
      // accepted: the surface is frozen in the final smoothing in any case
    } else {
      // Words are checked before the driver is called, so a bad one leaves the mesh as it was,
      // whatever valid words came before it.
      print_pyramid_usage(p, name);
      return 1;
    }
  }
  (void)env_int("MORVIK_SMOOTH_PYRAMIDS_BEST_RATIO", &best);
  (void)env_int("MORVIK_SMOOTH_BEFORE_PYRAMIDS_BEST_RATIO", &before);
  if (!smooth_target_mesh) {
    p("no mesh to create pyramids in\n");
    return 1;
  }
  return build_interface_pyramids(smooth_target_mesh, display, p, steps, before, best, orient, merge);
}

}  // namespace gridbrick
