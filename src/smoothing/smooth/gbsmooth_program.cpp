// The gbsmooth program.
#include "smoothing/smooth/gbsmooth_program.h"

#include <cfloat>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry_hooks.h"
#include "geometry/read_model.h"
#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/staged_domain_file.h"
#include "mesh/std_mesh.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/quad_face_quality.h"
#include "smoothing/smooth/boundary_hexa_command.h"
#include "smoothing/smooth/open_faces.h"
#include "smoothing/smooth/pyramids.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/command_interp.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// -h, -help and --help ask for the usage text, which is no error.
bool is_help_request(const char* w) {
  return !std::strcmp(w, "-h") || !std::strcmp(w, "-help") || !std::strcmp(w, "--help");
}

void print_gbsmooth_usage() {
  std::printf("Usage: gbsmooth -in mesh.uns -out result.uns [-geodef model] -c \"command line\" [-c ...]\n");
}

// worst starts at DBL_MAX so that the first element always replaces it. The report skips a type
// with a count of 0, so the start value is not printed and the mean does not divide by zero.
struct type_stats {
  long count = 0;
  double worst = DBL_MAX;
  double sum = 0.0;
  long bad = 0;
};

// Each type has its own measure, so values are comparable within a type but not across types.
// Hexahedra and triangles are rated from single precision positions, prisms, pyramids and
// quadrilaterals from double precision ones.
double element_quality(element* e) {
  switch (e->type()) {
    case TETRA_4: return vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
    case HEXA_8: {
      vec3f p[8];
      for (int k = 0; k < 8; ++k) e->vert(k)->get_single(p[k]);
      return hexa_jacobian_ratio_f(p);
    }
    case PENTA_6: {
      vec3 p[6];
      for (int k = 0; k < 6; ++k) e->vert(k)->get_double(p[k]);
      return prism_quality(p, -1);
    }
    case PYRA_5: {
      vec3 p[5];
      for (int k = 0; k < 5; ++k) e->vert(k)->get_double(p[k]);
      return pyramid_quality(p, 0);
    }
    case TRI_3: {
      float p[3][3];
      for (int k = 0; k < 3; ++k) e->vert(k)->get_single(p[k]);
      return triangle_quality(p[0], p[1], p[2]);
    }
    case QUAD_4: {
      vec3 p[4];
      for (int k = 0; k < 4; ++k) e->vert(k)->get_double(p[k]);
      return quad_face_quality(p);
    }
    default: return 1.0;
  }
}

// Callback of enumerate_elements; user must point to the type_stats of the one type being
// enumerated. A value of exactly 0 counts as bad.
void add_stats(element* e, void* user) {
  auto* s = static_cast<type_stats*>(user);
  const double q = element_quality(e);
  s->count += 1;
  s->worst = std::min(s->worst, q);
  s->sum += q;
  if (q <= 0.0) s->bad += 1;
}

// Takes the minimum over the incident elements: a node of tetrahedra (3) that also lies on a
// triangle (2) gets 2, and with a bar on it as well gets 1. A vertex without elements keeps the
// dimension it had.
void dims_cb(base_vertex* v, void*) {
  int d = -1;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    int ed = e->topo_dim();
    if (ed < 0 || ed > 3) {
      myprintf("unexpected element type\n");
      // An out-of-range dimension is counted as 3, the weakest claim, so any proper element at the
      // vertex can still lower it.
      ed = 3;
    }
    if (d < 0 || ed < d) d = ed;
  }
  if (d >= 0) v->set_dim(d);
}

// The strings point into argv and are not copied. in and out are required; geodef may stay null
// and commands may be empty, in which case the mesh is read and written without any command run on
// it.
struct options {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* geodef = nullptr;
  std::vector<const char*> commands;
};

// Returns 0 when the options are complete, 1 otherwise. A repeated -in, -out or -geodef replaces
// the earlier value, while each -c adds a command line, kept in the order given. The word after an
// option is taken as its value even if it starts with a dash.
int parse_options(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char** slot = nullptr;
    if (!std::strcmp(w, "-in")) {
      slot = &o->in;
    } else if (!std::strcmp(w, "-out")) {
      slot = &o->out;
    } else if (!std::strcmp(w, "-geodef")) {
      slot = &o->geodef;
    } else if (!std::strcmp(w, "-c")) {
      if (i + 1 >= argc) return 1;
      o->commands.push_back(argv[++i]);
      continue;
    } else {
      std::printf("unknown option %s\n", w);
      return 1;
    }
    if (i + 1 >= argc) return 1;
    *slot = argv[++i];
  }
  return (o->in && o->out) ? 0 : 1;
}

// Commands registered for the run; the frame is popped on every exit.
struct command_frame_guard {
  command_frame_guard() {
    push_command_frame("gbsmooth%% ");
    register_command("smooth|smooth_elements", &smooth, 1);
    register_command("create_pyramids", &create_pyramids, 1);
    register_command("convert_boundary_hexa", &convert_boundary_hexa_command, 1);
  }
  ~command_frame_guard() { pop_command_frame(); }
  command_frame_guard(const command_frame_guard&) = delete;
  command_frame_guard& operator=(const command_frame_guard&) = delete;
};

// Publishes the mesh through the global smooth_target_mesh for as long as the commands may run,
// and resets it to null on every way out of the scope. Copying is disabled because a second
// destructor would clear the pointer early.
struct target_guard {
  explicit target_guard(unstruct_mesh* m) { smooth_target_mesh = m; }
  ~target_guard() { smooth_target_mesh = nullptr; }
  target_guard(const target_guard&) = delete;
  target_guard& operator=(const target_guard&) = delete;
};

