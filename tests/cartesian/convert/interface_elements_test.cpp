// Interface elements of the hexa core, the Cartesian step of the multiple-edge cleanup, the
// material pass after the fill and the filler's attempts and words.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/boundary_faces.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/convert/tetra_fill.h"
#include "cartesian/modes/hexcore/hexcore.h"
#include "cartesian/octree/hex.h"
#include "geoprim/orient_predicates.h"
#include "geoprim/triangle_intersect.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/smoother_mesh/sound_element.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/install.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

std::string g_printed;
int capture(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_printed += buf;
  return n;
}

class InterfaceElements : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_printer_ = message_print_fn;
    message_print_fn = capture;
    g_printed.clear();
    clear_family_table();
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
    clear_family_table();
    message_print_fn = saved_printer_;
  }
  base_vertex* vertex(double x, double y, double z) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(3);
    return v;
  }
  element* add(int type, std::vector<base_vertex*> v, int family, int mark = 0) {
    element* e = mesh_->new_element(type);
    e->connect(v.data(), mesh_->n_elements(0), family);
    e->set_mark(mark);
    return e;
  }
  // The unit hexahedron on z in [z0, z0 + 1], corners bit-coded.
  element* hexa(double z0, int family) {
    std::vector<base_vertex*> v;
    for (int c = 0; c < 8; ++c) v.push_back(corner(c & 1, (c >> 1) & 1, z0 + ((c >> 2) & 1)));
    return add(HEXA_8, v, family);
  }
  base_vertex* corner(double x, double y, double z) {
    for (base_vertex* v : corners_) {
      vec3 p;
      v->get_double(p);
      if (p[0] == x && p[1] == y && p[2] == z) return v;
    }
    corners_.push_back(vertex(x, y, z));
    return corners_.back();
  }
  static vec3 at(const element* e, int i) {
    vec3 p;
    e->vert(i)->get_double(p);
    return p;
  }

  std_mesh* mesh_ = nullptr;
  printer_fn saved_printer_ = nullptr;
  std::vector<base_vertex*> corners_;
};

TEST_F(InterfaceElements, PyramidOnQuadFacesItsApex) {
  base_vertex* q[4] = {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0), corner(1, 1, 0)};
  for (double apex_z : {1.0, -1.0}) {
    pyramid_apex record;
    pyramid_apex_init(record, *mesh_, vertex(0.5, 0.5, apex_z), 1);
    record.family = 7;
    const element* p = build_pyramid_on_quad(q, 4, record);
    ASSERT_EQ(p->type(), PYRA_5);
    EXPECT_EQ(p->id(), 7);
    EXPECT_EQ(p->mark(), 1);
    EXPECT_EQ(p->vert(4), record.apex);
    // The cyclic base, turned so that the apex lies on its positive side.
    for (int i = 0; i < 4; ++i) EXPECT_GT(orient3d(at(p, i), at(p, (i + 1) % 4), at(p, (i + 3) % 4), at(p, 4)), 0) << apex_z;
  }
  pyramid_apex record;
  pyramid_apex_init(record, *mesh_, vertex(0.5, 0.5, 1), 0);
  EXPECT_THROW((void)build_pyramid_on_quad(q, 3, record), GridbrickError);
}

TEST_F(InterfaceElements, CartfacesShellsGoButABoxQuadOnAHexaStaysWithExternalType) {
  const int cartfaces = cartfaces_family(*mesh_);
  (void)hexa(0, 1);
  element* on_hexa = add(QUAD_4, {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0), corner(1, 1, 0)}, cartfaces, 1);
  element* loose = add(QUAD_4, {corner(3, 0, 0), corner(4, 0, 0), corner(3, 1, 0), corner(4, 1, 0)}, cartfaces, 1);
  element* other = add(QUAD_4, {corner(0, 0, 1), corner(1, 0, 1), corner(0, 1, 1), corner(1, 1, 1)}, cartfaces + 1, 1);
  // EXTERNAL: the quad on the hexahedron stays unmarked; the one on nothing goes.
  delete_cartfaces_shell(*mesh_, on_hexa, cartfaces, 1);
  delete_cartfaces_shell(*mesh_, loose, cartfaces, 1);
  delete_cartfaces_shell(*mesh_, other, cartfaces, 1);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 2);
  EXPECT_EQ(on_hexa->mark(), 0);
  EXPECT_EQ(other->mark(), 1);
  // Any other mesh type: every shell of the family goes.
  delete_cartfaces_shell(*mesh_, on_hexa, cartfaces, 3);
  delete_cartfaces_shell(*mesh_, other, cartfaces, 3);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 1);
}

