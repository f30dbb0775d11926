// The writing half of the domain-file library: nodes, element sections, domain records with their
// data, and the finishing pass at close that rewrites the domain records and the header.
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "mesh/domain_file.h"
#include "mesh/domain_file_internal.h"

namespace gridbrick {

using namespace df_detail;

namespace {

// Lays a mesh file out front to back through one stream per handle: header, node records, element
// records, section table, then named domain records each followed by its data. The append calls
// keep running totals in the shared df_file entry, and those totals give the next node number,
// element number and section offset. An unstructured file takes its nodes first, then its
// elements, then its domains, because adding the first domain writes the section table and ends
// the element part. Domain records may go out with provisional fields, since finish_file later
// walks over them and rewrites them in place, with the header last.
constexpr int64_t k_two32 = int64_t{1} << 32;

// Admits STATE_WRITE only, so a file open for modification is refused here although begin_domain
// accepts it. The caller supplies the message for a wrong file type, so that the error text names
// the operation that was asked for.
df_file* writable_unstructured(df_handle h, const char* type_message) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  if (f->state != STATE_WRITE) {
    set_error("file not open for writing");
    return nullptr;
  }
  if (f->domain_type != UNSTRUCTURED_FILE) {
    set_error("%s", type_message);
    return nullptr;
  }
  return f;
}

bool write_bytes(df_file* f, const void* buf, std::size_t n, const char* step) {
  // An empty buffer counts as written, so buf may be null when n is 0.
  if (n == 0) return true;
  if (std::fwrite(buf, 1, n, f->fp) != n) {
    set_errno_error(step);
    return false;
  }
  return true;
}

// Fills the fixed 60 bytes: name length at 0, eleven extents at 4 to 47, then type, first and last
// at 48, 52 and 56. The name itself is not part of them. A change to this layout has to keep the
// length, because finish_file writes the records over the earlier ones.
void encode_domain(const df_domain& d, unsigned char* raw) {
  store_i32(raw, static_cast<int32_t>(d.name.size()));
  for (int k = 0; k < 11; ++k) store_i32(raw + 4 + 4 * k, d.extent[k]);
  store_i32(raw + 48, d.type);
  store_i32(raw + 52, d.first);
  store_i32(raw + 56, d.last);
}

// Writes a domain record and its name at the stream position.
bool write_domain_record(df_file* f, const df_domain& d) {
  unsigned char raw[DOMAIN_RECORD_BYTES];
  encode_domain(d, raw);
  if (std::fwrite(raw, 1, DOMAIN_RECORD_BYTES, f->fp) != DOMAIN_RECORD_BYTES) {
    set_error("error writing domain: %s", std::strerror(errno));
    return false;
  }
  // The name goes out without a terminator; the length at the head of the record tells a reader
  // where it ends and the data begins.
  if (!d.name.empty() && std::fwrite(d.name.data(), 1, d.name.size(), f->fp) != d.name.size()) {
    set_error("error writing name '%s': %s", d.name.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Works because write_sections sets addenda_offset to a position behind the 40-byte header, which
// can't be 0, and sets it only after the table has been written.
bool sections_written(const df_file* f) { return f->addenda_offset != 0; }

// Appends a new domain record to the entry and positions the stream where its record goes.
// Answers its index or -1.
int begin_domain(df_file* f, const char* name) {
  // These checks come before anything is written or appended, so a refused name leaves both the
  // file and the domain list as they were.
  if (!name || !*name) {
    set_error("null domain name");
    return -1;
  }
  if (std::strlen(name) > static_cast<std::size_t>(MAX_DOMAIN_NAME)) {
    set_error("name too long for secondary domain");
    return -1;
  }
  if (f->domains.size() >= static_cast<std::size_t>(MAX_DOMAIN_RECORDS)) {
    set_error("too many domain records");
    return -1;
  }
  if (f->state == STATE_WRITE) {
    // The first domain of an unstructured file closes the element part: the section table goes out
    // here, and the domain record follows directly behind it.
    if (f->domain_type == UNSTRUCTURED_FILE && !sections_written(f) && !write_sections(f)) return -1;
  } else if (f->state == STATE_MODIFY) {
    // A file open for modification may have been read from in between, so the stream can stand
    // anywhere; new domains go at the end of the file.
    if (fseeko(f->fp, 0, SEEK_END) != 0) {
      set_errno_error("error seeking");
      return -1;
    }
  } else {
    set_error("unknown mode");
    return -1;
  }
  df_domain d;
  d.name = name;
  // Growing the vector can move its elements, which invalidates references to earlier domains.
  // That is why the index is answered and callers look the entry up afterwards.
  f->domains.push_back(std::move(d));
  return static_cast<int>(f->domains.size()) - 1;
}

// Writes the new record, then records where its data begins.
bool place_domain(df_file* f, df_domain& d) {
  // The record takes whatever fields d holds now. Fields set later reach the file when finish_file
  // rewrites the record, but the name must already be final, since its length fixes where the data
  // starts.
  if (!write_domain_record(f, d)) return false;
  const int64_t here = tell(f);
  if (here < 0) return false;
  d.data_offset = here;
  return true;
}

}  // namespace

namespace df_detail {

// The caller must have moved the stream to offset 0. Offsets are split into a low 32-bit word of
// their own and, in version 4, high bits that share a word with a two-bit field.
bool write_header(df_file* f, const char* step) {
  const bool unstructured = f->domain_type == UNSTRUCTURED_FILE || f->domain_type == 3;
  // The section offset counts only for unstructured files, since other types use that header word
  // for w[2].
  const bool big = f->addenda_offset >= k_two32 || (unstructured && f->section_offset >= k_two32);
  if (big) f->version = 4;
  unsigned char raw[HEADER_BYTES];
  int32_t w2 = f->domain_type & 3;
  int32_t w3 = f->reserved & 3;
  if (big) {
    // The high half sits above the two type bits. For an unstructured file with addenda_offset
    // 5368709120, which is 4294967296 + 1073741824, the high half is 1, so w2 becomes 2 | (1 << 2)
    // = 6 and the low word holds 1073741824.
    w2 |= static_cast<int32_t>(static_cast<uint32_t>(f->addenda_offset >> 32) << 2);
    if (unstructured) w3 |= static_cast<int32_t>(static_cast<uint32_t>(f->section_offset >> 32) << 2);
  }
  store_i32(raw, f->version);
  store_i32(raw + 4, static_cast<int32_t>(f->mtime));
  store_i32(raw + 8, w2);
  store_i32(raw + 12, w3);
  store_i32(raw + 16, static_cast<int32_t>(f->domains.size()));
  store_i32(raw + 20, static_cast<int32_t>(static_cast<uint32_t>(f->addenda_offset)));
  if (unstructured) {
    store_i32(raw + 24, f->w[0]);
    // The count comes from the vector itself, so w[1] need not be kept up to date while sections
    // are being added.
    store_i32(raw + 28, static_cast<int32_t>(f->sections.size()));
    store_i32(raw + 32, static_cast<int32_t>(static_cast<uint32_t>(f->section_offset)));
    store_i32(raw + 36, 0);
  } else {
    for (int k = 0; k < 4; ++k) store_i32(raw + 24 + 4 * k, f->w[k]);
  }
  if (std::fwrite(raw, 1, HEADER_BYTES, f->fp) != HEADER_BYTES) {
    set_error("%s: %s", step, std::strerror(errno));
    return false;
  }
  return true;
}

bool write_sections(df_file* f) {
  const int64_t pos = tell(f);
  if (pos < 0) return false;
  // The table must start exactly where the nodes and elements end. A mismatch means that the
  // running totals and the bytes written disagree, and every offset derived from them would be
  // wrong.
  if (pos != computed_section_offset(f)) {
    set_error("internal error in df_write_sections");
    return false;
  }
  std::vector<int> pairs;
  pairs.reserve(2 * f->sections.size());
  for (const df_section& s : f->sections) {
    pairs.push_back(s.type);
    pairs.push_back(s.count);
  }
  if (!write_be(f->fp, pairs.data(), 4, pairs.size())) {
    set_errno_error("writing section header");
    return false;
  }
  // Both offsets are set only after the write has succeeded. With 10 nodes and 2 four-node
  // elements the table starts at 40 + 280 + 48 = 368, and one section of 8 bytes puts the first
  // domain record at 376.
  f->section_offset = pos;
  f->addenda_offset = pos + 8 * static_cast<int64_t>(f->sections.size());
  return true;
}

// Settles addenda_offset for the file type, then goes through the domains from there, and writes
// the header last because it needs that offset and the number of domains.
bool finish_file(df_file* f) {
  switch (f->domain_type) {
    case UNSTRUCTURED_FILE:
      if (f->state == STATE_WRITE) {
        // Reached when no domain was added, since begin_domain would otherwise have written the
        // table already.
        if (!sections_written(f)) {
          if (!seek_to(f, computed_section_offset(f), "error seeking")) return false;
          if (!write_sections(f)) return false;
        }
      } else {
        f->section_offset = computed_section_offset(f);
      }
      break;
    case STRUCTURED_FILE: {
      if (f->domains.empty()) {
        set_error("principal domain not defined");
        return false;
      }
      // The product is taken in 64 bits and must equal the nodes written, because the start of the
      // domain records is computed from it and not read from the stream.
      const int64_t nodes = int64_t{f->w[0]} * f->w[1] * f->w[2];
      if (f->nodes_written != nodes) {
        set_error("the number of nodes written is incorrect");
        return false;
      }
      f->addenda_offset = HEADER_BYTES + 28 * nodes;
      break;
    }
    case GRID_FILE: {
      if (f->nodes_written != 3) {
        set_error("stations not all written");
        return false;
      }
      // The three values follow the stations as 16-bit items, so the domain records begin wherever
      // the stream stands after them.
      const uint16_t tv[3] = {static_cast<uint16_t>(f->w[1]), static_cast<uint16_t>(f->w[2]),
                              static_cast<uint16_t>(f->w[3])};
      if (!write_be(f->fp, tv, 2, 3)) {
        set_error("couldn't write terminal volume");
        return false;
      }
      const int64_t here = tell(f);
      if (here < 0) return false;
      f->addenda_offset = here;
      break;
    }
    default:
      set_error("unknown domain type in df_close_write");
      return false;
  }
  if (fseeko(f->fp, f->addenda_offset, SEEK_SET) != 0) {
    set_error("error seeking to addenda offset\n");
    return false;
  }
  // Each record is rewritten over its earlier self, then its data is stepped over to reach the
  // next one. This holds only while the list is in file order and every skip equals the bytes of
  // data behind that record.
  for (const df_domain& d : f->domains) {
    if (!write_domain_record(f, d)) return false;
    int64_t skip = 0;
    const char* step = nullptr;
    switch (d.type) {
      case EXPLICIT_DOMAIN:
        // For an explicit list, first holds the number of members, so 3 members mean a skip of 12
        // bytes.
        skip = 4 * int64_t{d.first};
        step = "error seeking to list of element numebrs";
        break;
      case REAL_RESULTS:
      case DOUBLE_RESULTS: {
        if (f->domain_type == GRID_FILE) {
          set_error("unknown type");
          return false;
        }
        skip = result_value_count(f, d) * (d.type == REAL_RESULTS ? 4 : 8);
        step = "error seeking";
        break;
      }
      case STRING_DOMAIN:
        skip = d.first;
        step = "error seeking to string domain";
        break;
      default:
        // Range and family records carry no data, so the next record follows the name directly.
        break;
    }
    if (skip > 0 && fseeko(f->fp, skip, SEEK_CUR) != 0) {
      set_errno_error(step);
      return false;
    }
  }
  // The time is cut to its low 32 bits, the width of the header field.
  f->mtime = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  if (fseeko(f->fp, 0, SEEK_SET) != 0) {
    set_errno_error("error seeking on domain file");
    return false;
  }
  return write_header(f, "error setting last modified");
}

}  // namespace df_detail

// ---- nodes and elements ------------------------------------------------------------------------

namespace {

// The file open for writing nodes, count more of them, or null with the error set.
df_file* node_write_start(df_handle h, int count) {
  df_file* f = writable_unstructured(h, "df_unstruct_write_nodes called on non-structured domain");
  if (!f) return nullptr;
  // Element records start right behind the last node, and element numbers count on from the node
  // total. Another node after the first section would land among the elements and shift their
  // numbers.
  if (!f->sections.empty()) {
    set_error("cannot write nodes after having written elements");
    return nullptr;
  }
  // Summed in 64 bits so that the check itself can't overflow; the total has to stay an int
  // because w[0] is one.
  if (count < 0 || int64_t{f->w[0]} + count > std::numeric_limits<int>::max()) {
    set_error("node count out of range");
    return nullptr;
  }
  return f;
}

// The file open for writing count elements of the type, its section opened or continued, and
// the file-wide number of the first of them in *first; null with the error set.
df_file* element_write_start(df_handle h, int count, int type, int64_t* first) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  if (f->domain_type != UNSTRUCTURED_FILE) {
    set_error("df_write_elements called for non-unstructed domain");
    return nullptr;
  }
  if (f->state != STATE_WRITE) {
    set_error("file not open for writing");
    return nullptr;
  }
  // The first domain has put the section table and its own record behind the elements, so there is
  // no room left to extend them.
  if (!f->domains.empty()) {
    set_error("cannot write elements after creating domains");
    return nullptr;
  }
  if (type < 0 || type >= DF_N_ELEMENT_TYPES) {
    set_error("element type out of range");
    return nullptr;
  }
  *first = int64_t{f->w[0]} + f->elements_total;
  // File-wide numbers count the nodes first and start at 0: with 10 nodes and 2 elements already
  // written, the next element is number 12, while its ordinal is 3. The end of the new range must
  // still fit an int.
  if (count < 0 || *first + count > std::numeric_limits<int>::max()) {
    set_error("element count out of range");
    return nullptr;
  }
  // Calls in a row with the same type extend one section; a change of type opens a new one, even
  // if that type occurred earlier. Its offset is the header, 28 bytes for each node and all
  // element bytes so far.
  if (f->sections.empty() || f->sections.back().type != type)
    f->sections.push_back({type, 0, *first, HEADER_BYTES + int64_t{f->w[0]} * 28 + f->element_bytes});
  return f;
}

// To be called only after the records have been written, so that a failed write leaves the totals
// alone. Here words counts the ordinal and family as well as the nodes: 2 four-node elements add 2
// * 4 * 6 = 48 bytes.
void element_write_end(df_file* f, int count, std::size_t words) {
  f->sections.back().count += count;
  f->elements_total += count;
  f->element_bytes += int64_t{count} * 4 * static_cast<int64_t>(words);
}

}  // namespace

// The answer moves only when nodes are written. A caller that encodes several chunks before
// handing them over has to add the counts of the earlier chunks itself.
int df_next_node_number(df_handle h) {
  const df_file* f = writable_unstructured(h, "df_next_node_number called on non-structured domain");
  return f ? f->w[0] + 1 : -1;
}

// Ordinals run on through all sections and do not restart when the element type changes.
int df_next_element_ordinal(df_handle h) {
  const df_file* f = writable_unstructured(h, "df_next_element_ordinal called on non-structured domain");
  return f ? static_cast<int>(f->elements_total) + 1 : -1;
}

int df_write_encoded_nodes(df_handle h, int count, const unsigned char* records) {
  df_file* f = node_write_start(h, count);
  if (!f) return -1;
  // The records go out as they are, so the numbers encoded in them must already continue from
  // df_next_node_number.
  if (!write_bytes(f, records, static_cast<std::size_t>(count) * DF_NODE_RECORD_BYTES, "writing node locations to file"))
    return -1;
  f->w[0] += count;
  return 0;
}

int df_write_encoded_elements(df_handle h, int count, const unsigned char* records, int type) {
  int64_t first = 0;
  df_file* f = element_write_start(h, count, type, &first);
  if (!f) return -1;
  // Each record is one word for the ordinal, one for the family and one per node, which must match
  // the n_nodes the caller encoded with.
  const std::size_t words = static_cast<std::size_t>(df_sizeof_element(type) + 2);
  if (!write_bytes(f, records, 4 * words * static_cast<std::size_t>(count), "writing element")) return -1;
  element_write_end(f, count, words);
  return static_cast<int>(first);
}

int df_unstruct_write_nodes(df_handle h, int count, const double* xyz, const int* numbers) {
  df_file* f = node_write_start(h, count);
  if (!f) return -1;
  // Records are packed into a stack buffer of 2048 * 28 = 57344 bytes, so a large write needs
  // neither a heap block nor a stdio call per node.
  constexpr int chunk = 2048;
  unsigned char buf[chunk * 28];
  for (int at = 0; at < count; at += chunk) {
    const int c = std::min(chunk, count - at);
    unsigned char* p = buf;
    for (int k = 0; k < c; ++k, p += 28) {
      const std::size_t j = static_cast<std::size_t>(at + k);
      store_f64(p, xyz[3 * j]);
      store_f64(p + 8, xyz[3 * j + 1]);
      store_f64(p + 16, xyz[3 * j + 2]);
      // w[0] stays fixed until the loop is done, so the chunk start has to be added. With 10 nodes
      // already in the file, the first new node gets 11 and the one at index 2048 gets 10 + 2048 +
      // 0 + 1 = 2059. Numbers passed in by the caller are written unchanged.
      store_i32(p + 24, numbers ? numbers[j] : f->w[0] + at + k + 1);
    }
    if (!write_bytes(f, buf, static_cast<std::size_t>(c) * 28, "writing node locations to file"))
      return -1;
  }
  f->w[0] += count;
  return 0;
}

int df_write_nodes(df_handle h, int count, const double* xyz) {
  return df_unstruct_write_nodes(h, count, xyz, nullptr);
}

int df_write_elements(df_handle h, int count, const int* records, int with_numbers, int type) {
  int64_t first = 0;
  df_file* f = element_write_start(h, count, type, &first);
  if (!f) return -1;
  const int n = df_sizeof_element(type);
  const std::size_t words = static_cast<std::size_t>(n + 2);
  // With numbers, a caller's record is already the full n + 2 words (ordinal, family, nodes) and
  // the whole array goes out in one call.
  if (with_numbers) {
    if (!write_be(f->fp, records, 4, words * static_cast<std::size_t>(count))) {
      set_errno_error("writing element");
      return -1;
    }
  } else {
    constexpr int chunk_words = 1 << 14;
    // An eight-node element takes 10 words, so 16384 / 10 gives 1638 elements per chunk. The lower
    // bound of 1 keeps the loop moving forward.
    const int per_chunk = std::max<int>(1, chunk_words / static_cast<int>(words));
    std::vector<int> buf(static_cast<std::size_t>(per_chunk) * words);
    int ordinal = static_cast<int>(f->elements_total) + 1;
    const int* src = records;
    for (int at = 0; at < count; at += per_chunk) {
      const int c = std::min(per_chunk, count - at);
      int* dst = buf.data();
      // The source has no ordinal and so advances one word less per element than the destination:
      // 9 against 10 for eight nodes. Neither src nor ordinal is reset between chunks.
      for (int k = 0; k < c; ++k, dst += words, src += n + 1) {
        dst[0] = ordinal++;
        std::memcpy(dst + 1, src, static_cast<std::size_t>(n + 1) * sizeof(int));
      }
      if (!write_be(f->fp, buf.data(), 4, static_cast<std::size_t>(c) * words)) {
        set_errno_error("writing element");
        return -1;
      }
    }
  }
  element_write_end(f, count, words);
  return static_cast<int>(first);
}

int df_write_element_block(df_handle h, int count, const int* records, int type) {
  return df_write_elements(h, count, records, 0, type);
}

// ---- domains -----------------------------------------------------------------------------------

int df_add_domain(df_handle h, const char* name, int dim, int first, int last) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (dim < -1 || dim > 3) {
    set_error("dimension out of range");
    return -1;
  }
  const int i = begin_domain(f, name);
  if (i < 0) return -1;
  df_domain& d = f->domains[static_cast<std::size_t>(i)];
  // The record is written before its type, range and dimension are filled in; it only reserves the
  // space, and finish_file puts the real values there.
  if (!place_domain(f, d)) return -1;
  // A last more than one below first asks for an explicit list. So 0 .. -1 is an empty range,
  // while 0 .. -2 opens a list that df_add_domain_members can fill. The 64-bit sum keeps last + 1
  // from overflowing.
  if (int64_t{last} + 1 < first) {
    d.type = EXPLICIT_DOMAIN;
    d.first = 0;
    d.last = 0;
  } else {
    d.type = RANGE_DOMAIN;
    d.first = first;
    d.last = last;
  }
  d.extent[0] = dim;
  return i;
}

int df_add_domain_members(df_handle h, int i, int count, const int* members) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (i < 0 || i >= static_cast<int>(f->domains.size())) {
    set_error("domain number out of range");
    return -1;
  }
  // Members are appended at the end of the file, directly behind the list so far. Once another
  // domain follows, there is no room for the older list to grow.
  if (i != static_cast<int>(f->domains.size()) - 1) {
    set_error("can only add members to most recent domain");
    return -1;
  }
  df_domain& d = f->domains[static_cast<std::size_t>(i)];
  if (d.type != EXPLICIT_DOMAIN) {
    set_error("domain is not an explicit list");
    return -1;
  }
  if (f->state != STATE_WRITE && f->state != STATE_MODIFY) {
    set_error("unknown mode");
    return -1;
  }
  if (count < 0 || int64_t{d.first} + count > std::numeric_limits<int>::max()) {
    set_error("member count out of range");
    return -1;
  }
  if (!write_be(f->fp, members, 4, static_cast<std::size_t>(count))) {
    set_errno_error("writing domain members to list");
    return -1;
  }
  // For an explicit list, first is the member count. It changes in memory only, and the record in
  // the file gets the total when the file is finished.
  d.first += count;
  return 0;
}

