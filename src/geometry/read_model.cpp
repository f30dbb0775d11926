// The model-file reader: opening (plain or through zlib), the command frame with the keyword
// table, header comments, clear_sizes, and the post-processing of what a read added.
#include "geometry/read_model.h"
#include "geometry/periodic.h"
#include "geometry/build_topo.h"

#include <cerrno>
#include <cfloat>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "geometry/affix.h"
#include "geometry/bodies.h"
#include "geometry/csystem.h"
#include "geometry/curve_bunching.h"
#include "geometry/grid_commands.h"
#include "geometry/curve.h"
#include "geometry/density_poly.h"
#include "geometry/material_point.h"
#include "geometry/pre_point.h"
#include "geometry/thin_cut.h"
#include "geometry/model.h"
#include "geometry/model_commands.h"
#include "geometry/model_entities.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/subsets.h"
#include "geometry/surface_command.h"
#include "utils/boco.h"
#include "utils/command_interp.h"
#include "utils/family_boco.h"
#include "utils/family_commands.h"
#include "utils/family_table.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

// Reads a model file into the current model and finishes what the read added. read_model picks or
// creates the model, opens the path (through zlib for "gz") or takes the caller's stream, and
// hands it to read_model_stream. That one fills the interpreter's keyword table, runs the
// commands, and then organizes the new curves and adds the new surfaces as one load batch.
// Handlers report losses through the counters returned here, a single process-wide record that
// read_model clears before a read and turns into a warning after it.
geodef_read_counts& geodef_read_drops() {
  static geodef_read_counts counts;
  return counts;
}

// "wing.tar.gz" gives "gz", while "wing." and "wing" give the whole string back. The search covers
// the directories too, so "v1.2/wing" gives "2/wing". A file named just "gz" has no dot, so it
// comes back whole and still compares equal to "gz".
const char* file_extension(const char* path) {
  if (!path) return "";
  const char* dot = std::strrchr(path, '.');
  if (dot && dot[1] != 0) return dot + 1;
  return path;
}

// ---- zlib streams ----------------------------------------------------------------------------

