// One cavity through the tetrahedral filler program, its pieces checked before they are taken.
#include "cartesian/fitting/cavity_tetra_fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/staged_domain_file.h"
#include "geoprim/orient_predicates.h"
#include "quality/mesh_audit.h"
#include "utils/processes.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

// The most pieces and new nodes a filled cavity (at most a few hundred elements) is taken with:
// more says the filler did something else than fill that cavity.
constexpr int k_most_pieces = 20000;

// The fill's family and the wall's, as the filler's files name them.
constexpr const char* k_wall_family = "CAVITY_WALL";
constexpr const char* k_fill_family = "CAVITY_FILL";

// A face of a piece or the wall as a cycle, turned to start at its least corner: two cycles of the
// same corners in the same turn get the same key, the opposite turn another.
struct face_key {
  std::array<int, 4> v{-1, -1, -1, -1};
  int n = 3;
  bool operator<(const face_key& o) const { return v < o.v; }
  bool operator==(const face_key& o) const { return v == o.v; }
};

face_key key_of(const int* c, int n) {
  face_key k;
  k.n = n;
  int s = 0;
  for (int i = 1; i < n; ++i)
    if (c[i] < c[s]) s = i;
  for (int i = 0; i < n; ++i) k.v[static_cast<std::size_t>(i)] = c[(s + i) % n];
  return k;
}

face_key reversed(const face_key& k) {
  int c[4];
  for (int i = 0; i < k.n; ++i) c[i] = k.v[static_cast<std::size_t>(k.n - 1 - i)];
  return key_of(c, k.n);
}

// The outward faces of a positive tetrahedron (the first three corners face the fourth) and of a
// pyramid whose base cycle faces its apex.
void piece_faces(const int* p, int kind, std::vector<face_key>& out) {
  if (kind == TETRA_4) {
    const int f[4][3] = {{p[0], p[2], p[1]}, {p[0], p[1], p[3]}, {p[1], p[2], p[3]}, {p[0], p[3], p[2]}};
    for (const auto& t : f) out.push_back(key_of(t, 3));
    return;
  }
  const int base[4] = {p[0], p[3], p[2], p[1]};
  out.push_back(key_of(base, 4));
  for (int i = 0; i < 4; ++i) {
    const int t[3] = {p[i], p[(i + 1) % 4], p[4]};
    out.push_back(key_of(t, 3));
  }
}

bool piece_shape_sound(const std::vector<vec3>& nodes, const int* p, int kind) {
  const int n = kind == TETRA_4 ? 4 : 5;
  vec3 q[5];
  for (int i = 0; i < n; ++i) q[i] = nodes[static_cast<std::size_t>(p[i])];
  bool corners = false;
  const double v6 = element_volume6(q, kind, &corners);
  return corners && v6 > 0.0 && element_least_face_pyramid(q, kind) > 0.0 && !element_collapsed(q, kind, v6);
}

// The wall as the filler's surface file: the nodes in their order, the faces as shells (cyclic
// corners) of the wall family.
bool write_wall(const std::string& path, const std::vector<vec3>& nodes, const std::vector<cavity_wall_face>& faces,
                std::string& why) {
  staged_domain_file out;
  const df_handle h = out.open(path.c_str());
  if (h < 0) {
    why = out.error();
    return false;
  }
  std::vector<double> xyz;
  xyz.reserve(3 * nodes.size());
  for (const vec3& p : nodes) xyz.insert(xyz.end(), p.pt, p.pt + 3);
  bool ok = df_write_nodes(h, static_cast<int>(nodes.size()), xyz.data()) == 0;
  for (const int n : {3, 4}) {
    std::vector<int> records;
    int count = 0;
    for (const cavity_wall_face& f : faces) {
      if (f.n != n) continue;
      records.push_back(1);
      records.insert(records.end(), f.v, f.v + n);
      ++count;
    }
    if (ok && count > 0) ok = df_write_element_block(h, count, records.data(), n == 3 ? TRI_3 : QUAD_4) >= 0;
  }
  if (ok) ok = df_add_family(h, k_wall_family, 1) >= 0;
  const std::string failed = ok ? std::string() : std::string(df_last_error());
  if (out.commit(ok) != 0) {
    why = ok ? out.error() : failed;
    return false;
  }
  return true;
}