int df_add_string_domain(df_handle h, const char* name, const char* text) {
  df_file* f = get_file(h);
  if (!f) return -1;
  const std::size_t len = text ? std::strlen(text) : 0;
  if (len > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    set_error("string too long");
    return -1;
  }
  const int i = begin_domain(f, name);
  if (i < 0) return -1;
  df_domain& d = f->domains[static_cast<std::size_t>(i)];
  d.type = STRING_DOMAIN;
  // The type and length are set before place_domain, and the length is what finish_file skips by.
  // The text is stored without a terminator, and a null text becomes a string of length 0.
  d.first = static_cast<int>(len);
  if (text) d.text = text;
  if (!place_domain(f, d)) return -1;
  return write_bytes(f, d.text.data(), len, "writing string") ? i : -1;
}

int df_write_results(df_handle h, const char* name, int first, int last, int type, const void* values) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (type != REAL_RESULTS && type != DOUBLE_RESULTS) {
    set_error("type must be one of REAL_RESULTS or DOUBLE_RESULTS");
    return -1;
  }
  // The closing pass counts the values of a structured file from extents that nothing here sets.
  if (f->domain_type != UNSTRUCTURED_FILE) {
    set_error("df_write_results called on non-unstructured domain");
    return -1;
  }
  // Both ends are included: 5 .. 9 holds 5 values, which take 20 bytes as REAL_RESULTS or 40 as
  // DOUBLE_RESULTS. A last one below first gives 0 values and is accepted; anything lower is
  // refused before a record is created.
  const int64_t n = int64_t{last} - first + 1;
  if (n < 0) {
    set_error("results range %d .. %d is reversed", first, last);
    return -1;
  }
  const int i = begin_domain(f, name);
  if (i < 0) return -1;
  df_domain& d = f->domains[static_cast<std::size_t>(i)];
  d.type = type;
  d.first = first;
  d.last = last;
  if (!place_domain(f, d)) return -1;
  if (!write_be(f->fp, values, type == REAL_RESULTS ? 4 : 8, static_cast<std::size_t>(n))) {
    set_errno_error("writing results to file");
    return -1;
  }
  return i;
}

