// The files of the pure Cartesian mode: the binary Cartesian file (-cart), the whole grid as a
// domain file of hexahedra (-cart_uns) and the cut planes (-xcut, -ycut, -zcut). Every file goes
// through the staged writer: a failed write leaves no file and never damages an existing one.
#pragma once

namespace gridbrick {

class PureCartGrid;

// The binary file: little-endian, no padding; the header of counts and the box, the material map,
// one byte per cell, the grid lines, then the face, edge and family-name records. The codes must
// be material indices. 0 on success; 1 after "Error opening file: %s\n" (also for an empty path)
// or after a message naming the failed write. with_vof (-write_vof) adds the volume fractions.
[[nodiscard]] int write_cartesian_file(const PureCartGrid& grid, const char* path, bool with_vof);

// Every live cell as a HEXA_8 with positive volume, its family from the material map. 0 or 1.
[[nodiscard]] int write_carts_domain_file(const PureCartGrid& grid, const char* path);

// One sheet of QUAD_4 per cut value (a value outside the box gives none); nothing is written
// when no cut value is given on any axis. n_cuts and cuts per axis. 0 or 1.
[[nodiscard]] int write_cut_planes(const PureCartGrid& grid, const char* path, const int n_cuts[3],
                                   const double* const cuts[3]);

// Names the family of a cut plane "X-CUTPLANE-<value>" (Y, Z by axis) in an open domain file.
// 0, or 1 after the library's message.
[[nodiscard]] int add_cut_plane_family(int handle, int axis, double value, int family);

}  // namespace gridbrick
