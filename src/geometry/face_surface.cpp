// Face surfaces: the record, its section reader and writer, and the operations table of the kind.
// A face's geometry is that of the curves of its loops (and the surfaces under it), so it has no
// triangles and no grid; its box is the box of its curves.
#include "geometry/face_surface.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/data_supply.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "utils/command_interp.h"
#include "utils/messages.h"

namespace gridbrick {

// The root node is a member, so its owner pointer is the address of this very record. A plain copy
// of the struct would carry the old address along, which is why duplicate makes a new record and
// copies the fields one by one.
face_surface::face_surface() : surface_record(FACE_SURFACE_TYPE) { root.owner = this; }

face_surface::~face_surface() {
  surface_names.clear();
  corner_names.clear();
  sub_surface_clear(&root);
}

namespace {

// The cast is unchecked, so s must really be a face_surface; the callers in the operations table
// rely on being reached through this kind.
face_surface* as_face(surface_record* s) { return static_cast<face_surface*>(s); }
const face_surface* as_face(const surface_record* s) { return static_cast<const face_surface*>(s); }

// The curve a coedge runs on: its own, or the one its name names; null when neither exists.
curve_record* coedge_curve(const coedge& c) {
  // A curve pointer wins over the name. Without one, a coedge with sense -1 gives null even when
  // it has a name.
  if (c.curve) return c.curve;
  if (c.curve_name.empty() || c.sense == -1) return nullptr;
  return pj_curve(pj_curve_index(c.curve_name.c_str()));
}

// Visits curves in loop order, then coedge order, passing over null loops, null coedges and
// coedges whose curve can't be found. A curve used by two coedges is visited twice, which does no
// harm to a box but sends its segments twice in traverse_line_segments.
template <class F>
void for_each_curve(const surface_record* s, F&& f) {
  for (int i = 0; i < s->n_loops; ++i) {
    const loop* l = s->loops[i];
    if (!l) continue;
    for (const std::unique_ptr<coedge>& c : l->coedges)
      if (c)
        if (curve_record* r = coedge_curve(*c)) f(r);
  }
}

void build_tree(face_surface* f) {
  // The flag makes this a no-op until drop_trees or rebuild_tree clears it, so a change to the
  // curves doesn't show in the box by itself.
  if (f->tree_built) return;
  f->tree_built = 1;
  sub_surface& r = f->root;
  r.owner = f;
  r.subsurfs[0] = r.subsurfs[1] = nullptr;
  // The box starts inside out so that the first curve sets both ends. Curves spanning 0 to 2 and 1
  // to 5 on one axis give 0 to 5. If no curve yields a box, the minimum stays above the maximum,
  // and that is how an empty face looks to a caller.
  for (int k = 0; k < 3; ++k) {
    r.box_min[k] = FLT_MAX;
    r.box_max[k] = -FLT_MAX;
  }
  for_each_curve(f, [&](curve_record* c) {
    float mn[3], mx[3];
    // A curve without a box is left out and the others still count.
    if (!pj_curve_bbox(c->id, mn, mx)) return;
    for (int k = 0; k < 3; ++k) {
      r.box_min[k] = std::min(r.box_min[k], mn[k]);
      r.box_max[k] = std::max(r.box_max[k], mx[k]);
    }
  });
}

void destroy(surface_record* s) { proj_destroy(as_face(s)); }

// Copies the box as the last build left it and builds nothing, the record being const here. After
// drop_trees the old values stay in the root until tree or rebuild_tree runs.
void bounding_box(const surface_record* s, float* min, float* max) {
  const face_surface* f = as_face(s);
  for (int k = 0; k < 3; ++k) {
    min[k] = f->root.box_min[k];
    max[k] = f->root.box_max[k];
  }
}

// Hands out the root as it stands, whereas tree builds it first.
sub_surface* search_root(surface_record* s) { return &as_face(s)->root; }
sub_surface* tree(surface_record* s) {
  build_tree(as_face(s));
  return &as_face(s)->root;
}
// The box follows the curves: it is built again on next use.
void drop_trees(surface_record* s) { s->tree_built = 0; }
// The flag has to be cleared first, otherwise build_tree returns at once and the old box stays.
void rebuild_tree(surface_record* s) {
  s->tree_built = 0;
  build_tree(as_face(s));
}

// Clears stop as well, so a caller that tests it after the call doesn't read a leftover value.
int no_triangles(surface_record*, int, triangle_fn_f, triangle_fn_d, void*, int* stop) {
  if (stop) *stop = 0;
  return 0;
}
// A face's triangles belong to the surfaces under it: a face node yields none.
int no_node_triangles(const sub_surface*, int, triangle_fn_f, void*, int* stop) {
  if (stop) *stop = 0;
  return 0;
}
int never_planar(surface_record*, int) { return 0; }
// The non-zero result means the three outputs were not written, so they must not be read.
int no_grid(const surface_record*, int*, const float**, const float**) {
  myprintf("no surface grid on a face surface\n");
  return 1;
}

// Copies names, mesh hints and loops but not the root box, which the copy gets from its own
// curves. The copy is not entered in the model here, unlike in read_face_surface, so the caller
// has to take charge of the returned record.
surface_record* duplicate(const surface_record* s, const char* new_name) {
  const face_surface* f = as_face(s);
  face_surface* copy = proj_make<face_surface>();
  set_surface_name(copy, new_name);
  copy->dscell_id = f->dscell_id;
  copy->surface_names = f->surface_names;
  copy->corner_names = f->corner_names;
  copy->mesh_type = f->mesh_type;
  copy->mesh_method = f->mesh_method;
  surface_set_loops(copy, surface_copy_loops(s, copy));
  return copy;
}

int face_transform_undo(UndoData* data) {
  int id = -1;
  // Item 0 is the id stored by transform; when it can't be fetched nothing is marked.
  if (!undo_item(data, 0, &id)) return 0;
  model_undo_mark("loop", id, 2, "transformed", "NOT_SET");
  return 0;
}

// The curves carry the geometry: moving a face moves nothing of its own, but the step is recorded.
void transform(surface_record* s, const float*, const float*) {
  UndoManager* m = undo_data();
  if (!m) return;
  UndoData d(1, 2);
  // The item holds the id and not the record's address. face_transform_undo reads it back as an
  // int, so the type and item number must stay the same in both places.
  d.set_item(0, &s->id, sizeof s->id);
  model_undo_push(m, &d, &face_transform_undo, 2);
}

// Takes the point and direction from the first curve found. for_each_curve can't be stopped early,
// so the done flag makes the later visits do nothing. With no curve at all, point and direction
// are left as the caller set them.
void text_point(const surface_record* s, float* point, float* direction) {
  bool done = false;
  for_each_curve(s, [&](curve_record* c) {
    if (done) return;
    done = true;
    pj_curve_point(c->id, point, direction);
  });
}

struct outline_walk {
  line_point_fn callback;
  void* data;
};

// Sends each segment as a pair, 0 for its start and 1 for its end, so a curve of three segments
// makes six calls and inner points are sent twice. The index passed on is 0 in both.
void outline_segment(const float a[3], const float b[3], double, double, float, void* d) {
  auto* w = static_cast<outline_walk*>(d);
  w->callback(0, a, 0, w->data);
  w->callback(1, b, 0, w->data);
}

// Both int arguments are ignored, so the outline is equally fine at every level.
int traverse_line_segments(surface_record* s, int, line_point_fn callback, void* data, int) {
  outline_walk w{callback, data};
  for_each_curve(s, [&](curve_record* c) { pj_traverse_curve_segments(c->id, &outline_segment, &w, 0); });
  return 0;
}

// Sizes live on the face's curves and on the surfaces under it.
void no_sizearray(surface_record*) {}
void no_natural_size(surface_record*, float) {}

int write_section(const surface_record* s, FILE* f, int version) { return write_face_surface(as_face(s), f, version); }

surface_kind_ops make_table() {
  surface_kind_ops k;
  k.name = "face_surface";
  k.borrows_geometry = true;
  k.destroy = destroy;
  k.bounding_box = bounding_box;
  k.search_root = search_root;
  k.tree = tree;
  k.drop_trees = drop_trees;
  k.rebuild_tree = rebuild_tree;
  k.traverse_triangles = no_triangles;
  k.node_triangles = no_node_triangles;
  k.is_planar = never_planar;
  k.grid = no_grid;
  k.duplicate = duplicate;
  k.transform = transform;
  k.text_point = text_point;
  k.traverse_line_segments = traverse_line_segments;
  k.write_section = write_section;
  k.define_sizearray = no_sizearray;
  k.set_natural_size = no_natural_size;
  return k;
}

// A null word, which is what a keyword at the end of the line gives, fails here. Scanning stops at
// the first character that is not part of the number, so "3x" counts as 3.
bool scan_count(const char* w, int* out) { return w && std::sscanf(w, "%d", out) == 1; }

// count lines of one name each into out.
bool read_names(int count, DataSupply* supply, printer_fn printer, std::vector<std::string>* out) {
  char line[1001];
  char* words[101];
  for (int i = 0; i < count; ++i) {
    int n = 0;
    if (supply->read_line(line, sizeof line)) {
      // The first call only counts the words; the line is split just when there is exactly one. A
      // blank line or a line of two words is therefore an error, as is the end of the input.
      n = break_line(line, nullptr, 0);
      if (n == 1) n = break_line(line, words, 101);
    }
    if (n != 1) {
      printer("error scanning surface name\n");
      return false;
    }
    // The name is copied into the vector because line is overwritten on the next turn.
    out->emplace_back(words[0]);
  }
  return true;
}

}  // namespace

const surface_kind_ops& face_surface_kind() {
  // Built on the first call and shared from then on, so the reference stays good for the rest of
  // the run.
  static const surface_kind_ops table = make_table();
  return table;
}

int read_face_surface(int argc, char** argv, DataSupply* supply, const char* name, int create, int id,
                      printer_fn printer) {
  if (!printer) printer = myprintf;
  int n_loops = 0, n_surfaces = 0, n_corners = 0, mesh_type = -1, mesh_method = -1;
  bool have_loops = false;
  // Known keywords take the next word as their value, and the increment at the end of the loop
  // steps over it. An unknown word is skipped alone: in "foo 3 n_loops 2" both foo and 3 are
  // reported, then n_loops is read. A mesh_type or mesh_method with no value after it is reported
  // the same way.
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(w, "n_loops") == 0) {
      if (!scan_count(v, &n_loops)) {
        printer("error scanning number of loops\n");
        return -1;
      }
      have_loops = true;
    } else if (std::strcmp(w, "n_surfaces") == 0) {
      if (!scan_count(v, &n_surfaces)) {
        printer("error scanning number of surfaces\n");
        return -1;
      }
    } else if (std::strcmp(w, "n_corners") == 0) {
      if (!scan_count(v, &n_corners)) {
        printer("error scanning number of corners\n");
        return -1;
      }
    } else if (std::strcmp(w, "mesh_type") == 0 && v) {
      mesh_type = mesh_type_number(v);
    } else if (std::strcmp(w, "mesh_method") == 0 && v) {
      mesh_method = mesh_method_number(v);
    } else {
      printer("skipping face_surface argument %s\n", w);
      continue;
    }
    ++i;
  }
  // n_loops starts at 0, so a type line that leaves it out is refused here too.
  if (n_loops <= 0) {
    printer("illegal number of loops in surface: %s\n", name ? name : "");
    return -1;
  }
  if (n_surfaces < 0 || n_corners < 0) {
    printer("illegal number of %s in surface: %s\n", n_surfaces < 0 ? "surfaces" : "corners", name ? name : "");
    return -1;
  }
  face_surface* f = create ? proj_make<face_surface>() : nullptr;
  if (f && have_loops) f->loops_built = 1;
  loop_list loops;
  std::vector<std::string> surfaces, corners;
  // The order is that of the lines in the section and must match write_face_surface. The first
  // failure stops the reading, and names already gathered are dropped with the local vectors.
  const bool ok = read_face_loops(n_loops, supply, create, f, printer, &loops) == 0 &&
                  read_names(n_surfaces, supply, printer, &surfaces) && read_names(n_corners, supply, printer, &corners);
  // Without create there is no record, so a section that parses well also ends here with -1; its
  // lines have been consumed all the same.
  if (!ok || !f) {
    if (f) {
      // The coedges leave their curves before the record goes.
      loops.clear();
      proj_destroy(f);
    }
    return -1;
  }
  f->mesh_type = mesh_type;
  f->mesh_method = mesh_method;
  f->surface_names = std::move(surfaces);
  f->corner_names = std::move(corners);
  surface_set_loops(f, std::move(loops));
  const int slot = pj_add_surface(f, name, id, 0);
  // A negative slot means the model did not take the record, so it is still owned here and has to
  // be destroyed.
  if (slot < 0) proj_destroy(f);
  return slot;
}

