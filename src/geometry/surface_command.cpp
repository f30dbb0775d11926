// define_surface with its options and data section, set_triangulation_tolerance, and the writer
// of a surface's define_surface line.
#include "geometry/surface_command.h"

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/data_supply.h"
#include "geometry/face_surface.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_surface_section.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// ---- the triangulation tolerance -----------------------------------------------------------

namespace {
// Turns define_surface command lines, with the surface data that follow them, into surface
// records, and writes records back as such lines. Control runs from the command entry points to
// define_surface_at, which fills a surface_options first from the family and then from the words,
// and on to read_section, which picks a reader by the first data line and copies the options onto
// the new records. A triangulation tolerance must be stored before a surface can be defined. The
// inherited mask ties reading to writing: the family sets its bits, explicit options clear them,
// and the writer leaves out values whose bit is still set.
std::atomic<float> g_triangulation_tolerance{0.0f};
}

// Value and mode share one atomic float, so a reader can't see a new value with an old mode. A
// relative tolerance is stored as it is and an absolute one negated: 0.001 absolute becomes
// -0.001. The value must be positive, since a negative one would flip the mode, and zero means not
// set.
void set_triangulation_tolerance(float value, int relative) {
  g_triangulation_tolerance.store(relative ? value : -value);
}

// Undoes the sign encoding: -0.001 gives 0.001 with relative 0. The pointer may be null when the
// mode isn't wanted. An unset tolerance comes back as 0 with relative 1, so callers must test the
// value, not the mode.
float get_triangulation_tolerance(int* relative) {
  float t = g_triangulation_tolerance.load();
  if (relative) *relative = t >= 0.0f ? 1 : 0;
  return t < 0.0f ? -t : t;
}

// ---- tables --------------------------------------------------------------------------------

namespace {
// The position in the table is the number kept in a record's mesh_type, so "stl" is 1. Reordering
// would change the meaning of numbers already held, and a new entry also needs the bound in
// mesh_type_name raised.
const char* const k_mesh_types[] = {"tris", "stl", "quads", "quads_and_tris", "quad_and_one_tri", "structured"};
// Numbered by position like the mesh types; mesh_method_name repeats the length 7.
const char* const k_mesh_methods[] = {"mapped",           "patch_dependent", "patch_independent", "delaunay",
                                      "tarsel_pave",      "auto_face_method", "unstructured"};
// Exact, case-sensitive search. A null or unknown name gives -1, the same number that marks an
// option as not given.
template <size_t N>
int table_number(const char* const (&t)[N], const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(t[i], name) == 0) return static_cast<int>(i);
  return -1;
}
}  // namespace

int mesh_type_number(const char* name) { return table_number(k_mesh_types, name); }
// Out-of-range numbers, -1 included, give null, which the writer takes as a reason to leave the
// option out.
const char* mesh_type_name(int n) { return (n >= 0 && n < 6) ? k_mesh_types[n] : nullptr; }
int mesh_method_number(const char* name) { return table_number(k_mesh_methods, name); }
const char* mesh_method_name(int n) { return (n >= 0 && n < 7) ? k_mesh_methods[n] : nullptr; }

// Returns name itself when it needs no quotes and out otherwise, so callers must use the result
// and not the buffer. The name must not be null, and out needs room for at least two quotes and
// the terminator.
const char* quote_model_word(const char* name, char* out, size_t capacity) {
  // An empty name is not plain: it is written as a pair of quotes, so that it still takes up a
  // word on the line.
  bool plain = *name != 0;
  for (const char* p = name; *p && plain; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A '#' is plain anywhere but at the start: a#1 stays bare while #1 is quoted.
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '/' || c == ':' || c == '+' || c == '!' || c == '%' || c == '&' || c == ',' ||
            c == '^' || c == '~' || (c == '#' && p != name);
  }
  if (plain) return name;
  size_t k = 0;
  out[k++] = '"';
  // One pass adds at most two characters, and the closing quote and terminator need two more. With
  // capacity 10 the last pass starts at k = 6 and ends at 8 at most, leaving 8 for the quote and 9
  // for the terminator. Longer names are cut.
  for (const char* p = name; *p && k + 3 < capacity; ++p) {
    // Only the backslash is added here; the character itself follows at the end of the pass.
    if (*p == '"' || *p == '\\') out[k++] = '\\';
    // A raw line break would end the command line in the middle of the name, so it is written as a
    // backslash and n.
    if (*p == '\n') {
      out[k++] = '\\';
      out[k++] = 'n';
      continue;
    }
    if (*p == '\t') {
      out[k++] = '\\';
      out[k++] = 't';
      continue;
    }
    out[k++] = *p;
  }
  out[k++] = '"';
  out[k] = 0;
  return out;
}

// ---- define_surface ------------------------------------------------------------------------

