// The closing step of the body-fitted mode: local mends of what the passes left broken, then the
// validity audit that decides whether the mesh may be written.
#include "cartesian/modes/bodyfit/mesh_closure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cartesian/convert/tetra_fill.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/cavity_fill.h"
#include "cartesian/fitting/coupled_unfolding.h"
#include "cartesian/fitting/degenerate_elements.h"
#include "cartesian/fitting/face_pyramid_repair.h"
#include "cartesian/fitting/shape_relaxation.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/fitting/wall_fit.h"
#include "cartesian/dual/fold_untangle.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/octree/couplings.h"
#include "mesh/element.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_max_corners = 8;
// Sweeps of the relaxation of poorly shaped elements' inner vertices.
constexpr int k_shape_sweeps = 8;
// How far the untangling of the dual road may take a wall vertex off the geometry, in the
// distance to its nearest corner: no farther than that corner, so it passes no neighbour and the
// wall stays within its smallest cells of the body.
constexpr double k_wall_untangle_share = 1.0;

bool element_folded(const element* e) {
  const int n = e->n_verts();
  if (e->topo_dim() != 3 || n > k_max_corners) return false;
  vec3 c[k_max_corners];
  for (int i = 0; i < n; ++i) c[i] = e->vert(i)->position();
  return !volume_corners_positive(e->type(), c);
}

