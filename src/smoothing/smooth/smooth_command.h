// The smooth command: its argument vector turned into a selector and settings, and the dispatch
// to the volume driver, the hexahedral smoothers, the tetrahedral Laplace loop or the surface
// driver. Also the mesh the smoothing commands work on and the handles of caller-owned selectors.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class element_selector;
class unstruct_mesh;
struct tet_quality_ops;

// The mesh smooth, create_pyramids and the smoothers they call work on; callers set it.
extern unstruct_mesh* smooth_target_mesh;
// The worker count of the smoothers when no nproc is given.
extern int smoother_default_nproc;

// Flag bits of smooth and its drivers.
inline constexpr int SMOOTH_DISPLAY = 2;
inline constexpr int SMOOTH_LAPLACE = 2048;
inline constexpr int SMOOTH_HEXA_ASPECT_OPTION = 4096;
inline constexpr int SMOOTH_REFINE = 16384;
inline constexpr int SMOOTH_COLLAPSE = 1048576;
inline constexpr int SMOOTH_APEX_COLLAPSE = 4194304;
inline constexpr int SMOOTH_NO_SWAP = 536870912;

// One custom quality term of custom_diag.
struct weighted_metric {
  char name[64] = {};
  int type = 0;
  double acc_min = 0.0, acc_max = 0.0, des_min = 0.0, des_max = 0.0, ideal = 0.0;
};
inline constexpr int MAX_WEIGHTED_METRICS = 100;

struct smooth_settings {
  float rmax = 0.0f;
  int iterations = 1;
  int flags = SMOOTH_COLLAPSE;
  int metric_kind = 0;
  int max_degree = 0;
  int laplace_edge = 0;
  int nproc = 1;
  float fraction = 0.0f;
  float violate = 0.0f;
  float prism_warp_weight = 0.5f;
  float residual_sf = -1.0f;
  float residual_vl = -1.0f;
  float min_edge_len = 3.4028235e38f;
  int n_metrics = 0;
  weighted_metric metrics[MAX_WEIGHTED_METRICS];
  printer_fn printer = nullptr;
};

// Reads one custom_diag term ("name TYPE key value ..." with five pairs). 0, or 1 after a message.
[[nodiscard]] int parse_weighted_metric(const char* spec, weighted_metric* rec, printer_fn printer);
// A family by name: the registry (never creating), else the target mesh's own names; -1 unknown.
[[nodiscard]] int smooth_family_number(const char* name);

// Parses argv[1..] into the settings and the selector (active may be replaced by a registered
// one). 0, or 1 after the message or usage text; nothing has been changed then.
[[nodiscard]] int parse_smooth_arguments(int argc, char** argv, smooth_settings* s, element_selector* own,
                                         element_selector** active);

// The command procedure of smooth (input unused). 0 on success, 1 on any error.
int smooth(int argc, char** argv, FILE* input, printer_fn printer);

// Caller-owned selectors for -selector_address: the option names a handle, never an address.
// 0, or 1 when the name is taken or the table is full.
[[nodiscard]] int register_smooth_selector(const char* handle, element_selector* selector);
void unregister_smooth_selector(const char* handle);

// The tetrahedral Laplace loop of smooth (plain mean, or with edge_form the edge-length average).
void smooth_tetra_laplace(unstruct_mesh* mesh, int iterations, const element_selector* selector,
                          const tet_quality_ops* ops, int edge_form, float residual_stop, printer_fn printer);

}  // namespace gridbrick