TEST_F(InterfaceElements, HangingBorderQuadOnACoarseHexaGetsAStraightPyramid) {
  // A 2 x 2 x 2 hexahedron; on its top a quarter-size CARTFACES quad that shares one corner with it
  // (its other corners are hanging nodes of the top side).
  CartMesh run;
  run.uns_mesh = mesh_;
  std::vector<base_vertex*> v;
  for (int c = 0; c < 8; ++c) v.push_back(corner(2.0 * (c & 1), 2.0 * ((c >> 1) & 1), 2.0 * ((c >> 2) & 1)));
  const int volume = mesh_family_id(*mesh_, "LIVE");
  const int cartfaces = cartfaces_family(*mesh_);
  add(HEXA_8, v, volume);
  add(QUAD_4, {corner(0, 0, 2), corner(1, 0, 2), corner(0, 1, 2), corner(1, 1, 2)}, cartfaces);
  run.resolved.volume_family_number = volume;
  run.resolved.mesh_type = 3;
  build_interface_pyramids(run);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), 0);
  ASSERT_EQ(mesh_->n_elements(PYRA_5), 1);
  struct found {
    element* p = nullptr;
  } f;
  mesh_->enumerate_elements(PYRA_5, [](element* e, void* u) { static_cast<found*>(u)->p = e; }, &f);
  // Straight out of the quad's centre, a quarter of its edge high; not leaning towards the
  // coarse centre.
  const vec3 apex = at(f.p, 4);
  EXPECT_NEAR(apex.dist(vec3(0.5, 0.5, 2.25)), 0.0, 1e-12);
  EXPECT_EQ(f.p->mark(), 1);
  for (int i = 0; i < 4; ++i)
    EXPECT_GT(orient3d(at(f.p, i), at(f.p, (i + 1) % 4), at(f.p, (i + 3) % 4), apex), 0);
}

// Two cells deep across their border faces and narrow along them meet at a concave edge of the
// core (along x at y = z = 0; the gap is the quarter y < 0, z > 0). A pyramid half the way from
// the centre to the face again beyond it stands a quarter of the cell deep, twice its base's
// width: the two pyramids at the edge overlap and the filler gets walls that cross. Each stays
// within a quarter of its base's shortest edge, and their sides meet only along the edge.
TEST_F(InterfaceElements, PyramidsAtAConcaveEdgeOfDeepNarrowCellsStayApart) {
  CartMesh run;
  run.uns_mesh = mesh_;
  const int volume = mesh_family_id(*mesh_, "LIVE");
  const int cartfaces = cartfaces_family(*mesh_);
  const double deep = 1.0, narrow = 0.25;
  // Below the gap: y in [-narrow, 0], z in [-deep, 0]; beside it: y in [0, deep], z in [0, narrow].
  const double lo[2][3] = {{0, -narrow, -deep}, {0, 0, 0}}, hi[2][3] = {{1, 0, 0}, {1, deep, narrow}};
  for (int h = 0; h < 2; ++h) {
    std::vector<base_vertex*> v;
    for (int c = 0; c < 8; ++c)
      v.push_back(corner(c & 1 ? hi[h][0] : lo[h][0], c & 2 ? hi[h][1] : lo[h][1], c & 4 ? hi[h][2] : lo[h][2]));
    add(HEXA_8, v, volume);
  }
  // The faces towards the gap: z = 0 of the first, y = 0 of the second (corners bit-coded).
  add(QUAD_4, {corner(0, -narrow, 0), corner(1, -narrow, 0), corner(0, 0, 0), corner(1, 0, 0)}, cartfaces);
  add(QUAD_4, {corner(0, 0, 0), corner(1, 0, 0), corner(0, 0, narrow), corner(1, 0, narrow)}, cartfaces);
  run.resolved.volume_family_number = volume;
  run.resolved.mesh_type = 3;
  build_interface_pyramids(run);
  std::vector<element*> pyramids;
  mesh_->enumerate_elements(PYRA_5, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                            &pyramids);
  ASSERT_EQ(pyramids.size(), 2u);
  for (element* p : pyramids) {
    const vec3 base = (at(p, 0) + at(p, 1) + at(p, 2) + at(p, 3)) * 0.25;
    EXPECT_LE(at(p, 4).dist(base), 0.25 * narrow * (1 + 1e-12));
    for (int i = 0; i < 4; ++i) EXPECT_GT(orient3d(at(p, i), at(p, (i + 1) % 4), at(p, (i + 3) % 4), at(p, 4)), 0);
  }
  // No side of one meets a side of the other but at the nodes they share.
  std::vector<const base_vertex*> seen;
  auto id = [&](const base_vertex* v) {
    for (size_t k = 0; k < seen.size(); ++k)
      if (seen[k] == v) return static_cast<int>(k);
    seen.push_back(v);
    return static_cast<int>(seen.size()) - 1;
  };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const element* a = pyramids[0];
      const element* b = pyramids[1];
      const vec3 t[3] = {at(a, i), at(a, (i + 1) % 4), at(a, 4)}, u[3] = {at(b, j), at(b, (j + 1) % 4), at(b, 4)};
      const int ti[3] = {id(a->vert(i)), id(a->vert((i + 1) % 4)), id(a->vert(4))};
      const int ui[3] = {id(b->vert(j)), id(b->vert((j + 1) % 4)), id(b->vert(4))};
      EXPECT_FALSE(surface_triangles_cross(ti, t, ui, u)) << "sides " << i << " and " << j;
    }
}

