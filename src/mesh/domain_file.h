// The domain-file library: the binary, big-endian mesh file read and written through handles.
//
// Every operation answers 0 (or a count, an index, a handle or a type code) on success and -1 on
// failure, except where 1 is named; a failure leaves its reason in the last-error text, which the
// caller shows through df_last_error. The library prints nothing itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace gridbrick {

using df_handle = int;

// Domain (file) types of the header.
enum : int { GRID_FILE = 0, STRUCTURED_FILE = 1, UNSTRUCTURED_FILE = 2 };

// Types of the named domain records.
enum : int {
  RANGE_DOMAIN = 0,
  EXPLICIT_DOMAIN = 1,
  REAL_RESULTS = 2,
  DOUBLE_RESULTS = 3,
  FAMILY_PID = 4,
  STRING_DOMAIN = 5
};

// Modes of df_open.
enum : int { DF_MODE_READ = 0, DF_MODE_WRITE = 1, DF_MODE_MODIFY = 3 };

// Number of element type codes a file may name (0 .. 24).
inline constexpr int DF_N_ELEMENT_TYPES = 25;

// ---- handles, opening and closing -------------------------------------------------------------

const char* df_last_error();
df_handle df_open(const char* path, int mode, int type);
[[nodiscard]] int df_close(df_handle h);
// The path the handle was opened with (null for a bad handle); for messages.
const char* df_path(df_handle h);
// Number of streams the library holds open.
[[nodiscard]] int df_open_stream_count();

// ---- domains -----------------------------------------------------------------------------------

[[nodiscard]] int df_n_domains(df_handle h);
const char* df_domain_name(df_handle h, int i);  // null on failure
[[nodiscard]] int df_domain_type(df_handle h, int i);
[[nodiscard]] int df_file_type(df_handle h);
[[nodiscard]] int df_find_domain(df_handle h, const char* name);
[[nodiscard]] int df_get_range(df_handle h, int i, int* first, int* last);
[[nodiscard]] int df_domain_n_members(df_handle h, int i);
[[nodiscard]] int df_read_domain_members(df_handle h, int i, int start, int count, int* out);
const char* df_get_string(df_handle h, int i);  // null on failure; owned by the library
[[nodiscard]] int df_family_pid(df_handle h, const char* name);
// 0 and *name set, 1 ("no such family") when no record has the pid, -1 for a bad handle.
[[nodiscard]] int df_family_name(df_handle h, int pid, const char** name);
[[nodiscard]] int df_family_names(df_handle h, const char** names, int n);
[[nodiscard]] int df_mark_domain_members(df_handle h, int i, int16_t* values, int base, int n, int16_t value);
[[nodiscard]] int df_read_node_dimensions(df_handle h, int16_t* dims);

// ---- unstructured body -------------------------------------------------------------------------

[[nodiscard]] int df_first_element(df_handle h);
[[nodiscard]] int df_n_sections(df_handle h);
// 0, or 1 when s is out of range.
[[nodiscard]] int df_get_section(df_handle h, int s, int* first, int* last, int* type);
[[nodiscard]] int df_n_elements(df_handle h);
[[nodiscard]] int df_sizeof_element(int type);
const char* df_element_type_name(int type);
[[nodiscard]] int df_unstruct_match_nodes(df_handle h, int start, int count, double* xyz, int* numbers);
[[nodiscard]] int df_read_nodes(df_handle h, int start, int count, double* xyz);
// df_unstruct_match_nodes with the records decoded and checked on up to threads workers (xyz or
// numbers may be null); the same answers, values and error texts.
[[nodiscard]] int df_read_nodes_on_threads(df_handle h, int start, int count, double* xyz, int* numbers, int threads);
// Answers the section's type code.
[[nodiscard]] int df_read_elements(df_handle h, int first, int count, int* out, int with_numbers);
// df_read_elements with the words put in host order on up to threads workers.
[[nodiscard]] int df_read_elements_on_threads(df_handle h, int first, int count, int* out, int with_numbers,
                                              int threads);
[[nodiscard]] int df_read_element_block(df_handle h, int first, int count, int* out);
[[nodiscard]] int df_read_result_data(df_handle h, int i, void* out);
// Number of values a results domain holds (-1 on failure); lets callers size their buffers.
int64_t df_result_count(df_handle h, int i);

// ---- couplings (0, or 1 on failure) ------------------------------------------------------------

