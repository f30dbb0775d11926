// Vertex dimensions for surface smoothing: triangle nodes become surface vertices, and a surface
// vertex where triangles of different families meet becomes a curve vertex when the nearest model
// curve could take it without spoiling its triangles; a bar chain passing it on the far side of
// one of its triangles is then routed through it.
#pragma once

namespace gridbrick {

class element_selector;
class unstruct_mesh;

// Vertices touched by an element whose type the selector freezes (type mode 0) keep their
// dimension. Reclassified vertices keep their positions; their periodic twins follow.
void classify_surface_vertices(unstruct_mesh* mesh, const element_selector* selector);
// The second half alone: surface vertices on a family border that a model curve can take become
// curve vertices, the bars rerouted through them.
void snap_family_border_vertices(unstruct_mesh* mesh, const element_selector* selector);

}  // namespace gridbrick