// The first element of the dimension holding all n nodes, or null.
element* element_holding(base_vertex* const* nodes, int n, int dim) {
  element* e;
  for (int i = vertex_incidence_first(nodes[0], e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == dim && holds_all(e, nodes, n)) return e;
  return nullptr;
}

// The faces of one side of a coupling, as node lists of 3 or 4.
struct side_faces {
  std::vector<base_vertex*> nodes;  // 4 per face, the fourth null for a triangle
  [[nodiscard]] int n_faces() const { return static_cast<int>(nodes.size() / 4); }
  [[nodiscard]] base_vertex* const* face(int f) const { return nodes.data() + 4 * f; }
  [[nodiscard]] int size(int f) const { return face(f)[3] ? 4 : 3; }
};

// A structured side: an ni x nj grid of nodes, node (i, j) at i + ni * j. Its faces' corners are
// listed as a quadrilateral holds them, bit-coded (the cycle runs 0 1 3 2): a shell made on a face
// listed round its cycle is twisted across its diagonal, covers no face of its element and takes
// no cap of the hole fill.
side_faces grid_side(base_vertex** grid, int ni, int nj) {
  side_faces s;
  for (int j = 0; j + 1 < nj; ++j)
    for (int i = 0; i + 1 < ni; ++i)
      s.nodes.insert(s.nodes.end(), {grid[i + ni * j], grid[i + 1 + ni * j], grid[i + ni * (j + 1)], grid[i + 1 + ni * (j + 1)]});
  return s;
}

// A side of faces: the items run round their faces (a triangle's fourth slot empty), and are
// listed bit-coded as grid_side lists them.
side_faces listed_side(base_vertex** slots, int n) {
  side_faces s;
  s.nodes.reserve(4 * static_cast<std::size_t>(n));
  for (int f = 0; f < n; ++f) {
    base_vertex* const* v = slots + 4 * f;
    if (v[3]) s.nodes.insert(s.nodes.end(), {v[0], v[1], v[3], v[2]});
    else s.nodes.insert(s.nodes.end(), {v[0], v[1], v[2], nullptr});
  }
  return s;
}

bool side_complete(const side_faces& s) {
  for (int f = 0; f < s.n_faces(); ++f) {
    for (int k = 0; k < s.size(f); ++k)
      if (!s.face(f)[k]) return false;
    if (!element_holding(s.face(f), s.size(f), 3)) return false;
  }
  return s.n_faces() > 0;
}

bool side_empty(const side_faces& s) {
  for (int f = 0; f < s.n_faces(); ++f) {
    bool whole = true;
    for (int k = 0; k < s.size(f); ++k) whole = whole && s.face(f)[k];
    if (whole && element_holding(s.face(f), s.size(f), 3)) return false;
  }
  return true;
}

// The family of a shell on the other side's faces (they are the boundary being replaced), or 0.
int family_of_shells(const side_faces& s) {
  for (int f = 0; f < s.n_faces(); ++f) {
    bool whole = true;
    for (int k = 0; k < s.size(f); ++k) whole = whole && s.face(f)[k];
    if (!whole) continue;
    if (element* e = shell_on(s.face(f), s.size(f))) return e->id();
  }
  return 0;
}

void cover_side(unstruct_mesh& uns, const side_faces& s, int family) {
  for (int f = 0; f < s.n_faces(); ++f) {
    const int n = s.size(f);
    if (shell_on(s.face(f), n)) continue;
    element* shell = create_shell_element(uns, n == 4 ? QUAD_4 : TRI_3, s.face(f), family);
    if (family == 0 && repair_hooks().closest_surface_family) (void)repair_hooks().closest_surface_family(repair_hooks().context, shell);
    for (int k = 0; k < n; ++k)
      if (s.face(f)[k]->dim() == 3) s.face(f)[k]->set_dim(2);
  }
}

std::vector<vec3> vertex_positions(unstruct_mesh& uns, std::vector<base_vertex*>& vertices) {
  vertices.clear();
  (void)uns.enumerate_vertices(append_vertex, &vertices);
  std::vector<vec3> at;
  at.reserve(vertices.size());
  for (base_vertex* v : vertices) at.push_back(v->position());
  return at;
}

// The centre of the element at a file position of the view.
bool element_centre(const mesh_view& view, long item, vec3& out) {
  for (const mesh_view::section& s : view.sections) {
    if (item >= s.size()) {
      item -= s.size();
      continue;
    }
    const int n = element_type_nodes(s.type);
    vec3 c;
    int used = 0;
    for (int k = 0; k < n; ++k) {
      const int node = s.nodes[static_cast<std::size_t>(item * n + k)];
      if (node < 0 || node >= static_cast<int>(view.nodes.size())) continue;
      c += view.nodes[static_cast<std::size_t>(node)];
      ++used;
    }
    if (used == 0) return false;
    out = c * (1.0 / used);
    return true;
  }
  return false;
}

struct named_check {
  const char* name;
  const char* what;
  audit_count mesh_audit::*count;
  bool elements;  // the numbers are element positions (else nodes or couplings)
};

// How far from the geometry a wall vertex may stay, in the longest edge of its wall faces.
constexpr double k_wall_fit_bar = 1.5;

const named_check k_checks[] = {
    {"bad_element_nodes", "elements naming no node", &mesh_audit::bad_element_nodes, true},
    {"non_positive", "inverted or flat volume elements", &mesh_audit::non_positive, true},
    {"collapsed", "collapsed volume elements (volume negligible against their size)", &mesh_audit::collapsed, true},
    {"negative_face_pyramids", "elements with a face turned against their centre (face pyramid not positive)",
     &mesh_audit::negative_face_pyramids, true},
    {"open_faces", "elements with an open face", &mesh_audit::open_faces, true},
    {"hanging_faces", "elements with an unjoined level step", &mesh_audit::hanging_faces, true},
    {"overshared_faces", "elements with a face on three elements", &mesh_audit::overshared_faces, true},
    {"same_side_faces", "elements overlapping a neighbour", &mesh_audit::same_side_faces, true},
    {"coincident_faces", "elements meeting a neighbour across a slit of zero thickness", &mesh_audit::coincident_faces,
     true},
    {"coupling_nodes", "couplings naming no node", &mesh_audit::coupling_nodes, false},
    {"stale_couplings", "couplings whose sides do not match", &mesh_audit::stale_couplings, false},
    {"orphan_shells", "shells on no volume element", &mesh_audit::orphan_shells, true},
    {"unused_nodes", "nodes on no volume element", &mesh_audit::unused_nodes, false},
    {"unnamed_family", "elements of an unnamed family", &mesh_audit::unnamed_family, true},
};

int folded_around(const base_vertex* v) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (element_folded(e)) ++n;
  return n;
}

// The centre of the elements around an inner vertex.
vec3 centre_around(const base_vertex* v) {
  vec3 c;
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    vec3 m;
    e->centroid(m);
    c += m;
    ++n;
  }
  return n ? c * (1.0 / n) : v->position();
}

// Whether a shell lies on one of the volume element's faces.
bool has_shell_face(element* e) {
  struct probe {
    bool found = false;
  } p;
  (void)e->enumerate_faces([](base_vertex** face, int n, void* u) {
    auto* q = static_cast<probe*>(u);
    if (!q->found && shell_on(face, n)) q->found = true;
    return 0;
  }, &p);
  return p.found;
}

