// The mesh audit on tiny hand-made meshes: each fault it must name, the coupling of a coarse face
// to four finer ones (joined for the quality measures), envelopes, two cells whose
// non-orthogonality and skewness follow from the definitions, and the view of an in-memory mesh
// matching the file the writer makes of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "geoprim/triangle_intersect.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

constexpr double k_pi = 3.14159265358979323846;

// A view built node by node; points of equal coordinates are one node.
struct builder {
  mesh_view v;
  std::map<std::array<double, 3>, int> at;
  builder() { v.families = {{1, "FLUID"}, {2, "WALL"}}; }
  int node(double x, double y, double z) {
    auto [it, fresh] = at.emplace(std::array<double, 3>{x, y, z}, int(v.nodes.size()));
    if (fresh) v.nodes.emplace_back(x, y, z);
    return it->second;
  }
  mesh_view::section& section(int type) {
    if (v.sections.empty() || v.sections.back().type != type) v.sections.push_back({type, {}, {}});
    return v.sections.back();
  }
  void element(int type, std::vector<int> nodes, int family) {
    mesh_view::section& s = section(type);
    s.nodes.insert(s.nodes.end(), nodes.begin(), nodes.end());
    s.family.push_back(family);
  }
  // A hexahedron on the corners of a box, optionally with its far x face moved by (0, dy, 0).
  void hex(double x0, double y0, double z0, double x1, double y1, double z1, double dy = 0) {
    element(HEXA_8,
            {node(x0, y0, z0), node(x1, y0 + dy, z0), node(x1, y1 + dy, z0), node(x0, y1, z0), node(x0, y0, z1),
             node(x1, y0 + dy, z1), node(x1, y1 + dy, z1), node(x0, y1, z1)},
            1);
  }
  // A quadrilateral shell on every hexahedron face that no other hexahedron has, but for the
  // faces on the plane x = skip_x.
  void close_with_quads(double skip_x = -1e300) {
    static const int q[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::map<std::array<int, 4>, std::vector<int>> faces;
    for (const mesh_view::section& s : v.sections) {
      if (s.type != HEXA_8) continue;
      for (long e = 0; e < s.size(); ++e)
        for (const auto& f : q) {
          std::vector<int> cyc;
          for (int i : f) cyc.push_back(s.nodes[size_t(8 * e + i)]);
          std::array<int, 4> k{cyc[0], cyc[1], cyc[2], cyc[3]};
          std::sort(k.begin(), k.end());
          auto& slot = faces[k];
          slot = slot.empty() ? cyc : std::vector<int>{-1};
        }
    }
    for (const auto& [k, cyc] : faces) {
      if (cyc.size() != 4) continue;
      bool on_plane = true;
      for (int n : cyc) on_plane = on_plane && v.nodes[size_t(n)][0] == skip_x;
      if (!on_plane) element(QUAD_4, cyc, 2);
    }
  }
};

mesh_audit audit(const mesh_view& v, bool envelope = false, bool quality = false) {
  audit_options o;
  o.envelope = envelope;
  o.quality = quality;
  return audit_mesh(v, o);
}

TEST(MeshAudit, ClosedBlockIsValidWithItsVolume) {
  builder b;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) b.hex(i, j, k, i + 1, j + 1, k + 1);
  b.close_with_quads();
  const mesh_audit a = audit(b.v, true, true);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_TRUE(quality_failures(a).empty());
  EXPECT_NEAR(a.volume, 27.0, 1e-13);
  ASSERT_EQ(a.family_volumes.size(), 1u);
  EXPECT_EQ(a.family_volumes[0].name, "FLUID");
  EXPECT_EQ(a.by_type[QUAD_4], 54);
  EXPECT_NEAR(a.enclosed_volume, 27.0, 1e-12);
  EXPECT_EQ(a.n_internal_faces, 54);
  EXPECT_NEAR(a.non_orthogonality.worst, 0, 1e-6);
  EXPECT_NEAR(a.aspect_ratio.worst, 1, 1e-12);
  // The internal faces' area tensor: three unit faces in a corner cell (1/8), six in the middle one (1).
  EXPECT_NEAR(a.cell_determinant.worst, 0.125, 1e-12);
}

// A wall shell on one element is read as the boundary's outward side: one turned into its element
// is counted always and fails the mesh only when outward walls are asked for; a shell between two
// elements faces one of them whichever way it turns.
TEST(MeshAudit, WallShellsTurnedIntoTheirElementAreCounted) {
  struct turn_case {
    const char* name;
    int reversed;  // the position of the quad among the shells, -1 for none
    bool two_cells;
    long inward;
  };
  const turn_case table[] = {
      {"every quad outward", -1, false, 0},
      {"one quad turned in", 3, false, 1},
      {"the quad between two cells turned", -1, true, 0},
  };
  for (const turn_case& c : table) {
    SCOPED_TRACE(c.name);
    builder b;
    b.hex(0, 0, 0, 1, 1, 1);
    if (c.two_cells) b.hex(1, 0, 0, 2, 1, 1);
    b.close_with_quads();
    if (c.two_cells) {
      // A wall between the two cells, on the face they share, either way round.
      b.element(QUAD_4, {b.node(1, 0, 0), b.node(1, 0, 1), b.node(1, 1, 1), b.node(1, 1, 0)}, 2);
      b.element(QUAD_4, {b.node(1, 0, 0), b.node(1, 1, 0), b.node(1, 1, 1), b.node(1, 0, 1)}, 2);
    }
    if (c.reversed >= 0) {
      std::vector<int>& n = b.v.sections[1].nodes;
      std::reverse(n.begin() + 4 * c.reversed, n.begin() + 4 * c.reversed + 4);
    }
    audit_options o;
    const mesh_audit plain = audit_mesh(b.v, o);
    EXPECT_EQ(plain.inward_shells.n, c.inward);
    if (c.inward > 0) {
      ASSERT_FALSE(plain.inward_shells.first.empty());
      EXPECT_EQ(plain.inward_shells.first[0], (c.two_cells ? 2 : 1) + c.reversed);
    }
    const std::vector<std::string> failed_plain = audit_failures(plain);
    EXPECT_EQ(std::find(failed_plain.begin(), failed_plain.end(), "inward_shells"), failed_plain.end());
    o.outward = true;
    const std::vector<std::string> failed = audit_failures(audit_mesh(b.v, o));
    EXPECT_EQ(std::find(failed.begin(), failed.end(), "inward_shells") != failed.end(), c.inward > 0);
  }
}

