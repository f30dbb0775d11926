// Shells, lumps and bodies read from model-file lines and written back, the names that are
// taken, closure checks on a box of face surfaces, shells updated when a surface is split, the
// body queries and the material point that stands for a body; subsets, groups and affix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "geometry/affix.h"
#include "geometry/bodies.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/face_surface.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/read_model.h"
#include "geometry/subsets.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "model_test_support.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Tests drive the model through text: read_text loads model lines and returns the reader's result,
// 0 on success, and written returns the model as the writer puts it out. A round trip is thus a
// comparison of two strings. A test that needs a second model deletes the current one and sets a
// new one itself.
class Bodies : public FreshModelTest {
 protected:
  std::string write(const char* name, const std::string& text) {
    std::string p = scratch_.path() + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  int read_text(const std::string& text) { return read_model_text(scratch_, text); }
  // Lower version numbers ask for older formats, which omit options or whole commands.
  std::string written(int version = 182) { return written_model(scratch_, version); }
  scratch_directory scratch_{"bodies_test"};
};

// Three triangulated squares s0, s1, s2 in family WALL and a material point FLUID.
std::string squares(const std::string& rest) {
  std::string t = "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n";
  for (int k = 0; k < 3; ++k) {
    const std::string z = std::to_string(k);
    // Square k lies in the plane z = k and is cut along the diagonal from point 0 to point 2. The
    // squares are read in order, so in a fresh model s0, s1 and s2 have the indices 0, 1 and 2
    // that the tests use.
    t += "define_surface name s" + z + " family WALL\nunstruct_mesh n_points 4 n_triangles 2\n0 0 " + z + "\n1 0 " +
         z + "\n1 1 " + z + "\n0 1 " + z + "\n0 1 2\n0 2 3\n";
  }
  // The caller's lines go after the surfaces and the material point, because they refer to them by
  // name, and before define_model and return, which end the text.
  t += "material_point 0.5 0.5 0.5 name FLUID family FLUID\n" + rest;
  t += "define_model 1 natural_size 0.1\nreturn\n";
  return t;
}

TEST_F(Bodies, ShellLinesMarkReversedSurfacesAndTheWriterKeepsTheOrientation) {
  // The count of 4 covers the "none" line, which takes a place in the list as surface -1 with
  // orientation 0.
  ASSERT_EQ(read_text(squares("define_shell name sh family WALL n_surfaces 4\ns0\ns1 -\ns2 x\nnone\n")), 0) << g_out;
  ASSERT_EQ(pj_n_shells(), 1);
  const shell_record* s = pj_shell(0);
  // "-" is what the writer puts after a reversed surface: it reads as reversed like any word.
  EXPECT_EQ(s->orientations, (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(s->surfaces, (std::vector<int>{0, 1, 2, -1}));
  const std::string first = written();
  // The count drops from 4 to 3 because the empty place is not written, and the free word "x"
  // comes out as "-".
  EXPECT_NE(first.find("define_shell n_surfaces 3 name sh family WALL\ns0 \ns1 -\ns2 -\n"), std::string::npos)
      << first;
  // The written text goes into a fresh model, so that pj_shell(0) is the shell just read and not
  // the earlier one. Writing it again must give the same text.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_text(first), 0) << g_out;
  EXPECT_EQ(pj_shell(0)->orientations, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(written(), first);
}

TEST_F(Bodies, TakenNamesGiveWayToTheFamilyWordAndLookupsFollowTheNewest) {
  // Both sh and L are defined twice. The second shell is in family G and the second lump in family
  // F, and their replacement names are built from those words.
  ASSERT_EQ(read_text(squares("define_shell name sh n_surfaces 1\ns0\n"
                              "define_lump name L family F n_shells 1\nsh\n"
                              "define_shell name sh family G n_surfaces 1\ns1\n"
                              "define_lump name L family F n_shells 1\nsh\n"
                              "define_solid body n_lumps 1 matlpoint FLUID nlay 3 name B family FLUID\nL\n")),
            0)
      << g_out;
  ASSERT_EQ(pj_n_lumps(), 2);
  EXPECT_STREQ(pj_lump_name(1), "F.0");
  EXPECT_EQ(pj_lump(0)->forward, 1);
  EXPECT_STREQ(pj_shell_name(1), "G.0");
  // The second lump's "sh" is the newer shell.
  EXPECT_EQ(pj_lump(1)->shells, std::vector<int>{1});
  // The body line says L and gets lump 1, although that lump is now called F.0: the word used in
  // the file still leads to the newest definition.
  const int b = pj_body_index("B");
  ASSERT_GE(b, 0);
  EXPECT_EQ(pj_body(b)->lumps, std::vector<int>{1});
  EXPECT_EQ(pj_body_nlayers(b), 3);
  EXPECT_EQ(pj_body_get_matlpoint(b), pj_material_point_index("FLUID"));
  // The lump sits on the surfaces of its shells.
  const surface_record* s1 = pj_surface(1);
  // Shell 1 holds s1 alone and belongs to lump 1, while lump 0 reaches s0 through the older shell.
  // So s1 lists one lump, number 1.
  ASSERT_EQ(s1->n_lumps, 1);
  EXPECT_EQ(s1->lumps[0], 1);
  EXPECT_EQ(pj_body_has_family(b, pj_surface_family(1)), 1);
  // The body itself is in family FLUID, yet the answer is 0: the query goes by the families of the
  // body's surfaces, not by its own.
  EXPECT_EQ(pj_body_has_family(b, family_number("FLUID", nullptr, 0)), 0);
  EXPECT_EQ(pj_body_index("nothing"), -1);
}

TEST_F(Bodies, BodyLinesReadTheirListsAndOptionsAndWriteThemBack) {
  // The lines after define_solid are taken in the order lumps, sheets, inf families, as many of
  // each as the counts say: here L, then s2, then WALL.
  ASSERT_EQ(read_text(squares("define_shell name sh family WALL n_surfaces 2\ns0\ns1 -\n"
                              "define_lump name L family WALL n_shells 1\nsh\n"
                              "define_solid body n_lumps 1 n_sheets 1 matlpoint FLUID nlay 2 mtype 3 mz_type 1 "
                              "ninf_fams 1 sweep_element_size 0.25 name B family FLUID scobj_id 4 9\nL\ns2\nWALL\n")),
            0)
      << g_out;
  const int b = pj_body_index("B");
  ASSERT_GE(b, 0);
  const solid_record* r = pj_body(b);
  EXPECT_EQ(r->sheets, std::vector<int>{2});
  EXPECT_EQ(r->mtype, 3);
  EXPECT_EQ(r->inf_fams, std::vector<int>{family_number("WALL", nullptr, 0)});
  EXPECT_EQ(r->sweep_element_size, 0.25f);
  // scobj_id takes two numbers, and the second of them, 9, is the one found in scobj_value.
  EXPECT_EQ(r->scobj_value, 9);
  const std::string out = written();
  EXPECT_NE(out.find("affix 0\nmaterial_point"), std::string::npos) << out;
  EXPECT_NE(out.find("define_lump name L family WALL n_shells 1 \nsh\n"), std::string::npos) << out;
  // The writer uses its own option order: scobj_id was read after name and family but is written
  // before them. The expected text is therefore not a copy of the input.
  EXPECT_NE(out.find("define_solid body n_lumps 1 n_sheets 1 matlpoint FLUID nlay 2 mtype 3 mz_type 1 ninf_fams 1 "
                     "sweep_element_size 0.25 scobj_id 4 9 name B family FLUID\nL\ns2\nWALL\n"),
            std::string::npos)
      << out;
  // Shells, then lumps, then solids.
  EXPECT_LT(out.find("define_shell"), out.find("define_lump"));
  // This order matters on reading, since a lump line names its shells and a body line its lumps; a
  // name not yet defined is an error.
  EXPECT_LT(out.find("define_lump"), out.find("define_solid"));
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_text(out), 0) << g_out;
  // What was read from the written text must be written identically, so no option is lost or
  // changed on the way.
  EXPECT_EQ(written(), out);
  // Older formats leave out what they did not know.
  EXPECT_NE(written(110).find("define_solid body n_lumps 1 n_sheets 1 matlpoint FLUID name B"), std::string::npos);
}

TEST_F(Bodies, SolidFormsAndTheirFailures) {
  struct solid_case {
    const char* text;
    int result;
    const char* message;
  };
  // The two rows with result 0 or a short message are checked like the rest. An empty message is
  // found in any string, so for the good cylinder line only the result counts.
  const solid_case cases[] = {
      {"define_solid cylinder 0 0 0 0 0 1 name c\n", 0, ""},
      {"define_solid cylinder 0 0 0\n", 1, "error scanning axis"},
      {"define_solid box 0 0 0 1 0 0 0 1 0 0 0 x\n", 1, "error scanning coords"},
      {"define_solid box 0 0 0 1 0 0 0 1 0 0 0 1 colour red\n", 1, "unknown option colour"},
      {"define_solid sphere\n", 1, "unrecognized type sphere"},
      {"define_solid body n_lumps 1 name B\nnolump\n", 1, "no such lump"},
      {"define_solid body n_sheets 1 name B\n", 1, "no such sheet"},
      {"define_solid body ninf_fams 1 name B\nNOFAM\n", 1, "no such inf_family"},
      {"define_solid body nlay x\n", 1, "error scanning number of layers"},
      {"define_solid body frob 1\n", 1, "unknown option frob"},
      {"define_solid body n_lumps -1 name B\n", 1, "illegal count"},
      {"define_shell name sh colour red\n", 1, "Usage: define_shell define_shell"},
      {"define_lump name L n_shells x\n", 1, "error scanning number of shells"},
  };
  for (const solid_case& c : cases) {
    // A fresh model per case keeps names and partly read solids of one failed read out of the
    // next.
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    g_out.clear();
    // Some messages go through the reader's printer into g_out and others straight to standard
    // output, so both are collected and searched together.
    testing::internal::CaptureStdout();
    const int r = read_text(squares(c.text));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << c.text << " -> " << g_out;
    EXPECT_NE((g_out + out).find(c.message), std::string::npos) << c.text << " -> " << g_out << out;
  }
  // A cylinder makes no solid: each of its options says so.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  testing::internal::CaptureStdout();
  ASSERT_EQ(read_text(squares("define_solid cylinder 0 0 0 0 0 1 name c\n")), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no such solid\n"), std::string::npos);
  // The read succeeds even so: a cylinder line returns 0 but adds nothing to the solids.
  EXPECT_EQ(pj_n_solids(), 0);
  // An orphan material point with nothing else is no body.
  ASSERT_EQ(read_text(squares("define_solid body matlpoint ORFN/-1 name B\n")), 0) << g_out;
  EXPECT_EQ(pj_n_solids(), 0);
}

TEST_F(Bodies, LumpListAndBoxSolidsAreLeftOutOfTheFileWithAWarning) {
  ASSERT_EQ(read_text(squares("define_shell name sh n_surfaces 1\ns0\ndefine_lump name L n_shells 1\nsh\n"
                              "define_solid n_lumps 1 name LL\nL\n"
                              "define_solid box 0 0 0 1 0 0 0 1 0 0 0 1 name BX\n")),
            0)
      << g_out;
  ASSERT_EQ(pj_n_solids(), 2);
  // Without a type word before n_lumps, the line makes a lump list and not a body.
  EXPECT_EQ(pj_solid(0)->kind, SOLID_LUMP_LIST);
  EXPECT_EQ(pj_solid(0)->lumps, std::vector<int>{0});
  EXPECT_EQ(pj_solid(1)->kind, SOLID_BOX);
  // The three triples after the origin point along x, y and z, and such a box is marked as
  // aligned.
  EXPECT_EQ(pj_solid(1)->aligned, 1);
  EXPECT_STREQ(pj_solid_name(1), "BX");
  testing::internal::CaptureStderr();
  const std::string out = written();
  const std::string err = testing::internal::GetCapturedStderr();
  // These warnings go to standard error, not to the printer, and the write carries on after them.
  EXPECT_NE(err.find("solid LL of kind 0 has no written form"), std::string::npos) << err;
  EXPECT_NE(err.find("solid BX of kind 1"), std::string::npos) << err;
  EXPECT_EQ(out.find("define_solid"), std::string::npos) << out;
  // The lump is still written even though the solid that lists it is left out.
  EXPECT_NE(out.find("define_lump name L"), std::string::npos);
}

// A unit box of six face surfaces over its twelve edge curves.
void face_box() {
  // Corners 0 to 3 go round the square at z = 0, and corner i + 4 lies above corner i. Edges 0 to
  // 3 are the lower square, 4 to 7 the upper one, and 8 to 11 the uprights from i to i + 4.
  const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (int e = 0; e < 12; ++e) {
    float pts[6];
    for (int k = 0; k < 3; ++k) {
      pts[k] = corner[edges[e][0]][k];
      pts[3 + k] = corner[edges[e][1]][k];
    }
    // Two points make one segment, from point 0 to point 1.
    const int seg[2] = {0, 1};
    ASSERT_GE(define_mesh_curve(("e" + std::to_string(e)).c_str(), 0, 2, 1, pts, seg, 0), 0);
  }
  // Every edge number occurs in exactly two rows, which is what closes the box. Edge 9, for
  // example, from corner 1 to corner 5, is shared by faces 2 and 3. A change here must keep that
  // count.
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 9, 4, 8}, {1, 10, 5, 9}, {2, 11, 6, 10}, {3, 8, 7, 11}};
  for (int f = 0; f < 6; ++f) {
    face_surface* s = proj_make<face_surface>();
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    for (int e : faces[f]) {
      auto c = std::make_unique<coedge>();
      c->curve_name = "e" + std::to_string(e);
      // This is a plain pointer back to the loop, which the list owns through a unique_ptr. Moving
      // the list into the surface moves the owner, not the loop, so the pointer stays good.
      c->lp = loops[0].get();
      loops[0]->coedges.push_back(std::move(c));
    }
    surface_set_loops(s, std::move(loops));
    // Face f must get surface index f, since the test below names faces by number. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(pj_add_surface(s, ("f" + std::to_string(f)).c_str(), -1, 0), f);
  }
  // The coedges so far know their curves by name, so linking comes after the curves and faces are
  // in the model. A face added later needs another call.
  pj_link_model_coedges();
}

TEST_F(Bodies, ABoxOfFacesIsAClosedShellUntilAFaceGoes) {
  face_box();
  const int ids[6] = {0, 1, 2, 3, 4, 5};
  const int sh = pj_new_shell(6, ids, nullptr, "box", 0);
  // The two flags agree on a closed box. They part once face 3 goes and its edges 1, 10, 5 and 9
  // keep a single user: flag 1 then refuses the shell, while flag 0 accepts open edges.
  EXPECT_EQ(pj_shell_valid(sh, 1), 1);
  EXPECT_EQ(pj_shell_valid(sh, 0), 1);
  pj_delete_surface(3, 0, 0);
  EXPECT_EQ(pj_shell_valid(sh, 1), 0);
  EXPECT_EQ(pj_shell_valid(sh, 0), 1);
  // The missing surface left the shell's list.
  EXPECT_EQ(pj_shell(sh)->surfaces, (std::vector<int>{0, 1, 2, 4, 5}));
  // A further face on an edge makes three users there (a face all of whose curves have more than
  // two users would not count).
  face_surface* extra = proj_make<face_surface>();
  loop_list loops;
  loops.push_back(std::make_unique<loop>());
  // In the second shell e0 is used by faces 0, 2 and the new one, which is one too many. With face
  // 3 gone, e1 has just face 0 and the new one, so the new face still has a curve with two users
  // and is counted.
  for (const char* e : {"e0", "e1"}) {
    auto c = std::make_unique<coedge>();
    c->curve_name = e;
    c->lp = loops[0].get();
    loops[0]->coedges.push_back(std::move(c));
  }
  surface_set_loops(extra, std::move(loops));
  const int x = pj_add_surface(extra, "fx", -1, 0);
  pj_link_model_coedges();
  const int with_extra[6] = {0, 1, 2, 4, 5, x};
  const int sh2 = pj_new_shell(6, with_extra, nullptr, "box2", 0);
  // Flag 0 puts up with open edges but not with an edge of three users.
  EXPECT_EQ(pj_shell_valid(sh2, 0), 0);
  // An index that names no shell gives 0.
  EXPECT_EQ(pj_shell_valid(-1, 0), 0);
}

TEST_F(Bodies, SplitSurfacesTakeTheirPlaceInShellsAndLumps) {
  ASSERT_EQ(read_text(squares("define_shell name sh n_surfaces 2\ns0 -\ns1\n"
                              "define_lump name L n_shells 1\nsh\n")),
            0)
      << g_out;
  // The shell starts as s0 reversed, then s1. Piece 1 has flip 0 and keeps orientation 1, the -1
  // is passed over, and piece 2 has flip 1, which turns 1 into 0. The old s1 follows unchanged,
  // giving surfaces 1, 2, 1 and orientations 1, 0, 0. Flips are matched to pieces by position, so
  // the skipped place has one too.
  const int pieces[3] = {1, -1, 2};
  const int flips[3] = {0, 0, 1};
  EXPECT_EQ(pj_replace_surface_in_shells(0, 3, pieces, flips), 1);
  EXPECT_EQ(pj_shell(0)->surfaces, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(pj_shell(0)->orientations, (std::vector<int>{1, 0, 0}));
  // The lump lists of the surfaces follow the shell: s0 has left it and loses the lump, and s2 has
  // joined and gains it.
  EXPECT_EQ(pj_surface(0)->n_lumps, 0);
  ASSERT_EQ(pj_surface(2)->n_lumps, 1);
  EXPECT_EQ(pj_surface(2)->lumps[0], 0);
  EXPECT_EQ(pj_surface(1)->n_lumps, 1);  // listed once
  // One piece replaces every occurrence and keeps its orientation.
  const int one[1] = {0};
  // Null flips mean that no piece is turned. The result is 1 although two entries change, so it is
  // not a count of entries; the repeated call gives 0 because surface 1 is no longer in the shell.
  EXPECT_EQ(pj_replace_surface_in_shells(1, 1, one, nullptr), 1);
  EXPECT_EQ(pj_shell(0)->surfaces, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(pj_replace_surface_in_shells(1, 1, one, nullptr), 0);
}

TEST_F(Bodies, ABodyIndexStandsForItsMaterialPointAndTheyGoTogether) {
  ASSERT_EQ(read_text(squares("material_point 2 2 2 name OTHER family FLUID\n"
                              "define_shell name sh n_surfaces 1\ns0\ndefine_lump name L n_shells 1\nsh\n"
                              "define_solid n_lumps 1 name LL\nL\n"
                              "define_solid body n_lumps 1 matlpoint OTHER name B\nL\n")),
            0)
      << g_out;
  ASSERT_EQ(pj_n_material_points(), 2);
  const int b = pj_body_index("B");
  // Solids share one numbering: the lump list LL is 0 and the body is 1.
  ASSERT_EQ(b, 1);
  // Two material points and two solids: no fallback; a third index names the body.
  ASSERT_EQ(read_text(squares("define_solid box 0 0 0 1 0 0 0 1 0 0 0 1 name BX\n")), 0) << g_out;
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_text(squares("define_shell name sh n_surfaces 1\ns0\ndefine_lump name L n_shells 1\nsh\n"
                              "define_solid box 0 0 0 1 0 0 0 1 0 0 0 1 name BX\n"
                              "define_solid body n_lumps 1 matlpoint FLUID name B\nL\n")),
            0)
      << g_out;
  ASSERT_EQ(pj_n_material_points(), 1);
  // This model has one material point, so 1 is past the end of the points. It is taken as solid 1,
  // the body B, whose material point is number 0.
  EXPECT_EQ(pj_resolve_material_point(1), 0);
  EXPECT_STREQ(pj_material_point_name(1), "FLUID");
  float at[3];
  // The result is the index of the point, and the optional array receives its coordinates.
  EXPECT_EQ(pj_body_get_matlpoint(1, at), 0);
  EXPECT_EQ(at[2], 0.5f);
  // Deleting the point deletes the body with its lump and shell.
  pj_delete_material_point(0);
  // Deleted entries leave null at their index and the others are not renumbered: the box stays
  // solid 0. Surface s0 also stays, but no longer lists the lump.
  EXPECT_EQ(pj_body(1), nullptr);
  EXPECT_EQ(pj_lump(0), nullptr);
  EXPECT_EQ(pj_shell(0), nullptr);
  EXPECT_EQ(pj_surface(0)->n_lumps, 0);
  EXPECT_NE(pj_solid(0), nullptr);
}

TEST_F(Bodies, SubsetsCollectSortedEntitiesOnceAndWriteQuotedNames) {
  // The second line with the same name adds to the first subset. An unknown name or type skips
  // that pair with a warning, so the pair after it is still read and the file still loads.
  ASSERT_EQ(read_text(squares("define_subset mixed surface s1 material FLUID surface s0\n"
                              "define_subset mixed surface s0 point nothing colour s2 surface s2\n")),
            0)
      << g_out;
  EXPECT_NE(g_out.find("Warning: skipped point nothing in subset\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("Warning: skipped colour s2 in subset\n"), std::string::npos) << g_out;
  ASSERT_EQ(pj_n_subsets(), 1);
  // The list holds pairs of type code and index, with 2 for a surface and 3 for a material point
  // here. It is sorted by type and then index, and s0, given twice, appears once.
  EXPECT_EQ(pj_subset(0)->pairs, (std::vector<int>{2, 0, 2, 1, 2, 2, 3, 0}));
  // Deleting s1 takes it out of the subset, as the written form shows.
  pj_delete_surface(1, 0, 0);
  const std::string out = written();
  EXPECT_NE(out.find("define_subset \"mixed\" \\\n\tsurface \"s0\" \\\n\tsurface \"s2\" \\\n\tmaterial \"FLUID\"\n\n"),
            std::string::npos)
      << out;
  g_out.clear();
  char* unpaired[] = {const_cast<char*>("define_subset"), const_cast<char*>("x"), const_cast<char*>("surface")};
  // After the subset name, words must come in pairs of type and name. Here "surface" has no name
  // after it, and the next call has no subset name at all.
  EXPECT_EQ(define_subset_command(3, unpaired, nullptr, capture), 1);
  EXPECT_EQ(define_subset_command(1, unpaired, nullptr, capture), 1);
  EXPECT_NE(g_out.find("Usage: define_subset subsetname type name ...\n"), std::string::npos) << g_out;
}

TEST_F(Bodies, SubsetsWithoutMembersStayUntilTheModelGoes) {
  // A subset may be defined before it has members, and a line whose members are all skipped still
  // makes one. The later line for "late" fills the existing subset, so there are two and not
  // three.
  ASSERT_EQ(read_text(squares("define_subset empty point nothing\n"
                              "define_subset late\n"
                              "define_subset late surface s2 surface s0 surface s2\n")),
            0)
      << g_out;
  ASSERT_EQ(pj_n_subsets(), 2);
  EXPECT_EQ(pj_subset(0)->name, "empty");
  EXPECT_EQ(pj_subset(0)->count(), 0);
  // Given as s2, s0, s2, the members are stored as s0 and then s2, once each.
  EXPECT_EQ(pj_subset(1)->pairs, (std::vector<int>{2, 0, 2, 2}));
  const std::string out = written();
  EXPECT_NE(out.find("define_subset \"empty\"\n\n"), std::string::npos) << out;
  // Older file versions know no subsets.
  EXPECT_EQ(written(42).find("define_subset"), std::string::npos);
  // Deleting every surface leaves the subsets; only the model's end takes them.
  for (int i = 0; i < pj_n_surfaces(); ++i) pj_delete_surface(i, 0, 0);
  EXPECT_EQ(pj_n_subsets(), 2);
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  EXPECT_EQ(pj_n_subsets(), 0);
}

TEST_F(Bodies, GroupsReadTheirNumbersAndKeepNothing) {
  // The three numbers may be spread over several lines. The lines that follow still read
  // correctly, so the command takes just its own numbers from the file.
  ASSERT_EQ(read_text(squares("define_group g 3\n1 2\n3\n")), 0) << g_out;
  g_out.clear();
  EXPECT_EQ(read_text(squares("define_group g x\n")), 1);
  EXPECT_NE(g_out.find("error scanning n_surfs"), std::string::npos) << g_out;
  g_out.clear();
  EXPECT_EQ(read_text(squares("define_group g\n")), 1);
  EXPECT_NE(g_out.find("Usage: define_group ident n_surfs"), std::string::npos) << g_out;
  // Fewer numbers than the count: the reader runs out.
  const std::string p = write("g.txt", "1 2\n");
  // Calling the command directly lets the file end after two of the three numbers; through
  // squares() more lines would follow.
  FILE* f = std::fopen(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char* words[] = {const_cast<char*>("define_group"), const_cast<char*>("g"), const_cast<char*>("3")};
  g_out.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(define_group_command(3, words, f, capture), 1);
  (void)testing::internal::GetCapturedStdout();
  std::fclose(f);
  EXPECT_NE(g_out.find("Usage: define_group ident n_surfs"), std::string::npos) << g_out;
}

TEST_F(Bodies, AffixMovesBSplinePointsOntoTheSurfaceBelow) {
  // A line 0.01 above square s0 (z = 0), far from the others.
  ASSERT_EQ(read_text(squares("define_curve name c family EDGE tetra_size 0.5\nbspline\n2,2,0\n0,0,1,1\n"
                              "0.2,0.5,0.01\n0.8,0.5,0.01\naffix 0\n")),
            0)
      << g_out;
  const int c = pj_curve_index("c");
  ASSERT_GE(c, 0);
  // The cast is valid because the curve was defined by a bspline block. Its pnts is a flat list of
  // x, y, z, so the z of point k is at 3 * k + 2.
  auto* b = static_cast<bspline_curve*>(pj_curve(c));
  ASSERT_GE(b->n_points(), 2);
  EXPECT_EQ(b->pnts[2], 0.01);  // affix 0 changes nothing
  char* words[] = {const_cast<char*>("affix"), const_cast<char*>("1")};
  // With flag 1 the points drop from z = 0.01 to s0 at z = 0; the next square, s1, is 0.99 away.
  EXPECT_EQ(affix_command(2, words, nullptr, capture), 0);
  for (int k = 0; k < b->n_points(); ++k) EXPECT_NEAR(b->pnts[static_cast<size_t>(3 * k + 2)], 0.0, 1e-6) << k;
  g_out.clear();
  EXPECT_EQ(affix_command(1, words, nullptr, capture), 1);
  EXPECT_NE(g_out.find("Usage: affix [affix flag %d] "), std::string::npos) << g_out;
  // Planes that meet in one point, and planes that do not.
  const float p[3] = {0, 0, 0}, nx[3] = {1, 0, 0}, ny[3] = {0, 1, 0};
  const float q[3] = {2, 3, 7};
  float out[3];
  // The planes are x = 0 through p and y = 3 through q, which meet in a line along z. The last
  // point argument fixes the place on that line, here z = 7 from q, so the result is (0, 3, 7).
  ASSERT_TRUE(intersect_tangent_planes(p, nx, q, ny, q, out));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 7.0f);
  testing::internal::CaptureStdout();
  // With the same normal twice the planes are x = 0 and x = 2. They are parallel, so there is no
  // common line and the call reports failure.
  EXPECT_FALSE(intersect_tangent_planes(p, nx, q, nx, q, out));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "singular matrix in intersect_tangent_planes\n");
}

}  // namespace
}  // namespace gridbrick
