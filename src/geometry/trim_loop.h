// Trim loops of surfaces: loops of coedges, each on an optional 3D curve (or a vertex) with an
// optional parameter-space curve (pcurve: a (u,v) polyline or a two-dimensional B-spline). The
// readers of the loop, coedge and pcurve lines of a model file, their writer, and the copies a
// duplicated surface takes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/data_supply.h"
#include "utils/messages.h"

namespace gridbrick {

struct curve_record;
struct surface_record;
struct loop;

struct pcurve {
  static constexpr int k_polyline = 0;
  static constexpr int k_bspline = 1;
  static constexpr unsigned k_use_start = 1u;
  static constexpr unsigned k_use_end = 2u;

  int type = k_polyline;
  std::vector<double> pnts;            // (u, v) pairs
  std::unique_ptr<BSpline> spline;     // B-spline pcurves only
  std::vector<double> point_marks;     // the curve parameter of each point of the last approximation
  double tolerance = -1.0;             // of the last approximation; -1: none
  double ctol = -1.0;                  // -1: unset
  unsigned flags = 0;                  // k_use_start, k_use_end
  double start = 0.0;
  double end = 0.0;

  int npnts() const { return static_cast<int>(pnts.size() / 2); }
};

struct coedge {
  std::string curve_name;  // the 3D curve's (or the vertex point's) name until resolved
  int sense = 0;           // 0 along the curve, 1 reversed, -1 vertex coedge
  curve_record* curve = nullptr;
  std::unique_ptr<pcurve> p_curve;
  coedge* next = nullptr;  // in the curve's list of coedges
  loop* lp = nullptr;
};

struct loop {
  int first_word = 1;
  std::vector<std::unique_ptr<coedge>> coedges;
  surface_record* surface = nullptr;

  int ncoedges() const { return static_cast<int>(coedges.size()); }
};

using loop_list = std::vector<std::unique_ptr<loop>>;

// Polyline approximation of B-spline pcurves.
namespace bspline_pcurve {
// Replaces the points (and marks) of a B-spline pcurve by its polyline within tol and records tol;
// 0, or 1 for a pcurve without spline.
int make_points(pcurve& pc, double tol);
}  // namespace bspline_pcurve

// Drops inner points of runs of equal u or equal v (the first two points always stay).
void compress_polyline(pcurve& pc);

// The pcurve after a "polyline" line (words of that line): its n_points pairs; null after a message.
std::unique_ptr<pcurve> read_polyline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer);
// The pcurve after a "bspline" line: the options, then the two-dimensional spline data. Splines
// flat in u or v, and those of order 2, become polylines. Null after a message.
std::unique_ptr<pcurve> read_bspline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer);
// An optional coedge line and a pcurve line; null after a message.
std::unique_ptr<coedge> read_coedge(DataSupply* supply, printer_fn printer);
// A loop after its "loop" line (words given); null after a message, or always without create (the
// lines are still read). Polylines are compressed unless the surface is parametric.
std::unique_ptr<loop> read_trim_loop(int argc, char** argv, DataSupply* supply, int create,
                                     surface_record* surface, printer_fn printer);
// An old-form loop of n (u, v) points; null without create or after a read failure.
std::unique_ptr<loop> read_point_loop(int n, DataSupply* supply, int create);
// Reads count loops of a face section: every loop must start with a "loop" line. 0, or -1 after a
// message.
int read_face_loops(int count, DataSupply* supply, int create, surface_record* surface, printer_fn printer,
                    loop_list* out);

// Gives a coedge that names a curve and has none the curve of that name (when there is one).
void coedge_resolve_curve(coedge& c);

// Writes a loop: "loop n_curves", then each coedge line and its pcurve. 0, or 1 after a message.
int write_trim_loop(loop& lp, FILE* f, int version);

std::unique_ptr<pcurve> pcurve_copy(const pcurve& pc);
std::unique_ptr<coedge> coedge_copy(const coedge& c, loop* new_loop);
// Copies of the source's loops for the target surface (a null or empty loop gives a null entry).
loop_list surface_copy_loops(const loop_list& source, surface_record* target);

}  // namespace gridbrick
