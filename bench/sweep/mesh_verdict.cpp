// The verdict on one written mesh: reads a domain file with the project's reader, runs the mesh
// audit and prints one line, "valid" or "WRONG: <the failed checks>", then the counts and
// measures as key=value lines. Exit 0 valid, 1 wrong, 2 unreadable.
//
//   bench_mesh_verdict FILE [--envelope] [--outward] [--quality] [--quality-strict] [--surface SURF.uns]
//                      [--aligned SURF.uns] [--expect-volume V] [--expect-family NAME=V] [--volume-tol T] [--keep N]
//
//   --envelope        also judge the shells as a closed, outward, non-crossing envelope
//   --outward         a wall shell on one volume element whose normal points into it is WRONG
//                     ("inward_shells"; they are counted without the option too)
//   --quality         the solver's quality measures (worst values and counts past the bars)
//   --quality-strict  measures past their bars make the verdict WRONG too
//   --surface S       the volume the triangles of S enclose (inner bodies subtracted), compared
//                     with the mesh's volume (surface_volume=, volume_error=)
//   --aligned S       the faces of S that lie in a plane normal to an axis: the volume elements that
//                     straddle one of them (the face runs through the element's inside rather than
//                     along its sides: straddling=) and the faces' area (aligned_area=); a mesh with
//                     none straddling has those faces on its grid planes
//   --expect-volume V, --expect-family NAME=V: the volume (of one volume family) the mesh must
//                     have; missed by more than --volume-tol (relative, default 1e-9) it is WRONG
//                     ("volume", "family_volume"); with --surface and --volume-tol the enclosed
//                     volume is expected
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "mesh/element_type.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

using namespace gridbrick;

namespace {

// The volume the shells of a surface enclose: each edge-connected piece's volume, counted
// positive at even depth of nesting inside the other pieces and negative at odd (a body inside a
// box leaves the gap), whatever way the pieces are oriented.
double enclosed_volume(const mesh_view& v) {
  std::vector<std::array<int, 3>> tris;
  for (const mesh_view::section& s : v.sections) {
    if (element_type_dim(s.type) != 2) continue;
    const int k = element_type_nodes(s.type), corners = element_type_corners(s.type);
    for (long e = 0; e < s.size(); ++e) {
      const int* n = s.nodes.data() + e * k;
      for (int i = 1; i + 1 < corners; ++i) tris.push_back({n[0], n[i], n[i + 1]});
    }
  }
  // Pieces: triangles joined through shared nodes.
  std::vector<int> parent(v.nodes.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int x) {
    while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
    return x;
  };
  for (const auto& t : tris)
    for (int i = 1; i < 3; ++i) parent[size_t(root(t[size_t(i)]))] = root(t[0]);
  std::map<int, int> piece_of;
  for (const auto& t : tris) piece_of.emplace(root(t[0]), int(piece_of.size()));
  const std::size_t n = piece_of.size();
  std::vector<double> volume(n, 0.0);
  std::vector<int> piece(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) {
    piece[i] = piece_of[root(tris[i][0])];
    const vec3 &a = v.nodes[size_t(tris[i][0])], &b = v.nodes[size_t(tris[i][1])], &c = v.nodes[size_t(tris[i][2])];
    volume[size_t(piece[i])] += a.cross(b).dot(c) / 6;
  }
  if (n > 64) {  // nesting of so many pieces is not worth the time: count them all
    double sum = 0;
    for (double x : volume) sum += std::fabs(x);
    return sum;
  }
  // Winding number of one node of each piece about every other piece (outward by its sign).
  std::vector<int> probe(n, -1);
  for (std::size_t i = 0; i < tris.size(); ++i)
    if (probe[size_t(piece[i])] < 0) probe[size_t(piece[i])] = tris[i][0];
  double sum = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const vec3& x = v.nodes[size_t(probe[p])];
    std::vector<double> angle(n, 0.0);
    for (std::size_t i = 0; i < tris.size(); ++i) {
      if (size_t(piece[i]) == p) continue;
      const vec3 a = v.nodes[size_t(tris[i][0])] - x, b = v.nodes[size_t(tris[i][1])] - x,
                 c = v.nodes[size_t(tris[i][2])] - x;
      const double la = a.length(), lb = b.length(), lc = c.length();
      const double num = a.dot(b.cross(c));
      const double den = la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb;
      angle[size_t(piece[i])] += 2 * std::atan2(num, den);
    }
    int depth = 0;
    for (std::size_t q = 0; q < n; ++q)
      if (q != p && std::fabs(angle[q]) > 2 * 3.14159265358979323846) ++depth;
    sum += (depth % 2 ? -1 : 1) * std::fabs(volume[p]);
  }
  return sum;
}

