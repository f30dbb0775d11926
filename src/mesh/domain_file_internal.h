// Private state of the domain-file library shared by its reading and writing halves: the open-file
// table, the last-error text and the big-endian transfer routines.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/domain_file.h"

namespace gridbrick::df_detail {

enum : int { STATE_READ = 0, STATE_WRITE = 1, STATE_CLOSED = 2, STATE_MODIFY = 3, STATE_ASIDE = 4 };

inline constexpr int HEADER_BYTES = 40;
inline constexpr int DOMAIN_RECORD_BYTES = 60;     // versions 3 and 4
inline constexpr int DOMAIN_RECORD_BYTES_V2 = 56;  // version 2
inline constexpr int MAX_DOMAIN_NAME = 10000;
inline constexpr int MAX_DOMAIN_RECORDS = 100000000;

struct df_domain {
  std::string name;
  std::string text;  // STRING_DOMAIN only
  int extent[11] = {};
  int type = 0;
  int first = 0;
  int last = 0;
  int64_t data_offset = 0;  // right behind the name
};

struct df_section {
  int type;
  int count;
  int64_t first;   // file-wide number of its first element
  int64_t offset;  // byte position of its first record
};

struct loaded_coupling {
  int dims[4] = {};        // c0 c1 f0 f1, or s0 s1 for an unstructured coupling
  std::vector<int> side0;  // coarse, or side 0
  std::vector<int> side1;  // fine, or side 1
};

struct df_file {
  int state = STATE_CLOSED;
  FILE* fp = nullptr;
  std::string path;
  int version = 3;
  uint32_t mtime = 0;
  int domain_type = UNSTRUCTURED_FILE;
  int reserved = 0;
  int64_t addenda_offset = 0;
  int w[4] = {};  // w6 .. w9; unstructured: nodes, sections (== sections.size()), -, 0
  std::vector<df_section> sections;
  int64_t section_offset = 0;
  std::vector<df_domain> domains;
  int64_t nodes_written = 0;
  int64_t file_size = 0;  // at opening, for the checks of outside input
  int64_t elements_total = 0;  // sum of the section counts
  int64_t element_bytes = 0;   // bytes of all element records
  // couplings: count (-1 until loaded or written), loaded records, index of the list being written
  int n_couplings = -1;
  std::vector<loaded_coupling> couplings;
  int couplings_domain = -1;
  int n_ucouplings = -1;
  std::vector<loaded_coupling> ucouplings;
  int ucouplings_domain = -1;
  int handle = -1;

  [[nodiscard]] int node_record_bytes() const { return version == 2 ? 24 : 28; }
  [[nodiscard]] int element_extra_words() const { return version == 2 ? 1 : 2; }
};

// ---- last-error text ----------------------------------------------------------------------------

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<step>: <system text> (errno <n>)"
void set_errno_error(const char* step);

// ---- table --------------------------------------------------------------------------------------

// The entry of an open handle (reopening one put aside), or null with the error set.
df_file* get_file(df_handle h);
// The entry of a handle whatever its state, or null.
df_file* raw_file(df_handle h);
void count_stream_opened();
void count_stream_closed();

// ---- streams ------------------------------------------------------------------------------------

// The stream position, or -1 with the error set.
int64_t tell(df_file* f);
// Moves the stream unless it is there already; false with the errno error of step set.
bool seek_to(df_file* f, int64_t pos, const char* step);

// Big-endian transfer of whole buffers: items of width 2, 4 or 8 bytes are converted between host
// and file order in one pass over the buffer; one stdio call per buffer. Each answers true when
// every byte moved.
bool read_be(FILE* fp, void* buf, std::size_t width, std::size_t count);
bool write_be(FILE* fp, const void* buf, std::size_t width, std::size_t count);

inline uint32_t bswap_if_little(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}
inline uint64_t bswap_if_little(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}
inline uint16_t bswap_if_little(uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}
inline int32_t load_i32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(bswap_if_little(v));
}
inline double load_f64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = bswap_if_little(v);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
inline void store_i32(unsigned char* p, int32_t x) {
  uint32_t v = bswap_if_little(static_cast<uint32_t>(x));
  std::memcpy(p, &v, 4);
}
inline void store_f64(unsigned char* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  v = bswap_if_little(v);
  std::memcpy(p, &v, 8);
}
// Converts count items of width bytes in place between host and big-endian order.
void swap_buffer(void* buf, std::size_t width, std::size_t count);

// Bytes of one domain record of f's version, without its name.
[[nodiscard]] int domain_record_bytes(const df_file* f);
// Number of result values a results domain holds in f (-1 for a grid file).
int64_t result_value_count(const df_file* f, const df_domain& d);
// Position of the section table in an unstructured file whose parts follow each other.
int64_t computed_section_offset(const df_file* f);
// Writes f's header at offset 0 (version 4 when an offset needs it); false with the error set.
bool write_header(df_file* f, const char* step);
// Writes the section table at the current position; false with the error set.
bool write_sections(df_file* f);
// Finishes a file open for writing or modification (rewrites domain records and the header).
bool finish_file(df_file* f);

}  // namespace gridbrick::df_detail
