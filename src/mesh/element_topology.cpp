// Per-type node numbering tables: names, counts and first-order kinds of the type codes, the
// outward faces and corner tetrahedra of the first-order volume kinds, edges, faces, oriented
// faces, the edge test, the inversion test with its reordering, centroids and the neighbour visit.
#include <cstring>

#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/find_edge_neighbors.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// ---- type table ------------------------------------------------------------------------------

namespace {

// A row with 0 nodes can still name a first-order kind: TRI_3_X has 0 nodes, 0 corners and
// dimension 3, yet corner_kind is TRI_3. Test nodes or corners before treating a code as a real
// shape.
struct type_info {
  const char* name;
  int nodes;
  int dim;
  int corners;
  int corner_kind;  // the first-order kind with the same corners, -1 for none
};

// The type code is the row index, so the rows must stay in the order of the enum: HEXA_8 is 6 and
// its row is the seventh. A row out of place would give wrong counts without any error.
const type_info k_types[N_ELEMENT_TYPES] = {
    {"MIXED", 0, 3, 0, -1},          {"NODE", 1, 0, 1, -1},           {"BAR_2", 2, 1, 2, -1},
    {"BAR_3", 3, 1, 2, -1},          {"TETRA_4", 4, 3, 4, TETRA_4},   {"TETRA_10", 10, 3, 4, TETRA_4},
    {"HEXA_8", 8, 3, 8, HEXA_8},     {"HEXA_20", 20, 3, 8, HEXA_8},   {"TRI_3", 3, 2, 3, TRI_3},
    {"TRI_3_X", 0, 3, 0, TRI_3},     {"TRI_6", 6, 2, 3, TRI_3},       {"TRI_6_X", 0, 3, 0, TRI_3},
    {"PENTA_6", 6, 3, 6, PENTA_6},   {"PENTA_15", 15, 3, 6, PENTA_6}, {"QUAD_4", 4, 2, 4, QUAD_4},
    {"QUAD_4_X", 0, 3, 0, QUAD_4},   {"QUAD_8", 8, 2, 4, QUAD_4},     {"QUAD_8_X", 0, 3, 0, QUAD_4},
    {"PYRA_5", 5, 3, 5, PYRA_5},     {"QUAD_9", 9, 2, 4, QUAD_4},     {"HEXA_27", 27, 3, 8, HEXA_8},
    {"PENTA_18", 18, 3, 6, PENTA_6}, {"PYRA_14", 14, 3, 5, PYRA_5},   {"POLYGON", 0, 3, 0, -1},
    {"PYRA_13", 13, 3, 5, PYRA_5},
};

// The cast turns a negative code into a very large unsigned value, so the one comparison rejects
// both -1 and 25.
inline bool valid_type(int t) { return static_cast<unsigned>(t) < unsigned(N_ELEMENT_TYPES); }

}  // namespace

const char* element_type_name(int type) { return valid_type(type) ? k_types[type].name : "UNKNOWN"; }
int element_type_nodes(int type) { return valid_type(type) ? k_types[type].nodes : 0; }
// An unknown code answers 3, the same as a volume kind, so the dimension alone does not show that
// a code is valid.
int element_type_dim(int type) { return valid_type(type) ? k_types[type].dim : 3; }
int element_type_corners(int type) { return valid_type(type) ? k_types[type].corners : 0; }

// Exact, case-sensitive match by a linear scan. "MIXED" gives 0, so a caller must test for a
// negative result, not for zero.
int element_type_code(const char* name) {
  if (!name) return -1;
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    if (std::strcmp(k_types[t].name, name) == 0) return t;
  return -1;
}

int element_corner_kind(int type) { return valid_type(type) ? k_types[type].corner_kind : -1; }

// A kind is first-order when it is its own corner kind. With the dimension test that leaves
// TETRA_4, PYRA_5, PENTA_6 and HEXA_8; TETRA_10 gives 0 because its corner kind is TETRA_4, and
// TRI_3 gives 0 because its dimension is 2.
int element_linear_volume_nodes(int type) {
  if (!valid_type(type) || k_types[type].dim != 3 || k_types[type].corner_kind != type) return 0;
  return k_types[type].nodes;
}

// ---- outward faces and corner tetrahedra of the first-order volume kinds ----------------------

