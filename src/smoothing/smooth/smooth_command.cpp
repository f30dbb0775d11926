// The smooth command: argument parsing, the run plan and the tetrahedral Laplace loop.
#include "smoothing/smooth/smooth_command.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "geometry/density_poly.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "quality/quad_quality.h"
#include "smoothing/smooth/degree_control.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/laplace_edge_average.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smooth/stretched_quality.h"
#include "smoothing/smooth/surface_smoothing.h"
#include "smoothing/smooth/volume_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"
#include "utils/threads.h"

namespace gridbrick {

// Turns the words of a smooth command into settings and a selector, then hands the target mesh to
// one smoother, or to two in turn. The parser fills smooth_settings and sets modes on the
// command's own selector or on one registered earlier under a handle. The dispatch then goes by
// the element types in mode 2: volume driver or tetrahedral Laplace loop first, hexahedral
// smoothers next, surface driver last. The Laplace loop at the end moves vertices one by one and
// stops on a residual scaled by its first pass. Mesh pointer, default worker count and handle
// table are shared without a lock, so they must be set before the command runs.
unstruct_mesh* smooth_target_mesh = nullptr;
// Copied into the settings before the words are parsed, so an nproc word overrides it; values
// below 1 count as 1.
int smoother_default_nproc = 1;

namespace {

// ---- caller-owned selectors ------------------------------------------------------------------

constexpr int max_selector_handles = 16;
// A slot is free while its selector is null. The pointer is borrowed: nothing here deletes it.
struct selector_handle {
  std::string name;
  element_selector* selector = nullptr;
};
// The table is built on first use, so registering from another file's static initialiser also
// finds it ready. There is no range check; i must stay within 0 to 15.
selector_handle& handle_at(int i) {
  static selector_handle table[max_selector_handles];
  return table[i];
}

element_selector* find_selector_handle(const char* name) {
  // Free slots are skipped before the names are compared, so a cleared name cannot match.
  for (int i = 0; i < max_selector_handles; ++i)
    if (handle_at(i).selector && handle_at(i).name == name) return handle_at(i).selector;
  return nullptr;
}

// ---- usage -------------------------------------------------------------------------------------

void print_usage(printer_fn p, const char* name) {
  p("Usage: %s rmax [angle] [-display] [number_of_interations]", name);
  // Each text is passed as the format itself, so a percent sign must be doubled here to print
  // once.
  static const char* const lines[] = {
      " [laplace] [fix_prisms] [fix_families fam1 fam2 ... ]",
      " [all_elements] [smooth_prisms] [refine]",
      " [only_prisms] [fix_tets] [fix_surface]",
      " [prism_warpage] [prism_det] [violate_geometry]",
      "\n.\n",
      "Useful commmands for smoothing a tetra only mesh:\n",
      ".\n",
      "smooth .25 10\n",
      ".\n",
      "This will keep the prisms fixed and smoothes only the ",
      "1%% worst tetra elements on each iteration ",
      "until the quality is above ",
      ".25 or for 10 iterations.\n",
      ".\n",
      "How to smooth a tetra and prism mesh:\n",
      "1st:\n",
      "smooth .25 10 fix_prisms\n",
      "2nd:\n",
      "smooth .25 10 unfix_prisms\n",
      ".\n",
      "The 1st command smoothes the tetra with quality below .25 without\n",
      "affecting the prism layers\n",
      "The 2nd command smoothes the same elements but allows\n",
      "the prism mesh to be modified if necessary\n",
      ".\n",
      "If there are some tetra elements that cannot be improved ",
      "because of geometric constraints ",
      "this may cause the smoother to not improve the rest of the ",
      "mesh. In this case use:\n",
      "smooth .2 5 all_elements\n",
      ".\n",
      "This smoothes all tetra not just the worst 1%%. ",
      nullptr,  // printed as text: its percent sign is shown
      "be improved, the algorithm ",
      "will smooth the other elements, and ",
      "the overvall mesh quality will ",
      "increase. The disadvantage is that it take more time.\n",
      ".\n",
      "If some tetra elements can not be improved, one can try\n",
      "to refine the tetra mesh:\n",
      "smooth .25 10 fix_prisms refine\n",
      ".\n",
      "smooth .2 5 smooth_prisms laplace\n",
      ".\n",
      "This smoothes the grid lines in prism layers. ",
      "Note that the element quality might decrease when using ",
      "laplace. ",
      "Also note there is no laplace smoothing for tetra elements. ",
      "If the flag 'laplace' is used with tetra ",
      "elements, the regular tetra smoother will run.",
  };
  for (const char* line : lines) {
    // The null entry marks the place of one line with a bare percent sign. That line goes through
    // %s as an argument, which keeps the sign from being read as a conversion.
    if (line)
      p(line);
    else
      p("%s", "The advantage is that if worst 1st% cannot ");
  }
}

// Gives 1 only when a number was read; a null word gives 0. Characters after the number are
// ignored, so "0.25x" reads as 0.25.
int scan_float(const char* word, float* out) { return word && std::sscanf(word, "%f", out) == 1; }

// 1 when the value word is missing: the usage text is printed.
int missing_value(int i, int argc, printer_fn p, const char* name) {
  // i is the index of the option word itself, so its value would stand at i + 1.
  if (i + 1 < argc) return 0;
  print_usage(p, name);
  return 1;
}

bool has_in_mode2(unstruct_mesh* mesh, const element_selector* sel, int type) {
  // Mode 2 is what marks a type for smoothing in the dispatch. A type without elements in the mesh
  // does not count, so selecting hexahedra on a tetrahedral mesh starts no hexahedral run.
  return mesh->n_elements(type) > 0 && selector_type_mode(sel, type) == 2;
}

}  // namespace

int register_smooth_selector(const char* handle, element_selector* selector) {
  // Null arguments and a name already in use are refused before the table is touched. Only the
  // pointer is stored, so the selector must outlive its registration.
  if (!handle || !selector || find_selector_handle(handle)) return 1;
  for (int i = 0; i < max_selector_handles; ++i) {
    if (!handle_at(i).selector) {
      handle_at(i).name = handle;
      handle_at(i).selector = selector;
      return 0;
    }
  }
  return 1;
}

void unregister_smooth_selector(const char* handle) {
  for (int i = 0; i < max_selector_handles; ++i) {
    // An unknown name changes nothing. The handle is compared with a std::string and so must not
    // be null.
    if (handle_at(i).selector && handle_at(i).name == handle) {
      handle_at(i).selector = nullptr;
      handle_at(i).name.clear();
    }
  }
}

// A term has exactly twelve words: name, type and five key and value pairs, such as "q TRI_3
// acc_min 0 acc_max 1 des_min 0.2 des_max 0.9 ideal 1". The keys may come in any order. Fields are
// written as they are read, so after a return of 1 the record can be partly filled and must not be
// used.
int parse_weighted_metric(const char* spec, weighted_metric* rec, printer_fn printer) {
  printer_fn p = printer ? printer : &myprintf;
  // break_line takes writable text, so it works on a private copy and the caller's string stays as
  // it was. The word pointers must not be used after this copy is gone.
  std::string text = spec ? spec : "";
  // One slot more than the twelve words accepted, so that a longer spec can be told from a correct
  // one.
  char* words[13] = {};
  const int n = break_line(text.data(), words, 13);
  if (n != 12) {
    p("error parsing weights");
    return 1;
  }
  if (!std::strcmp(words[1], "TRI_3")) {
    rec->type = 8;
  } else if (!std::strcmp(words[1], "QUAD_4")) {
    rec->type = 14;
  } else {
    p("unknown type for metric");
    return 1;
  }
  // Names longer than 63 characters are cut to fit the 64-byte field with its terminator.
  std::snprintf(rec->name, sizeof rec->name, "%s", words[0]);
  // k steps over the keys at 2, 4, 6, 8 and 10; the value of each stands one word later.
  for (int k = 2; k < 12; k += 2) {
    double value = 0.0;
    if (std::sscanf(words[k + 1], "%lf", &value) != 1) {
      p("error parsing value");
      return 1;
    }
    if (!std::strcmp(words[k], "acc_min")) {
      rec->acc_min = value;
    } else if (!std::strcmp(words[k], "acc_max")) {
      rec->acc_max = value;
    } else if (!std::strcmp(words[k], "des_min")) {
      rec->des_min = value;
    } else if (!std::strcmp(words[k], "des_max")) {
      rec->des_max = value;
    } else if (!std::strcmp(words[k], "ideal")) {
      rec->ideal = value;
    } else {
      p("error parsing weighted metric");
      return 1;
    }
  }
  return 0;
}

int smooth_family_number(const char* name) {
  // The registry is asked silently because a miss is normal: fix_families uses a failed lookup to
  // find the end of its list. The mesh's own names are tried only after the registry gives a
  // negative number.
  int f = family_number(name, &silent_printer, 0);
  if (f < 0 && smooth_target_mesh) f = smooth_target_mesh->family_id(name);
  return f;
}

// Words take effect from left to right as they are read, so a later word overrides an earlier one
// that sets the same thing. Options with a value advance i past it themselves.
int parse_smooth_arguments(int argc, char** argv, smooth_settings* s, element_selector* own,
                           element_selector** active) {
  // A reference, so that the word quiet replaces the printer in the settings too. From that word
  // on, both the parser and the smoothers are silent.
  printer_fn& p = s->printer;
  if (!p) p = &myprintf;
  const char* name = argv[0] ? argv[0] : "smooth";
  // The quality limit is the one required argument and must come first; without it the usage text
  // is printed.
  if (argc < 2 || !scan_float(argv[1], &s->rmax)) {
    print_usage(p, name);
    return 1;
  }
  // A selector already in *active wins over the command's own one.
  element_selector* sel = *active ? *active : own;
  for (int i = 2; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "-allow_apex_collapse")) {
      s->flags |= SMOOTH_APEX_COLLAPSE;
    } else if (!std::strcmp(w, "custom_diag")) {
      if (missing_value(i, argc, p, name)) return 1;
      // The value is split twice: here into terms, then each term into its twelve words by
      // parse_weighted_metric. A second custom_diag adds to the list instead of starting it anew.
      std::string specs = argv[++i];
      char* words[MAX_WEIGHTED_METRICS] = {};
      int n = break_line(specs.data(), words, MAX_WEIGHTED_METRICS);
      // A negative count is taken as no terms. The metric kind is still set to 7, and smooth()
      // reports the empty list later.
      if (n < 0) n = 0;
      s->metric_kind = 7;
      for (int k = 0; k < n; ++k) {
        // Terms beyond the hundredth are dropped without a message.
        if (s->n_metrics >= MAX_WEIGHTED_METRICS) break;
        if (parse_weighted_metric(words[k], &s->metrics[s->n_metrics], p)) return 1;
        // Counted only after the term was read in full, so a failed term is not part of the list.
        s->n_metrics += 1;
      }
    } else if (!std::strcmp(w, "smooth") || !std::strcmp(w, "float") || !std::strcmp(w, "freeze")) {
      if (i + 1 >= argc) {
        p("missing type for %s", w);
        return 1;
      }
      const char* tname = argv[++i];
      const int type = element_type_code(tname);
      if (type < 0) {
        p("unrecognized element type %s", tname);
        return 1;
      }
      // Only three words reach this branch, so one letter tells them apart: "smooth" starts with
      // s, "float" has l as its second letter, and what remains is "freeze".
      if (w[0] == 's') {
        sel->smooth_type(type);
      } else if (w[1] == 'l') {
        sel->float_type(type);
      } else {
        sel->freeze_type(type);
      }
    } else if (!std::strcmp(w, "-selector_address")) {
      if (missing_value(i, argc, p, name)) return 1;
      element_selector* found = find_selector_handle(argv[++i]);
      if (!found) {
        p("unknown selector %s", argv[i]);
        return 1;
      }
      // Selector words before this one have gone to the previous selector and are not carried
      // over. Those after it change the registered selector itself, so the changes remain with its
      // owner after the command.
      sel = found;
      *active = found;
    } else if (!std::strcmp(w, "-min_edge_len")) {
      if (missing_value(i, argc, p, name)) return 1;
      if (!scan_float(argv[++i], &s->min_edge_len)) {
        p("error scanning min_edge_length");
        return 1;
      }
    } else if (!std::strcmp(w, "-residual_sf")) {
      if (missing_value(i, argc, p, name)) return 1;
      if (!scan_float(argv[++i], &s->residual_sf)) {
        p("error scanning residual_sf");
        return 1;
      }
    } else if (!std::strcmp(w, "-residual_vl")) {
      if (missing_value(i, argc, p, name)) return 1;
      // The stop level of the tetrahedral Laplace loop. Its residual is never negative, so the
      // default of -1 means that all iterations run.
      if (!scan_float(argv[++i], &s->residual_vl)) {
        p("error scanning residual_vl");
        return 1;
      }
    } else if (!std::strcmp(w, "no_swap")) {
      s->flags |= SMOOTH_NO_SWAP;
    } else if (!std::strcmp(w, "nproc")) {
      if (missing_value(i, argc, p, name)) return 1;
      if (std::sscanf(argv[++i], "%d", &s->nproc) != 1) {
        p("error scanning nproc");
        return 1;
      }
      // Only the lower bound is set here; smooth() caps the count at the number of processors.
      if (s->nproc < 1) s->nproc = 1;
    } else if (!std::strcmp(w, "max_degree")) {
      if (missing_value(i, argc, p, name)) return 1;
      if (std::sscanf(argv[++i], "%d", &s->max_degree) < 1) {
        p("error scanning max_degree");
        return 1;
      }
    } else if (!std::strcmp(w, "no_collapse")) {
      // Collapsing is on by default in smooth_settings, so this word clears a bit where most flag
      // words set one.
      s->flags &= ~SMOOTH_COLLAPSE;
    } else if (!std::strcmp(w, "violate_geometry")) {
      bool relative = false;
      if (i + 1 < argc && !std::strcmp(argv[i + 1], "relative")) {
        relative = true;
        ++i;
      }
      if (i + 1 >= argc) {
        p("missing argument distance to violate_geometry");
        return 1;
      }
      float d = 0.0f;
      if (!scan_float(argv[++i], &d)) {
        p("error scanning violate distance");
        return 1;
      }
      // The sign carries the kind of distance: "violate_geometry relative 0.1" stores -0.1, while
      // "violate_geometry 0.1" stores 0.1.
      s->violate = relative ? -d : d;
    } else if (!std::strcmp(w, "prism_warp_weight")) {
      if (i + 1 >= argc || !scan_float(argv[i + 1], &s->prism_warp_weight)) {
        print_usage(p, name);
        return 1;
      }
      ++i;
    } else if (!std::strcmp(w, "prism_det")) {
      // This word and prism_warpage are presets of the weight that prism_warp_weight sets freely:
      // 0.01 here, 0.99 there and 0.5 by default. The last of the three on the command line
      // decides.
      s->prism_warp_weight = 0.01f;
    } else if (!std::strcmp(w, "prism_warpage")) {
      s->prism_warp_weight = 0.99f;
    } else if (!std::strcmp(w, "unfix_prisms")) {
      // Lifts the freeze that smooth() puts on prisms before parsing, without selecting them for
      // smoothing.
      sel->float_type(PENTA_6);
    } else if (!std::strcmp(w, "all_elements")) {
      s->fraction = 1.0f;
    } else if (!std::strcmp(w, "laplace") || !std::strcmp(w, "laplace_edge")) {
      // Sets three things at once, so order matters: a max_degree given before this word is
      // replaced by 36, one given after it stays. A custom_diag after it changes the metric kind
      // to 7 but leaves the Laplace flag on.
      s->flags |= SMOOTH_LAPLACE;
      s->metric_kind = 6;
      s->max_degree = 36;
      // Index 7 is the character after "laplace": the terminator for the short word, an underscore
      // for "laplace_edge".
      if (w[7] == '_') s->laplace_edge = 1;
    } else if (!std::strcmp(w, "fix_surface")) {
      sel->freeze_type(TRI_3);
      sel->freeze_type(QUAD_4);
    } else if (!std::strcmp(w, "fix_families")) {
      // Takes names until one is not a family with number 1 or more, and leaves that word to the
      // main loop. In "fix_families wall refine", with wall known and refine not, wall is frozen
      // and refine is read as an option.
      while (i + 1 < argc) {
        const int f = smooth_family_number(argv[i + 1]);
        if (f < 1) break;
        sel->freeze_family(f);
        ++i;
      }
    } else if (!std::strcmp(w, "no_refine")) {
      s->flags &= ~SMOOTH_REFINE;
    } else if (!std::strcmp(w, "refine")) {
      s->flags |= SMOOTH_REFINE;
    } else if (!std::strcmp(w, "smooth_prisms")) {
      sel->smooth_type(PENTA_6);
    } else if (!std::strcmp(w, "ignore_tets")) {
      sel->float_type(TETRA_4);
    } else if (!std::strcmp(w, "fix_tets")) {
      sel->freeze_type(TETRA_4);
    } else if (!std::strcmp(w, "only_prisms")) {
      // The loop freezes the prisms as well, so they must be selected after it and not before.
      for (int t = 0; t < N_ELEMENT_TYPES; ++t) sel->freeze_type(t);
      sel->smooth_type(PENTA_6);
    } else if (!std::strcmp(w, "fix_hexas")) {
      sel->freeze_type(HEXA_8);
    } else if (!std::strcmp(w, "fix_prisms")) {
      sel->freeze_type(PENTA_6);
    } else if (!std::strcmp(w, "angle")) {
      // accepted for old scripts; it changes nothing
    } else if (!std::strcmp(w, "-display")) {
      s->flags |= SMOOTH_DISPLAY;
    } else if (!std::strcmp(w, "quiet")) {
      p = &silent_printer;
    } else {
      // A word that matches no option is tried as the iteration count. A leading integer is
      // enough, so "10x" counts as 10; a word without one brings up the usage text.
      int n = 0;
      if (std::sscanf(w, "%d", &n) != 1) {
        print_usage(p, name);
        return 1;
      }
      if (n < 1) {
        p("number of iterations must be > 0");
        return 1;
      }
      s->iterations = n;
    }
  }
  return 0;
}