namespace {

// State behind one zlib stdio stream. The failed flag keeps a transfer error until the close,
// which then reports it even if gzclose itself succeeds.
struct gz_cookie {
  gzFile file;
  bool failed;
};

ssize_t gz_cookie_read(void* c, char* buf, size_t size) {
  gz_cookie* g = static_cast<gz_cookie*>(c);
  // gzread takes an unsigned length and returns an int, so a request is cut to 1 GiB to keep the
  // count positive. A 3 GiB request yields at most 1 GiB, a short read that stdio accepts.
  unsigned n = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  int r = gzread(g->file, buf, n);
  if (r < 0) {
    g->failed = true;
    errno = EIO;
    return -1;
  }
  return r;
}

ssize_t gz_cookie_write(void* c, const char* buf, size_t size) {
  gz_cookie* g = static_cast<gz_cookie*>(c);
  size_t done = 0;
  while (done < size) {
    // Writes go out in pieces of at most 1 GiB, so gzwrite's int result can hold each count; the
    // loop goes on after a short write until the whole buffer is taken.
    size_t chunk = size - done > (1u << 30) ? (1u << 30) : size - done;
    int w = gzwrite(g->file, buf + done, static_cast<unsigned>(chunk));
    if (w <= 0) {
      g->failed = true;
      errno = EIO;
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

int gz_cookie_seek(void* c, off64_t* offset, int whence) {
  gz_cookie* g = static_cast<gz_cookie*>(c);
  // zlib cannot seek from the end of a compressed stream, so that request is refused before
  // gzseek. Otherwise the new position must be stored back in offset, as the cookie interface
  // expects.
  if (whence == SEEK_END) return -1;
  z_off_t r = gzseek(g->file, static_cast<z_off_t>(*offset), whence);
  if (r < 0) return -1;
  *offset = r;
  return 0;
}

int gz_cookie_close(void* c) {
  gz_cookie* g = static_cast<gz_cookie*>(c);
  // When reading, gzclose also returns an error if the last read stopped in the middle of a gzip
  // stream, so a truncated file may only show up here. The cookie is freed whatever the result.
  int r = gzclose(g->file);
  bool failed = g->failed || r != Z_OK;
  delete g;
  return failed ? EOF : 0;
}

}  // namespace

FILE* gz_stream_open(const char* path, const char* mode) {
  // Only a leading 'w' selects writing; every other mode, null included, reads.
  bool write = mode && mode[0] == 'w';
  gzFile f = gzopen(path, write ? "wb" : "rb");
  if (!f) {
    // gzopen can fail for lack of memory without setting errno, and callers print strerror(errno),
    // so a zero is replaced.
    if (errno == 0) errno = ENOMEM;
    return nullptr;
  }
  // The buffer size, here 131072 bytes, must be set before the first read or write on the file.
  gzbuffer(f, 1 << 17);
  gz_cookie* c = new gz_cookie{f, false};
  cookie_io_functions_t io{};
  io.read = write ? nullptr : gz_cookie_read;
  io.write = write ? gz_cookie_write : nullptr;
  io.seek = write ? nullptr : gz_cookie_seek;
  io.close = gz_cookie_close;
  FILE* s = fopencookie(c, write ? "w" : "r", io);
  if (!s) {
    // The close hook does not run when no stream was made, so the file and the cookie are released
    // by hand.
    gzclose(f);
    delete c;
  }
  return s;
}

// ---- keyword handlers of this reader ----------------------------------------------------------

namespace {

// Handlers here share a convention: argc 0 prints a description, a negative argc prints the usage
// where there is one, and both return 1. A real line returns 0 when accepted.
int header_comment_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("scan for written by comments");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s ...", argv && argv[0] ? argv[0] : "//");
    return 1;
  }
  // The five-word version line is accepted but not kept as a comment. "// geodef file version 3"
  // is dropped, while the same line with a sixth word is stored.
  if (argc == 5 && !std::strcmp(argv[1], "geodef") && !std::strcmp(argv[2], "file") &&
      !std::strcmp(argv[3], "version"))
    return 0;
  std::string text;
  // The text is rebuilt from the words with single spaces, keyword included: "//", "written", "by"
  // become "// written by". The original spacing is lost.
  for (int i = 0; i < argc; ++i) {
    if (i) text += ' ';
    text += argv[i];
  }
  pj_add_header_comment(text.c_str());
  return 0;
}

int clear_sizes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("clear the size requests on all geometry");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  // This is the largest finite float, so the model-wide maximum no longer limits anything.
  pj_set_model_max_size(3.4028235e38f);
  pj_clear_surface_sizes();
  // The tree's minimum sizes are recomputed after the surface sizes are cleared, since they would
  // otherwise still reflect the old requests. A model without a surface tree skips this.
  if (sub_surface* t = pj_model_surface_tree(0)) sub_surface_recompute_min_size(t);
  pj_clear_curve_sizes();
  pj_delete_all_density_polys();
  return 0;
}

// Stands in for the boundary-condition file commands when boco_mode is not 0: their lines count as
// handled, and the files they name are not read.
int accept_and_ignore(int argc, char**, FILE*, printer_fn printer) {
  if (argc <= 0) {
    (printer ? printer : myprintf)("accepted and ignored");
    return 1;
  }
  return 0;
}

// Used when flag 8 is set. It leaves the drop counter alone, so points skipped on request are not
// reported as lost.
int material_point_parse_only(int argc, char**, FILE*, printer_fn printer) {
  if (argc <= 0) {
    (printer ? printer : myprintf)("define a material point");
    return 1;
  }
  return 0;
}

// Skipped prescribed points: the line is accepted whole and nothing is made.
int prescribed_point_parse_only(int argc, char**, FILE*, printer_fn printer) {
  if (argc <= 0) {
    (printer ? printer : myprintf)("define a prescribed point");
    return 1;
  }
  return 0;
}

// Finds a dropped point by comparing the model's count around the real command. If the command
// succeeds with at least three words after the keyword and the count stays at, say, 5, one drop is
// recorded. Failures are not counted, as they are returned to the interpreter.
int counting_material_point(int argc, char** argv, FILE* input, printer_fn printer) {
  int before = pj_n_material_points();
  int r = material_point_command(argc, argv, input, printer);
  if (r == 0 && argc >= 4 && pj_n_material_points() == before) ++geodef_read_drops().material_points_dropped;
  return r;
}

int counting_define_surface(int argc, char** argv, FILE* input, printer_fn printer) {
  pj_model* m = pj_current_model();
  int before = m ? m->surfaces_added : 0;
  int r = define_surface_command(argc, argv, input, printer);
  // The current model is fetched again, so the comparison uses whichever model is current after
  // the command. With no model beforehand, the starting count is 0.
  m = pj_current_model();
  if (r == 0 && argc > 0 && m && m->surfaces_added == before) ++geodef_read_drops().surfaces_dropped;
  return r;
}

}  // namespace