// The nodes a coupling names, coarse and fine (unsorted, repeats kept).
void collect_coupled_vertices(coupling_info* c, void* user) {
  auto* out = static_cast<std::vector<base_vertex*>*>(user);
  for (int i = 0, n = c->n_coarse_entries(); i < n; ++i)
    if (c->coarse[i]) out->push_back(c->coarse[i]);
  for (int i = 0, n = c->n_fine_entries(); i < n; ++i)
    if (c->fine[i]) out->push_back(c->fine[i]);
}

// The shipped filler as the run names it (CAVFILL_BIN, else the installation's or the one beside
// this program); none when it cannot be named, and the cavities no one vertex fills stay.
cavity_filler bodyfit_cavity_filler(const CartMesh& mesh) {
  cavity_filler f;
  // A filler that cannot be named is no error of the run: the cavities stay as they were.
  const int muted = messages_muted;
  set_messages_enabled(0);
  const filler_program p = filler_program_for(mesh, mesh.settings.use_pm_cavfill ? 1 : 0, std::getenv("CAVFILL_BIN"));
  messages_muted = muted;
  if (p.ok && p.shipped) f.words = p.words;
  return f;
}

// The numbers of the elements the audit keeps under each check a filled cavity can mend: broken
// volume elements (inverted, collapsed, a face turned against their centre, overlapping a
// neighbour, a face on three) and those with an open face (the void beyond it is filled with them).
std::vector<long> cavity_mendable_items(const mesh_audit& a) {
  std::vector<long> items;
  for (const audit_count* c : {&a.non_positive, &a.collapsed, &a.negative_face_pyramids, &a.same_side_faces,
                               &a.overshared_faces, &a.open_faces})
    items.insert(items.end(), c->first.begin(), c->first.end());
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Whether the audit kept every number of the checks cavity_mendable_items reads.
bool cavity_mendable_complete(const mesh_audit& a) {
  for (const audit_count* c : {&a.non_positive, &a.collapsed, &a.negative_face_pyramids, &a.same_side_faces,
                               &a.overshared_faces, &a.open_faces})
    if (static_cast<long>(c->first.size()) < c->n) return false;
  return true;
}

long cavity_mendable_count(const mesh_audit& a) {
  return a.non_positive.n + a.collapsed.n + a.negative_face_pyramids.n + a.same_side_faces.n + a.overshared_faces.n +
         a.open_faces.n;
}

// The elements at the given file positions (sorted), in file order.
std::vector<element*> elements_at_positions(unstruct_mesh& uns, const std::vector<long>& items) {
  struct walk {
    const std::vector<long>* items;
    std::vector<element*> found;
    long at = 0;
    std::size_t next = 0;
  } w{&items, {}, 0, 0};
  (void)enumerate_elements_in_write_order(
      &uns, nullptr, nullptr, 0,
      [](element* e, void* user) {
        auto& c = *static_cast<walk*>(user);
        while (c.next < c.items->size() && (*c.items)[c.next] < c.at) ++c.next;
        if (c.next < c.items->size() && (*c.items)[c.next] == c.at) c.found.push_back(e);
        ++c.at;
      },
      &w);
  return w.found;
}

}  // namespace

