// Shell node records of the surface smoother: triangle counts kept by the hooks, the closed-ring
// bit, the 200-triangle limit, the saturating count, the Laplace candidates and worker counts,
// the residual, and a session that leaves nothing behind.
#include "smoothing/smooth/shell_nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

// Checks the per-node shell records on small triangle fans, where the number of triangles at each
// node is known from the way the fan is built. Some tests call setup_shell_node on the centre and
// remove the record by hand. Others open a shell_smooth_session, which makes the records, keeps
// them up to date as triangles are connected and disconnected, and clears them when it leaves
// scope. Printed text is appended to one static string, so it has to be cleared before a run whose
// output is compared.
std::string& log_text() {
  static std::string log;
  return log;
}

// Has the printf signature that shell_printer needs. The buffer keeps at most 511 characters of a
// message, while the returned length is that of the whole text.
int capture(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log_text() += buf;
  return n;
}

base_vertex* vertex(std_mesh& m, double x, double y, int dim) {
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(x, y, 0));
  v->set_dim(dim);
  return v;
}

// Connecting is what triggers the session's hooks, so a call made while a session is open changes
// the counts at a, b and c.
element* triangle(std_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c) {
  element* e = m.new_element(TRI_3);
  base_vertex* n[3] = {a, b, c};
  e->connect(n, e->number(), 1);
  return e;
}

// A fan of n triangles around a centre node (dimension 2); closed when the rim closes.
struct fan {
  std_mesh mesh;
  base_vertex* centre;
  std::vector<base_vertex*> rim;
  std::vector<element*> tris;
  fan(int n, bool closed) {
    centre = vertex(mesh, 0, 0, 2);
    // An open fan needs one rim node more than it has triangles: 5 triangles use 6 rim nodes,
    // while 6 closed ones also use 6.
    const int rim_nodes = closed ? n : n + 1;
    for (int i = 0; i < rim_nodes; ++i) {
      // An open fan of 5 puts its 6 rim nodes 60 degrees apart and leaves the wedge between the
      // last and the first empty.
      const double a = 2 * 3.14159265358979 * i / (closed ? n : n + 1);
      rim.push_back(vertex(mesh, std::cos(a), std::sin(a), 1));
    }
    // The modulo matters only for a closed rim: with n = 6 the last triangle joins rim[5] to
    // rim[0]. With 5 open ones the last joins rim[4] to rim[5] and nothing wraps.
    for (int i = 0; i < n; ++i) tris.push_back(triangle(mesh, centre, rim[i], rim[(i + 1) % rim_nodes]));
  }
};

int nodes_with_data(std_mesh& m) {
  int n = 0;
  (void)m.enumerate_vertices([](base_vertex* v, void* u) { *static_cast<int*>(u) += shell_node(v) != nullptr; }, &n);
  return n;
}

TEST(ShellNodes, SetUpCountsTrianglesAndJudgesTheRing) {
  struct ring_case {
    int n;
    bool closed;
    bool expect_closed;
  };
  for (const ring_case c : {ring_case{6, true, true}, ring_case{5, false, false}}) {
    SCOPED_TRACE(c.n);
    fan f(c.n, c.closed);
    setup_shell_node(f.centre, nullptr);
    ASSERT_NE(shell_node(f.centre), nullptr);
    EXPECT_EQ(shell_node(f.centre)->triangles(), c.n);
    EXPECT_EQ((shell_node(f.centre)->flags & SHELL_NODE_CLOSED) != 0, c.expect_closed);
    remove_shell_node_data(f.centre, nullptr);
  }
  // Volume nodes and nodes at a frozen type get no record.
  fan f(4, true);
  f.centre->set_dim(3);
  setup_shell_node(f.centre, nullptr);
  EXPECT_EQ(shell_node(f.centre), nullptr);
  // Back to dimension 2, so that only the frozen type can account for the missing record below.
  f.centre->set_dim(2);
  element_selector frozen;
  frozen.freeze_type(TRI_3);
  setup_shell_node(f.centre, &frozen);
  EXPECT_EQ(shell_node(f.centre), nullptr);
}

TEST(ShellNodes, TwoHundredFiftyTrianglesPrintOnceAndCountTwoHundred) {
  fan f(250, true);
  log_text().clear();
  // The printer is a global, so it is put back right after the one call that should print.
  const printer_fn saved = shell_printer;
  shell_printer = capture;
  setup_shell_node(f.centre, nullptr);
  shell_printer = saved;
  // Equality with a single line also shows that the 50 triangles over the limit do not each print
  // a message.
  EXPECT_EQ(log_text(), "maximum number of triangles exceeeded\n");
  EXPECT_EQ(shell_node(f.centre)->triangles(), 200);
  EXPECT_EQ(shell_node(f.centre)->flags & SHELL_NODE_CLOSED, 0u) << "judged on the first 200: an open fan";
  remove_shell_node_data(f.centre, nullptr);
}

TEST(ShellNodes, TheTriangleCountSaturatesBelowTheClosedBit) {
  shell_node_data d;
  // 1023 is the largest value ten bits can hold. One more must leave it there and not carry into
  // the closed bit, which shares the flags word; a negative count becomes 0.
  d.set_triangles(1023);
  d.set_triangles(d.triangles() + 1);
  EXPECT_EQ(d.triangles(), 1023);
  EXPECT_EQ(d.flags & SHELL_NODE_CLOSED, 0u);
  d.set_triangles(-1);
  EXPECT_EQ(d.triangles(), 0);
}