int write_face_surface(const face_surface* s, FILE* f, int version) {
  // Counts of zero are left out, since the reader starts from 0. Two loops, one surface and no
  // corners give "face_surface n_loops 2 n_surfaces 1".
  std::fprintf(f, "face_surface n_loops %d", s->n_loops);
  if (!s->surface_names.empty()) std::fprintf(f, " n_surfaces %d", static_cast<int>(s->surface_names.size()));
  if (!s->corner_names.empty()) std::fprintf(f, " n_corners %d", static_cast<int>(s->corner_names.size()));
  // The mesh words are written just for versions above 100, and then only if the number has a
  // name; otherwise the reader keeps its -1.
  if (version > 100) {
    if (const char* t = mesh_type_name(s->mesh_type); t && *t) std::fprintf(f, " mesh_type %s", t);
    if (const char* t = mesh_method_name(s->mesh_method); t && *t) std::fprintf(f, " mesh_method %s", t);
  }
  std::fputs("\n", f);
  for (int i = 0; i < s->n_loops; ++i) {
    // A missing loop fails like a write error, because the count on the type line already promises
    // it. The lines written before it stay in the file.
    if (!s->loops[i] || write_trim_loop(*s->loops[i], f, version) != 0) {
      myprintf("error writing loop %d of face_surface\n", i);
      return 1;
    }
  }
  for (const std::string& n : s->surface_names) std::fprintf(f, "%s\n", n.c_str());
  for (const std::string& n : s->corner_names) std::fprintf(f, "%s\n", n.c_str());
  return 0;
}

}  // namespace gridbrick