// Each fault on the smallest mesh that has it, and the check that must name it.
TEST(MeshAudit, NamesEachFault) {
  struct fault {
    const char* name;
    void (*make)(builder&);
    const char* check;
    long item;  // the first number the check must keep
  };
  const fault table[] = {
      {"inverted hexahedron",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         auto& n = b.v.sections[0].nodes;
         std::swap_ranges(n.begin(), n.begin() + 4, n.begin() + 4);  // top and bottom swapped
         b.close_with_quads();
       },
       "non_positive", 0},
      {"one corner folded in",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.v.nodes[size_t(b.v.sections[0].nodes[6])] = vec3(0.2, 0.2, 0.2);
         b.close_with_quads();
       },
       "non_positive", 0},
      // Positive by the exact sign, yet flat: rounding leaves such volumes in fitted meshes.
      // A wall face bent over a convex corner of a body (the dual road's hexahedra at the sample's
      // box corners): every corner tetrahedron positive, the face turned against the centre.
      {"face bent over a corner",
       [](builder& b) {
         b.element(HEXA_8,
                   {b.node(0, 0, 1), b.node(1, -1, 1), b.node(0.15, 0.15, 0.15), b.node(-0.75, 1, 1), b.node(-1, -1, 3),
                    b.node(1, -1.25, 3), b.node(0, 0, 3), b.node(-1.25, 1, 3)},
                   1);
         b.close_with_quads();
       },
       "negative_face_pyramids", 0},
      {"hexahedron pressed flat",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1e-14);
         b.close_with_quads();
       },
       "collapsed", 0},
      {"tetrahedron with its apex almost on its base",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.element(TETRA_4, {b.node(3, 0, 0), b.node(4, 0, 0), b.node(3, 1, 0), b.node(3.3, 0.3, 1e-15)}, 1);
       },
       "collapsed", 1},
      {"open face",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.v.sections[1].nodes.resize(20);  // five of six quads
         b.v.sections[1].family.resize(5);
       },
       "open_faces", 0},
      {"orphan quad",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.element(QUAD_4, {b.node(0, 0, 0), b.node(1, 0, 0), b.node(1, 1, 0.5), b.node(0, 1, 0.5)}, 2);
       },
       "orphan_shells", 7},
      {"unused node",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.node(5, 5, 5);
       },
       "unused_nodes", 8},
      {"node only on a shell",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.element(TRI_3, {b.node(0, 0, 0), b.node(1, 0, 0), b.node(0.5, -1, 0)}, 2);
       },
       "unused_nodes", 8},
      {"face on three hexahedra",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.hex(1, 0, 0, 2, 1, 1);
         b.hex(1, 0, 0, 2, 1, 1);
       },
       "overshared_faces", 2},
      {"unnamed family",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.v.sections[1].family[3] = 9;
       },
       "unnamed_family", 4},
      {"element naming no node",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.close_with_quads();
         b.v.sections[1].nodes[0] = 99;
       },
       "bad_element_nodes", 1},
  };
  for (const fault& f : table) {
    builder b;
    f.make(b);
    const mesh_audit a = audit(b.v);
    const std::vector<std::string> failed = audit_failures(a);
    EXPECT_NE(std::find(failed.begin(), failed.end(), f.check), failed.end()) << f.name;
    const std::map<std::string, const audit_count*> counts = {
        {"non_positive", &a.non_positive},         {"collapsed", &a.collapsed},
        {"open_faces", &a.open_faces},
        {"orphan_shells", &a.orphan_shells},       {"unused_nodes", &a.unused_nodes},
        {"overshared_faces", &a.overshared_faces}, {"unnamed_family", &a.unnamed_family},
        {"bad_element_nodes", &a.bad_element_nodes}, {"negative_face_pyramids", &a.negative_face_pyramids}};
    const audit_count& c = *counts.at(f.check);
    ASSERT_FALSE(c.first.empty()) << f.name;
    EXPECT_EQ(c.first[0], f.item) << f.name;
  }
}

