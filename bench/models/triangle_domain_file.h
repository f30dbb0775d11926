// Writes triangles with named families as an unstructured domain file of TRI_3 shells (through
// the staged writer), the surface input of gridbrick -uns: 0, or 1 after printing the reason.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/staged_domain_file.h"

namespace bench_models {

// family[t] numbers names from 1.
[[nodiscard]] inline int write_triangle_domain_file(const char* path, const std::vector<double>& xyz,
                                                    const std::vector<int>& tri, const std::vector<int>& family,
                                                    const std::vector<std::string>& names) {
  using namespace gridbrick;
  staged_domain_file out;
  const df_handle h = out.open(path, UNSTRUCTURED_FILE);
  if (h < 0) {
    std::fprintf(stderr, "%s: %s\n", path, out.error().c_str());
    return 1;
  }
  bool ok = df_write_nodes(h, int(xyz.size() / 3), xyz.data()) >= 0;
  std::vector<int> rec;
  rec.reserve(4 * family.size());
  for (std::size_t t = 0; t < family.size(); ++t) {
    rec.push_back(family[t]);
    rec.insert(rec.end(), tri.begin() + std::ptrdiff_t(3 * t), tri.begin() + std::ptrdiff_t(3 * t + 3));
  }
  ok = ok && df_write_element_block(h, int(family.size()), rec.data(), TRI_3) >= 0;
  for (std::size_t f = 0; ok && f < names.size(); ++f) ok = df_add_family(h, names[f].c_str(), int(f) + 1) >= 0;
  const std::string why = ok ? "" : df_last_error();
  if (out.commit(ok) != 0) {
    std::fprintf(stderr, "%s: %s\n", path, why.empty() ? out.error().c_str() : why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace bench_models
