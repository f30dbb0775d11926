// What the passes of the mesh audit share: the faces of each element kind in the file's corner
// order (outward cycles), the volume elements as a flat list, the face table keyed by packed
// sorted node numbers (open addressing, a 32-bit tag per slot so a probe rarely touches the
// element nodes), the table of edges split by hanging nodes, and the coupling roles of faces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "mesh/element_type.h"
#include "quality/face_geometry.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

namespace gridbrick::audit_detail {


using face_shape = element_face;
using kind_faces = element_face_list;
// Outward faces of a volume kind (TETRA_4, PYRA_5, PENTA_6, HEXA_8).
inline const kind_faces& faces_of(int kind) { return element_outward_faces(kind); }
// Corner count of a volume kind, the hexahedron's for another kind (as faces_of answers).
inline int kind_nodes(int kind) {
  const int n = element_linear_volume_nodes(kind);
  return n ? n : 8;
}

// A face's nodes sorted, the fourth -1 for a triangle.
struct face_key {
  int v[4];
  bool operator==(const face_key& o) const {
    return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
  }
};
inline face_key make_key(const int* nodes, int n) {
  face_key k{{nodes[0], nodes[1], nodes[2], n == 4 ? nodes[3] : -1}};
  auto sw = [&](int a, int b) {
    if (k.v[a] > k.v[b]) std::swap(k.v[a], k.v[b]);
  };
  if (n == 4) {
    sw(0, 1), sw(2, 3), sw(0, 2), sw(1, 3), sw(1, 2);
  } else {
    sw(0, 1), sw(1, 2), sw(0, 1);
  }
  return k;
}
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}
inline uint64_t hash_key(const face_key& k) {
  const uint64_t a = (uint64_t(uint32_t(k.v[0])) << 32) | uint32_t(k.v[1]);
  const uint64_t b = (uint64_t(uint32_t(k.v[2])) << 32) | uint32_t(k.v[3]);
  return mix64(a ^ mix64(b + 0x9e3779b97f4a7c15ULL));
}
// +1 or -1: the way a face cycle runs round its nodes (the same for rotations, opposite when
// reversed). Two elements on either side of a face run it opposite ways.
inline int cycle_sense(const int* nodes, int n) {
  int m = 0;
  for (int i = 1; i < n; ++i)
    if (nodes[i] < nodes[m]) m = i;
  return nodes[(m + 1) % n] < nodes[(m + n - 1) % n] ? 1 : -1;
}

// The volume elements: their element positions, kinds and node lists.
// Cells per chunk of the audit's per-cell measures on the workers.
constexpr int k_measure_chunk = 1024;
// Cells per block of the face table's keys made on the workers ahead of their adds.
constexpr long k_face_block_cells = 4096;

struct cell_list {
  std::vector<long> element;     // position in the view, counted over all sections
  std::vector<const int*> nodes;  // into the view's sections
  std::vector<uint8_t> kind;
  [[nodiscard]] long size() const { return long(element.size()); }
  // The outward cycle of local face f of cell c.
  int face_nodes(long c, int f, int* out) const {
    const face_shape& s = faces_of(kind[size_t(c)]).f[f];
    const int* v = nodes[size_t(c)];
    for (int i = 0; i < s.n; ++i) out[i] = v[s.v[i]];
    return s.n;
  }
};

// A face use: cell * 8 + local face.
inline long use_cell(int64_t use) { return long(use >> 3); }
inline int use_face(int64_t use) { return int(use & 7); }

enum : uint32_t { FACE_SHELL = 1u << 16, FACE_COARSE = 1u << 17, FACE_FINE = 1u << 18, FACE_EXTRA_MASK = 0xffffu };

struct face_slot {
  uint32_t tag = 0;  // 0: empty
  int32_t first = -1;   // face uses: the first and second volume element on the face
  int32_t second = -1;
  uint32_t flags = 0;   // further uses (low 16 bits, saturating) and the FACE_ bits
};

