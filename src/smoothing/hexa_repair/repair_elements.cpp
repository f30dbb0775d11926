// Tables, element creation and deletion, marks and the small shared callbacks of the repair passes.
#include "smoothing/hexa_repair/repair_elements.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "geoprim/point_ops.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "quality/hexa_quality.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

// LAPACK's single-precision solver for general linear systems. Arguments go by pointer and
// matrices are column-major; the factors overwrite a and the solution overwrites b.
extern "C" void sgesv_(const int* n, const int* nrhs, float* a, const int* lda, int* ipiv, float* b, const int* ldb,
                       int* info);

namespace gridbrick {

// Bit 0 of a corner number is its x side, bit 1 its y side and bit 2 its z side, so row [k][s]
// holds the corners whose bit k equals s: [1][1] is 2, 6, 3, 7, all with bit 1 set. Within a row,
// positions p ^ 1 and p ^ 2 are neighbours of p, the same coding the quad functions use.
const int hexa_face_corners[3][2][4] = {
    {{0, 2, 4, 6}, {1, 3, 5, 7}},
    {{0, 4, 1, 5}, {2, 6, 3, 7}},
    {{0, 1, 2, 3}, {4, 5, 6, 7}},
};

// The two ends of an edge differ in exactly one bit, the lower number first. The index divided by
// 4 gives the axis: edge 5 is (4, 6), differing in bit 1, which is y.
const int hexa_edge_corners[12][2] = {{0, 1}, {4, 5}, {2, 3}, {6, 7}, {0, 2}, {4, 6},
                                      {1, 3}, {5, 7}, {0, 4}, {2, 6}, {1, 5}, {3, 7}};

namespace {
// The counter serves one mesh at a time, recognised by its address, and has no lock, so elements
// must not be created on several threads at once.
const unstruct_mesh* g_numbered_mesh = nullptr;
int g_next_element = 0;
}  // namespace

// The first call for a mesh seeds the counter from the element count. With 10 elements present,
// the new one makes 11 and gets number 10, the next one 11.
int next_element_number(unstruct_mesh& mesh) {
  if (g_numbered_mesh != &mesh) {
    g_numbered_mesh = &mesh;
    // The store has already counted the element being numbered.
    g_next_element = mesh.n_elements(0) - 1;
    if (g_next_element < 0) g_next_element = 0;
  }
  return g_next_element++;
}

element* create_mesh_element(unstruct_mesh& mesh, int type, base_vertex* const* nodes, int family) {
  // The element has to exist before its number is drawn, because the seed in next_element_number
  // counts it.
  element* e = mesh.new_element(type);
  GB_ASSERT(e && "new_element");
  e->connect(nodes, next_element_number(mesh), family);
  e->set_mark(0);
  return e;
}

element* create_shell_element(unstruct_mesh& mesh, int type, base_vertex* const* nodes, int family) {
  element* e = create_mesh_element(mesh, type, nodes, family);
  e->set_extnum(-1);
  return e;
}

int delete_mesh_element(unstruct_mesh& mesh, element* e, const int* family_filter) {
  if (family_filter && e->id() != *family_filter) return e->id();
  // The vertices' element lists must lose the element before its storage goes back to the mesh.
  e->disconnect(0);
  mesh.free_element(e);
  return 0;
}

namespace {

// Which of lanes workers filters v's list: any split gives the same lists, this one spreads the
// vertices evenly.
int vertex_lane(const base_vertex* v, int lanes) {
  // The shift drops low address bits, which alignment tends to make equal; the multiplication
  // mixes the rest upwards, so the lane is taken from the upper half. A vertex gets the same lane
  // at each of its occurrences, which keeps its list with one worker.
  const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<int>((h >> 32) % static_cast<uint64_t>(lanes));
}

}  // namespace

void delete_mesh_elements(unstruct_mesh& mesh, const std::vector<element*>& elements, element_test_fn doomed,
                          void* user, int threads) {
  constexpr int k = max_nodes_unlinked_on_workers;
  const int n = static_cast<int>(elements.size());
  const int lanes = std::min(threads, max_enumerate_threads);
  bool on_workers = lanes > 1;
  // The nodes are copied first: a worker then empties the slots of its own vertices only and
  // never reads a slot another one writes.
  std::vector<base_vertex*> nodes;
  if (on_workers) {
    // Each element owns k consecutive slots, so chunks write to separate ranges; a triangle fills
    // three slots and leaves null in the fourth.
    resize_on_touched_pages(nodes, static_cast<std::size_t>(n) * k, threads);
    std::atomic<bool> too_many{false};
    std::atomic<uint32_t> types{0};
    auto copy = [&](int first, int end) {
      uint32_t seen = 0;
      for (int i = first; i < end; ++i) {
        const element* e = elements[static_cast<std::size_t>(i)];
        const int m = e->n_verts();
        // A single element with more than four nodes sends the whole list down the one-at-a-time
        // path, since its further nodes have no slot.
        if (m > k) too_many.store(true, std::memory_order_relaxed);
        seen |= 1u << (static_cast<unsigned>(e->type()) & 31u);
        for (int j = 0; j < k; ++j) nodes[static_cast<std::size_t>(i) * k + j] = j < m ? e->vert(j) : nullptr;
      }
      types.fetch_or(seen, std::memory_order_relaxed);
    };
    enumerate_chunks(n, 4096, threads, copy);
    on_workers = !too_many.load();
    // A hook that watches a disconnection may read the lists as one deletion after another
    // leaves them: those deletions stay one at a time.
    for (int t = 0; t < 32 && on_workers; ++t)
      if (types.load() & (1u << t)) on_workers = std_mesh_disconnect_unwatched(t);
  }
  if (!on_workers) {
    for (element* e : elements) (void)delete_mesh_element(mesh, e, nullptr);
    return;
  }
  // Each lane counts the doomed slots of each of its vertices (its corners sorted), so a walk
  // ends at the last of them: new elements are linked first, and the doomed are often the newest.
  auto filter = [&](int first, int end) {
    std::vector<base_vertex*> mine;
    for (int lane = first; lane < end; ++lane) {
      mine.clear();
      for (base_vertex* v : nodes)
        if (v && vertex_lane(v, lanes) == lane) mine.push_back(v);
      // Sorting brings the repeats of a vertex together. A vertex on three doomed quads appears
      // three times, and that run length is the number of removals after which its list walk can
      // stop.
      std::sort(mine.begin(), mine.end(), std::less<base_vertex*>());
      for (std::size_t a = 0; a < mine.size();) {
        std::size_t b = a;
        while (b < mine.size() && mine[b] == mine[a]) ++b;
        unlink_picked_elements(mine[a], doomed, user, static_cast<int>(b - a));
        a = b;
      }
    }
  };
  enumerate_chunks(lanes, 1, threads, filter);
  // Freeing waits until the lanes are done, because the list walks and the doomed test still look
  // at these elements. It runs on the calling thread, in list order.
  for (element* e : elements) mesh.free_element(e);
}

void clear_element_mark(element* e, void* family) {
  if (!family || e->id() == *static_cast<const int*>(family)) e->set_mark(0);
}

void set_element_mark(element* e, void* minimum) {
  // An element below the minimum keeps the mark it had; it is not set to 0.
  if (minimum && e->number() < *static_cast<const int*>(minimum)) return;
  e->set_mark(1);
}

void clear_element_marks(unstruct_mesh& mesh, int type) { mesh.enumerate_elements(type, clear_element_mark, nullptr, 1); }

void clear_vertex_mark(base_vertex* v, void*) { v->set_mark(0); }
void set_vertex_mark(base_vertex* v, void*) { v->set_mark(1); }

// Unlike set_vertex_mark this also writes 0, so no clearing is needed before it. With a lowest
// dimension of 1, vertices of dimension 1 and 2 get mark 1, those of 0 and 3 get 0.
int mark_surface_vertex(base_vertex* v, const int* lowest_dim) {
  const int d = v->dim();
  const int lowest = lowest_dim ? *lowest_dim : 0;
  v->set_mark(d <= 2 && d >= lowest ? 1 : 0);
  return d;
}

void clear_vertex_marks(unstruct_mesh& mesh) { mesh.enumerate_vertices(clear_vertex_mark, nullptr, 1); }

void delete_marked_element(element* e, void* pass) {
  if (e->mark() == 0) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  delete_mesh_element(*p->mesh, e, nullptr);
  ++p->count;
}

void delete_unmarked_element(element* e, void* pass) {
  if (e->mark() != 0) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  delete_mesh_element(*p->mesh, e, nullptr);
  ++p->count;
}

// The pass must carry a pointer to the int value, which the assertion checks. The match is exact,
// so a value of 0 deletes the unmarked elements.
void delete_element_if_mark(element* e, void* pass) {
  repair_pass* p = static_cast<repair_pass*>(pass);
  GB_ASSERT(p && p->data && "data");
  if (e->mark() != *static_cast<const int*>(p->data)) return;
  delete_mesh_element(*p->mesh, e, nullptr);
  ++p->count;
}

void mark_elements_at_boundary_vertex(base_vertex* v, const int* value) {
  if (v->dim() == 3) return;
  const int m = value ? *value : 1;
  element* e;
  // The walk carries both the element and the slot index from one step to the next and ends when
  // the element comes back null.
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) e->set_mark(m);
}