TEST(ShellNodes, SessionHooksFollowEditsAndNothingStaysAfterIt) {
  fan f(6, true);
  shell_smooth_opts opts;
  {
    shell_smooth_session session(f.mesh, opts, false);
    ASSERT_NE(shell_node(f.centre), nullptr);
    EXPECT_EQ(shell_node(f.centre)->triangles(), 6);
    EXPECT_EQ(shell_node(f.rim[0])->triangles(), 2);
    // Joins rim nodes 0, 2 and 4, so rim[0] goes from 2 triangles to 3 while rim[1] keeps its 2.
    triangle(f.mesh, f.rim[0], f.rim[2], f.rim[4]);
    EXPECT_EQ(shell_node(f.rim[0])->triangles(), 3);
    // This triangle holds the centre, rim[0] and rim[1]: the centre drops from 6 to 5 and rim[1]
    // from 2 to 1. The next one, tris[1], is the last at rim[1].
    f.tris[0]->disconnect(0);
    EXPECT_EQ(shell_node(f.centre)->triangles(), 5);
    EXPECT_EQ(shell_node(f.rim[1])->triangles(), 1);
    f.tris[1]->disconnect(0);
    EXPECT_EQ(shell_node(f.rim[1]), nullptr) << "no triangle left: the record goes";
  }
  EXPECT_EQ(nodes_with_data(f.mesh), 0);
  EXPECT_FALSE(has_update_on_connect(TRI_3, shell_triangle_connected, 0));
  EXPECT_FALSE(has_update_on_connect(TRI_3, shell_triangle_disconnected, 1));
  try {
    // Unwinding destroys the session before the handler is entered, so the checks after the try
    // block see the mesh as the destructor left it.
    shell_smooth_session session(f.mesh, opts, false);
    throw std::runtime_error("a pass failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(nodes_with_data(f.mesh), 0) << "cleared on the way out of an exception too";
  EXPECT_FALSE(has_update_on_connect(TRI_3, shell_triangle_connected, 0));
}

TEST(ShellNodes, SelectionCountMarksNodesOfSmoothShellsOnly) {
  fan f(4, true);
  shell_smooth_opts opts;
  shell_smooth_session session(f.mesh, opts, false);
  element_selector floating;
  floating.float_type(TRI_3);
  shell_selection_count none;
  // With TRI_3 floating, the callback must neither count a triangle nor mark its nodes. The second
  // count leaves the selector at its default and takes all 4.
  none.selector = &floating;
  (void)f.mesh.enumerate_elements(TRI_3, count_selected_shell, &none);
  EXPECT_EQ(none.count.load(), 0);
  EXPECT_EQ(shell_node(f.centre)->flags & SHELL_NODE_SELECTED, 0u);
  shell_selection_count all;
  (void)f.mesh.enumerate_elements(TRI_3, count_selected_shell, &all);
  EXPECT_EQ(all.count.load(), 4);
  EXPECT_NE(shell_node(f.centre)->flags & SHELL_NODE_SELECTED, 0u);
  EXPECT_EQ(shell_node_is_fixed(f.centre, nullptr), 0);
  // The selected bit is still set here, so the selector alone makes the node fixed. The last check
  // is the reverse: no selector, but the bit cleared.
  EXPECT_EQ(shell_node_is_fixed(f.centre, &floating), 1) << "no element in mode smooth";
  clear_shell_node_selection(f.centre, nullptr);
  EXPECT_EQ(shell_node_is_fixed(f.centre, nullptr), 1) << "not selected";
}

TEST(ShellNodes, LaplaceCandidatesAndWorkers) {
  fan f(4, true);
  shell_smooth_opts opts;
  shell_smooth_session session(f.mesh, opts, false);
  // The count has to run first because it sets the selected bit; without that bit the centre would
  // be fixed whatever elements it has.
  shell_selection_count all;
  (void)f.mesh.enumerate_elements(TRI_3, count_selected_shell, &all);
  // Three bars at a node, or a hexahedron, fix it.
  element* bars[3];
  for (int i = 0; i < 3; ++i) {
    bars[i] = f.mesh.new_element(BAR_2);
    base_vertex* n[2] = {f.centre, f.rim[static_cast<std::size_t>(i)]};
    bars[i]->connect(n, bars[i]->number(), 1);
  }
  EXPECT_EQ(shell_node_is_fixed(f.centre, nullptr), 1);
  // Two bars remain at the centre, which is not enough to fix it.
  bars[2]->disconnect(0);
  EXPECT_EQ(shell_node_is_fixed(f.centre, nullptr), 0);
  struct worker_case {
    int candidates, nproc, workers;
  };
  // Few candidates get one worker even on 8 processors, 1000 on 4 use all 4, and 5000 on 64 stop
  // at 16. No candidates still gives 1, not 0.
  for (const worker_case c : {worker_case{150, 8, 1}, worker_case{5000, 64, 16}, worker_case{99, 4, 1},
                              worker_case{1000, 4, 4}, worker_case{0, 8, 1}}) {
    EXPECT_EQ(laplace_worker_count(c.candidates, c.nproc), c.workers) << c.candidates << " at " << c.nproc;
  }
}

TEST(ShellNodes, ResidualIsOneFirstThenScaledByIt) {
  // Pass 0 sets the scale through the pointer and returns 1. With 0.2 moved first, 0.1 in the next
  // pass gives 0.1 / 0.2 = 0.5, so the same variable must be handed to every pass of a run.
  double scale = 1.0;
  EXPECT_DOUBLE_EQ(laplace_residual(0, 0.2, &scale), 1.0);
  EXPECT_DOUBLE_EQ(laplace_residual(1, 0.1, &scale), 0.5);
  double unscaled = 1.0;
  EXPECT_DOUBLE_EQ(laplace_residual(0, 0.0, &unscaled), 1.0);
  EXPECT_DOUBLE_EQ(laplace_residual(1, 0.3, &unscaled), 0.3) << "nothing moved first: the scale stays 1";
}

}  // namespace
}  // namespace gridbrick