// A fine hexahedron on a quarter of a coarse one's top, joined to it by a coupling, with a CARTFACES
// quad on its own top: the pyramid layer splits it and takes away the pyramid under the quad. The
// pyramid on its bottom shares no face with the coarse hexahedron, only the coupled side: it stays,
// or the coupled face opens to the cavity. The side pyramids rest on nothing and go.
TEST_F(InterfaceElements, APyramidOnAPieceOfACoupledFaceStaysInTheBodyfitLayer) {
  CartMesh run;
  run.uns_mesh = mesh_;
  run.resolved.mesh_type = 3;
  const int volume = mesh_family_id(*mesh_, "FLUID");
  const int cartfaces = cartfaces_family(*mesh_);
  std::vector<base_vertex*> coarse_corners;
  for (int c = 0; c < 8; ++c) coarse_corners.push_back(corner(2.0 * (c & 1), 2.0 * ((c >> 1) & 1), 2.0 * ((c >> 2) & 1) - 2.0));
  add(HEXA_8, coarse_corners, volume);
  (void)hexa(0, volume);
  add(QUAD_4, {corner(0, 0, 1), corner(1, 0, 1), corner(0, 1, 1), corner(1, 1, 1)}, cartfaces);
  std::vector<base_vertex*> coarse = {corner(0, 0, 0), corner(2, 0, 0), corner(0, 2, 0), corner(2, 2, 0)}, fine;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) fine.push_back(corner(i, j, 0));
  ASSERT_EQ(mesh_->add_coupling(2, 2, coarse.data(), 3, 3, fine.data()), 1);
  ASSERT_EQ(build_bodyfit_pyramid_layer(run), 0);
  struct bases {
    std::vector<element*> on_coupled_face, others;
  } b;
  mesh_->enumerate_elements(PYRA_5, [](element* e, void* u) {
    auto* out = static_cast<bases*>(u);
    bool flat = true;
    for (int i = 0; i < 4; ++i) flat = flat && at(e, i)[2] == 0.0;
    (flat ? out->on_coupled_face : out->others).push_back(e);
  }, &b);
  ASSERT_EQ(b.on_coupled_face.size(), 1u);
  EXPECT_EQ(b.others.size(), 0u);
  EXPECT_NEAR(at(b.on_coupled_face[0], 4).dist(vec3(0.5, 0.5, 0.5)), 0.0, 1e-12);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 1);
}