int smooth(int argc, char** argv, FILE*, printer_fn printer) {
  printer_fn p0 = printer ? printer : &myprintf;
  // A call without any words asks for the description of the command; it still returns 1.
  if (argc == 0) {
    p0("improve the aspect ratio of the elements with ");
    p0("apect ratio below the given value ");
    return 1;
  }
  // Kept on the heap because the record carries room for 100 metrics, several kilobytes in all.
  auto s = std::make_unique<smooth_settings>();
  s->printer = p0;
  s->nproc = smoother_default_nproc < 1 ? 1 : smoother_default_nproc;
  element_selector own;
  // Prisms start frozen, and this must precede parsing so that unfix_prisms or smooth_prisms can
  // undo it. A registered selector does not get this default; its own modes count.
  own.freeze_type(PENTA_6);
  element_selector* active = nullptr;
  if (parse_smooth_arguments(argc, argv, s.get(), &own, &active)) return 1;
  if (!active) active = &own;
  // Read after parsing, since quiet may have replaced the printer.
  printer_fn p = s->printer;
  unstruct_mesh* mesh = smooth_target_mesh;
  if (!mesh) {
    p("no mesh to smooth\n");
    return 1;
  }
  const int nprocs = number_of_processors();
  if (s->nproc >= nprocs) s->nproc = nprocs;

  element_selector copy;
  int runs = 1;
  // Laplace with both volume and surface types selected takes two runs: the surface first, then
  // the volume. The surface run floats the tetrahedra in its selector, which would hide them from
  // the second run, so that one uses a copy taken beforehand.
  if ((s->flags & SMOOTH_LAPLACE) && (has_in_mode2(mesh, active, TETRA_4) || has_in_mode2(mesh, active, HEXA_8)) &&
      (has_in_mode2(mesh, active, TRI_3) || has_in_mode2(mesh, active, QUAD_4))) {
    runs = 2;
    copy = *active;
  }
  for (int j = 0; j < runs; ++j) {
    element_selector* sel = (runs == 2 && j == 1) ? &copy : active;
    // With a single run the volume types are tried first, and the surface is reached only if none
    // is selected. With two runs the first one skips the volume branches.
    const bool volume_run = runs == 1 || j == 1;
    if (volume_run && (has_in_mode2(mesh, sel, TETRA_4) || has_in_mode2(mesh, sel, TETRA_10) ||
                       has_in_mode2(mesh, sel, PYRA_5) || has_in_mode2(mesh, sel, PENTA_6))) {
      tet_quality_ops ops;
      // Stretched densities need points mapped through the size metric before rating, so the
      // callbacks are swapped here for both volume smoothers below.
      if (pj_density_has_stretch()) ops = stretched_tet_quality_ops();
      // The Laplace loop needs selected tetrahedra. With prisms or pyramids alone the regular
      // driver runs, and the Laplace flag reaches it through the flags.
      if ((s->flags & SMOOTH_LAPLACE) && has_in_mode2(mesh, sel, TETRA_4)) {
        smooth_tetra_laplace(mesh, s->iterations, sel, &ops, s->laplace_edge, s->residual_vl, p);
      } else {
        // Zero means that no fraction was given. Volume runs then take the worst 1 percent and
        // surface runs 10 percent; all_elements has set 1 and is left alone.
        if (s->fraction == 0.0f) s->fraction = 0.01f;
        p("number of processors = %d\n", s->nproc);
        smooth_volume(mesh, s->rmax, s->iterations, s->flags, sel, s->fraction, p, s->violate, s->max_degree,
                      s->nproc, s->prism_warp_weight, &ops);
      }
      continue;
    }
    // Reached only when no tetrahedra, pyramids or prisms are in mode 2, so in a mixed selection
    // those go first and the hexahedra are not handed to these smoothers.
    if (volume_run && has_in_mode2(mesh, sel, HEXA_8)) {
      if (s->flags & SMOOTH_LAPLACE) {
        p("smooth volume elements\n");
        laplace_smooth_mesh(*mesh, s->iterations, sel, s->flags & SMOOTH_DISPLAY, s->laplace_edge, p);
      } else {
        hex_aspect_smooth_mesh(*mesh, s->iterations, (s->flags & SMOOTH_HEXA_ASPECT_OPTION) ? 1 : 0);
      }
      continue;
    }
    // Having nothing to smooth is reported but is no error, hence the 0.
    if (j == 1 || !(has_in_mode2(mesh, sel, TRI_3) || has_in_mode2(mesh, sel, QUAD_4))) {
      p("no elements selected for smoothing\n");
      return 0;
    }
    if (s->metric_kind == 7 && s->n_metrics == 0) {
      p("no custom metric data sent to smoother");
      return 1;
    }
    if (s->metric_kind == 7) {
      // stand-in: the custom metric list (custom_metric_push/set/pop) that custom_diag fills is not built yet
      p("custom_diag: custom metrics are not available yet\n");
      return 1;
    }
    if (s->fraction == 0.0f) s->fraction = 0.1f;
    // The tetrahedra float while the surface moves.
    if (sel->type_mode(TETRA_4) != 0) sel->float_type(TETRA_4);
    shell_smooth_opts so;
    so.selector = sel;
    so.printer = p;
    so.rmax = s->rmax;
    so.iterations = s->iterations;
    so.flags = unsigned(s->flags);
    // Kind 6 makes the surface driver run Laplace passes; with another kind it works on the worst
    // shells.
    so.mode = s->metric_kind;
    so.worst_margin = -1.0f;
    so.nproc = s->nproc;
    so.fraction = s->fraction;
    so.min_edge_len = s->min_edge_len;
    so.violate = s->violate;
    so.laplace_edge = s->laplace_edge;
    so.residual_stop = s->residual_sf;
    so.tri_quality = &shell_triangle_quality;
    so.quad_quality = &combined_element_quality;
    p("number of processors = %d\n", s->nproc);
    p("smooth surface elements\n");
    smooth_shells(mesh, so);
  }
  return 0;
}

