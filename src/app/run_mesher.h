// The run driver: reads the input, builds the grid and hands it to one meshing mode.
#pragma once

namespace gridbrick {

// Answers 0 on success, otherwise the code of the first step that failed.
[[nodiscard]] int run_mesher();

}  // namespace gridbrick