const element_face_list& element_outward_faces(int kind) {
  // Corners run so that the right-hand normal points out of a positively oriented element. On the
  // unit tetrahedron, face 0, 2, 1 gives (0,1,0) x (1,0,0) = (0,0,-1), away from corner 3. A
  // triangle fills its fourth place with -1.
  static const element_face_list tet{4, {{3, {0, 2, 1, -1}}, {3, {0, 1, 3, -1}}, {3, {1, 2, 3, -1}}, {3, {0, 3, 2, -1}}}};
  static const element_face_list pyra{
      5, {{4, {0, 3, 2, 1}}, {3, {0, 1, 4, -1}}, {3, {1, 2, 4, -1}}, {3, {2, 3, 4, -1}}, {3, {3, 0, 4, -1}}}};
  static const element_face_list penta{
      5, {{3, {0, 2, 1, -1}}, {3, {3, 4, 5, -1}}, {4, {0, 1, 4, 3}}, {4, {1, 2, 5, 4}}, {4, {2, 0, 3, 5}}}};
  // Here the hexahedron's base is the cycle 0-1-2-3, with corner 2 across from corner 0. The
  // HEXA_8 edge and face lists further down put corner 3 across from 0, so indices must not be
  // carried from one to the other.
  static const element_face_list hexa{
      6,
      {{4, {0, 3, 2, 1}}, {4, {4, 5, 6, 7}}, {4, {0, 1, 5, 4}}, {4, {1, 2, 6, 5}}, {4, {2, 3, 7, 6}}, {4, {3, 0, 4, 7}}}};
  switch (kind) {
    case TETRA_4: return tet;
    case PYRA_5: return pyra;
    case PENTA_6: return penta;
    // There is no failure result: any kind but the three above gets the hexahedron's faces. The
    // caller has to make sure it passes a first-order volume kind.
    default: return hexa;
  }
}

// Each row is a corner followed by its three edge neighbours, ordered so that a well-shaped
// element gives a positive volume for each row. The caller receives a pointer to a static table
// and must not free it. An unsupported kind gives null and 0, so a loop over the count does
// nothing.
int element_corner_tetrahedra(int kind, const int (**out)[4]) {
  static const int tetra[1][4] = {{0, 1, 2, 3}};
  // The apex has no row of its own, because four edges meet there instead of three; it serves as
  // the last corner of each base row.
  static const int pyramid[4][4] = {{0, 1, 3, 4}, {1, 2, 0, 4}, {2, 3, 1, 4}, {3, 0, 2, 4}};
  static const int prism[6][4] = {{0, 1, 2, 3}, {1, 2, 0, 4}, {2, 0, 1, 5}, {3, 5, 4, 0}, {4, 3, 5, 1}, {5, 4, 3, 2}};
  // Row r starts at corner r and uses the cyclic numbering of the hexahedron's outward faces. The
  // upper four rows reverse the turn (4, 7, 5, 0) because their third edge points down, which
  // keeps the sign positive.
  static const int hexa[8][4] = {{0, 1, 3, 4}, {1, 2, 0, 5}, {2, 3, 1, 6}, {3, 0, 2, 7},
                                 {4, 7, 5, 0}, {5, 4, 6, 1}, {6, 5, 7, 2}, {7, 6, 4, 3}};
  switch (kind) {
    case TETRA_4:
      *out = tetra;
      return 1;
    case PYRA_5:
      *out = pyramid;
      return 4;
    case PENTA_6:
      *out = prism;
      return 6;
    case HEXA_8:
      *out = hexa;
      return 8;
    default:
      *out = nullptr;
      return 0;
  }
}

// ---- edge and face lists ---------------------------------------------------------------------

namespace {

struct edge_list {
  int count;
  int per;  // 2, or 3 with the mid-node
  // The first two entries of a row are the end corners. The third is the mid-node, or -1 where per
  // is 2, and must not be used as an index in that case.
  const signed char (*e)[3];
};

const signed char k_bar_edges[][3] = {{0, 1, -1}};
const signed char k_tri_edges[][3] = {{0, 1, -1}, {1, 2, -1}, {2, 0, -1}};
const signed char k_tri6_edges[][3] = {{0, 1, 3}, {1, 2, 4}, {2, 0, 5}};
// Bit order: corners 0 and 3 are across from each other, so 0-3 and 1-2 are diagonals and do not
// appear.
const signed char k_quad_edges[][3] = {{0, 1, -1}, {2, 3, -1}, {0, 2, -1}, {1, 3, -1}};
const signed char k_quad8_edges[][3] = {{0, 1, 4}, {2, 3, 6}, {0, 2, 7}, {1, 3, 5}};
const signed char k_tet_edges[][3] = {{0, 1, -1}, {1, 2, -1}, {2, 0, -1}, {0, 3, -1}, {1, 3, -1}, {2, 3, -1}};
const signed char k_tet10_edges[][3] = {{0, 1, 4}, {1, 2, 5}, {2, 0, 6}, {0, 3, 7}, {1, 3, 8}, {2, 3, 9}};
const signed char k_pyr_edges[][3] = {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 0, -1},
                                      {0, 4, -1}, {1, 4, -1}, {2, 4, -1}, {3, 4, -1}};
