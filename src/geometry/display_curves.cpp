// The viewer's curve display.
#include "geometry/display_curves.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Keeps a display handle per curve, nonzero while the curve is shown, and runs the command that
// sets it. Words take effect in the order they are read, so flags, "color" and "erase" influence
// only the selections after them. Family and pattern selections compare each curve's class bit
// with the flags, while a curve number skips that test. The selections meet in show_or_erase,
// which calls display_curve or erase_curve.
struct colour_name {
  const char* name;
  int code;
};
// Searched in this order.
constexpr colour_name k_colours[] = {{"red", 1},  {"green", 2},  {"blue", 4},  {"magenta", 5},
                                     {"cyan", 6}, {"yellow", 3}, {"white", 7}, {"black", 0}};

// The graphics layer hands out the handles.
int new_display_handle() {
  // Starts at 1 because 0 marks a curve that is not shown.
  static int next = 1;
  return next++;
}

// The class bit of a curve: 0x1000 shifted by the number of surfaces (other than face surfaces)
// that use it, counted up to 3.
int curve_class_bit(int id) {
  std::vector<int> ids;
  (void)pj_curve_surfaces(id, &ids);
  int uses = 0;
  for (int s : ids) {
    const surface_record* r = pj_surface(s);
    // The cap keeps the shift inside the class bits: a curve used by five surfaces gives 0x1000 <<
    // 3 = 0x8000, the same as one used by three.
    if (r && r->type != FACE_SURFACE_TYPE && uses < 3) ++uses;
  }
  return CURVE_CLASS_NONE << uses;
}

// With erase_dormant set, a dormant curve is hidden even when the command asks to show it.
void show_or_erase(curve_record* c, int flags, int erase, int colour, bool erase_dormant) {
  if (erase || (erase_dormant && c->dormant)) erase_curve(c->id);
  else display_curve(c->id, colour, flags);
}

// The whole word must be consumed, so "12a" is not an integer, while "-3" is.
bool is_integer(const char* w) {
  if (!w || !*w) return false;
  char* end = nullptr;
  (void)std::strtol(w, &end, 10);
  return end && *end == '\0';
}

int usage(printer_fn printer, const char* command) {
  printer("Usage: %s [curve_no] [erase] ", command);
  printer("[color color] [sizes] [numbers] [names] [segnos]");
  printer(" [control_points] [-singles] [-doubles] [-multis]");
  return 1;
}

}  // namespace

int color_number(const char* name) {
  if (!name) return -1;
  for (const colour_name& c : k_colours)
    if (std::strcmp(c.name, name) == 0) return c.code;
  return -1;
}

void display_curve(int id, int, int) {
  curve_record* c = pj_curve(id);
  if (!c) return;
  // The drawing extras the flags ask for (control points, evaluations, size ramp, segment
  // numbers, the label) go to the graphics layer, which draws nothing here.
  if (c->display_handle) c->display_handle = 0;
  c->display_handle = new_display_handle();
}

void erase_curve(int id) {
  if (curve_record* c = pj_curve(id)) c->display_handle = 0;
}

int curve_display_handle(int id) {
  const curve_record* c = pj_curve(id);
  return c ? c->display_handle : 0;
}

// Asking for a curve by number shows it even when it is dormant, and whatever its class.
void display_curve_by_number(int id, int flags, int erase, int colour) {
  if (curve_record* c = pj_curve(id)) show_or_erase(c, flags, erase, colour, false);
}

// flags must hold at least one class bit, or no curve qualifies.
void display_family_curves(int family, int flags, int erase, int colour) {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (c && c->family == family && (flags & curve_class_bit(i))) show_or_erase(c, flags, erase, colour, true);
  }
}

void display_matching_curves(const char* pattern, int flags, int erase, int colour) {
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c) continue;
    // A curve without a name has nothing to match, so only the exact pattern "*" selects it.
    const bool match = c->name ? wildcard_match(c->name, pattern, 1) != 0 : std::strcmp(pattern, "*") == 0;
    if (match && (flags & curve_class_bit(i))) show_or_erase(c, flags, erase, colour, true);
  }
}

int display_curves(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display a given curve or all curve\n");
    return 1;
  }
  const char* command = argv[0];
  bool no_erase = false;
  // Looked up ahead of the main loop because the clearing comes first. Without no_erase all curves
  // are hidden before any selection runs, even when "erase" is among the words.
  for (int i = 1; i < argc; ++i) no_erase = no_erase || std::strcmp(argv[i], "no_erase") == 0;
  if (!no_erase)
    for (int i = 0; i < pj_n_curves(); ++i) erase_curve(i);
  int flags = 0, erase = 0, colour = 0;
  bool selected = false;
  // Fills in all classes only when none was chosen. The bits then stay set, so "-singles" can
  // narrow the choice only if it comes before the first family or pattern.
  auto classes = [&] {
    if (!(flags & CURVE_CLASS_ALL)) flags |= CURVE_CLASS_ALL;
  };
  struct word_flag {
    const char* word;
    int flag;
  };
  static constexpr word_flag k_flags[] = {
      {"-evals", CURVE_SHOW_EVALS},   {"-singles", CURVE_CLASS_SINGLES},  {"-doubles", CURVE_CLASS_DOUBLES},
      {"-multis", CURVE_CLASS_MULTIS}, {"control_points", CURVE_SHOW_CONTROL_POINTS}, {"segnos", CURVE_SHOW_SEGNOS},
      {"params", CURVE_SHOW_PARAMS},  {"numbers", CURVE_SHOW_NUMBERS},    {"sizes", CURVE_SHOW_SIZES}};
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    bool is_flag = false;
    for (const word_flag& f : k_flags)
      if (std::strcmp(w, f.word) == 0) {
        flags |= f.flag;
        is_flag = true;
        break;
      }
    if (is_flag) continue;
    if (std::strcmp(w, "erase") == 0) {
      erase = 1;
    } else if (is_integer(w)) {
      long n = std::strtol(w, nullptr, 10);
      // A number out of range is passed over without a message and does not count as a selection.
      if (n >= 0 && n < pj_n_curves()) {
        display_curve_by_number(static_cast<int>(n), flags, erase, colour);
        selected = true;
      }
    } else if (std::strcmp(w, "color") == 0) {
      if (i + 1 >= argc || color_number(argv[i + 1]) < 0) return usage(printer, command);
      colour = color_number(argv[++i]);
    } else if (std::strcmp(w, "names") == 0) {
      flags |= CURVE_SHOW_NAMES;
    } else if (std::strcmp(w, "counts") == 0) {
      flags |= CURVE_SHOW_COUNTS;
    } else if (int family = family_number(w, nullptr, 0); family >= 0) {
      // Family 0 is accepted here, since the lookup only has to be non-negative.
      classes();
      display_family_curves(family, flags, erase, colour);
      selected = true;
    } else if (std::strcmp(w, "color_by_curve") == 0) {
      flags |= CURVE_COLOR_BY_CURVE;
    } else {
      // A word that fits nothing else is taken as a name pattern.
      classes();
      display_matching_curves(w, flags, erase, colour);
      selected = true;
    }
  }
  // With no selection made, the flags, colour and erase state gathered so far apply to all curves
  // of the chosen classes.
  if (!selected) {
    classes();
    display_matching_curves("*", flags, erase, colour);
  }
  return 0;
}

}  // namespace gridbrick