bool write_params(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  static const char text[] = "return\n";
  const bool ok = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  if (close(fd) != 0 || !ok) {
    why = path + ": the parameter file could not be written";
    return false;
  }
  return true;
}

// The filler's volume file: the wall's nodes first (unchanged), the new nodes, the pyramids and
// tetrahedra; anything else (another element type, a coupling of faces where it cut a wall) is
// refused.
bool read_pieces(const std::string& path, const std::vector<vec3>& nodes, cavity_pieces& out, std::string& why) {
  const df_handle h = df_open(path.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) {
    why = df_last_error();
    return false;
  }
  struct closer {
    df_handle h;
    ~closer() { (void)df_close(h); }
  } close_at_end{h};
  const int n_wall = static_cast<int>(nodes.size());
  const int n_nodes = df_first_element(h);
  if (n_nodes < n_wall || n_nodes - n_wall > k_most_pieces) {
    why = "the filler's volume file does not hold the wall's nodes and a few new ones";
    return false;
  }
  std::vector<double> xyz(3 * static_cast<std::size_t>(n_nodes));
  if (n_nodes > 0 && df_read_nodes(h, 0, n_nodes, xyz.data()) != 0) {
    why = df_last_error();
    return false;
  }
  for (int i = 0; i < n_nodes; ++i) {
    const vec3 p(xyz[3 * static_cast<std::size_t>(i)], xyz[3 * static_cast<std::size_t>(i) + 1],
                 xyz[3 * static_cast<std::size_t>(i) + 2]);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      why = "the filler gave a node that is not finite";
      return false;
    }
    if (i < n_wall) {
      if (p[0] != nodes[static_cast<std::size_t>(i)][0] || p[1] != nodes[static_cast<std::size_t>(i)][1] ||
          p[2] != nodes[static_cast<std::size_t>(i)][2]) {
        why = "the filler moved a node of the wall";
        return false;
      }
    } else {
      out.new_nodes.push_back(p);
    }
  }
  int couplings = 0;
  if (df_n_unstruct_couplings(h, &couplings) != 0 || couplings != 0) {
    why = "the filler cut the wall";
    return false;
  }
  const int n_sections = df_n_sections(h);
  if (n_sections < 0) {
    why = df_last_error();
    return false;
  }
  for (int s = 0; s < n_sections; ++s) {
    int first = 0, last = -1, type = -1;
    if (df_get_section(h, s, &first, &last, &type) != 0) {
      why = df_last_error();
      return false;
    }
    if (last < first) continue;
    if ((type != TETRA_4 && type != PYRA_5) || last - first + 1 > k_most_pieces) {
      why = "the filler gave elements other than a few tetrahedra and pyramids";
      return false;
    }
    const int n = type == TETRA_4 ? 4 : 5;
    const int count = last - first + 1;
    std::vector<int> records(static_cast<std::size_t>(count) * static_cast<std::size_t>(n + 1));
    if (df_read_elements(h, first, count, records.data(), 0) != type) {
      why = df_last_error();
      return false;
    }
    std::vector<int>& to = type == TETRA_4 ? out.tetras : out.pyramids;
    for (int k = 0; k < count; ++k) {
      const int* r = records.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(n + 1) + 1;
      for (int i = 0; i < n; ++i)
        if (r[i] < 0 || r[i] >= n_nodes) {
          why = "a piece of the filler names a node it does not have";
          return false;
        }
      to.insert(to.end(), r, r + n);
    }
  }
  return true;
}