// Thin cells are no collapse: a layer cell a millionth of its width thick, a sliver tetrahedron and
// a hexahedron with one corner pressed to within rounding of the plane of its three neighbours
// (a poor corner, but the volume is whole) are all sound.
// The face pyramid test sees what the corner test passes, and only that: the element bent over a
// corner is positive by its corners, its own faces give the least pyramid the audit and the solver's
// measure find, and sound shapes (a cube, a thin layer cell, a sheared prism and pyramid) pass.
TEST(MeshAudit, FacePyramidsTurnedAgainstTheCentreFailThoughTheCornersPass) {
  const vec3 bent[8] = {{0, 0, 1},  {1, -1, 1},   {0.15, 0.15, 0.15}, {-0.75, 1, 1},
                        {-1, -1, 3}, {1, -1.25, 3}, {0, 0, 3},          {-1.25, 1, 3}};
  bool corners = false;
  EXPECT_GT(element_volume6(bent, HEXA_8, &corners), 0);
  EXPECT_TRUE(corners);
  const double least = element_least_face_pyramid(bent, HEXA_8);
  EXPECT_LT(least, 0);
  builder b;
  std::vector<int> nodes;
  for (const vec3& p : bent) nodes.push_back(b.node(p[0], p[1], p[2]));
  b.element(HEXA_8, nodes, 1);
  b.close_with_quads();
  const mesh_audit a = audit(b.v, false, true);
  EXPECT_EQ(a.non_positive.n, 0);
  EXPECT_EQ(a.collapsed.n, 0);
  EXPECT_EQ(a.negative_face_pyramids.n, 1);
  EXPECT_NEAR(a.face_pyramids.worst, least, 1e-14);
  // The face-centre tetrahedra of the element on its own faces are the ones the quality pass takes.
  EXPECT_NEAR(a.face_tets.worst, element_least_face_tet(bent, HEXA_8), 1e-14);

  const struct {
    const char* name;
    int kind;
    std::vector<vec3> p;
  } sound[] = {
      {"cube", HEXA_8, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {"layer cell", HEXA_8,
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1e-6}, {1, 0, 1e-6}, {1, 1, 1e-6}, {0, 1, 1e-6}}},
      {"sheared prism", PENTA_6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 1}, {3, 2, 1}, {2, 3, 1}}},
      {"pyramid with its apex off the base", PYRA_5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 3, 0.2}}},
  };
  for (const auto& c : sound) {
    EXPECT_GT(element_least_face_pyramid(c.p.data(), c.kind), 0) << c.name;
    EXPECT_GT(element_least_face_tet(c.p.data(), c.kind), 0) << c.name;
  }
  // A unit cube's: a quarter of a face times half the cube, over three.
  EXPECT_NEAR(element_least_face_tet(sound[0].p.data(), HEXA_8), 1.0 / 24, 1e-15);
}

// The per-cell measures run on the workers: over several chunks of cells, with faults in the
// first, a middle and the last chunk and the families changing on the way, the audit reads the
// same at any thread count, the faults listed in file order and the volumes summed to the bit.
TEST(MeshAudit, PerCellVerdictsAreTheSameAtAnyThreadCount) {
  constexpr int n = 3 * 1024 + 500;
  const std::vector<long> inverted = {3, 1500, n - 1}, flat = {700, 2100}, bent = {10, 3100};
  const vec3 bent_corners[8] = {{0, 0, 1},  {1, -1, 1},   {0.15, 0.15, 0.15}, {-0.75, 1, 1},
                                {-1, -1, 3}, {1, -1.25, 3}, {0, 0, 3},          {-1.25, 1, 3}};
  builder b;
  auto is = [](const std::vector<long>& list, long c) { return std::count(list.begin(), list.end(), c) > 0; };
  for (long c = 0; c < n; ++c) {
    const double x = 4.0 * double(c);
    const int family = (c / 1000) % 2 ? 2 : 1;
    std::vector<int> nodes;
    if (is(bent, c)) {
      for (const vec3& p : bent_corners) nodes.push_back(b.node(p[0] + x, p[1], p[2]));
    } else {
      const double top = is(flat, c) ? 1e-13 : 1.0 + 0.001 * double(c % 7);
      const double z[2] = {0, top};
      for (int k = 0; k < 2; ++k) {
        const double zk = is(inverted, c) ? z[1 - k] : z[k];
        for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) nodes.push_back(b.node(x + dx, dy, zk));
      }
    }
    b.element(HEXA_8, nodes, family);
  }
  audit_options one;
  one.keep = 20;
  const mesh_audit expected = audit_mesh(b.v, one);
  EXPECT_EQ(expected.non_positive.first, inverted);
  EXPECT_EQ(expected.collapsed.first, flat);
  // An inverted cell's pyramids are turned too.
  EXPECT_EQ(expected.negative_face_pyramids.first, (std::vector<long>{3, 10, 1500, 3100, n - 1}));
  ASSERT_EQ(expected.family_volumes.size(), 2u);
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    audit_options o = one;
    o.threads = threads;
    const mesh_audit a = audit_mesh(b.v, o);
    EXPECT_EQ(a.non_positive.n, expected.non_positive.n);
    EXPECT_EQ(a.non_positive.first, expected.non_positive.first);
    EXPECT_EQ(a.non_positive_by_type[HEXA_8], long(inverted.size()));
    EXPECT_EQ(a.collapsed.first, expected.collapsed.first);
    EXPECT_EQ(a.negative_face_pyramids.first, expected.negative_face_pyramids.first);
    EXPECT_EQ(a.volume, expected.volume);
    ASSERT_EQ(a.family_volumes.size(), expected.family_volumes.size());
    for (std::size_t f = 0; f < a.family_volumes.size(); ++f) {
      EXPECT_EQ(a.family_volumes[f].pid, expected.family_volumes[f].pid);
      EXPECT_EQ(a.family_volumes[f].volume, expected.family_volumes[f].volume);
      EXPECT_EQ(a.family_volumes[f].elements, expected.family_volumes[f].elements);
    }
  }
}

