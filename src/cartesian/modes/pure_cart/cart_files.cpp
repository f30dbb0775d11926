// Writers of the pure Cartesian grid.
#include "cartesian/modes/pure_cart/cart_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/pure_cart/vof_data.h"
#include "mesh/element_type.h"
#include "mesh/staged_domain_file.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// Writes the grid in three forms: a packed binary file with every cell code, a domain file of
// hexahedra, quads and bars, and a domain file of flat sheets through given cut values. The domain
// writers skip cells of code 0. They write nodes first and number them as they go, because the
// elements that follow refer to those numbers. Every writer works on a staged file and hands its
// success flag to commit, and a failure on the way ends in a return of 1.
static_assert(std::endian::native == std::endian::little, "the Cartesian file is written in host order");

// Fields gathered in a buffer and written in large pieces.
struct byte_sink {
  // Borrowed: the sink writes to the file but does not close it.
  FILE* f;
  std::vector<uint8_t> buf;
  // Stays false after the first failed write. Later calls then write nothing, so the caller needs
  // to look only once, at the commit.
  bool ok = true;
  template <class T>
  void put(T v) {
    // The value's bytes are copied as they lie in memory, with no padding between fields, so the
    // type named at each call fixes the field's width in the file.
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    buf.insert(buf.end(), b, b + sizeof(T));
    if (buf.size() >= (1u << 20)) flush();
  }
  void put_bytes(const uint8_t* p, size_t n) {
    // Fields still in the buffer come earlier in the file and must go out before this block, which
    // bypasses the buffer.
    flush();
    if (ok && n > 0 && std::fwrite(p, 1, n, f) != n) ok = false;
  }
  void flush() {
    if (ok && !buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) ok = false;
    // Cleared even after a failure, so the buffer does not keep growing while the remaining fields
    // are put.
    buf.clear();
  }
};

// The grid point's model position.
void point_xyz(const PureCartGrid& g, int i, int j, int k, double out[3]) {
  out[0] = g.station_coord(0, i);
  out[1] = g.station_coord(1, j);
  out[2] = g.station_coord(2, k);
}

// Names every family number of the family table in the file; a failed name is reported and the
// others still go in. False when one failed.
bool add_family_names(df_handle h) {
  bool ok = true;
  const int last = family_max_number();
  for (int n = 0; n <= last; ++n) {
    const char* name = family_name_or_null(n);
    // Numbers without a name are gaps in the table and are passed over.
    if (!name) continue;
    if (df_add_family(h, name, n) < 0) {
      message_printer()("%s\n", df_last_error());
      ok = false;
    }
  }
  return ok;
}

