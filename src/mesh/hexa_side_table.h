// The elements on the six sides of every hexahedron of a mesh at once, from one sorted pass over
// the faces of the elements that may hold them, in place of two incidence walks per hexahedron
// each time its sides are asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Built once from the mesh's HEXA_8 (in mesh order) and every element that may hold one of their
// sides (QUAD_4, PENTA_6, PYRA_5, HEXA_8). side_elements answers what hexa_side_elements answers,
// with one difference: on a side held by two elements the hexahedron comes first. A hexahedron
// whose sides a collapsed element (a repeated or missing corner) may hold, or with a side held
// by more than two, is answered by the walks; so is every hexahedron of a mesh with higher-order
// kinds, or one the table does not hold. The mesh may change while the table is in use only
// where the caller says so with forget (every hexahedron on a face it changed, created or
// deleted a shell on), and no element the table answers with may be deleted.
class hexa_side_table {
 public:
  // faces_a_pass bounds the faces (four bytes each) bucketed at once; a million hexahedra have
  // about six million.
  explicit hexa_side_table(unstruct_mesh& mesh, std::size_t faces_a_pass = std::size_t(1) << 23);

  std::size_t n_hexas() const { return n_hexas_; }
  // The holder at place i: the hexahedra below n_hexas, then the shells, prisms and pyramids.
  element* hexa(std::size_t i) const { return holders_[i]; }
  // The table's index of a hexahedron, -1 when it holds none (found by element number, checked).
  std::ptrdiff_t index_of(const element* e) const {
    const std::ptrdiff_t i = holder_index(e);
    return i >= 0 && static_cast<std::size_t>(i) < n_hexas_ ? i : -1;
  }
  // hexa_side_elements' answer (see above for the order on a side of two).
  void side_elements(const element* hexa, element* out[6][4], int counts[6]) const {
    const std::ptrdiff_t i = index_of(hexa);
    if (i < 0)
      walk_sides(hexa, out, counts);
    else
      side_elements_at(static_cast<std::size_t>(i), out, counts);
  }
  void side_elements_at(std::size_t i, element* out[6][4], int counts[6]) const {
    if (!answered(i)) {
      walk_sides(holders_[i], out, counts);
      return;
    }
    const std::uint32_t* a = &across_[6 * i];
    for (int f = 0; f < 6; ++f) {
      out[f][0] = holders_[i];
      counts[f] = 1;
      if (a[f] != alone_side) out[f][counts[f]++] = holders_[a[f]];
    }
  }
  // For an answered hexahedron i (see answered): the table's index of the other holder of side f,
  // or -1 when the hexahedron is alone on it.
  std::ptrdiff_t across_index(std::size_t i, int f) const {
    const std::uint32_t a = across_[6 * i + static_cast<std::size_t>(f)];
    return a == alone_side ? -1 : static_cast<std::ptrdiff_t>(a);
  }
  // True when the table, not the walks, answers hexahedron i.
  bool answered(std::size_t i) const {
    const std::uint32_t* a = &across_[6 * i];
    return a[0] != walked_side && a[1] != walked_side && a[2] != walked_side && a[3] != walked_side &&
           a[4] != walked_side && a[5] != walked_side;
  }
  // From now on hexahedron e is answered by the walks.
  void forget(const element* e);
  // For a mesh that has only lost elements since the build (none made, none given other
  // corners): every hexahedron the table holds that is gone or has a side it held with one that
  // is gone is answered by the walks from now on, and so is every face of the other holders once
  // any holder is gone. A holder is gone when it lost its corners (a deleted element does).
  void forget_deleted();
  // For face f of a QUAD_4 (0), PENTA_6 (its sides {0,1,3,4}, {1,2,4,5}, {2,0,5,3}) or PYRA_5
  // (its base, 0), while the mesh is as built: 1 when the face search of the face listed from the
  // element finds it alone, 0 when it finds more, -1 when the table cannot say (ask the walks).
  int alone_on_face(const element* e, int f) const {
    const std::ptrdiff_t i = holder_index(e);
    if (i < 0 || static_cast<std::size_t>(i) < n_hexas_ || f < 0 || f > 2) return -1;
    const std::uint8_t a = faces_[3 * (static_cast<std::size_t>(i) - n_hexas_) + static_cast<std::size_t>(f)];
    return a == walked_face ? -1 : a == alone_face ? 1 : 0;
  }

 private:
  static constexpr std::uint32_t alone_side = 0xffffffffu;
  static constexpr std::uint32_t walked_side = 0xfffffffeu;
  static constexpr std::uint8_t walked_face = 0, alone_face = 1, held_face = 2;
  struct build;
  struct keyed_build;
  std::ptrdiff_t holder_index(const element* e) const {
    const int n = e->number();
    if (n < 0 || static_cast<std::size_t>(n) >= slot_.size()) return -1;
    const std::int32_t s = slot_[static_cast<std::size_t>(n)];
    return s >= 0 && holders_[static_cast<std::size_t>(s)] == e ? s : -1;
  }
  // The two walks of hexa_side_elements.
  static void walk_sides(const element* hexa, element* out[6][4], int counts[6]);

  std::size_t n_hexas_ = 0;
  std::vector<element*> holders_;  // the hexahedra, then the other elements that may hold a side
  // Per hexahedron and side: the other holder's index, alone_side or walked_side.
  std::vector<std::uint32_t> across_;
  std::vector<std::int32_t> slot_;  // by element number: index in holders_, -1 none
  // Per other holder, three faces (the unused ones walked): walked_face, alone_face or held_face.
  std::vector<std::uint8_t> faces_;
};

}  // namespace gridbrick
