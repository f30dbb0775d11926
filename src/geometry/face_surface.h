// Face surfaces: surfaces given only by loops of model curves, with the names of the surfaces
// and corners they were made from (kept to be written back) and meshing hints. They have no
// parameterisation and no triangles; their box and tree come from their curves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "geometry/surface.h"

namespace gridbrick {

class DataSupply;

struct face_surface : surface_record {
  // The tree root: its box is the box of the loops' curves, built on first use.
  sub_surface root;
  std::vector<std::string> surface_names;
  std::vector<std::string> corner_names;

  face_surface();
  ~face_surface();
};

// Reads a face_surface section (words: its type line). With create the surface is entered under
// name at slot id (-1: the next) and its slot is the result; parse only gives -1 after reading the
// lines. -1 after a message on a read error.
[[nodiscard]] int read_face_surface(int argc, char** argv, DataSupply* supply, const char* name, int create, int id,
                                    printer_fn printer);
// Writes the section after the define_surface line; 0, or 1 after a message.
[[nodiscard]] int write_face_surface(const face_surface* s, FILE* f, int version);

}  // namespace gridbrick