namespace {

// Sizes: "inf" is 1e10, else the longest leading number.
bool read_size(const char* w, float* out) {
  // Null means that the option was the last word on the line.
  if (!w) return false;
  if (std::strcmp(w, "inf") == 0) {
    *out = 1e10f;
    return true;
  }
  double v = 0.0;
  if (!parse_leading_double(w, &v)) return false;
  // Sizes are kept as float: a value beyond its range has no float to become.
  if (std::fabs(v) > static_cast<double>(FLT_MAX)) return false;
  *out = static_cast<float>(v);
  return true;
}

// "%d": optional blanks and sign, then digits; the rest of the word is ignored.
bool read_int(const char* w, int* out) {
  if (!w) return false;
  // strtol sets errno on overflow but doesn't clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  if (end == w) return false;
  // long may be wider than int: 3000000000 can pass strtol and must be refused here rather than
  // narrowed.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Works as read_int does, but lets ids above INT_MAX through, such as 3000000000.
bool read_unsigned(const char* w, uint32_t* out) {
  if (!w) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(w, &end, 10);
  if (end == w || errno == ERANGE || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The printer takes a printf format, so the percent signs are doubled to come out as a single one.
void usage(printer_fn printer, const char* word) {
  printer("Usage: %s [family %%d] ", word);
  printer("[level %%d] [number %%d] [tetra_size %%d] ");
  printer("[width %%f] [nlayers %%f] [ratio %%f] [dev %%f] [name %%s] ");
  printer("[height %%f] [size_ratio %%f] [height_ratio %%f] ");
  printer("(surface data on following lines)");
}

// Carries the parsed options from define_surface_at to read_section. Where 0 could be a real
// value, -1 stands for not given. The name points into argv and is not copied here, so argv must
// outlive the struct.
struct surface_options {
  // The same number that read_size gives for "inf"; it holds unless the family or an option sets a
  // size.
  float tetra_size = 1e10f;
  float height = 0, height1 = 0, height2 = 0;
  float dev = 0, min = 0, size_ratio = 0;
  float height_ratio = 0, height_ratio1 = 0, height_ratio2 = 0;
  float width = 0, prism_height_limit = 0;
  int nlayers = 0, nlayers1 = 0, nlayers2 = 0;
  int body_layers[2] = {-1, -1}, body_hratio[2] = {-1, -1}, body_height[2] = {-1, -1};
  int law = -1;
  int hard_size = 0;
  const char* name = nullptr;
  int level = 0, number = 0;
  // Passed on only to the domain file reader; by_pids sets it to -2.
  int pid = -1;
  int mesh_method = -1, mesh_type = -1;
  int mz_type = 0;
  uint32_t dscell_id = 0;
  int shift_u = 0, shift_v = 0;
  int periodic = -1, orig_type = -1, n_radial_divisions = -1;
  int scobj_id[2] = {0, 0};
  int family = 0;
  bool family_by_number = false;
  // A set bit means that the value came from the family and was not overridden by an option.
  uint32_t inherited = 0;
  bool reverse_normal = false, ultra_thin = false;
  int n_mapped = 0;
  // Parallel to mapped_points; only the first n_mapped entries of both are filled.
  int mapped_types[64];
  int mapped_points[64];
};

// One flag for each kind of ratio check, indexed by the callers' which, 0 to 4.
std::atomic<int> g_ratio_messages[5];

// Reports each kind once per process. The exchange returns the earlier flag, so just one caller
// prints even if several arrive together. The surface is named only if its name option stood
// before the ratio on the line.
void ratio_message(int which, const char* text, const surface_options& o, printer_fn /*printer*/) {
  if (g_ratio_messages[which].exchange(1)) return;
  if (o.name)
    myprintf("%s for surface %s\n", text, o.name);
  else
    myprintf("%s\n", text);
}

// Accepts 0 and anything above 1; 0.5, 1.0 and negative values become 2.0. The negated comparison
// also catches NaN. The value is corrected even when the message has already been used up.
void check_ratio_above_one(float* v, int which, const surface_options& o, printer_fn printer) {
  if (*v != 0.0f && !(*v > 1.0f)) {
    ratio_message(which, "ratio must be 0.0 or > 1.0", o, printer);
    *v = 2.0f;
  }
}

// Values from 0 to 1 are allowed here, unlike above; only a negative one such as -0.5 is replaced,
// by 1.2.
void check_ratio_non_negative(float* v, int which, const surface_options& o, printer_fn printer) {
  if (*v < 0.0f) {
    ratio_message(which, "ratio must be >= 0.0", o, printer);
    *v = 1.2f;
  }
}

// Reads the section header and data; the result of the handler.
int read_section(surface_options& o, FILE* input, printer_fn printer, int define, int slot) {
  pj_model* m = pj_current_model();
  // Checked once family defaults and options are merged, since each may supply one of the two
  // sizes. A min of 5 with a tetra_size of 2 becomes 2.
  if (o.min > o.tetra_size) {
    myprintf("minsize for surface %s is %g but maxsize is %g\n", o.name ? o.name : "", double(o.min),
             double(o.tetra_size));
    myprintf("setting minsize to %g\n", double(o.tetra_size));
    o.min = o.tetra_size;
  }
  char namebuf[1000];
  char validbuf[1000];
  const char* name = o.name;
  // The name is made valid first, so that the uniqueness check sees the name that is stored.
  if (name && normalise_surface_name(name, validbuf)) {
    myprintf("proj: %s is not a valid surface name changing to %s\n", name, validbuf);
    name = validbuf;
  }
  // A name already in use is changed, so the existing surface is not replaced. From here name may
  // point into validbuf or namebuf, both of which live until the function returns.
  if (!name || pj_surface_index(name) >= 0) {
    unique_surface_name(name ? name : "surface", namebuf);
    name = namebuf;
  }
  char line[1001];
  FileDataSupply supply(input);
  char* words[101];
  int nw = 0;
  if (supply.read_line(line, sizeof line)) {
    // The first pass only counts, so that a line of more than 100 words is turned into an error
    // before the array of 101 pointers is filled.
    nw = break_line(line, nullptr, 0);
    if (nw > 100) nw = -1;
    if (nw > 0) nw = break_line(line, words, 101);
  }
  // End of input, a line without words and a line with too many words all end here.
  if (nw <= 0) {
    printer("error reading surface type");
    return 1;
  }
  int first = -1, count = 0;
  bool named_by_reader = false;
  const char* kind = words[0];
  if (std::strcmp(kind, "unstruct_mesh") == 0) {
    // A single argument names a file that holds the surfaces; otherwise keyword and value pairs
    // describe a mesh that follows in this input.
    if (nw == 2) {
      // The data are in another file, so parsing alone has nothing to step over in this one.
      if (!define) return 0;
      read_unstruct_domain_file(words[1], o.pid, nullptr, &first, &count, name, define, printer);
      // The domain reader names its surfaces "<name>.<k>"; they keep those names.
      named_by_reader = true;
      if (count == 0) {
        printer("error creating surface %s", o.name ? o.name : "");
        return 1;
      }
    } else {
      int n = -1, tri = 0, mt = -1, mm = -1;
      bool have_n = false;
      for (int i = 1; i < nw; i += 2) {
        const char* w = words[i];
        // A keyword at the end of the line has a null value: the two counts report it, while the
        // mesh names fall to -1 in the table lookup.
        const char* v = i + 1 < nw ? words[i + 1] : nullptr;
        if (std::strcmp(w, "n_points") == 0) {
          if (!v) {
            printer("missing arg n_points");
            return 1;
          }
          if (!read_int(v, &n)) {
            printer("error scanning n_points");
            return 1;
          }
          have_n = true;
        } else if (std::strcmp(w, "n_triangles") == 0) {
          if (!v) {
            printer("missing arg n_triangles");
            return 1;
          }
          if (!read_int(v, &tri)) {
            printer("error scanning n_triangles");
            return 1;
          }
        } else if (std::strcmp(w, "mesh_type") == 0) {
          mt = mesh_type_number(v);
        } else if (std::strcmp(w, "mesh_method") == 0) {
          mm = mesh_method_number(v);
        } else {
          printer("unrecognized arg %s to unstruct_mesh", w);
          return 1;
        }
      }
      if (!have_n) {
        printer("missing arg n_points");
        return 1;
      }
      if (n < 0 || tri < 0) {
        printer("error scanning %s", n < 0 ? "n_points" : "n_triangles");
        return 1;
      }
      int def = define;
      // With no triangles the surface is not defined, but the reader still runs with def 0, so
      // that the points are consumed and the next command starts at the right place.
      if (tri == 0) {
        myprintf("surface %s has no triangles and is not being defined\n", name);
        def = 0;
      }
      int error = 0;
      first = read_unstruct_mesh(&supply, n, tri, name, def, &error, slot, printer);
      if (error) {
        printer("error defining surface %s\n", name);
        return 1;
      }
      if (!def) return 0;
      if (first >= 0) {
        surface_record* s = pj_surface(first);
        GB_ASSERT(s->n_loops == 0);
        s->loops_built = 1;
        // The values on the data line come first; a mesh_type or mesh_method option on the command
        // line replaces them in the loop below.
        s->mesh_type = mt;
        s->mesh_method = mm;
      }
      count = first >= 0 ? 1 : 0;
    }
  } else if (std::strcmp(kind, "face_surface") == 0) {
    // The reader runs before define is tested because its data are in this input and must be
    // consumed even when no surface is wanted.
    first = read_face_surface(nw, words, &supply, name, define, slot, printer);
    if (!define) return 0;
    count = first >= 0 ? 1 : 0;
  } else if (std::strcmp(kind, "iproj_surface") == 0) {
    first = read_iproj_surface(nw, words, &supply, name, define, slot, o.ultra_thin ? 1 : 0, printer);
    if (!define) return 0;
    count = first >= 0 ? 1 : 0;
  } else if (std::strcmp(kind, "trim_surface") == 0 || std::strcmp(kind, "bspline") == 0 ||
             std::strcmp(kind, "thickness") == 0) {
    param_section_args a;
    a.name = name;
    a.create = define;
    a.slot = slot;
    const int shift[2] = {o.shift_u, o.shift_v};
    // Only a pointer is stored, so the shift array has to stay in scope until the reader has
    // returned.
    a.shift = shift;
    a.ultra_thin = o.ultra_thin ? 1 : 0;
    a.printer = printer;
    // The second letter is enough to tell trim_surface from thickness, and the first rules out
    // bspline. The latter two are read with an empty loop list.
    if (kind[0] == 't' && kind[1] == 'r') {
      int defined = 0;
      first = read_trim_surface(nw, words, &supply, a, &defined);
    } else {
      first = define_param_surface(nw, words, &supply, a, loop_list{}, 0);
    }
    // Malformed data leave the reader at an unknown place in the file: the model is refused.
    if (a.malformed) {
      printer("error defining surface %s\n", name);
      return 1;
    }
    // Comes after the malformed test, so bad data fail in a parse-only run too.
    if (!define) return 0;
    count = first >= 0 ? 1 : 0;
  } else {
    printer("unrecognized type %s", kind);
    return 1;
  }
  // Unlike malformed data, a surface that could not be made does not stop the model: it is
  // reported and the result is still 0.
  if (first < 0) {
    myprintf("error defining surface %s\n", o.name ? o.name : "(no name)");
    myprintf("continuing anyway...\n");
    return 0;
  }
  for (int k = 0; k < count; ++k) {
    surface_record* s = pj_surface(first + k);
    if (!s) {
      printer("error creating surface");
      return 1;
    }
    // When a domain file gives several surfaces, the family option is not applied to them.
    if (count == 1) s->set_family(o.family);
    s->width = o.width;
    s->height = o.height;
    s->height1 = o.height1;
    s->height2 = o.height2;
    s->height_ratio = o.height_ratio;
    s->height_ratio1 = o.height_ratio1;
    s->height_ratio2 = o.height_ratio2;
    s->nlayers = o.nlayers;
    s->nlayers1 = o.nlayers1;
    s->nlayers2 = o.nlayers2;
    s->body_ids_layers1 = o.body_layers[0];
    s->body_ids_layers2 = o.body_layers[1];
    s->body_ids_height_ratio1 = o.body_hratio[0];
    s->body_ids_height_ratio2 = o.body_hratio[1];
    s->body_ids_height1 = o.body_height[0];
    s->body_ids_height2 = o.body_height[1];
    s->set_max_size(o.tetra_size);
    // Clears bits 1 and 4, which stand for reverse_normal and ultra_thin_boundary, and leaves the
    // others alone; the options then set them again.
    s->flags &= ~5u;
    s->size_ratio = o.size_ratio;
    s->min = o.min;
    s->current_size = o.min;
    s->dev = o.dev;
    s->prism_height_limit = o.prism_height_limit;
    s->law = o.law;
    // Kept on the record so that write_surface can tell family values from the surface's own.
    s->inherited = o.inherited;
    if (o.reverse_normal) s->flags |= 1u;
    if (o.ultra_thin) s->flags |= 4u;
    if (!named_by_reader) {
      if (count == 1) {
        set_surface_name(s, name);
      } else {
        char nm[128];
        std::snprintf(nm, sizeof nm, "%.*s.%d", 90, name, k);
        set_surface_name(s, nm);
      }
    }
    s->level = o.level;
    s->number = o.number;
    define_sizearray(s);
    pj_grow_model_box(first + k);
    // -1 covers both an option not given and an unknown method name, so either leaves what the
    // reader stored.
    if (o.mesh_method != -1) s->mesh_method = o.mesh_method;
    if (o.mesh_type != -1) s->mesh_type = o.mesh_type;
    for (int j = 0; j < o.n_mapped; ++j) surface_set_mapped_vertex_type(s, o.mapped_points[j], o.mapped_types[j]);
    if (o.mz_type != 0) s->set_mz_type(o.mz_type);
    // A reference surface already holds its CAD id and the type it came from.
    if (o.dscell_id) s->dscell_id = o.dscell_id;
    s->periodic = static_cast<int8_t>(o.periodic);
    if (o.orig_type >= 0) s->orig_type = static_cast<int8_t>(o.orig_type);
    s->n_radial_divisions = o.n_radial_divisions;
    s->scobj_id[0] = o.scobj_id[0];
    s->scobj_id[1] = o.scobj_id[1];
    s->hard_size = static_cast<uint8_t>(o.hard_size);
  }
  (void)family_update_dimension(o.family, 2);
  (void)m;
  return 0;
}

}  // namespace

// An argc of 0 asks for a one-line description and a negative one for the usage text; both return
// 1. Otherwise argv[0] is the command word and options start at 1. With define 0 the data are only
// parsed. The slot goes to the readers and can be replaced by the ident option.
int define_surface_at(int argc, char** argv, FILE* input, printer_fn printer, int define, int slot) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("read and triangulate a surface");
    return 1;
  }
  if (argc < 0) {
    usage(printer, argv && argv[0] ? argv[0] : "define_surface");
    return 1;
  }
  if (get_triangulation_tolerance(nullptr) == 0.0f) {
    // The model file lacks the line; saying which line to add is all the user needs.
    printer("triangulation tolerance not set: add a line such as \"set_triangulation_tolerance 0.001\" "
            "before the first define_surface");
    return 1;
  }
  surface_options o;
  // Family first: its meshing parameters are the defaults the options override.
  for (int i = 1; i < argc; ++i) {
    // The word after name is skipped, so that a surface called "family" is not mistaken for the
    // option.
    if (std::strcmp(argv[i], "name") == 0) {
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], "family") == 0) {
      if (i + 1 >= argc) {
        usage(printer, argv[0]);
        return 1;
      }
      int f = 0;
      // Any word that starts with a number counts as a number, so "12" selects family 12 without a
      // lookup and leads to the warning further down.
      if (read_int(argv[i + 1], &f)) {
        o.family = f;
        o.family_by_number = true;
      } else {
        o.family = family_number(argv[i + 1], printer, 1);
      }
      break;
    }
  }
  // For family 0 nothing is fetched, so the struct's own defaults and an empty mask stay in force.
  if (o.family >= 1) {
    double ts, h, r, hr, w, mn, dv, hl;
    int nl, law;
    unsigned mask = 0;
    family_meshing_params(o.family, &ts, &h, &r, &hr, &w, &nl, &mn, &dv, &hl, &law, &mask);
    o.tetra_size = static_cast<float>(ts);
    o.height = static_cast<float>(h);
    o.size_ratio = static_cast<float>(r);
    o.height_ratio = static_cast<float>(hr);
    o.width = static_cast<float>(w);
    o.nlayers = nl;
    o.min = static_cast<float>(mn);
    o.dev = static_cast<float>(dv);
    o.prism_height_limit = static_cast<float>(hl);
    o.law = law;
    o.inherited = mask;
  }
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // On success it clears the given family bits and steps over the value, so the loop goes on at
    // the next option. On failure the index and the mask are left alone and the usage text
    // follows.
    auto need_size = [&](float* dst, uint32_t clear) -> bool {
      if (!read_size(v, dst)) return false;
      o.inherited &= ~clear;
      ++i;
      return true;
    };
    auto need_int = [&](int* dst, uint32_t clear) -> bool {
      if (!read_int(v, dst)) return false;
      o.inherited &= ~clear;
      ++i;
      return true;
    };
    bool ok = true;
    if (!std::strcmp(w, "reverse_normal")) {
      o.reverse_normal = true;
    } else if (!std::strcmp(w, "ultra_thin_boundary")) {
      o.ultra_thin = true;
    } else if (!std::strcmp(w, "height")) {
      ok = need_size(&o.height, INHERIT_HEIGHT);
    } else if (!std::strcmp(w, "height1")) {
      // The height variants share one bit with height because the writer tests that bit for the
      // whole group. With a family height of 2, "height1 3" clears it, so the writer puts out both
      // height 2 and height1 3.
      ok = need_size(&o.height1, INHERIT_HEIGHT);
    } else if (!std::strcmp(w, "height2")) {
      ok = need_size(&o.height2, INHERIT_HEIGHT);
    } else if (!std::strcmp(w, "dev")) {
      ok = need_size(&o.dev, INHERIT_DEV);
    } else if (!std::strcmp(w, "min")) {
      ok = need_size(&o.min, INHERIT_MIN);
    } else if (!std::strcmp(w, "size_ratio")) {
      ok = need_size(&o.size_ratio, INHERIT_SIZE_RATIO);
      if (ok) check_ratio_above_one(&o.size_ratio, 0, o, printer);
    } else if (!std::strcmp(w, "height_ratio")) {
      ok = need_size(&o.height_ratio, INHERIT_HEIGHT_RATIO);
      if (ok) check_ratio_non_negative(&o.height_ratio, 2, o, printer);
    } else if (!std::strcmp(w, "height_ratio1")) {
      ok = need_size(&o.height_ratio1, INHERIT_HEIGHT_RATIO);
      if (ok) check_ratio_non_negative(&o.height_ratio1, 3, o, printer);
    } else if (!std::strcmp(w, "height_ratio2")) {
      ok = need_size(&o.height_ratio2, INHERIT_HEIGHT_RATIO);
      if (ok) check_ratio_non_negative(&o.height_ratio2, 4, o, printer);
    } else if (!std::strcmp(w, "ratio")) {
      // Sets both ratios and clears both bits. The stricter check applies to the two of them:
      // "ratio 0.5" gives 2.0 twice, though height_ratio alone would accept 0.5.
      float r = 0;
      ok = need_size(&r, INHERIT_SIZE_RATIO | INHERIT_HEIGHT_RATIO);
      if (ok) {
        check_ratio_above_one(&r, 1, o, printer);
        o.size_ratio = o.height_ratio = r;
      }
    } else if (!std::strcmp(w, "width")) {
      ok = need_size(&o.width, INHERIT_WIDTH);
    } else if (!std::strcmp(w, "nlayers")) {
      ok = need_int(&o.nlayers, INHERIT_NLAYERS);
    } else if (!std::strcmp(w, "nlayers1")) {
      ok = need_int(&o.nlayers1, INHERIT_NLAYERS);
    } else if (!std::strcmp(w, "nlayers2")) {
      ok = need_int(&o.nlayers2, INHERIT_NLAYERS);
    } else if (!std::strcmp(w, "body_ids_layers1")) {
      ok = need_int(&o.body_layers[0], INHERIT_NLAYERS);
    } else if (!std::strcmp(w, "body_ids_layers2")) {
      ok = need_int(&o.body_layers[1], INHERIT_NLAYERS);
    } else if (!std::strcmp(w, "body_ids_height_ratio1")) {
      ok = need_int(&o.body_hratio[0], INHERIT_HEIGHT_RATIO);
    } else if (!std::strcmp(w, "body_ids_height_ratio2")) {
      ok = need_int(&o.body_hratio[1], INHERIT_HEIGHT_RATIO);
    } else if (!std::strcmp(w, "body_ids_height1")) {
      ok = need_int(&o.body_height[0], INHERIT_HEIGHT);
    } else if (!std::strcmp(w, "body_ids_height2")) {
      ok = need_int(&o.body_height[1], INHERIT_HEIGHT);
    } else if (!std::strcmp(w, "prism_height_limit")) {
      ok = need_size(&o.prism_height_limit, INHERIT_PRISM_HEIGHT_LIMIT);
    } else if (!std::strcmp(w, "law")) {
      ok = need_int(&o.law, INHERIT_LAW);
    } else if (!std::strcmp(w, "hard_size")) {
      o.hard_size = 1;
    } else if (!std::strcmp(w, "name")) {
      ok = v != nullptr;
      if (ok) {
        o.name = v;
        ++i;
      }
    } else if (!std::strcmp(w, "family")) {
      // The first pass has already resolved the family; here its value is only stepped over, or
      // found missing.
      ok = v != nullptr;
      ++i;
    } else if (!std::strcmp(w, "level")) {
      ok = need_int(&o.level, 0);
    } else if (!std::strcmp(w, "number")) {
      ok = need_int(&o.number, 0);
    } else if (!std::strcmp(w, "tetra_size")) {
      ok = need_size(&o.tetra_size, INHERIT_TETRA_SIZE);
    } else if (!std::strcmp(w, "pid")) {
      ok = need_int(&o.pid, 0);
    } else if (!std::strcmp(w, "by_pids")) {
      o.pid = -2;
    } else if (!std::strcmp(w, "ident")) {
      // Overrides the slot passed in by the caller.
      ok = need_int(&slot, 0);
    } else if (!std::strcmp(w, "mesh_method")) {
      ok = v != nullptr;
      if (ok) {
        o.mesh_method = mesh_method_number(v);
        ++i;
      }
    } else if (!std::strcmp(w, "mesh_type")) {
      ok = v != nullptr;
      if (ok) {
        o.mesh_type = mesh_type_number(v);
        ++i;
      }
    } else if (!std::strcmp(w, "mapped_vertex_types")) {
      int n = 0;
      if (!read_int(v, &n)) {
        printer("error scanning mapped_vertex_types");
        return 1;
      }
      ++i;
      // Each entry takes two words, and i now stands on the count. With argc 10 and i = 3, six
      // words are left, so n may be 3 at most; a larger n would run past argv.
      if (n < 0 || n > (argc - i - 1) / 2) {
        usage(printer, argv[0]);
        return 1;
      }
      for (int j = 0; j < n; ++j) {
        const int type = vertex_type_number(argv[i + 1]);
        // The point is named as the file names it; the model may have renamed it on reading.
        int point = pj_file_point_index(argv[i + 2]);
        if (point < 0) point = pj_pre_point_index(argv[i + 2]);
        i += 2;
        // An unusable pair is dropped without an error; its words have already been consumed, so
        // the next pair is still read correctly.
        if (type < -2 || type > 2 || point < 0 || !pj_pre_point_exists(point)) continue;
        int k = 0;
        while (k < o.n_mapped && o.mapped_points[k] != point) ++k;
        // A point listed again reuses its entry, so its last type wins.
        if (k == o.n_mapped) {
          // Once the arrays are full, further points are dropped, while those already listed can
          // still change type.
          if (o.n_mapped >= static_cast<int>(std::size(o.mapped_points))) continue;
          ++o.n_mapped;
        }
        o.mapped_types[k] = type;
        o.mapped_points[k] = point;
      }
    } else if (!std::strcmp(w, "mz_type")) {
      if (!read_int(v, &o.mz_type)) {
        printer("error scanning mzone type");
        usage(printer, argv[0]);
        return 1;
      }
      ++i;
    } else if (!std::strcmp(w, "dscell_id")) {
      ok = read_unsigned(v, &o.dscell_id);
      if (ok) ++i;
    } else if (!std::strcmp(w, "shift_u")) {
      ok = need_int(&o.shift_u, 0);
    } else if (!std::strcmp(w, "shift_v")) {
      ok = need_int(&o.shift_v, 0);
    } else if (!std::strcmp(w, "periodic")) {
      ok = need_int(&o.periodic, 0);
    } else if (!std::strcmp(w, "orig_type")) {
      ok = need_int(&o.orig_type, 0);
    } else if (!std::strcmp(w, "n_radial_divisions")) {
      ok = need_int(&o.n_radial_divisions, 0);
    } else if (!std::strcmp(w, "scobj_id")) {
      // This option takes two values, so neither need_int nor its single step fits.
      if (!read_int(v, &o.scobj_id[0])) {
        printer("error scanning scobj_id_version of surface");
        return 1;
      }
      if (!read_int(i + 2 < argc ? argv[i + 2] : nullptr, &o.scobj_id[1])) {
        printer("error scanning scobj_id_value of surface");
        return 1;
      }
      i += 2;
    } else {
      // Only this word is skipped. Its value, if it has one, is looked at next as an option: "foo
      // 3" gives two messages.
      myprintf("skipping parameter %s\n", w);
    }
    if (!ok) {
      usage(printer, argv[0]);
      return 1;
    }
  }
  // The record keeps these in 8 bits, where 300 would turn into 44; values out of range go back to
  // -1, not given.
  if (o.periodic < -128 || o.periodic > 127) o.periodic = -1;
  if (o.orig_type < -128 || o.orig_type > 127) o.orig_type = -1;
  if (o.family_by_number) {
    myprintf("surface %s's family has been identified by the number %d\n", o.name ? o.name : "", o.family);
    myprintf("which is family %s\n", family_name(o.family));
    myprintf("this method of identifying families is extremely dangerous\n");
  }
  return read_section(o, input, printer, define, slot);
}

