// The model services of the faceting, taken from the geometry model, the family registry and
// the host's interrupt hooks.
#include "cartesian/geometry/faceted_geometry.h"
#include "geometry/csystem.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "utils/family_table.h"
#include "utils/interrupt.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Fills one table of functions through which the faceting reaches the model, so that the calling
// code need not name the model's own functions. Entries whose signature already fits are stored
// directly. The others go through small adapters that fix extra arguments, repack vectors, or
// carry a callback and its context through a single data pointer. The table is built on first use
// and then shared by const reference.
int model_read(const char* path) { return read_model(path, 0.0, message_printer(), 0, 0, 0, nullptr); }

int surface_arrays(int surface, int* n_tris, const int** tris, int* n_points, const float** points) {
  return pj_surface_triangle_arrays(surface, n_tris, tris, n_points, points);
}

// Pairs a callback with its context, because the traversal passes on only one data pointer.
struct triangle_forward {
  facet_model_source::triangle_fn callback;
  void* context;
};

// Unpacks the pair behind data and drops the float argument, which the callback type has no place
// for.
int forward_triangle(const float* a, const float* b, const float* c, float, void* data) {
  auto* f = static_cast<triangle_forward*>(data);
  f->callback(a, b, c, f->context);
  return 0;
}

int traverse_surface(int surface, facet_model_source::triangle_fn callback, void* context) {
  // The pair lives on this stack frame, so its address is good only until the traversal returns
  // and must not be kept for later callbacks.
  triangle_forward f{callback, context};
  return pj_traverse_surface_triangles_f(surface, 0, forward_triangle, &f);
}

struct segment_forward {
  facet_model_source::segment_fn callback;
  void* context;
};

// Same unpacking as for triangles; the two doubles and the float are not passed on.
void forward_segment(const float a[3], const float b[3], double, double, float, void* data) {
  auto* f = static_cast<segment_forward*>(data);
  f->callback(a, b, f->context);
}

void traverse_curve(int curve, facet_model_source::segment_fn callback, void* context) {
  segment_forward f{callback, context};
  pj_traverse_curve_segments(curve, forward_segment, &f, 1);
}

int boundary_family_number(const char* name) { return family_number_fwd(name, nullptr, 0); }

void transform_from(int system, const double in[3], double out[3]) {
  // The input is copied into p before out is written, so in and out may be the same array.
  vec3 p(in[0], in[1], in[2]), q;
  pj_transform_from(system, p, &q);
  for (int i = 0; i < 3; ++i) out[i] = q.pt[i];
}

void transform_to(int system, const double in[3], double out[3]) {
  vec3 p(in[0], in[1], in[2]), q;
  pj_transform_to(system, p, &q);
  for (int i = 0; i < 3; ++i) out[i] = q.pt[i];
}

void interrupt_init() { host_interrupt_init(the_host_holder); }
int interrupt_check(int done, int total, const char* text) {
  return host_interrupt_check(the_host_holder, done, total, text);
}
void interrupt_finish() { host_interrupt_finish(the_host_holder); }

// A new service needs its assignment here as well as its member in the struct.
facet_model_source make_model_services() {
  facet_model_source s;
  s.model_exists = pj_model_exists;
  s.model_is_empty = pj_model_is_empty;
  s.read_model = model_read;
  s.n_surfaces = pj_n_surfaces;
  s.surface_type = pj_surface_type;
  s.unstruct_surface_arrays = surface_arrays;
  s.traverse_surface_triangles = traverse_surface;
  s.n_curves = pj_n_curves;
  s.traverse_curve_segments = traverse_curve;
  s.curve_bbox = pj_curve_bbox;
  s.project_to_families_excl = pj_project_to_families_excl;
  s.surface_family = pj_surface_family;
  s.surface_max_size = pj_surface_max_size;
  s.family_number = boundary_family_number;
  s.family_table_size = family_table_size_fwd;
  s.family_max_number = family_max_number;
  s.family_float_param = family_float_param;
  s.csystem_index = pj_csystem_index;
  s.csystem_type = pj_csystem_type;
  s.transform_from = transform_from;
  s.transform_to = transform_to;
  s.surface_bbox = pj_surface_bbox;
  s.surface_closed = pj_surface_closed;
  s.interrupt_init = interrupt_init;
  s.interrupt_check = interrupt_check;
  s.interrupt_finish = interrupt_finish;
  return s;
}

}  // namespace

const facet_model_source& model_services() {
  // A function-local static is initialised once, even with concurrent first calls, so the returned
  // reference stays valid and unchanged afterwards.
  static const facet_model_source services = make_model_services();
  return services;
}

}  // namespace gridbrick