// ---- the tetrahedral Laplace loop ------------------------------------------------------------

namespace {

// Carries the loop's state through the untyped pointer of the vertex enumeration. The counter and
// the sum are plain numbers that every accepted move adds to, so vertex visits must not overlap.
struct laplace_pack {
  unstruct_mesh* mesh;
  const element_selector* selector;
  const tet_quality_ops* ops;
  int plain_mean;
  int counter;
  double accumulator;
};

// Bounds the neighbour array on the stack; a vertex with more neighbours than this is left where
// it is.
constexpr int max_laplace_neighbours = 1000;

// The distinct other nodes of the vertex's volume elements; -1 when the vertex must stay.
int laplace_neighbours(base_vertex* v, const element_selector* sel, base_vertex** out, int* n_tets, int* n_other) {
  int n = 0;
  *n_tets = 0;
  *n_other = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    // A single element whose type has mode 0 holds the vertex in place, even if its other elements
    // may move.
    if (sel && sel->type_mode(e->type()) == 0) return -1;
    int k = 0;
    switch (e->type()) {
      case TETRA_4: k = 4; ++*n_tets; break;
      case HEXA_8: k = 8; ++*n_other; break;
      case PENTA_6: k = 6; ++*n_other; break;
      case PYRA_5: k = 5; ++*n_other; break;
      // Other types pin the vertex too. A surface triangle is one of them, so vertices on a
      // triangulated boundary do not move here.
      default: return -1;
    }
    for (int j = 0; j < k; ++j) {
      base_vertex* w = e->vert(j);
      if (w == v) continue;
      bool seen = false;
      // Neighbouring elements share nodes, so without this search a node would be listed once per
      // element and pull the plain mean towards itself.
      for (int m = 0; m < n && !seen; ++m) seen = out[m] == w;
      if (seen) continue;
      if (n >= max_laplace_neighbours) return -1;
      out[n++] = w;
    }
  }
  return n;
}

