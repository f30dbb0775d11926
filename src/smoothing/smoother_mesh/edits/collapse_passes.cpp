// collapse_edge and the triangle passes built on it.
#include "smoothing/smoother_mesh/edits/collapse_passes.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/quad_quality.h"
#include "smoothing/smoother_mesh/edits/vertex_merge.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_max_elems = 50;

struct saved_volume {
  int type, number, id, extnum, n;
  base_vertex* nodes[MAX_ELEMENT_NODES];
};

float distance(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct pass_state {
  unstruct_mesh* mesh;
  int count;
};

}  // namespace

void replace_vertex_everywhere(base_vertex* keep, base_vertex* old) {
  element* e;
  int i = vertex_incidence_first(old, e);
  while (e) {
    element* cur = e;
    i = vertex_incidence_next(e, i);
    cur->replace_vertex(old, keep);
  }
}

base_vertex* collapse_edge(unstruct_mesh& mesh, base_vertex* v1, base_vertex* v2) {
  element* around[k_max_elems];
  int n = std::min(find_edge_elements(v1, v2, around, k_max_elems), k_max_elems);
  saved_volume saved[k_max_elems];
  int ns = 0;
  for (int i = 0; i < n; ++i) {
    element* e = around[i];
    if (element_type_dim(e->type()) != 3) continue;
    saved_volume& s = saved[ns++];
    s.type = e->type();
    s.number = e->number();
    s.id = e->id();
    s.extnum = e->extnum();
    s.n = e->n_verts();
    for (int k = 0; k < s.n; ++k) s.nodes[k] = e->vert(k);
    e->disconnect(0);
    mesh.free_element(e);
  }
  int removed = 0, status = 0;
  base_vertex* r = merge_two_vertices(v1, v2, &removed, &status, 1, &mesh, 0, 0, 0);
  if (!r && !find_shared_element(v1, v2, 0)) {
    replace_vertex_everywhere(v1, v2);
    r = v1;
  }
  if (!r) {
    // Nothing merged: the volume elements come back as they were.
    for (int i = 0; i < ns; ++i) {
      element* e = mesh.new_element(saved[i].type);
      e->connect(saved[i].nodes, saved[i].number, saved[i].id);
      e->set_extnum(saved[i].extnum);
    }
    return nullptr;
  }
  element* e;
  for (int i = vertex_incidence_first(r, e); e; i = vertex_incidence_next(e, i))
    if (element_type_dim(e->type()) == 2) e->set_extnum(-1);
  return r;
}

int fix_skinny_triangle(unstruct_mesh& mesh, element* t) {
  float p[3][3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(p[i]);
  float shortest = FLT_MAX, longest = -FLT_MAX;
  int s = 0;
  for (int i = 0; i < 3; ++i) {
    float l = distance(p[i], p[(i + 1) % 3]);
    if (l < shortest) {
      shortest = l;
      s = i;
    }
    if (l > longest) longest = l;
  }
  if (!(shortest / longest < 0.2f)) return 0;
  return collapse_edge(mesh, t->vert(s), t->vert((s + 1) % 3)) ? 1 : 0;
}

int fix_degenerate_triangle(unstruct_mesh& mesh, element* t) {
  vec3f p[3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(p[i]);
  if (triangle_skewness_f(p) > 0.01f) return 0;
  float longest = -FLT_MAX;
  int l = 0;
  for (int i = 0; i < 3; ++i) {
    float d = distance(p[i], p[(i + 1) % 3]);
    if (d > longest) {
      longest = d;
      l = i;
    }
  }
  // The first collapse may free the triangle: its nodes are read before.
  base_vertex* nodes[3] = {t->vert(0), t->vert(1), t->vert(2)};
  base_vertex* c = nodes[(l + 2) % 3];
  int fixed = 0;
  for (int k = 0; k < 2; ++k) {
    base_vertex* r = collapse_edge(mesh, c, nodes[(l + k) % 3]);
    if (r) ++fixed;
    if (r != c) break;
  }
  return fixed;
}

namespace {

int run_pass(unstruct_mesh& mesh, int (*fix)(unstruct_mesh&, element*), const char* message) {
  // The walk survives the elements the collapses free; a list taken first would not.
  pass_state st{&mesh, 0};
  static thread_local int (*g_fix)(unstruct_mesh&, element*) = nullptr;
  g_fix = fix;
  (void)mesh.enumerate_elements(
      TRI_3, [](element* e, void* u) {
        auto* s = static_cast<pass_state*>(u);
        s->count += g_fix(*s->mesh, e);
      },
      &st);
  message_printer()(message, st.count);
  return st.count;
}

}  // namespace

int fix_skinny_triangles(unstruct_mesh& mesh) {
  return run_pass(mesh, &fix_skinny_triangle, "Num. of skinny triangles fixed = %d\n");
}

int fix_degenerate_triangles(unstruct_mesh& mesh) {
  return run_pass(mesh, &fix_degenerate_triangle, "Num. of degenerate triangles fixed = %d\n");
}

}  // namespace gridbrick