// Slot -1 means that the caller asks for no particular slot; an ident option may still name one.
int define_surface_command(int argc, char** argv, FILE* input, printer_fn printer) {
  return define_surface_at(argc, argv, input, printer, 1, -1);
}

// Goes through the same option and section checks, and read_section returns before it touches any
// record. The tolerance must be set for this as well.
int define_surface_parse_only(int argc, char** argv, FILE* input, printer_fn printer) {
  return define_surface_at(argc, argv, input, printer, 0, -1);
}

// Takes a number and then any mix of absolute and relative, of which the last counts; relative is
// the default. Nothing is stored unless the whole line is accepted, so a failed command keeps the
// earlier tolerance.
int set_triangulation_tolerance_command(int argc, char** argv, FILE* /*input*/, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define the triangulation tolerance\n");
    return 1;
  }
  float t = 0.0f;
  int relative = 1;
  bool ok = argc >= 2 && read_size(argv[1], &t);
  for (int i = 2; ok && i < argc; ++i) {
    if (!std::strcmp(argv[i], "absolute"))
      relative = 0;
    else if (!std::strcmp(argv[i], "relative"))
      relative = 1;
    else
      ok = false;
  }
  if (!ok) {
    printer("Usage: %s tolerance [absolute|relative]", argc > 0 && argv[0] ? argv[0] : "set_triangulation_tolerance");
    return 1;
  }
  // Every facet is cut to within this tolerance: it must be a positive, finite number.
  if (!(t > 0.0f) || !std::isfinite(t) || std::strcmp(argv[1], "inf") == 0) {
    // "inf" is tested by its spelling because read_size turns it into 1e10, which is finite. A
    // value too small for float, such as 1e-50, becomes 0 and is refused here too.
    printer("set_triangulation_tolerance: the tolerance must be a positive finite number, not %s\n", argv[1]);
    return 1;
  }
  set_triangulation_tolerance(t, relative);
  return 0;
}