int mend_audited_elements(unstruct_mesh& uns, mesh_view& view, mesh_audit& a, const audit_options& options,
                          const cavity_filler* filler) {
  // Enough numbers to take every element a broken mesh of this road has in practice; a mesh
  // broken in more places gets more rounds.
  constexpr int k_keep = 4096;
  constexpr int k_rounds = 3;
  int mended = 0;
  for (int round = 0; round < k_rounds; ++round) {
    const long before = cavity_mendable_count(a);
    if (before == 0) break;
    // The audit at hand names them all when it kept every number of those checks; else one that
    // keeps more is made.
    std::vector<long> items;
    if (cavity_mendable_complete(a)) {
      items = cavity_mendable_items(a);
    } else {
      audit_options all = options;
      all.keep = k_keep;
      items = cavity_mendable_items(audit_mesh(view, all));
    }
    std::vector<element*> seeds = elements_at_positions(uns, items);
    seeds.erase(std::remove_if(seeds.begin(), seeds.end(), [](const element* e) { return e->topo_dim() != 3; }),
                seeds.end());
    if (seeds.empty()) break;
    std::vector<element*> left;
    cavity_fill_options voids;
    voids.open_inside = true;
    const cavity_fill_counts counts = fill_element_cavities(uns, seeds, 3, &left, filler, voids);
    if (counts.cavities == 0) break;
    std::string error;
    if (mesh_view_from_mesh(uns, view, &error) != 0) {
      message_printer()("Error: the body-fitted mesh cannot be checked after its cavities were filled: %s\n",
                        error.c_str());
      return -1;
    }
    a = audit_mesh(view, options);
    mended += static_cast<int>(seeds.size() - left.size());
    message_printer()("Num. of broken elements replaced by filled cavities = %d (%d cavities, %d by the tetrahedral "
                      "filler)\n",
                      static_cast<int>(seeds.size() - left.size()), counts.cavities, counts.by_filler);
    if (cavity_mendable_count(a) >= before) break;
  }
  return mended;
}

