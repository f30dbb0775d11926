// The quality measures that the best-ratio and smooth-before codes of create_pyramids install
// as the smoother's ratio callback (code mod 100).
#pragma once

#include "smoothing/smoother_mesh/quality_queues.h"

namespace gridbrick {

// 1 aspect ratio, 2 skew, 3 skew and aspect, 4 equiangle and aspect, 5 determinant, 6 determinant
// and aspect, 7 determinant and skew; null for any other code. For the apex height search every
// code outside 1..6 is determinant and skew.
custom_ratio_fn pyramid_measure(int code, bool height_search);

// Sets the smoother's ratio callback for the length of a scope and resets it to none after.
struct ratio_callback_scope {
  explicit ratio_callback_scope(custom_ratio_fn fn);
  ~ratio_callback_scope();
  ratio_callback_scope(const ratio_callback_scope&) = delete;
  ratio_callback_scope& operator=(const ratio_callback_scope&) = delete;
};

}  // namespace gridbrick