namespace {

int add_family_record(df_file* f, const char* name, int pid) {
  const int i = begin_domain(f, name);
  if (i < 0) return -1;
  df_domain& d = f->domains[static_cast<std::size_t>(i)];
  d.type = FAMILY_PID;
  // The pid is kept in the field that holds the first number of a range or the length of a list in
  // other domain types, so its meaning depends on the type.
  d.first = pid;
  return place_domain(f, d) ? i : -1;
}

}  // namespace

int df_add_family(df_handle h, const char* name, int pid) {
  df_file* f = get_file(h);
  if (!f) return -1;
  // The comparison ignores case. The null test protects strcasecmp; a null name is then refused by
  // begin_domain.
  if (name && pid != 0 && (strcasecmp(name, "ORFN") == 0 || strcasecmp(name, "VORFN") == 0)) {
    set_error("cannot set ORFN or VORFN to other than 0");
    return -1;
  }
  // This scans all domains, so adding many families one at a time costs quadratic time.
  for (const df_domain& d : f->domains)
    if (d.type == FAMILY_PID && d.first == pid) {
      set_error("pid already identified with a name");
      return -1;
    }
  return add_family_record(f, name, pid);
}

// Adds the records without the pid and name checks of df_add_family, so the caller must pass pids
// that are distinct and not yet in the file. It stops at the first failure, and the families added
// before that stay.
int df_add_families(df_handle h, int n, const char* const* names, const int* pids) {
  df_file* f = get_file(h);
  if (!f) return -1;
  for (int k = 0; k < n; ++k)
    if (add_family_record(f, names[k], pids[k]) < 0) return -1;
  return 0;
}