int relax_folded_inner_vertices(unstruct_mesh& uns) {
  // The nodes of couplings stay: they are where their coarse faces put them.
  (void)uns.enumerate_vertices(clear_vertex_mark, nullptr);
  char one = 1;
  uns.enumerate_couplings(coupling_mark_vertices, &one);
  int moved = 0;
  std::vector<element*> folded;
  for (int sweep = 0; sweep < 8; ++sweep) {
    folded.clear();
    (void)uns.enumerate_elements(0, [](element* e, void* u) {
      if (element_folded(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
    }, &folded);
    int changed = 0;
    for (element* e : folded)
      for (int k = 0; k < e->n_verts(); ++k) {
        base_vertex* v = e->vert(k);
        if (v->mark() != 0 || v->dim() != 3) continue;
        const int before = folded_around(v);
        if (before == 0) continue;
        // Towards the centre of its elements, else away from the other corners of this folded
        // one (an apex under its warped base).
        const vec3 p = v->position(), c = centre_around(v);
        vec3 o;
        for (int i = 0; i < e->n_verts(); ++i)
          if (e->vert(i) != v) o += e->vert(i)->position() * (1.0 / (e->n_verts() - 1));
        const vec3 to[] = {c, c * 0.5 + p * 0.5, c * 0.25 + p * 0.75, p + (p - o) * 0.1, p + (p - o) * 0.25};
        for (const vec3& x : to) {
          v->set_position(x);
          if (folded_around(v) < before) {
            ++changed;
            break;
          }
          v->set_position(p);
        }
      }
    moved += changed;
    if (changed == 0) break;
  }
  return moved;
}

int count_folded_volume_elements(unstruct_mesh& uns, int threads) {
  return static_cast<int>(count_over_elements(elements_of_types(uns, ~0u), threads,
                                              [](const element* e) { return element_folded(e) ? 1 : 0; }));
}

int untangle_while_improving(unstruct_mesh& uns, int passes, int threads) {
  int left = count_folded_volume_elements(uns, threads);
  std::vector<base_vertex*> vertices;
  // The untangling moves any node; those of hanging-node couplings go back where they were (on
  // their coarse edges and faces), and a round is judged with them there.
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled_vertices, &coupled);
  std::sort(coupled.begin(), coupled.end());
  coupled.erase(std::unique(coupled.begin(), coupled.end()), coupled.end());
  std::vector<vec3> coupled_at;
  coupled_at.reserve(coupled.size());
  for (const base_vertex* v : coupled) coupled_at.push_back(v->position());
  for (int round = 0; round < 8 && left > 0; ++round) {
    const std::vector<vec3> before = vertex_positions(uns, vertices);
    fix_inverted_hexas(uns, threads);
    (void)untangle_by_optimisation(uns, 3, std::max(passes, 1));
    for (std::size_t i = 0; i < coupled.size(); ++i) coupled[i]->set_position(coupled_at[i]);
    const int now = count_folded_volume_elements(uns, threads);
    if (now < left) {
      left = now;
      continue;
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i]->set_position(before[i]);
    break;
  }
  return left;
}

int fill_folded_cavities(unstruct_mesh& uns, const cavity_filler* filler, int threads) {
  const std::vector<element*> folded = pick_elements(elements_of_types(uns, ~0u), threads, element_folded);
  if (folded.empty()) return 0;
  std::vector<element*> left;
  const cavity_fill_counts counts = fill_element_cavities(uns, folded, 3, &left, filler);
  if (counts.by_filler > 0)
    message_printer()("Num. of cavities around folded volume elements filled by the tetrahedral filler = %d\n",
                      counts.by_filler);
  return static_cast<int>(folded.size() - left.size());
}

int give_up_folded_boundary_elements(unstruct_mesh& uns, int threads) {
  // The folds are found on the workers; the few folded are asked for a shell face in order.
  std::vector<element*> folded = pick_elements(elements_of_types(uns, ~0u), threads, element_folded);
  folded.erase(std::remove_if(folded.begin(), folded.end(), [](element* e) { return !has_shell_face(e); }), folded.end());
  if (folded.empty()) return 0;
  // Only the faces the deleted elements leave open become shells, all but those a coupling covers
  // (a coupling whose side is now partly gone is settled after).
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  for (element* e : folded)
    for (int i = 0; i < e->n_verts(); ++i) e->vert(i)->set_mark(0);
  char one = 1;
  uns.enumerate_couplings(coupling_mark_vertices, &one);
  for (element* e : folded) (void)delete_mesh_element(uns, e, nullptr);
  repair_pass cover{&uns, 0, nullptr};
  (void)uns.enumerate_elements(0, cover_hexa_faces, &cover);
  return static_cast<int>(folded.size());
}

namespace {

// A coupling's two sides and whether each is whole (a volume element on every face) or gone (on
// none); gone is only looked at when a side is not whole.
struct coupling_sides {
  side_faces coarse, fine;
  bool coarse_whole = false, fine_whole = false, coarse_gone = false, fine_gone = false;
  [[nodiscard]] bool both_whole() const { return coarse_whole && fine_whole; }
  // One side whole and the other gone, or both gone: the coupling goes, the side left covered.
  [[nodiscard]] bool one_sided() const {
    return (coarse_whole && fine_gone) || (fine_whole && coarse_gone) || (coarse_gone && fine_gone);
  }
};

coupling_sides sides_of(coupling_info* c) {
  coupling_sides s;
  const bool faces = c->kind == 1;
  s.coarse = faces ? listed_side(c->coarse, c->nunstruct[0]) : grid_side(c->coarse, c->ncoarse[0], c->ncoarse[1]);
  s.fine = faces ? listed_side(c->fine, c->nunstruct[1]) : grid_side(c->fine, c->nfine[0], c->nfine[1]);
  s.coarse_whole = side_complete(s.coarse);
  s.fine_whole = side_complete(s.fine);
  if (s.both_whole()) return s;
  s.coarse_gone = side_empty(s.coarse);
  s.fine_gone = side_empty(s.fine);
  return s;
}

}  // namespace

int count_partly_open_couplings(unstruct_mesh& uns) {
  int n = 0;
  uns.enumerate_couplings([](coupling_info* c, void* u) {
    const coupling_sides s = sides_of(c);
    if (!s.both_whole() && !s.one_sided()) ++*static_cast<int*>(u);
  }, &n);
  return n;
}

int drop_one_sided_couplings(unstruct_mesh& uns) {
  struct pass {
    unstruct_mesh* uns;
    std::vector<coupling_info*> dropped;
    std::vector<element*> cut;  // volume elements of a side that is partly gone
  } p{&uns, {}, {}};
  int dropped = 0;
  // Each round settles the couplings one of whose sides is whole and the other gone; a side only
  // partly gone loses the rest of its elements, which the next round settles.
  for (int round = 0; round < 4; ++round) {
    p.dropped.clear();
    p.cut.clear();
    uns.enumerate_couplings([](coupling_info* c, void* u) {
      auto& q = *static_cast<pass*>(u);
      const coupling_sides s = sides_of(c);
      if (s.both_whole()) return;
      if (s.one_sided()) {
        if (s.coarse_whole) cover_side(*q.uns, s.coarse, family_of_shells(s.fine));
        if (s.fine_whole) cover_side(*q.uns, s.fine, family_of_shells(s.coarse));
        q.dropped.push_back(c);
        return;
      }
      // The side partly gone opens onto the void through the other side's face.
      const side_faces& partial = s.coarse_whole ? s.fine : s.coarse;
      for (int f = 0; f < partial.n_faces(); ++f) {
        bool whole = true;
        for (int k = 0; k < partial.size(f); ++k) whole = whole && partial.face(f)[k];
        if (!whole) continue;
        if (element* e = element_holding(partial.face(f), partial.size(f), 3)) q.cut.push_back(e);
      }
    }, &p);
    for (coupling_info* c : p.dropped) (void)uns.remove_coupling(c);
    dropped += static_cast<int>(p.dropped.size());
    if (p.cut.empty()) break;
    std::sort(p.cut.begin(), p.cut.end());
    p.cut.erase(std::unique(p.cut.begin(), p.cut.end()), p.cut.end());
    // The faces the deleted elements leave open become shells, all but those a coupling covers.
    (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
    for (element* e : p.cut)
      for (int i = 0; i < e->n_verts(); ++i) e->vert(i)->set_mark(0);
    char one = 1;
    uns.enumerate_couplings(coupling_mark_vertices, &one);
    for (element* e : p.cut) (void)delete_mesh_element(uns, e, nullptr);
    message_printer()("Num. of elements given up where a coupling's side is partly gone = %d\n",
                      static_cast<int>(p.cut.size()));
    repair_pass cover{&uns, 0, nullptr};
    (void)uns.enumerate_elements(0, cover_hexa_faces, &cover);
  }
  return dropped;
}

// Nodes no element holds any more go; a node a coupling names stays, element or not: the audit
// reports such a coupling.
static void delete_unused_vertices(unstruct_mesh& uns) {
  (void)uns.enumerate_vertices(clear_vertex_mark, nullptr);
  char one = 1;
  uns.enumerate_couplings(coupling_mark_vertices, &one);
  (void)uns.enumerate_vertices([](base_vertex* v, void* m) {
    if (v->mark() == 0) delete_loose_vertex(v, m);
  }, &uns);
}

int delete_loose_lower_elements(unstruct_mesh& uns) {
  std::vector<element*> loose;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() == 3 || e->n_verts() == 0) return;
    base_vertex* nodes[k_max_corners * 4];
    const int n = std::min(e->n_verts(), k_max_corners * 4);
    for (int i = 0; i < n; ++i) nodes[i] = e->vert(i);
    if (!element_holding(nodes, n, 3)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &loose);
  for (element* e : loose) (void)delete_mesh_element(uns, e, nullptr);
  delete_unused_vertices(uns);
  return static_cast<int>(loose.size());
}

void mend_face_centre_tetrahedra(unstruct_mesh& uns, int threads) {
  mesh_view view;
  std::string why;
  if (mesh_view_from_mesh(uns, view, &why) != 0) return;  // the check before writing says why
  std::vector<long> bad = elements_with_face_tets_not_positive(view, threads);
  const long before = long(bad.size());
  if (before == 0) return;
  const long after = mend_face_tets(uns, view, std::move(bad)) > 0 ? long(elements_with_face_tets_not_positive(view, threads).size())
                                                                   : before;
  message_printer()("Num. of elements with a face-centre tetrahedron not positive mended = %ld of %ld\n",
                    before - after, before);
}

int refuse_invalid_mesh(unstruct_mesh& uns, const CartMesh* mesh) {
  // Cells pressed flat (collapsed, or thinner than a solver takes) that no move unfolds and no
  // cavity can fill (a zero-area shell leaves no room for a piece on it): given up on the
  // boundary, or merged away at a short edge.
  const int threads = mesh ? mesh->n_threads : 1;
  if (const degenerate_mend_counts d = mend_degenerate_elements(uns, degenerate_volume_elements(uns, threads));
      d.given_up + d.collapsed > 0)
    message_printer()("Num. of flat cells given up to the boundary = %d, merged away at a short edge = %d\n", d.given_up,
                      d.collapsed);
  mesh_view view;
  std::string why;
  if (mesh_view_from_mesh(uns, view, &why) != 0) {
    message_printer()("Error: the body-fitted mesh cannot be checked: %s\n", why.c_str());
    return 1;
  }
  audit_options options;
  options.keep = 3;
  options.threads = threads;
  mesh_audit a = audit_mesh(view, options);
  mend_face_pyramids_and_audit_again(uns, view, a, options);
  if (mesh && cavity_mendable_count(a) > 0) {
    const cavity_filler filler = bodyfit_cavity_filler(*mesh);
    if (mend_audited_elements(uns, view, a, options, filler.words.empty() ? nullptr : &filler) < 0) return 1;
  }
  // A shell on no face of a volume element or a coupling closes nothing (the fills and the last
  // moves can leave one over a face that is no longer there): it goes, and the audit looks again.
  if (a.orphan_shells.n > 0) {
    // The audit kept the first few numbers of each check: when they are all of them, no second
    // audit is needed to name the shells.
    std::vector<long> items = a.orphan_shells.first;
    if (static_cast<long>(items.size()) < a.orphan_shells.n) {
      audit_options all = options;
      all.keep = static_cast<int>(std::min<long>(a.orphan_shells.n, 1 << 20));
      items = audit_mesh(view, all).orphan_shells.first;
    }
    std::sort(items.begin(), items.end());
    const std::vector<element*> shells = elements_at_positions(uns, items);
    for (element* e : shells) (void)delete_mesh_element(uns, e, nullptr);
    delete_unused_vertices(uns);
    message_printer()("Num. of shells on no face of a volume element deleted = %d\n", static_cast<int>(shells.size()));
    if (mesh_view_from_mesh(uns, view, &why) != 0) {
      message_printer()("Error: the body-fitted mesh cannot be checked: %s\n", why.c_str());
      return 1;
    }
    a = audit_mesh(view, options);
  }
  if (a.n_volume == 0) {
    message_printer()("Error: the body-fitted mesh has no volume element; it is not written\n");
    return 1;
  }
  bool bad = false;
  for (const named_check& c : k_checks) {
    const audit_count& n = a.*c.count;
    if (n.n == 0) continue;
    if (!bad) message_printer()("Error: the body-fitted mesh is not valid; it is not written:\n");
    bad = true;
    std::string first;
    for (long item : n.first) {
      char buf[128];
      vec3 centre;
      if (c.elements && element_centre(view, item, centre))
        std::snprintf(buf, sizeof buf, "%s%ld at (%.6g, %.6g, %.6g)", first.empty() ? "" : ", ", item, centre.pt[0],
                      centre.pt[1], centre.pt[2]);
      else
        std::snprintf(buf, sizeof buf, "%s%ld", first.empty() ? "" : ", ", item);
      first += buf;
    }
    message_printer()("  %ld %s (%s; first %s)\n", n.n, c.what, c.name, first.c_str());
  }
  // Sound elements can still bound the wrong body: a wall the fitting left on the staircase, or
  // stretched from a body it could not reach. A wall vertex farther from the geometry than half as
  // much again as the longest edge of its wall faces is no fit of the surface.
  if (mesh) {
    const wall_fit_report off = wall_vertices_off_geometry(*mesh, uns, k_wall_fit_bar, options.keep);
    if (off.n > 0) {
      if (!bad) message_printer()("Error: the body-fitted mesh is not valid; it is not written:\n");
      bad = true;
      std::string first;
      for (const vec3& p : off.first) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s(%.6g, %.6g, %.6g)", first.empty() ? "" : ", ", p[0], p[1], p[2]);
        first += buf;
      }
      message_printer()("  %ld wall nodes off the geometry (farther than %.3g times their longest wall edge; first at %s)\n",
                        off.n, k_wall_fit_bar, first.c_str());
    }
  }
  return bad ? 1 : 0;
}

