// Opaque-face decisions (weighted face centres, circumcentre ends, segment hits, the projection
// check) and the driver that decides on workers and creates on the calling thread.
#include "cutter/opaque_faces.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/tet_arrays.h"
#include "geometry/line_hits.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/thin_cut.h"
#include "geoprim/coords.h"
#include "mesh/element.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Finds the tetrahedron faces that a model surface passes through and turns them into mesh faces
// with a family number. compute_opaque_faces gathers the surface nodes, stores the family of the
// dim 2 ones in their marks, and then has workers visit the faces around the nodes. For a face,
// is_opaque runs a segment to either side and takes the family from the surfaces hit. Workers
// write to the list of their own node and share the two atomics here. The marks must be complete
// before the face pass reads them.
std::atomic<int> g_overlap{0};
// Reset at the start of a run and raised by the workers; it keeps its value afterwards, so
// opaque_undecided_count answers for the last run.
std::atomic<int> g_undecided{0};

// A worker's verdict, held back until the calling thread creates the face, so the mesh gains no
// faces while other workers are still testing.
struct decided_face {
  base_vertex* nodes[3];
  int family;
};

// Widens to double before subtracting, so small differences between large coordinates are not
// rounded again to float.
void sub(const float* a, const float* b, double* out) {
  for (int d = 0; d < 3; ++d) out[d] = double(a[d]) - double(b[d]);
}