// A warped hexahedron of the sample's body-fitted mesh at 0.12 (beside the sphere), a CARTFACES quad
// on one face and boundary quads on the others. Split about its centre, one of its pyramids has a
// corner turned over although the sampled measure rates it above the limit; the mesh check then
// refused the whole run. It goes with the bad ones, and no pyramid left is unsound.
TEST_F(InterfaceElements, ABodyfitLayerPyramidTurnedOverAtACornerGoesWithTheBadOnes) {
  CartMesh run;
  run.uns_mesh = mesh_;
  run.resolved.mesh_type = 3;
  const int volume = mesh_family_id(*mesh_, "FLUID"), body = mesh_family_id(*mesh_, "BODY");
  const int cartfaces = cartfaces_family(*mesh_);
  base_vertex* a = vertex(3.2811818944991566, 1.333130798313215, 1.1099864539656765);
  base_vertex* b = vertex(3.2780558971172451, 1.3307960442349731, 1.2207314161319007);
  base_vertex* c = vertex(3.1143620465636266, 1.2819445042602204, 1.1874654047105557);
  base_vertex* d = vertex(3.1353460025424562, 1.3007194586819921, 1.0987778888780833);
  base_vertex* e = vertex(3.1562446341144601, 1.1970963321599875, 1.1990871893274631);
  base_vertex* f = vertex(3.1992858638485586, 1.1773134018775107, 1.1806800326161353);
  base_vertex* g = vertex(3.214899294236305, 1.1851491106115692, 1.0984069541198909);
  base_vertex* h = vertex(3.1734688517840324, 1.2353765809983344, 1.1002887511443278);
  // Cycles a b c d and g f e h face each other (a over g, b over f, c over e, d over h); the
  // mesh takes corners bit-coded.
  add(HEXA_8, {a, b, d, c, g, f, h, e}, volume);
  add(QUAD_4, {a, d, g, h}, cartfaces);
  for (const std::vector<base_vertex*>& q : std::vector<std::vector<base_vertex*>>{
           {a, b, d, c}, {g, f, h, e}, {e, c, f, b}, {a, g, b, f}, {e, h, c, d}})
    add(QUAD_4, q, body);
  ASSERT_EQ(build_bodyfit_pyramid_layer(run), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 0);
  struct census {
    int pyramids = 0, unsound = 0;
  } n;
  mesh_->enumerate_elements(PYRA_5, [](element* p, void* u) {
    auto* out = static_cast<census*>(u);
    ++out->pyramids;
    out->unsound += !element_is_sound(p);
  }, &n);
  EXPECT_EQ(n.unsound, 0);
  EXPECT_EQ(n.pyramids, 4);
  EXPECT_NE(g_printed.find("Num. of bad quality pyramids deleted = 1\n"), std::string::npos) << g_printed;
}

TEST_F(InterfaceElements, QuadNumbersSelectFacesThroughTheThreeListsAndNothingBeyond) {
  CartMesh run;
  run.uns_mesh = mesh_;
  HexFace faces[4] = {};
  run.add_face(&faces[0], 0);
  run.add_face(&faces[1], 0);
  run.add_face(&faces[2], 1);
  run.add_face(&faces[3], 2);
  element* q = add(QUAD_4, {corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, 0), corner(1, 1, 0)}, 1);
  struct number_case {
    int extnum;
    int flagged;  // -1: none
  };
  for (const number_case& c : {number_case{0, 0}, number_case{1, 1}, number_case{2, 2}, number_case{3, 3},
                               number_case{4, -1}, number_case{1000, -1}, number_case{-1, -1}}) {
    for (HexFace& f : faces) f.flags = 0;
    q->set_extnum(c.extnum);
    flag_face_of_quad(run, q);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ((faces[i].flags & HexFace::coarse_marked_bit) != 0, i == c.flagged) << c.extnum << " face " << i;
  }
  // The lists belong to this test, not to the run.
  for (int d = 0; d < 3; ++d) run.n_faces[d] = 0;
}

TEST_F(InterfaceElements, MaterialSpreadsFromPyramidsThroughAssignedTetrahedra) {
  const int volume = 3, solid = 5;
  // A pyramid of family 5, a tetrahedron on one of its triangles, a second on that one's far face.
  base_vertex* b[4] = {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0)};
  base_vertex* apex = corner(0.5, 0.5, 1);
  add(PYRA_5, {b[0], b[1], b[2], b[3], apex}, solid);
  base_vertex* out1 = corner(0.5, -1, 0.5);
  element* t1 = add(TETRA_4, {b[0], b[1], apex, out1}, volume);
  base_vertex* out2 = corner(0.5, -2, 1);
  element* t2 = add(TETRA_4, {b[0], apex, out1, out2}, volume);
  EXPECT_EQ(assign_filler_materials(*mesh_, volume), 0);
  EXPECT_EQ(t1->id(), solid);
  EXPECT_EQ(t2->id(), solid);
  EXPECT_EQ(g_printed.find("could not set volume material"), std::string::npos) << g_printed;
  // A tetrahedron that touches nothing keeps the volume family and is reported.
  element* lone = add(TETRA_4, {corner(5, 5, 5), corner(6, 5, 5), corner(5, 6, 5), corner(5, 5, 6)}, volume);
  EXPECT_EQ(assign_filler_materials(*mesh_, volume), 1);
  EXPECT_EQ(lone->id(), volume);
  EXPECT_NE(g_printed.find("internal error: could not set volume material for 1 tetra elements"), std::string::npos);
  // A caller that removes such tetrahedra and says so itself gets the count and no error line.
  g_printed.clear();
  EXPECT_EQ(assign_filler_materials(*mesh_, volume, false), 1);
  EXPECT_EQ(g_printed.find("could not set volume material"), std::string::npos) << g_printed;
}