void fix_element_orientation(element* e, void*) { (void)e->fix_orientation(1); }

void delete_volume_elements_on_face(unstruct_mesh& mesh, element* shell, const int* family) {
  if (shell->topo_dim() != 2) return;
  if (family && shell->id() != *family) return;
  element* found[4] = {};
  // The search is complete before the first deletion, so the vertex lists do not change under it.
  // The dimension test keeps the shell itself and any other shell on the same vertices.
  const int n = find_incident_elements(shell->n_verts(), shell->verts(), 4, found, nullptr);
  for (int i = 0; i < n && i < 4; ++i)
    if (found[i]->topo_dim() == 3) delete_mesh_element(mesh, found[i], nullptr);
}

// This is the area of the triangle formed by the corner and its two neighbours: 0.5 for a unit
// square.
double quad_corner_measure(int corner, const vec3 p[4]) {
  const vec3 a = p[corner ^ 1] - p[corner], b = p[corner ^ 2] - p[corner];
  return 0.5 * a.cross(b).length();
}

// The answer lies between 0 and pi and does not tell the side: a reflex corner of 200 degrees
// reads as 160. Edges (1, 0, 0) and (-1, 1, 0) give a cosine of -0.707 and so 135 degrees.
double quad_corner_angle(const vec3 p[4], int c) {
  const vec3 a = p[c ^ 1] - p[c], b = p[c ^ 2] - p[c];
  double ua[3], ub[3];
  (void)vec3_normalize_flt_tol(a.pt, ua);
  (void)vec3_normalize_flt_tol(b.pt, ub);
  double d = ua[0] * ub[0] + ua[1] * ub[1] + ua[2] * ub[2];
  if (d > 1.0) d = 1.0;
  if (d < -1.0) d = -1.0;
  return std::acos(d);
}

