// The check of the filler's pieces of one cavity: they are taken only when each is sound and they
// close exactly on the cavity's wall; and the filler itself on a small wall.
#include "cartesian/fitting/cavity_tetra_fill.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gridbrick {
namespace {

// The unit cube: corner k at (k & 1, (k >> 1) & 1, (k >> 2) & 1); its six faces as cycles facing out.
std::vector<vec3> cube_nodes() {
  std::vector<vec3> p;
  for (int k = 0; k < 8; ++k) p.emplace_back(k & 1, (k >> 1) & 1, (k >> 2) & 1);
  return p;
}

std::vector<cavity_wall_face> cube_faces() {
  const int cycles[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<cavity_wall_face> out;
  for (const auto& c : cycles) {
    cavity_wall_face f;
    f.n = 4;
    for (int i = 0; i < 4; ++i) f.v[i] = c[i];
    out.push_back(f);
  }
  return out;
}

// Six pyramids from the faces to a new node at the cube's centre (node 8), each base in its
// face's cycle turned inwards.
cavity_pieces centre_pyramids() {
  cavity_pieces p;
  p.new_nodes.emplace_back(0.5, 0.5, 0.5);
  for (const cavity_wall_face& f : cube_faces()) p.pyramids.insert(p.pyramids.end(), {f.v[0], f.v[3], f.v[2], f.v[1], 8});
  return p;
}

TEST(CavityPieces, AreTakenOnlyWhenSoundAndClosedOnTheWall) {
  struct piece_case {
    const char* name;
    std::function<void(cavity_pieces&)> change;
    bool sound;
  };
  const piece_case cases[] = {
      {"six pyramids to the centre", [](cavity_pieces&) {}, true},
      {"one pyramid missing: a wall face is no piece's", [](cavity_pieces& p) { p.pyramids.resize(25); }, false},
      {"the apex outside the cube", [](cavity_pieces& p) { p.new_nodes[0] = vec3(0.5, 0.5, 1.5); }, false},
      {"the apex on a face: flat pyramid", [](cavity_pieces& p) { p.new_nodes[0] = vec3(0.5, 0.5, 1.0); }, false},
      {"a pyramid turned inside out",
       [](cavity_pieces& p) { std::swap(p.pyramids[1], p.pyramids[3]); }, false},
      {"a pyramid twice", [](cavity_pieces& p) { p.pyramids.insert(p.pyramids.end(), p.pyramids.begin(), p.pyramids.begin() + 5); },
       false},
      {"a piece naming a node that does not exist", [](cavity_pieces& p) { p.pyramids[4] = 9; }, false},
      {"a tetrahedron more inside, its faces met by nothing",
       [](cavity_pieces& p) {
         p.new_nodes.emplace_back(0.6, 0.5, 0.5);
         p.new_nodes.emplace_back(0.5, 0.6, 0.5);
         p.new_nodes.emplace_back(0.5, 0.5, 0.6);
         p.tetras.insert(p.tetras.end(), {8, 9, 10, 11});
       },
       false},
  };
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.name);
    cavity_pieces p = centre_pyramids();
    c.change(p);
    std::string why;
    EXPECT_EQ(cavity_pieces_sound(cube_nodes(), cube_faces(), p, why), c.sound) << why;
    EXPECT_EQ(why.empty(), c.sound);
  }
}

TEST(CavityPieces, TetrahedraOnTriangleWallsCloseLikePyramids) {
  // The cube's faces cut on a diagonal, the cube cut into six tetrahedra round its diagonal 0-7.
  std::vector<cavity_wall_face> faces;
  for (const cavity_wall_face& q : cube_faces()) {
    // Each face cut on the diagonal through the corner of 0 or 7 it holds, as the six tetrahedra cut it.
    int s = 0;
    for (int i = 0; i < 4; ++i)
      if (q.v[i] == 0 || q.v[i] == 7) s = i;
    cavity_wall_face a, b;
    const int t0[3] = {q.v[s], q.v[(s + 1) % 4], q.v[(s + 2) % 4]}, t1[3] = {q.v[s], q.v[(s + 2) % 4], q.v[(s + 3) % 4]};
    for (int i = 0; i < 3; ++i) a.v[i] = t0[i], b.v[i] = t1[i];
    faces.push_back(a);
    faces.push_back(b);
  }
  cavity_pieces p;
  // The ring round the diagonal 0-7: 1, 3, 2, 6, 4, 5; each tetrahedron (0, ring[k], ring[k+1], 7).
  const int ring[6] = {1, 3, 2, 6, 4, 5};
  for (int k = 0; k < 6; ++k) p.tetras.insert(p.tetras.end(), {0, ring[k], ring[(k + 1) % 6], 7});
  std::string why;
  EXPECT_TRUE(cavity_pieces_sound(cube_nodes(), faces, p, why)) << why;
  // The same tetrahedra against the quadrilateral wall: its faces are no piece's.
  EXPECT_FALSE(cavity_pieces_sound(cube_nodes(), cube_faces(), p, why));
}

TEST(CavityPieces, TheFillerFillsABoxWithPyramidCapsOnItsQuadrilaterals) {
  struct box_case {
    const char* name;
    vec3 corner7;  // where the cube's corner 7 goes
  };
  const box_case cases[] = {
      {"the unit cube", vec3(1, 1, 1)},
      // The filler's own caps fail on these warped faces; the caps made for it hold.
      {"corner 7 raised by a half: three faces warped", vec3(1, 1, 1.5)},
      // The first heights of a cap leave a corner tetrahedron of a face at 7 not positive; the
      // cap goes higher, above the height where every corner turns positive.
      {"corner 7 raised by one: three faces warped further", vec3(1, 1, 2)},
  };
  for (const box_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vec3> nodes = cube_nodes();
    nodes[7] = c.corner7;
    cavity_pieces p;
    std::string why;
    ASSERT_TRUE(fill_cavity_with_filler(cavity_filler{{CAVFILL_EXE}}, nodes, cube_faces(), p, why)) << why;
    EXPECT_EQ(p.pyramids.size(), 6u * 5u);
    EXPECT_FALSE(p.tetras.empty());
  }
  // A filler that fails gives nothing.
  cavity_pieces p;
  std::string why;
  EXPECT_FALSE(fill_cavity_with_filler(cavity_filler{{"/bin/false"}}, cube_nodes(), cube_faces(), p, why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(p.pyramids.empty() && p.tetras.empty() && p.new_nodes.empty());
}

}  // namespace
}  // namespace gridbrick
