// Reference curves: curves named by the id of an object of the outside CAD system. The model
// holds the polyline the CAD system gives for it; the search tree, sizes, projection and segment
// walk are those of a polyline (the mesh curve kind's), while parameters come from the CAD system.
#include "geometry/reference_curve.h"

#include <cstdlib>
#include <cstring>

#include "geometry/cad_interface.h"
#include "geometry/curve_kind.h"
#include "geometry/proj_malloc.h"
#include "utils/messages.h"

namespace gridbrick {

// Represents curves of an outside CAD system by a polyline and the id of their object. Reading a
// section looks the object up, asks the CAD system for its points, and enters the curve in the
// model, while writing stores only the id. The kind table starts from the mesh curve's, which is
// why this constructor builds a chain of edges: 4 points give (0,1), (1,2) and (2,3). Parameters
// come from the CAD system on request, and only for kinds that have them.
reference_curve::reference_curve(int n) : mesh_curve(n, n > 1 ? n - 1 : 0) {
  curve_type = IPROJ_CURVE;
  for (int i = 0; i + 1 < n; ++i) {
    root.edges[2 * i] = i;
    root.edges[2 * i + 1] = i + 1;
  }
}

namespace {

// The cast is unchecked, so the functions using it may only be given curves of this kind.
const reference_curve* as_reference(const curve_record* c) { return static_cast<const reference_curve*>(c); }

// Parses the words after the section name, such as "id 42". Unknown words are reported and
// skipped, and a repeated id overrides the earlier one. It returns the curve's slot, -1 when
// define is 0, or -2 on failure.
int read_section(FILE*, printer_fn printer, int nw, char** words, const char* name, int define, int ident) {
  unsigned id = 0;
  bool have_id = false;
  for (int i = 1; i < nw; ++i) {
    if (std::strcmp(words[i], "id") == 0 && i + 1 < nw && std::sscanf(words[i + 1], "%u", &id) == 1) {
      have_id = true;
      ++i;
    } else {
      printer("skipping iproj_curve argument %s\n", words[i]);
    }
  }
  if (!define) return -1;
  if (!have_id) {
    printer("id not set in iproj_curve: %s\n", name ? name : "");
    return -2;
  }
  const int c = read_iproj_curve(id, name, 1, ident);
  // read_iproj_curve reports failure as -1, which here already means "parsed but not defined", so
  // it is turned into -2.
  return c >= 0 ? c : -2;
}

void write_section(const curve_record* c, FILE* f) { write_iproj_curve(c, f); }

int is_parametric(const curve_record* c) { return reference_curve_is_parametric(as_reference(c)) ? 1 : 0; }

// Copies the points into new storage, while the constructor rebuilds the edges. The CAD handles
// are copied as pointers, so both curves refer to the same CAD object. Cached point parameters are
// not carried over; the copy fetches its own when asked.
curve_record* duplicate(const curve_record* c, const char* new_name) {
  const reference_curve* r = as_reference(c);
  auto* copy = new reference_curve(r->n_pnts);
  std::memcpy(copy->pnts, r->pnts, sizeof(float) * 3 * static_cast<size_t>(r->n_pnts));
  copy->set_family(r->family);
  copy->set_max_size(r->max_size);
  copy->width = r->width;
  copy->min_size = r->min_size;
  copy->dev = r->dev;
  copy->length = -1.0;
  copy->cell = r->cell;
  copy->handle2 = r->handle2;
  copy->kind = r->kind;
  copy->dscell_id = r->dscell_id;
  copy->is_copy = 1;
  set_curve_name(copy, new_name);
  return copy;
}

// The CAD system holds the geometry: moving the model's copy of it would part the two.
int stays(curve_record*, const float*, const float*) { return 0; }

curve_kind_ops make_table() {
  // Entries not replaced below keep the mesh curve's behaviour. The null ones are cleared on
  // purpose, since the mesh versions would otherwise apply to these curves.
  curve_kind_ops k = mesh_curve_kind();
  k.name = "iproj_curve";
  k.section = "iproj_curve";
  k.read_section = read_section;
  k.write_skips = nullptr;
  k.write_section = write_section;
  k.is_parametric = is_parametric;
  k.organize = nullptr;
  k.self_curve = nullptr;
  k.duplicate = duplicate;
  k.transform = stays;
  return k;
}

}  // namespace

bool reference_curve_is_parametric(const reference_curve* c) {
  // A null curve counts as having no parameters, which the callers below rely on.
  return c && c->kind != 0 && c->kind != 1002 && c->kind != 1006 && c->kind != 1008;
}

// Looks up the CAD object, copies its polyline into a new curve and adds that to the model.
// Without define it returns -1 before touching the CAD system.
int read_iproj_curve(unsigned id, const char* name, int define, int ident) {
  if (!define) return -1;
  const cad_interface& cad = current_cad_interface();
  void* cell = cad.find_cell(id);
  if (!cell) {
    myprintf("cannot find DSCell to iproj_curve: %s\n", name ? name : "");
    return -1;
  }
  projection_context ctx;
  ctx.cell = cell;
  int n = 0;
  float* points = nullptr;
  (void)cad.tessellate_curve(cell, &n, &points, cad_array_alloc, &ctx);
  const int kind = cad.kind(cell);
  // Rejects a negative count, or a positive one without points, before the curve is sized from n.
  // A count of 0 passes and gives an empty curve.
  if (n < 0 || (n > 0 && !points)) {
    std::free(points);
    myprintf("iproj_curve %s could not be defined\n", name ? name : "");
    return -1;
  }
  auto* c = new reference_curve(n);
  if (n > 0) std::memcpy(c->pnts, points, sizeof(float) * 3 * static_cast<size_t>(n));
  // The points were allocated through cad_array_alloc and are released with free, so the two must
  // stay a matching pair.
  std::free(points);
  c->cell = cell;
  c->kind = kind;
  c->dscell_id = id;
  c->length = -1.0;
  const int slot = pj_add_curve(c, name ? name : "iproj_curve", ident);
  // The curve is deleted here only when the model refused it; after a successful add it must not
  // be freed.
  if (slot < 0) delete c;
  return slot;
}

void write_iproj_curve(const curve_record* c, FILE* f) { std::fprintf(f, "iproj_curve id %u\n", c->dscell_id); }

// Computes the parameters on the first call and stores them in the curve, so later calls return
// the same array without asking the CAD system. The stored values are not refreshed if the points
// change.
const double* reference_curve_point_params(reference_curve* c) {
  if (!c || !reference_curve_is_parametric(c)) return nullptr;
  if (!c->point_params.empty()) return c->point_params.data();
  c->point_params.assign(static_cast<size_t>(c->n_pnts), 0.0);
  const cad_interface& cad = current_cad_interface();
  for (int i = 0; i < c->n_pnts; ++i) {
    // Points are packed floats, three per point: point 2 starts at index 6. They are widened to
    // double for the CAD call.
    const double p[3] = {c->pnts[3 * i], c->pnts[3 * i + 1], c->pnts[3 * i + 2]};
    double foot[3], param = 0.0;
    int segment = 0;
    // A point that fails to project keeps the parameter 0.0 it was filled with, and the loop goes
    // on after a message.
    if (cad.project_to_curve(p, foot, &param, &segment, c->dscell_id))
      c->point_params[static_cast<size_t>(i)] = param;
    else
      myprintf("problem to evaluate params at %d\n", i);
  }
  return c->point_params.data();
}

int reference_curve_param_range(const reference_curve* c, double* start, double* end) {
  // Also covers a null curve; start and end are then left untouched.
  if (!reference_curve_is_parametric(c)) return 1;
  return current_cad_interface().curve_param_range(c->cell, start, end);
}

const curve_kind_ops& reference_curve_kind() {
  // Built once on the first call and kept for the process, so the returned reference stays valid.
  static const curve_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