// The triangles of a surface that lie in a plane normal to an axis.
struct axis_face {
  int axis;
  double at;
  double lo[3], hi[3];
};

std::vector<axis_face> axis_faces(const mesh_view& v, double* area) {
  std::vector<axis_face> out;
  *area = 0;
  for (const mesh_view::section& s : v.sections) {
    if (element_type_dim(s.type) != 2) continue;
    const int k = element_type_nodes(s.type), corners = element_type_corners(s.type);
    for (long e = 0; e < s.size(); ++e) {
      const int* n = s.nodes.data() + e * k;
      for (int i = 1; i + 1 < corners; ++i) {
        const vec3 &a = v.nodes[size_t(n[0])], &b = v.nodes[size_t(n[i])], &c = v.nodes[size_t(n[i + 1])];
        for (int ax = 0; ax < 3; ++ax) {
          if (a.pt[ax] != b.pt[ax] || a.pt[ax] != c.pt[ax]) continue;
          axis_face f{ax, a.pt[ax], {}, {}};
          for (int d = 0; d < 3; ++d) {
            f.lo[d] = std::min({a.pt[d], b.pt[d], c.pt[d]});
            f.hi[d] = std::max({a.pt[d], b.pt[d], c.pt[d]});
          }
          out.push_back(f);
          *area += 0.5 * (b - a).cross(c - a).length();
          break;
        }
      }
    }
  }
  return out;
}