// The face table's keys are made on the workers a block of cells at a time and the faces on one
// element gathered a chunk of slots at a time: over several blocks, with cells turned inside out
// and cells given twice in different blocks, the faces met twice the same way, the faces of three
// cells and the open faces read the same at any thread count.
TEST(MeshAudit, FaceTableVerdictsAreTheSameAtAnyThreadCount) {
  constexpr int n = 2 * 4096 + 300;  // three blocks, the table four chunks of slots
  const std::vector<int> turned = {5, 4096, 6000, n - 2}, twice = {100, 5000, 8300};
  builder b;
  for (int c = 0; c < n; ++c) {
    const double x = double(c);
    if (std::count(turned.begin(), turned.end(), c)) {
      b.hex(x, 0, 1, x + 1, 1, 0);  // the z sides swapped: every face runs the other way
    } else {
      b.hex(x, 0, 0, x + 1, 1, 1);
    }
    if (std::count(twice.begin(), twice.end(), c)) b.hex(x, 0, 0, x + 1, 1, 1);
  }
  audit_options one;
  one.keep = 64;
  const mesh_audit expected = audit_mesh(b.v, one);
  // A turned cell meets both neighbours the same way. A cell given twice meets its copy the same
  // way on its four sides and its high x face (its neighbour there comes after the copy), and its
  // two x faces are on three cells. The row's open faces: four a cell and the two ends, but the
  // four sides the copies close.
  const long copies = long(twice.size());
  EXPECT_EQ(expected.same_side_faces.n, 2 * long(turned.size()) + 5 * copies);
  EXPECT_EQ(expected.overshared_faces.n, 2 * copies);
  EXPECT_EQ(expected.open_faces.n, 4L * n + 2 - 4 * copies);
  // The faults lie in every block: the lists run from the first block to the last.
  for (const audit_count* l : {&expected.same_side_faces, &expected.overshared_faces}) {
    ASSERT_FALSE(l->first.empty());
    EXPECT_LT(*std::min_element(l->first.begin(), l->first.end()), 4096);
    EXPECT_GT(*std::max_element(l->first.begin(), l->first.end()), 2 * 4096);
  }
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    audit_options o = one;
    o.threads = threads;
    const mesh_audit a = audit_mesh(b.v, o);
    EXPECT_EQ(a.same_side_faces.first, expected.same_side_faces.first);
    EXPECT_EQ(a.overshared_faces.first, expected.overshared_faces.first);
    EXPECT_EQ(a.open_faces.n, expected.open_faces.n);
    EXPECT_EQ(a.open_faces.first, expected.open_faces.first);
    EXPECT_EQ(a.non_positive.first, expected.non_positive.first);
  }
}

TEST(MeshAudit, ThinElementsAreNotCollapsed) {
  struct thin {
    const char* name;
    void (*make)(builder&);
  };
  const thin table[] = {
      {"layer hexahedron", [](builder& b) { b.hex(0, 0, 0, 1, 1, 1e-6); }},
      {"sliver tetrahedron",
       [](builder& b) {
         b.element(TETRA_4, {b.node(0, 0, 0), b.node(1, 0, 0), b.node(0, 1, 0), b.node(0.3, 0.3, 1e-5)}, 1);
       }},
      {"corner pressed flat",
       [](builder& b) {
         b.hex(0, 0, 0, 1, 1, 1);
         b.v.nodes[size_t(b.v.sections[0].nodes[6])] = vec3(2.0 / 3 + 1e-14, 2.0 / 3 + 1e-14, 2.0 / 3 + 1e-14);
       }},
  };
  for (const thin& t : table) {
    builder b;
    t.make(b);
    const mesh_audit a = audit(b.v);
    EXPECT_EQ(a.non_positive.n, 0) << t.name;
    EXPECT_EQ(a.collapsed.n, 0) << t.name;
  }
}

// Two unit cubes side by side, each on nodes of its own and closed by wall quads on all six faces:
// where their faces lie on one another the mesh is closed by its records, yet a slit of zero
// thickness parts the cells. Faces a rounding apart are one place; a gap of a hundredth is a gap
// the geometry may have; cubes on shared nodes, or one cube on another's place, are told apart.
TEST(MeshAudit, BoundaryFacesOnOneAnotherAreASlit) {
  struct slit_case {
    const char* name;
    double second_x;     // where the second cube starts
    double shift;        // how far the second cube is moved along y
    bool shared_nodes;   // the cubes on one set of nodes (the face between them internal)
    long coincident;     // elements with a face on another's
  };
  const slit_case table[] = {
      {"cubes on shared nodes", 1, 0, true, 0},
      {"cubes on their own nodes, touching", 1, 0, false, 2},
      {"touching within rounding", 1 + 1e-15, 1e-15, false, 2},
      {"a hundredth apart", 1.01, 0, false, 0},
      {"moved half a side along the face", 1, 0.5, false, 0},
      {"the second cube on the first one's place", 0, 0, false, 12},
  };
  for (const slit_case& c : table) {
    SCOPED_TRACE(c.name);
    builder b;
    b.hex(0, 0, 0, 1, 1, 1);
    if (!c.shared_nodes) b.at.clear();  // the second cube's nodes are its own
    b.hex(c.second_x, c.shift, 0, c.second_x + 1, 1 + c.shift, 1);
    b.close_with_quads();
    const mesh_audit a = audit(b.v);
    EXPECT_EQ(a.coincident_faces.n, c.coincident);
    const std::vector<std::string> failed = audit_failures(a);
    EXPECT_EQ(std::find(failed.begin(), failed.end(), "coincident_faces") != failed.end(), c.coincident > 0);
    if (c.coincident > 0) {
      EXPECT_EQ(a.coincident_faces.first, (std::vector<long>{0, 1}));
    }
    if (c.shared_nodes) {
      EXPECT_TRUE(failed.empty());
    }
  }
}

