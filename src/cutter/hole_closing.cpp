// Hole closing. A hole is a loop of open edges; it is closed by a recursive polygon filling that
// only lays triangles on faces of the tetrahedral mesh: a corner triangle that exists already cuts
// the loop short, a tetrahedron face from a loop edge to another loop node splits it in two, and
// otherwise the loop grows by the cheapest tetrahedron face on one of its edges.
#include "cutter/hole_closing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/drawing_table.h"
#include "cutter/edge_table.h"
#include "cutter/face_commands.h"
#include "cutter/face_lookup.h"
#include "cutter/flood_fill.h"
#include "cutter/spike_repair.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/display.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

constexpr int MAX_LOOP_NODES = 400;
constexpr int MAX_SELECTED = 400;
// The loop ordering handles at most this many edges.
constexpr int MAX_ORDERED = 200;

// State shared by the edge commands: display_edges sets the class flags, close_hole picks by them
// and fills selection. The entries in selection aren't owned, and close_hole_command leaves it
// empty when it returns.
struct edge_display {
  bool open = false, manifold = false, multiple = false, bars = false;
  bool on_display = false;
  std::vector<unsigned char> families;  // one byte per family number: 1 shown
  std::vector<edge_entry*> selection;
};

edge_display& display_state() {
  static edge_display d;
  return d;
}

