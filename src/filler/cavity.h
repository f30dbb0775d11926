// The cavity filler's model of its input: the surface file's nodes, elements, couplings and
// families, the walls that bound the cavity, the pyramid caps on quadrilateral walls, the
// triangles handed to TetGen and the tetrahedra it gives back. Every stage answers 0, or 1 after a
// message through the printer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick {

// One family line of the parameter file.
struct cavity_family {
  std::string name;
  bool internal_wall = false;
};

// An element of the surface file: type, family number and nodes in the file's order (cyclic
// quadrilaterals and hexahedron faces).
struct cavity_element {
  int type = 0;
  int pid = 0;
  int n = 0;
  int nodes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// What bounds the cavity. Element walls (free faces of the file's volume elements) and caps face
// the cavity along their normal; a one-sided shell's side is unknown until parity says; an
// internal-wall shell has the cavity on both sides.
enum class wall_kind : uint8_t { element, cap, shell, internal_shell };

struct cavity_wall {
  wall_kind kind = wall_kind::element;
  int n = 3;          // 3 or 4 corners
  int nodes[4] = {0, 0, 0, 0};  // cavity numbering; for element walls and caps the cycle faces the cavity
  int source = -1;    // the element of the surface file the wall comes from
};

// A pyramid on a quadrilateral wall: base in the wall's cycle facing the apex, apex node number.
struct cavity_cap {
  int base[4] = {0, 0, 0, 0};
  int apex = 0;
  int quad = -1;  // surface-file element of the quadrilateral
};

struct cavity {
  // Surface-file nodes first, then the cap apexes (all in one array).
  std::vector<vec3> nodes;
  int surface_nodes = 0;
  std::vector<cavity_element> volumes;
  std::vector<cavity_element> shells;
  std::vector<int> volume_file_index;  // element number in the file, for messages
  std::vector<int> shell_file_index;
  // Hanging-node couplings: the nodes of coupling k are coupling_nodes[coupling_start[k] ..
  // coupling_start[k + 1]), coarse ones first (coupling_coarse[k] of them).
  std::vector<int> coupling_start{0};
  std::vector<int> coupling_coarse;
  std::vector<int> coupling_nodes;
  // Couplings of faces (a face met through finer pieces, as an earlier fill leaves them): the
  // faces of coupling k are face_coupling_slots[4 * face_coupling_start[k] .. 4 *
  // face_coupling_start[k + 1]), four slots per face, -1 after a triangle's corners.
  std::vector<int> face_coupling_start{0};
  std::vector<int> face_coupling_slots;
  // Family names by number (empty: unnamed).
  std::vector<std::string> family_names;
  std::vector<cavity_family> families;

  std::vector<cavity_wall> walls;
  std::vector<cavity_cap> caps;
  // The triangles TetGen gets (cavity numbering), with the wall each came from.
  std::vector<int> tris;  // 3 per triangle
  std::vector<int> tri_wall;
  // Wall triangles cut at nodes on their edges: wall split_wall[k] is met by the split_count[k]
  // TetGen triangles from split_first[k] on, so its element's face faces several finer ones,
  // which the volume file records as a hanging-node coupling.
  std::vector<int> split_wall;
  std::vector<int> split_first;
  std::vector<int> split_count;
  // Points on wall edges that are no corner of any wall (cavity nodes after the cap apexes): where
  // TetGen could recover a wall edge only by splitting it, the next run gets its split points as
  // input, and the walls are cut there as at a coupling's fine node.
  std::vector<int> wall_points;
  // Points in the solid the volume elements fill (one per connected set), removed by TetGen.
  std::vector<vec3> holes;

