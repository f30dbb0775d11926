// Entry of the splitting-line search: the choice and chaining of the methods, the coarsening of
// long loops and the direct test of convex loops.
#include <climits>
#include <cstdlib>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_debug.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

// Gives the callers a non-null list even when no line is found, so (*sl) can be indexed and later
// resized without a null test. An existing array is kept as it is.
void ensure_lines(int** sl) {
  if (!*sl) {
    *sl = SL_iloc(2);
    if (!*sl) SL_exit(3);
  }
}

// Room for the new pair is made before it is written, and the count rises last, so *ns describes
// complete pairs. The pair holds zero-based positions in the loop, not node numbers.
void append_line(int* ns, int** sl, int a, int b) {
  if (SL_iroc(sl, 2 * (*ns + 1))) SL_exit(3);
  (*sl)[2 * *ns] = a;
  (*sl)[2 * *ns + 1] = b;
  (*ns)++;
}

}  // namespace

// Leaves *ns at 0 when a corner fails the convexity test, which SL_find_lines takes as the sign to
// go on with the fast search. For a loop that passes, the lines follow from the node count alone,
// without any crossing test.
void SL_convex_search(const int* loop, double** xyz, int* ns, int** sl, const SL_params* p) {
  int n = loop[0];
  if (n < 4) SL_prnt(-4, "number of nodes = %d\n", n);
  double N[3];
  SL_reference_plane(n, loop + 1, xyz, N, nullptr, 1, nullptr, nullptr, nullptr, 0);
  *ns = 0;
  for (int i = 0; i < n; i++) {
    const double* prev = xyz[loop[1 + (i + n - 1) % n]];
    const double* node = xyz[loop[1 + i]];
    const double* next = xyz[loop[1 + (i + 1) % n]];
    // The limit lies 0.0001 below pi, so a straight corner, whose angle is pi up to rounding,
    // still passes.
    if (SL_angle_about_axis(prev, node, next, N) < 3.1414926) return;
  }
  ensure_lines(sl);
  // With the six-node patterns on, a hexagon gets just the three lines between opposite corners:
  // 0-3, 1-4 and 2-5.
  if (p->six_node_patterns != 0 && n == 6) {
    for (int i = 0; i < 3; i++) append_line(ns, sl, i, i + 3);
    return;
  }
  // Lists each pair of non-neighbours once. Position 0 stops at n - 2 because n - 1 is its
  // neighbour across the wrap. For n = 5 this gives 0-2, 0-3, 1-3, 1-4 and 2-4.
  for (int i = 0; i <= n - 3; i++)
    for (int j = i + 2; j <= (i == 0 ? n - 2 : n - 1); j++) append_line(ns, sl, i, j);
}

