// Merging two vertices into one: by an edge collapse when it is allowed (with the edges around
// the result improved), otherwise, when they share no element, by handing the second vertex's
// elements to the first. The first vertex is the one meant to survive.
#pragma once

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// The surviving vertex, or null when nothing was merged (both dimensions as they were).
base_vertex* merge_two_vertices(base_vertex* first, base_vertex* second, int* removed_count, int* status, int cleanup,
                                unstruct_mesh* mesh, int either_way, int midpoint, int mark);
// 1 when the merge may be tried: the first of lower (or equal) dimension, never two fixed
// points, two curve vertices only on the same curve.
int can_merge_vertices(base_vertex* first, base_vertex* second, int midpoint);
// A new vertex in place of the survivor s, carrying first's number and external number; s freed.
base_vertex* rebuild_kept_vertex(unstruct_mesh* mesh, base_vertex* s, base_vertex* first);

}  // namespace gridbrick
