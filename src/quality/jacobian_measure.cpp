// Gauss measures of elements and the "Volume/Area/Length" metric.
#include "quality/jacobian_measure.h"

#include <atomic>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "quality/gauss_integration.h"
#include "quality/hexa_volume.h"
#include "quality/surface_area.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Shared by every thread, hence atomic. Null means unset: the first call that is not quiet and
// gets past the early returns of jacobian_measure fills it through measure_printer.
std::atomic<printer_fn> g_measure_printer{nullptr};

// Only the first slots entries of node count. The shorter tables leave the rest zero, and 0 is
// also a valid element node, so a loop must stop at slots. A node listed several times collapses
// an edge or a face of the parent onto it.
struct parent_layout {
  int slots;
  signed char node[27];  // element node of each slot, -1 computed
};

// Library order in, parent slots out: the tensor corners 2 and 3 (6 and 7) of quadrilaterals
// and hexahedra swap into the parents' cyclic order.
const parent_layout* layout_of(int type) {
  static constexpr parent_layout bar2{2, {0, 1}};
  static constexpr parent_layout bar3{3, {0, 1, 2}};
  // A triangle is a quadrilateral whose slots 2 and 3 coincide at node 2. In tri6 the mid-edge
  // slot 6 between them therefore takes node 2 as well, and slot 7, between slots 3 and 0, takes
  // node 5.
  static constexpr parent_layout tri3{4, {0, 1, 2, 2}};
  static constexpr parent_layout tri6{8, {0, 1, 2, 2, 3, 4, 2, 5}};
  static constexpr parent_layout quad4{4, {0, 1, 3, 2}};
  static constexpr parent_layout quad8{8, {0, 1, 3, 2, 4, 5, 6, 7}};
  static constexpr parent_layout quad9{9, {0, 1, 3, 2, 4, 5, 6, 7, 8}};
  static constexpr parent_layout tetra4{8, {0, 1, 1, 2, 3, 3, 3, 3}};
  // Slots 1 and 2 share node 1 and slots 4 to 7 share node 3, so the mid-edge slots inside those
  // groups (9 and 12 to 15) repeat the corner. The upright edges 17 and 18 then coincide and share
  // node 8.
  static constexpr parent_layout tetra10{20, {0, 1, 1, 2, 3, 3, 3, 3, 4, 1, 5, 6, 3, 3, 3, 3, 7, 8, 8, 9}};
  static constexpr parent_layout hexa8{8, {0, 1, 3, 2, 4, 5, 7, 6}};
  // Beyond the corner swap two blocks trade places: the parent has the top mid-edges at 12 to 15
  // and the upright ones at 16 to 19, while the element numbers the upright ones first.
  static constexpr parent_layout hexa20{20, {0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 10, 11, 16, 17, 18, 19, 12, 13, 14, 15}};
  static constexpr parent_layout hexa27{
      27, {0, 1, 3, 2, 4, 5, 7, 6, 8, 9, 10, 11, 16, 17, 18, 19, 12, 13, 14, 15, 21, 22, 23, 24, 20, 25, 26}};
  static constexpr parent_layout penta6{8, {0, 1, 2, 2, 3, 4, 5, 5}};
  static constexpr parent_layout penta15{20, {0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 2, 8, 12, 13, 5, 14, 9, 10, 11, 11}};
  static constexpr parent_layout penta18{27, {0,  1,  2,  2,  3,  4,  5,  5,  6,  7,  2,  8,  12, 13,
                                              5,  14, 9,  10, 11, 11, 15, 16, 11, 17, -1, -1, -1}};
  // Pyramid bases are taken as already cyclic, so nodes 2 and 3 are not swapped here.
  static constexpr parent_layout pyra5{8, {0, 1, 2, 3, 4, 4, 4, 4}};
  static constexpr parent_layout pyra13{20, {0, 1, 2, 3, 4, 4, 4, 4, 5, 6, 7, 8, 4, 4, 4, 4, 9, 10, 11, 12}};
  static constexpr parent_layout pyra14{27, {0, 1,  2,  3,  4,  4,  4,  4,  5,  6,  7,  8,  4,  4,
                                             4, 4,  9,  10, 11, 12, -1, -1, -1, -1, 13, 4,  -1}};
  switch (type) {
    case BAR_2: return &bar2;
    case BAR_3: return &bar3;
    case TRI_3: return &tri3;
    case TRI_6: return &tri6;
    case QUAD_4: return &quad4;
    case QUAD_8: return &quad8;
    case QUAD_9: return &quad9;
    case TETRA_4: return &tetra4;
    case TETRA_10: return &tetra10;
    case HEXA_8: return &hexa8;
    case HEXA_20: return &hexa20;
    case HEXA_27: return &hexa27;
    case PENTA_6: return &penta6;
    case PENTA_15: return &penta15;
    case PENTA_18: return &penta18;
    case PYRA_5: return &pyra5;
    case PYRA_13: return &pyra13;
    case PYRA_14: return &pyra14;
    default: return nullptr;
  }
}