// Works as a pair of calls. Mode 0 builds a thinned copy of the loop and the map from its
// positions to those of the full loop; mode 1 translates the lines found on the copy and releases
// both arrays. *factor carries the state between them: 0 nothing to undo, 1 *coarse is the loop
// itself, above 1 the arrays are owned.
void SL_coar(int* loop, int** coarse, double** xyz, int ns, int* sl, const SL_params* p, int** map, int* factor,
             int mode, int minn, int pivot) {
  if (mode == 1) {
    if (*factor == 0) SL_prnt(-4, "illegal function call in SL_coar\n");
    // With factor 1 the coarse loop is the caller's own array and the lines already hold its
    // positions, so nothing is translated or freed.
    if (*factor > 1) {
      for (int i = 0; i < 2 * ns; i++) sl[i] = (*map)[sl[i]];
      std::free(*coarse);
      std::free(*map);
    }
    *coarse = nullptr;
    *map = nullptr;
    *factor = 0;
    return;
  }
  if (mode != 0) SL_prnt(-4, "illegal function call in SL_coar\n");
  int n = loop[0];
  int m = minn;
  if (m < int(p->coarsening_loop_size)) m = int(p->coarsening_loop_size);
  // Thinning needs at least two nodes per kept node. With m = 20 a loop of 35 gives k = 1 and
  // stays as it is, while a loop of 50 gives k = 2.
  int k = m > 0 ? n / m : 0;
  if (k < 2) {
    *factor = 1;
    *coarse = loop;
    *map = nullptr;
    return;
  }
  *factor = k;
  int* cl = SL_iloc(n + 1);
  if (!cl) SL_exit(3);
  int* mp = SL_iloc(n);
  if (!mp) {
    std::free(cl);
    SL_exit(3);
  }
  *coarse = cl;
  *map = mp;
  for (int i = 0; i < n; i++) mp[i] = -1;
  int kept = 0;
  double turning = 0;
  // Starting at k makes the first increment exceed k, so position 0 is kept. With k = 2 the
  // counter then keeps positions 0, 2, 4 and so on.
  int counter = k;
  double limit = p->coarsening_turn_angle * 0.01745329252;
  for (int i = 0; i < n; i++) {
    bool keep;
    if (pivot < 0) {
      counter++;
      keep = counter > k;
      if (keep) counter = 1;
    } else {
      // Around a pivot the nodes within m / 2 positions on either side, counted cyclically, stay
      // at full density. Elsewhere a node survives through the turning test alone.
      keep = (pivot - i + n) % n <= m / 2 || (i - pivot + n) % n <= m / 2;
    }
    if (!keep) {
      const double* prev = xyz[loop[1 + (i + n - 1) % n]];
      const double* node = xyz[loop[1 + i]];
      const double* next = xyz[loop[1 + (i + 1) % n]];
      // Turning adds up over the dropped nodes since the last kept one, so a gentle bend is not
      // lost. With a limit of 30 degrees and corners turning 12 degrees each, the sums are 12, 24
      // and 36, and the third node is kept.
      turning += 3.1415926 - SL_vertex_angle(prev, node, next);
      keep = turning > limit;
    }
    if (keep) {
      cl[1 + kept] = loop[1 + i];
      mp[kept] = i;
      kept++;
      turning = 0;
    }
  }
  // The count is stored before the resize, because SL_iroc receives the address of the pointer and
  // may replace the array; afterwards the result is reached through *coarse and *map.
  cl[0] = kept;
  if (SL_iroc(coarse, kept + 1) || SL_iroc(map, kept > 0 ? kept : 1)) SL_exit(3);
  if (p->print_level > 1) SL_prnt(2, "coarsening %d/%d\n", kept, n);
}

namespace {

// Raises *general_flag when the general search has produced lines and otherwise leaves it alone,
// so SL_find_lines must clear it first.
int run_general(const int* loop, double** xyz, int* ns, int** sl, const int* ho, SL_context* ctx, double bound,
                int perforated, double* ratio, int* status, double* normal, int step, int* general_flag) {
  int stopped = SL_general_search(loop, xyz, ns, sl, ho, ctx, bound, perforated, ratio, status, normal, step);
  if (*ns > 0) *general_flag = 1;
  return stopped;
}

}  // namespace