// A coarse cube beside four half-size ones: the coarse face x = 2 against the four fine faces, as
// a structured 2 x 2 / 3 x 3 coupling and as a coupling of faces.
struct coupled_block : builder {
  std::vector<int> coarse, fine;
  coupled_block() {
    hex(0, 0, 0, 2, 2, 2);
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) hex(2, j, k, 3, j + 1, k + 1);
    close_with_quads(2);
    // Grid node (i, j) at i + n * j on the face x = 2, i along y and j along z.
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) coarse.push_back(node(2, 2 * i, 2 * j));
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) fine.push_back(node(2, i, j));
  }
  void couple() {
    v.couplings = {2, 2, 3, 3};
    v.couplings.insert(v.couplings.end(), coarse.begin(), coarse.end());
    v.couplings.insert(v.couplings.end(), fine.begin(), fine.end());
  }
};

TEST(MeshAudit, CouplingClosesTheCoarseFaceAndJoinsTheCells) {
  coupled_block b;
  // Uncoupled, the coarse face and the four fine ones close the mesh to the eye only.
  const mesh_audit loose = audit(b.v);
  EXPECT_EQ(loose.hanging_faces.n, 5);
  EXPECT_EQ(loose.open_faces.n, 0);
  b.couple();
  const mesh_audit a = audit(b.v, false, true);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_NEAR(a.volume, 12.0, 1e-13);
  EXPECT_EQ(a.joined_faces, 1);
  // The coarse cell sees the four fine faces and its four side faces the hanging nodes: a closed
  // polyhedron to the solver.
  EXPECT_EQ(a.n_internal_faces, 4 + 4);
  EXPECT_LT(a.cell_openness.worst, 1e-14);
  EXPECT_NEAR(a.cell_volume.worst, 1.0, 1e-13);
  EXPECT_GE(a.split_faces, 4);
}

// On a coupled face the solver sees the fine faces in the coarse cell: the coarse cube is sound on
// its own faces, but with the fine faces' middle node pushed deep into it, they turn against its
// centre (the cell's centre falls in the dent they make); the joined cell fails, the fine cells do
// not.
TEST(MeshAudit, FacePyramidsOfACoupledCellAreTakenOnItsJoinedFaces) {
  coupled_block b;
  b.couple();
  EXPECT_EQ(audit(b.v).negative_face_pyramids.n, 0);
  b.v.nodes[size_t(b.node(2, 1, 1))] = vec3(0.3, 1, 1);
  const mesh_audit a = audit(b.v, false, true);
  EXPECT_EQ(a.stale_couplings.n, 0);
  EXPECT_EQ(a.non_positive.n, 0);
  EXPECT_EQ(a.negative_face_pyramids.first, std::vector<long>{0});
  EXPECT_LT(a.face_pyramids.worst, 0);
}

TEST(MeshAudit, FineFacesOnAWarpedCoarseFaceAreHangingUnlessTheyLeaveItsSurface) {
  // The coarse face x = 2 with one corner pushed out to x = 2.3 (a cylindrical grid's cell with a
  // corner on a coarser cell's face); the four fine cells beyond it put their corners on its
  // bilinear surface, or with off set one of them a little off it.
  for (const double off : {0.0, 0.01}) {
    SCOPED_TRACE(off);
    builder b;
    auto surface = [](double s, double t) { return std::array<double, 3>{2.0 + 0.3 * s * t, 2 * s, 2 * t}; };
    auto at = [&](double s, double t, double dx) {
      const std::array<double, 3> p = surface(s, t);
      return b.node(p[0] + dx + (s == 0.5 && t == 0.5 ? off : 0.0), p[1], p[2]);
    };
    b.element(HEXA_8,
              {b.node(0, 0, 0), at(0, 0, 0), at(1, 0, 0), b.node(0, 2, 0), b.node(0, 0, 2), at(0, 1, 0), at(1, 1, 0),
               b.node(0, 2, 2)},
              1);
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const double s0 = 0.5 * j, s1 = s0 + 0.5, t0 = 0.5 * k, t1 = t0 + 0.5;
        b.element(HEXA_8,
                  {at(s0, t0, 0), at(s0, t0, 1), at(s1, t0, 1), at(s1, t0, 0), at(s0, t1, 0), at(s0, t1, 1),
                   at(s1, t1, 1), at(s1, t1, 0)},
                  1);
      }
    b.close_with_quads();
    // The quads on the five faces between the coarse cell and the fine ones go: that is the step.
    mesh_view::section& quads = b.v.sections.back();
    ASSERT_EQ(quads.type, QUAD_4);
    mesh_view::section kept{QUAD_4, {}, {}};
    for (long e = 0; e < quads.size(); ++e) {
      bool on_step = true;
      for (int i = 0; i < 4; ++i) {
        const double x = b.v.nodes[size_t(quads.nodes[size_t(4 * e + i)])][0];
        on_step = on_step && x > 1.9 && x < 2.5;
      }
      if (on_step) continue;
      kept.nodes.insert(kept.nodes.end(), quads.nodes.begin() + 4 * e, quads.nodes.begin() + 4 * e + 4);
      kept.family.push_back(quads.family[size_t(e)]);
    }
    quads = kept;
    const mesh_audit a = audit(b.v);
    EXPECT_EQ(a.non_positive.n, 0);
    if (off == 0.0) {
      EXPECT_EQ(a.hanging_faces.n, 5);
      EXPECT_EQ(a.open_faces.n, 0);
    } else {
      EXPECT_EQ(a.hanging_faces.n, 0);
      EXPECT_EQ(a.open_faces.n, 5);
    }
  }
}

