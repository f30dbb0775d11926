// Untangling of inverted hexahedra by optimisation: passes of vertex sweeps with a growing
// relaxation until no inverted hexahedron is left or a pass makes no progress.
#include <algorithm>
#include <utility>
#include <vector>

#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

optsm_context* g_context = nullptr;

void list_wanted_vertex(base_vertex* v, void* user) {
  if (untangle_vertex_wanted(v)) static_cast<std::vector<base_vertex*>*>(user)->push_back(v);
}

void note_mark(base_vertex* v, void* user) { static_cast<bool*>(user)[v->mark()] = true; }

struct flagged_list {
  int flag;
  std::vector<base_vertex*> out;
};

void list_flagged(base_vertex* v, void* user) {
  flagged_list& f = *static_cast<flagged_list*>(user);
  if (v->mark() == f.flag) f.out.push_back(v);
}

void list_marked_element_vertices(element* e, void* user) {
  if (e->mark() == 0) return;
  auto& out = *static_cast<std::vector<base_vertex*>*>(user);
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i)) out.push_back(e->vert(i));
}

// The vertices the step handles, in the mesh's vertex order. Only the vertices of marked elements
// can be among them: those few are flagged with a vertex mark no vertex carries, picked up in
// order by a walk that reads the vertices alone (asking every vertex about the elements around it
// is what costs), and given their marks back.
std::vector<base_vertex*> wanted_vertices(unstruct_mesh& mesh) {
  bool used[256] = {};
  (void)mesh.enumerate_vertices(note_mark, used, 1);
  int flag = 0;
  while (flag < 256 && used[flag]) ++flag;
  std::vector<base_vertex*> wanted;
  if (flag == 256) {
    (void)mesh.enumerate_vertices(list_wanted_vertex, &wanted, 1);
    return wanted;
  }
  std::vector<base_vertex*> near;
  (void)mesh.enumerate_elements(0, list_marked_element_vertices, &near);
  std::vector<std::pair<base_vertex*, int>> saved;
  saved.reserve(near.size());
  for (base_vertex* v : near) {
    if (v->mark() == flag) continue;
    saved.emplace_back(v, v->mark());
    v->set_mark(flag);
  }
  flagged_list flagged{flag, {}};
  flagged.out.reserve(saved.size());
  (void)mesh.enumerate_vertices(list_flagged, &flagged, 1);
  for (const auto& [v, m] : saved) v->set_mark(m);
  for (base_vertex* v : flagged.out)
    if (untangle_vertex_wanted(v)) wanted.push_back(v);
  return wanted;
}

// One pass: the sweeps of the LP step over the vertices next to a marked element, listed once.
int sweep_vertices(unstruct_mesh& mesh, int sweeps) {
  const std::vector<base_vertex*> wanted = wanted_vertices(mesh);
  for (int s = 0; s < sweeps; ++s)
    for (base_vertex* v : wanted) untangle_wanted_vertex(v, g_context);
  return 0;
}

untangle_pass_fn g_untangle_pass = &sweep_vertices;

}  // namespace

void set_untangle_pass(untangle_pass_fn pass) { g_untangle_pass = pass ? pass : &sweep_vertices; }

int untangle_by_optimisation(unstruct_mesh& mesh, int sweeps, int max_passes) {
  clear_element_marks(mesh, 0);
  optsm_context* context = nullptr;
  // Released on every way out, a broken invariant thrown through here included: a later run in
  // the same process must not find the pass context of this one still installed.
  struct context_release {
    optsm_context*& context;
    ~context_release() {
      g_context = nullptr;
      if (context) (void)optsm_release(context);
    }
  } release{context};
  int result = 0;
  try {
    if (optsm_create(3, -1, -1, -1.0, &context) != 0) {
      result = 1;
    } else {
      message_printer()("Untangling mesh by optimization\n");
      untangle_relaxation = 0.002f;
      g_context = context;
      int previous = 0;
      for (int pass = 0; pass < max_passes; ++pass) {
        untangle_relaxation = std::min(1.5f * untangle_relaxation, 1.0f);
        const int n = count_inverted_hexas(mesh);
        if (n == 0 || n == previous) break;
        previous = n;
        if (g_untangle_pass(mesh, sweeps) != 0) {
          result = 1;
          break;
        }
      }
    }
  } catch (const optimiser_error&) {
    // The library has printed its message; untangling ends here.
    result = 1;
  } catch (const out_of_memory_error&) {
    result = 1;
  }
  return result;
}

}  // namespace gridbrick