void element_positions(const element* e, vec3* out) {
  const int n = e->n_verts() < 8 ? e->n_verts() : 8;
  for (int i = 0; i < n; ++i) e->vert(i)->get_double(out[i]);
}

namespace {

int shell_count(const base_vertex* v) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 2) ++n;
  return n;
}

}  // namespace

// With three or four such corners the answer is 0, although out already holds the first two. So
// out may be read only after a non-zero answer.
int find_three_shell_corners(const element* quad, int out[2], int allow_one) {
  int found = 0;
  for (int c = 0; c < 4; ++c) {
    if (shell_count(quad->vert(c)) != 3) continue;
    if (found < 2) out[found] = c;
    ++found;
  }
  if (found == 2) return 2;
  if (found == 1 && allow_one) {
    // The opposite corner differs in both bits: 1 is paired with 2, 0 with 3.
    out[1] = out[0] ^ 3;
    return 1;
  }
  return 0;
}

double hexa_det_ratio(const vec3 p[8]) { return hexa_jacobian_ratio(p); }

// Expanding |p - c|^2 = r^2 gives 2 p . (-c) + (|c|^2 - r^2) = -|p|^2, which is linear in four
// unknowns. The solution therefore holds -c in b[0] to b[2] and |c|^2 - r^2 in b[3].
int sphere_through_points(const double p[4][3], double centre[3], double* radius) {
  // Column-major 4x4 matrix of rows (2x, 2y, 2z, 1); right side -(x^2 + y^2 + z^2).
  float a[16], b[4];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) a[k * 4 + i] = float(2.0 * p[i][k]);
    a[12 + i] = 1.0f;
    b[i] = float(-(p[i][0] * p[i][0] + p[i][1] * p[i][1] + p[i][2] * p[i][2]));
  }
  const int n = 4, nrhs = 1, lda = 4, ldb = 4;
  int ipiv[4], info = 0;
  sgesv_(&n, &nrhs, a, &lda, ipiv, b, &ldb, &info);
  // Four points in one plane make the matrix singular, which the solver reports through a non-zero
  // info.
  if (info != 0) return 1;
  // |c|^2 minus b[3] leaves r^2. For (1, 0, 0), (-1, 0, 0), (0, 1, 0) and (0, 0, 1) the solution
  // is (0, 0, 0, -1), so the radius is 1 and the centre the origin.
  const double r2 = double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2] - double(b[3]);
  // Written as a negation so that a NaN is refused too.
  if (!(r2 > 0.0)) return 1;
  *radius = std::sqrt(r2);
  for (int k = 0; k < 3; ++k) centre[k] = -double(b[k]);
  return 0;
}

void* clear_pointer_alt(void* record) {
  *static_cast<void**>(record) = nullptr;
  return record;
}

}  // namespace gridbrick