TEST(MeshAudit, StaleAndBrokenCouplingsAreNamed) {
  struct change {
    const char* name;
    void (*apply)(coupled_block&);
    const char* check;
  };
  const change table[] = {
      {"fine grid turned", [](coupled_block& b) { std::swap(b.fine[1], b.fine[3]); }, "stale_couplings"},
      {"coarse face of another cell",
       [](coupled_block& b) {
         b.coarse = {b.node(0, 0, 0), b.node(0, 2, 0), b.node(0, 0, 2), b.node(0, 2, 2)};
       },
       "stale_couplings"},
      {"node -1", [](coupled_block& b) { b.fine[4] = -1; }, "coupling_nodes"},
      {"node past the end", [](coupled_block& b) { b.coarse[0] = 1000; }, "coupling_nodes"},
  };
  for (const change& c : table) {
    coupled_block b;
    c.apply(b);
    b.couple();
    const mesh_audit a = audit(b.v, false, true);
    const std::vector<std::string> failed = audit_failures(a);
    EXPECT_NE(std::find(failed.begin(), failed.end(), c.check), failed.end()) << c.name;
    EXPECT_EQ(a.hanging_faces.n, 5) << c.name;  // the coupling left aside
  }
  // The same coupling as a coupling of faces: one coarse quad against four.
  coupled_block b;
  b.v.unstruct_couplings = {1, 4, b.coarse[0], b.coarse[1], b.coarse[3], b.coarse[2]};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i)
      b.v.unstruct_couplings.insert(b.v.unstruct_couplings.end(), {b.fine[size_t(i + 3 * j)], b.fine[size_t(i + 1 + 3 * j)],
                                                                   b.fine[size_t(i + 1 + 3 * (j + 1))],
                                                                   b.fine[size_t(i + 3 * (j + 1))]});
  mesh_audit a = audit(b.v, false, true);
  EXPECT_TRUE(audit_failures(a).empty());
  EXPECT_LT(a.cell_openness.worst, 1e-14);
  b.v.unstruct_couplings.resize(2 + 4 + 12);  // three fine faces of four
  b.v.unstruct_couplings[1] = 3;
  a = audit(b.v);
  EXPECT_EQ(a.stale_couplings.n, 1);
}

// Two cells through the face x = 1; the second's far face moved by s along y. Centres (0.5, 0.5,
// 0.5) and (1.5, 0.5 + s / 2, 0.5): non-orthogonality atan(s / 2); the line between them meets
// the face s / 4 from its centre, against a face half-width of 0.5 or a fifth of the centres'
// distance, whichever is larger.
TEST(MeshAudit, NonOrthogonalityAndSkewnessFollowTheirDefinitions) {
  for (double s : {0.5, 2.0, 2 * std::tan(70 * k_pi / 180)}) {
    builder b;
    b.hex(0, 0, 0, 1, 1, 1);
    b.hex(1, 0, 0, 2, 1, 1, s);
    b.close_with_quads();
    const mesh_audit a = audit(b.v, false, true);
    const double angle = std::atan(s / 2) * 180 / k_pi;
    EXPECT_NEAR(a.non_orthogonality.worst, angle, 1e-9) << s;
    EXPECT_EQ(a.non_orthogonality.past.n, angle > 65 ? 1 : 0) << s;
    const double skew = (s / 4) / std::max(0.5, 0.2 * std::sqrt(1 + s * s / 4));
    EXPECT_NEAR(a.internal_skewness.worst, skew, 1e-9) << s;
    EXPECT_NEAR(a.face_weight.worst, 0.5, 1e-12) << s;
    EXPECT_NEAR(a.volume_ratio.worst, 1.0, 1e-12) << s;
  }
}

// Closed triangle surfaces: a tetrahedron's four faces, outward.
struct envelope : builder {
  envelope() {
    const int a = node(0, 0, 0), b = node(1, 0, 0), c = node(0, 1, 0), d = node(0, 0, 1);
    element(TRI_3, {a, c, b}, 2);
    element(TRI_3, {a, b, d}, 2);
    element(TRI_3, {b, c, d}, 2);
    element(TRI_3, {a, d, c}, 2);
  }
};