// Builds the keyword table through reg. Flag bits swap single keywords to their skipping or
// parse-only handlers: 1 prescribed points, 2 curves, 4 surfaces, 8 material points, 0x10 density
// polyhedra, 0x80 shells, 0x100 lumps. Flags of 6, for example, affect curves and surfaces only.
// The current model is ensured at the end.
void register_geodef_commands(register_fn reg, int accept_tolerance, int flags, int boco_mode) {
  reg("//", header_comment_command, 1);
  reg("define_coordinate_system", define_coordinate_system_command, 1);
  reg("boundary_family", boundary_family_command, 1);
  reg("set_axes", set_axes_command, 1);
  reg("set_origin", set_origin_command, 1);
  reg("define_grid", define_grid_command, 1);
  reg("set_grid_type", set_grid_type_command, 1);
  reg("define_thin_cut", define_thin_cut_command, 1);
  reg("merge_surface", merge_surface_command, 1);
  reg("periodic", periodic_command, 1);
  reg("define_model", define_model_command, 1);
  reg("define_surface_model", define_surface_model_command, 1);
  reg("global_meshing_parameter", global_meshing_parameter_command, 1);
  reg("define_prism_meshing_parameters", prism_meshing_command, 1);
  reg("prism_meshing", prism_meshing_command, 1);
  reg("build_topo", build_topo_command, 1);
  reg("clear_sizes", clear_sizes_command, 1);
  reg("define_family", define_family_command, 1);
  reg("define_subset", define_subset_command, 1);
  reg("define_curve_bunching", define_curve_bunching_command, 1);
  // Solids have one parser whatever the flags say: it has no skip form.
  reg("define_solid", define_solid_command, 1);
  reg("define_lump", (flags & 0x100) ? define_lump_skip : define_lump_command, 1);
  reg("define_shell", (flags & 0x80) ? define_shell_skip : define_shell_command, 1);
  reg("define_surface", (flags & 4) ? define_surface_parse_only : counting_define_surface, 1);
  reg("define_curve", (flags & 2) ? define_curve_parse_only : define_curve_command, 1);
  reg("define_group", define_group_command, 1);
  reg("material_point", (flags & 8) ? material_point_parse_only : counting_material_point, 1);
  reg("set_triangulation_tolerance",
      accept_tolerance ? set_triangulation_tolerance_command : ignore_triangulation_tolerance_command, 1);
  reg("affix", affix_command, 1);
  reg("boco_file", boco_mode == 0 ? boco_file_command : accept_and_ignore, 1);
  reg("read_family_boco", boco_mode == 0 ? read_family_boco_command : accept_and_ignore, 1);
  reg("prescribed_point", (flags & 1) ? prescribed_point_parse_only : prescribed_point_command, 1);
  reg("define_density_poly", (flags & 0x10) ? define_density_poly_parse_only : define_density_poly_command, 1);
  (void)pj_model_ensure();
}