// A pyramid on each quadrilateral face, its apex inside the cavity above the face's centre, every
// corner tetrahedron positive; the cavity left for the filler is bounded by the triangle faces and
// the caps' sides.
bool cap_quad_faces(std::vector<vec3>& nodes, const std::vector<cavity_wall_face>& faces,
                    std::vector<cavity_wall_face>& triangles, cavity_pieces& caps, std::string& why) {
  triangles.clear();
  for (const cavity_wall_face& f : faces) {
    if (f.n == 3) {
      triangles.push_back(f);
      continue;
    }
    // The base turned towards the apex, and its corner tetrahedra's test.
    const int base[4] = {f.v[0], f.v[3], f.v[2], f.v[1]};
    vec3 q[4], centre;
    double edges = 0.0;
    for (int i = 0; i < 4; ++i) q[i] = nodes[static_cast<std::size_t>(base[i])];
    for (int i = 0; i < 4; ++i) {
      centre += q[i] * 0.25;
      edges += q[i].dist(q[(i + 1) % 4]);
    }
    const vec3 normal_sum = (q[2] - q[0]).cross(q[3] - q[1]);
    const double length = normal_sum.length();
    if (!(length > 0.0)) {
      why = "a quadrilateral face of the cavity has no area";
      return false;
    }
    const vec3 normal = normal_sum * (1.0 / length);
    auto positive_at = [&](const vec3& at) {
      for (int i = 0; i < 4; ++i)
        if (!(orient3d(q[i], q[(i + 1) % 4], q[(i + 3) % 4], at) > 0)) return false;
      return true;
    };
    // The highest of a few heights that keeps every corner positive; on a warped face each corner
    // turns positive above a height of its own (its volume is affine in the height).
    std::vector<double> heights;
    for (double h = 0.25 * edges / 4.0, k = 0; k < 4; ++k, h *= 0.5) heights.push_back(h);
    double least = 0.0;
    bool reachable = true;
    for (int i = 0; i < 4; ++i) {
      const vec3 side = (q[(i + 1) % 4] - q[i]).cross(q[(i + 3) % 4] - q[i]);
      const double rise = side.dot(normal), at_centre = side.dot(centre - q[i]);
      if (rise > 0.0) least = std::max(least, -at_centre / rise);
      else if (!(at_centre > 0.0)) reachable = false;
    }
    if (reachable && least > 0.0)
      for (const double factor : {1.25, 1.5, 2.0, 3.0}) heights.push_back(least * factor);
    bool placed = false;
    vec3 apex;
    for (const double h : heights) {
      apex = centre + normal * h;
      if (positive_at(apex)) {
        placed = true;
        break;
      }
    }
    if (!placed) {
      why = "a quadrilateral face of the cavity takes no positive cap";
      return false;
    }
    const int a = static_cast<int>(nodes.size());
    nodes.push_back(apex);
    caps.new_nodes.push_back(apex);
    caps.pyramids.insert(caps.pyramids.end(), {base[0], base[1], base[2], base[3], a});
    for (int i = 0; i < 4; ++i) {
      cavity_wall_face t;
      t.v[0] = base[i];
      t.v[1] = base[(i + 1) % 4];
      t.v[2] = a;
      triangles.push_back(t);
    }
  }
  return true;
}

}  // namespace

bool cavity_pieces_sound(const std::vector<vec3>& nodes, const std::vector<cavity_wall_face>& faces,
                         const cavity_pieces& pieces, std::string& why) {
  std::vector<vec3> all = nodes;
  all.insert(all.end(), pieces.new_nodes.begin(), pieces.new_nodes.end());
  const int n_all = static_cast<int>(all.size());
  std::vector<face_key> piece_keys;
  for (const int kind : {TETRA_4, PYRA_5}) {
    const std::vector<int>& list = kind == TETRA_4 ? pieces.tetras : pieces.pyramids;
    const std::size_t n = kind == TETRA_4 ? 4 : 5;
    for (std::size_t at = 0; at + n <= list.size(); at += n) {
      const int* p = list.data() + at;
      for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < 0 || p[i] >= n_all) {
          why = "a piece names a node that does not exist";
          return false;
        }
        for (std::size_t j = 0; j < i; ++j)
          if (p[i] == p[j]) {
            why = "a piece names a node twice";
            return false;
          }
      }
      if (!piece_shape_sound(all, p, kind)) {
        why = "a piece is not positive, is collapsed or has a face turned against its centre";
        return false;
      }
      piece_faces(p, kind, piece_keys);
    }
  }
  if (piece_keys.empty()) {
    why = "no piece";
    return false;
  }
  std::sort(piece_keys.begin(), piece_keys.end());
  if (std::adjacent_find(piece_keys.begin(), piece_keys.end()) != piece_keys.end()) {
    why = "two pieces overlap on a face";
    return false;
  }
  std::vector<face_key> wall;
  wall.reserve(faces.size());
  for (const cavity_wall_face& f : faces) wall.push_back(key_of(f.v, f.n));
  std::sort(wall.begin(), wall.end());
  if (std::adjacent_find(wall.begin(), wall.end()) != wall.end()) {
    why = "the wall holds a face twice";
    return false;
  }
  for (const face_key& w : wall)
    if (!std::binary_search(piece_keys.begin(), piece_keys.end(), w)) {
      why = "a wall face is no piece's face";
      return false;
    }
  for (const face_key& k : piece_keys) {
    if (std::binary_search(wall.begin(), wall.end(), k)) continue;
    if (!std::binary_search(piece_keys.begin(), piece_keys.end(), reversed(k))) {
      why = "a face of the pieces is open or lies on the wall the wrong way round";
      return false;
    }
  }
  return true;
}

