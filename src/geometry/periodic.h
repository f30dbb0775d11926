// Periodic models: the periodic keyword, the transforms of one period, the check of the geometry
// against one period with the duplication of what does not fit, and the writer line.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct pj_model;
struct surface_record;
struct curve_record;

// The periodic keyword of the model file.
int periodic_command(int argc, char** argv, FILE* input, printer_fn printer);
// Sets the periodicity: angle 0 is translational by axis (the translation), otherwise a rotation
// by angle degrees about the axis through base followed by shift.
void pj_define_periodicity(pj_model* m, const double base[3], const double axis[3], double angle,
                           const double shift[3]);
// The forward (which 0) or backward (which 1) transform of one period; the kind, 0 with the
// identity when the model is not periodic.
int pj_periodic_transform(float R[9], float t[3], int which);
int pj_periodic_transform_d(double R[9], double t[3], int which);
// Base, axis and angle; the kind, 0 with the outputs untouched when not periodic.
int pj_periodic_axis(float base[3], float axis[3], float* angle);
// The writer's periodic line (nothing for a model that is not periodic).
void write_periodic(FILE* f);
// Checks the geometry against one period and adds the copies of what does not fit (marked as
// periodic copies, which the writer leaves out); 0, or 1 when the axis cannot be used.
int pj_periodic_duplicate(pj_model* m, printer_fn printer);
// Whether a surface may reach beyond one period: 0 only for an untrimmed B-spline surface of
// revolution about the axis that closes on itself or stays inside the period's sector.
int surface_needs_periodic_copies(const surface_record* s);
// Whether a B-spline curve is a closed ring about the axis (it is then left without copies).
int curve_circles_axis(const curve_record* c);

}  // namespace gridbrick
