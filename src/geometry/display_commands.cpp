// The viewer's commands on the model. Nothing is drawn: each command parses its words, prints
// its messages and keeps the records of what would be shown.
#include "geometry/display_commands.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/csystem.h"
#include "geometry/curve.h"
#include "geometry/density_poly.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Parses the viewer's commands and records what counts as shown, where a nonzero handle means
// shown. A surface's handle and level sit in its surface_record and its colour in the shared
// state(), while axes, density polyhedra, material points and prescribed points have one handle
// each in state(). In the commands, argc 0 prints help, a negative argc prints the usage, both
// return 1, and a null printer becomes myprintf. The surface command reads its words first and
// then passes the chosen families and name patterns through show_or_erase to draw_surface or
// undisplay_surface.
struct colour_word {
  const char* word;
  int code;
};
constexpr colour_word k_colours[] = {{"red", 1},     {"green", 2}, {"blue", 4},  {"magenta", 5},
                                     {"cyan", 6},    {"yellow", 3}, {"white", 7}, {"black", 0}};

// What the viewer shows; the drawing layer hands out these handles.
struct display_state {
  // Starts at 1 because a handle of 0 stands for "not shown".
  int next_handle = 1;
  // Indexed by surface id, with -1 for no colour. It grows on demand, so it can be shorter than
  // the number of surfaces and readers must check its size.
  std::vector<int> surface_colour;  // per surface slot
  int axes = 0;
  int density = 0;
  int materials = 0;
  int points = 0;
  // One counter serves surfaces, axes, polyhedra and points alike, so no two of them share a
  // handle. Showing something again gives it a fresh one.
  int new_handle() { return next_handle++; }
};

// The function-local static is built on the first call and lasts until the program ends, so the
// records carry over from one command to the next.
display_state& state() {
  static display_state s;
  return s;
}

// The pick input of the graphics layer: it has no events, so every selection ends at once.
int next_pick_event(float*, float*) { return '^'; }

// Grows the vector but does not shrink it, and fills new slots with -1. With an empty vector, i =
// 5 makes six slots. The index must not be negative.
void ensure_colour_slot(int i) {
  auto& c = state().surface_colour;
  if (i >= static_cast<int>(c.size())) c.resize(static_cast<size_t>(i) + 1, -1);
}

bool is_boundary_family(int family) {
  for (int f : boundary_families)
    if (f == family) return true;
  return false;
}

// boundary is a three-way filter: 0 lets each surface through, a positive value only those of
// boundary families, a negative value only the others.
bool passes_boundary(const surface_record* s, int boundary) {
  if (boundary == 0) return true;
  const bool b = is_boundary_family(s->family);
  return boundary > 0 ? b : !b;
}

// The boundary filter applies to erasing as well, so erasing with only_boundary leaves the
// interior surfaces shown.
void show_or_erase(surface_record* s, int show, int colour, int flags, int level, int boundary) {
  if (!s || !passes_boundary(s, boundary)) return;
  if (show)
    (void)draw_surface(s, colour, flags, level);
  else
    undisplay_surface(s->id);
}

// Returns 1 so that a command can print the usage and fail in one return statement.
int usage_surfaces(const char* kw, printer_fn printer) {
  printer("Usage: %s [color color] [simple] [name] [numbers] [sizes] [params]", kw);
  printer(" [simpler] [full] [indices] [level_of_detail <lvl>]");
  return 1;
}

// Needs three words at argv. The %f scan stops at the first character that does not fit, so
// "1.5abc" passes as 1.5. After a failure the earlier elements of out may already be set.
bool scan3(char** argv, float* out) {
  for (int k = 0; k < 3; ++k)
    if (std::sscanf(argv[k], "%f", &out[k]) != 1) return false;
  return true;
}