// Volume elements that an axis face runs through: the face's plane lies inside the element's box
// on the axis and the face overlaps the box across it, both by more than a ten-thousandth of the
// element's extent (a face a rounding off its grid plane still runs along the element's side).
long straddling_elements(const mesh_view& v, const std::vector<axis_face>& faces) {
  long count = 0;
  for (const mesh_view::section& s : v.sections) {
    if (element_type_dim(s.type) != 3) continue;
    const int k = element_type_nodes(s.type);
    for (long e = 0; e < s.size(); ++e) {
      const int* n = s.nodes.data() + e * k;
      double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
      for (int i = 0; i < k; ++i)
        for (int d = 0; d < 3; ++d) {
          lo[d] = std::min(lo[d], v.nodes[size_t(n[i])].pt[d]);
          hi[d] = std::max(hi[d], v.nodes[size_t(n[i])].pt[d]);
        }
      bool through = false;
      for (std::size_t f = 0; f < faces.size() && !through; ++f) {
        const axis_face& q = faces[f];
        const double m = 1e-4 * (hi[q.axis] - lo[q.axis]);
        if (!(q.at > lo[q.axis] + m && q.at < hi[q.axis] - m)) continue;
        through = true;
        for (int d = 0; d < 3 && through; ++d)
          if (d != q.axis) through = std::min(hi[d], q.hi[d]) - std::max(lo[d], q.lo[d]) > 1e-4 * (hi[d] - lo[d]);
      }
      count += through;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mesh_verdict FILE [--envelope] [--outward] [--quality] [--quality-strict] [--surface SURF.uns] "
                         "[--aligned SURF.uns] [--expect-volume V] [--expect-family NAME=V] [--volume-tol T] [--keep N]\n");
    return 2;
  }
  audit_options options;
  bool strict = false, tol_given = false;
  const char* surface = nullptr;
  const char* aligned = nullptr;
  double tol = 1e-9, expect = NAN;
  std::vector<std::pair<std::string, double>> expect_family;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--envelope") {
      options.envelope = true;
    } else if (a == "--outward") {
      options.outward = true;
    } else if (a == "--quality") {
      options.quality = true;
    } else if (a == "--quality-strict") {
      options.quality = strict = true;
    } else if (a == "--surface" && more) {
      surface = argv[++i];
    } else if (a == "--aligned" && more) {
      aligned = argv[++i];
    } else if (a == "--expect-volume" && more) {
      expect = std::atof(argv[++i]);
    } else if (a == "--expect-family" && more) {
      const std::string w = argv[++i];
      const auto eq = w.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--expect-family wants NAME=VOLUME\n");
        return 2;
      }
      expect_family.push_back({w.substr(0, eq), std::atof(w.c_str() + eq + 1)});
    } else if (a == "--volume-tol" && more) {
      tol = std::atof(argv[++i]);
      tol_given = true;
    } else if (a == "--keep" && more) {
      options.keep = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  mesh_view view;
  std::string error;
  if (mesh_view_from_domain_file(argv[1], view, &error) != 0) {
    std::printf("UNREADABLE: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  const mesh_audit a = audit_mesh(view, options);
  std::vector<std::string> failed = audit_failures(a);
  const std::vector<std::string> past = quality_failures(a);
  if (strict) failed.insert(failed.end(), past.begin(), past.end());
  double surface_volume = NAN;
  if (surface) {
    mesh_view s;
    if (mesh_view_from_domain_file(surface, s, &error) != 0) {
      std::printf("UNREADABLE: %s: %s\n", surface, error.c_str());
      return 2;
    }
    surface_volume = enclosed_volume(s);
    if (std::isnan(expect) && tol_given) expect = surface_volume;
  }
  auto off = [&](double have, double want) { return !(std::fabs(have - want) <= tol * std::fabs(want)); };
  if (!std::isnan(expect) && off(a.volume, expect)) failed.push_back("volume");
  for (const auto& [name, want] : expect_family) {
    double have = 0;
    for (const family_volume& f : a.family_volumes)
      if (f.name == name) have += f.volume;
    if (off(have, want)) {
      failed.push_back("family_volume");
      break;
    }
  }
  if (failed.empty()) {
    std::printf("valid\n");
  } else {
    std::printf("WRONG:");
    for (std::size_t i = 0; i < failed.size(); ++i) std::printf("%s%s", i ? "," : " ", failed[i].c_str());
    std::printf("\n");
  }
  print_audit(a, stdout);
  if (!past.empty()) {
    std::printf("quality_past=");
    for (std::size_t i = 0; i < past.size(); ++i) std::printf("%s%s", i ? "," : "", past[i].c_str());
    std::printf("\n");
  }
  if (surface) {
    std::printf("surface_volume=%.17g\nvolume_error=%.6g\n", surface_volume,
                std::fabs(a.volume - surface_volume) / std::max(std::fabs(surface_volume), 1e-300));
  }
  if (aligned) {
    mesh_view s;
    if (mesh_view_from_domain_file(aligned, s, &error) != 0) {
      std::printf("UNREADABLE: %s: %s\n", aligned, error.c_str());
      return 2;
    }
    double area = 0;
    const std::vector<axis_face> faces = axis_faces(s, &area);
    std::printf("straddling=%ld\naligned_area=%.17g\n", straddling_elements(view, faces), area);
  }
  if (!std::isnan(expect)) std::printf("expected_volume=%.17g\n", expect);
  return failed.empty() ? 0 : 1;
}