const signed char k_pyr13_edges[][3] = {{0, 1, 5}, {1, 2, 6},  {2, 3, 7},  {3, 0, 8},
                                        {0, 4, 9}, {1, 4, 10}, {2, 4, 11}, {3, 4, 12}};
const signed char k_pri_edges[][3] = {{0, 1, -1}, {1, 2, -1}, {2, 0, -1}, {3, 4, -1}, {4, 5, -1},
                                      {5, 3, -1}, {0, 3, -1}, {1, 4, -1}, {2, 5, -1}};
const signed char k_pri15_edges[][3] = {{0, 1, 6},  {1, 2, 7},  {2, 0, 8}, {3, 4, 12}, {4, 5, 13},
                                        {5, 3, 14}, {0, 3, 9}, {1, 4, 10}, {2, 5, 11}};
const signed char k_hex_edges[][3] = {{0, 1, -1}, {2, 3, -1}, {0, 2, -1}, {1, 3, -1}, {4, 5, -1}, {6, 7, -1},
                                      {4, 6, -1}, {5, 7, -1}, {0, 4, -1}, {1, 5, -1}, {2, 6, -1}, {3, 7, -1}};
// The edges keep the order of the HEXA_8 table, but the mid-nodes are numbered round the cycle
// 0-1-3-2. That is why edge 2-3 has node 10 and edge 1-3 has node 9.
const signed char k_hex20_edges[][3] = {{0, 1, 8},  {2, 3, 10}, {0, 2, 11}, {1, 3, 9},  {4, 5, 16}, {6, 7, 18},
                                        {4, 6, 19}, {5, 7, 17}, {0, 4, 12}, {1, 5, 13}, {2, 6, 15}, {3, 7, 14}};

edge_list edges_of(int type) {
  switch (type) {
    case BAR_2:
    case BAR_3:
      // BAR_3 is given with two nodes per edge as well, so its third node is not handed to edge
      // callbacks.
      return {1, 2, k_bar_edges};
    case TRI_3:
      return {3, 2, k_tri_edges};
    case TRI_6:
      return {3, 3, k_tri6_edges};
    case QUAD_4:
      return {4, 2, k_quad_edges};
    // The ninth node lies on no edge, so both kinds can share one table. The same holds for the
    // added face and centre nodes of PENTA_18 and HEXA_27.
    case QUAD_8:
    case QUAD_9:
      return {4, 3, k_quad8_edges};
    case TETRA_4:
      return {6, 2, k_tet_edges};
    case TETRA_10:
      return {6, 3, k_tet10_edges};
    case PYRA_5:
      return {8, 2, k_pyr_edges};
    case PYRA_13:
    case PYRA_14:
      return {8, 3, k_pyr13_edges};
    case PENTA_6:
      return {9, 2, k_pri_edges};
    case PENTA_15:
    case PENTA_18:
      return {9, 3, k_pri15_edges};
    case HEXA_8:
      return {12, 2, k_hex_edges};
    case HEXA_20:
    case HEXA_27:
      return {12, 3, k_hex20_edges};
    default:
      // The zero count keeps loops from touching the null table, so a NODE simply has no edges.
      return {0, 2, nullptr};
  }
}

// Faces as one run of local indices, each face ended by -1; the list ends with -2.
const signed char k_tri_faces[] = {0, 1, 2, -1, -2};
const signed char k_tri6_faces[] = {0, 1, 2, 3, 4, 5, -1, -2};
const signed char k_quad_faces[] = {0, 1, 2, 3, -1, -2};
const signed char k_quad8_faces[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -2};
const signed char k_quad9_faces[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1, -2};
const signed char k_tet_faces[] = {0, 1, 2, -1, 0, 1, 3, -1, 0, 2, 3, -1, 1, 2, 3, -1, -2};
const signed char k_tet10_faces[] = {0, 1, 2, 4, 5, 6, -1, 0, 1, 3, 4, 8, 7, -1,
                                     0, 2, 3, 6, 9, 7, -1, 1, 2, 3, 5, 9, 8, -1, -2};