// Moves one vertex towards the average of its neighbours. The new position is stored at once, so
// vertices visited later in the same pass already average over it.
void laplace_vertex_step(base_vertex* v, void* user) {
  auto* pack = static_cast<laplace_pack*>(user);
  base_vertex* nb[max_laplace_neighbours];
  int n_tets = 0, n_other = 0;
  int n = laplace_neighbours(v, pack->selector, nb, &n_tets, &n_other);
  if (n < 0) return;
  // Only vertices surrounded purely by tetrahedra, 29 or more of them, are relieved by swaps
  // before the average is taken.
  if (n_other == 0 && n_tets >= 29 && pack->mesh) {
    if (degree_swap_at_vertex(v, 0, pack->mesh, pack->ops)) {
      while (degree_swap_at_vertex(v, 0, pack->mesh, pack->ops)) {
      }
      // The swaps have changed the elements at the vertex, so the old neighbour list no longer
      // holds and is gathered again.
      n = laplace_neighbours(v, pack->selector, nb, &n_tets, &n_other);
      if (n < 0) return;
    }
  }
  // Without neighbours the mean would divide by zero.
  if (n == 0) return;
  vec3 old;
  v->get_double(old);
  vec3 target;
  if (pack->plain_mean) {
    for (int k = 0; k < n; ++k) {
      vec3 q;
      nb[k]->get_double(q);
      // The sum relies on target starting at zero. Neighbours at x = 0, 1 and 5 add up to 6 and
      // give a target of x = 2.
      for (int c = 0; c < 3; ++c) target.pt[c] += q.pt[c];
    }
    for (int c = 0; c < 3; ++c) target.pt[c] /= n;
  } else {
    laplace_edge_average(v, n, nb, nullptr, target);
  }
  // A nonzero answer rejects the move. The vertex then stays and counts neither as moved nor in
  // the residual.
  if (check_vertex_move(v, target, 0.0001)) return;
  v->set_position(target);
  pack->counter += 1;
  double d2 = 0.0;
  for (int c = 0; c < 3; ++c) d2 += (target.pt[c] - old.pt[c]) * (target.pt[c] - old.pt[c]);
  // Adds the length of the move, measured from the position saved before the update: a shift of
  // (3, 4, 0) adds 5.
  pack->accumulator += std::sqrt(d2);
}

}  // namespace

