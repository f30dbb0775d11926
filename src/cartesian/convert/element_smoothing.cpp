// The smooth command calls of the Cartesian modes.
#include "cartesian/convert/element_smoothing.h"

#include <string>

#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/smooth_command.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

// Only TETRA_4 is smoothed; the other five element types are frozen. The list is built on the
// first call and shared by later ones.
const std::vector<const char*>& tetra_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",   "5",       "smooth", "TETRA_4", "freeze", "QUAD_4", "freeze",           "TRI_3",
      "freeze",          "HEXA_8", "freeze",  "PENTA_6", "freeze", "PYRA_5", "prism_warp_weight", "0.5"};
  return words;
}

// Here TRI_3 and QUAD_4 are smoothed while the four volume types float, and the laplace word is
// added.
const std::vector<const char*>& surface_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",  "5",      "smooth",  "TRI_3",  "smooth",  "QUAD_4", "float",   "TETRA_4",
      "float",           "HEXA_8", "float", "PENTA_6", "float",  "PYRA_5",  "laplace", "prism_warp_weight", "0.5"};
  return words;
}

// Differs from the tetra list in two types: HEXA_8 floats instead of being frozen, and PYRA_5 is
// smoothed along with TETRA_4.
const std::vector<const char*>& hexcore_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",  "5",      "smooth", "TETRA_4", "freeze", "QUAD_4", "freeze",           "TRI_3",
      "float",           "HEXA_8", "freeze", "PENTA_6", "smooth", "PYRA_5", "prism_warp_weight", "0.5"};
  return words;
}

// Points the smoother at the current mesh on each call and leaves it set afterwards. The first
// word takes the command name's place in argv.
int run_smooth_words(const std::vector<const char*>& words) {
  smooth_target_mesh = current_uns_mesh;
  // The command takes writable words; it gets its own copies.
  std::vector<std::string> copies(words.begin(), words.end());
  // Holds pointers into the strings of copies, so copies must stay unchanged and alive until
  // smooth returns.
  std::vector<char*> argv;
  argv.reserve(copies.size());
  for (std::string& w : copies) argv.push_back(w.data());
  return smooth(static_cast<int>(argv.size()), argv.data(), nullptr, message_printer());
}

// Passes on the command's result, unlike smooth_surface_mesh, which drops it and answers 0.
int smooth_tetra_elements(CartMesh&) {
  message_printer()("smoothing tetra elements...\n");
  return run_smooth_words(tetra_smooth_words());
}

int smooth_surface_mesh(CartMesh&) {
  message_printer()("smoothing surface mesh...\n");
  (void)run_smooth_words(surface_smooth_words());
  return 0;
}

// Calls the hexahedral smoother directly, without a word list; with no current mesh it only prints
// its message.
int smooth_hexas_by_angle(CartMesh&) {
  message_printer()("smoothing hexas by unstruct angle smoother...\n");
  // The vertex-wise gradient smoother, five passes on the corner Jacobian ratio.
  if (current_uns_mesh) hex_smooth_mesh(*current_uns_mesh, 5, 0);
  return 0;
}

}  // namespace gridbrick