const signed char k_pyr_faces[] = {0, 1, 3, 2, -1, 0, 1, 4, -1, 1, 2, 4, -1, 2, 3, 4, -1, 3, 0, 4, -1, -2};
// The base lists its corners in bit order and then the mid-nodes of the edges first-second,
// second-fourth, fourth-third and third-first; each triangle its corners and then the mid-nodes
// of its three edges in turn.
const signed char k_pyr13_faces[] = {0, 1, 3, 2, 5, 6, 7, 8, -1, 0, 1, 4, 5, 10, 9, -1, 1, 2, 4, 6, 11, 10, -1,
                                     2, 3, 4, 7, 12, 11, -1, 3, 0, 4, 8, 9, 12, -1, -2};
// Quadrilateral sides are in bit order, not round the cycle: in 0, 3, 1, 4 the first and last
// corners are across from each other. Code that needs a closed outline must exchange the last two.
const signed char k_pri_faces[] = {0, 1, 2, -1, 3, 4, 5, -1, 0, 3, 1, 4, -1, 1, 4, 2, 5, -1, 2, 5, 0, 3, -1, -2};
// After the corners come the mid-nodes going round the side. For 0, 3, 1, 4 they are 9 (edge 0-3),
// 12 (3-4), 10 (4-1) and 6 (1-0).
const signed char k_pri15_faces[] = {0, 1, 2, 6,  7, 8,  -1, 3, 4, 5, 12, 13, 14, -1, 0, 3, 1, 4, 9, 12, 10, 6, -1,
                                     1, 4, 2, 5, 10, 13, 11, 7, -1, 2, 5, 0, 3, 11, 14, 9, 8, -1, -2};
const signed char k_pri18_faces[] = {0, 1, 2, 6,  7,  8,  -1, 3,  4,  5,  12, 13, 14, -1, 0, 3, 1, 4, 9, 12, 10, 6, 15, -1,
                                     1, 4, 2, 5, 10, 13, 11, 7, 16, -1, 2, 5, 0, 3, 11, 14, 9, 8, 17, -1, -2};
const signed char k_hex_faces[] = {0, 1, 2, 3, -1, 4, 5, 6, 7, -1, 0, 1, 4, 5, -1,
                                   0, 2, 4, 6, -1, 2, 3, 6, 7, -1, 1, 3, 5, 7, -1, -2};
const signed char k_hex20_faces[] = {0, 1, 2, 3, 8, 9,  10, 11, -1, 4, 5, 6, 7, 16, 17, 18, 19, -1,
                                     0, 1, 4, 5, 8, 13, 16, 12, -1, 0, 2, 4, 6, 11, 15, 19, 12, -1,
                                     2, 3, 6, 7, 10, 14, 18, 15, -1, 1, 3, 5, 7, 9, 14, 17, 13, -1, -2};
// Each face ends with its own centre node, 20 to 25. Node 26 is on no face and is absent from the
// list.
const signed char k_hex27_faces[] = {0, 1, 2, 3, 8, 9,  10, 11, 20, -1, 4, 5, 6, 7, 16, 17, 18, 19, 25, -1,
                                     0, 1, 4, 5, 8, 13, 16, 12, 21, -1, 0, 2, 4, 6, 11, 15, 19, 12, 24, -1,
                                     2, 3, 6, 7, 10, 14, 18, 15, 23, -1, 1, 3, 5, 7, 9, 14, 17, 13, 22, -1, -2};

const signed char k_tet_ofaces[] = {0, 1, 3, -1, 1, 2, 3, -1, 2, 0, 3, -1, 0, 2, 1, -1, -2};
const signed char k_pyr_ofaces[] = {0, 3, 2, 1, -1, 0, 1, 4, -1, 1, 2, 4, -1, 2, 3, 4, -1, 3, 0, 4, -1, -2};
const signed char k_pri_ofaces[] = {0, 2, 1, -1, 3, 4, 5, -1, 0, 1, 4, 3, -1, 1, 2, 5, 4, -1, 0, 3, 5, 2, -1, -2};
// The same bit-coded corners as the unoriented list, but each face is a closed cycle seen from
// outside: 0, 2, 3, 1 has its normal pointing down, away from corner 4.
const signed char k_hex_ofaces[] = {0, 2, 3, 1, -1, 4, 5, 7, 6, -1, 0, 1, 5, 4, -1,
                                    0, 4, 6, 2, -1, 2, 6, 7, 3, -1, 1, 3, 7, 5, -1, -2};