void cross3(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float distf(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The circumcentre of three face nodes and a fourth point; the point itself for a flat tetrahedron.
void circumcentre(const float f[3][3], const float o[3], float out[3]) {
  // The fourth point is taken as the origin: the rows are the face nodes relative to it, and the
  // centre found is an offset that is added back at the end.
  double m[9];
  for (int r = 0; r < 3; ++r)
    for (int d = 0; d < 3; ++d) m[3 * r + d] = double(f[r][d]) - double(o[d]);
  vec3 c;
  double radius = 0.0, det = 0.0;
  if (tet_circumsphere(m, c, radius, det) != 0) {
    std::copy(o, o + 3, out);
    return;
  }
  for (int d = 0; d < 3; ++d) out[d] = float(double(o[d]) + c.pt[d]);
}

// Gives the one tetrahedron on the triangle and its node off the triangle. Elements of other types
// on the same nodes are passed over; with no tetrahedron, or with two, the side is ambiguous and
// the result is null.
element* single_tet_on(base_vertex* const n[3], base_vertex** apex) {
  element* found[4];
  const int k = find_incident_elements_triangle(const_cast<base_vertex**>(n), 4, found);
  element* tet = nullptr;
  int tets = 0;
  for (int i = 0; i < std::min(k, 4); ++i)
    if (found[i]->type() == TETRA_4) {
      tet = found[i];
      ++tets;
    }
  if (tets != 1) return nullptr;
  *apex = nullptr;
  for (int l = 0; l < 4; ++l) {
    base_vertex* v = tet->vert(l);
    if (v != n[0] && v != n[1] && v != n[2]) *apex = v;
  }
  return *apex ? tet : nullptr;
}

}  // namespace

// A mark from 1 to 126 is taken as the cached family; any other mark means projecting the node
// onto the surfaces. family_cache_job clamps what it stores, so family 200 becomes 127 and an
// unknown family (-1) becomes 0, and both lead back to the full projection here. Returns -1 when
// no surface is found.
int vertex_family(base_vertex* v) {
  if (v->mark() >= 1 && v->mark() <= 126) return v->mark();
  float p[3], foot[3], normal[3];
  v->get_single(p);
  int id = -1;
  if (!pj_project_to_surfaces_f(p, FLT_MAX, foot, normal, &id) || id < 0) return -1;
  return pj_surface_family(id);
}

// Compares the signed heights of both opposite nodes over the face plane. Equal signs are reported
// only if the smaller height exceeds 1% of the larger: heights 10 and 0.05 pass as nearly flat, 10
// and 0.5 are an overlap. A height of zero passes.
int check_face_orientation(base_vertex* const face[3], base_vertex* p, base_vertex* q, const element* t0,
                           const element* t1) {
  float A[3], B[3], D[3], P[3], Q[3];
  face[0]->get_single(A);
  face[1]->get_single(B);
  face[2]->get_single(D);
  p->get_single(P);
  q->get_single(Q);
  double ab[3], ad[3], n[3], ap[3], aq[3];
  sub(B, A, ab);
  sub(D, A, ad);
  cross3(ab, ad, n);
  sub(P, A, ap);
  sub(Q, A, aq);
  const double s = dot(n, ap), t = dot(n, aq);
  if (s * t > 0.0 && std::min(std::fabs(s), std::fabs(t)) > 0.01 * std::max(std::fabs(s), std::fabs(t))) {
    myprintf("orientation error near %f %f %f:\n", double(A[0]), double(A[1]), double(A[2]));
    myprintf("between cells %d and %d\n", t0->number(), t1->number());
    g_overlap = 1;
    return 1;
  }
  return 0;
}

// Builds one segment per side from a weighted face centre to the opposite node or the
// circumcentre, intersects them with the surfaces, and then refines the family by projecting the
// centroid. Without the periodic flag opposite0 must be given, while opposite1 may be null. The
// family is written only for FACE_OPAQUE.
int is_opaque(base_vertex* const face[3], base_vertex* opposite0, base_vertex* opposite1, int periodic, int* family,
              int debug) {
  const cutter_state& st = the_cutter_state();
  // Row 0 is the face as passed, row 1 its periodic copy. A node without a twin stands for itself,
  // and without the periodic flag both rows are the same.
  base_vertex* copy[2][3];
  for (int j = 0; j < 3; ++j) {
    copy[0][j] = face[j];
    copy[1][j] = periodic && face[j]->ptwin() ? face[j]->ptwin() : face[j];
  }
  base_vertex* opp[2] = {opposite0, opposite1};
  // The opposite nodes passed in are replaced here: each copy of the face must have exactly one
  // tetrahedron, whose apex becomes that side's opposite node.
  if (periodic) {
    for (int s = 0; s < 2; ++s)
      if (!single_tet_on(copy[s], &opp[s])) {
        myprintf("internal error in is_opaque\n");
        return FACE_UNDECIDED;
      }
  }
  float node[2][3][3], o[2][3];
  for (int s = 0; s < 2; ++s)
    for (int j = 0; j < 3; ++j) copy[s][j]->get_single(node[s][j]);
  for (int s = 0; s < 2; ++s)
    if (opp[s]) opp[s]->get_single(o[s]);
  float dj[3];
  for (int j = 0; j < 3; ++j) {
    dj[j] = FLT_MAX;
    for (int s = 0; s < 2; ++s)
      if (opp[s]) dj[j] = std::min(dj[j], distf(node[s][j], o[s]));
  }
  if (!opp[1]) {
    // The mirror of the one opposite node in the face's plane stands in for the missing side.
    double ab[3], ad[3], n[3], ap[3];
    sub(node[1][1], node[1][0], ab);
    sub(node[1][2], node[1][0], ad);
    cross3(ab, ad, n);
    // For a face without area the normal stays zero, so h is 0 and the mirrored point equals the
    // opposite node. Otherwise a node at height 2 is mirrored to height -2.
    const double len = std::sqrt(dot(n, n));
    if (len > 0.0)
      for (double& x : n) x /= len;
    sub(o[0], node[1][0], ap);
    const double h = dot(ap, n);
    for (int d = 0; d < 3; ++d) o[1][d] = float(double(o[0][d]) - 2.0 * h * n[d]);
  }
  // Slots 0 and 1 hold the two sides; slots 2 and 3 are used in the periodic case for the same
  // segments moved by the transform.
  float start[4][3], end[4][3];
  // Inverse-distance weights without a division: distances 1, 2, 4 give 8, 4, 2, so the nearest
  // node counts 8/14. One zero distance puts the start on that node; two make the sum zero, and
  // the plain average is used instead.
  const double w[3] = {double(dj[1]) * dj[2], double(dj[2]) * dj[0], double(dj[0]) * dj[1]};
  const double wsum = w[0] + w[1] + w[2];
  int restrict_family = -1;
  for (int s = 0; s < 2; ++s) {
    for (int d = 0; d < 3; ++d) {
      double acc = 0.0;
      for (int j = 0; j < 3; ++j) acc += w[j] * node[s][j][d];
      start[s][d] = wsum > 0.0 ? float(acc * (1.0 / wsum)) : (node[s][0][d] + node[s][1][d] + node[s][2][d]) / 3.0f;
    }
    base_vertex* O = opp[s];
    bool to_node = !O || O->dim() == 3;
    if (!to_node && O->dim() == 2) {
      // The common family of the face's dim 2 nodes: -2 while none has been seen, -1 once they
      // disagree or one is unknown. Only a known common family can form a thin cut with the
      // opposite node, which then ends the segment and limits all segments to its own family.
      int g = -2;
      for (int j = 0; j < 3; ++j) {
        if (copy[s][j]->dim() != 2) continue;
        const int fj = vertex_family(copy[s][j]);
        if (g == -2)
          g = fj;
        else if (g != fj)
          g = -1;
      }
      const int f = vertex_family(O);
      if (g >= 0 && pj_is_thin_cut(g, f)) {
        to_node = true;
        restrict_family = f;
      }
    }
    if (to_node) {
      if (debug) myprintf("opposite\n");
      std::copy(o[s], o[s] + 3, end[s]);
    } else {
      circumcentre(node[s], o[s], end[s]);
    }
  }
  int n_seg = 2;
  if (periodic) {
    for (int s = 0; s < 2; ++s) {
      const float* a = start[s];
      const float* b = start[1 - s];
      float fwd[3], inv[3];
      for (int r = 0; r < 3; ++r) {
        fwd[r] = st.periodic_rotation[3 * r] * a[0] + st.periodic_rotation[3 * r + 1] * a[1] +
                 st.periodic_rotation[3 * r + 2] * a[2] + st.periodic_translation[r];
        inv[r] = st.inverse_rotation[3 * r] * a[0] + st.inverse_rotation[3 * r + 1] * a[1] +
                 st.inverse_rotation[3 * r + 2] * a[2] + st.inverse_translation[r];
      }
      // The twin relation does not say which way the period runs, so both directions are tried and
      // the one bringing this start closer to the other side's start is used for the whole
      // segment.
      const bool forward = distf(fwd, b) < distf(inv, b);
      const float* R = forward ? st.periodic_rotation : st.inverse_rotation;
      const float* t = forward ? st.periodic_translation : st.inverse_translation;
      for (int k = 0; k < 2; ++k) {
        const float* p = k ? end[s] : start[s];
        float* q = k ? end[s + 2] : start[s + 2];
        for (int r = 0; r < 3; ++r) q[r] = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + t[r];
      }
    }
    n_seg = 4;
  }
  float extent = 0.0f;
  for (int d = 0; d < 3; ++d) {
    const float lo = std::min({node[0][0][d], node[0][1][d], node[0][2][d]});
    const float hi = std::max({node[0][0][d], node[0][1][d], node[0][2][d]});
    extent = std::max(extent, hi - lo);
  }
  // The tolerance scales with the face: 0.1% of its largest coordinate extent, so an extent of 2
  // gives 0.002.
  const float tol = extent * 0.001f;
  if (debug) myprintf("toler: %f\n", double(tol));
  int candidate = -1;
  float reference = 0.0f;
  int excluded[10];
  int n_excluded = 0;
  for (int s = 0; s < n_seg; ++s) {
    float params[10], misses[10];
    int ids[10];
    int n;
    if (restrict_family >= 0) {
      // Only the surfaces of the restricting family: every other family is excluded.
      std::vector<int> others;
      for (int f = 1; f <= family_max_number(); ++f)
        if (f != restrict_family) others.push_back(f);
      n = pj_intersect_segment_families(start[s], end[s], tol, int(others.size()), others.data(), params, ids);
    } else {
      n = pj_intersect_segment_surfaces(start[s], end[s], tol, params, ids, misses);
    }
    if (debug)
      myprintf("%.10f %.10f %.10f %.10f %.10f %.10f\n", double(start[s][0]), double(start[s][1]), double(start[s][2]),
               double(end[s][0]), double(end[s][1]), double(end[s][2]));
    for (int h = 0; h < std::min(n, 10); ++h) {
      if (params[h] < -0.001f || ids[h] < 0) continue;
      const int fam = pj_surface_family(ids[h]);
      // The first hit sets the candidate, which carries over to the following segments. Another
      // family within 0.01 of its parameter competes, and the smaller number wins: with family 7
      // at 0.500, a hit of family 3 at 0.505 makes 3 the candidate and puts 7 on the excluded
      // list. A hit of family 3 at 0.9 would change nothing.
      if (candidate < 0) {
        candidate = fam;
        reference = params[h];
      } else if (fam != candidate && std::fabs(params[h] - reference) < 0.01f) {
        const int larger = std::max(fam, candidate);
        bool seen = false;
        for (int i = 0; i < n_excluded; ++i)
          if (excluded[i] == larger) seen = true;
        if (!seen && n_excluded < 10) excluded[n_excluded++] = larger;
        if (fam < candidate) {
          candidate = fam;
          reference = params[h];
        }
      }
    }
  }
  if (candidate < 0) return FACE_CLEAR;
  float c[3], R = 0.0f;
  for (int d = 0; d < 3; ++d) c[d] = (node[0][0][d] + node[0][1][d] + node[0][2][d]) * 0.3333333333333333f;
  // The farthest node from the centroid sets the search radius, so a surface beyond the size of
  // the face cannot change the family.
  for (int j = 0; j < 3; ++j) R = std::max(R, distf(c, node[0][j]));
  float foot[3], sn[3];
  int sid = -1;
  int got;
  if (restrict_family >= 0)
    got = pj_project_to_families_f(1, &restrict_family, c, R, foot, sn, &sid);
  else
    got = pj_project_to_surfaces_f(c, R, foot, sn, &sid);
  if (got && sid >= 0) {
    const int fam = pj_surface_family(sid);
    bool ex = false;
    for (int i = 0; i < n_excluded; ++i)
      if (excluded[i] == fam) ex = true;
    double ab[3], ad[3], n[3];
    sub(node[0][1], node[0][0], ab);
    sub(node[0][2], node[0][0], ad);
    cross3(ab, ad, n);
    const double sd[3] = {sn[0], sn[1], sn[2]};
    const double ln = std::sqrt(dot(n, n)), ls = std::sqrt(dot(sd, sd));
    // The face is already opaque here; only its family can change. The surface nearest the
    // centroid takes over unless it lost a tie above or is tilted more than about 45 degrees
    // against the face. The absolute value makes the direction of either normal irrelevant.
    if (!ex && ln > 0.0 && ls > 0.0 && std::fabs(dot(n, sd)) / (ln * ls) > 0.707) candidate = fam;
  }
  *family = candidate;
  return FACE_OPAQUE;
}

namespace {

// decided[i] belongs to verts[i]. Since a worker fills just the slot of its own node, the lists
// need no lock.
struct opaque_job {
  std::vector<base_vertex*> verts;
  std::vector<std::vector<decided_face>> decided;
};

struct face_ctx {
  std::vector<decided_face>* out;
};

// The orientation check comes before the dim filter, so faces with interior nodes are checked too.
// After it, a single dim 3 node rules the face out, as such a node is not on a surface.
void face_test(base_vertex* const nodes[3], element* const tets[2], base_vertex* const apex[2], int across, void* value) {
  auto* ctx = static_cast<face_ctx*>(value);
  if (tets[1] && !across) (void)check_face_orientation(nodes, apex[0], apex[1], tets[0], tets[1]);
  for (int j = 0; j < 3; ++j)
    if (nodes[j]->dim() == 3) return;
  int family = 0;
  const int r = is_opaque(nodes, apex[0], apex[1], across, &family, 0);
  if (r == FACE_UNDECIDED) {
    ++g_undecided;
    return;
  }
  if (r == FACE_OPAQUE) ctx->out->push_back(decided_face{{nodes[0], nodes[1], nodes[2]}, family});
}

void vertex_job(void* item, void* user) {
  auto* job = static_cast<opaque_job*>(user);
  // The slot follows from the item's address, which is why items must point into job->verts itself
  // and not into a copy.
  const std::size_t slot = std::size_t(static_cast<base_vertex**>(item) - job->verts.data());
  face_ctx ctx{&job->decided[slot]};
  enumerate_vertex_faces(job->verts[slot], &face_test, 1, &ctx);
}

void family_cache_job(void* item, void*) {
  base_vertex* v = *static_cast<base_vertex**>(item);
  if (v->dim() != 2) return;
  // Cleared first, because vertex_family would otherwise return an old mark as the family.
  v->set_mark(0);
  const int f = vertex_family(v);
  v->set_mark(std::max(0, std::min(f, 127)));
}

void collect_surface_vertex(base_vertex* v, void* u) {
  if (v->first() && v->dim() <= 2) static_cast<std::vector<base_vertex*>*>(u)->push_back(v);
}

}  // namespace

int compute_opaque_faces(smoother_mesh& mesh, int edge_flag) {
  cutter_state& st = the_cutter_state();
  st.printer("computing opaque faces\n");
  (void)edge_flag;
  opaque_job job;
  (void)mesh.enumerate_vertices(&collect_surface_vertex, &job.verts, 1);
  // The pointers are taken once collection is over; an earlier push_back could have moved the
  // vector's storage.
  std::vector<void*> items(job.verts.size());
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = &job.verts[i];
  const int threads = std::max(1, std::min(st.threads, 16));
  warm_model_trees();
  // A separate pass that ends before the face pass: a face test reads the marks of all its nodes,
  // not just of the node its worker owns.
  enumerate_pointers(int(items.size()), items.data(), &family_cache_job, nullptr, threads);
  g_overlap = 0;
  g_undecided = 0;
  // Sized before the workers start, so no slot moves while another is being filled.
  job.decided.resize(job.verts.size());
  enumerate_pointers(int(items.size()), items.data(), &vertex_job, &job, threads);
  if (g_overlap) myprintf("Warning: input mesh has overlapping elements\n");
  if (g_undecided) st.printer("%d faces left out: their opaque test could not decide\n", int(g_undecided));
  int created = 0;
  for (const auto& list : job.decided)
    for (const decided_face& f : list)
      if (create_face(mesh, f.nodes, f.family, 1)) ++created;
  init_opaque_per_tet(mesh);
  return created;
}

int opaque_undecided_count() { return g_undecided; }

}  // namespace gridbrick
