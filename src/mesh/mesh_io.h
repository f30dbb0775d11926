// Reading a whole mesh from a domain file and writing one to it, with its families, node
// dimensions, couplings, periodic twins, text parameters and boundary-condition values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

// ---- reading -----------------------------------------------------------------------------------

// Largest element pid a file may use: far beyond any real family count, and low enough that the
// family registry's numbers cannot overflow.
inline constexpr int DF_MAX_PID = 1000000;

// Fills an empty mesh from an unstructured domain file open for reading. 1 on success, 0 on
// failure after printing the reason; a refused file leaves the mesh without elements or vertices.
// quiet suppresses the warnings; with_projection also attaches the vertices' projection targets.
[[nodiscard]] int read_domain_file(unstruct_mesh* mesh, df_handle h, printer_fn printer, int quiet, int with_projection);

// Receives the surface of a domain file read without building a mesh.
class df_surface_sink {
 public:
  virtual ~df_surface_sink() = default;
  // Once before any face: the file's node count, their coordinates (3 per node, null without
  // nodes) and the TRI_3 and QUAD_4 records of the file (left-out ones included).
  virtual void begin(int nodes, const double* xyz, int64_t tri3, int64_t quad4) = 0;
  // Room for the coordinates of the file's nodes (3 per node, nodes > 0), asked for once before
  // begin: the reader fills it and hands it to begin as xyz. A sink that keeps the coordinates
  // answers its own array and saves the copy; null lets the reader use a buffer of its own.
  virtual double* coordinate_room(int nodes) {
    (void)nodes;
    return nullptr;
  }
  // Every TRI_3, then every QUAD_4 that a mesh read by read_domain_file would hold, in the order
  // that mesh enumerates them: nodes are file positions in the mesh's corner order
  // (quadrilateral corners bit-coded), family the number that mesh would give the element.
  virtual void face(const int* nodes, int n, int family) = 0;
  // Workers the reader may put to decoding the file's records (the faces still come in order).
  [[nodiscard]] virtual int threads() const { return 1; }
};
// Reads the triangles and quadrilaterals of an unstructured domain file, checked and with its
// families registered as read_domain_file does, for a caller that only copies the surface out.
// 1 on success, 0 on failure after printing the reason, -1 (nothing registered, nothing sent)
// when the file holds volume elements, whose bounding faces only a mesh tells apart.
[[nodiscard]] int read_domain_surface(df_handle h, printer_fn printer, int quiet, df_surface_sink& sink);

// The contents of "uns_topo_proj".
struct uns_topo_proj {
  int n = 0;
  int flag = 0;
  int type_counts[DF_N_ELEMENT_TYPES] = {};
  std::vector<int> targets;   // n targets
  std::vector<int> pairs;     // with flag: n (node position, target index) pairs by position
  std::vector<int> triples[DF_N_ELEMENT_TYPES];
};
// 0 when the domain is missing or empty or everything was read, -1 when the list is malformed or a
// read fails. The want flags select which arrays are filled.
[[nodiscard]] int read_uns_topo_proj(unstruct_mesh* mesh, df_handle h, uns_topo_proj* out, int want_targets, int want_pairs,
                       int want_triples);

// The vertex record naming the curve, surface or prescribed point a vertex belongs to.
inline constexpr int APP_DATA_PROJECTION_TARGET = 43;
struct projection_target : app_data {
  int target;
  explicit projection_target(int t) : app_data(APP_DATA_PROJECTION_TARGET), target(t) {}
  ~projection_target() override;
};
// Replaces the vertex's projection target by t.
void set_projection_target(base_vertex* v, int t);
// -1 when the vertex has none.
[[nodiscard]] int get_projection_target(const base_vertex* v);

// ---- writing -----------------------------------------------------------------------------------

// One caller's set of per-element results.
struct df_result_set {
  const char* name = nullptr;
  int first = 0;
  int last = -1;  // first > last: every written element
  int kind = 2;   // 1 single precision, otherwise double
  void* values = nullptr;
  int owned = 0;  // freed with free() after writing
};
using df_result_source = void (*)(int index, df_result_set* out);

// Order in which element types are written.
extern const int write_element_order[23];

// Writes the mesh (or the elements the filters select) into a file created with df_open as an
// unstructured file; the caller closes it. type_filter: one int per type code; pid_filter: one
// int per family number 0 .. family_max_number(). 1 on success, 0 on failure (error_text, when
// given, receives the reason).
[[nodiscard]] int write_domain_file(unstruct_mesh* mesh, df_handle h, const int* type_filter, const int* pid_filter,
                      int nresults, df_result_source results, int marked_only, std::string* error_text);

// Visits the selected elements type by type in write order; answers their number.
[[nodiscard]] int enumerate_elements_in_write_order(unstruct_mesh* mesh, const int* pid_filter, const int* type_filter,
                                      int marked_only, element_enum_fn callback, void* data);

}  // namespace gridbrick