const signed char* faces_of(int type) {
  switch (type) {
    case TRI_3:
      return k_tri_faces;
    case TRI_6:
      return k_tri6_faces;
    case QUAD_4:
      return k_quad_faces;
    case QUAD_8:
      return k_quad8_faces;
    case QUAD_9:
      return k_quad9_faces;
    case TETRA_4:
      return k_tet_faces;
    case TETRA_10:
      return k_tet10_faces;
    case PYRA_5:
      return k_pyr_faces;
    case PYRA_13:
    case PYRA_14:
      return k_pyr13_faces;
    case PENTA_6:
      return k_pri_faces;
    case PENTA_15:
      return k_pri15_faces;
    case PENTA_18:
      return k_pri18_faces;
    case HEXA_8:
      return k_hex_faces;
    case HEXA_20:
      return k_hex20_faces;
    case HEXA_27:
      return k_hex27_faces;
    default:
      return nullptr;
  }
}

// Only the four first-order volume kinds have oriented faces. For the others the null makes
// run_faces return 0 without calling the callback.
const signed char* oriented_faces_of(int type) {
  switch (type) {
    case TETRA_4:
      return k_tet_ofaces;
    case PYRA_5:
      return k_pyr_ofaces;
    case PENTA_6:
      return k_pri_ofaces;
    case HEXA_8:
      return k_hex_ofaces;
    default:
      return nullptr;
  }
}

// Decodes one run of indices into vertices and calls back once per face. The run 0, 1, 2, -1, -2
// gives a single call with three vertices. The callback's return value does not stop the loop; the
// last one is what the caller gets.
int run_faces(element* e, const signed char* list, face_callback cb, void* user) {
  int result = 0;
  if (!list) return result;
  // The buffer is reused for the next face, so a callback that wants to keep the vertices must
  // copy them.
  base_vertex* face[MAX_ELEMENT_NODES];
  const signed char* p = list;
  while (*p != -2) {
    int n = 0;
    while (*p != -1) face[n++] = e->vert(*p++);
    // Steps over the -1 so that the outer test sees the next face's first index or the closing -2.
    ++p;
    result = cb(face, n, user);
  }
  return result;
}

inline bool is_pair(const base_vertex* a, const base_vertex* b, const base_vertex* x, const base_vertex* y) {
  return (a == x && b == y) || (a == y && b == x);
}

}  // namespace

// Face list of a type as used by the face enumeration (for callers that need indices).
const signed char* element_face_list(int type) { return faces_of(type); }

int topo_enumerate_faces(element* e, face_callback cb, void* user) { return run_faces(e, faces_of(e->type()), cb, user); }

int topo_enumerate_oriented_faces(element* e, face_callback cb, void* user) {
  return run_faces(e, oriented_faces_of(e->type()), cb, user);
}

int topo_enumerate_edges(element* e, edge_callback cb, void* user) {
  edge_list el = edges_of(e->type());
  int result = 0;
  for (int k = 0; k < el.count; ++k) {
    // With two nodes per edge the third entry stays unset, so the callback must go by the count it
    // is given. The array is also overwritten for the next edge.
    base_vertex* nodes[3];
    for (int j = 0; j < el.per; ++j) nodes[j] = e->vert(el.e[k][j]);
    result = cb(nodes, el.per, user);
  }
  return result;
}

