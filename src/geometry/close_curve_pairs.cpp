// Close curve pairs by a box tree over the curves' boxes grown by the distance.
#include "geometry/close_curve_pairs.h"

#include <algorithm>

#include "geometry/curve_ops.h"
#include "geoprim/search_tree.h"

namespace gridbrick {

namespace {

// Finds close pairs by querying a box tree once per curve with that curve's box grown by t, then
// filtering the hits by true box distance. The tree holds pointers to these records, so the vector
// of boxes must not move once it is built.
struct curve_box {
  float mn[3], mx[3];
  int place;  // in the caller's list
};

void box_of(search_item item, float mn[3], float mx[3]) {
  const auto* b = static_cast<const curve_box*>(item);
  for (int k = 0; k < 3; ++k) mn[k] = b->mn[k], mx[k] = b->mx[k];
}

struct hits {
  std::vector<int> places;
};

void collect(search_item item, void* data) {
  static_cast<hits*>(data)->places.push_back(static_cast<const curve_box*>(item)->place);
}

float box_distance2(const curve_box& a, const curve_box& b) {
  float d2 = 0.0f;
  for (int k = 0; k < 3; ++k) {
    // At most one difference is positive; overlapping ranges give 0, and ranges 0 to 1 and 3 to 4
    // give 2.
    const float gap = std::max({0.0f, a.mn[k] - b.mx[k], b.mn[k] - a.mx[k]});
    d2 += gap * gap;
  }
  return d2;
}

}  // namespace

std::vector<curve_pair> close_curve_pairs(const std::vector<int>& curves, float t) {
  std::vector<curve_pair> out;
  std::vector<curve_box> boxes;
  boxes.reserve(curves.size());
  for (size_t i = 0; i < curves.size(); ++i) {
    curve_box b{};
    if (!pj_curve_bbox(curves[i], b.mn, b.mx)) continue;
    // The list position is kept because curves without a box are left out, which shifts the
    // indices in boxes.
    b.place = static_cast<int>(i);
    boxes.push_back(b);
  }
  if (boxes.size() < 2) return out;
  std::vector<search_item> items;
  items.reserve(boxes.size());
  for (curve_box& b : boxes) items.push_back(&b);
  search_tree tree;
  tree.build(static_cast<int>(items.size()), items.data(), &box_of);
  hits h;
  std::vector<const curve_box*> by_place(curves.size(), nullptr);
  for (const curve_box& b : boxes) by_place[static_cast<size_t>(b.place)] = &b;
  for (const curve_box& b : boxes) {
    const float lo[3] = {b.mn[0] - t, b.mn[1] - t, b.mn[2] - t}, hi[3] = {b.mx[0] + t, b.mx[1] + t, b.mx[2] + t};
    h.places.clear();
    tree.query(lo, hi, &collect, &h);
    std::sort(h.places.begin(), h.places.end());
    // p > b.place drops the curve itself and the mirrored pair. The distance test drops corner
    // hits: gaps of t along two axes are 1.41 t apart.
    for (int p : h.places)
      if (p > b.place && box_distance2(b, *by_place[static_cast<size_t>(p)]) <= t * t)
        out.push_back({curves[static_cast<size_t>(b.place)], curves[static_cast<size_t>(p)]});
  }
  return out;
}

}  // namespace gridbrick
