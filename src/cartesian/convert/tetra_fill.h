// The exchange with the tetrahedral filler: the marked elements go to a separate filler program
// (cavfill) in a surface file, its volume file comes back into the mesh, the "CARTFACES" quads
// give way to pyramids and the new tetrahedra take the material of the region they touch.
#pragma once

#include <string>
#include <vector>

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 when an attempt succeeded, 1 when all failed (after the final message). unreached_removed:
// the caller removes the fill tetrahedra no material reaches (and says how many), so the material
// pass does not report them as an error.
[[nodiscard]] int run_tetra_fill(CartMesh& mesh, bool unreached_removed = false);

// One attempt's program: its path and the words before the file names. ok is false (with the
// reason printed) when no program can be named for the attempt.
struct filler_program {
  bool ok = false;
  bool shipped = true;  // only cavfill is shipped; a pm_cavfill attempt fails at once
  std::string path;
  std::vector<std::string> words;
};
// The program of attempt k (0 or 1) of the run's settings and environment: CAVFILL_BIN, else the
// installation directory with "/morvikcfd/" (or "/" with -morvik_atr) and the program name when
// that program is there, else a cavfill beside the running executable or in the build tree's
// src/filler, else the installation's name.
filler_program filler_program_for(const CartMesh& mesh, int attempt, const char* cavfill_bin);
// The command line as it is printed: the program between double quotes, then the words.
std::string filler_command_text(const std::vector<std::string>& argv);

// The material pass after the fill: tetrahedra of the volume family take the family of the
// pyramids and volume elements they touch, spreading through the assigned ones; answers the number
// left without a material (0 when every one got one). Those are reported as an error unless the
// caller removes them (report_left false) and says so itself.
// A material point inside a tetrahedron still without one (a region of the fill that reaches no
// element of its material: the core was pulled back out of a thin region whole) gives that
// tetrahedron its point's family, and the spread goes on from there.
struct material_seed {
  vec3 at;
  int family;
};
int assign_filler_materials(unstruct_mesh& m, int volume_family, bool report_left = true, const std::vector<material_seed>& seeds = {});

}  // namespace gridbrick