// The divisor is fixed, so the list must name exactly eight slots, and all of them must be filled
// beforehand.
void mean_of(vec3* p, int target, std::initializer_list<int> from) {
  vec3 s;
  for (int k : from) s += p[k];
  p[target] = vec3(s.pt[0] / 8.0, s.pt[1] / 8.0, s.pt[2] / 8.0);
}

void computed_slots(int type, vec3* p) {
  if (type == PENTA_18) {
    // Repeated slots weigh a node more: slots 2, 3 and 10 all hold node 2 of the prism, so it
    // counts three times in this mean.
    mean_of(p, 24, {0, 1, 2, 3, 8, 9, 10, 11});
    mean_of(p, 25, {4, 5, 6, 7, 12, 13, 14, 15});
    mean_of(p, 26, {16, 17, 18, 19, 20, 21, 22, 23});
  } else if (type == PYRA_14) {
    for (int k = 0; k < 4; ++k) {
      const int k1 = (k + 1) % 4;
      // Side face k: its four corners, then its bottom, top and two upright mid-edges. For k = 0
      // these are slots 0, 1, 5, 4, 8, 12, 16 and 17.
      mean_of(p, 20 + k, {k, k1, 4 + k1, 4 + k, 8 + k, 12 + k, 16 + k, 16 + k1});
    }
    // Has to follow the loop, since it reads the side centres 20 to 23 made there.
    mean_of(p, 26, {16, 17, 18, 19, 20, 21, 22, 23});
  }
}

bool fits_dimension(int type, int dimension) {
  switch (dimension) {
    case 1: return type == BAR_2 || type == BAR_3;
    case 2: return type == QUAD_4 || type == QUAD_8 || type == QUAD_9 || type == TRI_3 || type == TRI_6;
    case 3:
      return type == HEXA_8 || type == TETRA_4 || type == PYRA_5 || type == PENTA_6 || type == HEXA_20 ||
             type == TETRA_10 || type == PYRA_13 || type == PENTA_15 || type == HEXA_27 || type == PYRA_14 ||
             type == PENTA_18;
    default: return true;
  }
}

bool is_line_or_surface(int type) {
  return type == BAR_2 || type == BAR_3 || type == TRI_3 || type == TRI_6 || type == QUAD_4 || type == QUAD_8 ||
         type == QUAD_9;
}

printer_fn measure_printer(printer_fn offered) {
  printer_fn current = g_measure_printer.load();
  if (current) return current;
  // An offered printer counts only while none is set; later offers are ignored until the setter
  // stores null.
  printer_fn mine = offered ? offered : printer_fn(&myprintf);
  // The first caller to get here sets it; everyone after keeps that one.
  if (g_measure_printer.compare_exchange_strong(current, mine)) return mine;
  // The failed exchange has loaded the winning thread's printer into current, so this is not null.
  return current;
}

}  // namespace

// Replaces even a printer that an earlier call has already installed.
void set_jacobian_measure_printer(printer_fn printer) { g_measure_printer.store(printer); }

int element_parent_nodes(const element* e, vec3 parent[27]) {
  const parent_layout* l = layout_of(e->type());
  if (!l) return 0;
  GB_ASSERT(e->n_verts() <= MAX_ELEMENT_NODES);
  for (int s = 0; s < l->slots; ++s) {
    const int k = l->node[s];
    // A computed slot has no vertex to read. It is filled by computed_slots, which must run after
    // this loop because it averages the gathered slots.
    if (k < 0) continue;
    GB_ASSERT(k < e->n_verts());
    e->vert(k)->get_double(parent[s]);
  }
  computed_slots(e->type(), parent);
  return 1;
}

