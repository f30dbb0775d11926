// End-to-end runs on two nested boxes with a material each: the cells the inner box's faces touch
// take the material of the side their centres lie on, whether the faces lie on grid planes, a
// hair beside them or between them, in every Cartesian mode; the wall between the materials is
// written; a material point in a cut cell still seeds its region, and one in a gap thinner than
// its cells gets cells there; walls beside cut cells that went keep the surface's family; a coarse
// cut cell never faces gone finer cells; an open surface leaves no wall in the volume; a hole
// between the materials ends every material mode with the leak message; options the mode does not
// read are said to have no effect; every wall quad faces out of its element.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/element_type.h"
#include "quality/mesh_view.h"

namespace gridbrick {
namespace {

class CutCellMaterialRun : public test::gridbrick_run_test {
 protected:
  CutCellMaterialRun() : gridbrick_run_test("gb_cut_material") {}
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  // The box [lo, hi]^3 as 12 triangles facing outwards; open_side (z-, z+, y-, y+, x-, x+) is
  // left out when 0..5.
  static void write_box(std::ostream& o, const char* family, double lo, double hi, int open_side = -1,
                        double size = 0.1) {
    static constexpr int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    o << "define_surface name " << family << " family " << family << " tetra_size " << size << "\n";
    o << "unstruct_mesh n_points 8 n_triangles " << (open_side >= 0 ? 10 : 12) << "\n";
    o.precision(17);
    for (int c = 0; c < 8; ++c)
      o << ((c & 1) ? hi : lo) << " " << ((c & 2) ? hi : lo) << " " << ((c & 4) ? hi : lo) << "\n";
    for (int q = 0; q < 6; ++q) {
      if (q == open_side) continue;
      o << quads[q][0] << " " << quads[q][1] << " " << quads[q][2] << "\n";
      o << quads[q][0] << " " << quads[q][2] << " " << quads[q][3] << "\n";
    }
  }
  // OUTER = [-1, 2]^3 around INNER = [offset, 1 + offset]^3; FLUID between them (its point at
  // fluid_at on the diagonal), SOLID inside. Without solid, the inner box is a body no material
  // point seeds.
  std::string nested_model(const std::string& name, double offset, int open_side = -1, bool solid = true,
                           double fluid_at = 1.5) {
    const std::string p = path(name);
    std::ofstream o(p);
    o << "set_triangulation_tolerance 0.0001\n";
    write_box(o, "OUTER", -1.0, 2.0);
    write_box(o, "INNER", offset, 1.0 + offset, open_side);
    o << "material_point " << fluid_at << " " << fluid_at << " " << fluid_at << " name FLUID family FLUID\n";
    if (solid)
      o << "material_point " << 0.5 + offset << " " << 0.5 + offset << " " << 0.5 + offset << " name SOLID family SOLID\n";
    o << "define_model 0\nreturn\n";
    return p;
  }
  // The area of the quadrilateral shells of the family (each as two triangles).
  static double shell_area(const std::string& file, const char* family) {
    mesh_view view;
    std::string error;
    if (mesh_view_from_domain_file(file.c_str(), view, &error) != 0) return -1.0;
    double area = 0.0;
    for (const mesh_view::section& sec : view.sections) {
      if (sec.type != QUAD_4) continue;
      for (long e = 0; e < sec.size(); ++e) {
        const char* name = view.family(sec.family[static_cast<std::size_t>(e)]);
        if (!name || std::string(name) != family) continue;
        const int* q = &sec.nodes[static_cast<std::size_t>(4 * e)];
        const vec3& a = view.nodes[static_cast<std::size_t>(q[0])];
        const vec3& b = view.nodes[static_cast<std::size_t>(q[1])];
        const vec3& c = view.nodes[static_cast<std::size_t>(q[2])];
        const vec3& d = view.nodes[static_cast<std::size_t>(q[3])];
        area += 0.5 * ((b - a).cross(c - a).length() + (c - a).cross(d - a).length());
      }
    }
    return area;
  }
  static double volume_of(const mesh_check::report& r, const std::string& name) {
    for (const gridbrick::family_volume& f : r.audit.family_volumes)
      if (f.name == name) return f.volume;
    return 0.0;
  }
};

struct mode_case {
  const char* name;
  std::vector<std::string> args;
  bool writes_walls;  // the -cart_uns file holds hexahedra only
};

std::vector<mode_case> cartesian_modes(const std::string& bin) {
  return {{"default", {}, true},
          {"conformal", {"-conformal"}, true},
          {"uniform", {"-uniform"}, true},
          {"pure Cartesian", {"-pure_cart", "-cart", bin, "-cart_uns"}, false}};
}

// The cells along the inner box's edges and corners lie inside it: SOLID gets the inner box's
// whole volume (every cell whose centre it holds), FLUID the rest, and the wall between them is
// written, one quad per cell face on it.
TEST_F(CutCellMaterialRun, CellsAtTheInnerBoxTakeTheMaterialOfTheirCentres) {
  const std::string out = path("nested.uns"), bin = path("nested.bin");
  // Every mode at one size, the default run at a second one too (on the grid planes only).
  struct size_case {
    double minsize;
    bool all_modes;
  } sizes[] = {{0.25, true}, {0.2, false}};
  for (const size_case& z : sizes) {
    const double offsets[] = {0.0, 1e-12, 0.1 * z.minsize};
    for (double offset : offsets) {
      if (!z.all_modes && offset != 0.0) continue;
      const std::string model = nested_model("nested.geodef", offset);
      for (const mode_case& m : cartesian_modes(bin)) {
        if (!z.all_modes && m.name != std::string("default")) continue;
        std::ostringstream label;
        label << m.name << " -minsize " << z.minsize << " offset " << offset;
        SCOPED_TRACE(label.str());
        std::vector<std::string> args = {"-geodef", model, "-minsize", std::to_string(z.minsize), "-out", out};
        args.insert(args.end(), m.args.begin(), m.args.end());
        ASSERT_EQ(run(args), 0) << output_;
        const mesh_check::report r = mesh_check::check_file(out);
        ASSERT_TRUE(r.read) << r.error;
        const double solid = volume_of(r, "SOLID"), fluid = volume_of(r, "FLUID");
        EXPECT_NEAR(solid, 1.0, 1e-6);
        // The grid may reach past the outer box; its cut cells there go with the fluid.
        EXPECT_GE(fluid, 26.0 - 1e-5);
        EXPECT_NEAR(solid + fluid, r.volume, 1e-6);
        if (m.writes_walls) {
          EXPECT_NEAR(shell_area(out, "INNER"), 6.0, 1e-5);
          // The default run leaves its level steps unjoined; nothing else may be wrong.
          for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces");
        }
        unlink(out.c_str());
        unlink(bin.c_str());
      }
    }
  }
}

// A wall quad on one element turns its normal out of that element, on every axis and side: readers
// take the outward side of the boundary from it. The inner box as an unseeded body gives walls that
// face every way, on the grid planes and between them; the level steps, the in-memory roads
// (conformal, uniform, layers) and the pure-Cartesian grid's own writer each list corners their way.
TEST_F(CutCellMaterialRun, EveryWallQuadFacesOutOfItsElement) {
  const std::string out = path("walls.uns"), bin = path("walls.bin");
  std::vector<mode_case> modes = cartesian_modes(bin);
  modes.push_back({"layers", {"-lay", "2"}, true});
  modes.push_back({"pure Cartesian faces", {"-pure_cart", "-cart", bin, "-cart_uns", "-create_faces"}, true});
  const double offsets[] = {0.0, 0.025};
  for (double offset : offsets) {
    const std::string model = nested_model("walls.geodef", offset, -1, false);
    for (const mode_case& m : modes) {
      std::ostringstream label;
      label << m.name << " offset " << offset;
      SCOPED_TRACE(label.str());
      std::vector<std::string> args = {"-geodef", model, "-minsize", "0.25", "-out", out};
      args.insert(args.end(), m.args.begin(), m.args.end());
      ASSERT_EQ(run(args), 0) << output_;
      const mesh_check::report r = mesh_check::check_file(out);
      ASSERT_TRUE(r.read) << r.error;
      EXPECT_GT(r.audit.n_shells, 0);
      EXPECT_EQ(r.audit.inward_shells.n, 0);
      unlink(out.c_str());
      unlink(bin.c_str());
    }
  }
}

// The inner box as a body that no material point seeds, and the space beyond the outer box: the cut
// cells whose centres lie there go with the cells no seed reached, so the fluid is the space
// between the boxes and nothing else, and no cell is left without a material.
TEST_F(CutCellMaterialRun, CutCellsInNoMaterialRegionGoWithIt) {
  const std::string out = path("body.uns"), bin = path("body.bin");
  const double offsets[] = {0.0, 0.025};
  for (double offset : offsets) {
    const std::string model = nested_model("body.geodef", offset, -1, false);
    for (const mode_case& m : cartesian_modes(bin)) {
      // The conformal and uniform runs share the default run's classification: once each.
      if (offset != 0.0 && m.name != std::string("default") && m.name != std::string("pure Cartesian")) continue;
      SCOPED_TRACE(std::string(m.name) + " offset " + std::to_string(offset));
      std::vector<std::string> args = {"-geodef", model, "-minsize", "0.25", "-out", out};
      args.insert(args.end(), m.args.begin(), m.args.end());
      ASSERT_EQ(run(args), 0) << output_;
      const mesh_check::report r = mesh_check::check_file(out);
      ASSERT_TRUE(r.read) << r.error;
      EXPECT_NEAR(volume_of(r, "FLUID"), 26.0, 1e-5);
      EXPECT_NEAR(r.volume, 26.0, 1e-5);
      EXPECT_EQ(volume_of(r, "ORFN"), 0.0);
      unlink(bin.c_str());
      if (!m.writes_walls) {
        unlink(out.c_str());
        continue;
      }
      // The wall is whole; a side whose triangles lay only in the deleted cells is "CARTFACES".
      EXPECT_NEAR(shell_area(out, "INNER") + shell_area(out, "CARTFACES"), 6.0, 1e-5);
      if (offset < 1e-9) {
        EXPECT_NEAR(shell_area(out, "INNER"), 6.0, 1e-5);
      }
      for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces");
      unlink(out.c_str());
    }
  }
}

// A material point in a cut cell: near a corner of the outer box, where most of the uncut cells
// nearest to it lie beyond the box, it seeds the uncut cell beside it on its side; where its
// region holds no uncut cell at all, it decides the cut cells by their side. Either way its region
// is the whole space between the boxes, and the body and the space beyond the box stay out.
TEST_F(CutCellMaterialRun, AMaterialPointInACutCellSeedsItsRegion) {
  const std::string out = path("corner.uns"), bin = path("corner.bin");
  const std::string corner = nested_model("corner.geodef", 0.0, -1, false, 1.95);
  // OUTER [0, 4]^3 around INNER [1, 3]^3 at cells of 1 (the walls' size too): every cell touches
  // a box.
  const std::string all_cut = path("all_cut.geodef");
  {
    std::ofstream o(all_cut);
    o << "set_triangulation_tolerance 0.0001\n";
    write_box(o, "OUTER", 0.0, 4.0, -1, 1.0);
    write_box(o, "INNER", 1.0, 3.0, -1, 1.0);
    o << "material_point 0.5 0.5 0.5 name FLUID family FLUID\ndefine_model 0\nreturn\n";
  }
  struct seed_case {
    std::string what, model, minsize;
    std::vector<std::string> mode;
    double fluid;
  };
  // The conformal and uniform runs seed as the default run does.
  const std::vector<std::string> pure = cartesian_modes(bin)[3].args;
  const seed_case cases[] = {{"default", corner, "0.2", {}, 26.0},
                             {"pure Cartesian", corner, "0.2", pure, 26.0},
                             {"pure Cartesian, cells on the boxes' planes", corner, "0.25", pure, 26.0},
                             {"a region of cut cells only", all_cut, "1", {}, 56.0}};
  for (const seed_case& c : cases) {
    SCOPED_TRACE(c.what + " -minsize " + c.minsize);
    std::vector<std::string> args = {"-geodef", c.model, "-minsize", c.minsize, "-out", out};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    // The grid's box is widened by a millionth: so are the cells on its planes.
    EXPECT_NEAR(volume_of(r, "FLUID"), c.fluid, 1e-4 * c.fluid);
    EXPECT_NEAR(r.volume, c.fluid, 1e-4 * c.fluid);
    unlink(out.c_str());
    unlink(bin.c_str());
  }
}

// A material point in a gap thinner than the cells its walls ask for: OUTER [0, 4]^3 around a body
// INNER [0.28, 3.72]^3, both of size 1, the point in the shell between them. At the finest level
// every cell of the shell is cut; its cut cells are split down to -minsize until the shell has
// cells, which hold the whole shell, in every road that meshes the volume from the grid.
TEST_F(CutCellMaterialRun, AGapThinnerThanItsWallCellsIsRefinedUntilItHasCells) {
  const std::string out = path("gap.uns"), model = path("gap.geodef");
  {
    std::ofstream o(model);
    o << "set_triangulation_tolerance 0.0001\n";
    write_box(o, "OUTER", 0.0, 4.0, -1, 1.0);
    write_box(o, "INNER", 0.28, 3.72, -1, 1.0);
    o << "material_point 0.14 2.03 2.07 name INTAKE family FLUID\ndefine_model 0\nreturn\n";
  }
  struct road {
    const char* name;
    std::vector<std::string> args;
    double fluid;  // the staircase of cells 0.125 whose centres lie off INNER, or the shell itself
  };
  const double shell = 64.0 - 3.44 * 3.44 * 3.44;
  const road roads[] = {{"default", {}, 64.0 - 3.5 * 3.5 * 3.5},
                        {"conformal", {"-conformal"}, 64.0 - 3.5 * 3.5 * 3.5},
                        {"body-fitted", {"-bodyfit"}, shell}};
  for (const road& c : roads) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-geodef", model, "-minsize", "0.125", "-out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_NEAR(volume_of(r, "FLUID"), c.fluid, 1e-4 * c.fluid);
    EXPECT_NEAR(r.volume, c.fluid, 1e-4 * c.fluid);
    for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces");
    unlink(out.c_str());
  }
}

// An unseeded body between the grid planes: its cut cells whose centres lie inside it go, and the
// fluid cells beside them, which hold no triangle, close the volume there. Those walls are the
// body's: they take the family of the nearest triangles, never the grid's own.
TEST_F(CutCellMaterialRun, WallsBesideCutCellsThatWentTakeTheNearestSurfacesFamily) {
  const std::string out = path("body.uns");
  const std::string model = nested_model("body.geodef", 0.025, -1, false);
  const std::vector<std::string> roads[] = {{}, {"-conformal"}, {"-uniform"}};
  for (const std::vector<std::string>& road : roads) {
    SCOPED_TRACE(road.empty() ? "default" : road[0]);
    std::vector<std::string> args = {"-geodef", model, "-minsize", "0.25", "-out", out};
    args.insert(args.end(), road.begin(), road.end());
    ASSERT_EQ(run(args), 0) << output_;
    EXPECT_NEAR(shell_area(out, "INNER"), 6.0, 1e-5);
    EXPECT_EQ(shell_area(out, "CARTFACES"), 0.0);
    unlink(out.c_str());
  }
}

// A body whose top is meshed finely and whose sides coarsely: the coarse cut cells of the sides
// meet finer cells inside the body, which go. Every side of a kept cell is then a face of a
// neighbour, a wall quad or a level step, never a set of finer quads on nothing.
TEST_F(CutCellMaterialRun, ACoarseCutCellNeverFacesFinerCellsThatAreGone) {
  const std::string out = path("graded.uns"), model = path("graded.geodef");
  {
    std::ofstream o(model);
    o << "set_triangulation_tolerance 0.0001\n";
    write_box(o, "OUTER", -0.5, 0.5, -1, 0.5);
    // The body's sides (size 1) and its top (size 0.07), from the same eight corners.
    static constexpr int sides[5][4] = {{0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const double lo = -0.37, hi = 0.27;
    auto corners = [&] {
      o.precision(17);
      for (int c = 0; c < 8; ++c)
        o << ((c & 1) ? hi : lo) << " " << ((c & 2) ? hi : lo) << " " << ((c & 4) ? hi : lo) << "\n";
    };
    o << "define_surface name BODY family BODY tetra_size 1\nunstruct_mesh n_points 8 n_triangles 10\n";
    corners();
    for (const auto& q : sides) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
    o << "define_surface name TOP family TOP tetra_size 0.07\nunstruct_mesh n_points 8 n_triangles 2\n";
    corners();
    o << "4 5 7\n4 7 6\n";
    o << "material_point 0.45 0.45 0.45 name FLUID family FLUID\ndefine_model 0\nreturn\n";
  }
  const std::vector<std::string> modes[] = {{}, {"-conformal"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "default" : mode[0]);
    std::vector<std::string> args = {"-geodef", model, "-minsize", "0.07", "-out", out};
    args.insert(args.end(), mode.begin(), mode.end());
    ASSERT_EQ(run(args), 0) << output_;
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << r.error;
    EXPECT_EQ(r.audit.open_faces.n, 0);
    EXPECT_EQ(r.audit.orphan_shells.n, 0);
    EXPECT_EQ(r.audit.unused_nodes.n, 0);
    for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces");
    unlink(out.c_str());
  }
}

// Without material points the side of each region comes from a ray test, which an open surface
// leaves unsure. A box open at its top, in a grid that reaches past it: its inside is joined to the
// outside through the hole, so it stays with the outside, and no wall is left in the volume where
// two cells that no triangle crosses would have ended on two sides.
TEST_F(CutCellMaterialRun, AnOpenSurfaceLeavesNoWallInTheVolume) {
  const std::string out = path("open.uns"), model = path("open.geodef");
  {
    std::ofstream o(model);
    o << "set_triangulation_tolerance 0.0001\n";
    write_box(o, "BODY", -0.43, 0.41, 1);
    o << "define_model 0\nreturn\n";
  }
  ASSERT_EQ(run({"-geodef", model, "-bbox", "-1", "-1", "-1", "1", "1", "1", "-minsize", "0.05", "-out", out}), 0)
      << output_;
  const mesh_check::report r = mesh_check::check_file(out);
  ASSERT_TRUE(r.read) << r.error;
  EXPECT_NEAR(r.volume, 8.0, 1e-4);
  EXPECT_EQ(shell_area(out, "BODY"), 0.0);
  EXPECT_EQ(shell_area(out, "CARTFACES"), 0.0);
  EXPECT_NEAR(shell_area(out, "BOUNDARY"), 24.0, 1e-4);
  for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces");
}

// The inner box without its top: the two material points see each other through the hole, and
// every material mode stops with the leak, exit 1 and no file.
TEST_F(CutCellMaterialRun, AHoleBetweenTheMaterialsEndsEveryModeWithTheLeak) {
  const std::string out = path("leaky.uns"), bin = path("leaky.bin");
  const std::string model = nested_model("leaky.geodef", 0.0, 1);
  for (const mode_case& m : cartesian_modes(bin)) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> args = {"-geodef", model, "-minsize", "0.25", "-out", out};
    args.insert(args.end(), m.args.begin(), m.args.end());
    EXPECT_EQ(run(args), 1) << output_;
    EXPECT_NE(output_.find("Material leak from"), std::string::npos) << output_;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(bin));
  }
}

// -smooth, -create_pyramids and -nsmooth in a mode that does not read them: the run says so once and goes
// on; the mode that reads the option says nothing of the kind.
TEST_F(CutCellMaterialRun, AnOptionTheModeDoesNotReadIsSaidToHaveNoEffect) {
  const std::string out = path("idle.uns");
  const std::string model = nested_model("idle.geodef", 0.0);
  struct idle_case {
    const char* name;
    std::vector<std::string> args;
    const char* notice;  // null: none expected
  } cases[] = {
      {"-smooth in the default run", {"-smooth"}, "Note: -smooth has no effect in this mode"},
      {"-create_pyramids in the default run", {"-create_pyramids"}, "Note: -create_pyramids has no effect in this mode"},
      {"-create_pyramids with -conformal", {"-conformal", "-create_pyramids"},
       "Note: -create_pyramids has no effect in this mode"},
      {"-create_pyramids with -bodyfit", {"-bodyfit", "-create_pyramids"}, nullptr},
      {"-nsmooth with -bodyfit", {"-bodyfit", "-nsmooth", "2"}, "Note: -nsmooth has no effect in this mode"},
      {"-nsmooth in the default run", {"-nsmooth", "2"}, "Note: -nsmooth has no effect in this mode"},
      {"-nsmooth with -shrinkwrap", {"-shrinkwrap", "-nsmooth", "2"}, nullptr},
  };
  for (const idle_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-geodef", model, "-minsize", "0.25", "-out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int rc = run(args);
    // The body-fitted run is here for its output alone (it may stop later for want of cavfill).
    if (c.notice) {
      EXPECT_EQ(rc, 0) << output_;
      EXPECT_TRUE(exists(out));
    }
    const std::string note = "has no effect in this mode";
    if (c.notice) {
      const auto at = output_.find(c.notice);
      EXPECT_NE(at, std::string::npos) << output_;
      EXPECT_EQ(output_.find(note, at + std::strlen(c.notice)), std::string::npos) << output_;
    } else {
      EXPECT_EQ(output_.find(note), std::string::npos) << output_;
    }
    unlink(out.c_str());
  }
}

}  // namespace
}  // namespace gridbrick
