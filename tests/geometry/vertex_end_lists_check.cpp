// The consistency check of the vertices' lists of curve ends (a test instrument of the topology operations).
#include "vertex_end_lists_check.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "geometry/curve.h"
#include "geometry/pre_point.h"

namespace gridbrick {

namespace {

// A record's name may be null, and null for %s is undefined behaviour, so a placeholder goes into
// the message instead.
const char* curve_label(const curve_record* c) { return c->name ? c->name : "(unnamed)"; }
const char* vertex_label(const pre_point* p) { return p->name ? p->name : "(unnamed)"; }

struct fault_log {
  std::string text;
  int count = 0;
  int limit = 20;
  template <class... A>
  void add(const char* format, A... args) {
    // The count goes on past the limit, so the last line can give the total. With limit 2 the
    // first two faults are written, and the third raises count to 3 without adding text.
    if (count++ >= limit) return;
    char buf[512];
    // snprintf cuts a fault at 511 characters; the newline is added afterwards, so a cut fault
    // still ends its line.
    std::snprintf(buf, sizeof buf, format, args...);
    text += buf;
    text += '\n';
  }
};

}  // namespace

std::string vertex_end_list_faults(int max_faults) {
  fault_log log;
  log.limit = max_faults;
  // Only records found in the model's slots are ever read: a pointer to anything else may point
  // at freed memory.
  std::unordered_map<const curve_record*, int> curve_slot;
  std::unordered_map<const pre_point*, int> vertex_slot;
  const int n_curves = pj_n_curves();
  const int n_vertices = pj_n_pre_points();
  for (int i = 0; i < n_curves; ++i)
    if (const curve_record* c = pj_curve(i)) {
      if (c->id != i) log.add("curve %s in slot %d has id %d", curve_label(c), i, c->id);
      // Keyed by address, so a suspect pointer can be looked up without being read; the slot found
      // also gives the index into listed_at.
      curve_slot.emplace(c, i);
    }
  for (int i = 0; i < n_vertices; ++i)
    if (const pre_point* p = pj_pre_point(i)) {
      if (p->id != i) log.add("vertex %s in slot %d has id %d", vertex_label(p), i, p->id);
      vertex_slot.emplace(p, i);
    }

  // The vertex slot whose list holds each curve end (curve slot * 2 + end), -1 for none.
  std::vector<int> listed_at(static_cast<size_t>(2 * n_curves), -1);
  for (int vi = 0; vi < n_vertices; ++vi) {
    const pre_point* v = pj_pre_point(vi);
    if (!v) continue;
    const curve_record* c = v->first_curve;
    int end = v->first_curve_end;
    // The walk ends at a null link, an unknown curve, an end index other than 0 or 1, or an entry
    // already met. The first three are tested before anything is read through them.
    while (c) {
      auto it = curve_slot.find(c);
      if (it == curve_slot.end()) {
        log.add("vertex %s lists a curve that is not in the model", vertex_label(v));
        break;
      }
      if (end != 0 && end != 1) {
        log.add("vertex %s lists curve %s with end index %d", vertex_label(v), curve_label(c), end);
        break;
      }
      const pre_point* named = c->ends[end];
      // The link itself is still usable here, so the walk records the entry and goes on to the
      // rest of the list.
      if (named != v) {
        auto nv = vertex_slot.find(named);
        log.add("vertex %s lists end %d of curve %s, whose vertex is %s", vertex_label(v), end, curve_label(c),
                !named ? "none" : nv == vertex_slot.end() ? "not in the model" : vertex_label(named));
      }
      // Slot 3, end 1 is entry 7. The table is shared by all vertices, so an end on two lists is
      // found at the second one, and a walk can record at most 2 * n_curves entries.
      int& at = listed_at[static_cast<size_t>(2 * it->second + end)];
      if (at >= 0) {
        // Also what stops a list that runs in a circle.
        log.add("end %d of curve %s is listed again at vertex %s", end, curve_label(c), vertex_label(v));
        break;
      }
      at = vi;
      const curve_record* next = c->next[end];
      end = c->next_index[end];
      c = next;
    }
  }

  // The walks cannot see an end that is on no list, so the curves are now asked from their side.
  // An end behind a broken link is reported here too, since its walk stopped before reaching it.
  for (int ci = 0; ci < n_curves; ++ci) {
    const curve_record* c = pj_curve(ci);
    if (!c) continue;
    for (int end = 0; end < 2; ++end) {
      const pre_point* v = c->ends[end];
      int at = listed_at[static_cast<size_t>(2 * ci + end)];
      if (!v) {
        if (at >= 0)
          log.add("free end %d of curve %s is on the list of vertex %s", end, curve_label(c),
                  vertex_label(pj_pre_point(at)));
        else if (c->next[end])
          log.add("free end %d of curve %s still links to a next curve end", end, curve_label(c));
        continue;
      }
      auto vs = vertex_slot.find(v);
      if (vs == vertex_slot.end()) {
        log.add("end %d of curve %s names a vertex that is not in the model", end, curve_label(c));
        continue;
      }
      if (at < 0)
        log.add("end %d of curve %s is not on the list of its vertex %s", end, curve_label(c), vertex_label(v));
      else if (at != vs->second)
        log.add("end %d of curve %s names vertex %s but is on the list of vertex %s", end, curve_label(c),
                vertex_label(v), vertex_label(pj_pre_point(at)));
    }
  }
  if (log.count > log.limit) {
    log.text += '(';
    log.text += std::to_string(log.count);
    log.text += " faults in all)\n";
  }
  return log.text;
}

int check_vertex_end_lists(printer_fn printer) {
  std::string faults = vertex_end_list_faults();
  if (faults.empty()) return 0;
  // The text goes in as an argument, so a percent sign in a name is not taken as a format.
  if (printer) printer("%s", faults.c_str());
  return 1;
}

}  // namespace gridbrick