// Adds one domain per dimension 0 to 3, in the cheapest form that fits, with nodes numbered from
// 0. For dims {0, 1, 1, 0}, dimension 0 becomes the list {0, 3}, dimension 1 the range 1 .. 2, and
// dimensions 2 and 3 empty ranges. A node with any other value goes into none of them.
int df_write_node_dimensions(df_handle h, const int16_t* dims) {
  df_file* f = get_file(h);
  if (!f) return -1;
  static const char* const names[4] = {"prescribed nodes", "curve nodes", "surface nodes",
                                       "volume nodes"};
  const int nodes = f->w[0];
  for (int d = 0; d < 4; ++d) {
    int count = 0, lo = -1, hi = -1;
    for (int k = 0; k < nodes; ++k)
      if (dims[k] == d) {
        if (count == 0) lo = k;
        hi = k;
        ++count;
      }
    if (count == 0) {
      if (df_add_domain(h, names[d], d, 0, -1) < 0) return -1;
    } else if (hi - lo + 1 == count) {
      if (df_add_domain(h, names[d], d, lo, hi) < 0) return -1;
    } else {
      // The range 0 .. -2 is how df_add_domain is asked for an explicit list, where 0 .. -1 above
      // gives an empty range.
      const int i = df_add_domain(h, names[d], d, 0, -2);
      if (i < 0) return -1;
      constexpr int chunk = 16384;
      std::vector<int> buf;
      buf.reserve(chunk);
      for (int k = lo; k <= hi; ++k) {
        if (dims[k] != d) continue;
        buf.push_back(k);
        if (static_cast<int>(buf.size()) == chunk) {
          if (df_add_domain_members(h, i, chunk, buf.data()) != 0) return -1;
          buf.clear();
        }
      }
      if (!buf.empty() && df_add_domain_members(h, i, static_cast<int>(buf.size()), buf.data()) != 0)
        return -1;
    }
  }
  return 0;
}