namespace {

// The closing of the dual road (conformal, or one level throughout).
bool dual_road_closing(const CartMesh& mesh) {
  return mesh.settings.uniform || (mesh.settings.transition_ratio == 2 && mesh.settings.conformal);
}

bool has_couplings(unstruct_mesh& uns) {
  int n = 0;
  uns.enumerate_couplings([](coupling_info*, void* u) { ++*static_cast<int*>(u); }, &n);
  return n > 0;
}

}  // namespace

int close_bodyfit_mesh(CartMesh& mesh, unstruct_mesh& uns) {
  // The last projection moves coarse corners that hanging nodes sit between: back onto their
  // coarse edges and faces, or the fine faces no longer cover the coarse one.
  // The untangling may move them again: a few rounds of both.
  const int threads = mesh.n_threads;
  // Most meshes come here with nothing folded: once a count over the whole mesh has found none,
  // the passes up to the give-up below change nothing, and neither they nor their tests need to
  // look at every element again.
  bool none_folded = false;
  for (int round = 0; round < 3; ++round) {
    interpolate_hanging_nodes(mesh);
    const int left = count_folded_volume_elements(uns, threads);
    if (left == 0) {
      none_folded = true;
      break;
    }
    (void)relax_folded_inner_vertices(uns);
    const int now = untangle_while_improving(uns, mesh.settings.n_untangle, threads);
    if (now < left) message_printer()("Num. of folded volume elements untangled further = %d\n", left - now);
    if (now == left) break;
  }
  // The folds left need a coupled node moved, with its hanging nodes.
  if (!none_folded && count_folded_volume_elements(uns, threads) > 0) {
    if (const int unfolded = unfold_at_couplings(uns).unfolded; unfolded > 0)
      message_printer()("Num. of folded elements unfolded at hanging nodes = %d\n", unfolded);
  }
  // What no move mends is filled again in a cavity around it, before the boundary ones are given up.
  if (!none_folded) {
    const cavity_filler filler =
        count_folded_volume_elements(uns, threads) > 0 ? bodyfit_cavity_filler(mesh) : cavity_filler{};
    if (const int mended = fill_folded_cavities(uns, filler.words.empty() ? nullptr : &filler, threads); mended > 0)
      message_printer()("Num. of folded volume elements replaced by filled cavities = %d\n", mended);
  }
  // Without hanging nodes to keep on their coarse faces (the dual road's mesh), what the
  // smoothing's untangling and the fills left folded is tried by the exact untangling before the
  // boundary ones are given up: each corner projected into where all its corner tetrahedra are
  // positive. The inner corners first, the walls staying on the geometry; then the wall corners
  // too, where a wall curved more than its cells resolve leaves no inner place that unfolds them
  // (a hexahedron split about an apex with seven corners on the wall): they move as little as the
  // unfolding needs, never past their nearest corner.
  if (dual_road_closing(mesh) && !none_folded && count_folded_volume_elements(uns, threads) > 0 && !has_couplings(uns)) {
    untangle_limits limits;
    limits.walls_stay = true;
    (void)untangle_folded_elements(uns, threads, nullptr, limits);
    limits.walls_stay = false;
    limits.wall_move = k_wall_untangle_share;
    if (count_folded_volume_elements(uns, threads) > 0) (void)untangle_folded_elements(uns, threads, nullptr, limits);
  }
  if (!none_folded) {
    if (const int given = give_up_folded_boundary_elements(uns, threads); given > 0)
      message_printer()("Num. of folded boundary elements given up = %d\n", given);
  }
  if (const int dropped = drop_one_sided_couplings(uns); dropped > 0)
    message_printer()("Num. of couplings with one side left dropped = %d\n", dropped);
  if (const int loose = delete_loose_lower_elements(uns); loose > 0)
    message_printer()("Num. of shells on no volume element deleted = %d\n", loose);
  // The dual road leaves thin and flat elements where the minimiser put dual vertices next to the
  // geometry's and where node elements were split about an apex: their inner vertices move apart,
  // once nothing is left to untangle (the moves fold nothing).
  if (dual_road_closing(mesh)) {
    if (const int moved = relax_poor_element_vertices(uns, k_shape_sweeps, threads); moved > 0)
      message_printer()("Num. of inner vertices of poorly shaped elements moved = %d\n", moved);
  }
  // Every fitted road leaves cells soundly shaped by their corners whose faces a solver still
  // refuses (non-orthogonal, lopsided, flat to its determinant): their inner vertices move too.
  if (const int moved = relax_non_orthogonal_faces(uns, k_shape_sweeps, threads); moved > 0)
    message_printer()("Num. of inner vertices of non-orthogonal faces moved = %d\n", moved);
  // Valid cells a solver still cuts into a tetrahedron turned inside out (an edge of a bent face
  // with the face's centre and the cell's): moved or split where that mends them, last, so that
  // the relaxation above keeps the path it takes (each move here keeps its own bars).
  mend_face_centre_tetrahedra(uns, threads);
  return refuse_invalid_mesh(uns, &mesh);
}

}  // namespace gridbrick