[[nodiscard]] int df_n_couplings(df_handle h, int* n);
[[nodiscard]] int df_n_unstruct_couplings(df_handle h, int* n);
[[nodiscard]] int df_get_n_couplings(df_handle h, int k, int coarse_dims[2], int fine_dims[2]);
[[nodiscard]] int df_get_coupling_coarse(df_handle h, int k, int* out);
[[nodiscard]] int df_get_coupling_fine(df_handle h, int k, int* out);
[[nodiscard]] int df_get_unstruct_coupling_size(df_handle h, int k, int side, int* count);
[[nodiscard]] int df_get_unstruct_coupling(df_handle h, int k, int side, int* out);

// ---- writing -----------------------------------------------------------------------------------

[[nodiscard]] int df_unstruct_write_nodes(df_handle h, int count, const double* xyz, const int* numbers);
[[nodiscard]] int df_write_nodes(df_handle h, int count, const double* xyz);
// Answers the file-wide number of the first element written.
[[nodiscard]] int df_write_elements(df_handle h, int count, const int* records, int with_numbers, int type);
[[nodiscard]] int df_write_element_block(df_handle h, int count, const int* records, int type);
[[nodiscard]] int df_add_domain(df_handle h, const char* name, int dim, int first, int last);
[[nodiscard]] int df_add_domain_members(df_handle h, int i, int count, const int* members);
[[nodiscard]] int df_add_string_domain(df_handle h, const char* name, const char* text);
[[nodiscard]] int df_write_results(df_handle h, const char* name, int first, int last, int type, const void* values);
[[nodiscard]] int df_add_family(df_handle h, const char* name, int pid);
[[nodiscard]] int df_add_families(df_handle h, int n, const char* const* names, const int* pids);
[[nodiscard]] int df_write_node_dimensions(df_handle h, const int16_t* dims);
// 0, or 1 on failure.
[[nodiscard]] int df_add_coupling(df_handle h, const int coarse_dims[2], const int* coarse, const int fine_dims[2],
                    const int* fine);
[[nodiscard]] int df_add_unstruct_coupling(df_handle h, int s0, const int* side0, int s1, const int* side1);

// ---- records encoded ahead -------------------------------------------------------------------
// A writer that formats its records on several threads encodes them into buffers of file bytes
// with these, chunk by chunk, and hands the buffers over in file order: the bytes are those that
// df_write_nodes and df_write_element_block would write for the same records.

// Bytes of one node record, and of one element record of a type with n_nodes nodes, as written.
inline constexpr int DF_NODE_RECORD_BYTES = 28;
constexpr int df_element_record_bytes(int n_nodes) { return 4 * (n_nodes + 2); }

namespace df_encoding {
inline void put_u32(unsigned char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void put_f64(unsigned char* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
}  // namespace df_encoding

// A node record: its position and its file number (df_next_node_number for the first node of a
// write, counting on by one).
inline void df_encode_node(unsigned char* out, const double xyz[3], int number) {
  df_encoding::put_f64(out, xyz[0]);
  df_encoding::put_f64(out + 8, xyz[1]);
  df_encoding::put_f64(out + 16, xyz[2]);
  df_encoding::put_u32(out + 24, static_cast<uint32_t>(number));
}
// An element record: its ordinal (df_next_element_ordinal for the first element of a write,
// counting on by one), its family and its n_nodes node numbers.
inline void df_encode_element(unsigned char* out, int ordinal, int family, const int* nodes, int n_nodes) {
  df_encoding::put_u32(out, static_cast<uint32_t>(ordinal));
  df_encoding::put_u32(out + 4, static_cast<uint32_t>(family));
  for (int k = 0; k < n_nodes; ++k) df_encoding::put_u32(out + 8 + 4 * k, static_cast<uint32_t>(nodes[k]));
}
// The number the next node written gets and the ordinal of the next element (both 1 for the
// first); -1 for a handle not open for writing.
[[nodiscard]] int df_next_node_number(df_handle h);
[[nodiscard]] int df_next_element_ordinal(df_handle h);
// df_write_nodes and df_write_element_block of records already encoded (count of them); the same
// checks and answers.
[[nodiscard]] int df_write_encoded_nodes(df_handle h, int count, const unsigned char* records);
[[nodiscard]] int df_write_encoded_elements(df_handle h, int count, const unsigned char* records, int type);

}  // namespace gridbrick