TEST(MeshAudit, EnvelopeFaults) {
  struct fault {
    const char* name;
    void (*make)(envelope&);
    const char* check;
  };
  const fault table[] = {
      {"closed and outward", [](envelope&) {}, nullptr},
      {"one face flipped",
       [](envelope& e) { std::swap(e.v.sections[0].nodes[1], e.v.sections[0].nodes[2]); },
       "misoriented_edges"},
      {"all faces flipped",
       [](envelope& e) {
         for (int t = 0; t < 4; ++t) std::swap(e.v.sections[0].nodes[size_t(3 * t + 1)], e.v.sections[0].nodes[size_t(3 * t + 2)]);
       },
       "inward_envelope"},
      {"fin on an edge",
       [](envelope& e) { e.element(TRI_3, {e.node(0, 0, 0), e.node(1, 0, 0), e.node(0.5, -1, 0.2)}, 2); },
       "crowded_edges"},
      {"face missing", [](envelope& e) { e.v.sections[0].nodes.resize(9), e.v.sections[0].family.resize(3); },
       "free_edges"},
      {"second body through the first",
       [](envelope& e) {
         const int a = e.node(0.2, 0.2, -0.5), b = e.node(1.2, 0.2, -0.5), c = e.node(0.2, 1.2, -0.5),
                   d = e.node(0.2, 0.2, 0.5);
         e.element(TRI_3, {a, c, b}, 2);
         e.element(TRI_3, {a, b, d}, 2);
         e.element(TRI_3, {b, c, d}, 2);
         e.element(TRI_3, {a, d, c}, 2);
       },
       "self_intersections"},
      {"zero-area face", [](envelope& e) { e.element(TRI_3, {e.node(2, 0, 0), e.node(3, 0, 0), e.node(4, 0, 0)}, 2); },
       "degenerate_shells"},
  };
  for (const fault& f : table) {
    envelope e;
    f.make(e);
    const mesh_audit a = audit(e.v, true);
    const std::vector<std::string> failed = audit_failures(a);
    if (!f.check) {
      EXPECT_TRUE(failed.empty()) << f.name;
      EXPECT_NEAR(a.enclosed_volume, 1.0 / 6, 1e-15);
      continue;
    }
    EXPECT_NE(std::find(failed.begin(), failed.end(), f.check), failed.end()) << f.name;
  }
}

TEST(TriangleIntersect, SharedCornersAndEdgesCountOnlyBeyondThemselves) {
  const vec3 o(0, 0, 0), x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), m(-1, 0, 0), in(0.2, 0.2, 0);
  struct pair {
    const char* name;
    std::array<int, 3> ti, ui;
    std::array<vec3, 3> t, u;
    bool cross;
  };
  const pair table[] = {
      {"corner only", {0, 1, 2}, {0, 3, 4}, {o, x, y}, {o, z, m}, false},
      {"edge, folded apart", {0, 1, 2}, {0, 1, 3}, {o, x, y}, {o, x, z}, false},
      {"edge, folded onto itself", {0, 1, 2}, {0, 1, 3}, {o, x, y}, {o, x, vec3(0.5, 0.5, 0)}, true},
      {"edge, flat and apart", {0, 1, 2}, {0, 1, 3}, {o, x, y}, {o, x, vec3(0.5, -1, 0)}, false},
      {"corner, the other pierced", {0, 1, 2}, {0, 3, 4}, {o, x, y}, {o, vec3(0.3, 0.3, 1), vec3(0.3, 0.3, -1)}, true},
      {"apart, touching at a point", {0, 1, 2}, {3, 4, 5}, {o, x, y}, {in, in + z, in + vec3(0, 1, 1)}, true},
      {"apart, a hair away", {0, 1, 2}, {3, 4, 5}, {o, x, y}, {in + vec3(0, 0, 1e-30), in + z, in + vec3(0, 1, 1)}, false},
  };
  for (const pair& p : table)
    EXPECT_EQ(surface_triangles_cross(p.ti.data(), p.t.data(), p.ui.data(), p.u.data()), p.cross) << p.name;
}

// The view of the domain file the writer makes of m.
void view_through_file(std_mesh& m, mesh_view& file) {
  char dir[] = "/tmp/gb_mesh_view_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/m.uns";
  std::string error;
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(write_domain_file(&m, h, nullptr, nullptr, 0, nullptr, 0, &error), 1) << error;
  ASSERT_EQ(df_close(h), 0);
  ASSERT_EQ(mesh_view_from_domain_file(path.c_str(), file, &error), 0) << error;
  unlink(path.c_str());
  rmdir(dir);
}

