// The side table of a mesh's hexahedra against the incidence walks it stands in for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mesh/element.h"
#include "mesh/hexa_side_table.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

// Every hexahedron's sides from the table against the walks; the hexahedra the table answers.
std::set<element*> compare_with_walks(const hexa_side_table& t, const std::string& what) {
  std::set<element*> answered;
  for (std::size_t i = 0; i < t.n_hexas(); ++i) {
    if (t.hexa(i)->vert(0) == nullptr) continue;  // deleted since the build
    element* a[6][4];
    element* b[6][4];
    int na[6], nb[6];
    t.side_elements_at(i, a, na);
    (void)hexa_side_elements(t.hexa(i), b, nb);
    for (int f = 0; f < 6; ++f)
      EXPECT_EQ(std::multiset<element*>(a[f], a[f] + na[f]), std::multiset<element*>(b[f], b[f] + nb[f]))
          << what << ": hexa " << t.hexa(i)->number() << " side " << f;
    if (!t.answered(i)) continue;
    answered.insert(t.hexa(i));
    // The place across each side names the second holder the answer lists.
    for (int f = 0; f < 6; ++f) {
      const std::ptrdiff_t across = t.across_index(i, f);
      EXPECT_EQ(across >= 0, na[f] == 2) << what << ": hexa " << t.hexa(i)->number() << " side " << f;
      if (across >= 0 && na[f] == 2) {
        EXPECT_EQ(t.hexa(std::size_t(across)), a[f][1]) << what << ": hexa " << t.hexa(i)->number();
      }
    }
  }
  return answered;
}

// The faces of every shell, prism and pyramid from the table against the face search of each,
// listed as the interface collection lists them; the number of faces the table leaves to the walks.
int compare_faces_with_walks(const hexa_side_table& t, unstruct_mesh& m, const std::string& what) {
  struct face_scan {
    const hexa_side_table& t;
    const std::string& what;
    int walked = 0;
    void face(element* e, int f, std::initializer_list<int> corners) {
      base_vertex* face[4];
      int k = 0;
      for (int c : corners) face[k++] = e->vert(c);
      element* found[4];
      const int alone = t.alone_on_face(e, f), searched = find_incident_elements(4, face, 4, found, nullptr) == 1;
      if (alone < 0)
        ++walked;
      else
        EXPECT_EQ(alone, searched) << what << ": element " << e->number() << " face " << f;
    }
  } scan{t, what};
  for (int type : {QUAD_4, PENTA_6, PYRA_5})
    (void)m.enumerate_elements(
        type,
        [](element* e, void* u) {
          face_scan& s = *static_cast<face_scan*>(u);
          if (e->type() == QUAD_4) s.face(e, 0, {0, 1, 2, 3});
          if (e->type() == PYRA_5) s.face(e, 0, {0, 1, 3, 2});
          if (e->type() == PENTA_6) {
            s.face(e, 0, {0, 1, 3, 4});
            s.face(e, 1, {1, 2, 4, 5});
            s.face(e, 2, {2, 0, 5, 3});
          }
        },
        &scan);
  return scan.walked;
}