  [[nodiscard]] bool family_is_internal_wall(int pid) const;
};

// The words of the command line.
struct cavfill_args {
  std::string params;
  std::string family;
  std::string surface;
  std::string volume;
};

// 0 with the words read; 2 after the usage text.
[[nodiscard]] int parse_cavfill_args(int argc, const char* const* argv, cavfill_args& out);
// Families of a parameter file that holds only define_family lines and "return".
[[nodiscard]] int read_cavity_params(const char* path, std::vector<cavity_family>& out);
// Nodes, elements, couplings and family names of the surface file.
[[nodiscard]] int read_cavity_surface(const char* path, cavity& c);
// The walls: shells on no face of a volume element, and the free faces of the volume elements
// but pyramid bases and faces that a hanging-node coupling joins to finer ones.
[[nodiscard]] int find_cavity_walls(cavity& c);
// Caps on quadrilateral walls, then the triangles for TetGen with wall edges split at the wall
// nodes that lie inside them (the fine nodes of hanging-node couplings), each split wall noted.
[[nodiscard]] int build_caps_and_triangles(cavity& c);
// The triangles for TetGen alone (the caps already placed), again from the walls: each wall
// triangle cut at the wall nodes and wall points inside its edges, each split wall noted.
[[nodiscard]] int build_wall_triangles(cavity& c);
// What the wall is, for messages: the element of the surface file and its family.
[[nodiscard]] std::string describe_wall(const cavity& c, const cavity_wall& w);
// 0 when no two of TetGen's triangles meet but at the corners and edges they share and none is
// flat; else 1 after a message naming two walls that cross.
[[nodiscard]] int check_cavity_walls(const cavity& c);
// The crossing pair check_cavity_walls names: the lowest pair (first < second, lowest first, then
// lowest second) of TetGen's triangles that meet but at the corners and edges they share.
[[nodiscard]] bool find_crossing_walls(const cavity& c, int& first, int& second);

// What TetGen gave back, renumbered to the input's order: the input points first (also those it
// dropped, unused), then its new points, and the tetrahedra with their region attribute.
struct tetgen_result {
  std::vector<vec3> nodes;
  std::vector<int> tets;  // 4 per tetrahedron
  std::vector<int> regions;
  long peak_kb = 0;
};

// The input point list of TetGen: cavity node numbers in TetGen order.
struct tetgen_input {
  std::vector<int> points;      // cavity node of TetGen point i
  std::vector<int> tetgen_of;   // TetGen point of cavity node (-1: not given)
};

// Writes the walls' triangles and the holes as a .poly file in the private temporary directory,
// runs TetGen on it within the time limit and reads and checks its result.
// round numbers the files of a run after the first.
[[nodiscard]] int run_tetgen(const cavity& c, tetgen_input& in, tetgen_result& out, int round = 0);

// Keeps the TetGen regions that fill the cavity, checks that the kept tetrahedra close on the
// walls and orients them positive; kept holds cavity node numbers, 4 per tetrahedron.
// With unmatched given, a wall triangle that no tetrahedron has as a face (TetGen split it) is
// not judged: the call answers 2 with those triangles listed there, no message printed.
[[nodiscard]] int keep_cavity_regions(const cavity& c, const tetgen_input& in, const tetgen_result& r,
                                      std::vector<int>& kept, std::vector<int>* unmatched = nullptr);
// TetGen's new points that lie inside an edge of the unmatched wall triangles (where it split
// them to recover them), in its order, and how many others lie inside those triangles (points
// that no cut at edges can take); answers the count of the first.
[[nodiscard]] int find_wall_split_points(const cavity& c, const tetgen_input& in, const tetgen_result& r,
                                         const std::vector<int>& unmatched, std::vector<vec3>& on_edges, int& inside);

// Six times the volume of a tetrahedron against its longest edge cubed below which the fill calls
// it flat: a million times the share under which the mesh's audit finds an element collapsed, and
// far below any tetrahedron a sound fill needs (a regular one has about 0.7).
constexpr double k_flat_tet_share = 6e-6;
// Opens the flat tetrahedra of kept (cavity node numbers, positive, 4 per tetrahedron) by removing
// one of their edges that no wall holds, where the best triangulation of the ring around it is
// positive and better than what it replaces; every wall face and the fill's border stay. Answers
// how many stay flat; found (when given) gets how many there were.
[[nodiscard]] int open_flat_tetrahedra(const cavity& c, const tetgen_input& in, const tetgen_result& r,
                                       std::vector<int>& kept, double flat_share = k_flat_tet_share,
                                       int* found = nullptr);

// The whole program: 0 filled, 1 failed, 2 usage.
[[nodiscard]] int run_cavfill(int argc, const char* const* argv);

}  // namespace gridbrick