int df_add_coupling(df_handle h, const int coarse_dims[2], const int* coarse, const int fine_dims[2],
                    const int* fine) {
  df_file* f = writable_unstructured(h, "df_add_coupling called on non-unustructured domain");
  if (!f) return 1;
  // The products are checked in 64 bits here so that the int multiplications below, which give the
  // member counts, can't overflow.
  if (coarse_dims[0] < 0 || coarse_dims[1] < 0 || fine_dims[0] < 0 || fine_dims[1] < 0 ||
      int64_t{coarse_dims[0]} * coarse_dims[1] > std::numeric_limits<int>::max() ||
      int64_t{fine_dims[0]} * fine_dims[1] > std::numeric_limits<int>::max()) {
    set_error("coupling dimensions out of range");
    return 1;
  }
  // All couplings share one explicit list, created by the first call. As only the most recent
  // domain takes members, they must be added in a row, with no other domain in between.
  if (f->n_couplings < 0) {
    const int i = df_add_domain(h, "couplings", -1, 0, -2);
    if (i < 0) return 1;
    f = get_file(h);
    f->couplings_domain = i;
    f->n_couplings = 0;
  }
  // Each coupling is its four dimensions, then the coarse and the fine values. Coarse 2 x 3 with
  // fine 4 x 5 adds 4 + 6 + 20 = 30 members.
  const int head[4] = {coarse_dims[0], coarse_dims[1], fine_dims[0], fine_dims[1]};
  const int i = f->couplings_domain;
  if (df_add_domain_members(h, i, 4, head) != 0 ||
      df_add_domain_members(h, i, coarse_dims[0] * coarse_dims[1], coarse) != 0 ||
      df_add_domain_members(h, i, fine_dims[0] * fine_dims[1], fine) != 0)
    return 1;
  ++f->n_couplings;
  return 0;
}

