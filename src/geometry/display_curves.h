// The viewer's curve display: the display_curves command and the selections it makes (one curve,
// a family, names matching a pattern), each limited to the curves used by the chosen numbers of
// surfaces. The graphics layer draws nothing; what stays is each curve's display handle.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

// Flag bits of a curve display.
enum : int {
  CURVE_SHOW_SIZES = 0x2,
  CURVE_SHOW_SEGNOS = 0x4,
  CURVE_SHOW_PARAMS = 0x10,
  CURVE_SHOW_NUMBERS = 0x80,
  CURVE_SHOW_NAMES = 0x200,
  CURVE_SHOW_COUNTS = 0x400,
  CURVE_SHOW_CONTROL_POINTS = 0x800,
  // Curves used by no, one, two, three or more surfaces.
  CURVE_CLASS_NONE = 0x1000,
  CURVE_CLASS_SINGLES = 0x2000,
  CURVE_CLASS_DOUBLES = 0x4000,
  CURVE_CLASS_MULTIS = 0x8000,
  CURVE_CLASS_ALL = 0xf000,
  CURVE_COLOR_BY_CURVE = 0x10000,
  CURVE_SHOW_EVALS = 0x40000
};

// 0 to 7 for the colour names ("black" ... "white"), -1 for another word.
[[nodiscard]] int color_number(const char* name);

void display_curve(int id, int colour, int flags);
void erase_curve(int id);
void display_curve_by_number(int id, int flags, int erase, int colour);
void display_family_curves(int family, int flags, int erase, int colour);
void display_matching_curves(const char* pattern, int flags, int erase, int colour);
// The curve's display handle; 0 when it is not shown or does not exist.
[[nodiscard]] int curve_display_handle(int id);

// "dc|display_curves": 0, or 1 after the help (no words) or the usage text.
[[nodiscard]] int display_curves(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
