// The gbcut program: reads a model and an all-tetrahedral domain file, then cuts in batch or
// opens the cutter console.
#include "cutter/gbcut_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cutter/cutter_run.h"
#include "geometry/geometry_hooks.h"
#include "geometry/read_model.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/smoother_mesh_loader.h"
#include "utils/command_interp.h"
#include "utils/gridbrick_error.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// -h, -help and --help ask for the usage text, which is no error.
bool is_help_request(const char* w) {
  return !std::strcmp(w, "-h") || !std::strcmp(w, "-help") || !std::strcmp(w, "--help");
}

void usage() {
  std::printf(
      "Usage: gbcut -geodef model -uns mesh.uns [-batch] [-out cut.uns] [-script file] [-geodef_out file]\n"
      "             [-threads n] [-bbox x0 y0 z0 x1 y1 z1] [-no_auto_orphan] [-no_auto_volume] [-no_projection]\n"
      "             [-no_repair] [-fix_spikes] [-no_prepare_surface] [-keep_all_faces] [-max_bar_elements n]\n"
      "             [-keep_added_points] [-edge_flag]\n");
}

// Holds the parsed command line. The paths point into argv, and o.bbox points at box in the same
// object, so it is handed on by reference and must not be copied after parse.
struct gbcut_args {
  const char* geodef = nullptr;
  const char* uns = nullptr;
  const char* script = nullptr;
  cutter_options o;
  float box[6] = {0, 0, 0, 0, 0, 0};
};

// The whole word must be a number from lo to hi: 12x is refused by the character left at end, and
// an empty word because end never moves. A value too large for long is clamped by strtol and then
// fails the limits used here.
bool parse_int(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!end || *end || end == s || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

bool parse_float(const char* s, float* out) {
  char* end = nullptr;
  const float v = std::strtof(s, &end);
  // v == v fails just for NaN, so NaN is refused like an unreadable word.
  if (!end || *end || end == s || !(v == v)) return false;
  *out = v;
  return true;
}

// Sets the defaults, then lets the words override them from left to right; a repeated option keeps
// its last value. Checks that involve several options wait until the loop is done. Returns 0, or 1
// after printing the reason.
int parse(int argc, char** argv, gbcut_args* a) {
  cutter_options& o = a->o;
  cutter_options_init(o);
  // The background-mesh settings, which the switches below change.
  o.batch = 0;
  o.auto_orphan = 1;
  o.auto_volume = 1;
  o.no_projection = 0;
  o.do_repair = 1;
  o.fix_spikes = 0;
  o.threads = 1;
  o.prepare_surface = 1;
  o.keep_all_faces = 0;
  o.max_bar_elements = 0;
  o.interactive = 1;
  o.delete_added_points = 1;
  o.edge_flag = 0;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    // Index of the option itself. When i still equals it after a failure, no value word was
    // consumed.
    const int at = i;
    // Takes the next word as it stands and moves i past it, so a value isn't read again as an
    // option.
    auto value = [&](const char** slot) {
      if (i + 1 >= argc) return false;
      *slot = argv[++i];
      return true;
    };
    bool ok = true;
    if (!std::strcmp(w, "-geodef"))
      ok = value(&a->geodef);
    else if (!std::strcmp(w, "-uns"))
      ok = value(&a->uns);
    else if (!std::strcmp(w, "-out"))
      ok = value(&o.output_path);
    else if (!std::strcmp(w, "-script"))
      ok = value(&a->script);
    else if (!std::strcmp(w, "-geodef_out"))
      ok = value(&o.geodef_path);
    else if (!std::strcmp(w, "-batch"))
      o.batch = 1;
    else if (!std::strcmp(w, "-threads"))
      ok = i + 1 < argc && parse_int(argv[++i], 1, 256, &o.threads);
    else if (!std::strcmp(w, "-max_bar_elements"))
      ok = i + 1 < argc && parse_int(argv[++i], 0, 1 << 30, &o.max_bar_elements);
    else if (!std::strcmp(w, "-bbox")) {
      // Reading stops at the first word that fails. A leading minus belongs to the number, so
      // -bbox -1 -1 -1 1 1 1 works.
      for (int k = 0; k < 6 && ok; ++k) ok = i + 1 < argc && parse_float(argv[++i], &a->box[k]);
      if (ok && !(a->box[0] <= a->box[3] && a->box[1] <= a->box[4] && a->box[2] <= a->box[5])) {
        std::printf("-bbox: the minimum must not exceed the maximum\n");
        ok = false;
      }
      o.bbox = a->box;
    } else if (!std::strcmp(w, "-no_auto_orphan"))
      o.auto_orphan = 0;
    else if (!std::strcmp(w, "-no_auto_volume"))
      o.auto_volume = 0;
    else if (!std::strcmp(w, "-no_projection"))
      o.no_projection = 1;
    else if (!std::strcmp(w, "-no_repair"))
      o.do_repair = 0;
    else if (!std::strcmp(w, "-fix_spikes"))
      o.fix_spikes = 1;
    else if (!std::strcmp(w, "-no_prepare_surface"))
      o.prepare_surface = 0;
    else if (!std::strcmp(w, "-keep_all_faces"))
      o.keep_all_faces = 1;
    else if (!std::strcmp(w, "-keep_added_points"))
      o.delete_added_points = 0;
    else if (!std::strcmp(w, "-edge_flag"))
      o.edge_flag = 1;
    else {
      std::printf("unknown option %s\n", w);
      return 1;
    }
    if (!ok) {
      // The word that did not read is named, so the user sees which value to mend.
      if (i > at)
        std::printf("bad value %s for %s\n", argv[i], w);
      else
        std::printf("missing value for %s\n", w);
      return 1;
    }
  }
  if (!a->geodef || !a->uns) {
    std::printf("gbcut needs -geodef and -uns\n");
    return 1;
  }
  // A batch run without an output would cut and then throw the result away.
  if (o.batch && (!o.output_path || !*o.output_path)) {
    std::printf("gbcut -batch needs -out: the cut mesh has nowhere to go\n");
    return 1;
  }
  // Three inputs against two outputs make six pairs; a path not given is null and is skipped.
  for (const char* in : {a->geodef, a->uns, a->script}) {
    for (const char* out : {o.output_path, o.geodef_path}) {
      if (in && out && same_file(in, out)) {
        std::printf("the output %s is also an input; writing it would destroy the input\n", out);
        return 1;
      }
    }
  }
  return 0;
}

