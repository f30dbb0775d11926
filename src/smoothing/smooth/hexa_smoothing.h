// Gradient node smoothing of hexahedral meshes: every vertex gets a direction that raises all of
// the worst hexahedra around it at once (finite differences of the corner measure, combined by
// the best common direction), harmful directions are frozen, and a line search finds the step,
// either per vertex or one common step for the whole mesh.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// What the gradient smoother needs of the Cartesian smoother above it. Entries the mesher has not
// filled do nothing; each is called with the record's context (the run that registered them).
struct hexa_smoothing_hooks {
  void* context = nullptr;
  // Relaxes the vertex by the factor (the Cartesian smoother's own node relaxation).
  void (*relax_vertex)(void* context, base_vertex* v, double factor) = nullptr;
  // Sets the Cartesian smoother's smoothing mode (it stays set for later users).
  void (*set_smoothing_mode)(void* context, int mode) = nullptr;
};
void set_hexa_smoothing_hooks(const hexa_smoothing_hooks& hooks);
// The record in force.
const hexa_smoothing_hooks& smoothing_hooks();

// Up to this many hexahedra around one vertex are smoothed; a vertex with more keeps its place.
inline constexpr int max_smoothing_hexas = 24;

// The vertex-wise variant: clears the marks of the hexahedra, sets up the quality queues and runs
// `passes` passes, each vertex with a non-zero mark searching its own step. metric 0 rates by the
// corner Jacobian ratio, 1 by the aspect value.
void hex_smooth_mesh(unstruct_mesh& mesh, int passes, int metric);
// The common-step variant: one step for all vertices per pass; prints "determinant improved from
// %f to %f (%f movement)".
void hex_aspect_smooth_mesh(unstruct_mesh& mesh, int passes, int metric);

// Rates the hexahedron from its current nodes: the queue's ratio and the cached aspect (negative
// when the hexahedron is inverted).
void refresh_hexa_queue_values(element* hexa);

// Constrains the gradients of a vertex to its model entity (dimension 1: the nearest curve's
// tangent; 2: the tangent plane of the surface at the point `length` along the longest gradient)
// and combines them: direction = length * s * D with D the best common direction and s the
// smallest g . D. False (direction zero) when a constrained gradient is zero or the model gives
// no curve or surface there.
bool combine_vertex_gradients(const base_vertex* v, int count, vec3f* gradients, float length, float direction[3]);
// The point on the vertex's model entity: dimension 1 the nearest curve, 2 the surfaces; others
// and points where the model has nothing stay as they are.
void project_to_vertex_entity(const base_vertex* v, float p[3]);

}  // namespace gridbrick