// The nodes opposite the edge (a, b) in the tetrahedra around it, in ring order when they form one
// ring; false when no tetrahedron holds the edge.
bool opposite_nodes(base_vertex* a, base_vertex* b, std::vector<base_vertex*>& out) {
  out.clear();
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, error = 0;
  const int n = find_edge_neighbors(a, b, 100, tets, ring, &n_others, others, &open, &error);
  if (n <= 0) return false;
  // An open value of 2 means there is no single ring to copy. Otherwise a closed ring has n nodes
  // and an open one n + 1: 5 tetrahedra give 5 or 6 nodes.
  if (open != 2) {
    out.assign(ring, ring + n + (open == 1 ? 1 : 0));
    return true;
  }
  for (int t = 0; t < n; ++t)
    for (int m = 0; m < 4; ++m) {
      base_vertex* v = tets[t]->vert(m);
      if (v != a && v != b && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
  return true;
}

element* add_hole_face(base_vertex* a, base_vertex* b, base_vertex* c, smoother_mesh& mesh) {
  element* f = create_surface_face(a, b, c, mesh);
  if (f) set_face_added_later(f, 1);
  return f;
}

// Closes its own copy of the loop by trying three steps in order: drop a corner that has a face,
// split at a face to another loop node, or grow by one node. After a drop or a growth it starts
// over; a split hands both parts to recursive calls. Fewer than 3 nodes count as closed. On
// failure it returns 1 and the faces laid so far remain.
int close_loop(std::vector<base_vertex*> loop, smoother_mesh& mesh) {
  const printer_fn printer = the_cutter_state().printer;
  for (;;) {
    const int k = int(loop.size());
    if (k < 3) return 0;
    if (k > MAX_LOOP_NODES) {
      printer("hole loop longer than %d nodes in close_hole\n", MAX_LOOP_NODES);
      return 1;
    }
    // Wraps indices at both ends, so at(-1) is the last node. It uses the k of this round, so a
    // change to loop must be followed by a new round.
    auto at = [&](int i) { return loop[std::size_t(((i % k) + k) % k)]; };
    bool cut = false;
    for (int i = 0; i < k && !cut; ++i)
      if (find_face(at(i), at(i + 1), at(i + 2))) {
        // The face already covers the corner, so its middle node leaves: with 5 nodes and i = 4
        // the corner is 4, 0, 1 and node 0 is erased.
        loop.erase(loop.begin() + ((i + 1) % k));
        cut = true;
      }
    if (cut) continue;
    std::vector<base_vertex*> opp;
    for (int i = 0; i < k; ++i) {
      if (!opposite_nodes(at(i), at(i + 1), opp)) {
        printer("internal error in close_hole\n");
        return 1;
      }
      for (base_vertex* t : opp) {
        const auto pos = std::find(loop.begin(), loop.end(), t);
        // Nodes off the loop are left for the growing step, and a face that exists must not be
        // laid a second time.
        if (pos == loop.end() || find_face(at(i), at(i + 1), t)) continue;
        const int j = int(pos - loop.begin());
        if (j == i % k || j == (i + 1) % k) continue;
        (void)add_hole_face(at(i), at(i + 1), t, mesh);
        // The new face joins edge i, i + 1 to node j and leaves two loops. With 5 nodes, i = 0 and
        // j = 3 they are 1, 2, 3 and 3, 4, 0. With 3 nodes, i = 0 and j = 2 they are 1, 2 and 2,
        // 0, which both count as closed.
        std::vector<base_vertex*> first, second;
        for (int m = i + 1;; ++m) {
          first.push_back(at(m));
          if ((m % k) == j) break;
        }
        for (int m = j;; ++m) {
          second.push_back(at(m));
          if ((m % k) == i % k) break;
        }
        // Both parts are tried even if the first fails. Faces laid for the first can already serve
        // the second through find_face.
        const int r1 = close_loop(std::move(first), mesh);
        const int r2 = close_loop(std::move(second), mesh);
        return r1 || r2 ? 1 : 0;
      }
    }
    // Growing: the cheapest tetrahedron face on a loop edge, starting with the closing edge.
    if (k + 1 > MAX_LOOP_NODES) {
      printer("hole loop longer than %d nodes in close_hole\n", MAX_LOOP_NODES);
      return 1;
    }
    float best = 0.0f;
    int best_i = -1;
    base_vertex* best_t = nullptr;
    std::vector<base_vertex*> cand(std::size_t(k + 1));
    for (int i = 0; i < k; ++i) {
      base_vertex* a = at(i - 1);
      base_vertex* b = at(i);
      if (!opposite_nodes(a, b, opp)) {
        printer("internal error in close_hole\n");
        return 1;
      }
      for (base_vertex* t : opp) {
        if (find_face(a, b, t)) continue;
        // The loop with t between a and b (a is the node before b = loop[i]).
        std::size_t w = 0;
        // Builds the grown loop in cand: with 4 nodes and i = 2 it is 0, 1, t, 2, 3.
        for (int m = 0; m < k; ++m) {
          if (m == i) cand[w++] = t;
          cand[w++] = loop[std::size_t(m)];
        }
        // The whole grown loop is judged, not the new triangle alone. On a tie the first candidate
        // found stays.
        const float c = fan_cost(k + 1, cand.data());
        if (best_i < 0 || c < best) {
          best = c;
          best_i = i;
          best_t = t;
        }
      }
    }
    if (best_i < 0) {
      printer("no face to grow the hole in close_hole\n");
      return 1;
    }
    (void)add_hole_face(at(best_i - 1), at(best_i), best_t, mesh);
    // The node goes between best_i - 1 and best_i. For best_i = 0 it lands at the front, which on
    // the ring is between the last and the first node.
    loop.insert(loop.begin() + best_i, best_t);
  }
}

int edge_shown(const edge_entry* e) {
  const edge_display& d = display_state();
  switch (e->cls) {
    case EDGE_OPEN: return d.open;
    case EDGE_MANIFOLD: return d.manifold;
    case EDGE_MULTIPLE: return d.multiple;
    default: return 0;
  }
}

struct pick_pass {
  std::vector<edge_entry*>* selection;
  int added;
};

// Adds an edge once, while there is room. The count of new ones lets close_hole_command stop when
// a pass brings nothing.
void select_shown(edge_entry* e, void* user) {
  auto* pass = static_cast<pick_pass*>(user);
  if (!edge_shown(e) || int(pass->selection->size()) >= MAX_SELECTED) return;
  if (std::find(pass->selection->begin(), pass->selection->end(), e) != pass->selection->end()) return;
  // The display layer gives no pick box here: the all-zero box holds every segment.
  pass->selection->push_back(e);
  ++pass->added;
}

}  // namespace

// Takes the lowest cost over the fans from each node s. The k - 2 triangles s, a - 1, a add 5
// times the length of their cross product, which is 10 times their area. A unit square costs 5 + 5
// = 10 from each start. Loops under 3 nodes cost 0.
float fan_cost(int k, base_vertex* const* loop) {
  float best = 0.0f;
  bool first = true;
  for (int s = 0; s < k; ++s) {
    float p0[3];
    loop[s]->get_single(p0);
    float sum = 0.0f;
    for (int a = s + 2; a <= s + k - 1; ++a) {
      float p1[3], p2[3];
      loop[(a - 1) % k]->get_single(p1);
      loop[a % k]->get_single(p2);
      double u[3], v[3];
      for (int c = 0; c < 3; ++c) {
        u[c] = double(p1[c]) - p0[c];
        v[c] = double(p2[c]) - p0[c];
      }
      const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
      sum += float(5.0 * std::sqrt(x * x + y * y + z * z));
    }
    if (first || sum < best) best = sum;
    first = false;
  }
  return best;
}

int close_hole(int k, base_vertex* const* loop, smoother_mesh& mesh) {
  if (k > MAX_LOOP_NODES) {
    the_cutter_state().printer("hole loop longer than %d nodes in close_hole\n", MAX_LOOP_NODES);
    return 1;
  }
  // The vector is a copy, so the caller's array stays unchanged. A negative k gives an empty loop,
  // which counts as closed.
  return close_loop(std::vector<base_vertex*>(loop, loop + std::max(k, 0)), mesh);
}

int close_selected_hole(int n_edges, base_vertex* const (*pairs)[2], smoother_mesh& mesh, printer_fn printer) {
  // The ordering below takes at most 200 edges: longer selections are refused before it.
  if (n_edges >= MAX_SELECTED || n_edges > MAX_ORDERED) {
    printer("too many edges\n");
    return 1;
  }
  if (n_edges <= 0) return 1;
  std::vector<element*> none(std::size_t(n_edges), nullptr), ordered(std::size_t(n_edges), nullptr);
  std::vector<base_vertex*> ring(std::size_t(n_edges + 2), nullptr);
  int open = 0;
  if (order_edge_ring(n_edges, none.data(), pairs, ring.data(), ordered.data(), &open)) {
    printer("failed to make a loop\n");
    return 1;
  }
  if (open) {
    printer("edges don't form a loop\n");
    return 1;
  }
  return close_hole(n_edges, ring.data(), mesh);
}

void reset_edge_display() { display_state() = edge_display{}; }

int display_edges_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display_edges according to thier counts");
    return 1;
  }
  auto usage = [&] {
    printer("Usage: %s [1][2][m][bars][fam1 [ fam2 ...] ]", argv[0]);
    return 1;
  };
  if (argc < 0) return usage();
  edge_display& d = display_state();
  // Cleared before the words are read, so a refused word leaves nothing on display and the earlier
  // settings are gone.
  d = edge_display{};
  const int highest = std::max(family_max_number(), 0);
  d.families.assign(std::size_t(highest + 1), 1);
  bool any_class = false, any_family = false;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "1")) {
      d.open = any_class = true;
    } else if (!std::strcmp(w, "2")) {
      d.manifold = any_class = true;
    } else if (!std::strcmp(w, "m")) {
      d.multiple = any_class = true;
    } else if (!std::strcmp(w, "bars")) {
      d.bars = true;
    } else {
      const int f = family_number(w, nullptr, 0);
      if (f < 0 || f > highest) return usage();
      // All families start as shown; the first one named switches to showing just the named ones.
      // The words 1, 2, m and bars are taken before a family of that name is looked up.
      if (!any_family) std::fill(d.families.begin(), d.families.end(), 0);
      any_family = true;
      d.families[std::size_t(f)] = 1;
    }
  }
  if (!any_class) d.open = d.manifold = d.multiple = true;
  d.on_display = true;
  return 0;
}