// Flags of the surface drawing.
enum : int {
  DRAW_NAMES = 1 << 0,
  DRAW_NUMBERS = 1 << 1,
  DRAW_INDICES = 1 << 2,
  DRAW_SIZES = 1 << 3,
  DRAW_PARAMS = 1 << 4,
  DRAW_CONTROL_POINTS = 1 << 5,
  DRAW_BOX = 1 << 6,
  DRAW_TRIANGLES = 1 << 7,
  DRAW_SOLID = 1 << 8,
  // draw_surface reads only the two level bits, as a lower bound on the level it is given.
  DRAW_LEVEL1 = 1 << 9,
  DRAW_LEVEL2 = 1 << 10
};

}  // namespace

// The comparison is exact and case-sensitive. Black has code 0, so callers must test for a
// negative result, not for zero.
int display_colour_number(const char* word) {
  if (!word) return -1;
  for (const colour_word& c : k_colours)
    if (std::strcmp(word, c.word) == 0) return c.code;
  return -1;
}

// Marks the surface as shown by storing level, colour and a new handle. Null and reference
// surfaces give 0 and stay untouched. Drawing a shown surface again replaces all three values.
int draw_surface(surface_record* s, int colour, int flags, int level) {
  if (!s || s->type == IPROJ_SURFACE_TYPE) return 0;
  int l = (flags & DRAW_LEVEL2) ? 2 : (flags & DRAW_LEVEL1) ? 1 : 0;
  // The coarser request wins: DRAW_LEVEL1 with level 0 gives 1, and with level 2 gives 2. A
  // negative level ends up as 0, which keeps -1 free to mean "not shown" in surface_display_level.
  l = std::max(l, level);
  // The field is cast to int8_t, so the level is capped at 127; a requested 300 is stored as 127
  // instead of wrapping.
  s->display_mode = static_cast<int8_t>(std::min(l, 127));
  ensure_colour_slot(s->id);
  // A negative colour asks for the family's own colour; 0 is a real colour, black.
  state().surface_colour[static_cast<size_t>(s->id)] = colour >= 0 ? colour : static_cast<int>(family_color(s->family, 0x1000000));
  s->display_handle = state().new_handle();
  return s->display_handle;
}

// The level in display_mode is left as it was, which is harmless because surface_display_level
// looks at the handle first.
void undisplay_surface(int i) {
  surface_record* s = pj_surface(i);
  if (!s || !s->display_handle) return;
  s->display_handle = 0;
  ensure_colour_slot(i);
  state().surface_colour[static_cast<size_t>(i)] = -1;
}

// The size test comes before the read because the colour vector covers only slots that have been
// drawn or undisplayed.
int surface_display_colour(int i) {
  const surface_record* s = pj_surface(i);
  if (!s || !s->display_handle || i >= static_cast<int>(state().surface_colour.size())) return -1;
  return state().surface_colour[static_cast<size_t>(i)];
}

int surface_display_level(int i) {
  const surface_record* s = pj_surface(i);
  return s && s->display_handle ? s->display_mode : -1;
}

int axes_displayed() { return state().axes != 0; }
int density_polys_displayed() { return state().density != 0; }
int material_points_displayed() { return state().materials != 0; }
int pre_points_displayed() { return state().points != 0; }

void display_surfaces_of_family(int family, int show, int colour, int flags, int level, int boundary) {
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (s && s->family == family) show_or_erase(s, show, colour, flags, level, boundary);
  }
}

// Surfaces without a name are skipped, so even "*" does not reach them; display_surfaces_of_family
// still can.
void display_surfaces_matching(const char* pattern, int show, int colour, int flags, int level, int boundary) {
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (s && s->name && wildcard_match(s->name, pattern, 1)) show_or_erase(s, show, colour, flags, level, boundary);
  }
}

