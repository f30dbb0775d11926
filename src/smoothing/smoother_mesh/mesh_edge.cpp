// Edge keys, the same-number warning and vertex dimensions.
#include "smoothing/smoother_mesh/mesh_edge.h"

#include <atomic>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {
// Shared by all threads, so the warning appears once and not once per edge.
std::atomic<bool> g_same_number_warned{false};

// Folds the upper half of the number into the lower, so two ends fit into one 32-bit word and
// large numbers still differ: 0x10002 becomes 1 ^ 2 = 3.
uint32_t fold16(int number) {
  uint32_t k = uint32_t(number);
  return ((k >> 16) ^ k) & 0xffffu;
}
}  // namespace

// The lower number goes first, so both orders of the same two vertices give the same key. One
// vertex given twice is accepted here, but hash refuses such an edge.
mesh_edge::mesh_edge(base_vertex* first, base_vertex* second) {
  GB_ASSERT(first == second || first->number() != second->number());
  if (first->number() < second->number()) {
    node[0] = first;
    node[1] = second;
  } else {
    node[0] = second;
    node[1] = first;
  }
}

mesh_edge::~mesh_edge() {
  node[0] = node[1] = nullptr;
  data = 0;
}

uint32_t mesh_edge::hash(const mesh_edge* e) {
  GB_ASSERT(e->node[0]->number() != e->node[1]->number());
  uint32_t word = fold16(e->node[0]->number()) | (fold16(e->node[1]->number()) << 16);
  return word * 0x9e3779b7u;
}

// Hashes in the upper half of the unsigned range come out negative.
int mesh_edge::table_hash(const void* e) { return int(hash(static_cast<const mesh_edge*>(e))); }

// Compares the vertex pointers, not their numbers, and leaves data out. No crosswise test is
// needed, since the constructor has ordered the ends.
int mesh_edge::table_equal(const void* in_table, const void* probe) {
  const auto* a = static_cast<const mesh_edge*>(in_table);
  const auto* b = static_cast<const mesh_edge*>(probe);
  return a->node[0] == b->node[0] && a->node[1] == b->node[1];
}

void warn_same_number(int number) {
  // exchange returns the old value, so of several threads arriving together just one prints.
  if (!g_same_number_warned.exchange(true)) myprintf("different vertices have the same number (%d)\n", number);
}

void rearm_same_number_warning() { g_same_number_warned.store(false); }

// Puts the lower number in a and tells whether the two were exchanged, so the caller can adjust
// what depends on their order.
bool order_by_number(base_vertex*& a, base_vertex*& b) {
  bool swap;
  if (a != b && a->number() == b->number()) {
    warn_same_number(a->number());
    // With equal numbers the addresses decide, so the pair comes out the same whichever way round
    // it was passed.
    swap = b < a;
  } else {
    swap = b->number() < a->number();
  }
  if (swap) std::swap(a, b);
  return swap;
}

namespace {
int type_dimension(int type) {
  switch (type) {
    case NODE:
      return 0;
    case BAR_2:
    case BAR_3:
      return 1;
    case TRI_3:
    case TRI_3_X:
    case TRI_6:
    case TRI_6_X:
    case QUAD_4:
    case QUAD_4_X:
    case QUAD_8:
    case QUAD_8_X:
    case QUAD_9:
      return 2;
    case TETRA_4:
    case TETRA_10:
    case HEXA_8:
    case HEXA_20:
    case PENTA_6:
    case PENTA_15:
    case PYRA_5:
    case HEXA_27:
    case PENTA_18:
    case PYRA_14:
      return 3;
    default:
      // An unknown type counts as a solid, which never lowers a vertex's dimension.
      myprintf("unexpected element type\n");
      return 3;
  }
}
}  // namespace

// Takes the lowest dimension among the elements at the vertex: tetrahedra and a triangle give 2, a
// bar as well gives 1, and no elements at all give 3. A dimension of 0 set earlier is kept.
void classify_vertex_dim(base_vertex* v) {
  if (v->dim() == 0) return;
  int d = 3;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    int t = type_dimension(e->type());
    if (t < d) d = t;
  }
  v->set_dim(d);
}

// Each call writes only the dimension of its own vertex, so the vertices can be handled
// concurrently.
void smoother_mesh::classify_vertex_dims(int threads) {
  (void)enumerate_vertices([](base_vertex* v, void*) { classify_vertex_dim(v); }, nullptr, threads);
}

}  // namespace gridbrick