TEST(HexaSideTable, MatchesTheWalksOnEveryHexahedron) {
  struct side_case {
    const char* what;
    std::function<void(side_block&)> add;
    std::vector<std::size_t> walked;  // hexahedra the walks must answer (their place in hexas)
    int walked_faces = 0;             // shell, prism and pyramid faces the walks must answer
  };
  const std::vector<side_case> cases = {
      {"the block as it is", [](side_block&) {}, {}},
      // The corners of the x = 2 side of hexahedron 1 listed with other diagonals: no face of it.
      {"a crossed shell",
       [](side_block& s) { add_element(s.m, QUAD_4, {s.at(2, 0, 0), s.at(2, 1, 1), s.at(2, 1, 0), s.at(2, 0, 1)}); },
       {}},
      // A prism's side and a pyramid's base match on their corners alone, in any listing.
      {"a prism and a pyramid listed from other corners",
       [](side_block& s) {
         base_vertex *p0 = add_vertex(s.m, 3, 0.5, 0), *p1 = add_vertex(s.m, 3, 0.5, 1);
         add_element(s.m, PENTA_6, {s.at(2, 1, 0), p0, s.at(2, 0, 0), s.at(2, 0, 1), p1, s.at(2, 1, 1)});
         add_element(s.m, PYRA_5,
                     {s.at(2, 2, 0), s.at(1, 2, 1), s.at(2, 2, 1), s.at(1, 2, 0), add_vertex(s.m, 1.5, 3, 0.5)});
       },
       {}},
      {"two shells on one side",
       [](side_block& s) {
         for (int n = 0; n < 2; ++n)
           add_element(s.m, QUAD_4, {s.at(2, 1, 1), s.at(2, 2, 1), s.at(2, 1, 2), s.at(2, 2, 2)});
       },
       {7}},
      {"a third hexahedron on an inner side",
       [](side_block& s) {
         s.hexas.push_back(add_element(s.m, HEXA_8,
                     {s.at(0, 0, 1), s.at(1, 0, 1), s.at(0, 1, 1), s.at(1, 1, 1), add_vertex(s.m, 0, 0, 5),
                      add_vertex(s.m, 1, 0, 5), add_vertex(s.m, 0, 1, 5), add_vertex(s.m, 1, 1, 5)}));
       },
       {0, 4, 8}},
      // A hexahedron collapsed onto a prism beside the x = 2 side of hexahedron 3: the hexahedra
      // around its corners are walked.
      {"a collapsed hexahedron",
       [](side_block& s) {
         base_vertex *q0 = add_vertex(s.m, 3, 1, 0), *q1 = add_vertex(s.m, 3, 1, 1);
         s.hexas.push_back(add_element(
             s.m, HEXA_8, {s.at(2, 1, 0), q0, s.at(2, 2, 0), s.at(2, 2, 0), s.at(2, 1, 1), q1, s.at(2, 2, 1), s.at(2, 2, 1)}));
       },
       {1, 3, 5, 7, 8}},
      // A shell on the side between hexahedra 0 and 1: a side held three times.
      {"a shell between two hexahedra",
       [](side_block& s) { add_element(s.m, QUAD_4, {s.at(1, 0, 0), s.at(1, 1, 0), s.at(1, 0, 1), s.at(1, 1, 1)}); },
       {0, 1}},
      // A shell with a repeated corner on the x = 2 side: its own face and the hexahedra around its
      // corners are walked.
      {"a collapsed shell",
       [](side_block& s) { add_element(s.m, QUAD_4, {s.at(2, 1, 1), s.at(2, 2, 1), s.at(2, 1, 2), s.at(2, 1, 2)}); },
       {1, 3, 5, 7},
       1},
      // The faces are keyed by vertex numbers: numbers in the reverse of the vertices' order.
      {"vertex numbers in reverse order",
       [](side_block& s) {
         int n = s.m.n_vertices();
         (void)s.m.enumerate_vertices([](base_vertex* v, void* u) { v->set_number(*static_cast<int*>(u) - 1 - v->number()); }, &n);
       },
       {}},
      // The top layer's vertices take the bottom layer's numbers: keyed by them, the bottom and top
      // sides would pair up.
      {"vertices sharing numbers",
       [](side_block& s) {
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j) s.at(i, j, 2)->set_number(s.at(i, j, 0)->number());
       },
       {}},
  };
  for (const side_case& c : cases) {
    side_block s;
    c.add(s);
    // All faces at once, and one lowest corner's faces a pass.
    for (const std::size_t faces_a_pass : {std::size_t(1) << 22, std::size_t(1)}) {
      const std::string what = std::string(c.what) + (faces_a_pass == 1 ? ", in passes" : "");
      const hexa_side_table t(s.m, faces_a_pass);
      ASSERT_EQ(t.n_hexas(), std::size_t(s.m.n_elements(HEXA_8))) << what;
      std::set<element*> expected(s.hexas.begin(), s.hexas.end());
      for (std::size_t w : c.walked) expected.erase(s.hexas[w]);
      EXPECT_EQ(compare_with_walks(t, what), expected) << what;
      EXPECT_EQ(compare_faces_with_walks(t, s.m, what), c.walked_faces) << what;
    }
  }
}