// The faces of the written cells that no second written cell and no face of -create_faces has
// (the grid's box, the bodies' walls) as QUAD_4 shells of the family "BOUNDARY": every face of
// the mesh is then shared or on its boundary. node(i, j, k) answers a grid point's node number.
template <class NodeOf>
bool write_open_cell_faces(const PureCartGrid& g, df_handle h, NodeOf&& node) {
  const int n[3] = {g.nijk[0], g.nijk[1], g.nijk[2]};
  // A position outside the box counts as an unwritten cell, which makes the box's own sides open
  // faces.
  auto cell_at = [&](const int c[3]) -> bool {
    for (int a = 0; a < 3; ++a)
      if (c[a] < 0 || c[a] >= n[a]) return false;
    // k runs fastest, the same order in which the writers step through codes. The factors are
    // widened before multiplying so that a large grid does not overflow int.
    const uint64_t idx = (static_cast<uint64_t>(c[0]) * static_cast<uint64_t>(n[1]) + static_cast<uint64_t>(c[1])) *
                             static_cast<uint64_t>(n[2]) +
                         static_cast<uint64_t>(c[2]);
    return g.codes[idx] != 0;
  };
  // A face by its axis and its lowest grid point.
  auto face_key = [&](int axis, const int p[3]) {
    // Points number n + 1 along an axis, and the axis takes the last three-way digit, so no two
    // faces share a key. For n = (2, 2, 2), p = (1, 0, 2) and axis 1 the key is ((1 * 3 + 0) * 3 +
    // 2) * 3 + 1 = 34.
    return ((static_cast<uint64_t>(p[0]) * static_cast<uint64_t>(n[1] + 1) + static_cast<uint64_t>(p[1])) *
                static_cast<uint64_t>(n[2] + 1) +
            static_cast<uint64_t>(p[2])) *
               3 +
           static_cast<uint64_t>(axis);
  };
  std::vector<uint64_t> covered;
  covered.reserve(g.cart_faces.size());
  for (const cart_feature& f : g.cart_faces) covered.push_back(face_key(f.axis, f.ijk));
  // The binary search below needs the keys in order.
  std::sort(covered.begin(), covered.end());
  int family = -1;
  std::vector<int> records;
  bool ok = true;
  auto flush = [&]() {
    // A record is five ints, the family and four nodes.
    if (ok && !records.empty() && df_write_element_block(h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0) {
      message_printer()("%s\n", df_last_error());
      ok = false;
    }
    records.clear();
  };
  for (int i = 0; i < n[0] && ok; ++i)
    for (int j = 0; j < n[1] && ok; ++j)
      for (int k = 0; k < n[2]; ++k) {
        const int c[3] = {i, j, k};
        if (!cell_at(c)) continue;
        for (int axis = 0; axis < 3; ++axis)
          for (int side = 0; side < 2; ++side) {
            int other[3] = {i, j, k};
            // For cell (2, 0, 0) on axis 0, side 0 looks at cell (1, 0, 0) and the face at point
            // (2, 0, 0), side 1 at cell (3, 0, 0) and the face at point (3, 0, 0). An open face
            // has a written cell on one side only, so it is met once.
            other[axis] += side ? 1 : -1;
            if (cell_at(other)) continue;
            int p[3] = {i, j, k};
            p[axis] += side;
            // The faces of cart_faces are already in the file as quads, and a second copy here
            // would double them.
            if (std::binary_search(covered.begin(), covered.end(), face_key(axis, p))) continue;
            // The family is asked for at the first open face, so a mesh without one does not
            // request it.
            if (family < 0) family = family_number("BOUNDARY", nullptr, 1);
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // The corners turn about -axis on the cell's low face and about +axis on its high
            // face: the quad's normal leaves the cell it closes.
            static constexpr int uv[2][4][2] = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
            records.push_back(family);
            for (const auto& o : uv[side]) {
              int q[3] = {p[0], p[1], p[2]};
              q[u] += o[0];
              q[v] += o[1];
              records.push_back(node(q[0], q[1], q[2]));
            }
            if (records.size() >= 5 * 65536) flush();
          }
      }
  flush();
  return ok;
}

// Commit is called on failure too, with ok false, so that the staged file learns the outcome.
int finish(staged_domain_file& out, bool ok) {
  if (out.commit(ok) != 0) {
    if (!out.error().empty()) message_printer()("%s\n", out.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// The order of the puts is the file format: the counts come first, so a reader knows how long each
// later section is. Returns 0 on success and 1 when the file cannot be opened or written.
int write_cartesian_file(const PureCartGrid& g, const char* path, bool with_vof) {
  printer_fn print = message_printer();
  print("Writing cartesian mesh file: %s...\n", path ? path : "");
  staged_file file;
  FILE* f = (path && path[0]) ? file.open(path) : nullptr;
  if (!f) {
    print("Error opening file: %s\n", path ? path : "");
    return 1;
  }
  byte_sink s{f, {}};
  for (int a = 0; a < 3; ++a) s.put<int32_t>(g.nijk[a]);
  // The loop over the cut cells below has to write exactly this many records, or everything after
  // them is read from the wrong place.
  const int nvof = with_vof ? g.vof_count() : 0;
  s.put<int32_t>(nvof);
  s.put<int32_t>(g.n_materials);
  s.put<int32_t>(static_cast<int32_t>(g.cart_faces.size()));
  s.put<int32_t>(static_cast<int32_t>(g.cart_edges.size()));
  // Family numbers start at 0, so the count is the highest number plus one.
  const int nfam = family_max_number() + 1;
  s.put<int32_t>(nfam);
  // The first and last stations of each axis give the two corners of the grid's box.
  for (int a = 0; a < 3; ++a) s.put<double>(g.station_coord(a, 0));
  for (int a = 0; a < 3; ++a) s.put<double>(g.station_coord(a, g.nijk[a]));
  for (int m = 0; m < g.n_materials; ++m) s.put<int32_t>(g.material_map[static_cast<size_t>(5 + m)]);
  s.put_bytes(g.codes.data(), g.codes.size());
  for (int a = 0; a < 3; ++a)
    for (int l = 0; l <= g.nijk[a]; ++l) s.put<double>(g.station_coord(a, l));
  if (nvof > 0)
    for (const Hex* h : g.xcart_list()) {
      // Only data of kind 2 is a VOFData, so this test must come before the cast below.
      if (!h->data || h->data->kind() != 2) continue;
      s.put<int64_t>(h->family);  // the cell's linear index
      s.put<double>(static_cast<double>(static_cast<const VOFData*>(h->data)->fraction));
    }
  // Faces come first, then edges, as their counts do in the header. A record takes 3 * 4 + 4 + 1 +
  // 1 = 18 bytes.
  for (const auto* list : {&g.cart_faces, &g.cart_edges})
    for (const cart_feature& f : *list) {
      for (int a = 0; a < 3; ++a) s.put<int32_t>(f.ijk[a]);
      s.put<int32_t>(f.family);
      s.put<uint8_t>(f.axis);
      s.put<int8_t>(f.code);
    }
  // Every number gets an entry, so an entry's position is its family number. The length includes
  // the closing zero: a name of three letters is stored as 4 and then four bytes.
  for (int n = 0; n < nfam; ++n) {
    const char* name = family_name(n);
    const int32_t len = static_cast<int32_t>(std::strlen(name)) + 1;
    s.put<int32_t>(len);
    for (int32_t c = 0; c < len; ++c) s.put<uint8_t>(static_cast<uint8_t>(name[c]));
  }
  // What is left in the buffer must be written before s.ok is read, since this last write can fail
  // as well.
  s.flush();
  if (file.commit(s.ok) != 0) {
    print("Error writing file: %s: %s\n", path, file.error().empty() ? "write failed" : file.error().c_str());
    return 1;
  }
  return 0;
}

// Two passes run over the cells in the same order: the first numbers and writes the corner points
// of the written cells, the second writes the hexahedra. The quads and bars then look up the same
// node map, so points that touch no written cell have no node.
int write_carts_domain_file(const PureCartGrid& g, const char* path) {
  printer_fn print = message_printer();
  print("Writing cartesian mesh to uns. domain file: %s...\n", path ? path : "");
  staged_domain_file out;
  const df_handle h = (path && path[0]) ? out.open(path, UNSTRUCTURED_FILE) : -1;
  if (h < 0) {
    print("Error: %s: %s\n", path ? path : "", out.error().empty() ? df_last_error() : out.error().c_str());
    return 1;
  }
  const int nx = g.nijk[0], ny = g.nijk[1], nz = g.nijk[2];
  // Node numbers by grid point, in the order of first use.
  grid_key_map nodes;
  // One key for each grid point, with ny + 1 and nz + 1 points along the inner axes. Every lookup
  // must go through it.
  auto point_key = [&](int i, int j, int k) {
    return (static_cast<uint64_t>(i) * static_cast<uint64_t>(ny + 1) + static_cast<uint64_t>(j)) * static_cast<uint64_t>(nz + 1) +
           static_cast<uint64_t>(k);
  };
  print("Writing mesh nodes...\n");
  std::vector<double> xyz;
  int next = 0;
  bool ok = true;
  auto flush_nodes = [&]() {
    if (ok && !xyz.empty() && df_write_nodes(h, static_cast<int>(xyz.size() / 3), xyz.data()) < 0) {
      print("%s\n", df_last_error());
      ok = false;
    }
    xyz.clear();
  };
  // idx counts along with i, j, k. The early exit on a failure is tested outside the k loop only,
  // so a row is always counted to its end.
  uint64_t idx = 0;
  for (int i = 0; i < nx && ok; ++i)
    for (int j = 0; j < ny && ok; ++j)
      for (int k = 0; k < nz; ++k, ++idx) {
        if (g.codes[idx] == 0) continue;
        for (int c = 0; c < 8; ++c) {
          // The bits of c are the offsets in i, j and k: c = 5 is binary 101, the corner (i + 1,
          // j, k + 1).
          const int p[3] = {i + ((c >> 2) & 1), j + ((c >> 1) & 1), k + (c & 1)};
          bool inserted = false;
          uint64_t& v = nodes.find_or_insert(point_key(p[0], p[1], p[2]), &inserted);
          if (!inserted) continue;
          // A point shared by several cells gets its number from the first of them. Numbers rise
          // from 0 in step with the coordinates appended to xyz, so the batches must be written in
          // that order.
          v = static_cast<uint64_t>(next++);
          double q[3];
          point_xyz(g, p[0], p[1], p[2], q);
          xyz.insert(xyz.end(), q, q + 3);
        }
        // Tested once a cell, so a batch can run a few nodes past 65536.
        if (xyz.size() >= 3 * 65536) flush_nodes();
      }
  flush_nodes();
  if (ok) print("Writing mesh elements...\n");
  // Corner offsets (di, dj, dk) of a hexahedron with positive volume in the file's convention:
  // the face at di = 0 turns from j to k, so its normal points to the face at di = 1.
  static constexpr int order[8][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
                                      {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}};
  std::vector<int> records;
  auto flush_elements = [&]() {
    if (ok && !records.empty() && df_write_element_block(h, static_cast<int>(records.size() / 9), records.data(), HEXA_8) < 0) {
      print("%s\n", df_last_error());
      ok = false;
    }
    records.clear();
  };
  idx = 0;
  for (int i = 0; i < nx && ok; ++i)
    for (int j = 0; j < ny && ok; ++j)
      for (int k = 0; k < nz; ++k, ++idx) {
        const uint8_t code = g.codes[idx];
        if (code == 0) continue;
        records.push_back(g.material_map[static_cast<size_t>(5 + code)]);
        for (const auto& o : order)
          records.push_back(static_cast<int>(*nodes.find(point_key(i + o[0], j + o[1], k + o[2]))));
        if (records.size() >= 9 * 65536) flush_elements();
      }
  flush_elements();
  if (ok && !g.cart_faces.empty()) {
    print("Writing faces...\n");
    // A face with a written cell on one side only turns its normal out of that cell, as the open
    // faces below do; a face between two cells keeps the turn about -axis.
    auto written_cell = [&](int i, int j, int k) {
      return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && g.codes[g.index3d(i, j, k)] != 0;
    };
    for (const cart_feature& f : g.cart_faces) {
      const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
      // The records buffer is empty here, as flush_elements has cleared it. The quads need that,
      // since a block holds one element type and its record length sets the count.
      records.push_back(f.family);
      int below[3] = {f.ijk[0], f.ijk[1], f.ijk[2]};
      --below[f.axis];
      const bool low_cell = written_cell(below[0], below[1], below[2]);
      const bool high_cell = written_cell(f.ijk[0], f.ijk[1], f.ijk[2]);
      static constexpr int uv[2][4][2] = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
      for (const auto& o : uv[low_cell && !high_cell ? 1 : 0]) {
        int p[3] = {f.ijk[0], f.ijk[1], f.ijk[2]};
        p[u] += o[0];
        p[v] += o[1];
        const uint64_t* n = nodes.find(point_key(p[0], p[1], p[2]));
        records.push_back(n ? static_cast<int>(*n) : -1);
      }
    }
    if (df_write_element_block(h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0) {
      print("%s\n", df_last_error());
      ok = false;
    }
    records.clear();
  }
  // Runs after the faces of cart_faces are written and leaves those out. The lambda gives it the
  // node numbers used by the hexahedra.
  if (ok) ok = write_open_cell_faces(g, h, [&](int i, int j, int k) {
    const uint64_t* n = nodes.find(point_key(i, j, k));
    return n ? static_cast<int>(*n) : -1;
  });
  if (ok && !g.cart_edges.empty()) {
    print("Writing edges...\n");
    for (const cart_feature& e : g.cart_edges) {
      int p[3] = {e.ijk[0], e.ijk[1], e.ijk[2]};
      const uint64_t* a = nodes.find(point_key(p[0], p[1], p[2]));
      ++p[e.axis];
      const uint64_t* b = nodes.find(point_key(p[0], p[1], p[2]));
      // A curve's edges may run where no cell is written, and their ends then have no node. Such a
      // bar is reported and left out, and the file still counts as good.
      if (!a || !b) {
        print("could not write bar at [ijk]: %d %d %d\n", p[0], p[1], p[2]);
        continue;
      }
      records.insert(records.end(), {e.family, static_cast<int>(*a), static_cast<int>(*b)});
    }
    // If every bar was left out, no block is written.
    if (!records.empty() && df_write_element_block(h, static_cast<int>(records.size() / 3), records.data(), BAR_2) < 0) {
      print("%s\n", df_last_error());
      ok = false;
    }
    records.clear();
  }
  // Names go in last because writing the open faces may have asked for the family "BOUNDARY".
  if (ok && !add_family_names(h)) ok = false;
  return finish(out, ok);
}

// Each cut inside the box gets its own full sheet of nodes, and sheets share none. A first pass
// writes the nodes and notes where each sheet starts, and a second writes a quad for each
// non-empty cell of the layer.
int write_cut_planes(const PureCartGrid& g, const char* path, const int n_cuts[3], const double* const cuts[3]) {
  // With no cuts no file is made, and that counts as success.
  if (n_cuts[0] + n_cuts[1] + n_cuts[2] == 0) return 0;
  printer_fn print = message_printer();
  print("Writing cutplane mesh to uns. domain file: %s...\n", path ? path : "");
  staged_domain_file out;
  const df_handle h = (path && path[0]) ? out.open(path, UNSTRUCTURED_FILE) : -1;
  if (h < 0) {
    print("Error: %s: %s\n", path ? path : "", out.error().empty() ? df_last_error() : out.error().c_str());
    return 1;
  }
  // The grid layer of a cut value (-1 outside the box); a layer past the last cell is lowered.
  auto layer = [&](int d, double x) {
    int l = g.station_index(x, d);
    // A cut on the far side of the box has no cell beyond it: with 10 cells, index 10 becomes
    // layer 9.
    if (l > g.nijk[d] - 1) l = g.nijk[d] - 1;
    return l;
  };
  bool ok = true;
  print("Writing cutplane nodes...\n");
  std::vector<int> first_node;
  int running = 0;
  std::vector<double> xyz;
  for (int d = 0; d < 3 && ok; ++d)
    for (int c = 0; c < n_cuts[d] && ok; ++c) {
      const double x = cuts[d][c];
      // Noted before the test for a cut outside the box, so first_node has an entry for every cut
      // and its index matches the plane counter of the second pass.
      first_node.push_back(running);
      const int l = layer(d, x);
      if (l < 0) continue;
      xyz.clear();
      int lo[3] = {0, 0, 0}, hi[3] = {g.nijk[0], g.nijk[1], g.nijk[2]};
      // With both bounds at l the triple loop covers one sheet, (nu + 1) * (nv + 1) points for nu
      // by nv cells.
      lo[d] = hi[d] = l;
      for (int i = lo[0]; i <= hi[0]; ++i)
        for (int j = lo[1]; j <= hi[1]; ++j)
          for (int k = lo[2]; k <= hi[2]; ++k) {
            double q[3];
            point_xyz(g, i, j, k, q);
            // The sheet lies at the cut value itself and not at the station of its layer.
            q[d] = x;
            xyz.insert(xyz.end(), q, q + 3);
          }
      if (df_write_nodes(h, static_cast<int>(xyz.size() / 3), xyz.data()) < 0) {
        print("%s\n", df_last_error());
        ok = false;
      }
      running += static_cast<int>(xyz.size() / 3);
    }
  if (ok) print("Writing cutplane elements...\n");
  size_t plane = 0;
  std::vector<int> records;
  // plane advances in the loop header, so a cut skipped by continue still uses up its entry of
  // first_node.
  for (int d = 0; d < 3 && ok; ++d)
    for (int c = 0; c < n_cuts[d] && ok; ++c, ++plane) {
      const int l = layer(d, cuts[d][c]);
      if (l < 0) continue;
      const int u = d == 0 ? 1 : 0, v = d == 2 ? 1 : 2;  // the two other axes, u < v
      const int first = first_node[plane];
      records.clear();
      for (int a = 0; a < g.nijk[u]; ++a)
        for (int b = 0; b < g.nijk[v]; ++b) {
          int cell[3];
          cell[d] = l;
          cell[u] = a;
          cell[v] = b;
          const uint8_t code = g.codes[g.index3d(cell[0], cell[1], cell[2])];
          // Only the quad is dropped for an empty cell. The sheet's nodes are all in the file,
          // which keeps the node formula below valid.
          if (code == 0) continue;
          // Follows the order the nodes were written in, with v running fastest. With first = 100
          // and nijk[v] = 4, the point (2, 3) is node 100 + 2 * 5 + 3 = 113.
          auto node = [&](int aa, int bb) { return first + aa * (g.nijk[v] + 1) + bb; };
          records.push_back(g.material_map[static_cast<size_t>(5 + code)]);
          records.push_back(node(a, b));
          records.push_back(node(a, b + 1));
          records.push_back(node(a + 1, b + 1));
          records.push_back(node(a + 1, b));
        }
      if (!records.empty() && df_write_element_block(h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0) {
        print("%s\n", df_last_error());
        ok = false;
      }
    }
  if (ok && !add_family_names(h)) ok = false;
  return finish(out, ok);
}

int add_cut_plane_family(int handle, int axis, double value, int family) {
  // Checked first because axis picks a letter from "XYZ" below.
  if (axis < 0 || axis > 2) {
    message_printer()("Error: cut plane axis %d is not 0, 1 or 2\n", axis);
    return 1;
  }
  char name[64];
  // Axis 0 and value 2.5 give "X-CUTPLANE-2.5". The format keeps six significant digits, so values
  // that differ only beyond them get the same name.
  std::snprintf(name, sizeof name, "%c-CUTPLANE-%lg", "XYZ"[axis], value);
  if (df_add_family(handle, name, family) < 0) {
    message_printer()("%s\n", df_last_error());
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