int coords_parent_nodes(int type, const double* coords, vec3 parent[27]) {
  const parent_layout* l = layout_of(type);
  if (!l) return 0;
  for (int s = 0; s < l->slots; ++s) {
    const int k = l->node[s];
    // For QUAD_4, slot 2 reads node 3, that is coords[9] to coords[11].
    if (k >= 0) parent[s] = vec3(coords[3 * k], coords[3 * k + 1], coords[3 * k + 2]);
  }
  computed_slots(type, parent);
  return 1;
}

double jacobian_measure(element* e, int dimension, int points, int quiet, printer_fn printer, const double* coords,
                        int type) {
  double measure = 0.0;
  // An element's own type overrides the argument, which matters only for coordinate calls.
  if (e) type = e->type();
  if (!fits_dimension(type, dimension)) return 0.0;
  vec3 parent[27];
  int gathered = 0;
  if (e) {
    gathered = element_parent_nodes(e, parent);
  } else {
    gathered = coords ? coords_parent_nodes(type, coords, parent) : 0;
    // The messages below ask e for its number, so a call without an element must stay quiet.
    quiet = 1;
  }
  if (!gathered) return 0.0;
  // Done on the gathered copy, before integration; the status is dropped, so the integration runs
  // whatever it says.
  if (is_line_or_surface(type)) (void)flatten_element_nodes(parent, type);
  const int status = integrate_element_measure(type, parent, measure, points);
  // A sign change discards the integral, whereas a nearly zero Jacobian only warns and keeps its
  // value.
  if (status == MEASURE_SIGN_CHANGE) measure = 0.0;
  if (!quiet) {
    printer_fn p = measure_printer(printer);
    if (status == MEASURE_SIGN_CHANGE)
      p("Warning !! Sign of determinant changes for element %d\n", e->number());
    else if (status == MEASURE_NEAR_ZERO)
      p("Jacobian nearly zero for element %d\n", e->number());
    else if (status == MEASURE_BAD_ORDER)
      p("Illegal number of integration points specified\n");
  }
  return measure;
}

int volume_area_length_metric(const vec3* nodes, int type, double* value, diag_context*) {
  int dim = 0;
  switch (type) {
    case BAR_2:
    case BAR_3: dim = 1; break;
    case TRI_3:
    case TRI_6:
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: dim = 2; break;
    case TETRA_4:
    case TETRA_10:
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
    case PYRA_5:
    case PYRA_14:
    case PYRA_13: dim = 3; break;
    default:
      *value = undefined_quality;
      // Return 1 goes with the undefined value. The other paths return 0, even when the measure
      // itself came out as 0.
      return 1;
  }
  // Needs no reordering, because hexa_volume takes the cyclic corners as they are.
  if (type == HEXA_8) {
    *value = hexa_volume(nodes);
    return 0;
  }
  // The metric's corners are cyclic, the measure takes the library's tensor order.
  const int n = element_type_nodes(type);
  double buffer[3 * 27];
  for (int k = 0; k < n; ++k) {
    int from = k;
    const bool quad = type == QUAD_4 || type == QUAD_8 || type == QUAD_9;
    const bool hexa = type == HEXA_20 || type == HEXA_27;
    if (quad || hexa) {
      // This swap and the one in layout_of cancel: for QUAD_4, buffer node 3 holds nodes[2], and
      // parent slot 2 reads buffer node 3, so the parent is cyclic again. Nodes from 8 up are
      // copied unchanged.
      if (k == 2) from = 3;
      if (k == 3) from = 2;
    }
    if (hexa) {
      if (k == 6) from = 7;
      if (k == 7) from = 6;
    }
    for (int c = 0; c < 3; ++c) buffer[3 * k + c] = nodes[from].pt[c];
  }
  *value = jacobian_measure(nullptr, dim, 4, 1, nullptr, buffer, type);
  return 0;
}

}  // namespace gridbrick
