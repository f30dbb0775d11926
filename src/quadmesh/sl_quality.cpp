// Quality report of a surface mesh: penalties that double with each band of distortion,
// averaged into one figure, and the identification compared with a reference file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// A measure on a band's edge within rounding (a skew sum of 90 from corners of 135 and 75
// degrees) counts to that band.
int penalty(double x, double band) {
  // The value doubles per band passed: with band 30, a sum of 30 gives 1, 45 gives 2, 150 gives 16
  // and anything larger 32. It is never below 1, which SL_quality relies on when it reads a mean
  // of 0 as "no such element".
  int value = 1;
  for (int k = 1; k <= 5; k++) {
    if (x <= k * band + 1e-6) return value;
    value *= 2;
  }
  return 32;
}

constexpr double to_deg = 57.29577951;

}  // namespace

// Prints the identification and, when compare is 1, looks up the line for lp in a file named slid.
// If that file cannot be opened, the flags stay untouched; only a differing or absent entry sets
// bad_mesh, and a match does not clear it.
void SL_quality_id(const char* id, int lp, const char* tessel_name, int compare, SL_run_flags* flags) {
  SL_prnt(2, "ID: ");
  SL_prnt(10, "%d-%s\n", lp, id);
  if (compare != 1) return;
  std::string path = "slid";
  // The reference file is sought in the tessel file's directory: "out/a" gives "out/slid", and a
  // name without a slash leaves plain "slid" in the working directory.
  if (tessel_name) {
    const char* slash = std::strrchr(tessel_name, '/');
    if (slash) path = std::string(tessel_name, std::size_t(slash - tessel_name + 1)) + "slid";
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  char prefix[32];
  // The dash belongs to the search key, so that number 1 does not pick up the line of number 12.
  std::snprintf(prefix, sizeof prefix, "%d-", lp);
  char line[50];
  std::string found = "none\n";
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
      found = line;
      break;
    }
  }
  std::fclose(f);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%d-%s\n", lp, id);
  SL_prnt(2, "ID: ");
  // This tests for a prefix at position 0. The expected text ends in a newline, so a longer number
  // in the file, such as 1.41670 against 1.4167, does not pass as equal.
  if (found.rfind(expected, 0) != 0) {
    SL_prnt(6, "%s", found.c_str());
    flags->bad_mesh = 1;
  } else {
    SL_prnt(10, "okay\n");
  }
}

// Scores elements one by one and reports the worst, whereas SL_quality averages over the mesh.
// Entries with other node counts are tallied and skipped, so they do not end the summary.
void SL_mesh_summary(double** xyz, int nn, int ne, int** el, int loop) {
  int quads = 0, triangles = 0, others = 0;
  double worst = 0, largest_angle = 0;
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    if (m != 3 && m != 4 && m != 6 && m != 8) {
      others++;
      continue;
    }
    // Quadratic elements list corners and mid-side nodes in turn, so the corners of an 8-node
    // element are entries 1, 3, 5 and 7.
    int step = m > 4 ? 2 : 1;
    int corners = m > 4 ? m / 2 : m;
    const double* P[4];
    for (int k = 0; k < corners; k++) P[k] = xyz[el[e][1 + k * step]];
    double score;
    if (corners == 4) {
      double s = 0, w, lmin = 1e300, lmax = 0;
      for (int k = 0; k < 4; k++) {
        double a = to_deg * SL_vertex_angle_reflex(P[(k + 3) % 4], P[k], P[(k + 1) % 4], P[(k + 2) % 4]);
        largest_angle = SL_max(largest_angle, a);
        s += std::fabs(90 - a);
      }
      double n[4][3];
      for (int k = 0; k < 4; k++) SL_edge_cross(P[(k + 1) % 4], P[k], P[(k + 3) % 4], n[k]);
      // Warp compares the normals at opposite corners and keeps the larger angle; in a flat convex
      // quadrilateral they are parallel and it is 0.
      w = SL_max(SL_vector_angle(n[0], n[2]), SL_vector_angle(n[1], n[3])) * to_deg;
      for (int k = 0; k < 4; k++) {
        double l = SL_dist(P[k], P[(k + 1) % 4]);
        lmin = SL_min(lmin, l);
        lmax = SL_max(lmax, l);
      }
      // The guard avoids dividing by a vanishing edge; the ratio 0 then falls into the first band.
      double r = (lmin < 5e-16 || lmax < 5e-16) ? 0 : lmax / lmin;
      score = (penalty(s, 30) + penalty(w, 3) + penalty(r, 4)) / 3.0;
      quads++;
    } else {
      double s = 0;
      for (int k = 0; k < 3; k++) {
        double a = to_deg * SL_vertex_angle(P[(k + 2) % 3], P[k], P[(k + 1) % 3]);
        largest_angle = SL_max(largest_angle, a);
        s += std::fabs(60 - a);
      }
      score = penalty(s, 20);
      triangles++;
    }
    worst = SL_max(worst, score);
  }
  SL_prnt(0, "loop %d: %d nodes, %d quadrilateral%s, %d triangle%s", loop, nn, quads, quads == 1 ? "" : "s",
          triangles, triangles == 1 ? "" : "s");
  if (others) SL_prnt(0, ", %d other entr%s", others, others == 1 ? "y" : "ies");
  if (quads + triangles)
    SL_prnt(0, "; worst element %.1f (1 is ideal), largest corner angle %.1f degrees", worst, largest_angle);
  SL_prnt(0, "\n");
}