TEST_F(InterfaceElements, ATetrahedronOnTwoPyramidsTakesTheFirstsMaterialAndOneOnAShellTakesNone) {
  const int volume = 3, solid = 5, other = 7;
  // Two pyramids side by side; a tetrahedron on a triangle of each; a second tetrahedron on a
  // triangle of the first that a shell triangle also holds (three on that face: it gives nothing).
  base_vertex* b[6] = {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0), corner(2, 0, 0), corner(2, 1, 0)};
  base_vertex* apex1 = corner(0.5, 0.5, 1);
  base_vertex* apex2 = corner(1.5, 0.5, 1);
  element* p1 = add(PYRA_5, {b[0], b[1], b[2], b[3], apex1}, solid);
  element* p2 = add(PYRA_5, {b[1], b[4], b[5], b[2], apex2}, other);
  element* between = add(TETRA_4, {b[1], b[2], apex1, apex2}, volume);
  base_vertex* out = corner(0.5, -1, 0.5);
  element* shelled = add(TETRA_4, {b[0], b[1], apex1, out}, volume);
  add(TRI_3, {b[0], b[1], apex1}, 9);
  // The first pyramid in mesh order gives its material; the other's meeting is an error.
  element* first = nullptr;
  (void)mesh_->enumerate_elements(PYRA_5, [](element* e, void* u) {
    auto** f = static_cast<element**>(u);
    if (!*f) *f = e;
  }, &first);
  ASSERT_TRUE(first == p1 || first == p2);
  EXPECT_EQ(assign_filler_materials(*mesh_, volume), 1);
  EXPECT_EQ(between->id(), first->id());
  EXPECT_EQ(shelled->id(), volume);
  const std::string error = "error in assiging volume material for cavfill created elements\n";
  const std::size_t at = g_printed.find(error);
  ASSERT_NE(at, std::string::npos) << g_printed;
  EXPECT_EQ(g_printed.find(error, at + 1), std::string::npos) << "printed once: " << g_printed;
  EXPECT_NE(g_printed.find("could not set volume material for 1 tetra elements"), std::string::npos) << g_printed;
}

TEST_F(InterfaceElements, FillerAttemptsNameTheirProgramAndWords) {
  CartMesh run;
  run.uns_mesh = mesh_;
  struct attempt_case {
    int use_pm, atr, attempt;
    const char* bin;
    const char* program;  // the path's last part
    bool shipped;
    std::vector<std::string> words;  // after the path
  };
  setenv("MORVIK_ACN", "/opt/inst", 1);
  install_directory_reset();
  const std::vector<attempt_case> cases = {
      {0, 0, 0, nullptr, "/opt/inst/morvikcfd/cavfill", true, {"-h", "-s1", "-R", "-t1"}},
      {0, 0, 1, nullptr, "/opt/inst/morvikcfd/pm_cavfill", false, {"-h", "-R", "-t1"}},
      {1, 0, 0, nullptr, "/opt/inst/morvikcfd/pm_cavfill", false, {"-h", "-R", "-t1"}},
      {1, 0, 1, nullptr, "/opt/inst/morvikcfd/cavfill", true, {"-h", "-s1", "-R", "-t1"}},
      {1, 0, 0, "/x/my_cavfill", "/x/my_cavfill", true, {"-h", "-s1", "-R", "-t1"}},
      {1, 1, 0, "/x/my_cavfill", "/x/my_cavfill", true, {"-x", "-h", "-s1", "-R", "-t1"}},
      {0, 0, 0, "my_cavfill", "./my_cavfill", true, {"-h", "-s1", "-R", "-t1"}},
  };
  for (const attempt_case& c : cases) {
    run.settings.use_pm_cavfill = c.use_pm;
    run.settings.atr_mode = c.atr;
    const filler_program p = filler_program_for(run, c.attempt, c.bin);
    ASSERT_TRUE(p.ok) << c.program;
    EXPECT_EQ(p.path, c.program);
    EXPECT_EQ(p.shipped, c.shipped) << c.program;
    ASSERT_FALSE(p.words.empty());
    EXPECT_EQ(std::vector<std::string>(p.words.begin() + 1, p.words.end()), c.words) << c.program;
  }
  EXPECT_FALSE(filler_program_for(run, 0, "").ok);
  EXPECT_FALSE(filler_program_for(run, 0, "/bin/ca\tvfill\n").ok);
  unsetenv("MORVIK_ACN");
  install_directory_reset();
  EXPECT_FALSE(filler_program_for(run, 0, nullptr).ok);
  EXPECT_NE(g_printed.find("set CAVFILL_BIN"), std::string::npos);
  EXPECT_EQ(filler_command_text({"/a b/cavfill", "-h", "-pX"}), "\"/a b/cavfill\" -h -pX");
}