// Serves both display_surfaces and erase_surfaces and tells them apart by argv[0]. Options are
// gathered over all words before a surface is touched, so "color red" works before or after the
// families and names it applies to.
int display_surfaces_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("display surfaces");
    return 1;
  }
  const char* kw = argv && argv[0] ? argv[0] : "display_surfaces";
  if (argc < 0) return usage_surfaces(kw, printer);
  int show = 0;
  // "erase" is looked for first, so a command word that contains both acts as an erase.
  if (std::strstr(kw, "erase"))
    show = 0;
  else if (std::strstr(kw, "display"))
    show = 1;
  else {
    printer("%s must be invoked with display or erase", kw);
    return 1;
  }
  // This needs its own pass over the words, because the old display is cleared before the main
  // loop reads them.
  bool no_erase = false;
  for (int i = 1; i < argc; ++i) no_erase = no_erase || std::strcmp(argv[i], "no_erase") == 0;
  // Showing replaces the current display unless no_erase is given; erasing touches only the
  // selected surfaces. The clearing happens before parsing, so it has taken effect even when a
  // later word ends in the usage text.
  if (show && !no_erase)
    for (int i = 0; i < pj_n_surfaces(); ++i) undisplay_surface(i);
  int flags = 0, level = 0, colour = -1, boundary = 0;
  bool families_allowed = true, selected = false;
  float size_limit = FLT_MAX;
  std::vector<int> families;
  std::vector<std::string> patterns;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "no_erase")) continue;
    if (!std::strcmp(w, "only_interior")) {
      boundary = -1;
    } else if (!std::strcmp(w, "only_boundary")) {
      boundary = 1;
    } else if (!std::strcmp(w, "names")) {
      flags |= DRAW_NAMES;
    } else if (!std::strcmp(w, "numbers")) {
      flags |= DRAW_NUMBERS;
    } else if (!std::strcmp(w, "indices")) {
      flags |= DRAW_INDICES;
    } else if (!std::strcmp(w, "sizes")) {
      flags |= DRAW_SIZES;
      // The limit is optional: "sizes" stands alone or is followed by ">" and a number as separate
      // words.
      if (i + 1 < argc && !std::strcmp(argv[i + 1], ">")) {
        if (i + 2 >= argc) {
          printer("missing value for limit");
          return 1;
        }
        if (std::sscanf(argv[i + 2], "%f", &size_limit) != 1) {
          printer("error scanning limit");
          return 1;
        }
        // Skips the ">" and the number; the loop's own increment then moves to the next word.
        i += 2;
      }
    } else if (!std::strcmp(w, "params")) {
      flags |= DRAW_PARAMS;
    } else if (!std::strcmp(w, "control_points")) {
      flags |= DRAW_CONTROL_POINTS;
    } else if (!std::strcmp(w, "bounding_box")) {
      flags |= DRAW_BOX;
    } else if (!std::strcmp(w, "triangles")) {
      flags |= DRAW_TRIANGLES;
    } else if (!std::strcmp(w, "solid")) {
      flags |= DRAW_SOLID;
    } else if (!std::strcmp(w, "-solid")) {
      flags &= ~DRAW_SOLID;
    } else if (!std::strcmp(w, "simple")) {
      level = 1;
    } else if (!std::strcmp(w, "simpler")) {
      level = 2;
    } else if (!std::strcmp(w, "level_of_detail")) {
      // The level words overwrite each other, so the last of simple, simpler, full and
      // level_of_detail counts.
      if (i + 1 >= argc || std::sscanf(argv[i + 1], "%d", &level) != 1) return usage_surfaces(kw, printer);
      ++i;
    } else if (!std::strcmp(w, "full")) {
      level = 0;
    } else if (!std::strcmp(w, "color")) {
      colour = i + 1 < argc ? display_colour_number(argv[i + 1]) : -1;
      if (colour < 0) return usage_surfaces(kw, printer);
      ++i;
    } else if (!std::strcmp(w, "no_families")) {
      // Affects only the words after it: a later "5" is then taken as a name pattern, while an
      // earlier one has already been resolved.
      families_allowed = false;
    } else {
      // A word is tried as a family number, then as a family name, then kept as a name pattern.
      // The number must fill the whole word and belong to a known family, so "12abc" is not read
      // as 12. A name lookup counts only when its result is above 0.
      int f = -1;
      if (families_allowed) {
        char* end = nullptr;
        const long v = std::strtol(w, &end, 10);
        if (end != w && *end == 0 && family_name_or_null(static_cast<int>(v)))
          f = static_cast<int>(v);
        else
          f = family_number(w, nullptr, 0) > 0 ? family_number(w, nullptr, 0) : -1;
      }
      if (f >= 0)
        families.push_back(f);
      else
        patterns.emplace_back(w);
      selected = true;
    }
  }
  // The size limit only picks what the labels show; nothing is drawn.
  (void)size_limit;
  // Options alone select nothing, so they apply to all named surfaces that pass the boundary
  // filter.
  if (!selected) patterns.emplace_back("*");
  // A surface picked by both a family and a pattern is handled twice. Both passes use the same
  // options, so when showing only its handle differs.
  for (int f : families) display_surfaces_of_family(f, show, colour, flags, level, boundary);
  for (const std::string& p : patterns) display_surfaces_matching(p.c_str(), show, colour, flags, level, boundary);
  return 0;
}

