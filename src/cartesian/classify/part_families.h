// Families of the surface elements of the current unstructured mesh at the borders between parts:
// resetting an element to the family of the nearest model surface, and giving the single element
// of another family around a flat vertex the family of its three neighbours.
#pragma once

#include "mesh/element.h"

namespace gridbrick {

// Shared by the per-element passes: elements reset so far, and the mode (0 part interface: only
// elements at a border between families, never those of "BOUNDARY"; 1 all surface elements that
// carry no work flag, the element mark).
// The nearest-surface search of mode all: the surface number nearest to c for the element, -1
// for none. The conversion layer supplies it (it knows the cut cells around a node); without one
// mode all searches every surface.
struct family_surface_search {
  int (*nearest)(const void* context, const element* e, const double c[3]) = nullptr;
  const void* context = nullptr;
};

struct family_reset_counter {
  int n_reset = 0;
  int mode = 0;
  // The number of "BOUNDARY", looked up on first use (-2: not yet).
  int boundary = -2;
  const family_surface_search* search = nullptr;
};

// Resets the surface elements of the mesh (all, or those at part interfaces) to the family of the
// nearest surface and prints how many changed; nothing without a mesh.
void set_closest_family(unstruct_mesh* uns, int all, const family_surface_search* search = nullptr);
void set_closest_family_element(element* e, family_reset_counter* counter);
// Gives the element the family of the surface nearest to its centroid (counted when it changes).
void element_reset_to_closest_family(element* e, family_reset_counter* counter);
// Resets a surface element (of the filter's family only, when a filter is given) from a
// model-wide search; with a filter it also sets the element's mark to 1 and answers 1.
[[nodiscard]] int set_closest_family_cb(element* e, const int* family_filter);

// Repairs the single odd element around flat vertices of the mesh: by elements 1 looks only at
// marked surface elements, 0 at every vertex. Prints and answers the number of families changed
// (0 without a mesh).
[[nodiscard]] int reset_interface_families(unstruct_mesh* uns, int by_elements);
// Callbacks of the repair; counter is an int.
void interface_vertex_cb(base_vertex* v, void* counter);
void interface_element_cb(element* e, void* counter);

}  // namespace gridbrick