// A body-fitted block of two cells, the upper one deleted as bad; the lower one came from a cell
// the material flood left undecided, so its hexahedron carries no family yet (the road gives every
// volume element the volume family only after the fill). The filler refused its input: "element
// ... has the family number 2147483647". The hole fills, and every volume element is FLUID.
TEST_F(InterfaceElements, AHexahedronOfAnUndecidedCellTakesTheVolumeFamilyBeforeTheHoleFill) {
  CartMesh run;
  run.uns_mesh = mesh_;
  run.resolved.volume_family_number = mesh_family_id(*mesh_, "FLUID");
  const int body = mesh_family_id(*mesh_, "BODY");
  element* lower = hexa(0, 0x7fffffff);
  element* upper = hexa(1, run.resolved.volume_family_number);
  repair_pass cover{mesh_, 0, &body};
  for (element* h : {lower, upper}) cover_hexa_faces(h, &cover);
  ASSERT_EQ(delete_mesh_element(*mesh_, upper, nullptr), 0);
  setenv("CAVFILL_BIN", CAVFILL_EXE, 1);
  const int rc = fill_bad_hexa_holes(run);
  unsetenv("CAVFILL_BIN");
  ASSERT_EQ(rc, 0) << g_printed;
  EXPECT_GT(mesh_->n_elements(TETRA_4), 0);
  struct families {
    int fluid, other = 0;
  } f{run.resolved.volume_family_number};
  mesh_->enumerate_elements(0, [](element* e, void* u) {
    auto* p = static_cast<families*>(u);
    if (e->topo_dim() == 3 && e->id() != p->fluid) ++p->other;
  }, &f);
  EXPECT_EQ(f.other, 0);
}

TEST_F(InterfaceElements, AParameterValueOfSeveralWordsStopsTheFill) {
  CartMesh run;
  run.uns_mesh = mesh_;
  run.resolved.volume_family_number = mesh_family_id(*mesh_, "FLUID");
  ASSERT_GT(family_number("INLET", nullptr, 1), 0);
  set_family_param_by_name("INLET", "note", "two words");
  EXPECT_EQ(run_tetra_fill(run), 1);
  EXPECT_NE(g_printed.find("parameter note of family INLET would not read back as one word"), std::string::npos)
      << g_printed;
  EXPECT_EQ(g_printed.find("Running tetra fill command"), std::string::npos);
}

// The repair passes reach the grid through the hook the run registers: it converts that run's grid
// again only for that run's own mesh, and once the run is gone it refuses instead of reaching it.
TEST_F(InterfaceElements, TheReconversionHookServesOnlyTheMeshOfItsOwnRun) {
  std_mesh* other = std_mesh_create();
  const auto reconvert = [](unstruct_mesh& m) {
    g_printed.clear();
    return repair_hooks().add_hexas_at_marked_quads(repair_hooks().context, m);
  };
  {
    CartMesh run;
    run.uns_mesh = mesh_;
    register_reconversion_hook(&run);
    EXPECT_EQ(repair_hooks().context, &run);
    EXPECT_EQ(reconvert(*other), 1);
    EXPECT_NE(g_printed.find("needs the Cartesian grid of a meshing run"), std::string::npos) << g_printed;
    // Its own mesh, but a run without cells: the grid is gone.
    EXPECT_EQ(reconvert(*mesh_), 1);
    EXPECT_NE(g_printed.find("the Cartesian grid is gone"), std::string::npos) << g_printed;
  }
  EXPECT_EQ(repair_hooks().context, nullptr);
  EXPECT_EQ(reconvert(*mesh_), 1);
  EXPECT_NE(g_printed.find("needs the Cartesian grid of a meshing run"), std::string::npos) << g_printed;
  std_mesh_delete(other);
}

}  // namespace
}  // namespace gridbrick