namespace {

// One run of the filler on the wall (nodes and faces, quadrilaterals capped by the filler unless
// own_caps: then capped here first and the filler gets triangles only), its pieces checked.
bool run_filler_once(const cavity_filler& filler, const std::string& dir, const std::vector<vec3>& nodes,
                     const std::vector<cavity_wall_face>& faces, bool own_caps, cavity_pieces& out, std::string& why) {
  out = cavity_pieces{};
  // One cavity at a time: the names are the process's own in its private directory.
  const std::string surface = dir + "/cavity_wall.uns", volume = dir + "/cavity_fill.uns",
                    params = dir + "/cavity_params";
  (void)unlink(volume.c_str());
  std::vector<vec3> capped = nodes;
  std::vector<cavity_wall_face> given = faces;
  cavity_pieces caps;
  bool ok = (!own_caps || cap_quad_faces(capped, faces, given, caps, why)) && write_wall(surface, capped, given, why) &&
            write_params(params, why);
  if (ok) {
    std::vector<std::string> argv = filler.words;
    argv.push_back("-p" + params);
    argv.push_back(std::string("-f") + k_fill_family);
    argv.push_back(surface);
    argv.push_back(volume);
    std::string log;
    ok = run_command_logged(argv, -1, nullptr, 1, &log) == 0;
    if (!ok) why = "the filler failed";
    if (!log.empty()) (void)unlink(log.c_str());
  }
  if (ok) ok = read_pieces(volume, capped, out, why);
  if (ok) {
    // The caps' apexes are the first new nodes, the filler's come after them.
    out.new_nodes.insert(out.new_nodes.begin(), caps.new_nodes.begin(), caps.new_nodes.end());
    out.pyramids.insert(out.pyramids.end(), caps.pyramids.begin(), caps.pyramids.end());
    ok = cavity_pieces_sound(nodes, faces, out, why);
  }
  for (const std::string& f : {surface, volume, params}) (void)unlink(f.c_str());
  if (!ok) out = cavity_pieces{};
  return ok;
}

}  // namespace

bool fill_cavity_with_filler(const cavity_filler& filler, const std::vector<vec3>& nodes,
                             const std::vector<cavity_wall_face>& faces, cavity_pieces& out, std::string& why) {
  out = cavity_pieces{};
  if (filler.words.empty()) {
    why = "no filler program";
    return false;
  }
  const std::string dir = private_temp_directory();
  if (dir.empty()) {
    why = "no private temporary directory";
    return false;
  }
  // The filler caps the quadrilaterals lower where a cap meets another face; it guesses their
  // inside from the crossing parity of its shells, which a warped face may mislead, and a warped
  // face may take no cap above its centre at the heights it tries. Where it fails, the caps are
  // made here (each face's inside is known) and the filler gets triangles only.
  if (run_filler_once(filler, dir, nodes, faces, false, out, why)) return true;
  bool quads = false;
  for (const cavity_wall_face& f : faces) quads = quads || f.n == 4;
  return quads && run_filler_once(filler, dir, nodes, faces, true, out, why);
}

}  // namespace gridbrick