// Compares vertex pointers in either order and looks at corners only: a mid-node never makes an
// edge here, even for the higher-order kinds.
int topo_has_edge(const element* e, const base_vertex* a, const base_vertex* b) {
  switch (e->type()) {
    case NODE:
      return 0;
    case BAR_2:
    case BAR_3:
      return is_pair(a, b, e->vert(0), e->vert(1)) ? 1 : 0;
    case TRI_3:
    case TRI_6:
      for (int i = 0; i < 3; ++i)
        if (is_pair(a, b, e->vert(i), e->vert((i + 1) % 3))) return 1;
      return 0;
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      return (is_pair(a, b, e->vert(0), e->vert(1)) || is_pair(a, b, e->vert(0), e->vert(2)) ||
              is_pair(a, b, e->vert(3), e->vert(1)) || is_pair(a, b, e->vert(3), e->vert(2)))
                 ? 1
                 : 0;
    case TETRA_4:
    case TETRA_10: {
      // Any two different corners of a tetrahedron share an edge, so it is enough to find both.
      // Comparing the positions rejects a query with a equal to b.
      int ia = -1, ib = -1;
      for (int i = 0; i < 4; ++i) {
        if (e->vert(i) == a && ia < 0) ia = i;
        if (e->vert(i) == b && ib < 0) ib = i;
      }
      return (ia >= 0 && ib >= 0 && ia != ib) ? 1 : 0;
    }
    case PYRA_5:
    case PYRA_13:
    case PYRA_14:
      for (int i = 0; i < 4; ++i)
        if (is_pair(a, b, e->vert(i), e->vert((i + 1) & 3)) || is_pair(a, b, e->vert(i), e->vert(4))) return 1;
      return 0;
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: {
      // Tells whether v is one of the three corners starting at lo: 0 for one triangle, 3 for the
      // other. Two different corners of the same triangle are always joined; the loop below adds
      // the edges between the triangles.
      auto in = [e](const base_vertex* v, int lo) {
        return v == e->vert(lo) || v == e->vert(lo + 1) || v == e->vert(lo + 2);
      };
      if (a != b && ((in(a, 0) && in(b, 0)) || (in(a, 3) && in(b, 3)))) return 1;
      for (int i = 0; i < 3; ++i)
        if (is_pair(a, b, e->vert(i), e->vert(i + 3))) return 1;
      return 0;
    }
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      // Corners that differ in one bit share an edge: corner 5 meets 4, 7 and 1. After a match
      // without an edge the loop goes on, so a vertex repeated in the element is tried at each of
      // its positions.
      for (int i = 0; i < 8; ++i) {
        if (e->vert(i) != a) continue;
        if (e->vert(i ^ 1) == b || e->vert(i ^ 2) == b || e->vert(i ^ 4) == b) return 1;
      }
      return 0;
    default:
      return 0;
  }
}

namespace {
template <class T>
inline void swap_entries(T* a, int i, int j) {
  T t = a[i];
  a[i] = a[j];
  a[j] = t;
}
}  // namespace

// Takes the sign of the triple product of the edges from corner 0 to corners 1, 2 and k. Only that
// one corner is tested, so a 0 does not prove that the whole element is well shaped. The result is
// 1 for an inverted element whether or not nodes was reordered, and kinds not listed give 0.
int topo_check_orientation(int type, const double* c, base_vertex** nodes, int swap) {
  int k;
  switch (type) {
    case TETRA_4:
    case TETRA_10:
    case PENTA_6:
      k = 3;
      break;
    // Corner 3 lies in the base of these two, so the third edge has to go to corner 4: the apex,
    // or the corner above 0.
    case PYRA_5:
    case HEXA_8:
      k = 4;
      break;
    default:
      return 0;
  }
  vec3 p0(c[0], c[1], c[2]);
  vec3 u = vec3(c[3], c[4], c[5]) - p0;
  vec3 v = vec3(c[6], c[7], c[8]) - p0;
  vec3 w = vec3(c[3 * k], c[3 * k + 1], c[3 * k + 2]) - p0;
  double triple = u.cross(v).dot(w);
  // Written as a negation so that a NaN counts as not inverted, just like a flat corner with a
  // product of zero. The unit tetrahedron gives 1, and with corners 0 and 1 exchanged it gives -1.
  if (!(triple < 0.0)) return 0;
  if (swap && nodes) {
    switch (type) {
      case TETRA_4:
        swap_entries(nodes, 0, 1);
        break;
      case TETRA_10:
        // Exchanging corners 0 and 1 moves edge 1-2 onto 0-2 and edge 1-3 onto 0-3: their
        // mid-nodes follow, so every mid-node stays on its edge.
        swap_entries(nodes, 0, 1);
        swap_entries(nodes, 5, 6);
        swap_entries(nodes, 7, 8);
        break;
      // Exchanging 0 and 2 runs the base cycle backwards (2-1-0-3) and keeps its four edges.
      // Exchanging two neighbours would turn base edges into diagonals.
      case PYRA_5:
        swap_entries(nodes, 0, 2);
        break;
      // Both triangles need the same exchange, or the edges 0-3 and 1-4 would cross over.
      case PENTA_6:
        swap_entries(nodes, 0, 1);
        swap_entries(nodes, 3, 4);
        break;
      // A mirror across the diagonal 1-2, done on both levels. The order 3, 1, 2, 0 still has the
      // edges 3-1, 3-2, 1-0 and 2-0, and each corner stays below its partner.
      case HEXA_8:
        swap_entries(nodes, 0, 3);
        swap_entries(nodes, 4, 7);
        break;
      default:
        break;
    }
  }
  return 1;
}

