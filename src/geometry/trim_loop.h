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
struct unlinked_coedge_index;

struct pcurve {
  static constexpr int k_polyline = 0;
  static constexpr int k_bspline = 1;
  static constexpr unsigned k_use_start = 1u;
  static constexpr unsigned k_use_end = 2u;

  int type = k_polyline;
  std::vector<double> pnts;            // (u, v) pairs
  std::unique_ptr<BSpline> spline;     // B-spline pcurves only
  std::vector<double> point_marks;     // B-spline parameter of each point of the last approximation, increasing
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
  unlinked_coedge_index* name_index = nullptr;  // the index that lists it while it names no linked curve

  coedge() = default;
  coedge(const coedge&) = delete;
  coedge& operator=(const coedge&) = delete;
  // Leaves the curve's list of coedges.
  ~coedge();
  // Runs the other way: sense 0 becomes 1, anything else 0; the pcurve is reversed.
  void flip(int swap_uv);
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
// Reports a B-spline pcurve without spline or with parameters that do not increase (messages only).
void check(const pcurve& pc);
}  // namespace bspline_pcurve
// The B-spline check for B-spline pcurves; nothing for polylines.
void pcurve_check(const pcurve& pc);
// Runs the pcurve the other way (a B-spline's parameters t become -t); with swap_uv, u and v
// change places.
void pcurve_reverse(pcurve& pc, int swap_uv);
// Reverses the order of the coedges and flips each.
void loop_reverse(loop& lp, int swap_uv);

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
// Points the coedge at the curve and puts it at the head of the curve's list of coedges (a
// coedge on another curve's list leaves that list first).
void coedge_link_curve(coedge& c, curve_record* curve);
// Takes the coedge off its curve's list and clears the pointer and the name.
void coedge_detach_curve(coedge& c);
// A deleted curve's coedges lose the pointer and keep the curve's name, so that the curve read
// back under that name links them again; the list is emptied.
void curve_release_coedges(curve_record* c);
// A destroyed curve's coedges lose the pointer and the name (with a message for a coedge that does
// not point at the curve).
void curve_drop_coedges(curve_record* c);

// The surface takes the loops (the slots it had are deleted first).
void surface_set_loops(surface_record* s, loop_list&& loops);
// Deletes the surface's loops and their slot array.
void surface_delete_loops(surface_record* s);
// Links every coedge of every surface that still names its curve to that curve (the name is
// released in every case).
void pj_link_model_coedges();
// The ids of the surfaces (ascending, each once) with a coedge on the curve, or that name it; their
// number.
[[nodiscard]] int pj_curve_surfaces(int curve_id, std::vector<int>* ids);
// Links the first coedge of the surface that names the curve (and has none) to it; 1 when one was
// linked.
[[nodiscard]] int surface_relink_coedge(surface_record* s, curve_record* c);

// Writes a loop: "loop n_curves", then each coedge line and its pcurve. 0, or 1 after a message.
int write_trim_loop(loop& lp, FILE* f, int version);

std::unique_ptr<pcurve> pcurve_copy(const pcurve& pc);
std::unique_ptr<coedge> coedge_copy(const coedge& c, loop* new_loop);
// Drops the coedges a surface cannot use (B-spline data: those with neither pcurve nor an existing
// curve; triangulated data: those with neither curve nor name), a one-coedge loop on the curve of
// an earlier one-coedge loop, and loops left empty (the last loop takes an emptied slot). The new
// loop count.
[[nodiscard]] int prune_trim_loops(loop_list& loops, int bspline);
// Takes out the loops that only run out along a chain of curves and back; the ids of their curves
// go to embedded_curves.
void remove_there_and_back_loops(loop_list& loops, std::vector<int>* embedded_curves);

// One pass of the junction repair over the surface's loops (face surfaces are left alone): a
// coedge running the wrong way between its neighbours is flipped, one its neighbours join without
// is removed, and a one-coedge loop that closes a gap is moved in. 1 when the pass changed
// something; *broken tells whether it met a junction that did not meet.
[[nodiscard]] int surface_repair_loops_pass(surface_record* s, printer_fn printer, int report, int* broken);
// Splits each loop whose coedges, read in order, run round several closed chains of curves (2 to 5
// breaks between consecutive coedges' vertices that chain up) into one loop per chain; the new
// loops follow the old one. Breaks that do not chain up change nothing (said with verbose, not for
// face surfaces).
void surface_split_loops(surface_record* s, printer_fn printer, int verbose);
// surface_split_loops on every surface of the model.
void pj_split_model_loops(printer_fn printer, int verbose);
// Repairs the loops of every surface until a pass changes nothing.
void pj_repair_model_loops(printer_fn printer, int report);

// Copies of the source's loops for the target surface (a null or empty loop gives a null entry).
loop_list surface_copy_loops(const loop_list& source, surface_record* target);
loop_list surface_copy_loops(const surface_record* source, surface_record* target);

}  // namespace gridbrick
