// The model's point-like and small entities beside its surfaces: curves, prescribed points,
// coordinate systems, density polyhedra and thin cuts, held per model.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gridbrick {

struct pj_model;
struct curve_record;
struct sub_curve;
struct pre_point;
struct csystem;
struct density_poly;
struct density_tree_node;
struct solid_record;
struct lump_record;
struct shell_record;
struct subset_record;
struct unlinked_coedge_index;

struct thin_cut {
  int family[2];
};

struct model_entities {
  pj_model* owner = nullptr;
  std::vector<curve_record*> curves;  // slot array; null slots are deleted curves
  int n_live_curves = 0;
  std::unordered_map<std::string, int>* curve_names = nullptr;  // built on first lookup
  // Trees over the roots of the non-dormant curves' own trees, per family and model-wide; built
  // on demand and dropped on every change of the curve list or of a curve's size.
  sub_curve* model_curve_tree = nullptr;
  std::vector<sub_curve*> family_curve_trees;
  std::vector<pre_point*> pre_points;
  // The records of pre_points, for the question whether a pointer still is one (never read).
  std::unordered_set<const pre_point*> live_pre_points;
  std::unordered_map<std::string, int>* pre_point_names = nullptr;
  std::vector<csystem*> csystems;
  std::vector<density_poly*> density_polys;
  density_tree_node* density_tree = nullptr;
  std::vector<thin_cut> thin_cuts;
  // Family pairs between which no tetrahedra are made where they come close (smaller first; a
  // pair given twice is held twice, as it was written).
  std::vector<thin_cut> merge_pairs;
  // The grid definition of define_grid, set_grid_type and set_origin (not written back).
  std::vector<float> grid_stations[3];  // per direction i, j, k; empty = not defined
  int grid_type = 0;                    // 0 cartesian, 1 cylindrical, 3 slant
  int coarse_intersection = 0;
  float grid_origin[3] = {0, 0, 0};
  // Slot arrays of the volumes described by topology; null slots are deleted records.
  std::vector<solid_record*> solids;
  std::vector<lump_record*> lumps;
  std::vector<shell_record*> shells;
  // Named collections of entities, written back with the model.
  std::vector<subset_record*> subsets;
  // Coedges that name a curve they do not point at, by name; made on first use.
  unlinked_coedge_index* unlinked_coedges = nullptr;
};

// Entities of the current model; null without a model. With create, a model is made when none
// exists.
model_entities* pj_entities(int create = 0);
// Frees every entity of the given model (teardown of the model).
void pj_release_entities(pj_model* model);

}  // namespace gridbrick
