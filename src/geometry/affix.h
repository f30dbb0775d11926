// Affixing B-spline curves onto the surfaces they lie on: every point of a curve's polyline
// approximation moves onto the nearest surface, or, near an edge between two surfaces, onto the
// intersection of their tangent planes. The affix keyword and the model's affix setting.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

// The model-wide setting the writer writes as "affix %d" (nothing changes it).
[[nodiscard]] int pj_affix_setting();
// pj_affix_curve for every curve slot; 1.
int pj_affix_all_curves();
// Affixes curve slot i when it holds a B-spline curve; other kinds and empty slots are left alone.
void pj_affix_curve(int i);
// The point of the planes (p1, n1), (p2, n2) and (p3, n1 x n2); false after a message when they do
// not meet in one point.
[[nodiscard]] bool intersect_tangent_planes(const float p1[3], const float n1[3], const float p2[3], const float n2[3],
                                            const float p3[3], float out[3]);

int affix_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
