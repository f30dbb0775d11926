// The model's record of coedges that carry a curve name but point at no curve (read before their
// curve, or left by a curve's deletion). The surfaces using a curve are found through it without a
// scan of every surface's loops.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace gridbrick {

struct coedge;
struct model_entities;

struct unlinked_coedge_index {
  // Candidates per name; an entry is checked on use and dropped once its coedge left that state.
  std::unordered_map<std::string, std::vector<coedge*>> by_name;
  std::unordered_map<const coedge*, std::string> name_of;
};

// Gives the coedge the name and records it while it points at no curve.
void coedge_set_curve_name(coedge& c, const std::string& name);
// Records the coedge in the current model's index when it points at no curve and carries a name
// (once; a coedge recorded under another name moves).
void coedge_index_name(coedge& c);
// Takes the coedge out of the index that holds it (a destroyed coedge).
void coedge_unindex_name(coedge& c);
// Appends the ids of the model's surfaces whose loops hold a coedge that names the curve, has no
// curve and is no vertex coedge (unsorted, possibly repeated).
void unlinked_coedge_surfaces(const char* name, std::vector<int>* ids);
// Frees the index of the entities; its coedges are no longer recorded anywhere.
void release_unlinked_coedge_index(model_entities* e);

}  // namespace gridbrick
