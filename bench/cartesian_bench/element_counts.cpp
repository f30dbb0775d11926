// Prints the element counts by type of a domain file, for the benchmark scripts:
//   bench_element_counts FILE    ->  "HEXA_8 n" lines, then "total n"
#include <cstdio>
#include <map>

#include "mesh/domain_file.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_element_counts FILE\n");
    return 1;
  }
  const df_handle h = df_open(argv[1], DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], df_last_error());
    return 1;
  }
  std::map<int, long long> count;
  for (int s = 0; s < df_n_sections(h); ++s) {
    int first = 0, last = -1, type = -1;
    if (df_get_section(h, s, &first, &last, &type) != 0) break;
    count[type] += last - first + 1;
  }
  (void)df_close(h);
  long long total = 0;
  for (const auto& [type, n] : count) {
    std::printf("%s %lld\n", df_element_type_name(type), n);
    total += n;
  }
  std::printf("total %lld\n", total);
  return 0;
}