// Returns whether the element was inverted on entry, so a nonzero result after a repair does not
// mean that it still is. With fix at 0 nothing is changed.
int element::fix_orientation(int fix) {
  int n = n_verts_;
  double coords[3 * MAX_ELEMENT_NODES];
  base_vertex* nodes[MAX_ELEMENT_NODES];
  for (int i = 0; i < n; ++i) {
    nodes[i] = vert(i);
    vec3 p;
    if (nodes[i]) nodes[i]->get_double(p);
    coords[3 * i] = p.pt[0];
    coords[3 * i + 1] = p.pt[1];
    coords[3 * i + 2] = p.pt[2];
  }
  int inverted = check_orientation(coords, nodes, fix);
  if (inverted && fix) {
    // Number, id and vertices are held in locals before disconnect, since connect needs them to
    // build the same element again in the new node order.
    int num = number_;
    int pid = id_;
    disconnect(0);
    connect(nodes, num, pid);
  }
  return inverted;
}

// The plain average of the nodes, not the centre of volume. The vertices counted must not be null,
// as each one is dereferenced; a type without corners gives vec3() instead of a division by zero.
void element_centroid(const element* e, vec3& out, int corner_only) {
  int k = corner_only ? element_type_corners(e->type()) : e->n_verts();
  vec3 sum;
  for (int i = 0; i < k; ++i) {
    vec3 p;
    e->vert(i)->get_double(p);
    sum += p;
  }
  out = k > 0 ? sum * (1.0 / k) : vec3();
}

void element::centroid(vec3& out) const { element_centroid(this, out, 0); }

namespace {
inline bool dim_selected(const element* e, int mask) {
  int d = e->topo_dim();
  // Bit d - 1 selects dimension d: 1 for bars, 2 for surfaces, 4 for volumes. Testing d first
  // keeps a NODE, of dimension 0, from causing a negative shift.
  return d >= 1 && (mask & (1 << (d - 1)));
}
}  // namespace

// Calls back once per shared face or edge, not once per neighbour: an element that shares two
// edges with this one is reported twice, with different nodes each time. A callback that needs
// distinct elements has to filter them itself.
void element::visit_neighbors(neighbor_callback cb, void* user, int dim_mask, int by_faces) {
  if (by_faces) {
    const signed char* p = faces_of(type_);
    if (!p) return;
    base_vertex* face[MAX_ELEMENT_NODES];
    while (*p != -2) {
      int n = 0;
      while (*p != -1) face[n++] = vert(*p++);
      ++p;
      element* found[3];
      int nf = find_incident_elements(n, face, 3, found, nullptr);
      for (int k = 0; k < nf; ++k)
        if (found[k] != this && dim_selected(found[k], dim_mask)) cb(found[k], face, n, user);
    }
    return;
  }
  edge_list el = edges_of(type_);
  for (int k = 0; k < el.count; ++k) {
    base_vertex* nodes[3];
    for (int j = 0; j < el.per; ++j) nodes[j] = vert(el.e[k][j]);
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 1];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0;
    // Only the two end corners are searched for, while the callback also gets the mid-node when
    // the edge has one. The ring and the open flag are not used here.
    int nt = find_edge_neighbors(nodes[0], nodes[1], 100, tets, ring, &n_others, others, &open_loop, nullptr);
    for (int j = 0; j < n_others; ++j)
      if (others[j] != this && dim_selected(others[j], dim_mask)) cb(others[j], nodes, el.per, user);
    // The tetrahedra come back as a list of their own and are volumes, so one test of bit 4
    // replaces the check per element.
    if (dim_mask & 4)
      for (int j = 0; j < nt; ++j)
        if (tets[j] != this) cb(tets[j], nodes, el.per, user);
  }
}

}  // namespace gridbrick