// With three coordinates it names the surface found by projecting that point; with fewer words it
// collects picks.
int select_surface_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("select a displayed surface");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv && argv[0] ? argv[0] : "select_surface");
    return 1;
  }
  if (argc >= 4) {
    float p[3];
    if (!scan3(argv + 1, p)) {
      printer("error scanning location");
      return 1;
    }
    float out[3], normal[3];
    int id = -1;
    double params[4];
    sub_surface* tree = pj_model_surface_tree(0);
    // Finding no surface is not an error: nothing is printed and the result is still 0.
    if (tree && pj_project_to_tree_list_f(1, &tree, p, FLT_MAX, out, normal, &id, params, 0, 0) && id >= 0)
      printer("%s\n", pj_surface_name(id));
    return 0;
  }
  // Picks: none arrive, so the list of picked surfaces stays empty.
  std::vector<int> picked;
  float origin[3], direction[3];
  // At most 100 events are read. '^' ends the selection, and '>' takes back the last pick or ends
  // it when none is left.
  for (int k = 0; k < 100; ++k) {
    const int e = next_pick_event(origin, direction);
    if (e == '^') break;
    if (e == '>') {
      if (picked.empty()) break;
      picked.pop_back();
    }
  }
  for (int id : picked) printer(" %s", pj_surface_name(id));
  printer("\n");
  return 0;
}

int select_curve_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("select a curve");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv && argv[0] ? argv[0] : "select_curve");
    return 1;
  }
  std::vector<int> picked;
  float origin[3], direction[3];
  for (;;) {
    const int e = next_pick_event(origin, direction);
    if (e == '^') break;
    if (e == '>') {
      // Taking back from an empty list leaves at once, without the closing newline that the normal
      // end prints.
      if (picked.empty()) return 0;
      picked.pop_back();
    }
  }
  for (int id : picked) printer("%s ", pj_curve_name(id));
  printer("\n");
  return 0;
}

int display_axes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("display coordinate axes in red green and blue ");
    printer("at the location specified");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s [x y z]", argv && argv[0] ? argv[0] : "display_axes");
    return 1;
  }
  // The coordinates are checked for being numbers, but only the fact that the axes are shown is
  // kept.
  if (argc >= 4) {
    float p[3];
    if (!scan3(argv + 1, p)) {
      printer("error scanning coords");
      return 1;
    }
  }
  state().axes = state().new_handle();
  return 0;
}

int erase_axes_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("erase the axes");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv && argv[0] ? argv[0] : "erase_axes");
    return 1;
  }
  state().axes = 0;
  return 0;
}