// Gives the interpreter's registration the register_fn form that the table builder takes.
static void register_with_interpreter(const char* pattern, int (*proc)(int, char**, FILE*, printer_fn), int flag) {
  register_command(pattern, proc, flag);
}

namespace {

// Numbers read in the C locale on this thread only, for a scope; the process locale is left alone.
class c_locale_scope {
 public:
  // Under a locale with a decimal comma, "1.5" would be read as 1. The C locale object is made
  // once and kept for the process; if that fails, old_ stays null and nothing is switched.
  c_locale_scope() {
    static locale_t c_loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    old_ = c_loc ? uselocale(c_loc) : static_cast<locale_t>(0);
  }
  ~c_locale_scope() { restore(); }
  c_locale_scope(const c_locale_scope&) = delete;
  c_locale_scope& operator=(const c_locale_scope&) = delete;
  // Clearing old_ makes a second call harmless, so the destructor can run after an explicit
  // restore.
  void restore() {
    if (old_) uselocale(old_);
    old_ = static_cast<locale_t>(0);
  }

 private:
  locale_t old_;
};

}  // namespace

int read_model_stream(FILE* stream, float tolerance, int flags, int boco_mode, printer_fn printer) {
  c_locale_scope c_locale;
  (void)pj_model_ensure();
  // Counts taken before the read mark where the new entities begin, so the later steps on new
  // curves and surfaces leave earlier ones alone.
  int first_surface = pj_n_surfaces();
  int first_curve = pj_n_curves();
  // Point and curve names are scoped to one file: they are cleared before the read and again after
  // it, on failure too.
  pj_reset_file_point_names();
  file_curve_names_reset();
  // The frame goes on failure and on a throw too, so a failed read leaves the frame stack as it
  // found it.
  command_frame_guard frame("proj%% ");
  set_outside_input(1);
  if (const char* d = pj_model_directory()) set_include_directory(d);
  // Only a tolerance of 0 lets the file's own set_triangulation_tolerance take effect; with 0.01
  // from the caller, the keyword goes to the ignoring handler.
  register_geodef_commands(register_with_interpreter, tolerance == 0.0f ? 1 : 0, flags, boco_mode);
  int rc = run_commands(stream, printer, 0, 0);
  // A read error ends the input much as end of file does, so without this test a partly read model
  // would pass as complete.
  if (rc == 0 && std::ferror(stream)) {
    (printer ? printer : myprintf)("error reading the model stream: %s\n", std::strerror(errno ? errno : EIO));
    rc = 1;
  }
  frame.pop();
  c_locale.restore();
  pj_reset_file_point_names();
  file_curve_names_reset();
  if (rc != 0) return 1;
  // Tables that queries fill later (the touch table of surface pairs among them) hang on the
  // entities record; making it here keeps its creation off the mesher's worker threads.
  pj_entities(1);
  pj_resolve_curve_ends();
  // The bound is evaluated on each pass, so curves that organizing might append are visited as
  // well.
  for (int i = first_curve; i < pj_n_curves(); ++i) (void)pj_organize_new_curve(i);
  int last = pj_n_surfaces();
  std::vector<int> ids;
  // With 10 surfaces before the read and 13 after it, the batch holds 10, 11 and 12.
  for (int i = first_surface; i < last; ++i) ids.push_back(i);
  // The batch's box starts as that of every curve and density polyhedron of the model; the new
  // surfaces widen it when the batch is added.
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  // The box starts inverted, so the first box given replaces both corners and later ones can only
  // enlarge it.
  auto widen = [&](const float* lo, const float* hi) {
    for (int k = 0; k < 3; ++k) {
      if (lo[k] < mn[k]) mn[k] = lo[k];
      if (hi[k] > mx[k]) mx[k] = hi[k];
    }
  };
  if (model_entities* e = pj_entities()) {
    for (const curve_record* c : e->curves)
      if (c && c->curve_type == MESH_CURVE) {
        // The type test is what makes this cast valid. Curves of other types do not widen the box.
        const mesh_curve* mc = static_cast<const mesh_curve*>(c);
        if (mc->n_pnts > 0) widen(mc->root.box_min, mc->root.box_max);
      }
    for (const density_poly* p : e->density_polys)
      if (p && p->npnts > 0) widen(p->box_min, p->box_max);
  }
  (void)pj_add_load_batch(static_cast<int>(ids.size()), ids.data(), mn, mx);
  return 0;
}

