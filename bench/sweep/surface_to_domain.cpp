// Turns a triangulated surface into a domain file of triangle shells, ready for gridbrick -uns:
// STL (ASCII or binary; each ASCII solid its own family), Wavefront OBJ (each group or object its
// own family; polygons fanned into triangles) and the triangulated surfaces of a geodef model
// (each surface's family), any of them gzipped (read through zlib); family names in upper case.
// Points of equal coordinates become one node; triangles that name one node twice are dropped.
// Optionally adds a closed outer box of family FARFIELD around the surface. Prints what it read:
// counts, box, mean edge length, area, free and crowded edges and the enclosed volume, as key=value
// lines.
//
//   bench_surface_to_domain IN OUT.uns [--box FACTOR] [--family NAME] [--scale S] [--no-internal-walls]
//
//   --box FACTOR  an outer box FACTOR times the surface's box, about its middle
//   --family NAME one family for every triangle of the input
//   --scale S     multiplies every coordinate by S
//   --no-internal-walls  leaves out the triangles of the families a geodef model declares internal
//                 walls (define_family NAME internal_wall 1): what is left is the model's envelope
// Exit 0 on success, 1 for an unreadable or empty input or a failed write.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/triangle_domain_file.h"

namespace {

// Family names are upper case words.
std::string family_word(std::string name) {
  for (char& c : name)
    c = std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c))) : '_';
  return name.empty() ? "SURFACE" : name;
}

struct surface {
  std::vector<double> xyz;
  std::vector<int> tri;     // three nodes per triangle
  std::vector<int> family;  // index into names, per triangle
  std::vector<std::string> names;
  std::unordered_map<std::string, int> node_of;  // coordinates' bytes to node
  int current = -1;
  long dropped = 0;
  std::vector<std::string> walls;  // families declared internal walls, upper case

  int family_named(std::string name) {
    name = family_word(name);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return int(i);
    names.push_back(name);
    return int(names.size() - 1);
  }
  int node(double x, double y, double z) {
    const double p[3] = {x, y, z};
    std::string key(reinterpret_cast<const char*>(p), sizeof p);
    auto [it, fresh] = node_of.emplace(std::move(key), int(xyz.size() / 3));
    if (fresh) xyz.insert(xyz.end(), {x, y, z});
    return it->second;
  }
  void add(int a, int b, int c) {
    if (a == b || b == c || a == c) {
      ++dropped;
      return;
    }
    if (current < 0) current = family_named("SURFACE");
    tri.insert(tri.end(), {a, b, c});
    family.push_back(current);
  }
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool read_bytes(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!f) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  const bool ok = n == 0;
  gzclose(f);
  return ok;
}