int erase_edges_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("erase edges");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  // The class flags stay set, so close_hole can still pick by them after an erase.
  display_state().on_display = false;
  return 0;
}

int close_hole_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("close a hole by selecteding edges");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  smoother_mesh* mesh = the_cutter_state().mesh;
  if (!mesh) return 1;
  edge_display& d = display_state();
  d.selection.clear();
  // A ^ ends the picking, a > takes back the last edge or ends it when none is left, and another
  // key adds the shown edges not yet selected. A pass that adds none ends it too.
  while (int(d.selection.size()) < MAX_SELECTED) {
    const display_pick pick = display_get_pick();
    if (pick.key == '^') break;
    if (pick.key == '>') {
      if (d.selection.empty()) break;
      d.selection.pop_back();
      continue;
    }
    pick_pass pass{&d.selection, 0};
    edge_table_enumerate(&select_shown, &pass, d.open, d.manifold, d.multiple);
    if (pass.added == 0) break;
  }
  if (d.selection.empty()) return 1;
  struct node_pair {
    base_vertex* n[2];
  };
  std::vector<node_pair> pairs(d.selection.size());
  int n = 0;
  for (edge_entry* e : d.selection) {
    base_vertex* seg[2][2];
    if (edge_entry_segments(e, seg) < 1) continue;
    pairs[std::size_t(n)].n[0] = seg[0][0];
    pairs[std::size_t(n)].n[1] = seg[0][1];
    ++n;
  }
  // The cast below reads the vector as an array of pointer pairs, which needs node_pair to have no
  // padding.
  static_assert(sizeof(node_pair) == sizeof(base_vertex*[2]));
  const int r = close_selected_hole(n, reinterpret_cast<base_vertex* const(*)[2]>(pairs.data()), *mesh,
                                    the_cutter_state().printer);
  d.selection.clear();
  return r;
}

int delete_face_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("delete a triangle");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  cutter_state& st = the_cutter_state();
  if (!st.mesh) return 1;
  for (;;) {
    int key = 0;
    // A round takes two picks: < on a face chooses it, and ^ confirms the deletion. Another second
    // key keeps the face, and the loop goes on.
    element* face = pick_face(&key);
    if (key != '<' || !face) break;
    if (!face_displayed(face)) {
      st.printer("internal error\n");
      break;
    }
    int confirm = 0;
    (void)pick_face(&confirm);
    if (confirm == '^') {
      base_vertex* n[3] = {face->vert(0), face->vert(1), face->vert(2)};
      (void)destroy_face(*st.mesh, n, 1);
    }
  }
  float box[6];
  // A deleted face may join two regions, so the fill runs once after the last pick. It runs even
  // if nothing was deleted, and its result doesn't change the return value.
  region_box_of(*st.mesh, box);
  int warning = 0;
  (void)flood_fill_mesh(st.mesh, &no_op_drawing_table(), st.auto_volume, st.do_repair, 0, st.printer, &warning, box,
                        nullptr, 0, 0);
  return 0;
}

}  // namespace gridbrick