// Reads the model, then the mesh, then runs the cutter. The mesh is owned here and lent to the
// options by pointer.
int run(gbcut_args& a) {
  register_geometry_hooks();
  if (read_model(a.geodef, 0.0, &myprintf, 0, 0, 0, nullptr) != 0) {
    std::printf("Error: cannot read the model %s\n", a.geodef);
    return 1;
  }
  std::unique_ptr<smoother_mesh> mesh(read_smoother_mesh(a.uns, nullptr, nullptr, 0, a.o.threads, 0, 0, nullptr));
  if (!mesh) {
    std::printf("Error: cannot read the mesh %s\n", a.uns);
    return 1;
  }
  a.o.mesh = mesh.get();
  FILE* script = nullptr;
  if (a.script) {
    script = std::fopen(a.script, "r");
    if (!script) {
      std::printf("Error: cannot open the script %s\n", a.script);
      return 1;
    }
  }
  // Declared after mesh, so it acts first on leaving: the console lets go of the script, the file
  // is closed, and the mesh is freed last. This also holds when cutter_run throws.
  struct close_script {
    FILE* f;
    ~close_script() {
      set_cutter_console_input(nullptr);
      if (f) std::fclose(f);
    }
  } cs{script};
  set_cutter_console_input(script);
  int warning = 0;
  const int r = cutter_run(a.o, &warning);
  if (!a.o.batch) {
    // A quit request decides the exit status, over the result of the cut. The status is read
    // before the request is cleared.
    if (quit_requested()) {
      const int status = quit_status();
      clear_quit_request();
      return status;
    }
    return r ? 1 : 0;
  }
  return r ? 1 : 0;
}

}  // namespace

int gbcut_main(int argc, char** argv) {
  // Help is honoured as the sole argument and exits with 0. As an option among other words it is
  // unknown, which prints the usage too but exits with 1.
  if (argc == 2 && is_help_request(argv[1])) {
    usage();
    return 0;
  }
  gbcut_args a;
  if (parse(argc, argv, &a) != 0) {
    usage();
    return 1;
  }
  // The exceptions caught here give status 2, apart from the 1 for failures that run reports
  // itself. bad_alloc gets its message here; the others return without one.
  try {
    return run(a);
  } catch (const out_of_memory_error&) {
    return 2;
  } catch (const invariant_error&) {
    return 2;
  } catch (const GridbrickError&) {
    return 2;
  } catch (const std::bad_alloc&) {
    std::printf("Could not allocate sufficient memory in gbcut\n");
    return 2;
  }
}

}  // namespace gridbrick