int read_model(const char* path, double tolerance, printer_fn printer, int flags, int boco_mode, int quiet,
               FILE* stream) {
  if (!printer) printer = myprintf;
  geodef_read_drops() = geodef_read_counts{};
  if (tolerance > 0.0) set_triangulation_tolerance(static_cast<float>(tolerance), 1);
  pj_model* m = pj_current_model();
  // A model that already holds something is extended by the read. An empty one is deleted and
  // replaced by a new model, as is a missing one, so m is not null below.
  bool keep = m && (m->n_material_points > 0 || m->n_surfaces > 0 || m->n_load_batches > 0 || pj_n_curves() > 0 ||
                    pj_n_pre_points() > 0 || pj_n_csystems() > 0 || pj_n_density_polys() > 0);
  if (!keep) {
    if (m) pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    m = pj_current_model();
  }
  // The bit is set or cleared on every read, so a kept model does not carry over the choice of an
  // earlier one.
  if (quiet)
    m->flags |= 1;
  else
    m->flags &= ~1;
  // A path takes precedence over the stream. Only a file opened here is owned by the guard; the
  // caller's stream stays open.
  FILE* f = stream;
  scoped_file opened;
  std::string dir;
  if (path) {
    if (std::strcmp(file_extension(path), "gz") == 0)
      opened.reset(gz_stream_open(path, "r"));
    else
      opened.reset(std::fopen(path, "r"));
    f = opened.get();
    if (!f) {
      printer("error opening surface file \"%s\"\n", path);
      printer("%s\n", std::strerror(errno));
      return 1;
    }
    const char* slash = std::strrchr(path, '/');
    // "models/wing.geo" gives "models", and a bare "wing.geo" gives "./".
    dir = slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string("./");
  } else {
    if (!stream) {
      printer("no geodef file to read");
      return 1;
    }
    dir = "./";
  }
  // Must come before the stream is read, because read_model_stream takes its include directory
  // from the model directory.
  pj_set_model_directory(dir.c_str());
  int rc = read_model_stream(f, static_cast<float>(tolerance), flags, boco_mode, printer);
  // The file is closed even after a failed read, but the message appears only if the read had
  // succeeded, so the first error is the one reported.
  if (opened && opened.close() != 0 && rc == 0) {
    printer("error reading \"%s\": the compressed stream is corrupt or truncated\n", path);
    rc = 1;
  }
  if (rc != 0) {
    if (path)
      printer("error in %s\n", path);
    else
      printer("error in geodef file\n");
    return 1;
  }
  const geodef_read_counts& d = geodef_read_drops();
  // Drops only cause a warning; the read still counts as successful.
  if (d.surfaces_dropped || d.triangles_dropped || d.material_points_dropped)
    printer("Warning: %d surfaces, %d triangles and %d material points were dropped while reading %s\n",
            d.surfaces_dropped, d.triangles_dropped, d.material_points_dropped, path ? path : "the geodef file");
  return 0;
}

}  // namespace gridbrick