// The view of a mesh in memory and that of the file the writer makes of it are the same.
TEST(MeshView, OfAMeshMatchesTheFileWritten) {
  clear_family_table();
  ASSERT_EQ(add_family(1, "FLUID", nullptr), 0);
  ASSERT_EQ(add_family(2, "WALL", nullptr), 0);
  std_mesh m;
  std::vector<base_vertex*> v;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        v.push_back(m.new_vertex());
        v.back()->set_position(vec3(i, j, k));
      }
  m.new_vertex()->set_position(vec3(9, 9, 9));  // on no element: never written
  auto at = [&](int i, int j, int k) { return v[size_t(i + 3 * j + 6 * k)]; };
  for (int i = 0; i < 2; ++i) {
    // The store's corner order: bit-coded (x, y, z) offsets.
    std::vector<base_vertex*> c;
    for (int b = 0; b < 8; ++b) c.push_back(at(i + (b & 1), (b >> 1) & 1, (b >> 2) & 1));
    element* e = m.new_element(HEXA_8);
    e->connect(c.data(), e->number(), 1);
  }
  std::vector<base_vertex*> q = {at(0, 0, 0), at(0, 1, 0), at(0, 0, 1), at(0, 1, 1)};
  element* shell = m.new_element(QUAD_4);
  shell->connect(q.data(), shell->number(), 2);
  base_vertex** coarse = m.coupling_storage(4);
  coarse[0] = at(0, 0, 0), coarse[1] = at(1, 0, 0), coarse[2] = at(1, 1, 0), coarse[3] = at(0, 1, 0);
  (void)m.add_unstruct_coupling(1, coarse, 1, coarse);

  mesh_view mine;
  std::string error;
  ASSERT_EQ(mesh_view_from_mesh(m, mine, &error), 0) << error;
  mesh_view file;
  ASSERT_NO_FATAL_FAILURE(view_through_file(m, file));

  ASSERT_EQ(mine.nodes.size(), 12u);
  ASSERT_EQ(file.nodes.size(), mine.nodes.size());
  for (size_t i = 0; i < mine.nodes.size(); ++i)
    for (int d = 0; d < 3; ++d) EXPECT_EQ(mine.nodes[i][d], file.nodes[i][d]);
  ASSERT_EQ(mine.sections.size(), file.sections.size());
  for (size_t s = 0; s < mine.sections.size(); ++s) {
    EXPECT_EQ(mine.sections[s].type, file.sections[s].type);
    EXPECT_EQ(mine.sections[s].nodes, file.sections[s].nodes);
    EXPECT_EQ(mine.sections[s].family, file.sections[s].family);
  }
  EXPECT_EQ(mine.unstruct_couplings, file.unstruct_couplings);
  ASSERT_NE(mine.family(2), nullptr);
  EXPECT_STREQ(mine.family(2), "WALL");
  // The cyclic corners make both hexahedra positive.
  EXPECT_EQ(audit(mine).non_positive.n, 0);
  EXPECT_NEAR(audit(mine).volume, 2.0, 1e-14);
  clear_family_table();
}

// A block of n^3 unit hexahedra (families 1 and 2 alternating) and the quads of its bottom and top
// layers, in the store's bit-coded corner order.
void hexahedra_block(std_mesh& m, int n) {
  std::vector<base_vertex*> v;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        v.push_back(m.new_vertex());
        v.back()->set_position(vec3(i, j, k));
      }
  auto at = [&](int i, int j, int k) { return v[size_t(i + (n + 1) * (j + (n + 1) * k))]; };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        std::vector<base_vertex*> c;
        for (int b = 0; b < 8; ++b) c.push_back(at(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1)));
        element* e = m.new_element(HEXA_8);
        e->connect(c.data(), e->number(), 1 + (i + j + k) % 2);
      }
  for (int k : {0, n})
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        std::vector<base_vertex*> q = {at(i, j, k), at(i + 1, j, k), at(i, j + 1, k), at(i + 1, j + 1, k)};
        element* shell = m.new_element(QUAD_4);
        shell->connect(q.data(), shell->number(), 2);
      }
}

// The view's node lists are filled on the workers in chunks of elements that cross from one type's
// run into the next: the same view as the single pass, with the hexahedra's corners made cyclic.
TEST(MeshView, OfAMeshOnWorkersIsTheSinglePassView) {
  clear_family_table();
  ASSERT_EQ(add_family(1, "FLUID", nullptr), 0);
  ASSERT_EQ(add_family(2, "WALL", nullptr), 0);
  std_mesh m;
  hexahedra_block(m, 20);
  ASSERT_GT(m.n_elements(0), 2 * 4096);
  mesh_view views[2];
  std::string error;
  ASSERT_EQ(mesh_view_from_mesh(m, views[0], &error, 1), 0) << error;
  ASSERT_EQ(mesh_view_from_mesh(m, views[1], &error, 4), 0) << error;
  ASSERT_EQ(views[0].sections.size(), 2u);
  ASSERT_EQ(views[1].sections.size(), views[0].sections.size());
  for (size_t s = 0; s < views[0].sections.size(); ++s) {
    EXPECT_EQ(views[1].sections[s].type, views[0].sections[s].type);
    EXPECT_TRUE(views[1].sections[s].nodes == views[0].sections[s].nodes) << s;
    EXPECT_TRUE(views[1].sections[s].family == views[0].sections[s].family) << s;
  }
  EXPECT_EQ(views[1].nodes.size(), views[0].nodes.size());
  EXPECT_EQ(audit(views[1]).non_positive.n, 0);
  clear_family_table();
}

// The writer reads each element's corners a few elements after it met the element: the file of a
// mesh of many elements, across its blocks of records and its runs of one type, is still the view
// of the mesh, element for element.
TEST(MeshView, TheFileOfManyElementsIsTheViewOfTheMesh) {
  clear_family_table();
  ASSERT_EQ(add_family(1, "FLUID", nullptr), 0);
  ASSERT_EQ(add_family(2, "WALL", nullptr), 0);
  std_mesh m;
  hexahedra_block(m, 14);
  mesh_view mine;
  std::string error;
  ASSERT_EQ(mesh_view_from_mesh(m, mine, &error), 0) << error;
  mesh_view file;
  ASSERT_NO_FATAL_FAILURE(view_through_file(m, file));
  ASSERT_EQ(file.sections.size(), mine.sections.size());
  long elements = 0;
  for (size_t s = 0; s < mine.sections.size(); ++s) {
    EXPECT_EQ(file.sections[s].type, mine.sections[s].type);
    EXPECT_TRUE(file.sections[s].nodes == mine.sections[s].nodes) << s;
    EXPECT_TRUE(file.sections[s].family == mine.sections[s].family) << s;
    elements += mine.sections[s].size();
  }
  EXPECT_GT(elements, 2 * 1024);
  clear_family_table();
}

}  // namespace
}  // namespace gridbrick
