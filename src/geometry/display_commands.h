// The viewer's commands on the model: showing and erasing surfaces, picking surfaces and curves,
// axes, view orientation, and the displays of density polyhedra, material points and prescribed
// points. The graphics layer draws nothing and its pick input ends at once, so the commands parse,
// print and keep the display records (handles, levels, colours, selection marks).
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;

// Colour codes of the colour words ("black" 0 ... "white" 7); -1 for another word.
[[nodiscard]] int display_colour_number(const char* word);

// Shows one surface (reference surfaces are not drawn) at the level; its display handle.
int draw_surface(surface_record* s, int colour, int flags, int level);
void undisplay_surface(int i);
void display_surfaces_of_family(int family, int show, int colour, int flags, int level, int boundary);
void display_surfaces_matching(const char* pattern, int show, int colour, int flags, int level, int boundary);
// The stored colour and level of a surface's display; -1 when it is not shown.
[[nodiscard]] int surface_display_colour(int i);
[[nodiscard]] int surface_display_level(int i);
// Whether the axes, density polyhedra, material points and prescribed points are shown.
[[nodiscard]] int axes_displayed();
[[nodiscard]] int density_polys_displayed();
[[nodiscard]] int material_points_displayed();
[[nodiscard]] int pre_points_displayed();

int display_surfaces_command(int argc, char** argv, FILE* input, printer_fn printer);
int select_surface_command(int argc, char** argv, FILE* input, printer_fn printer);
int select_curve_command(int argc, char** argv, FILE* input, printer_fn printer);
int display_axes_command(int argc, char** argv, FILE* input, printer_fn printer);
int erase_axes_command(int argc, char** argv, FILE* input, printer_fn printer);
int orient_command(int argc, char** argv, FILE* input, printer_fn printer);
int display_density_poly_command(int argc, char** argv, FILE* input, printer_fn printer);
int display_materials_command(int argc, char** argv, FILE* input, printer_fn printer);
int display_points_command(int argc, char** argv, FILE* input, printer_fn printer);

using display_register_fn = void (*)(const char* pattern, int (*proc)(int, char**, FILE*, printer_fn), int flag);
// Registers the commands under their words (the console of the cutter calls it).
void register_display_commands(display_register_fn reg);

}  // namespace gridbrick
