// define_model, define_surface_model, global_meshing_parameter and the prism parameter keywords,
// and the lines that write them back.
#include "geometry/model_commands.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface_command.h"

namespace gridbrick {

namespace {

// A null word counts as a failure, so callers can pass the word after the last option without
// checking that it exists. On failure *out keeps its old value, because the number is first read
// into a local double.
bool scan_float(const char* w, float* out) {
  double v = 0.0;
  if (!w || !parse_leading_double(w, &v)) return false;
  *out = static_cast<float>(v);
  return true;
}

// Reads a leading decimal integer and ignores what follows it, so "12abc" gives 12. As in
// scan_float, a null word fails and *out is written only on success.
bool scan_int(const char* w, int* out) {
  if (!w) return false;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
  // would make a good number fail the test below.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  // end == w means no digits were found. The INT limits matter where long is wider than int:
  // 3000000000 fits a 64-bit long without ERANGE but would not survive the cast.
  if (end == w || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

void define_model_usage(printer_fn printer, const char* word) {
  printer("Usage: %s global_maximum [no_smear] [natural_size smmin]", word);
  printer(" [report_interfering] [reference_size size]");
  printer(" [n_cells_in_gap n] [natural_size_refinement ref]");
  printer(" [on_surface_eps val]");
}

void prism_usage(printer_fn printer, const char* word) {
  printer("Usage: %s [law growth_law] [nlay n_layers]", word);
  printer(" [height initial_height] [hratio height_ratio]");
  printer(" [tot_height total_height] [height_limit prism_height_limit_factor]");
  printer(" [max_height_ratio max_height_over_base] [stair_step stair_step]");
  printer(" [auto_red auto_reduction] [min_quality min_prism_quality]");
  printer(" [max_angle max_prism_angle] [fillet fillet_ratio]");
  printer(" [tetra_smooth_limit prism_tetra_smooth_limit]");
  printer(" [n_tetra_smoothing_steps prism_tetra_smoothing_steps]");
  printer(" [n_triangle_smoothing_steps prism_triangle_smoothing_steps]");
}

}  // namespace

// The maximum size is parsed before the model is touched, so a call without a readable one leaves
// the current model as it was. After that the options are written straight into the model as they
// are read, and pj_finish_model runs only when every one of them has parsed. With argc 0 the
// command just prints its description and returns 1.
int define_model_command(int argc, char** argv, FILE* /*input*/, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("create the model from the surfaces defined so far");
    return 1;
  }
  const char* word = argc > 0 && argv[0] ? argv[0] : "define_model";
  float max_size = 0.0f;
  if (argc < 2 || !scan_float(argv[1], &max_size)) {
    define_model_usage(printer, word);
    return 1;
  }
  (void)pj_model_ensure();
  pj_model* m = pj_current_model();
  // Puts the options back to the defaults of the record, so one left out of this command does not
  // keep its value from an earlier define_model. These numbers must match the initialisers in
  // pj_model. The units and the prism parameters are not reset and carry over.
  m->hgrid_n_layers = 1;
  m->natural_size = 0.0f;
  m->min_natural_size = 0.0f;
  m->report_interfering = 0;
  m->edge_criterion = 0.2f;
  m->growth_ratio = 1.5f;
  m->ignore_wall_thickness = 0;
  m->natural_size_refinement = 10.0f;
  m->n_cells_in_gap = 1.0f;
  m->hgrid_jump = 1;
  m->reference_size = 1.0f;
  m->on_surface_eps = 0.01f;
  // v is the word after the option, or null at the end of the line. Options with a value step i
  // once more, even when the scan failed, which does no harm because a failure leaves the loop
  // below.
  for (int i = 2; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    float f = 0.0f;
    if (!std::strcmp(w, "on_surface_eps")) {
      ok = scan_float(v, &m->on_surface_eps);
      ++i;
    } else if (!std::strcmp(w, "edge_criterion")) {
      ok = scan_float(v, &f);
      ++i;
      if (ok) {
        // Zero selects the default silently, while other values outside the range are reported
        // first: 0.7 prints the message and becomes 0.2, and 0.5 is still accepted.
        if (f == 0.0f) {
          f = 0.2f;
        } else if (f < 0.0f || f > 0.5f) {
          printer("edge_criterion out of range (0.0, 0.5] - reset to %g", 0.2);
          f = 0.2f;
        }
        m->edge_criterion = f;
      }
    } else if (!std::strcmp(w, "n_cells_in_gap")) {
      ok = scan_float(v, &m->n_cells_in_gap);
      ++i;
    } else if (!std::strcmp(w, "no_smear")) {
    } else if (!std::strcmp(w, "reference_size")) {
      ok = scan_float(v, &f);
      ++i;
      if (ok) {
        // A zero size is replaced by 1 and the command goes on. The warning goes to stderr, not
        // through printer.
        if (f == 0.0f) {
          std::fputs("Warning: reference size was 0: changed to 1\n", stderr);
          f = 1.0f;
        }
        m->reference_size = f;
      }
    } else if (!std::strcmp(w, "report_interfering")) {
      m->report_interfering = 1;
    } else if (!std::strcmp(w, "natural_size_refinement")) {
      ok = scan_float(v, &m->natural_size_refinement);
      ++i;
    } else if (!std::strcmp(w, "natural_size") || !std::strcmp(w, "natural_size_minimum")) {
      ok = scan_float(v, &m->natural_size);
      ++i;
      if (ok) m->sizes_changed = 1;
    } else if (!std::strcmp(w, "fast_transition")) {
      // Shorthand for growth_ratio 2. When both words are given, the later one wins.
      m->growth_ratio = 2.0f;
    } else if (!std::strcmp(w, "growth_ratio")) {
      ok = scan_float(v, &m->growth_ratio);
      ++i;
    } else if (!std::strcmp(w, "ignore_wall_thickness")) {
      m->ignore_wall_thickness = 1;
    } else if (!std::strcmp(w, "hgrid_jump")) {
      ok = scan_int(v, &m->hgrid_jump);
      ++i;
    } else if (!std::strcmp(w, "hgrid_n_layers")) {
      ok = scan_int(v, &m->hgrid_n_layers);
      ++i;
    } else if (!std::strcmp(w, "units")) {
      ok = v != nullptr;
      ++i;
      if (ok) {
        // The record owns its units string, so the old one is released before the pointer is
        // replaced, and the new one is copied because v belongs to the caller's argv.
        proj_free(m->units);
        m->units = proj_strdup(v);
      }
    } else {
      // Only the unknown word itself is skipped. A value behind it is then read as an option too,
      // so "foo 3" gives two messages, and neither makes the command fail.
      myprintf("ignoring option %s\n", w);
    }
    if (!ok) {
      define_model_usage(printer, word);
      return 1;
    }
  }
  return pj_finish_model(max_size, printer, 0);
}

// Takes the words after the command as name and value pairs. A last name without a value is left
// out: with "a 1 b" only a is set, and the result is still 0.
int define_surface_model_command(int argc, char** argv, FILE* /*input*/, printer_fn /*printer*/) {
  (void)pj_model_ensure();
  for (int i = 1; i + 1 < argc; i += 2) pj_set_meshing_parameter(argv[i], argv[i + 1]);
  return 0;
}

// Needs exactly one name and one value, so a value with blanks must arrive as a single word;
// write_model_settings quotes values for that reason.
int global_meshing_parameter_command(int argc, char** argv, FILE* /*input*/, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a variable");
    return 1;
  }
  if (argc != 3) {
    printer("Usage: %s name value", argc > 0 && argv[0] ? argv[0] : "global_meshing_parameter");
    return 1;
  }
  (void)pj_model_ensure();
  pj_set_meshing_parameter(argv[1], argv[2]);
  return 0;
}

// Edits a local copy of the current parameters and stores it only at the end, so a line with an
// unreadable value changes nothing. Parameters not named on the line keep their present values,
// unlike in define_model_command, which starts from the defaults.
int prism_meshing_command(int argc, char** argv, FILE* /*input*/, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc < 3) return 1;
  (void)pj_model_ensure();
  prism_parameters p;
  pj_prism_parameters(&p);
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    int iv = 0;
    float fv = 0.0f;
    // Separates two kinds of bad value. An unreadable or missing one returns false and ends the
    // command with the usage text. A readable one that accept refuses is consumed and dropped
    // silently: "nlay 1000" leaves nlay as it was and parsing goes on with the next word. i is
    // captured by reference so that the loop skips the value.
    auto int_opt = [&](int* dst, bool (*accept)(int)) -> bool {
      if (!scan_int(v, &iv)) return false;
      ++i;
      if (accept(iv)) *dst = iv;
      return true;
    };
    auto float_opt = [&](float* dst, bool (*accept)(float)) -> bool {
      if (!scan_float(v, &fv)) return false;
      ++i;
      if (accept(fv)) *dst = fv;
      return true;
    };
    bool ok = true;
    if (!std::strcmp(w, "law"))
      ok = int_opt(&p.law, [](int x) { return x >= 0 && x <= 3; });
    else if (!std::strcmp(w, "nlay"))
      ok = int_opt(&p.nlay, [](int x) { return x >= 0 && x <= 999; });
    else if (!std::strcmp(w, "height"))
      ok = float_opt(&p.height, [](float x) { return x >= 0.0f; });
    else if (!std::strcmp(w, "hratio"))
      ok = float_opt(&p.hratio, [](float x) { return x > 0.0f && x < 100.0f; });
    else if (!std::strcmp(w, "tot_height"))
      ok = float_opt(&p.tot_height, [](float x) { return x >= 0.0f && x < 1e10f; });
    else if (!std::strcmp(w, "height_limit"))
      ok = float_opt(&p.height_limit, [](float x) { return x >= 0.0f && x < 1e10f; });
    else if (!std::strcmp(w, "max_height_ratio"))
      ok = float_opt(&p.max_height_ratio, [](float x) { return x >= 0.0f && x < 1e10f; });
    else if (!std::strcmp(w, "stair_step") || !std::strcmp(w, "auto_red")) {
      // Kept apart from int_opt because the value is reduced to a flag: 5 is stored as 1, 0 as 0,
      // and a negative number leaves the flag alone. The first letter tells the two options apart.
      ok = scan_int(v, &iv);
      if (ok) {
        ++i;
        if (iv >= 0) (w[0] == 's' ? p.stair_step : p.auto_red) = iv > 0 ? 1 : 0;
      }
    } else if (!std::strcmp(w, "min_quality"))
      ok = float_opt(&p.min_quality, [](float x) { return x > 0.0f && x <= 1.0f; });
    else if (!std::strcmp(w, "max_angle"))
      ok = float_opt(&p.max_angle, [](float x) { return x >= 90.0f && x <= 180.0f; });
    else if (!std::strcmp(w, "fillet"))
      ok = float_opt(&p.fillet, [](float x) { return x >= 0.0f && x <= 2.0f; });
    else if (!std::strcmp(w, "tetra_smooth_limit"))
      ok = float_opt(&p.tetra_smooth_limit, [](float x) { return x > 0.0f && x <= 1.0f; });
    else if (!std::strcmp(w, "n_tetra_smoothing_steps"))
      ok = int_opt(&p.n_tetra_smoothing_steps, [](int x) { return x >= 0; });
    else if (!std::strcmp(w, "n_triangle_smoothing_steps"))
      ok = int_opt(&p.n_triangle_smoothing_steps, [](int x) { return x >= 0; });
    else
      myprintf("ignoring option %s\n", w);
    if (!ok) {
      prism_usage(printer, argv[0]);
      return 1;
    }
  }
  pj_set_prism_parameters(p);
  return 0;
}

