// Vertex and curve merging of topology building: the end vertices a model file names for a
// curve, the vertex at an open curve end found through the loops that use the curve, the sweep
// that merges vertices closer than the merge tolerance, the merge of two vertices with its undo
// record, and the merge of two coincident curves with the choice of the curve that is kept.
#pragma once

#include <utility>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;
struct pre_point;
struct loop;
struct UndoData;

// The option "-do_v_merge_for_crv" of build_topo: vertices joined by a curve shorter than three
// times their distance merge only while it is set. One flag for the process, cleared by every
// build_topo. Given 0 or 1 it is set; the stored value is returned.
int do_v_merge_for_crv(int value);

// The (curve, end) entries of a vertex's list of curve ends, in list order.
[[nodiscard]] std::vector<std::pair<curve_record*, int>> curve_ends_at(const pre_point* v);

// 1 when count is 0 or the value is one of the count values.
[[nodiscard]] int int_in_list(int count, const int* list, int value);
// 1 when the vertex's family, or the family of a curve at it, is in the list (per int_in_list).
[[nodiscard]] int pre_point_in_families(const pre_point* p, int count, const int* families);

// For a curve with two end points, each free end whose vertex the model file named gets the
// vertex of that name, made at the end point (family, or the curve's when negative; rank 1;
// hidden as asked) when there is none.
void attach_named_end_vertices(curve_record* c, printer_fn printer, int family, int hidden);

// The vertex at the curve end: its own, or one reached through the neighbouring coedges of the
// loops that use the curve (within tol of the end point, any distance for tol 0). visited holds
// the loops seen (at most 200); null when none is found.
pre_point* lookup_vertex_from_topo(curve_record* c, int end, double tol, std::vector<loop*>* visited,
                                   printer_fn printer);

// Sweeps the vertices of the topology along a skew direction and merges those within tol (with
// tol 0 only equal locations); the number of merges.
[[nodiscard]] int merge_close_vertices(double tol, printer_fn printer);
// merge_vertices unless the two vertices are on different loops of one surface (then 0).
[[nodiscard]] int merge_vertices_checked(int a, int b, double tol, printer_fn printer, int remove);
// Merges two vertices into one: 1 merged (or one of them vanished meanwhile), 0 refused. a and b
// are null or records of the model (as the lists of curve ends hold them).
[[nodiscard]] int merge_vertices(pre_point* a, pre_point* b, double tol, printer_fn printer, int remove);
// The replay of a vertex merge: the moved curve ends go back to the merged vertex.
[[nodiscard]] int unmerge_points_undo(UndoData* data);

// Of two coincident curves keeps one (by the keep rules) and merges the other into it; the kept
// curve's id, or -1 (same or missing curve, or the curves do not coincide).
[[nodiscard]] int merge_coincident_curve_pair(int a, int b, double tol, int first_deletable, printer_fn printer);
[[nodiscard]] int merge_curves_by_id(int kept, int removed, double tol, printer_fn printer, int first_deletable);
// The removed curve's coedges move to the kept one (turned when the curves run opposite ways);
// the removed curve is deleted unless its id is below first_deletable. The kept curve, or null
// when the two do not share their end vertices.
curve_record* merge_curves(curve_record* kept, curve_record* removed, double tol, printer_fn printer,
                           int first_deletable);

}  // namespace gridbrick
