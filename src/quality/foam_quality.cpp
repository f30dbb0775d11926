// The quality measures a finite-volume solver's mesh check takes, on the polyhedral mesh the
// solver sees: each coarse face of a coupling replaced in its cell by the fine faces, and each
// hanging node put into the edges it splits. Face centres and areas come from the triangles
// about the mean of a face's points, cell centres and volumes from the pyramids on the faces
// about the mean of the face centres, as that check computes them; then non-orthogonality,
// skewness, concave corners, pyramid and tetrahedron volumes, twist, the cell determinant, face
// weights, volume ratios, aspect ratio and openness, each against the bar of a hex-dominant CFD
// mesh. Flat arrays indexed by face and cell; one pool of face nodes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quality/mesh_audit_internal.h"

namespace gridbrick::audit_detail {

namespace {

constexpr double k_vsmall = 1e-300;
constexpr double k_rootvsmall = 1e-150;
constexpr double k_small = 1e-15;
constexpr double k_pi = 3.14159265358979323846;

struct joined_mesh {
  std::vector<int32_t> owner, neighbour;  // neighbour -1 on the boundary
  std::vector<uint32_t> start;            // face f's nodes: pool[start[f] .. start[f + 1])
  std::vector<int32_t> pool;
  std::vector<vec3> centre, area;
  [[nodiscard]] long size() const { return long(owner.size()); }
};

void add_face(joined_mesh& j, const edge_split_table& splits, const int* v, int n, int32_t own, int32_t nei,
              long* split_count) {
  j.owner.push_back(own);
  j.neighbour.push_back(nei);
  const std::size_t at = j.pool.size();
  for (int i = 0; i < n; ++i) {
    j.pool.push_back(v[i]);
    if (!splits.empty()) split_edge(splits, v[i], v[(i + 1) % n], j.pool, 0);
  }
  if (j.pool.size() - at > size_t(n)) ++*split_count;
  if (j.pool.size() - at > size_t(k_max_joined_face_nodes)) j.pool.resize(at + size_t(n));
  j.start.push_back(uint32_t(j.pool.size()));
}

void join(const audit_context& ctx, joined_mesh& j, mesh_audit& out) {
  const face_table& faces = *ctx.faces;
  const std::size_t expected = faces.size();
  j.owner.reserve(expected);
  j.neighbour.reserve(expected);
  j.start.reserve(expected + 1);
  j.pool.reserve(4 * expected + expected / 8);
  j.start.push_back(0);
  int v[4] = {-1, -1, -1, -1};
  auto fine_cell = [&](long slot) -> long {
    auto it = std::lower_bound(ctx.fine_faces.begin(), ctx.fine_faces.end(), slot,
                               [](const fine_face& f, long s) { return f.slot < s; });
    return it != ctx.fine_faces.end() && it->slot == slot ? it->coarse_cell : -1;
  };
  for (std::size_t s = 0; s < faces.capacity(); ++s) {
    const face_slot& f = faces.at(long(s));
    if (f.tag == 0 || (f.flags & FACE_EXTRA_MASK)) continue;
    if (f.flags & FACE_COARSE) {
      ++out.joined_faces;
      continue;
    }
    const long own = use_cell(f.first);
    long nei = f.second >= 0 ? use_cell(f.second) : -1;
    if (f.flags & FACE_FINE) nei = fine_cell(long(s));
    const int n = ctx.cells.face_nodes(own, use_face(f.first), v);
    add_face(j, ctx.splits, v, n, int32_t(own), int32_t(nei), &out.split_faces);
  }
  // The table's order is the hash's: put the faces in the order of their owners (a counting sort),
  // so the passes below walk the cells' arrays nearly in order instead of at random.
  const std::size_t n_faces = j.owner.size(), n_cells = std::size_t(ctx.cells.size());
  std::vector<uint32_t> at(n_cells + 1, 0);
  for (int32_t o : j.owner) ++at[size_t(o) + 1];
  for (std::size_t c = 0; c < n_cells; ++c) at[c + 1] += at[c];
  std::vector<uint32_t> order(n_faces);
  for (std::size_t f = 0; f < n_faces; ++f) order[at[size_t(j.owner[f])]++] = uint32_t(f);
  joined_mesh sorted;
  sorted.owner.reserve(n_faces);
  sorted.neighbour.reserve(n_faces);
  sorted.start.reserve(n_faces + 1);
  sorted.pool.reserve(j.pool.size());
  sorted.start.push_back(0);
  for (uint32_t f : order) {
    sorted.owner.push_back(j.owner[f]);
    sorted.neighbour.push_back(j.neighbour[f]);
    sorted.pool.insert(sorted.pool.end(), j.pool.begin() + j.start[f], j.pool.begin() + j.start[f + 1]);
    sorted.start.push_back(uint32_t(sorted.pool.size()));
  }
  j = std::move(sorted);
}

void note(quality_measure& q, double value, bool past, long element, int keep, bool largest_is_worst) {
  if (q.n_taken == 0 || (largest_is_worst ? value > q.worst : value < q.worst)) q.worst = value;
  ++q.n_taken;
  if (past) q.past.add(element, keep);
}

double det3(const double t[6]) {  // xx xy xz yy yz zz
  return t[0] * (t[3] * t[5] - t[4] * t[4]) - t[1] * (t[1] * t[5] - t[4] * t[2]) + t[2] * (t[1] * t[4] - t[3] * t[2]);
}

}  // namespace

void measure_quality(const mesh_view& view, const audit_context& ctx, const audit_options& options, mesh_audit& out) {
  const std::vector<vec3>& p = view.nodes;
  const int keep = options.keep;
  out.quality_checked = true;
  out.non_orthogonality.bar = 65;
  out.internal_skewness.bar = 4;
  out.boundary_skewness.bar = 20;
  out.concave_corner.bar = 80;
  out.cell_volume.bar = 1e-13;
  out.face_pyramids.bar = 1e-13;
  out.face_tets.bar = 0;
  out.face_twist.bar = 0.02;
  out.cell_determinant.bar = 0.001;
  out.face_weight.bar = 0.05;
  out.volume_ratio.bar = 0.01;
  out.aspect_ratio.bar = 1000;
  out.cell_openness.bar = 1e-6;

  joined_mesh j;
  join(ctx, j, out);
  const long n_faces = j.size();
  const long n_cells = ctx.cells.size();
  out.n_cells = n_cells;
  out.n_faces = n_faces;
  const auto element = [&](long cell) { return ctx.cells.element[size_t(cell)]; };

  // Faces: centres, areas, concave corners and twist.
  j.centre.resize(size_t(n_faces));
  j.area.resize(size_t(n_faces));
  const double sin_aligned = std::sin(10 * k_pi / 180);
  for (long f = 0; f < n_faces; ++f) {
    const int32_t* v = j.pool.data() + j.start[size_t(f)];
    const int n = int(j.start[size_t(f) + 1] - j.start[size_t(f)]);
    face_geometry(p.data(), v, n, &j.centre[size_t(f)], &j.area[size_t(f)]);
    if (j.neighbour[size_t(f)] >= 0) ++out.n_internal_faces;
    const vec3& s = j.area[size_t(f)];
    const double ms = s.length();
    const vec3 nf = s * (1.0 / (ms + k_vsmall));
    // Concave corners: consecutive edges turning against the face's normal.
    vec3 prev = p[size_t(v[0])] - p[size_t(v[n - 1])];
    double prev_len = prev.length();
    prev = prev * (1.0 / (prev_len + k_vsmall));
    double worst_sin = 0;
    for (int i = 0; i < n; ++i) {
      vec3 e = p[size_t(v[(i + 1) % n])] - p[size_t(v[i])];
      const double len = e.length();
      e = e * (1.0 / (len + k_vsmall));
      if (prev_len > k_small && len > k_small) {
        vec3 en = prev.cross(e);
        const double m = en.length();
        if (m >= sin_aligned) {
          en = en * (1.0 / m);
          if (en.dot(nf) < k_small) worst_sin = std::max(worst_sin, m);
        }
      }
      prev = e;
      prev_len = len;
    }
    const double concave = std::asin(std::min(1.0, worst_sin)) * 180 / k_pi;
    note(out.concave_corner, concave, concave > out.concave_corner.bar, element(j.owner[size_t(f)]), keep, true);
    // Twist: the face-centre triangles' normals against the face's.
    if (n > 3) {
      double twist = 1;
      const vec3& c = j.centre[size_t(f)];
      for (int i = 0; i < n; ++i) {
        const vec3 t = (p[size_t(v[(i + 1) % n])] - p[size_t(v[i])]).cross(c - p[size_t(v[i])]) * 0.5;
        const double mt = t.length();
        if (mt > k_vsmall) twist = std::min(twist, nf.dot(t) / mt);
      }
      note(out.face_twist, twist, twist < out.face_twist.bar, element(j.owner[size_t(f)]), keep, false);
    }
  }

  // Cells: the mean of the face centres, then pyramid-weighted centres and volumes.
  std::vector<vec3> centre(static_cast<std::size_t>(n_cells));
  std::vector<double> volume(size_t(n_cells), 0.0);
  {
    std::vector<vec3> estimate(static_cast<std::size_t>(n_cells));
    std::vector<int> count(size_t(n_cells), 0);
    for (long f = 0; f < n_faces; ++f) {
      for (int32_t c : {j.owner[size_t(f)], j.neighbour[size_t(f)]}) {
        if (c < 0) continue;
        estimate[size_t(c)] += j.centre[size_t(f)];
        ++count[size_t(c)];
      }
    }
    for (long c = 0; c < n_cells; ++c)
      if (count[size_t(c)]) estimate[size_t(c)] = estimate[size_t(c)] * (1.0 / count[size_t(c)]);
    for (long f = 0; f < n_faces; ++f) {
      const vec3& fc = j.centre[size_t(f)];
      const vec3& s = j.area[size_t(f)];
      const int32_t o = j.owner[size_t(f)], n = j.neighbour[size_t(f)];
      const double vo = s.dot(fc - estimate[size_t(o)]);
      centre[size_t(o)] += (fc * 0.75 + estimate[size_t(o)] * 0.25) * vo;
      volume[size_t(o)] += vo;
      if (n >= 0) {
        const double vn = s.dot(estimate[size_t(n)] - fc);
        centre[size_t(n)] += (fc * 0.75 + estimate[size_t(n)] * 0.25) * vn;
        volume[size_t(n)] += vn;
      }
    }
    for (long c = 0; c < n_cells; ++c) {
      if (std::fabs(volume[size_t(c)]) > k_vsmall)
        centre[size_t(c)] = centre[size_t(c)] * (1.0 / volume[size_t(c)]);
      else
        centre[size_t(c)] = estimate[size_t(c)];
      volume[size_t(c)] /= 3;
      note(out.cell_volume, volume[size_t(c)], !(volume[size_t(c)] >= out.cell_volume.bar), element(c), keep, false);
    }
  }

  // Faces against their cells.
  for (long f = 0; f < n_faces; ++f) {
    const vec3& fc = j.centre[size_t(f)];
    const vec3& s = j.area[size_t(f)];
    const double ms = s.length();
    const int32_t o = j.owner[size_t(f)], n = j.neighbour[size_t(f)];
    const vec3& co = centre[size_t(o)];
    const long e = element(o);
    // Pyramids and face-centre tetrahedra on both sides.
    const int32_t* v = j.pool.data() + j.start[size_t(f)];
    const int nv = int(j.start[size_t(f) + 1] - j.start[size_t(f)]);
    for (int side = 0; side < (n >= 0 ? 2 : 1); ++side) {
      const vec3& cc = side == 0 ? co : centre[size_t(n)];
      const double sign = side == 0 ? 1 : -1;
      const double pyramid = sign * s.dot(fc - cc) / 3;
      note(out.face_pyramids, pyramid, !(pyramid >= out.face_pyramids.bar), e, keep, false);
      double tet = std::numeric_limits<double>::infinity();
      for (int i = 0; i < nv; ++i) {
        const vec3& a = p[size_t(v[i])];
        const vec3& b = p[size_t(v[(i + 1) % nv])];
        tet = std::min(tet, sign * (b - a).cross(fc - a).dot(a - cc) / 6);
      }
      note(out.face_tets, tet, !(tet > out.face_tets.bar), e, keep, false);
    }
    if (n < 0) {
      // Skewness of a boundary face, against the normal distance of the cell centre.
      const vec3 cpf = fc - co;
      const vec3 normal = s * (1.0 / (ms + k_rootvsmall));
      const vec3 d = normal * normal.dot(cpf);
      const vec3 sv = cpf - d * (s.dot(cpf) / (s.dot(d) + k_rootvsmall));
      const vec3 sv_hat = sv * (1.0 / (sv.length() + k_rootvsmall));
      double fd = 0.4 * d.length() + k_rootvsmall;
      for (int i = 0; i < nv; ++i) fd = std::max(fd, std::fabs(sv_hat.dot(p[size_t(v[i])] - fc)));
      const double skew = sv.length() / fd;
      note(out.boundary_skewness, skew, skew > out.boundary_skewness.bar, e, keep, true);
      continue;
    }
    const vec3& cn = centre[size_t(n)];
    const vec3 d = cn - co;
    const double md = d.length();
    const double cosine = std::clamp(d.dot(s) / (md * ms + k_vsmall), -1.0, 1.0);
    const double angle = std::acos(cosine) * 180 / k_pi;
    note(out.non_orthogonality, angle, angle > out.non_orthogonality.bar, e, keep, true);
    const vec3 cpf = fc - co;
    const vec3 sv = cpf - d * (s.dot(cpf) / (s.dot(d) + k_rootvsmall));
    const vec3 sv_hat = sv * (1.0 / (sv.length() + k_rootvsmall));
    double fd = 0.2 * md + k_rootvsmall;
    for (int i = 0; i < nv; ++i) fd = std::max(fd, std::fabs(sv_hat.dot(p[size_t(v[i])] - fc)));
    const double skew = sv.length() / fd;
    note(out.internal_skewness, skew, skew > out.internal_skewness.bar, e, keep, true);
    const double d_own = std::fabs(s.dot(fc - co)), d_nei = std::fabs(s.dot(cn - fc));
    const double weight = std::min(d_own, d_nei) / (d_own + d_nei + k_vsmall);
    note(out.face_weight, weight, weight < out.face_weight.bar, e, keep, false);
    const double vo = volume[size_t(o)], vn = volume[size_t(n)];
    const double ratio = std::min(vo, vn) / (std::max(vo, vn) + k_vsmall);
    note(out.volume_ratio, ratio, ratio < out.volume_ratio.bar, e, keep, false);
  }

  // Cells against their faces: openness and aspect ratio from all faces, the determinant from the
  // internal ones. Arrays of per-cell sums, reused.
  {
    std::vector<double> sums(size_t(n_cells) * 6, 0.0);  // sum of areas, sum of |components|
    for (long f = 0; f < n_faces; ++f) {
      const vec3& s = j.area[size_t(f)];
      for (int side = 0; side < 2; ++side) {
        const int32_t c = side == 0 ? j.owner[size_t(f)] : j.neighbour[size_t(f)];
        if (c < 0) continue;
        double* x = sums.data() + size_t(c) * 6;
        const double sign = side == 0 ? 1 : -1;
        for (int d = 0; d < 3; ++d) {
          x[d] += sign * s.pt[d];
          x[3 + d] += std::fabs(s.pt[d]);
        }
      }
    }
    for (long c = 0; c < n_cells; ++c) {
      const double* x = sums.data() + size_t(c) * 6;
      double open = 0, lo = 1e300, hi = -1e300;
      for (int d = 0; d < 3; ++d) {
        open = std::max(open, std::fabs(x[d]) / (x[3 + d] + k_rootvsmall));
        lo = std::min(lo, x[3 + d]);
        hi = std::max(hi, x[3 + d]);
      }
      note(out.cell_openness, open, open > out.cell_openness.bar, element(c), keep, true);
      double aspect = hi / (lo + k_rootvsmall);
      const double v = std::max(k_rootvsmall, volume[size_t(c)]);
      aspect = std::max(aspect, (x[3] + x[4] + x[5]) / 6 / std::pow(v, 2.0 / 3.0));
      note(out.aspect_ratio, aspect, aspect > out.aspect_ratio.bar, element(c), keep, true);
    }
    // Determinant: sum of S S^T / |avg S|^2 over internal faces; sums hold S S^T (6) then reuse
    // two more slots per cell for the area sum and count.
    sums.assign(size_t(n_cells) * 8, 0.0);
    for (long f = 0; f < n_faces; ++f) {
      if (j.neighbour[size_t(f)] < 0) continue;
      const vec3& s = j.area[size_t(f)];
      for (int32_t c : {j.owner[size_t(f)], j.neighbour[size_t(f)]}) {
        double* x = sums.data() + size_t(c) * 8;
        x[0] += s.pt[0] * s.pt[0], x[1] += s.pt[0] * s.pt[1], x[2] += s.pt[0] * s.pt[2];
        x[3] += s.pt[1] * s.pt[1], x[4] += s.pt[1] * s.pt[2], x[5] += s.pt[2] * s.pt[2];
        x[6] += s.length();
        x[7] += 1;
      }
    }
    for (long c = 0; c < n_cells; ++c) {
      const double* x = sums.data() + size_t(c) * 8;
      double det = 0;
      if (x[7] > 0 && x[6] / x[7] >= k_vsmall) {
        const double avg = x[6] / x[7];
        double t[6];
        for (int k = 0; k < 6; ++k) t[k] = x[k] / (avg * avg);
        det = std::fabs(det3(t)) / 8;  // 1 for a hexahedron inside the mesh, 1/8 in a corner
      }
      note(out.cell_determinant, det, det < out.cell_determinant.bar, element(c), keep, false);
    }
  }
}

}  // namespace gridbrick::audit_detail