// Fills *sl with *ns pairs of positions in the loop and returns nonzero when a search was stopped.
// After a stop, the follow-up searches are skipped. The early exits for unsuitable loops return 0
// with no lines and a loop ratio of 0.
int SL_find_lines(int* loop, double** xyz, SL_context* ctx, int* ns, int** sl, const int* ho, int step,
                  int* general_flag, double* loop_ratio_out, int* status, double* normal) {
  SL_params* p = &ctx->p;
  int n = loop[0];
  int h = ho ? ho[0] : 0;
  if (p->message_level > 3) {
    SL_prnt(2, "\n%d -", n);
    for (int i = 0; i < n; i++) SL_prnt(0, " %d", loop[1 + i]);
    if (h > 0) {
      SL_prnt(0, ", %d -", h);
      for (int j = 1; j <= h; j++) SL_prnt(0, " %d", ho[j]);
    }
    SL_prnt(0, "\n");
  }
  *ns = 0;
  ensure_lines(sl);
  *general_flag = 0;
  double ratio = 0;
  *loop_ratio_out = 0;
  *status = 0;
  int npts = 0;
  for (int j = 1; j <= h; j++)
    if (ho[j] == 1) npts++;
  if (n < 5 || (p->single_triangles == 0 && n < 6)) {
    SL_prnt(3, "number of nodes = %d\n", n);
    return 0;
  }
  // A single inner point counts twice, so it does not change the parity. An outer loop of 8 nodes
  // with one point has n = 9 and npts = 1, and the sum of 10 is accepted.
  if (p->single_triangles == 0 && (n + npts) % 2) {
    SL_prnt(3, "odd number of nodes\n");
    return 0;
  }
  int stopped = 0;
  double method = p->search_method;
  // Of the searches called here the general one alone takes ho, so a loop with inner parts goes
  // there whatever method is set.
  if (method == 4 || h > 0) {
    stopped = run_general(loop, xyz, ns, sl, ho, ctx, p->search_angle_bound, int(p->perforated_search), &ratio, status,
                          normal, step, general_flag);
    if (p->message_level > 2 || (p->message_level > 1 && *ns == 0))
      SL_prnt(0, "general method (ns = %d%s, nne = %d, nho = %d)\n", *ns, p->perforated_search != 0 ? ", perf" : "", n,
              h);
    // The angle bound and the perforated mode both drop candidates, so an empty result may come
    // from them. The second try runs with both turned off.
    if ((p->search_angle_bound != 0 || p->perforated_search != 0) && *ns == 0 && !stopped) {
      if (p->print_level > 0) SL_prnt(0, "general method failed, try again\n");
      stopped = run_general(loop, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
      if (p->message_level > 0) SL_prnt(0, "general method, 2nd try (ns = %d, nne = %d)\n", *ns, n);
    }
  } else if (method == 1) {
    int err = 0;
    SL_hidden_line_search(loop, xyz, ns, sl, p, &err);
    *status = err;
  } else if (method == 2 || method == 3) {
    stopped = SL_fast_search(loop, xyz, ns, sl, ctx, &ratio, status);
    if (method == 3 && *ns == 0 && !stopped) {
      if (p->print_level > 1) SL_prnt(0, "fast method failed, use general method\n");
      stopped = run_general(loop, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
    }
  } else if (method == 5) {
    SL_convex_search(loop, xyz, ns, sl, p);
    if (*ns == 0) {
      if (p->print_level > 1) SL_prnt(0, "concave loop, use fast method\n");
      stopped = SL_fast_search(loop, xyz, ns, sl, ctx, &ratio, status);
      if (*ns == 0 && !stopped) {
        SL_prnt(3, "fast method failed, use general method\n");
        stopped = run_general(loop, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
      }
    }
  } else if (method == 0) {
    int* cl = loop;
    int* map = nullptr;
    int factor = 1;
    double r = 0;
    // Coarsening is left out for perforated searches and for loops below nine nodes or below the
    // coarsening size.
    bool coarsen = !(p->coarsening_loop_size <= 3 || n < 9 || n < p->coarsening_loop_size || p->perforated_search != 0);
    if (coarsen) {
      int minn = 0, pivot = -1;
      double lr = ctx->loop_ratio;
      // A long, thin loop is thinned around one place instead of evenly. With a coarsening size of
      // 20 and a divisor of 3, a loop of 90 nodes passes the size test; minn becomes 30, and the
      // 15 positions on either side of the pivot are kept whole.
      if ((lr == -1 || (lr > 1 && lr > p->thin_loop_ratio)) && p->thin_loop_divisor > 1 &&
          n > p->coarsening_loop_size * p->thin_loop_divisor) {
        // The stored ratio is reused only at step 0 and when it is known; otherwise the ratio is
        // measured on this loop.
        if (lr == -1 || step != 0) {
          double d = 0, hh = 0;
          SL_reference_plane(n, loop + 1, xyz, nullptr, nullptr, 3, &d, &hh, nullptr, int(p->two_dimensional));
          r = SL_safe_divide(d, hh);
        } else {
          r = lr;
        }
        if (r > p->thin_loop_ratio) {
          minn = int(n / p->thin_loop_divisor);
          pivot = SL_longest_chord(n, loop + 1, xyz);
        }
      }
      SL_coar(loop, &cl, xyz, 0, nullptr, p, &map, &factor, 0, minn, pivot);
      if (p->message_level > 1 && cl[0] < n) {
        SL_prnt(2, "coarse loop (%d -> %d)", n, cl[0]);
        if (r != 0) SL_prnt(0, ", loop ratio = %g, sub-loop ratio %g", ctx->loop_ratio, r);
        if (minn != 0) SL_prnt(0, ", minn = %d", minn);
        SL_prnt(0, "\n");
      }
    }
    // The coarse copy belongs to this call: it is released on every way out.
    struct coarse_guard {
      // The guard holds the addresses of cl and map, not their values, because SL_coar sets both
      // to null once it has released them. That keeps the destructor from freeing them twice, and
      // a cl equal to loop stays with the caller.
      int* loop;
      int** cl;
      int** map;
      ~coarse_guard() {
        if (*cl != loop) std::free(*cl);
        std::free(*map);
      }
    } guard{loop, &cl, &map};
    int cn = cl[0];
    // Loops that turn more than general_search_turning go straight to the general search; a
    // setting of 0 switches this off.
    if (p->perforated_search != 0 || p->general_search_turning == 0 ||
        SL_loop_turning(cl, xyz) <= p->general_search_turning) {
      if (p->perforated_search == 0) {
        stopped = SL_fast_search(cl, xyz, ns, sl, ctx, &ratio, status);
        if (p->message_level > 2)
          SL_prnt(0, "fast method within smart method (ns = %d, nne = %d, accu = %g)\n", *ns, cn,
                  SL_loop_turning(cl, xyz));
      } else {
        stopped = SL_fast_search2(cl, xyz, ns, sl, ctx, &ratio, status);
        if (p->message_level > 2) SL_prnt(0, "fast method II within smart method (ns = %d, nne = %d)\n", *ns, cn);
      }
      ensure_lines(sl);
      // What counts as too few lines depends on the size: a hexagon needs min_lines, loops of 7 to
      // 11 nodes need as many lines as nodes, and for other sizes the fast result stands.
      if (!stopped && ((cn == 6 && *ns < ctx->min_lines) || (cn > 6 && cn < 12 && *ns < cn))) {
        if (p->print_level > 1) SL_prnt(2, "smart method failed, use general method\n");
        stopped = run_general(cl, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
        if (p->message_level > 2) SL_prnt(0, "general method after smart method (ns = %d, nne = %d)\n", *ns, cn);
        static const char* const retry[2] = {"general method II after smart method (ns = %d, nne = %d)\n",
                                              "general method III after smart method (ns = %d, nne = %d)\n"};
        for (int t = 0; t < 2 && cn == 6 && *ns < ctx->min_lines && !stopped; t++) {
          // SL_rotate works on the node list in place. Without a coarse copy that list is the
          // caller's loop, so lines found afterwards are positions in the list as it then stands.
          SL_rotate(1, 6, cl + 1);
          stopped = run_general(cl, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
          if (p->message_level > 1) SL_prnt(0, retry[t], *ns, cn);
        }
        if (*ns == 0) {
          ensure_lines(sl);
          *ns = 1;
          (*sl)[0] = 0;
          (*sl)[1] = 3;
          if (p->message_level > 0) {
            SL_prnt(2, "random sl after smart method (ns = %d, nne = %d)\n", *ns, cn);
            int* picture[1] = {cl};
            SL_print_elements(INT_MAX, xyz, 1, picture);
          }
        }
      }
    } else {
      stopped = run_general(cl, xyz, ns, sl, ho, ctx, 0, 0, &ratio, status, normal, step, general_flag);
      if (p->message_level > 1)
        SL_prnt(0, "general method within smart method (ns = %d, nne = %d, accu = %g)\n", *ns, cn,
                SL_loop_turning(cl, xyz));
    }
    if (cl != loop) {
      SL_coar(loop, &cl, xyz, *ns, *sl, p, &map, &factor, 1, 0, -1);
    }
    if (*ns == 0 && p->print_level != 0) SL_prnt(3, "smart method failed\n");
  } else {
    SL_prnt(-4, "somewhat mysterious\n");
  }
  ensure_lines(sl);
  *loop_ratio_out = ratio;
  return stopped;
}

}  // namespace gridbrick