// Elements deleted after the build: the hexahedra beside them (and a deleted one) go to the walks,
// every other one keeps the table's answer, and each answer is the walks' answer without them.
TEST(HexaSideTable, AfterDeletionsTheHexahedraBesideTheGoneOnesAreWalked) {
  struct deletion_case {
    const char* what;
    std::function<std::vector<element*>(side_block&)> gone;
    std::vector<std::size_t> walked;  // hexahedra the walks must answer (their place in hexas)
  };
  // The element of a type on corner (0, 0, 0) of the block (the shell), (0, 0, 2) (the pyramid)
  // or (2, 0, 0) (the prism).
  auto on_corner = [](int type, base_vertex* v) {
    std::vector<element*> out;
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (e->type() == type) out.push_back(e);
    return out;
  };
  const std::vector<deletion_case> cases = {
      {"nothing deleted", [](side_block&) { return std::vector<element*>{}; }, {}},
      {"a shell on the x = 0 side", [&](side_block& s) { return on_corner(QUAD_4, s.at(0, 0, 0)); }, {0}},
      {"the pyramid on top", [&](side_block& s) { return on_corner(PYRA_5, s.at(0, 0, 2)); }, {4}},
      {"the prism beside", [&](side_block& s) { return on_corner(PENTA_6, s.at(2, 0, 0)); }, {1}},
      {"a hexahedron", [](side_block& s) { return std::vector<element*>{s.hexas[0]}; }, {0, 1, 2, 4}},
      {"two hexahedra and a shell",
       [&](side_block& s) {
         std::vector<element*> g = on_corner(QUAD_4, s.at(0, 0, 0));
         g.push_back(s.hexas[7]);
         g.push_back(s.hexas[5]);
         return g;
       },
       {0, 1, 3, 4, 5, 6, 7}},
  };
  for (const deletion_case& c : cases) {
    side_block s;
    hexa_side_table t(s.m);
    const std::vector<element*> gone = c.gone(s);
    for (element* e : gone) {
      e->disconnect(0);
      s.m.free_element(e);
    }
    t.forget_deleted();
    std::set<element*> expected(s.hexas.begin(), s.hexas.end());
    for (std::size_t w : c.walked) expected.erase(s.hexas[w]);
    EXPECT_EQ(compare_with_walks(t, c.what), expected) << c.what;
    (void)compare_faces_with_walks(t, s.m, c.what);
  }
}

TEST(HexaSideTable, AForgottenHexahedronSeesTheFacesAddedAfterwards) {
  side_block s;
  hexa_side_table t(s.m);
  // A shell between hexahedra 0 and 1, made after the table.
  element* shell = add_element(s.m, QUAD_4, {s.at(1, 0, 0), s.at(1, 1, 0), s.at(1, 0, 1), s.at(1, 1, 1)});
  for (element* h : {s.hexas[0], s.hexas[1]}) {
    EXPECT_TRUE(t.answered(std::size_t(t.index_of(h))));
    t.forget(h);
    EXPECT_FALSE(t.answered(std::size_t(t.index_of(h))));
    element* sides[6][4];
    int counts[6];
    t.side_elements(h, sides, counts);
    int met = 0;
    for (int f = 0; f < 6; ++f) met += static_cast<int>(std::count(sides[f], sides[f] + counts[f], shell));
    EXPECT_EQ(met, 1);
  }
  (void)compare_with_walks(t, "after the shell");
  // An element the table does not hold is answered by the walks.
  element* late = add_element(s.m, HEXA_8,
                              {s.at(0, 0, 2), s.at(1, 0, 2), s.at(0, 1, 2), s.at(1, 1, 2), add_vertex(s.m, 0, 0, 3),
                               add_vertex(s.m, 1, 0, 3), add_vertex(s.m, 0, 1, 3), add_vertex(s.m, 1, 1, 3)});
  EXPECT_EQ(t.index_of(late), -1);
  element* sides[6][4];
  int counts[6];
  t.side_elements(late, sides, counts);
  EXPECT_EQ(counts[4], 3);  // hexahedron, the pyramid's base and the block's top hexahedron
}

}  // namespace
}  // namespace gridbrick