// The faces of the volume elements by their sorted nodes.
class face_table {
 public:
  // Room for the expected faces, its pages first touched on up to threads workers.
  face_table(const cell_list& cells, std::size_t expected, int threads = 1);
  // The slot of the key, -1 when absent.
  [[nodiscard]] long find(const face_key& k) const;
  // Adds a use of the face: the slot, and whether the face was new.
  long add(const face_key& k, int32_t use, bool* fresh) { return add(k, hash_key(k), use, fresh); }
  // The same with the key's hash_key already taken.
  long add(const face_key& k, uint64_t hash, int32_t use, bool* fresh);
  // Asks the memory for the slot where a search for the hash begins, ahead of its add.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  [[nodiscard]] std::size_t capacity() const { return slots_.size(); }
  [[nodiscard]] std::size_t size() const { return used_; }
  face_slot& at(long s) { return slots_[size_t(s)]; }
  const face_slot& at(long s) const { return slots_[size_t(s)]; }
  face_key key_of(int32_t use) const {
    int v[4] = {-1, -1, -1, -1};
    const int n = cells_.face_nodes(use_cell(use), use_face(use), v);
    return make_key(v, n);
  }

 private:
  void grow();
  const cell_list& cells_;
  std::vector<face_slot> slots_;
  std::size_t used_ = 0;
  uint64_t mask_ = 0;
};

// Edges split by hanging nodes, keyed by their sorted end nodes packed in 64 bits: edge {a, b}
// to the node that splits it; the halves may be split again ({m, b} to the next node of a chain).
class edge_split_table {
 public:
  void put(int a, int b, int mid);
  // The hanging node on edge (a, b), -1 when the edge is whole.
  [[nodiscard]] int find(int a, int b) const;
  [[nodiscard]] bool empty() const { return used_ == 0; }
  [[nodiscard]] std::size_t size() const { return used_; }
  // Whether a node ends some split edge (a cheap filter before find).
  [[nodiscard]] bool touches(int node) const {
    return node >= 0 && size_t(node) < ends_.size() && ends_[size_t(node)];
  }

 private:
  struct slot {
    uint64_t key = ~0ULL;
    int mid = -1;
  };
  void grow();
  std::vector<slot> slots_;
  std::vector<uint8_t> ends_;
  std::size_t used_ = 0;
};

// A fine face of a coupling and the cell on the coarse side.
struct fine_face {
  long slot;
  long coarse_cell;
};

// What the validity pass leaves for the quality pass.
struct audit_context {
  cell_list cells;
  face_table* faces = nullptr;
  edge_split_table splits;
  std::vector<fine_face> fine_faces;  // sorted by slot
  std::vector<uint8_t> coupled_node;  // by node: 1 on a face of a coupling that holds
  std::vector<int32_t> boundary_uses;  // the faces on one volume element, in table order
};

// The most nodes a face of the joined mesh keeps its hanging nodes in (a face past it keeps its
// corners only).
constexpr int k_max_joined_face_nodes = 64;

// Appends the hanging nodes strictly between a and b, in order from a.
void split_edge(const edge_split_table& splits, int a, int b, std::vector<int32_t>& out, int depth);


// The face pyramids of every volume element against its centre, on the joined polyhedral mesh.
void check_face_pyramids(const mesh_view& view, const audit_context& ctx, const audit_options& options,
                         mesh_audit& out);

// Of the given open face uses, those of a level step left unjoined: a coarse face exactly tiled
// by smaller facing faces inside it, and those faces.
std::vector<bool> hanging_faces(const std::vector<vec3>& p, const cell_list& cells, const std::vector<int32_t>& uses);

// Boundary faces (on one volume element) whose corners lie at another boundary face's corners.
void find_coincident_faces(const mesh_view& view, const audit_context& ctx, const audit_options& options,
                           mesh_audit& out);

// Envelope checks over the view's shells.
void audit_envelope(const mesh_view& view, const std::vector<long>& shell_elements,
                    const std::vector<const int*>& shell_nodes, const std::vector<uint8_t>& shell_sizes,
                    const audit_options& options, mesh_audit& out);

// The solver's quality measures on the joined polyhedral mesh.
void measure_quality(const mesh_view& view, const audit_context& ctx, const audit_options& options, mesh_audit& out);

}  // namespace gridbrick::audit_detail