bool read_stl(const std::string& bytes, surface& s) {
  if (bytes.size() >= 84) {
    uint32_t n = 0;
    std::memcpy(&n, bytes.data() + 80, 4);
    if (84 + 50 * uint64_t(n) == bytes.size()) {
      s.current = s.family_named("SURFACE");
      for (uint32_t t = 0; t < n; ++t) {
        const char* r = bytes.data() + 84 + 50 * std::size_t(t) + 12;
        int v[3];
        for (int k = 0; k < 3; ++k) {
          float p[3];
          std::memcpy(p, r + 12 * k, 12);
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
          v[k] = s.node(p[0], p[1], p[2]);
        }
        s.add(v[0], v[1], v[2]);
      }
      return true;
    }
  }
  std::istringstream in(bytes);
  std::string word;
  std::vector<int> loop;
  while (in >> word) {
    if (word == "solid") {
      std::string name;
      std::getline(in, name);
      const auto a = name.find_first_not_of(" \t\r"), b = name.find_last_not_of(" \t\r");
      s.current = s.family_named(a == std::string::npos ? "SURFACE" : name.substr(a, b - a + 1));
    } else if (word == "vertex") {
      double x, y, z;
      if (!(in >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
      loop.push_back(s.node(x, y, z));
    } else if (word == "endloop") {
      for (std::size_t i = 1; i + 1 < loop.size(); ++i) s.add(loop[0], loop[i], loop[i + 1]);
      loop.clear();
    }
  }
  return true;
}

bool read_obj(const std::string& bytes, surface& s) {
  std::istringstream in(bytes);
  std::string line;
  std::vector<int> obj_nodes;  // OBJ vertex k (from 1) to node
  std::vector<int> face;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string tag;
    if (!(w >> tag)) continue;
    if (tag == "v") {
      double x, y, z;
      if (!(w >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
      obj_nodes.push_back(s.node(x, y, z));
    } else if (tag == "g" || tag == "o") {
      std::string name;
      w >> name;
      s.current = s.family_named(name);
    } else if (tag == "f") {
      face.clear();
      std::string item;
      while (w >> item) {
        const long k = std::strtol(item.c_str(), nullptr, 10);
        const long at = k < 0 ? long(obj_nodes.size()) + k : k - 1;
        if (at < 0 || at >= long(obj_nodes.size())) return false;
        face.push_back(obj_nodes[std::size_t(at)]);
      }
      for (std::size_t i = 1; i + 1 < face.size(); ++i) s.add(face[0], face[i], face[i + 1]);
    }
  }
  return true;
}

// The triangulated surfaces of a geodef model: define_surface ... family F, then unstruct_mesh
// n_points P n_triangles T with P point lines and T triangle lines.
bool read_geodef(const std::string& bytes, surface& s) {
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string tag;
    if (!(w >> tag)) continue;
    if (tag == "define_family") {
      std::string name, key, value;
      if (!(w >> name)) continue;
      while (w >> key >> value)
        if (key == "internal_wall" && std::atol(value.c_str()) % 2 == 1) s.walls.push_back(family_word(name));
    } else if (tag == "define_surface") {
      std::string key, family = "SURFACE";
      while (w >> key)
        if (key == "family") w >> family;
      s.current = s.family_named(family);
    } else if (tag == "unstruct_mesh") {
      long np = -1, nt = -1;
      std::string key;
      while (w >> key) {
        if (key == "n_points") w >> np;
        if (key == "n_triangles") w >> nt;
      }
      if (np < 0 || nt < 0) return false;
      std::vector<int> nodes;
      for (long i = 0; i < np; ++i) {
        double x, y, z;
        if (!(in >> x >> y >> z)) return false;
        nodes.push_back(s.node(x, y, z));
      }
      for (long t = 0; t < nt; ++t) {
        long a, b, c;
        if (!(in >> a >> b >> c) || a < 0 || b < 0 || c < 0 || a >= np || b >= np || c >= np) return false;
        s.add(nodes[std::size_t(a)], nodes[std::size_t(b)], nodes[std::size_t(c)]);
      }
    }
  }
  return true;
}

void add_box(surface& s, const double lo[3], const double hi[3]) {
  s.current = s.family_named("FARFIELD");
  int v[8];
  for (int c = 0; c < 8; ++c) v[c] = s.node(c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2]);
  // Outward triangles of the six sides.
  const int t[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                        {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& k : t) s.add(v[k[0]], v[k[1]], v[k[2]]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_surface_to_domain IN OUT.uns [--box FACTOR] [--family NAME] [--scale S] [--no-internal-walls]\n");
    return 1;
  }
  double box = 0, scale = 1;
  bool no_walls = false;
  std::string one_family;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--box" && i + 1 < argc) {
      box = std::atof(argv[++i]);
    } else if (a == "--family" && i + 1 < argc) {
      one_family = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else if (a == "--no-internal-walls") {
      no_walls = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  std::string path = argv[1], bytes;
  if (!read_bytes(path, bytes)) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  if (ends_with(path, ".gz")) path.resize(path.size() - 3);
  surface s;
  bool ok;
  if (ends_with(path, ".stl") || ends_with(path, ".STL")) {
    ok = read_stl(bytes, s);
  } else if (ends_with(path, ".obj") || ends_with(path, ".OBJ")) {
    ok = read_obj(bytes, s);
  } else if (ends_with(path, ".geodef")) {
    ok = read_geodef(bytes, s);
  } else {
    std::fprintf(stderr, "%s: not .stl, .obj or .geodef (optionally .gz)\n", argv[1]);
    return 1;
  }
  if (ok && no_walls && !s.walls.empty()) {
    std::size_t kept = 0;
    for (std::size_t t = 0; t < s.family.size(); ++t) {
      if (std::find(s.walls.begin(), s.walls.end(), s.names[std::size_t(s.family[t])]) != s.walls.end()) continue;
      for (int k = 0; k < 3; ++k) s.tri[3 * kept + std::size_t(k)] = s.tri[3 * t + std::size_t(k)];
      s.family[kept++] = s.family[t];
    }
    std::printf("internal_wall_triangles=%zu\n", s.family.size() - kept);
    s.tri.resize(3 * kept);
    s.family.resize(kept);
    // The walls' own points go with them.
    std::vector<int> renumber(s.xyz.size() / 3, -1);
    std::vector<double> xyz;
    for (int& v : s.tri) {
      if (renumber[std::size_t(v)] < 0) {
        renumber[std::size_t(v)] = int(xyz.size() / 3);
        xyz.insert(xyz.end(), s.xyz.begin() + 3 * v, s.xyz.begin() + 3 * v + 3);
      }
      v = renumber[std::size_t(v)];
    }
    s.xyz.swap(xyz);
  }
  if (!ok || s.family.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ok ? "no triangles" : "malformed");
    return 1;
  }
  for (double& x : s.xyz) x *= scale;
  if (!one_family.empty()) {
    s.names = {one_family};
    std::fill(s.family.begin(), s.family.end(), 0);
  }
  // What was read, before the box goes in.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < s.xyz.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], s.xyz[i]);
    hi[i % 3] = std::max(hi[i % 3], s.xyz[i]);
  }
  std::map<std::pair<int, int>, int> edges;
  double length = 0, v6 = 0, area = 0;
  const std::size_t n_tris = s.family.size();
  for (std::size_t t = 0; t < n_tris; ++t) {
    const int* v = s.tri.data() + 3 * t;
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int d = 0; d < 3; ++d) p[k][d] = s.xyz[3 * std::size_t(v[k]) + std::size_t(d)] - 0.5 * (lo[d] + hi[d]);
    v6 += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
          p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    area += 0.5 * std::sqrt(std::pow(u[1] * w[2] - u[2] * w[1], 2) + std::pow(u[2] * w[0] - u[0] * w[2], 2) +
                            std::pow(u[0] * w[1] - u[1] * w[0], 2));
    for (int k = 0; k < 3; ++k) {
      const int a = v[k], b = v[(k + 1) % 3];
      ++edges[{std::min(a, b), std::max(a, b)}];
      length += std::sqrt((p[k][0] - p[(k + 1) % 3][0]) * (p[k][0] - p[(k + 1) % 3][0]) +
                          (p[k][1] - p[(k + 1) % 3][1]) * (p[k][1] - p[(k + 1) % 3][1]) +
                          (p[k][2] - p[(k + 1) % 3][2]) * (p[k][2] - p[(k + 1) % 3][2]));
    }
  }
  long free_edges = 0, crowded = 0;
  for (const auto& [e, n] : edges) {
    free_edges += n == 1;
    crowded += n > 2;
  }
  std::printf("triangles=%zu\nnodes=%zu\nfamilies=%zu\ndropped=%ld\n", n_tris, s.xyz.size() / 3, s.names.size(),
              s.dropped);
  std::printf("box=%.9g %.9g %.9g %.9g %.9g %.9g\nmean_edge=%.9g\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2],
              length / (3.0 * double(n_tris)));
  std::printf("area=%.9g\nfree_edges=%ld\ncrowded_edges=%ld\nenclosed_volume=%.12g\n", area, free_edges, crowded,
              v6 / 6);
  if (box > 0) {
    double blo[3], bhi[3];
    const double widest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int d = 0; d < 3; ++d) {
      // A flat surface still gets a box of some depth.
      const double m = 0.5 * (lo[d] + hi[d]), h = 0.5 * box * std::max(hi[d] - lo[d], 0.25 * widest);
      blo[d] = m - h;
      bhi[d] = m + h;
    }
    add_box(s, blo, bhi);
    std::printf("outer_box=%.9g %.9g %.9g %.9g %.9g %.9g\n", blo[0], blo[1], blo[2], bhi[0], bhi[1], bhi[2]);
  }
  std::vector<int> family(s.family.size());
  for (std::size_t t = 0; t < family.size(); ++t) family[t] = s.family[t] + 1;
  return bench_models::write_triangle_domain_file(argv[2], s.xyz, s.tri, family, s.names);
}
