// Domain-file throughput: writes a block of n x n x n HEXA_8 (default 100: one million) to a
// domain file and reads it back into a new mesh, several times; prints the medians in MB/s.
//
//   bench_domain_io [n] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/staged_domain_file.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"

#include "../models/unit_block.h"

using namespace gridbrick;

namespace {

// Times a direct write, a staged write, a raw record read, a read into a fresh mesh and a bare
// store creation in each run, all from one block built beforehand. The order matters: both writes
// go to the same path, and both reads then take the file the staged writer put there. Each step
// adds one sample to its own vector, and the medians of these are set against the file size at the
// end. A failed write or read ends the program with status 1.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads every node and element record through the file library alone (no mesh store).
bool read_records(const std::string& path) {
  df_handle h = df_open(path.c_str(), DF_MODE_READ, 0);
  if (h < 0) return false;
  // Elements are numbered after the nodes, so the number of the first element is also the node
  // count.
  const int nodes = df_first_element(h);
  constexpr int chunk = 65536;
  std::vector<double> xyz(3 * static_cast<std::size_t>(chunk));
  std::vector<int> numbers(chunk);
  // The last call is cut to what remains: for n = 100 there are 101^3 = 1030301 nodes, read as 15
  // full chunks and one of 47261.
  for (int at = 0; at < nodes; at += chunk)
    if (df_unstruct_match_nodes(h, at, std::min(chunk, nodes - at), xyz.data(), numbers.data()) != 0) return false;
  std::vector<int> records(static_cast<std::size_t>(chunk) * 29);
  for (int s = 0; s < df_n_sections(h); ++s) {
    int first, last, type;
    (void)df_get_section(h, s, &first, &last, &type);
    // last is inclusive, hence the + 1 in the count; a section of 1000000 elements ends with a
    // chunk of 16960.
    for (int at = first; at <= last; at += chunk)
      if (df_read_elements(h, at, std::min(chunk, last - at + 1), records.data(), 1) != type) return false;
  }
  return df_close(h) == 0;
}

// Takes a copy, so sorting leaves the caller's samples in run order. The vector must not be empty,
// and an even count yields the upper middle sample: index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // atoi gives 0 for text that is no number, so such arguments end here too. At least one run is
  // needed for the medians to have a sample.
  if (n < 1 || n > 400 || runs < 1) {
    std::fprintf(stderr, "usage: %s [n (1..400)] [runs]\n", argv[0]);
    return 1;
  }
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/gb_bench_domain_io_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string path = std::string(tmpl) + "/block.dom";

  auto t0 = std::chrono::steady_clock::now();
  std_mesh* mesh = bench_models::unit_hexa_block(n);
  std::printf("block of %d hexahedra, %d nodes built in %.3f s\n", mesh->n_elements(HEXA_8), mesh->n_vertices(),
              seconds_since(t0));

  std::vector<double> write_s, staged_s, read_s, records_s, store_s;
  double mb = 0;
  for (int r = 0; r < runs; ++r) {
    t0 = std::chrono::steady_clock::now();
    df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    // The close is part of the condition, so its failure counts as a failed write and its time
    // falls inside the sample.
    if (h < 0 || !write_domain_file(mesh, h, nullptr, nullptr, 0, nullptr, 0, nullptr) || df_close(h) != 0) {
      std::fprintf(stderr, "write failed: %s\n", df_last_error());
      return 1;
    }
    write_s.push_back(seconds_since(t0));
    struct stat st;
    stat(path.c_str(), &st);
    // Megabytes here are 10^6 bytes. The size is taken after the close and outside the timed span,
    // and the last run's figure is the one used for the rates.
    mb = static_cast<double>(st.st_size) / 1e6;

    // The same write through the staged writer: a temporary beside the target, synced to the
    // disk and renamed over the earlier file.
    t0 = std::chrono::steady_clock::now();
    {
      staged_domain_file out;
      const df_handle hs = out.open(path.c_str());
      const bool ok = hs >= 0 && write_domain_file(mesh, hs, nullptr, nullptr, 0, nullptr, 0, nullptr);
      // commit is called in either case and is told through ok whether the open and the write
      // succeeded.
      if (out.commit(ok) != 0) {
        std::fprintf(stderr, "staged write failed: %s\n", out.error().c_str());
        return 1;
      }
    }
    staged_s.push_back(seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    if (!read_records(path)) {
      std::fprintf(stderr, "record read failed: %s\n", df_last_error());
      return 1;
    }
    records_s.push_back(seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    std_mesh* back = std_mesh_create();
    h = df_open(path.c_str(), DF_MODE_READ, 0);
    if (h < 0 || !read_domain_file(back, h, myprintf, 1, 0)) {
      std::fprintf(stderr, "read failed: %s\n", df_last_error());
      return 1;
    }
    (void)df_close(h);
    read_s.push_back(seconds_since(t0));
    // The comparison and the deletion of the mesh come after the sample is taken, so neither adds
    // to the read time.
    if (back->n_elements(HEXA_8) != mesh->n_elements(HEXA_8)) {
      std::fprintf(stderr, "read back %d hexahedra\n", back->n_elements(HEXA_8));
      return 1;
    }
    std_mesh_delete(back);

    // The store's bulk creation alone, the floor under any read into a std_mesh.
    t0 = std::chrono::steady_clock::now();
    std_mesh* bare = std_mesh_create();
    bare->set_initial_vertices(static_cast<std::size_t>(mesh->n_vertices()));
    bare->set_initial_elements(HEXA_8, static_cast<std::size_t>(mesh->n_elements(HEXA_8)), 1);
    store_s.push_back(seconds_since(t0));
    std_mesh_delete(bare);
    std::printf("run %d: write %.3f s, staged write %.3f s, records read %.3f s, mesh read %.3f s (store creation "
                "%.3f s)\n",
                r + 1, write_s.back(), staged_s.back(), records_s.back(), read_s.back(), store_s.back());
  }
  std::printf("file %.1f MB; median write (mesh to file) %.3f s = %.0f MB/s\n", mb, median(write_s),
              mb / median(write_s));
  std::printf("median staged write (synced, renamed over the earlier file) %.3f s = %.0f MB/s\n", median(staged_s),
              mb / median(staged_s));
  std::printf("median read of the records (file library only) %.3f s = %.0f MB/s\n", median(records_s),
              mb / median(records_s));
  std::printf("median read into a new std_mesh %.3f s = %.0f MB/s, of which the store's bulk creation %.3f s\n",
              median(read_s), mb / median(read_s), median(store_s));
  std_mesh_delete(mesh);
  // The file has to go first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(tmpl);
  return 0;
}