// Accepts the command whatever its arguments and leaves the stored tolerance as it is.
int ignore_triangulation_tolerance_command(int argc, char** /*argv*/, FILE* /*input*/, printer_fn printer) {
  if (argc == 0) {
    (printer ? printer : myprintf)("define the triangulation tolerance\n");
    return 1;
  }
  return 0;
}

// ---- the writer ----------------------------------------------------------------------------

namespace {

void write_mapped_vertex_types(const surface_record* s, FILE* f) {
  // The reader takes exactly as many pairs as this count says, so it has to agree with the pairs
  // that pass the filter in the loop below.
  const int n = pj_surface_mapped_vertex_types(s->id, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::fprintf(f, " mapped_vertex_types %d", n);
  const mapped_vertex_list& l = s->mapped_vertices;
  for (int i = 0; i < l.count; ++i) {
    const int type = l.types[i], point = l.points[i];
    // The same test that define_surface_at applies to each pair it reads.
    if (type < -2 || type > 2 || !pj_pre_point_exists(point)) continue;
    char quoted[2100];
    std::fprintf(f, " %s %s", vertex_type_name(type), quote_model_word(pj_pre_point_name(point), quoted, sizeof quoted));
  }
}

}  // namespace

// Writes the command line, then the section. Options are held back by version, so an older file
// format gets none it doesn't know. A non-zero ident adds the record's id, which pins the slot on
// reading. Returns 0 also for a surface that its kind chooses to skip, and 1 when the kind has no
// writer or output fails.
int write_surface(const surface_record* s, FILE* f, int ident, int version) {
  const surface_kind_ops* kind = surface_kind_of(s);
  if (kind && kind->write_skips && kind->write_skips(s)) return 0;
  if (!kind || !kind->write_section) {
    kind_not_implemented("internal_write");
    std::fprintf(stderr, "error writing surface %s\n", s->name ? s->name : "");
    return 1;
  }
  // True when the value is the surface's own. One taken from the family is omitted, because the
  // family option on the same line supplies it again on reading.
  auto own = [&](uint32_t bit) { return (s->inherited & bit) == 0; };
  std::fputs("define_surface", f);
  if (s->flags & 1u) std::fputs(" reverse_normal", f);
  if (version >= 170 && (s->flags & 4u)) std::fputs(" ultra_thin_boundary", f);
  if (s->height > 0 && own(INHERIT_HEIGHT)) std::fprintf(f, " height %.8g", double(s->height));
  if (s->dev > 0 && own(INHERIT_DEV)) std::fprintf(f, " dev %.8g", double(s->dev));
  if (s->min > 0 && own(INHERIT_MIN)) std::fprintf(f, " min %.8g", double(s->min));
  // Below 42 there is just one ratio word, which the reader applies to both ratios. The size ratio
  // goes first, and the height ratio is written only when there is no size ratio to write.
  if (version >= 42) {
    if (s->size_ratio > 0 && own(INHERIT_SIZE_RATIO)) std::fprintf(f, " size_ratio %.8g", double(s->size_ratio));
    if (s->height_ratio > 0 && own(INHERIT_HEIGHT_RATIO))
      std::fprintf(f, " height_ratio %.8g", double(s->height_ratio));
  } else if (s->size_ratio > 0 && own(INHERIT_SIZE_RATIO)) {
    std::fprintf(f, " ratio %.8g", double(s->size_ratio));
  } else if (s->height_ratio > 0 && own(INHERIT_HEIGHT_RATIO)) {
    std::fprintf(f, " ratio %.8g", double(s->height_ratio));
  }
  if (s->width > 0 && own(INHERIT_WIDTH)) std::fprintf(f, " width %.8g", double(s->width));
  if (version >= 110 && s->nlayers != 0 && own(INHERIT_NLAYERS)) std::fprintf(f, " nlayers %d", s->nlayers);
  char quoted[2100];
  // The buffer is shared with the family name below; that works because each fprintf has used it
  // before the next call fills it.
  if (s->name && *s->name) std::fprintf(f, " name %s", quote_model_word(s->name, quoted, sizeof quoted));
  std::fprintf(f, " family %s", quote_model_word(family_name(s->family), quoted, sizeof quoted));
  if (s->level) std::fprintf(f, " level %d", s->level);
  if (s->number) std::fprintf(f, " number %d", s->number);
  // The default of 1e10 is written too, as 1e+10, and reads back as the same size.
  if (s->tetra_size > 0 && own(INHERIT_TETRA_SIZE)) std::fprintf(f, " tetra_size %.8g", double(s->tetra_size));
  if (version >= 42 && ident) std::fprintf(f, " ident %d", s->id);
  if (version >= 120) {
    if (mesh_type_name(s->mesh_type)) std::fprintf(f, " mesh_type %s", mesh_type_name(s->mesh_type));
    if (mesh_method_name(s->mesh_method)) std::fprintf(f, " mesh_method %s", mesh_method_name(s->mesh_method));
  }
  if (version >= 160) write_mapped_vertex_types(s, f);
  if (version >= 145 && s->mz_type() != 0) std::fprintf(f, " mz_type %d", s->mz_type());
  // These limits are strict: a file of version 130 itself gets neither this id nor the shift,
  // periodic and orig_type options.
  if (version > 130 && s->dscell_id) std::fprintf(f, " dscell_id %u", s->dscell_id);
  if (const param_surface* ps = as_param_surface(s); version > 130 && ps && (ps->shift_u || ps->shift_v))
    std::fprintf(f, " shift_u %d shift_v %d", ps->shift_u, ps->shift_v);
  // Only 0 and 1 are written; -1 means not given and is left to the reader's default.
  if (version > 130 && (s->periodic == 0 || s->periodic == 1)) std::fprintf(f, " periodic %d", s->periodic);
  if (version > 130 && s->orig_type >= 0) std::fprintf(f, " orig_type %d", s->orig_type);
  if (version > 145 && s->n_radial_divisions > 0) std::fprintf(f, " n_radial_divisions %d", s->n_radial_divisions);
  // Each group hangs on the one bit that its options clear when read, so a variant set explicitly
  // is not lost here.
  if (version >= 160) {
    if (own(INHERIT_HEIGHT_RATIO)) {
      if (s->height_ratio1 > 0) std::fprintf(f, " height_ratio1 %.8g", double(s->height_ratio1));
      if (s->height_ratio2 > 0) std::fprintf(f, " height_ratio2 %.8g", double(s->height_ratio2));
      if (s->body_ids_height_ratio1 >= 0) std::fprintf(f, " body_ids_height_ratio1 %d", s->body_ids_height_ratio1);
      if (s->body_ids_height_ratio2 >= 0) std::fprintf(f, " body_ids_height_ratio2 %d", s->body_ids_height_ratio2);
    }
    if (own(INHERIT_HEIGHT)) {
      if (s->height1 > 0) std::fprintf(f, " height1 %.8g", double(s->height1));
      if (s->height2 > 0) std::fprintf(f, " height2 %.8g", double(s->height2));
      if (s->body_ids_height1 >= 0) std::fprintf(f, " body_ids_height1 %d", s->body_ids_height1);
      if (s->body_ids_height2 >= 0) std::fprintf(f, " body_ids_height2 %d", s->body_ids_height2);
    }
    if (own(INHERIT_NLAYERS)) {
      if (s->nlayers1 != 0) std::fprintf(f, " nlayers1 %d", s->nlayers1);
      if (s->nlayers2 != 0) std::fprintf(f, " nlayers2 %d", s->nlayers2);
      if (s->body_ids_layers1 >= 0) std::fprintf(f, " body_ids_layers1 %d", s->body_ids_layers1);
      if (s->body_ids_layers2 >= 0) std::fprintf(f, " body_ids_layers2 %d", s->body_ids_layers2);
    }
  }
  if (version > 160 && s->prism_height_limit > 0 && own(INHERIT_PRISM_HEIGHT_LIMIT))
    std::fprintf(f, " prism_height_limit %.8g", double(s->prism_height_limit));
  // The test is against -1 and not 0, so law 0 is written.
  if (version > 160 && s->law != -1 && own(INHERIT_LAW)) std::fprintf(f, " law %d", s->law);
  if (version >= 170 && s->scobj_id[1] > 0) std::fprintf(f, " scobj_id %d %d", s->scobj_id[0], s->scobj_id[1]);
  if (version > 180 && s->hard_size) std::fputs(" hard_size", f);
  std::fputc('\n', f);
  // The trim head has to precede the section, and a failure in it keeps the section from being
  // written. The ferror test picks up failures of the unchecked writes above. After an error, part
  // of the surface may already be in the file.
  if (write_trim_section_head(s, f, version) != 0 || kind->write_section(s, f, version) != 0 || std::ferror(f)) {
    std::fprintf(stderr, "error writing surface %s\n", s->name ? s->name : "");
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
