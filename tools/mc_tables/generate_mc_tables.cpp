// Generates the case tables of the marching-cubes extractors (src/cartesian/modes/marching_cubes/
// mc_tables.cpp) by a construction of our own, so that no table is taken from anywhere:
//   For every sign pattern of the cell's corners, walk the contour on each face of the cell. A face
//   with two cut edges joins them; a face with four (two inside corners on a diagonal) cuts off
//   each inside corner by itself, a rule that depends on the face's own signs only, so two cells
//   sharing a face always draw the same contour on it and the surface closes across cells.
//   Each contour segment is directed so that, seen from outside the cell, the inside corner it
//   cuts off lies on its left; following the segments from edge to edge gives closed loops whose
//   right-hand normal points to the inside corners. Each loop is split into a fan of triangles
//   from its smallest cut edge.
// The same construction gives the table of the tetrahedra (triangular faces, never ambiguous).
// Build and run (from the repository root):
//   g++ -std=c++20 -O1 -o gen tools/mc_tables/generate_mc_tables.cpp
//   ./gen > src/cartesian/modes/marching_cubes/mc_tables.cpp
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct pt {
  double x, y, z;
};
pt sub(pt a, pt b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
pt cross(pt a, pt b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(pt a, pt b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
pt mid(pt a, pt b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }

struct solid {
  std::vector<pt> corners;
  std::vector<std::vector<int>> edges;  // corner pairs
  std::vector<std::vector<int>> faces;  // corners in cyclic order
};

int edge_of(const solid& s, int a, int b) {
  for (std::size_t e = 0; e < s.edges.size(); ++e)
    if ((s.edges[e][0] == a && s.edges[e][1] == b) || (s.edges[e][0] == b && s.edges[e][1] == a)) return int(e);
  std::fprintf(stderr, "no edge %d-%d\n", a, b);
  std::exit(1);
}

// Whether two cut edges lie on one face of the solid.
bool on_common_face(const solid& s, int e, int f) {
  for (const std::vector<int>& face : s.faces) {
    int held = 0;
    for (int c : face)
      for (int k = 0; k < 2; ++k) held += (s.edges[e][k] == c) + (s.edges[f][k] == c);
    if (held == 4) return true;
  }
  return false;
}

// Every triangulation of the loop p[lo..hi] (triangles in loop order, so they keep its
// orientation), as lists of edge triples.
void all_triangulations(const std::vector<int>& p, int lo, int hi, std::vector<std::vector<int>>& out) {
  out.clear();
  if (hi - lo < 2) {
    out.push_back({});
    return;
  }
  for (int k = hi - 1; k > lo; --k) {
    std::vector<std::vector<int>> left, right;
    all_triangulations(p, lo, k, left);
    all_triangulations(p, k, hi, right);
    for (const auto& a : left)
      for (const auto& b : right) {
        std::vector<int> t = a;
        t.insert(t.end(), b.begin(), b.end());
        t.insert(t.end(), {p[lo], p[k], p[hi]});
        out.push_back(t);
      }
  }
}

// The triangles of one loop: the first triangulation (the fan from the loop's first edge comes
// first) none of whose diagonals joins two cut edges of one face. Such a diagonal would lie in the
// face, where the neighbouring cell may draw the same line: the surface would meet itself there.
std::vector<int> triangulate_loop(const solid& s, const std::vector<int>& loop) {
  std::vector<std::vector<int>> all;
  all_triangulations(loop, 0, int(loop.size()) - 1, all);
  const int m = int(loop.size());
  auto adjacent = [&](int a, int b) {
    for (int i = 0; i < m; ++i)
      if ((loop[i] == a && loop[(i + 1) % m] == b) || (loop[i] == b && loop[(i + 1) % m] == a)) return true;
    return false;
  };
  for (const std::vector<int>& t : all) {
    bool ok = true;
    for (std::size_t i = 0; i < t.size() && ok; i += 3)
      for (int k = 0; k < 3 && ok; ++k) {
        const int a = t[i + k], b = t[i + (k + 1) % 3];
        if (!adjacent(a, b) && on_common_face(s, a, b)) ok = false;
      }
    if (ok) return t;
  }
  std::fprintf(stderr, "no triangulation of a loop of %d keeps its diagonals off the faces\n", m);
  std::exit(1);
}

// The triangles (edge triples) of one sign pattern.
std::vector<int> triangulate(const solid& s, unsigned inside) {
  const int ne = int(s.edges.size());
  std::vector<int> next(ne, -1), prev(ne, -1);
  pt centre{0, 0, 0};
  for (const pt& p : s.corners) centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
  const double k = 1.0 / double(s.corners.size());
  centre = {centre.x * k, centre.y * k, centre.z * k};
  auto in = [&](int c) { return ((inside >> c) & 1u) != 0; };
  auto edge_mid = [&](int e) { return mid(s.corners[s.edges[e][0]], s.corners[s.edges[e][1]]); };
  auto add_segment = [&](int a, int b, int ref, pt normal) {
    const pt pa = edge_mid(a), pb = edge_mid(b);
    if (dot(cross(sub(pb, pa), sub(s.corners[ref], pa)), normal) < 0) std::swap(a, b);
    if (next[a] != -1 || prev[b] != -1) {
      std::fprintf(stderr, "pattern %u: edge met twice\n", inside);
      std::exit(1);
    }
    next[a] = b;
    prev[b] = a;
  };
  for (const std::vector<int>& f : s.faces) {
    const int m = int(f.size());
    pt fc{0, 0, 0};
    for (int c : f) fc = {fc.x + s.corners[c].x, fc.y + s.corners[c].y, fc.z + s.corners[c].z};
    fc = {fc.x / m, fc.y / m, fc.z / m};
    pt normal = cross(sub(s.corners[f[1]], s.corners[f[0]]), sub(s.corners[f[2]], s.corners[f[0]]));
    if (dot(normal, sub(fc, centre)) < 0) normal = {-normal.x, -normal.y, -normal.z};
    std::vector<int> cut;  // positions k whose edge (f[k], f[k+1]) is cut
    for (int j = 0; j < m; ++j)
      if (in(f[j]) != in(f[(j + 1) % m])) cut.push_back(j);
    if (cut.size() == 2) {
      int ref = -1;
      for (int c : f)
        if (in(c)) ref = c;
      add_segment(edge_of(s, f[cut[0]], f[(cut[0] + 1) % m]), edge_of(s, f[cut[1]], f[(cut[1] + 1) % m]), ref, normal);
    } else if (cut.size() == 4) {
      for (int j = 0; j < m; ++j) {
        if (!in(f[j])) continue;
        const int before = edge_of(s, f[(j + m - 1) % m], f[j]), after = edge_of(s, f[j], f[(j + 1) % m]);
        add_segment(before, after, f[j], normal);
      }
    } else if (!cut.empty()) {
      std::fprintf(stderr, "odd cut count\n");
      std::exit(1);
    }
  }
  std::vector<int> tris;
  std::vector<bool> seen(ne, false);
  for (int e = 0; e < ne; ++e) {
    if (next[e] < 0 || seen[e]) continue;
    std::vector<int> loop;
    for (int w = e; !seen[w]; w = next[w]) {
      seen[w] = true;
      loop.push_back(w);
      if (next[w] < 0) {
        std::fprintf(stderr, "open loop\n");
        std::exit(1);
      }
    }
    const std::vector<int> t = triangulate_loop(s, loop);
    tris.insert(tris.end(), t.begin(), t.end());
  }
  return tris;
}

}  // namespace

int main() {
  solid cube;
  cube.corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  cube.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  cube.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  solid tet;
  tet.corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.edges = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  tet.faces = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};

  std::printf("// Generated by tools/mc_tables/generate_mc_tables.cpp (the construction is described there);\n");
  std::printf("// do not edit by hand.\n");
  std::printf("#include \"cartesian/modes/marching_cubes/mc_tables.h\"\n\nnamespace gridbrick {\n\n");
  std::printf("const uint16_t mc_edge_table[256] = {");
  std::vector<std::vector<int>> rows;
  for (unsigned c = 0; c < 256; ++c) {
    rows.push_back(triangulate(cube, c));
    unsigned mask = 0;
    for (int e = 0; e < 12; ++e)
      if (((c >> cube.edges[e][0]) & 1u) != ((c >> cube.edges[e][1]) & 1u)) mask |= 1u << e;
    std::printf("%s%s0x%03x", c ? "," : "", c % 12 == 0 ? "\n    " : " ", mask);
  }
  std::printf("};\n\nconst int8_t mc_tri_table[256][16] = {\n");
  for (unsigned c = 0; c < 256; ++c) {
    if (rows[c].size() > 15) {
      std::fprintf(stderr, "pattern %u: %zu triangles\n", c, rows[c].size() / 3);
      return 1;
    }
    std::printf("    {");
    for (int i = 0; i < 16; ++i) std::printf("%s%d", i ? ", " : "", i < int(rows[c].size()) ? rows[c][i] : -1);
    std::printf("},\n");
  }
  std::printf("};\n\nconst uint8_t mt_edge_table[16] = {");
  for (unsigned c = 0; c < 16; ++c) {
    unsigned mask = 0;
    for (int e = 0; e < 6; ++e)
      if (((c >> tet.edges[e][0]) & 1u) != ((c >> tet.edges[e][1]) & 1u)) mask |= 1u << e;
    std::printf("%s0x%02x", c ? ", " : "", mask);
  }
  std::printf("};\n\nconst int8_t mt_tri_table[16][7] = {\n");
  for (unsigned c = 0; c < 16; ++c) {
    const std::vector<int> t = triangulate(tet, c);
    std::printf("    {");
    for (int i = 0; i < 7; ++i) std::printf("%s%d", i ? ", " : "", i < int(t.size()) ? t[i] : -1);
    std::printf("},\n");
  }
  std::printf("};\n\n}  // namespace gridbrick\n");
  return 0;
}