// Writes the settings back as command lines. Options holding their default can be left out of the
// define_model line because define_model_command restores the defaults before it reads any option.
// Without a current model nothing is written.
void write_model_settings(FILE* f) {
  pj_model* m = pj_current_model();
  if (!m) return;
  std::fprintf(f, "define_model %.8g", double(m->max_size));
  if (m->natural_size > 0.0f) {
    std::fprintf(f, " natural_size %.8g", double(m->natural_size));
    std::fprintf(f, " natural_size_refinement %.8g", double(m->natural_size_refinement));
    std::fprintf(f, " n_cells_in_gap %.8g", double(m->n_cells_in_gap));
  }
  if (m->growth_ratio != 1.5f) {
    // The exact comparison is sound because fast_transition stores the literal 2.0f, which a float
    // holds exactly.
    if (m->growth_ratio == 2.0f)
      std::fputs(" fast_transition", f);
    else
      std::fprintf(f, " growth_ratio %g", double(m->growth_ratio));
  }
  std::fprintf(f, " reference_size %.8g", double(m->reference_size));
  // 0.2f widened to double is not exactly 0.2, so a plain inequality would write the option even
  // for the default; the tolerance absorbs that difference.
  if (std::fabs(double(m->edge_criterion) - 0.2) > 0.001) std::fprintf(f, " edge_criterion %.8g", double(m->edge_criterion));
  if (m->report_interfering) std::fputs(" report_interfering", f);
  if (m->ignore_wall_thickness) std::fputs(" ignore_wall_thickness", f);
  if (m->hgrid_jump != 1) std::fprintf(f, " hgrid_jump %d", m->hgrid_jump);
  if (m->hgrid_n_layers != 1) std::fprintf(f, " hgrid_n_layers %d", m->hgrid_n_layers);
  // Scratch space shared by the units and each parameter name, so every quoted word has to be
  // printed before the next call overwrites it.
  char quoted[2100];
  if (m->units && *m->units) std::fprintf(f, " units %s", quote_model_word(m->units, quoted, sizeof quoted));
  std::fputc('\n', f);
  for (meshing_parameter* p = m->meshing_parameters; p; p = p->next) {
    // The value is always quoted; the name too when it needs it.
    std::string value;
    // Puts a backslash before quotes and backslashes, and turns a line break into a backslash and
    // the letter n, so each parameter stays on one line: say "hi" comes out as say \"hi\" inside
    // the outer quotes.
    for (const char* c = p->value; *c; ++c) {
      if (*c == '"' || *c == '\\') value += '\\';
      if (*c == '\n') {
        value += "\\n";
        continue;
      }
      value += *c;
    }
    std::fprintf(f, "global_meshing_parameter %s \"%s\"\n", quote_model_word(p->name, quoted, sizeof quoted),
                 value.c_str());
  }
  const prism_parameters& q = m->prism;
  // These five values alone decide whether a prism line is written; the remaining ones only add
  // words to it.
  if (q.law != 0 || q.nlay != 0 || q.height > 0 || q.hratio > 0 || q.tot_height > 0) {
    std::fprintf(f, "define_prism_meshing_parameters law %d nlay %d", q.law, q.nlay);
    if (q.height > 0) std::fprintf(f, " height %g", double(q.height));
    if (q.hratio > 0) std::fprintf(f, " hratio %g", double(q.hratio));
    if (q.tot_height > 0) std::fprintf(f, " tot_height %g", double(q.tot_height));
    if (q.height_limit > 0) std::fprintf(f, " height_limit %g", double(q.height_limit));
    if (q.max_height_ratio > 0) std::fprintf(f, " max_height_ratio %g", double(q.max_height_ratio));
    // The defaults of these two flags differ, 1 for stair_step and 0 for auto_red, so each is
    // written only in its other state.
    if (q.stair_step == 0) std::fprintf(f, " stair_step %d", 0);
    if (q.auto_red == 1) std::fprintf(f, " auto_red %d", 1);
    // The bounds here and below repeat those accepted by prism_meshing_command. Comparing with the
    // float literal 0.01f is exact, since the default was stored from the same literal; a double
    // 0.01 would never match.
    if (q.min_quality > 0 && q.min_quality <= 1 && q.min_quality != 0.01f)
      std::fprintf(f, " min_quality %g", double(q.min_quality));
    if (q.max_angle >= 90 && q.max_angle < 180) std::fprintf(f, " max_angle %g", double(q.max_angle));
    if (q.fillet >= 0 && q.fillet <= 2 && q.fillet != 0.1f) std::fprintf(f, " fillet %g", double(q.fillet));
    if (q.tetra_smooth_limit > 0 && q.tetra_smooth_limit <= 1 && q.tetra_smooth_limit != 0.3f)
      std::fprintf(f, " tetra_smooth_limit %g", double(q.tetra_smooth_limit));
    if (q.n_tetra_smoothing_steps != 10) std::fprintf(f, " n_tetra_smoothing_steps %d", q.n_tetra_smoothing_steps);
    if (q.n_triangle_smoothing_steps != 5)
      std::fprintf(f, " n_triangle_smoothing_steps %d", q.n_triangle_smoothing_steps);
    std::fputc('\n', f);
  }
}

}  // namespace gridbrick
