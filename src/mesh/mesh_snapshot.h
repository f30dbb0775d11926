// Whole-mesh snapshots of a std_mesh: the vertices (positions, numbers, marks, dimensions, periodic
// twins), the elements of every type (nodes, numbers, ids, marks) and the couplings, written as a
// stream of fixed-layout records into the undo log's journal file and rebuilt from it later. In
// memory a snapshot is only the counts and where its stream lies in the journal.
#pragma once

#include <cstdint>

#include "mesh/element_type.h"

namespace gridbrick {

class element;
class std_mesh;

struct mesh_representation {
  int32_t start_position = -1;  // -1: nothing was written (no active journal)
  int with_elements = 0;
  int32_t n_verts = 0;
  int32_t n_elems[N_ELEMENT_TYPES] = {};
  int32_t n_couplings = 0;
  int replace_vertices = 0;
  // Bytes of the stream, so that a restore can check that the journal still holds all of it.
  int64_t stream_length = 0;
};

// Stream layout: per vertex an 88-byte image and three doubles; per element a 40-byte image, a
// connected flag and the node numbers; per coupling its tag, list sizes and node numbers. All
// values are 32-bit integers or doubles in native byte order.
inline constexpr int SNAPSHOT_VERTEX_IMAGE = 88;
inline constexpr int SNAPSHOT_VERTEX_RECORD = SNAPSHOT_VERTEX_IMAGE + 24;
inline constexpr int SNAPSHOT_ELEMENT_IMAGE = 40;

using snapshot_element_fn = void (*)(void* user, element* e);

// Writes the mesh's stream into the journal and answers its record; null when a write failed
// (the journal is then rewound). Without an active journal the record only holds the counts.
mesh_representation* std_mesh_save_snapshot(std_mesh* mesh, int with_elements, int replace_vertices);

// Rebuilds the mesh from a snapshot. The whole stream is read and checked before anything is
// changed: a stream that is missing, short or not a valid snapshot leaves the mesh as it was and
// answers 1 after printing why. Elements saved unconnected come back unconnected and are handed to
// the callback when one is given. Answers 0 otherwise (also for a snapshot without a stream,
// which changes nothing).
[[nodiscard]] int std_mesh_restore_snapshot(std_mesh* mesh, const mesh_representation* rep, snapshot_element_fn unconnected,
                              void* user);

void mesh_representation_free(mesh_representation* rep);

}  // namespace gridbrick