// Returns the exit status. Every failure returns before or at the commit of the output; exceptions
// pass through to gbsmooth_main, with the guards undoing their part on the way.
int run(const options& o) {
  // The mesh registers itself with the model: the hooks come first.
  register_geometry_hooks();
  std_mesh* mesh = std_mesh_create();
  // Deletes the mesh on each early return and on an exception. It is declared before the other
  // guards, so it is destroyed after them.
  struct mesh_guard {
    std_mesh* m;
    ~mesh_guard() { std_mesh_delete(m); }
  } mg{mesh};
  const df_handle h = df_open(o.in, DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) {
    std::printf("Error: %s: %s\n", o.in, df_last_error());
    return 1;
  }
  // Nonzero means success here, the reverse of read_model below. The handle is closed before the
  // result is looked at, so both outcomes close it.
  const int ok = read_domain_file(mesh, h, &myprintf, 0, 0);
  (void)df_close(h);
  if (!ok) {
    // The reader has said why: the domain library's last error may be of an earlier call.
    std::printf("Error: cannot read the mesh %s\n", o.in);
    return 1;
  }
  // Must come before the commands: smoothing code uses the dimension to decide whether a vertex is
  // held fixed, kept on a curve, kept on a surface or left free.
  set_vertex_dims_from_elements(mesh);
  if (o.geodef) {
    if (read_model(o.geodef, 0.0, &myprintf, 0, 0, 0, nullptr) != 0) {
      std::printf("Error: cannot read the model %s\n", o.geodef);
      return 1;
    }
  } else {
    std::printf("Warning: smoothing without geometry\n");
  }
  print_quality_report(mesh, "input");
  {
    // Destroyed in reverse order: the command frame is popped first, then the target is cleared,
    // so the commands are not left registered without their mesh.
    target_guard tg(mesh);
    command_frame_guard frame;
    for (const char* line : o.commands) {
      // break_line takes a writable buffer, so it gets a copy of the argument. text and words both
      // have to live until execute_command_line returns.
      std::string text = line;
      std::vector<char*> words(std::size_t(command_line_words) + std::size_t(command_trailing_nulls), nullptr);
      const int n = break_line(text.data(), words.data(), command_line_words);
      if (n <= 0) {
        std::printf("Error: empty or malformed command line \"%s\"\n", line);
        return 1;
      }
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = execute_command_line(n, words.data(), nullptr, &myprintf);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%s: %.3f seconds\n", words[0] ? words[0] : "", secs);
      // The first failing command ends the run. The output has not been opened yet, so a result
      // already under that name is left alone.
      if (rc != 0) {
        std::printf("Error: command \"%s\" failed\n", line);
        return 1;
      }
    }
  }
  remove_mesh_queues(mesh);
  staged_domain_file out;
  const df_handle oh = out.open(o.out);
  if (oh < 0) {
    std::printf("Error: %s: %s\n", o.out, out.error().c_str());
    return 1;
  }
  std::string err;
  const int wrote = write_domain_file(mesh, oh, nullptr, nullptr, 0, nullptr, 0, &err);
  // commit is called whether or not the write succeeded, and is told which. The second test keeps
  // a failed write an error even when commit itself returns 0.
  if (out.commit(wrote != 0) != 0 || !wrote) {
    std::printf("Error: writing %s failed: %s%s\n", o.out, err.c_str(), out.error().c_str());
    return 1;
  }
  print_quality_report(mesh, "result");
  return 0;
}

}  // namespace

void set_vertex_dims_from_elements(unstruct_mesh* mesh) { (void)mesh->enumerate_vertices(&dims_cb, nullptr); }

// Types are listed in a fixed order and those without elements are left out, so the input and
// result reports can be compared line by line.
void print_quality_report(unstruct_mesh* mesh, const char* title) {
  std::printf("%s quality:\n", title);
  for (int type : {TETRA_4, PYRA_5, PENTA_6, HEXA_8, TRI_3, QUAD_4}) {
    if (mesh->n_elements(type) == 0) continue;
    type_stats s;
    (void)mesh->enumerate_elements(type, &add_stats, &s);
    if (s.count == 0) continue;
    std::printf("  %-8s %10ld  worst %10.6f  mean %10.6f  at or below 0: %ld\n", element_type_name(type), s.count,
                s.worst, s.sum / double(s.count), s.bad);
  }
}

int gbsmooth_main(int argc, char** argv) {
  // Help is recognised only as the sole argument. Next to other options -h goes to parse_options,
  // which rejects it as unknown and gives status 1.
  if (argc == 2 && is_help_request(argv[1])) {
    print_gbsmooth_usage();
    return 0;
  }
  options o;
  if (parse_options(argc, argv, &o)) {
    print_gbsmooth_usage();
    return 1;
  }
  install_open_face_repair();
  // Handlers are tried in order, so the two types with status 2 stand ahead of GridbrickError; if
  // they derive from it, a change of order would turn their status into 1.
  try {
    return run(o);
  } catch (const out_of_memory_error&) {
    return 2;
  } catch (const invariant_error&) {
    return 2;
  } catch (const GridbrickError&) {
    return 1;
  } catch (const std::bad_alloc&) {
    std::printf("Could not allocate sufficient memory in gbsmooth\n");
    return 2;
  }
}

}  // namespace gridbrick
