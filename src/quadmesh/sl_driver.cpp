// The meshing driver of the surface mesher and its library entries: reads or takes the loop,
// prepares it, meshes the open loops pass after pass (serially or on worker threads), then runs
// the final passes, the quality report and the writers.
#include "quadmesh/sl_driver.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_input.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_output.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"
#include "utils/interrupt.h"
#include "utils/threads.h"

namespace gridbrick {

// Answers 0 to go on, 1 for the element limit and 2 for the time limit, and the driver uses a
// nonzero answer as its error code. Half an element is taken off so that reaching the limit
// already counts: with max_elements 1000, 999 passes and 1000 stops.
int SL_element_limit(int count, const SL_params* p, double print) {
  if (count > p->max_elements - 0.5) {
    if (print > 0) SL_prnt(3, "maximum number of %d elements exceeded\n", int(p->max_elements));
    return 1;
  }
  // DBL_MAX stands for no time limit, so the clock is not asked at all.
  if (p->time_limit < DBL_MAX && SL_time_limit(p->time_limit)) return 2;
  return 0;
}

namespace {

// Checks and completes the input of a loop; answers the initial line count.
int init_run(int nn, int* ne, int*** el, int* nef, int* lines, int* ho, SL_params* p, int prod) {
  if (p->run_clock != 0) SL_time_limit(-1);
  if (ho[0] < 0) SL_prnt(-4, "error (ho[0] < 0)\n");
  // Counts the inner loops that are a single node. Each adds one to the parity test below: 8 outer
  // nodes and one inner point make 9 pointers, and 9 + 1 is even, so the loop is accepted.
  int nip = 0;
  for (int j = 1; j <= ho[0]; j++) {
    if (ho[j] == 0) SL_prnt(-4, "somewhat mysterious (ho[%d] = %d)\n", j, ho[j]);
    if (std::abs(ho[j]) == 1) nip++;
  }
  if ((nn <= 3 && p->single_triangles == 0 && prod != 5) || nn <= 2) SL_prnt(-4, "number of nodes = %d\n", nn);
  // Without elements the nodes themselves, in their given order, become the boundary. An element
  // entry holds its node count first and zero-based node numbers after it, so four nodes give 4,
  // 0, 1, 2, 3. Inner loops are refused here, because they are described as parts of a pointer
  // list the caller supplies.
  if (!*el || *ne == 0) {
    if (ho[0] > 0) SL_prnt(-4, "somewhat mysterious in SL_init\n");
    std::free(*el);
    *el = SL_iploc(1);
    if (!*el) SL_exit(3);
    (*el)[0] = SL_iloc(nn + 1);
    if (!(*el)[0]) SL_exit(3);
    (*el)[0][0] = nn;
    for (int i = 0; i < nn; i++) (*el)[0][1 + i] = i;
    *ne = 1;
  } else if (*ne > 1 && prod != 5) {
    SL_prnt(-4, "somewhat mysterious (ne = %d)\n", *ne);
  }
  int* loop = (*el)[0];
  if (p->single_triangles == 0 && (loop[0] + nip) % 2 && prod != 5) SL_prnt(-4, "odd number of pointers to nodes\n");
  // Runs before the geometry steps, which use these numbers as indices into the coordinates
  // without a further check.
  for (int e = 0; e < *ne; e++)
    for (int k = 1; k <= (*el)[e][0]; k++)
      if ((*el)[e][k] < 0 || (*el)[e][k] >= nn) SL_prnt(-4, "illegal pointer to node (e = %d, nn = %d)\n", e, nn);
  int inner = 0;
  // The inner loops lie behind the outer boundary in the first entry, in the order of ho, so
  // walking from the last one back gives each start as loop[0] - inner. With 16 pointers and inner
  // sizes 4 and 4, the second starts at offset 12, the first at 8, and 8 pointers remain for the
  // outer boundary.
  for (int j = ho[0]; j >= 1; j--) {
    inner += std::abs(ho[j]);
    if (loop[0] - inner < (p->single_triangles != 0 ? 3 : 4))
      SL_prnt(-4, "number of pointers to nodes of boundary loop < 4\n");
    // A negative size asks for the inner loop to be an element of its own as well: its pointers
    // are copied into a new entry behind the others. The size is then made positive, so later code
    // can use ho[j] directly as a count.
    if (ho[j] < 0) {
      int size = -ho[j];
      int first = loop[0] - inner;
      if (SL_iproc(el, *ne + 1)) SL_exit(3);
      int* copy = SL_iloc(size + 1);
      if (!copy) SL_exit(3);
      copy[0] = size;
      std::memcpy(copy + 1, (*el)[0] + 1 + first, std::size_t(size) * sizeof(int));
      (*el)[(*ne)++] = copy;
      ho[j] = size;
    }
  }
  int count;
  // nef counts the finished elements, and entries from nef to ne are the open loops. With prod 5
  // all entries count as finished, and so does a lone quadrilateral (or an allowed triangle)
  // without inner loops; the pass loop then has nothing to do. Any other input starts with one
  // open loop.
  if (prod == 5) {
    *nef = *ne;
    count = 0;
  } else if ((loop[0] == 4 || (loop[0] == 3 && p->single_triangles != 0)) && ho[0] == 0) {
    lines[0] = lines[1] = 0;
    *nef = 1;
    count = 0;
  } else {
    lines[0] = 0;
    lines[1] = 2;
    *nef = 0;
    count = 1;
  }
  if (p->no_intervals != 0 && inner == 0) p->flattening = 0;
  // Clears the settings for perforated regions when there are few inner loops and their nodes are
  // a small part of the whole. Of 1000 pointers, 250 inner ones meet the last condition (300 >
  // 250), while 400 do not, being above both 300 and 200.
  if (ho[0] <= p->perforated_search && (p->plain_node_limit >= loop[0] || ho[0] < p->plain_inner_limit) &&
      (0.3 * loop[0] > inner || inner <= 200)) {
    p->plain_node_limit = p->plain_inner_limit = p->perforated_length_factor = p->perforated_search = 0;
  } else if (p->use_normal != 0) {
    p->angle_weight = 0.4;
    p->length_weight = 0.4;
    p->rounding_weight = 0.1;
    p->balance_weight = 0.2;
    p->boundary_weight = 0.5;
    p->growth_factor = 1.2;
    if (p->use_normal == 1) p->two_dimensional = 1;
  }
  return count;
}

// Merges nodes of the loops that lie at one place; answers an error code (0 or 1).
int merge_inner(int ne, int** el, const int* ho, const SL_params* p, double** xyz) {
  if (p->merge_nodes == 0) return 0;
  if (ne < 1) SL_prnt(-4, "number of elements < 1\n");
  // Values above 1 carry the same factor shifted by one, so 1.05 gives 0.05. A negative setting
  // leaves the distance limit at -1: no nodes are merged and just repeated node numbers are looked
  // at.
  double c = p->merge_nodes <= 1 ? p->merge_nodes : p->merge_nodes - 1;
  for (int e = 0; e < ne; e++) {
    int* entry = el[e];
    int m = entry[0];
    if (m < 1) SL_prnt(-4, "number of nodes of element < 1\n");
    double limit = -1;
    if (p->merge_nodes > 0) {
      double D = 0;
      for (int i = 0; i < m; i++)
        for (int j = i + 1; j < m; j++) D = SL_max(D, SL_dist2(xyz[entry[1 + i]], xyz[entry[1 + j]]));
      // The merge distance scales with the element: its largest node distance divided by its node
      // count, times the factor. A unit square with 8 nodes and factor 0.1 gives 0.1 * 1.414 / 8,
      // about 0.018.
      limit = c * std::sqrt(D) / m;
    }
    // Both positions run downwards, and the later position takes over the node number of the
    // earlier one. Just the pointer changes; the coordinates of the dropped node stay in the
    // array, so other node numbers remain valid.
    for (int k = m; k >= 1; k--) {
      for (int l = m; l > k; l--) {
        int nk = entry[k], nl = entry[l];
        if (nk != nl) {
          if (p->merge_nodes != -1 && limit > 0 && SL_dist(xyz[nk], xyz[nl]) < limit) {
            if (p->merge_nodes > 2) {
              SL_prnt(3, "%d. and %d. node have identical coordinates, don't merge, break\n", nk + 1, nl + 1);
              return 1;
            }
            SL_prnt(2, "merge %d. into %d. node\n", nl + 1, nk + 1);
            entry[l] = nk;
          }
        } else if (e > 0) {
          if (p->merge_nodes > 2) {
            SL_prnt(3, "%d. node used twice by %d. element, break\n", nk + 1, e + 1);
            return 1;
          }
          SL_prnt(3, "%d. node used twice by %d. element\n", nk + 1, e + 1);
        } else if (p->print_level != 0 && (!ho || ho[0] == 0)) {
          SL_prnt(2, "%d. node used twice by first element\n", nk + 1);
        }
      }
    }
  }
  return 0;
}

// Tests the boundary edges against limits taken from the mean edge length: a perimeter of 40 with
// 20 nodes has mean 2, so max_size_factor 3 gives a limit of 6. With geometry in use the nodes are
// projected and the edges tested again, against the same limits. Answers 1 when an edge is
// refused, and 0 at once when neither size factors nor geometry are set.
int check_loop(const int* loop, double** xyz, SL_context* ctx) {
  const SL_params* p = &ctx->p;
  int m = loop[0];
  if (m < 2) SL_prnt(-4, "number of nodes of loop < 2\n");
  if (p->max_size_factor == 0 && p->min_size_factor == 0 && p->geometry_use <= 0) return 0;
  double L = 0;
  for (int i = 0; i < m; i++) L += SL_dist(xyz[loop[1 + i]], xyz[loop[1 + (i + 1) % m]]);
  double h = p->max_size_factor * L / m, l = p->min_size_factor * L / m;
  auto check_edges = [&](const char* name) {
    if (p->max_size_factor == 0 && p->min_size_factor == 0) return 0;
    for (int i = 0; i < m; i++) {
      const double* a = xyz[loop[1 + (i + m - 1) % m]];
      const double* b = xyz[loop[1 + i]];
      if (SL_check_edge(a, b, h, l, name, p->print_level)) return 1;
    }
    return 0;
  };
  if (check_edges("loop")) return 1;
  if (p->geometry_use >= 1 && p->no_projection == 0) {
    for (int i = 0; i < m; i++)
      SL_project(xyz[loop[1 + i]], nullptr, 1, 0, L / m, 0, p, ctx->projections, ctx->ngeo, ctx->geo, -1);
    if (check_edges("projected loop")) return 1;
  }
  return 0;
}

// The work of one thread: the head of a list of tasks linked by next, and the step number that all
// tasks of the pass share. It must outlive the thread, which reads it through a pointer.
struct thread_chain {
  SL_task* first;
  int step;
};

// Does the searching half of a pass: for each task of the chain it finds the candidate lines and
// chooses one, leaving the result in that task. Placing nodes and splitting are left to the driver
// after the join. The first failure ends the chain, with its remaining tasks untouched, and the
// recorded status makes the driver end the run. Exceptions must be caught here, since one leaving
// a thread's body would terminate the process.
void* thread_body(void* arg) {
  thread_chain* chain = static_cast<thread_chain*>(arg);
  for (SL_task* task = chain->first; task; task = task->next) {
    try {
      int general = 0, status = 0;
      double ratio = 0;
      // Null because loops are handed to threads just when no inner loops remain.
      int* ho0 = nullptr;
      double normal[3] = {0, 0, 0};
      if (SL_find_lines(task->loop, task->xyz, &task->context, &task->ns, &task->sl, ho0, chain->step, &general,
                        &ratio, &status, normal)) {
        task->status = 9;
        return nullptr;
      }
      int pattern = 0;
      int distorted = 0;
      if (SL_choose_line(task->loop, task->xyz, &task->ns, &task->sl, &task->context, &task->nnc, &pattern, ho0,
                         &status, chain->step, general, ratio, 1, task->reference_size, &distorted, nullptr,
                         nullptr)) {
        task->status = 9;
        return nullptr;
      }
      task->nnc2 = pattern;
    } catch (const sl_stop& stop) {
      // A fatal stop on this thread: recorded here, raised again by the driver after the join.
      task->status = 100 + stop.code;
      SL_set_stop_flag(&task->context);
      return nullptr;
    }
  }
  return nullptr;
}

// What the passes over one input loop hand on to each other. It is reset for each input loop, so
// lines, which it holds as a plain pointer, has to be released before that. An error other than 0
// ends the passes; interrupted and stalled tell the driver why.
struct run_state {
  int nef = 0;
  int ns = 0;
  int* lines = nullptr;
  double reference = -1;
  int error = 0;
  int input_error = 0;
  int interrupted = 0;
  int step = 0;
  int distorted = 0;
  int last_pair[2] = {-1, -1};
  double normal[3] = {0, 0, 0};
  // Holds node numbers rather than positions in the loop, because positions lose their meaning
  // once the loop is split.
  std::vector<int> kept_lines;
  // Splits that left a loop at least as large as the one split (a sliver cut off along the
  // boundary), and how many of them the run may take before it counts as going nowhere.
  int stalls = 0;
  int stall_limit = 0;
  int stalled = 0;
};

// Weights that let a line run along the boundary (the small-angle penalty off, say) can make every
// split cut a sliver off the loop and leave a loop as large as before: the mesher would creep
// inward forever. A sound run makes few such splits (at most a tenth of the boundary's nodes in
// the shapes measured), so more of them than the boundary has nodes, plus a margin, ends the run.
bool stalled_split(int m, const int* line, int nnc, int pattern, run_state& rs) {
  if (pattern != 0 || nnc < 0) return false;
  // Sizes of the two loops the split would leave, each with the nnc new nodes and both line ends.
  // For m = 20, a line from 0 to 10 with 3 new nodes gives 14 and 14, which is progress. A line
  // from 2 to 5 with 2 new nodes gives 20 and 6: the first is no smaller than before and counts as
  // a stall.
  const int first = line[0] + 1 + nnc + (m - line[1]);
  const int second = line[1] - line[0] + 1 + nnc;
  if (first < m && second < m) return false;
  return ++rs.stalls > rs.stall_limit;
}

void report_stall(const run_state& rs, int lp) {
  SL_prnt(0,
          "loop %d: the meshing makes no progress: %d splitting lines cut a sliver off the boundary and left the loop "
          "as large as before; keep the small-angle penalty (p13) and the default line weights (p0 to p3)\n",
          lp, rs.stalls);
}

// One serial or threaded pass over the open loops; answers false when the passes must end.
bool mesh_pass(int* nn, double*** xyz, int* ne, int*** el, int* ho, SL_context* ctx, int nthreads, bool first_pass,
               run_state& rs) {
  SL_params* p = &ctx->p;
  int n_open = *ne - rs.nef;
  // Threads search separate open loops, so they need several nodes' worth of work and no remaining
  // inner loops. The first pass is serial too, as are runs with point patches. Below 50, open
  // loops times largest loop size, threads are not started: 4 loops of 10 nodes stay serial, 5 of
  // them do not.
  bool serial = nthreads < 1 || ho[0] != 0 || first_pass || n_open < 1 || p->point_patches != 0;
  int mmax = 0;
  for (int i = rs.nef; i < *ne; i++) mmax = SL_imax(mmax, (*el)[i][0]);
  if (!serial && double(n_open) * mmax < 50) serial = true;
  if (serial) {
    // A serial pass handles one loop, the first open one, and the driver calls again for the next.
    int* loop = (*el)[rs.nef];
    int general = 0, status = 0;
    double ratio = 0;
    if (!rs.lines && !(rs.lines = SL_iloc(2))) SL_exit(3);
    if (SL_find_lines(loop, *xyz, ctx, &rs.ns, &rs.lines, ho, rs.step, &general, &ratio, &status, rs.normal)) {
      rs.error = 6;
      rs.interrupted = 1;
      return false;
    }
    if (p->keep_lines != 0) {
      rs.kept_lines.clear();
      for (int k = 0; k < 2 * rs.ns; k++) rs.kept_lines.push_back(loop[1 + rs.lines[k]]);
    }
    int nnc = 0, pattern = 0;
    if (SL_choose_line(loop, *xyz, &rs.ns, &rs.lines, ctx, &nnc, &pattern, ho, &status, rs.step, general, ratio, 0,
                       &rs.reference, &rs.distorted, rs.last_pair, rs.normal)) {
      rs.error = 6;
      rs.interrupted = 1;
      return false;
    }
    rs.step++;
    int place_status = 0;
    // Nodes are placed before the split, which is given the updated node count and the number of
    // new nodes on the line.
    if (rs.ns == 1) SL_place_nodes(&nnc, loop, nn, xyz, rs.lines, ctx, pattern, ho, 0, &place_status);
    if (p->point_patches != 0 && rs.ns == 1 && pattern == 0)
      SL_point_patch(&nnc, nn, xyz, ne, el, &rs.nef, rs.lines, ho);
    // The loop the split takes (a point patch may have replaced the one searched).
    if (rs.ns == 1 && stalled_split((*el)[rs.nef][0], rs.lines, nnc, pattern, rs)) {
      rs.error = 6;
      rs.stalled = 1;
      return false;
    }
    int split_status = 0;
    SL_split_loop(ne, el, &rs.nef, rs.ns, rs.lines, *nn, nnc, pattern, ho, ctx, &split_status, -1);
    if (split_status || place_status) {
      rs.error = 6;
      return false;
    }
    return true;
  }
  int threads = nthreads;
  // Loops per thread, rounded up, so the number of chains cannot exceed the number of threads. Ten
  // loops on 4 threads give chains of 3, 3, 3 and 1; five loops give 2, 2 and 1 and use just 3
  // threads.
  int stack = (n_open + threads - 1) / threads;
  if (stack < 1) SL_prnt(-4, "stack >= 1\n");
  p->progress_reporting = 0;
  p->unfinished_keep = 0;
  // Sized once and not resized later, because the tasks, the chains and the threads hold pointers
  // into it.
  std::vector<SL_task> tasks(static_cast<std::size_t>(n_open));
  for (int k = 0; k < n_open; k++) {
    SL_task& t = tasks[std::size_t(k)];
    SL_task_init(&t);
    t.context = *ctx;
    t.index = k;
    t.loop = (*el)[rs.nef + k];
    t.xyz = *xyz;
    // Each task works on its own copy of the reference value, so threads do not write to one
    // shared variable.
    t.reference_value = rs.reference;
    t.reference_size = &t.reference_value;
    t.next = (k + 1) % stack != 0 && k + 1 < n_open ? &tasks[std::size_t(k + 1)] : nullptr;
  }
  // Frees the tasks on each way out, including the stop raised after the join. The exits below all
  // come after the join, so no running thread loses its task.
  struct tasks_guard {
    std::vector<SL_task>& tasks;
    ~tasks_guard() {
      for (auto& t : tasks) SL_task_free(&t);
    }
  } guard{tasks};
  int n_pt = (n_open + stack - 1) / stack;
  if (n_pt > threads) SL_prnt(-4, "n_pt <= n_threads\n");
  std::vector<thread_chain> chains(static_cast<std::size_t>(n_pt));
  std::vector<thread_handle> handles(static_cast<std::size_t>(n_pt));
  std::vector<char> started(static_cast<std::size_t>(n_pt), 0);
  for (int t = 0; t < n_pt; t++) {
    chains[std::size_t(t)] = {&tasks[std::size_t(t * stack)], rs.step};
    if (thread_create(&handles[std::size_t(t)], nullptr, thread_body, &chains[std::size_t(t)])) {
      // When a thread cannot be started the pass fails, but those already running are still joined
      // below, as they use tasks and chains that live in this function.
      rs.error = 6;
      break;
    }
    started[std::size_t(t)] = 1;
  }
  for (int t = 0; t < n_pt; t++) {
    if (!started[std::size_t(t)]) continue;
    if (thread_join(handles[std::size_t(t)], nullptr)) {
      SL_prnt(3, "can't join thread %d\n", t);
      rs.error = 6;
    }
  }
  // Advances by the number of loops searched, in keeping with the serial pass, which adds one per
  // loop.
  rs.step += n_open;
  for (auto& t : tasks)
    if (t.status >= 100) SL_exit(t.status - 100);
  for (auto& t : tasks) {
    if (t.status == 9) {
      rs.error = 6;
      rs.interrupted = 1;
    }
  }
  if (rs.error) return false;
  int nef0 = rs.nef;
  // The results are applied on this thread and in loop order, because placing nodes and splitting
  // grow the shared node and element arrays. The numbering therefore does not depend on which
  // thread finished first.
  for (int k = 0; k < n_open && !rs.error; k++) {
    SL_task& t = tasks[std::size_t(k)];
    int place_status = 0;
    int nnc = t.nnc;
    int* loop = (*el)[nef0 + k];
    if (t.ns == 1) SL_place_nodes(&nnc, loop, nn, xyz, t.sl, &t.context, t.nnc2, ho, 0, &place_status);
    if (t.ns == 1 && stalled_split((*el)[rs.nef + k][0], t.sl, nnc, t.nnc2, rs)) {
      rs.error = 6;
      rs.stalled = 1;
      break;
    }
    int split_status = 0;
    SL_split_loop(ne, el, &rs.nef, t.ns, t.sl, *nn, nnc, t.nnc2, ho, ctx, &split_status, k);
    if (split_status || place_status) rs.error = 6;
  }
  SL_collect_elements(*ne, *el, ctx, &rs.nef);
  return rs.error == 0;
}

}  // namespace

// Runs each input loop through reading, checking, preparation, passes, final passes, report and
// output. Answers 0 for a good mesh, 6 after an error, 7 when the final passes flag smoothing, 8
// for a bad mesh and 9 after an interruption. Over several loops the first 7 or 8 is kept, but a
// later error replaces it. A fatal stop is not answered but thrown on as sl_stop after the
// cleanup, so callers must catch it.
int SL_mesh_loops(char** names, SL_out_names* output, int prod, int* nn, double*** xyz, int* ne, int*** el, int il,
                  int nl, int lp, int* ho, int* vx, int nup, double* up, int ngeo, int* geo, double ib1, double ib2,
                  int nthreads, SL_context* context) {
  // The caller's contract on the progress share: an orderly stop, never an abort.
  if (!(ib1 >= 0 && ib1 < 1 && ib2 <= 1)) SL_prnt(-4, "ib1 >= 0 && ib1 < 1 && ib2 <= 1\n");
  // Both bounds zero means that no progress is reported; otherwise the share must be a rising
  // range such as 0.5 to 0.75.
  if (!((ib2 > 0 && ib1 < ib2) || (!ib1 && !ib2))) SL_prnt(-4, "(ib2 > 0 && ib1 < ib2) || (!ib1 && !ib2)\n");
  SL_context local_context;
  if (!context) context = SL_context_init(&local_context);
  SL_params* p = &context->p;
  context->ngeo = ngeo;
  context->geo = geo;
  int local_nn = 0, local_ne = 0;
  double** local_xyz = nullptr;
  int** local_el = nullptr;
  // If either pointer is missing, both are replaced, so count and coordinates always belong
  // together.
  if (!nn || !xyz) {
    nn = &local_nn;
    xyz = &local_xyz;
  }
  if (!ne || !el) {
    ne = &local_ne;
    el = &local_el;
  }
  bool small_input = *nn < 33 || (*el && *ne > 0 && (*el)[0] && (*el)[0][0] < 33);
  bool full_range = ib1 == 0 && ib2 == 1;
  // Interrupt handling is opened just by a run that covers the whole range 0 to 1. A run with a
  // partial share leaves that to its caller. The two InterruptFinish calls below test the same
  // condition and must stay in step with it.
  if (full_range && !small_input) (void)InterruptInit(nullptr);
  int* run_ho = ho;
  int loop_counter = 0;
  int result = 0;
  run_state rs;
  // The reader may put its own inner-loop list into run_ho; that one is freed, the caller's is
  // not. Setting run_ho back to ho keeps a second call from freeing it twice.
  auto release = [&]() {
    if (run_ho != ho) std::free(run_ho);
    run_ho = ho;
    SL_free_input(&rs.lines, nn, xyz, ne, el, prod == 0 || prod == 3 ? prod : 1);
  };
  try {
    if (il == 0 && prod != 3) il = 1;
    int loop_il = prod == 3 ? 0 : il;
    int loop_nl = nl;
    do {
      rs = run_state{};
      SL_read_input(names, output, nn, xyz, ne, p, prod, &loop_il, &loop_nl, &lp, &run_ho, &rs.input_error,
                    &loop_counter);
      SL_apply_fixed_params(context);
      SL_user_params(nup, up, p, prod);
      p->progress_reporting = (small_input || ib2 == 0) ? 0 : 1;
      if (!rs.lines && !(rs.lines = SL_iloc(2))) SL_exit(3);
      rs.ns = init_run(*nn, ne, el, &rs.nef, rs.lines, run_ho, p, prod);
      // Taken from the node count before meshing adds any: 200 nodes allow 300 stalls, and the
      // 301st ends the run.
      rs.stall_limit = *nn + 100;
      // The first open loop, or the last element when none is open, so the index stays valid for a
      // finished input.
      int i0 = rs.nef < *ne ? rs.nef : *ne - 1;
      SL_interp surface;
      SL_cone_state cone;
      rs.error = SL_interp_corners((*el)[i0], *xyz, &surface, p);
      SL_interp_grid(&surface, p);
      // Called here with 0 and again with 1 after the final passes, both times with the same cone
      // state, whose nn0 is used later as well. The two calls belong together.
      SL_cone(nn, xyz, &surface, p, 0, ne, el, run_ho, &cone);
      if (p->print_level > 1) SL_prnt(0, "%d thread%s\n", nthreads, nthreads == 1 ? "" : "s");
      int fixed = *nn;
      if (prod != 5) {
        int fail = 0;
        SL_orient_holes((*el)[0], *xyz, run_ho, &fail, int(p->two_dimensional));
        if (!rs.error) rs.error = merge_inner(*ne, *el, run_ho, p, *xyz);
        if (!rs.error) rs.error = check_loop((*el)[0], *xyz, context);
        SL_structured_edges(nn, xyz, ne, el, &rs.nef, vx, p, prod, rs.error);
        rs.error = SL_offset(nn, xyz, ne, el, &rs.nef, run_ho, context, rs.error);
        if (SL_external(*nn, *xyz, *ne, *el, &rs.nef, run_ho, p, rs.error)) rs.error = 6;
        // Read again because the preparing steps above can add nodes; the count now marks where
        // the nodes made by the passes begin.
        fixed = *nn;
        int ho0 = run_ho[0];
        bool first_pass = true;
        while (rs.nef < *ne && !rs.error) {
          // Inner loops already joined to the boundary are counted along with the elements: of 3
          // inner loops with 1 left and 10 elements, the count is 3 + 10 - 1 = 12.
          int limit = SL_element_limit(ho0 + *ne - run_ho[0], p, p->message_level);
          if (limit) {
            const int at = prod == 3 ? loop_il : lp;
            if (limit == 2)
              SL_prnt(0, "loop %d: the time limit p29 = %g s was reached\n", at, p->time_limit);
            else if (p->message_level <= 0)
              SL_prnt(0, "loop %d: the element limit p28 = %d was reached\n", at, int(p->max_elements));
            rs.error = limit;
            break;
          }
          if (SL_stop_flag(context) || SL_signal_pending()) {
            rs.error = 6;
            rs.interrupted = 1;
            break;
          }
          if (p->progress_reporting != 0) {
            // Progress blends two parts: inner loops already joined, weighted by w, and the
            // finished share of the elements. With 10 of 20 inner loops left, w is 0.2 and q is
            // 0.5; if 30 of 60 elements are finished, 0.2 * 0.5 + 0.8 * 0.5 gives about 50 percent
            // of the full range.
            double w = ho0 == 0 ? 0 : ho0 <= 10 ? 0.1 : ho0 <= 100 ? 0.2 : 0.5;
            double q = ho0 == 0 ? 1 : double(ho0 - run_ho[0]) / ho0;
            int progress = int(100 * (ib1 + w * q * (ib2 - ib1) + (1 - w) * rs.nef * (ib2 - ib1) / *ne));
            if (InterruptCheck(nullptr, progress, 100, "meshing loops", nullptr, 0.2)) {
              rs.error = 6;
              rs.interrupted = 1;
              break;
            }
          }
          if (!mesh_pass(nn, xyz, ne, el, run_ho, context, nthreads, first_pass, rs)) break;
          first_pass = false;
        }
      }
      if (rs.stalled) report_stall(rs, prod == 3 ? loop_il : lp);
      SL_run_flags flags;
      // The later steps still run after an error and learn of it through this flag, so what was
      // meshed so far still reaches them.
      flags.error = rs.error || rs.input_error;
      flags.geometry = context;
      SL_final_passes(prod == 5 ? 0 : fixed, nn, xyz, ne, el, p, prod, &flags);
      SL_cone(nn, xyz, &surface, p, 1, ne, el, run_ho, &cone);
      if (p->flattening != 0) {
        int failed = flags.error;
        SL_project_new_nodes(*ne, *el, cone.nn0, *nn, *xyz, p, 0, context->projections, context->ngeo, context->geo,
                             &failed);
        // Nodes from nn0 on were just projected as new ones, so the count of original nodes is
        // lowered to match before the report.
        fixed = cone.nn0 < fixed ? cone.nn0 : fixed;
      }
      SL_quality(*xyz, *ne, *el, p, lp, output ? output->tessel : nullptr, *nn - fixed, &flags);
      if (context->summary) SL_mesh_summary(*xyz, *nn, *ne, *el, prod == 3 ? loop_il : lp);
      // The interpolation patch of a loop without four clear corners (a circle) folds, and the
      // elements with it: such a mesh is no success.
      if (p->flattening > 0 && !rs.error && !rs.input_error) {
        double largest = 0;
        const int folded = SL_folded_quads(*xyz, *ne, *el, &largest);
        if (folded) {
          SL_prnt(0,
                  "loop %d: the interpolation folded %d quadrilateral%s (largest corner angle %.1f degrees): "
                  "-interpolation needs a loop with four clear corners; mesh this loop without it\n",
                  prod == 3 ? loop_il : lp, folded, folded == 1 ? "" : "s", largest);
          rs.error = 6;
        }
      }
      if (p->keep_lines != 0) {
        // The kept lines are appended as two-node elements after the quality report and the
        // summary, so neither counts them. The local nef leaves the state of the passes unchanged.
        for (std::size_t k = 0; k + 1 < rs.kept_lines.size(); k += 2) {
          int pair[2] = {rs.kept_lines[k], rs.kept_lines[k + 1]};
          int nef = *ne;
          SL_insert_element(ne, el, &nef, 2, pair, *nn);
        }
      }
      {
        int nef = *ne;
        SL_interp_output(nn, xyz, ne, el, &nef, &surface, p);
      }
      if (rs.input_error || rs.error) result = 6;
      else if (result == 0 && flags.smoothing && !flags.bad_mesh) result = 7;
      else if (result == 0 && flags.bad_mesh) result = 8;
      if (rs.interrupted) result = 9;
      // The writers see an interruption as the ordinary error 6; the caller still receives 9.
      // Passing a copy also keeps the writers from changing the result.
      int code = result == 9 ? 6 : result;
      SL_output(output, *nn, *xyz, *ne, *el, prod == 3 ? loop_il : 1, prod == 3 ? loop_nl : 1, p, prod, &code);
      bool more = prod == 3 && loop_il < loop_nl && !rs.interrupted;
      // Must come before the next turn, which resets rs and would lose the pointer to its lines.
      release();
      if (!more) break;
    } while (true);
  } catch (const sl_stop&) {
    SL_output_abandon();
    SL_trigrid_close();
    release();
    if (full_range && !small_input) InterruptFinish(nullptr);
    throw;
  }
  SL_trigrid_close();
  if (full_range && !small_input) InterruptFinish(nullptr);
  return result;
}

namespace {

// Turns the exceptions of a run into a return code for both library entries. mes must not be null,
// even when no messages are collected, because *mes is read in either case.
int run_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes, int ngeo, int* geo,
             double ib1, double ib2, int nthreads, SL_context* context, bool collect, bool extended) {
  int code = 0;
  bool fatal = false;
  try {
    if (collect) SL_collect(90);
    if (*mes) {
      *mes = nullptr;
      SL_prnt(-2, "mes != NULL when calling SL_lite\n");
    }
    int prod = 1;
    // A negative first user value selects prod 5, which skips the passes and goes on to the final
    // ones. The sign is removed in the caller's own array: -0.5 comes back as 0.5.
    if (up && up[0] < 0) {
      prod = 5;
      up[0] = std::fabs(up[0]);
    }
    int nup = up ? 32 : 0;
    code = SL_mesh_loops(nullptr, nullptr, prod, nn, xyz, ne, el, 1, 1, lp, ho, nullptr, nup, up, ngeo, geo, ib1,
                         ib2, nthreads, context);
  } catch (const sl_stop& stop) {
    code = stop.code;
    fatal = true;
  }
  // A block of its own, so that the messages are handed over after a fatal stop too. A stop raised
  // in here does not replace an earlier nonzero code, and one that carries code 0 is reported as
  // 4.
  try {
    if (collect) {
      *mes = SL_collect(92);
      SL_collect(93);
    } else {
      std::fflush(stdout);
    }
  } catch (const sl_stop& stop) {
    fatal = true;
    if (code == 0) code = stop.code ? stop.code : 4;
  }
  // The extended entry folds all fatal stops into one value; the plain entry passes on the stop's
  // own code.
  if (extended && fatal) return SL_FATAL;
  return code;
}

}  // namespace

// Runs without geometry, over the full progress range, with a fresh context and no worker threads,
// so its passes are all serial.
int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes) {
  return run_lite(nn, xyz, ne, el, lp, ho, up, mes, 0, nullptr, 0, 1, 0, nullptr, true, false);
}

int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes, int ngeo, int* geo,
            double ib1, double ib2, int nthreads, SL_context* context, int collect) {
  return run_lite(nn, xyz, ne, el, lp, ho, up, mes, ngeo, geo, ib1, ib2, nthreads, context, collect != 0, true);
}

}  // namespace gridbrick