void smooth_tetra_laplace(unstruct_mesh* mesh, int iterations, const element_selector* selector,
                          const tet_quality_ops* ops, int edge_form, float residual_stop, printer_fn printer) {
  printer_fn p = printer ? printer : &myprintf;
  laplace_pack pack{mesh, selector, ops, edge_form ? 0 : 1, 0, 0.0};
  p("smooth volume elements\n");
  p("beginning iteration\n");
  double normaliser = 1.0;
  for (int k = 1; k <= iterations; ++k) {
    pack.counter = 0;
    pack.accumulator = 0.0;
    (void)mesh->enumerate_vertices(&laplace_vertex_step, &pack);
    // The mean move per moved vertex; 0 when no vertex moved, which also avoids dividing by zero.
    const double r = pack.counter > 0 ? pack.accumulator / pack.counter : 0.0;
    double residual;
    if (k == 1) {
      residual = 1.0;
      // Later passes are measured against the first. A mean move of 0.2 in pass 1 gives a factor
      // of 5, so 0.05 in a later pass is a residual of 0.25. If nothing moved in pass 1 the factor
      // is 1 and later values are plain lengths.
      normaliser = r > 0.0 ? 1.0 / r : 1.0;
    } else {
      residual = r * normaliser;
    }
    p("iteration %d completed (Residual %lf)\n", k, residual);
    // Tested after the first pass too, whose residual is fixed at 1, so a stop level of 1 or more
    // ends the loop there.
    if (residual <= residual_stop) {
      p("Residual %f reached. Stop\n", double(residual_stop));
      break;
    }
  }
}

}  // namespace gridbrick
