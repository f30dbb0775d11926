// The family made for the volume when the model names no material.
#pragma once

namespace gridbrick {

// Adds "CREATED_MATERIAL_<n>" with the first n (from 1) whose name is free and returns its number:
// one above the highest family number in use (1 when there is none), plus one per skipped n.
[[nodiscard]] int create_material_family();

}  // namespace gridbrick