// Counts quadrilaterals, linear or quadratic, with a corner of 180 degrees or more, once per
// element. The largest angle covers the unfolded ones too and stays 0 when there are no
// quadrilaterals.
int SL_folded_quads(double** xyz, int ne, int** el, double* largest_angle) {
  int folded = 0;
  *largest_angle = 0;
  for (int e = 0; e < ne; e++) {
    const int m = el[e][0];
    if (m != 4 && m != 8) continue;
    const int step = m > 4 ? 2 : 1;
    const double* P[4];
    for (int k = 0; k < 4; k++) P[k] = xyz[el[e][1 + k * step]];
    double largest = 0;
    for (int k = 0; k < 4; k++)
      largest = SL_max(largest, to_deg * SL_vertex_angle_reflex(P[(k + 3) % 4], P[k], P[(k + 1) % 4], P[(k + 2) % 4]));
    *largest_angle = SL_max(*largest_angle, largest);
    if (largest >= 180) folded++;
  }
  return folded;
}

// The projection line comes first because it has its own switch and must appear even when the
// quality report is off.
void SL_quality(double** xyz, int ne, int** el, const SL_params* p, int lp, const char* tessel_name, int new_nodes,
                SL_run_flags* flags) {
  if (p->projection_report != 0) {
    long all = flags->geometry ? flags->geometry->projections[0] : 0;
    long counted = flags->geometry ? flags->geometry->projections[1] : 0;
    SL_prnt(2, "ProjID: %d-%d-%d-%.*f\n", int(all), int(counted), new_nodes, 1,
            new_nodes ? double(all) / new_nodes : 0.0);
  }
  if (p->quality_form == 0 || p->message_level <= 0) return;
  double skew4 = 0, warp = 0, ratio = 0, skew3 = 0;
  int t = 0, q = 0;
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    // One element of another size drops the whole report, since the averages below assume that
    // each element is a triangle or a quadrilateral.
    if (m != 3 && m != 4 && m != 6 && m != 8) return;
    int step = m > 4 ? 2 : 1;
    int corners = m > 4 ? m / 2 : m;
    const double* P[4];
    for (int k = 0; k < corners; k++) P[k] = xyz[el[e][1 + k * step]];
    if (corners == 4) {
      double s = 0;
      for (int k = 0; k < 4; k++)
        s += std::fabs(90 - to_deg * SL_vertex_angle_reflex(P[(k + 3) % 4], P[k], P[(k + 1) % 4], P[(k + 2) % 4]));
      double n[4][3];
      for (int k = 0; k < 4; k++) SL_edge_cross(P[(k + 1) % 4], P[k], P[(k + 3) % 4], n[k]);
      double w = SL_max(SL_vector_angle(n[0], n[2]), SL_vector_angle(n[1], n[3])) * to_deg;
      double lmin = 1e300, lmax = 0;
      for (int k = 0; k < 4; k++) {
        double l = SL_dist(P[k], P[(k + 1) % 4]);
        lmin = SL_min(lmin, l);
        lmax = SL_max(lmax, l);
      }
      double r = (lmin < 5e-16 || lmax < 5e-16) ? 0 : lmax / lmin;
      skew4 += penalty(s, 30);
      warp += penalty(w, 3);
      ratio += penalty(r, 4);
      q++;
    } else {
      double s = 0;
      for (int k = 0; k < 3; k++) s += std::fabs(60 - to_deg * SL_vertex_angle(P[(k + 2) % 3], P[k], P[(k + 1) % 3]));
      skew3 += penalty(s, 20);
      t++;
    }
  }
  if (t + q != ne) SL_prnt(-4, "somewhat mysterious\n");
  // Skew is averaged over both shapes, warp and ratio over quadrilaterals alone. Skew penalties 1
  // and 2 for two quadrilaterals and 2 and 4 for two triangles give 9 / 4 = 2.25.
  double skew = t + q ? (skew4 + skew3) / (t + q) : 0;
  double s4 = q ? skew4 / q : 0, s3 = t ? skew3 / t : 0, wv = q ? warp / q : 0, rv = q ? ratio / q : 0;
  // A mean of 0 marks a measure that had no elements, so it is left out of the divisor: a pure
  // triangle mesh is rated by skew alone. With skew 2.25 and warp and ratio both 1, the figure is
  // 4.25 / 3 = 1.4167; an empty mesh gives 0.
  int k = 3 - (skew == 0) - (wv == 0) - (rv == 0);
  double quality = k ? (skew + wv + rv) / k : 0;
  int m = int(p->quality_form);
  // The sign chooses whether the mesh number is printed and the magnitude how much detail follows.
  // Only +4 and +5 take the identification branch; -4 and -5 print the full text.
  if (m != 4 && m != 5) {
    if (m > 0) SL_prnt(1, "quality of %d. mesh = %.*f", lp, 1, quality);
    else SL_prnt(1, "mesh quality = %.*f", 1, quality);
    if (std::abs(m) > 1) SL_prnt(4, ", tri/quad = %d/%d", t, q);
    if (std::abs(m) > 2)
      SL_prnt(4, "\n(skew = %.*f, skew4 = %.*f, skew3 = %.*f, warp = %.*f, ratio = %.*f)", 1, skew, 1, s4, 1, s3, 1,
              wv, 1, rv);
    SL_prnt(4, "\n");
  } else {
    char id[50];
    // Four decimals go into the identification, so smaller differences in quality do not count as
    // a changed mesh. Form 4 only prints it; form 5 passes compare = 1.
    std::snprintf(id, sizeof id, "%d-%d-%.4f", t, q, quality);
    SL_quality_id(id, lp, tessel_name, m - 4, flags);
  }
}

}  // namespace gridbrick
