// The options the shared passes of the Cartesian mesher take from the run: what the initial grid,
// the refinement and fill, the conversion, the dual mesh and the fitting do differently from one
// road to another, named by what the pass does. A run fills them once, before the grid is laid,
// and the passes read them instead of asking which mode runs.
#pragma once

namespace gridbrick {

// How the start grid and its levels are laid over the model.
struct grid_options {
  // The mesh type is resolved from the box and the model, and the material volumes are set up
  // (off: the type stays as given and no volume is filled, as the wraps want).
  bool resolve_mesh_type = true;
  // The element type the road makes whatever was asked; -1: the asked or resolved one.
  int forced_mesh_type = -1;
  // The start cells are made (off: the road lays its own cells over the start grid).
  bool make_start_cells = true;
  // Without a size, the minimum size is the model's natural size (else a fraction of the box).
  bool min_size_from_natural_size = false;
  // A grid laid from stations (a grid file, keypoint splits) is the finest: it gets no level.
  bool stations_are_finest = false;
  // A uniform grid whose box comes from the model, with projection, gets 15% of margin.
  bool uniform_box_margin = false;
  // A level is added once the cells are 1% over the minimum size (else 25%; a grid of mesh type
  // 0 always takes 1%).
  bool tight_level_tolerance = false;
  // Without projection the level and the start divisions are fitted axis by axis.
  bool fit_axes_without_projection = false;
  // A box grown to the minimum size grows each axis by its aspect ratio, and only once the cells
  // fall below 0.7 of that size (else every axis by the largest cell, below the size itself).
  bool grow_box_per_axis = false;
  // A cylindrical grid from the axis makes wedges there (off: the cells' corners on the axis
  // stay apart, for a surface of quads smoothed off the axis afterwards).
  bool wedges_on_axis = true;

  bool operator==(const grid_options&) const = default;
};

// How the levels are refined and the cells classified.
struct refine_options {
  // The model's natural size sets the finest level and marks cells by proximity.
  bool natural_size_levels = true;
  // Uncut cells are split by the minimum size too (off: only the cut cells).
  bool split_uncut_cells_by_size = true;
  // Cells that no material seed reached lose their marks before a split.
  bool unmark_unreached_cells = false;
  // A coarse cell with a hanging face on the open side is split.
  bool split_at_open_hanging_faces = true;
  // Nodes between cells of more than two sizes are balanced (a dual needs it on a graded grid).
  bool balance_node_sizes = false;
  // The cut cells take the family most of their triangles have at the end.
  bool families_by_majority = false;

  bool operator==(const refine_options&) const = default;
};

// Which cells the conversion makes into elements and how it writes their walls.
struct conversion_options {
  // The elements are made at all (off: the road takes only the node table and the cells).
  bool make_elements = true;
  // The hexahedra are the uncut core: cells neither cut nor beside a cut one, each wall between
  // the core and the rest a quad of CARTFACES, and open one-cell quads of a flow grid marked.
  bool uncut_core = false;
  // The hexahedra are the marked cells (the live ones and the cut ones with every triangle on
  // the boundary), and the quads of a flow grid's box marked.
  bool marked_cells = false;
  // Walls between two materials are written.
  bool material_walls = true;
  // The hexahedra take the family of their cells.
  bool hexas_take_cell_family = false;
  // The hexahedra are coupled unless the run is conformal (else only when it is).
  bool couple_unless_conformal = false;
  // A wall quad turns so that its normal leaves the element it closes.
  bool walls_outward = true;
  // The node table outlives the conversion (later passes turn cells into hexahedra again).
  bool keep_node_table = false;
  // The tetra filler is asked to fill holes when the run asks it to.
  bool filler_fills_holes = true;

  bool operator==(const conversion_options&) const = default;
};

// How the dual mesh is made of the grid nodes.
struct dual_options {
  // The edge crossings of the surface are found before the dual vertices are placed.
  bool edge_crossings = true;
  // The dual mesh ends on the box planes of a Cartesian grid.
  bool meets_box = false;
  // Graded nodes get elements of their own: five- and six-cell nodes, and eight-cell nodes
  // whose dual vertices share a corner collapse.
  bool graded_node_duals = false;
  // A five-cell node's pyramid stands on the four cells that fill one side of the node, the fifth
  // its apex (else the base is the best-shaped quad of the five vertices).
  bool five_cell_pyramids_by_place = false;
  // A node of only cut cells gets an element from the uncut cell reached from it.
  bool duals_of_cut_nodes = false;
  // Dual vertices at one point become one vertex.
  bool share_coincident_vertices = false;
  // What the fold splits left folded is untangled while the cells still hold their vertices.
  bool untangle_after_splits = false;
  // Eight-cell node hexahedra keep the order of their cells (else the sign of the first corner
  // turns them); the passes after them untangle what folds.
  bool cell_order_hexas = false;
  // Duals of nodes with a cut cell get mark 1 unless the run is conformal.
  bool mark_wall_duals = false;

  bool operator==(const dual_options&) const = default;
};

// How vertices are projected to the model and relaxed.
struct fitting_options {
  // Vertices project to the whole model (no cut cell to search).
  bool project_to_whole_model = false;
  // Boundary vertices project to the surfaces of the families of their faces.
  bool fit_to_face_families = false;
  // The last two envelope iterations average the faces instead of fitting a plane.
  bool envelope_ends_by_face_mean = true;
  // Only marked vertices relax, boundary ones held by the BOUNDARY family.
  bool relax_marked_vertices = false;

  bool operator==(const fitting_options&) const = default;
};

struct core_options {
  // The cut cells become elements of their own (the plain Cartesian road): the pieces of their
  // splits stay cut cells, the sides' materials are set, wall quads take the nearest family.
  bool cut_cell_elements = true;
  // The road keeps one side of the walls also on a grid of type 0 (both sides): the fill paints
  // the unset cells and the elements take the volume family, not CUTCELL.
  bool one_sided_volume = false;
  grid_options grid;
  refine_options refine;
  conversion_options conversion;
  dual_options dual;
  fitting_options fitting;

  bool operator==(const core_options&) const = default;
};

}  // namespace gridbrick