int df_add_unstruct_coupling(df_handle h, int s0, const int* side0, int s1, const int* side1) {
  df_file* f = writable_unstructured(h, "df_add_unstruct_coupling called on non-unustructured domain");
  if (!f) return 1;
  // Each side entry is four ints, so the limit of a quarter of the int range keeps 4 * s0 and 4 *
  // s1 from overflowing.
  if (s0 < 0 || s1 < 0 || s0 > std::numeric_limits<int>::max() / 4 ||
      s1 > std::numeric_limits<int>::max() / 4) {
    set_error("coupling side count out of range");
    return 1;
  }
  if (f->n_ucouplings < 0) {
    const int i = df_add_domain(h, "unstruct_couplings", -1, 0, -2);
    if (i < 0) return 1;
    f = get_file(h);
    f->ucouplings_domain = i;
    f->n_ucouplings = 0;
  }
  // The two side counts come first so that a reader can find where each side ends: s0 = 2 and s1 =
  // 8 add 2 + 8 + 32 = 42 members. This list is separate from that of df_add_coupling, so all
  // couplings of one kind must be added before the first of the other.
  const int head[2] = {s0, s1};
  const int i = f->ucouplings_domain;
  if (df_add_domain_members(h, i, 2, head) != 0 || df_add_domain_members(h, i, 4 * s0, side0) != 0 ||
      df_add_domain_members(h, i, 4 * s1, side1) != 0)
    return 1;
  ++f->n_ucouplings;
  return 0;
}

}  // namespace gridbrick
