// The smooth command calls of the Cartesian modes.
#include "cartesian/fitting/element_smoothing.h"

#include <string>

#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "utils/messages.h"

namespace gridbrick {

const std::vector<const char*>& tetra_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",   "5",       "smooth", "TETRA_4", "freeze", "QUAD_4", "freeze",           "TRI_3",
      "freeze",          "HEXA_8", "freeze",  "PENTA_6", "freeze", "PYRA_5", "prism_warp_weight", "0.5"};
  return words;
}

const std::vector<const char*>& surface_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",  "5",      "smooth",  "TRI_3",  "smooth",  "QUAD_4", "float",   "TETRA_4",
      "float",           "HEXA_8", "float", "PENTA_6", "float",  "PYRA_5",  "laplace", "prism_warp_weight", "0.5"};
  return words;
}

const std::vector<const char*>& hexcore_smooth_words() {
  static const std::vector<const char*> words = {
      "smooth_elements", "0.20",  "5",      "smooth", "TETRA_4", "freeze", "QUAD_4", "freeze",           "TRI_3",
      "float",           "HEXA_8", "freeze", "PENTA_6", "smooth", "PYRA_5", "prism_warp_weight", "0.5"};
  return words;
}

int run_smooth_words(unstruct_mesh* uns, const std::vector<const char*>& words) {
  smooth_target_mesh = uns;
  // The command takes writable words; it gets its own copies.
  std::vector<std::string> copies(words.begin(), words.end());
  std::vector<char*> argv;
  argv.reserve(copies.size());
  for (std::string& w : copies) argv.push_back(w.data());
  return smooth(static_cast<int>(argv.size()), argv.data(), nullptr, message_printer());
}

namespace {

void add_coupling_nodes(coupling_info* ci, void* user) {
  auto& nodes = *static_cast<std::vector<const base_vertex*>*>(user);
  if (ci->coarse)
    for (int i = 0; i < ci->n_coarse_entries(); ++i) nodes.push_back(ci->coarse[i]);
  if (ci->fine)
    for (int i = 0; i < ci->n_fine_entries(); ++i) nodes.push_back(ci->fine[i]);
}

// The selector the command works with while a run of it holds the couplings: registered under
// a name for as long as the run lasts.
struct held_selector {
  static constexpr const char* handle = "held_couplings";
  element_selector selector;
  bool registered = false;
  held_selector() { registered = register_smooth_selector(handle, &selector) == 0; }
  ~held_selector() {
    if (registered) unregister_smooth_selector(handle);
  }
  held_selector(const held_selector&) = delete;
  held_selector& operator=(const held_selector&) = delete;
};

}  // namespace

int run_smooth_words_holding_couplings(unstruct_mesh* uns, const std::vector<const char*>& words) {
  if (!uns || words.size() < 2) return run_smooth_words(uns, words);
  std::vector<const base_vertex*> nodes;
  uns->enumerate_couplings(&add_coupling_nodes, &nodes);
  if (nodes.empty()) return run_smooth_words(uns, words);
  held_selector held;
  if (!held.registered) {
    message_printer()("Error: the smoothing cannot hold the couplings' nodes (no selector handle is free)\n");
    return 1;
  }
  held.selector.freeze_vertices(nodes.data(), int(nodes.size()));
  // The command's own selector starts with prisms frozen; this one must start alike, and the
  // words' modes then apply to it.
  held.selector.freeze_type(PENTA_6);
  std::vector<const char*> with{words[0], words[1], "-selector_address", held_selector::handle};
  with.insert(with.end(), words.begin() + 2, words.end());
  return run_smooth_words(uns, with);
}

int smooth_tetra_elements(CartMesh& mesh) {
  message_printer()("smoothing tetra elements...\n");
  return run_smooth_words(mesh.uns_mesh, tetra_smooth_words());
}

int smooth_surface_mesh(CartMesh& mesh) {
  message_printer()("smoothing surface mesh...\n");
  (void)run_smooth_words(mesh.uns_mesh, surface_smooth_words());
  return 0;
}

int smooth_hexas_by_angle(CartMesh& mesh) {
  message_printer()("smoothing hexas by unstruct angle smoother...\n");
  // The vertex-wise gradient smoother, five passes on the corner Jacobian ratio.
  if (mesh.uns_mesh) hex_smooth_mesh(*mesh.uns_mesh, 5, 0);
  return 0;
}

}  // namespace gridbrick
