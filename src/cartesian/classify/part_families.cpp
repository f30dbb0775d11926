// Element families at part interfaces.
#include "cartesian/classify/part_families.h"

#include <cfloat>

#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/unstruct_mesh.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

void closest_family_cb(element* e, void* counter) {
  set_closest_family_element(e, static_cast<family_reset_counter*>(counter));
}

// Whether a node of the element lies on a curve or a point, or carries a surface element of
// another family.
bool at_part_interface(const element* e) {
  for (int i = 0; i < e->n_verts(); ++i) {
    const base_vertex* v = e->vert(i);
    if (v->dim() < 2) return true;
    element* other;
    // Volume elements around the vertex are passed over, so a shell that differs in family from
    // the volume elements beside it does not count as an interface.
    for (int k = vertex_incidence_first(v, other); other; k = vertex_incidence_next(other, k))
      if (other->topo_dim() == 2 && other->id() != e->id()) return true;
  }
  return false;
}

}  // namespace

// Takes the surface nearest to the element's centroid and copies that surface's family. The
// element is left untouched when no surface is found or the family already fits, so the counter
// holds real changes.
void element_reset_to_closest_family(element* e, family_reset_counter* counter) {
  vec3 c;
  e->centroid(c);
  double q[3], n[3];
  int surface = -1;
  // The supplied search is used in mode 1 alone. Mode 0, or a counter without a search, projects
  // the centroid onto all surfaces with no distance limit.
  if (counter->mode == 1 && counter->search && counter->search->nearest)
    surface = counter->search->nearest(counter->search->context, e, c.pt);
  else
    (void)pj_project_to_surfaces(c.pt, DBL_MAX, q, n, &surface);
  if (surface < 0) return;
  const int family = pj_surface_family(surface);
  // A surface read from a mesh file has no family of its own: the element keeps its own.
  if (family < 0 || family == e->id()) return;
  e->set_id(family);
  ++counter->n_reset;
}

void set_closest_family_element(element* e, family_reset_counter* counter) {
  if (e->topo_dim() != 2) return;
  // The outer box's faces are no surface of the model: their family stays.
  if (counter->boundary == -2) counter->boundary = family_number("BOUNDARY", nullptr, 0);
  if (counter->boundary >= 0 && e->id() == counter->boundary) return;
  // Mode 1 skips elements whose mark is set, so a caller can shield elements by marking them
  // first. Mode 0 ignores marks and asks for an interface node instead.
  if (counter->mode == 1) {
    if (e->mark() != 0) return;
  } else if (!at_part_interface(e)) {
    return;
  }
  element_reset_to_closest_family(e, counter);
}

void set_closest_family(unstruct_mesh* uns, int all, const family_surface_search* search) {
  if (!uns) return;
  message_printer()("setting closest family for %s elements...\n", all ? "all" : "part interface");
  family_reset_counter counter;
  counter.mode = all ? 1 : 0;
  counter.search = search;
  uns->enumerate_elements(0, closest_family_cb, &counter);
  message_printer()("Num. elements whose family is reset = %d\n", counter.n_reset);
}

int set_closest_family_cb(element* e, const int* family_filter) {
  if (e->topo_dim() != 2) return 0;
  if (family_filter && e->id() != *family_filter) return 0;
  // A default counter has mode 0 and no search, which gives the model-wide projection. With a
  // filter, the mark is set below even when the family stayed the same.
  family_reset_counter counter;
  element_reset_to_closest_family(e, &counter);
  if (!family_filter) return 0;
  e->set_mark(1);
  return 1;
}

void interface_vertex_cb(base_vertex* v, void* counter) {
  int family = 0;
  element* odd = v->odd_surface_element(&family);
  if (!odd) return;
  odd->set_id(family);
  ++*static_cast<int*>(counter);
}

void interface_element_cb(element* e, void* counter) {
  if (e->topo_dim() != 2 || e->mark() == 0) return;
  for (int i = 0; i < e->n_verts(); ++i) {
    int family = 0;
    // The vertex must name this very element as its odd one; another odd element there is left
    // alone. The loop goes on after a reset, so the count is of resets, not of distinct elements.
    if (e->vert(i)->odd_surface_element(&family) != e) continue;
    e->set_id(family);
    ++*static_cast<int*>(counter);
  }
}

int reset_interface_families(unstruct_mesh* uns, int by_elements) {
  if (!uns) return 0;
  int count = 0;
  if (by_elements)
    uns->enumerate_elements(0, interface_element_cb, &count);
  else
    uns->enumerate_vertices(interface_vertex_cb, &count);
  if (count > 0) message_printer()("Num. inter face family reset = %d\n", count);
  return count;
}

}  // namespace gridbrick