// Checks the orientation word and returns 0 without storing a view. Any argc other than 0 and 2
// gives the usage, which covers negative values too.
int orient_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("orient the view");
    return 1;
  }
  const char* kw = argv && argv[0] ? argv[0] : "orient";
  auto usage = [&] {
    printer("Usage: %s {+|-}{x|y|z}|iso|{x y z}", kw);
    return 1;
  };
  if (argc != 2) return usage();
  const char* w = argv[1];
  if (!std::strcmp(w, "iso") || !std::strcmp(w, "automax")) return 0;
  // The tests run left to right and stop at the first mismatch, so a short word such as "+" is not
  // read past its end. "+x" passes and "+xy" fails on its third character.
  const bool signed_axis = (w[0] == '+' || w[0] == '-') && (w[1] == 'x' || w[1] == 'y' || w[1] == 'z') && w[2] == 0;
  if (!signed_axis) return usage();
  // A coordinate system of nonzero type only causes a message; the command still succeeds.
  if (const char* cs = get_variable("coordinate_system")) {
    const csystem* c = pj_csystem(pj_csystem_index(cs));
    if (c && c->type != 0) {
      printer("coorinate system is not cartesian\n");
      printer("aligning in global system\n");
    }
  }
  return 0;
}

int display_density_poly_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("display the density polyhedra");
    return 1;
  }
  const char* kw = argv && argv[0] ? argv[0] : "display_density_poly";
  // The count is tested before argv[1] is read. The one word allowed is "erase".
  if (argc < 0 || argc > 2 || (argc == 2 && std::strcmp(argv[1], "erase") != 0)) {
    printer("Usage: %s", kw);
    return 1;
  }
  state().density = argc == 2 ? 0 : state().new_handle();
  return 0;
}

int display_materials_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("display the material points");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s [ erase ]", argv && argv[0] ? argv[0] : "display_materials");
    return 1;
  }
  // Only a lone "erase" hides the points; other words are ignored and the points are shown.
  state().materials = argc == 2 && !std::strcmp(argv[1], "erase") ? 0 : state().new_handle();
  return 0;
}

int display_points_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  const char* kw = argv && argv[0] ? argv[0] : "display_points";
  if (argc == 0) {
    printer("display all prescribed points");
    return 1;
  }
  auto usage = [&] {
    printer("Usage %s [erase] [ fam1_name/num fam2_name/num... ] ", kw);
    printer("[as_dots]");
    return 1;
  };
  if (argc < 0) return usage();
  // The counts only enforce the limit of 100 families and 100 points; the selection itself is not
  // stored.
  int n_families = 0, n_points = 0;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "pj_index") || !std::strcmp(w, "as_dots")) continue;
    // Takes effect at once, so words after "erase" are not looked at.
    if (!std::strcmp(w, "erase")) {
      state().points = 0;
      return 0;
    }
    char* end = nullptr;
    const long v = std::strtol(w, &end, 10);
    const bool is_family =
        (end != w && *end == 0 && family_name_or_null(static_cast<int>(v))) || family_number(w, nullptr, 0) > 0;
    if (is_family && n_families < 100) {
      ++n_families;
      continue;
    }
    // Returns before the handle changes, so a bad word leaves the earlier display state in place.
    // A family word beyond the hundredth also lands here and must then name a point.
    if (pj_pre_point_index(w) < 0 || n_points >= 100) return usage();
    ++n_points;
  }
  state().points = state().new_handle();
  return 0;
}

// The two surface commands share one procedure that searches its command word, so their names must
// keep "display" or "erase" in them.
void register_display_commands(display_register_fn reg) {
  reg("display_surfaces", display_surfaces_command, 1);
  reg("erase_surfaces", display_surfaces_command, 1);
  reg("select_surface", select_surface_command, 1);
  reg("sc|select_curve", select_curve_command, 1);
  reg("display_axes", display_axes_command, 1);
  reg("erase_axes", erase_axes_command, 1);
  reg("orient", orient_command, 1);
  reg("dd|display_density_poly", display_density_poly_command, 1);
  reg("display_materials", display_materials_command, 1);
  reg("dp|display_points", display_points_command, 1);
}

}  // namespace gridbrick
