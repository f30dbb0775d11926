// The domain-file library: the table of open files, the last-error text, big-endian transfer,
// opening (with the checks of a file that comes from outside), closing and every reading operation.
#include "mesh/domain_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "mesh/domain_file_internal.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

using namespace df_detail;

namespace {

// Reads domain files: a fixed header, a body of nodes and elements, and named domain records at an
// offset the header gives. Opening parses header, records and section table into one df_file
// entry, checking each claimed size against the real file size; the later operations look the
// entry up by handle, seek and read big-endian data. Handles are indices into one shared table,
// and a stream may be closed behind a handle and reopened at its next use. Failures go into one
// shared text, so a caller must read it before the next failing call overwrites it.
char g_last_error[2001] = "no domain error reported";
// Indexed by handle. Closed entries stay in place so that the other handles keep their meaning.
// Opening a file can move the entries and closing the last one clears them, so a df_file pointer
// or a string handed out from an entry must not be kept across df_open or df_close.
std::vector<df_file> g_files;
int g_open_streams = 0;
// The seed and its multiplier are both odd, so the wrapping product stays odd and can never settle
// at zero.
uint32_t g_aside_seed = 0x9e3779b7u;

// Node counts per element type code; 0 where a type has none.
constexpr int k_element_nodes[DF_N_ELEMENT_TYPES] = {0, 1, 2,  3, 4,  10, 8,  20, 3, 0,  6, 0, 6,
                                                     15, 4, 0, 8, 0, 5, 9, 27, 18, 14, 0, 13};
// Indexed by the same type code as k_element_nodes, so the two tables must stay in step: code 4 is
// TETRA_4 with 4 nodes, code 6 is HEXA_8 with 8.
const char* const k_element_names[DF_N_ELEMENT_TYPES] = {
    "MIXED",    "NODE",     "BAR_2",   "BAR_3",   "TETRA_4", "TETRA_10", "HEXA_8",
    "HEXA_20",  "TRI_3",    "TRI_3_X", "TRI_6",   "TRI_6_X", "PENTA_6",  "PENTA_15",
    "QUAD_4",   "QUAD_4_X", "QUAD_8",  "QUAD_8_X", "PYRA_5", "QUAD_9",   "HEXA_27",
    "PENTA_18", "PYRA_14",  "POLYGON", "PYRA_13"};

// Reusable scratch for chunked transfers; the library runs on one thread at a time.
std::vector<unsigned char>& scratch(std::size_t bytes) {
  // The buffer only grows and is shared by write_be and the single-threaded node read. Its content
  // lasts until the next user fills it, so no caller may hold data in it across a call that also
  // uses it.
  static std::vector<unsigned char> buf;
  if (buf.size() < bytes) buf.resize(bytes);
  return buf;
}

// A short read at the end of the file is no errno failure: say so, naming the file.
void set_read_error(df_file* f, const char* step) {
  if (std::ferror(f->fp))
    set_errno_error(step);
  else
    set_error("%s: unexpected end of file %s", step, f->path.c_str());
}

bool read_bytes(df_file* f, void* buf, std::size_t n, const char* step) {
  if (n == 0) return true;
  if (std::fread(buf, 1, n, f->fp) != n) {
    set_read_error(f, step);
    return false;
  }
  return true;
}

// A short read leaves out partly filled and still in file byte order, because the swap happens
// only once all the words have arrived.
bool read_ints(df_file* f, int* out, std::size_t count, const char* step) {
  if (count == 0) return true;
  if (!read_be(f->fp, out, 4, count)) {
    set_read_error(f, step);
    return false;
  }
  return true;
}

// Does nothing when the stream is already closed, which keeps the open-stream count right. The
// result of fclose is dropped here, so df_close, which has to report a failed flush, closes its
// stream itself.
void close_stream(df_file* f) {
  if (f->fp) {
    std::fclose(f->fp);
    f->fp = nullptr;
    count_stream_closed();
  }
}

// Before a new stream is opened: with more than 10 open, the stream of one file open for reading
// is closed and its entry put aside until its next use.
void put_one_aside() {
  if (g_open_streams <= 10 || g_files.empty()) return;
  g_aside_seed *= 0x9e3779b7u;
  const std::size_t n = g_files.size();
  const std::size_t start = g_aside_seed % n;
  // The scan starts at a pseudo-random entry and wraps round, so each entry is looked at once at
  // most. Files open for writing or modification are passed over, since get_file reopens a stream
  // read-only. If no entry is open for reading, nothing is closed and the count simply goes above
  // 10.
  for (std::size_t k = 0; k < n; ++k) {
    df_file& f = g_files[(start + k) % n];
    if (f.state == STATE_READ) {
      close_stream(&f);
      f.state = STATE_ASIDE;
      return;
    }
  }
}

// Answers -1 when fstat fails, which read_existing turns into an error before any size check uses
// the value.
int64_t file_size_of(FILE* fp) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Reads one domain record of f's version and type and leaves the stream behind its data.
// pos is the record's offset and is advanced past it.
bool read_domain(df_file* f, df_domain& d, int64_t& pos) {
  // Version 2 records are one word shorter, so the length depends on the version already read from
  // the header. It is checked against the file size before anything is read.
  const int rec = domain_record_bytes(f);
  unsigned char raw[DOMAIN_RECORD_BYTES];
  if (pos + rec > f->file_size || std::fread(raw, 1, rec, f->fp) != static_cast<std::size_t>(rec)) {
    set_error("reading domain");
    return false;
  }
  pos += rec;
  const int len = load_i32(raw);
  if (f->version == 2) {
    // A version 2 record has room for ten extent words before the type at byte 44, but only the
    // first is taken over unless the file is structured. The later versions have eleven, which
    // moves type, first and last on by four bytes.
    const int kept = f->domain_type == STRUCTURED_FILE ? 10 : 1;
    for (int k = 0; k < kept; ++k) d.extent[k] = load_i32(raw + 4 + 4 * k);
    d.type = load_i32(raw + 44);
    d.first = load_i32(raw + 48);
    d.last = load_i32(raw + 52);
  } else {
    for (int k = 0; k < 11; ++k) d.extent[k] = load_i32(raw + 4 + 4 * k);
    d.type = load_i32(raw + 48);
    d.first = load_i32(raw + 52);
    d.last = load_i32(raw + 56);
  }
  if (len > MAX_DOMAIN_NAME) {
    set_error("name too long for secondary domain");
    return false;
  }
  // The length comes from the file and sizes the allocation below, so it is bounded by the bytes
  // that are left first.
  if (len < 0 || pos + len > f->file_size) {
    set_error("%s: domain name of %d bytes runs past the end of the file", f->path.c_str(), len);
    return false;
  }
  d.name.assign(static_cast<std::size_t>(len), '\0');
  if (!read_bytes(f, d.name.data(), static_cast<std::size_t>(len), "reading domain name")) return false;
  pos += len;
  // The payload starts right behind the name. This offset is what later reads of members and
  // results seek to, so it must be taken before the payload is skipped.
  d.data_offset = pos;
  const int64_t left = f->file_size - pos;
  int64_t skip = 0;
  switch (d.type) {
    case EXPLICIT_DOMAIN:
      // In an explicit domain, first holds the number of members, not a member. The product is
      // formed in 64 bits: 600000000 members would be 2400000000 bytes, which no int can hold.
      if (d.first < 0 || 4 * static_cast<int64_t>(d.first) > left) {
        set_error("%s: domain \"%s\" claims %d members, more than the file holds", f->path.c_str(),
                  d.name.c_str(), d.first);
        return false;
      }
      skip = 4 * static_cast<int64_t>(d.first);
      if (fseeko(f->fp, skip, SEEK_CUR) != 0) {
        set_errno_error("error seeking to explicit domain");
        return false;
      }
      break;
    case REAL_RESULTS:
    case DOUBLE_RESULTS: {
      if (f->domain_type == GRID_FILE) {
        set_error("unknown type");
        return false;
      }
      const int64_t n = result_value_count(f, d);
      const int64_t width = d.type == REAL_RESULTS ? 4 : 8;
      // Dividing the remaining bytes by the width avoids multiplying an unchecked count. With 100
      // bytes left, 12 doubles pass because 100 / 8 is 12, and 13 are refused.
      if (n < 0 || n > left / width) {
        set_error("%s: results domain \"%s\" claims more values than the file holds", f->path.c_str(),
                  d.name.c_str());
        return false;
      }
      skip = n * width;
      if (fseeko(f->fp, skip, SEEK_CUR) != 0) {
        set_errno_error("error seeking");
        return false;
      }
      break;
    }
    case STRING_DOMAIN:
      if (d.first < 0 || d.first > left) {
        set_error("%s: string domain \"%s\" claims %d bytes, more than the file holds",
                  f->path.c_str(), d.name.c_str(), d.first);
        return false;
      }
      // Strings are the one payload loaded at opening, so df_get_string needs no file access
      // later. Members and results are only skipped here.
      d.text.assign(static_cast<std::size_t>(d.first), '\0');
      if (!read_bytes(f, d.text.data(), d.text.size(), "reading string value\n")) return false;
      skip = d.first;
      break;
    // The remaining types, ranges and family pids among them, keep everything in the record itself
    // and have no payload to skip.
    default:
      break;
  }
  pos += skip;
  return true;
}

// Reads and checks the header and the addenda of a file opened for reading or modification.
bool read_existing(df_file* f, int mode) {
  f->file_size = file_size_of(f->fp);
  if (f->file_size < 0) {
    set_errno_error("reading the file size");
    return false;
  }
  unsigned char raw[HEADER_BYTES];
  if (std::fread(raw, 1, HEADER_BYTES, f->fp) != HEADER_BYTES) {
    set_error("couldn't read domain header");
    return false;
  }
  int w[10];
  for (int k = 0; k < 10; ++k) w[k] = load_i32(raw + 4 * k);
  f->version = w[0];
  // Modification accepts version 3 alone, while reading accepts versions 2 to 4.
  if (mode == DF_MODE_MODIFY ? f->version != 3 : (f->version < 2 || f->version > 4)) {
    set_error("version mismatch");
    return false;
  }
  f->mtime = static_cast<uint32_t>(w[1]);
  const int ndomains = w[4];
  if (ndomains > MAX_DOMAIN_RECORDS) {
    set_error("this does not look like a domain file: too many domain records");
    return false;
  }
  // Only the low two bits carry the type. In version 4 the bits above them extend the addenda
  // offset, so the word must not be compared as a whole.
  f->domain_type = w[2] & 3;
  f->reserved = w[3] & 3;
  if (f->domain_type > 2) {
    set_error("unknown domain type");
    return false;
  }
  // The low halves go through uint32_t so that an offset of 2 GiB or more is not sign-extended
  // into a negative number.
  const int64_t low_addenda = static_cast<uint32_t>(w[5]);
  const int64_t low_sections = static_cast<uint32_t>(w[8]);
  f->addenda_offset = low_addenda;
  f->section_offset = low_sections;
  if (f->version >= 4) {
    // Adds the upper part of the offset in units of 4 GiB. A word of 6, for example, gives type 6
    // & 3 = 2 and an upper part of 6 >> 2 = 1, so 4294967296 is added to the low half.
    f->addenda_offset += static_cast<int64_t>(w[2] >> 2) * (int64_t{1} << 32);
    if (f->domain_type == UNSTRUCTURED_FILE)
      f->section_offset += static_cast<int64_t>(w[3] >> 2) * (int64_t{1} << 32);
  }
  // These four words depend on the file type: the node counts of a structured file in the first
  // three, or the node count and section count of an unstructured one in the first two.
  for (int k = 0; k < 4; ++k) f->w[k] = w[6 + k];
  const char* path = f->path.c_str();
  if (ndomains < 0) {
    set_error("%s: negative number of domain records (%d)", path, ndomains);
    return false;
  }
  if (f->addenda_offset < HEADER_BYTES || f->addenda_offset > f->file_size) {
    set_error("%s: addenda offset %lld lies outside the file of %lld bytes", path,
              static_cast<long long>(f->addenda_offset), static_cast<long long>(f->file_size));
    return false;
  }
  // Checked before the loop so that a false count cannot drive it. This covers the fixed part of
  // the records only; names and payloads are checked one by one in read_domain.
  if (static_cast<int64_t>(ndomains) * domain_record_bytes(f) > f->file_size - f->addenda_offset) {
    set_error("%s: %d domain records do not fit in the file", path, ndomains);
    return false;
  }
  if (fseeko(f->fp, f->addenda_offset, SEEK_SET) != 0) {
    set_errno_error("seeking to name section");
    return false;
  }
  // Tracks the stream position by arithmetic instead of asking the stream. It holds only while
  // read_domain advances it by exactly what it reads or skips.
  int64_t pos = f->addenda_offset;
  for (int k = 0; k < ndomains; ++k) {
    df_domain d;
    if (!read_domain(f, d, pos)) return false;
    f->domains.push_back(std::move(d));
  }
  if (f->domain_type == STRUCTURED_FILE) {
    if (f->version == 2) f->w[3] = 1;
    if (f->domains.empty()) {
      set_error("malformed domain file");
      return false;
    }
    if (f->w[0] < 0 || f->w[1] < 0 || f->w[2] < 0) {
      set_error("%s: negative node counts %d %d %d", path, f->w[0], f->w[1], f->w[2]);
      return false;
    }
    const int64_t fit = (f->file_size - HEADER_BYTES) / 28;
    const int64_t plane = int64_t{f->w[0]} * f->w[1];
    // Compares by division because the product of three ints can overflow even 64 bits. With room
    // for 100 nodes, a plane of 50 and a third count of 2 pass as 100, while a plane of 60 exceeds
    // 100 / 2 and becomes 101, which the next test refuses. A third count of 0 is taken first to
    // avoid dividing by zero.
    const int64_t nodes = f->w[2] == 0 || plane <= fit / f->w[2] ? plane * f->w[2] : fit + 1;
    if (nodes > fit) {
      set_error("%s: %lld nodes do not fit in the file", path, static_cast<long long>(nodes));
      return false;
    }
    if (mode == DF_MODE_MODIFY) f->nodes_written = nodes;
  } else if (f->domain_type == UNSTRUCTURED_FILE) {
    const int nodes = f->w[0];
    const int nsec = f->w[1];
    if (nodes < 0 || int64_t{nodes} * f->node_record_bytes() > f->file_size - HEADER_BYTES) {
      set_error("%s: node count %d does not fit in the file", path, nodes);
      return false;
    }
    // The subtraction on the right cannot go negative, because the offset has already been held
    // against the file size by the earlier conditions.
    if (nsec < 0 || f->section_offset < HEADER_BYTES ||
        f->section_offset > f->file_size || int64_t{nsec} * 8 > f->file_size - f->section_offset) {
      set_error("%s: section table (%d sections at offset %lld) lies outside the file", path, nsec,
                static_cast<long long>(f->section_offset));
      return false;
    }
    if (fseeko(f->fp, f->section_offset, SEEK_SET) != 0) {
      set_errno_error("seeking to section header");
      return false;
    }
    std::vector<int> pairs(2 * static_cast<std::size_t>(nsec));
    if (nsec > 0 && !read_be(f->fp, pairs.data(), 4, pairs.size())) {
      set_errno_error("reading in sections");
      return false;
    }
    // The element data follows the node records directly, so each section's offset is the running
    // sum of the sizes before it; the file stores only type and count for a section.
    int64_t bytes = HEADER_BYTES + int64_t{nodes} * f->node_record_bytes();
    int64_t total = 0;
    f->sections.reserve(static_cast<std::size_t>(nsec));
    for (int s = 0; s < nsec; ++s) {
      const int type = pairs[2 * s];
      const int count = pairs[2 * s + 1];
      if (type < 0 || type >= DF_N_ELEMENT_TYPES) {
        set_error("%s: section %d has element type %d, which is no element type code", path, s, type);
        return false;
      }
      if (count < 0) {
        set_error("%s: section %d has a negative element count (%d)", path, s, count);
        return false;
      }
      // Elements are numbered on from the nodes. With 100 nodes and sections of 10 and 5 elements,
      // the sections begin at numbers 100 and 110.
      const df_section sec{type, count, nodes + total, bytes};
      total += count;
      bytes += int64_t{count} * 4 * (k_element_nodes[type] + f->element_extra_words());
      // Tested after each section, so the sums stay small enough for 64 bits, and every element
      // number of an accepted file fits in an int.
      if (nodes + total > std::numeric_limits<int>::max() || bytes > f->file_size) {
        set_error("%s: element sections claim more elements than the file holds", path);
        return false;
      }
      f->sections.push_back(sec);
    }
    f->elements_total = total;
    f->element_bytes = bytes - (HEADER_BYTES + int64_t{nodes} * f->node_record_bytes());
  }
  return true;
}

// The message comes from the caller so that it can name the operation, and it goes through a "%s"
// format so that its own text is never taken as one.
bool check_unstructured(df_file* f, const char* message) {
  if (f->domain_type != UNSTRUCTURED_FILE) {
    set_error("%s", message);
    return false;
  }
  return true;
}

// The pointer leads into the entry's vector of domains and stays good only as long as that vector
// is unchanged.
df_domain* get_domain(df_file* f, int i) {
  if (i < 0 || i >= static_cast<int>(f->domains.size())) {
    set_error("domain number out of range");
    return nullptr;
  }
  return &f->domains[static_cast<std::size_t>(i)];
}

// Loads the couplings of one kind from their explicit list. Structured records are c0 c1 f0 f1
// followed by c0*c1 and f0*f1 positions; unstructured ones s0 s1 followed by 4*s0 and 4*s1.
int load_couplings(df_file* f, bool structured) {
  int& count = structured ? f->n_couplings : f->n_ucouplings;
  std::vector<loaded_coupling>& list = structured ? f->couplings : f->ucouplings;
  // A count of -1 means not loaded yet. It is set to 0 before parsing, so the list is parsed once
  // for each opening, and the records read before a failure stay in place for later calls.
  if (count >= 0) return 0;
  count = 0;
  list.clear();
  const char* name = structured ? "couplings" : "unstruct_couplings";
  int idx = -1;
  for (std::size_t k = 0; k < f->domains.size(); ++k)
    if (f->domains[k].name == name) {
      idx = static_cast<int>(k);
      break;
    }
  // A file without such a domain simply has no couplings, which counts as success.
  if (idx < 0) return 0;
  const int members = df_domain_n_members(f->handle, idx);
  if (members < 0) return 1;
  const int head = structured ? 4 : 2;
  int64_t pos = 0;
  while (pos < members) {
    loaded_coupling c;
    if (df_read_domain_members(f->handle, idx, static_cast<int>(pos), head, c.dims) != 0) return 1;
    int64_t n0, n1;
    if (structured) {
      if (c.dims[0] < 0 || c.dims[1] < 0 || c.dims[2] < 0 || c.dims[3] < 0) {
        set_error("non-sensical number of members for coupling");
        return 1;
      }
      n0 = int64_t{c.dims[0]} * c.dims[1];
      n1 = int64_t{c.dims[2]} * c.dims[3];
    } else {
      if (c.dims[0] < 0 || c.dims[1] < 0) {
        set_error("non-sensical coupling data");
        return 1;
      }
      n0 = 4 * int64_t{c.dims[0]};
      n1 = 4 * int64_t{c.dims[1]};
    }
    // The products are formed in 64 bits from non-negative ints, so even the two largest sizes
    // together stay below the int64_t limit. The test must come before the resizes, since these
    // sizes come from the file.
    if (pos + head + n0 + n1 > members) {
      set_error("requesting members out of range");
      return 1;
    }
    c.side0.resize(static_cast<std::size_t>(n0));
    c.side1.resize(static_cast<std::size_t>(n1));
    // Side 1 starts right behind side 0. For a structured record 2 3 1 4 at position 0, side 0
    // takes positions 4 to 9, side 1 takes 10 to 13, and the next record starts at 14.
    if (df_read_domain_members(f->handle, idx, static_cast<int>(pos + head), static_cast<int>(n0),
                               c.side0.data()) != 0 ||
        df_read_domain_members(f->handle, idx, static_cast<int>(pos + head + n0),
                               static_cast<int>(n1), c.side1.data()) != 0)
      return 1;
    pos += head + n0 + n1;
    list.push_back(std::move(c));
    ++count;
  }
  return 0;
}

}  // namespace

// ---- shared internals ---------------------------------------------------------------------------

namespace df_detail {

// Text beyond 2000 characters is cut, with the terminator kept. No argument may point into the
// last-error text itself, because it is being overwritten while the arguments are read.
void set_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(g_last_error, sizeof g_last_error, format, ap);
  va_end(ap);
}

void set_errno_error(const char* step) {
  // Saved first, because the calls that build the message may change errno.
  const int e = errno;
  set_error("%s: %s (errno %d)", step, std::strerror(e), e);
}

// Finds the entry without reopening its stream or setting an error. A closed entry is still
// returned, so callers have to look at the state themselves.
df_file* raw_file(df_handle h) {
  if (h < 0 || h >= static_cast<int>(g_files.size())) return nullptr;
  return &g_files[static_cast<std::size_t>(h)];
}

// The entry point for operations that may need the stream: a file put aside is reopened before it
// is returned. The new stream stands at offset 0, so a reader must seek first and cannot count on
// the position its last read left. If reopening fails, the entry stays aside and the next call
// tries again.
df_file* get_file(df_handle h) {
  df_file* f = raw_file(h);
  if (!f || f->state == STATE_CLOSED) {
    set_error("domain %d is not open", h);
    return nullptr;
  }
  if (f->state == STATE_ASIDE) {
    f->fp = std::fopen(f->path.c_str(), "rb");
    if (!f->fp) {
      set_error("error reopening file");
      return nullptr;
    }
    count_stream_opened();
    f->state = STATE_READ;
  }
  return f;
}

void count_stream_opened() { ++g_open_streams; }
void count_stream_closed() { --g_open_streams; }

int64_t tell(df_file* f) {
  const off_t p = ftello(f->fp);
  if (p < 0) {
    set_errno_error("fgetpos");
    return -1;
  }
  return static_cast<int64_t>(p);
}

// Skips the seek when the stream is already in place, so that reading consecutive blocks does not
// make stdio drop its buffered data.
bool seek_to(df_file* f, int64_t pos, const char* step) {
  const int64_t here = tell(f);
  if (here < 0) return false;
  if (here == pos) return true;
  if (fseeko(f->fp, static_cast<off_t>(pos), SEEK_SET) != 0) {
    set_errno_error(step);
    return false;
  }
  return true;
}

namespace {

template <class U, U (*swap)(U)>
void swap_words(unsigned char* p, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k, p += sizeof(U)) {
    U v;
    // Copied through a local because the bytes need not be aligned for U.
    std::memcpy(&v, p, sizeof v);
    v = swap(v);
    std::memcpy(p, &v, sizeof v);
  }
}

uint16_t bswap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

// Swaps in place, which serves both directions. It is its own inverse, so running it twice over
// the same data brings back the file order.
void swap_buffer(void* buf, std::size_t width, std::size_t count) {
  if constexpr (std::endian::native == std::endian::big) return;
  unsigned char* p = static_cast<unsigned char*>(buf);
  switch (width) {
    case 2: swap_words<uint16_t, bswap16>(p, count); break;
    case 4: swap_words<uint32_t, bswap32>(p, count); break;
    case 8: swap_words<uint64_t, bswap64>(p, count); break;
    default: GB_ASSERT(width == 2 || width == 4 || width == 8);
  }
}

// The count is in items of width bytes. When it fails the buffer may hold some items, still
// unswapped, and must not be used.
bool read_be(FILE* fp, void* buf, std::size_t width, std::size_t count) {
  if (count == 0) return true;
  if (std::fread(buf, width, count, fp) != count) return false;
  swap_buffer(buf, width, count);
  return true;
}

// Swaps a copy, since the caller's data is const and must keep its host order. The copy goes in
// pieces of 64 KiB, which is 16384 ints or 8192 doubles at a time, so the memory needed does not
// grow with count.
bool write_be(FILE* fp, const void* buf, std::size_t width, std::size_t count) {
  constexpr std::size_t chunk_bytes = 1 << 16;
  const unsigned char* src = static_cast<const unsigned char*>(buf);
  std::vector<unsigned char>& tmp = scratch(chunk_bytes);
  const std::size_t per_chunk = chunk_bytes / width;
  while (count > 0) {
    const std::size_t n = count < per_chunk ? count : per_chunk;
    std::memcpy(tmp.data(), src, n * width);
    swap_buffer(tmp.data(), width, n);
    if (std::fwrite(tmp.data(), width, n, fp) != n) return false;
    src += n * width;
    count -= n;
  }
  return true;
}

int domain_record_bytes(const df_file* f) {
  return f->version == 2 ? DOMAIN_RECORD_BYTES_V2 : DOMAIN_RECORD_BYTES;
}

// For structured files, extents 0 to 2 are the lower bounds and 3 to 5 the inclusive upper ones: 0
// 0 0 to 4 2 0 gives 5 * 3 * 1 = 15 values. An upper bound one below its lower gives 0, and
// anything lower gives -1. An unstructured range can come out negative too, so callers test for
// it.
int64_t result_value_count(const df_file* f, const df_domain& d) {
  if (f->domain_type == UNSTRUCTURED_FILE) return int64_t{d.last} - d.first + 1;
  if (f->domain_type == STRUCTURED_FILE) {
    int64_t n = 1;
    for (int k = 0; k < 3; ++k) {
      const int64_t span = int64_t{d.extent[k + 3]} - d.extent[k] + 1;
      if (span < 0) return -1;
      // Tested by division before multiplying, so n never exceeds 2^40 and the product cannot
      // overflow.
      if (span > 0 && n > (int64_t{1} << 40) / span) return -1;  // no file holds that many
      n *= span;
    }
    return n;
  }
  return -1;
}

// Sections follow the header, the node records and the element data, in that order, so the offset
// moves whenever the node count or the element bytes change.
int64_t computed_section_offset(const df_file* f) {
  return HEADER_BYTES + int64_t{f->w[0]} * f->node_record_bytes() + f->element_bytes;
}

}  // namespace df_detail

// ---- handles, opening and closing -------------------------------------------------------------

const char* df_last_error() { return g_last_error; }

int df_open_stream_count() { return g_open_streams; }

// Goes through raw_file, so asking for the path neither reopens a file put aside nor changes the
// last-error text.
const char* df_path(df_handle h) {
  df_file* f = raw_file(h);
  return f && f->state != STATE_CLOSED ? f->path.c_str() : nullptr;
}

// Answers the new handle, or -1 with the error set. The type is used for writing only, as an
// existing file states its own. The entry is built in a local and joins the table once the header
// is written or checked, so a failed open leaves the table and its handles as they were, apart
// from a stream that may have been put aside.
df_handle df_open(const char* path, int mode, int type) {
  if (mode != DF_MODE_READ && mode != DF_MODE_WRITE && mode != DF_MODE_MODIFY) {
    set_error("unknown mode: %d", mode);
    return -1;
  }
  if (!path) {
    set_error("error opening file (null) : no path given");
    return -1;
  }
  if (mode == DF_MODE_WRITE) {
    if (type < 0 || type > 3) {
      set_error("unknown grid file_type: %d", type);
      return -1;
    }
    // A grid file would need stations that no operation writes, and type 3 has no finishing
    // step: neither could ever be closed, so neither is created.
    if (type == 3 || type == GRID_FILE) {
      set_error("cannot create %s as a domain file of type %d: it could never be closed", path, type);
      return -1;
    }
  }
  put_one_aside();
  // Writing truncates an existing file at once, so the arguments have to be checked before this
  // point.
  const char* stdio_mode = mode == DF_MODE_READ ? "rb" : mode == DF_MODE_WRITE ? "w+b" : "r+b";
  df_file f;
  f.path = path;
  f.fp = std::fopen(path, stdio_mode);
  if (!f.fp) {
    const int e = errno;
    set_error("error opening file %s : %s", path, std::strerror(e));
    std::fprintf(stderr, "df_open: %s\n", std::strerror(e));
    return -1;
  }
  count_stream_opened();
  if (mode == DF_MODE_WRITE) {
    f.version = 3;
    f.domain_type = type;
    if (type == STRUCTURED_FILE) {
      f.w[3] = 1;
    } else if (type == GRID_FILE) {
      f.w[0] = -1;
    }
    if (!write_header(&f, "couldn't write domain header")) {
      close_stream(&f);
      return -1;
    }
  } else if (!read_existing(&f, mode)) {
    close_stream(&f);
    return -1;
  }
  // The mode codes double as the state codes for read, write and modify, so the two sets must keep
  // equal values.
  f.state = mode;
  f.n_couplings = -1;
  f.n_ucouplings = -1;
  // The handle is the index the entry is about to take, so nothing may be added to the table
  // between here and the push_back.
  f.handle = static_cast<int>(g_files.size());
  if (g_files.capacity() == g_files.size()) g_files.reserve(g_files.empty() ? 1 : 2 * g_files.size());
  g_files.push_back(std::move(f));
  return g_files.back().handle;
}

// Uses raw_file because a file put aside needs no stream to be closed. Finishing a written or
// modified file comes before fclose, as it still needs the stream.
int df_close(df_handle h) {
  df_file* f = raw_file(h);
  if (!f || f->state == STATE_CLOSED) {
    set_error("domain %d is not open", h);
    return -1;
  }
  int result = 0;
  // A file that cannot be finished is still closed: a handle left open would hold its stream
  // for the rest of the run.
  if ((f->state == STATE_WRITE || f->state == STATE_MODIFY) && !finish_file(f)) result = -1;
  if (f->fp) {
    const int rc = std::fclose(f->fp);
    f->fp = nullptr;
    count_stream_closed();
    // An error from finishing the file is kept in preference to this one, as it came first and is
    // nearer the cause.
    if (rc != 0 && result == 0) {
      set_error("error closing domain: %s", std::strerror(errno));
      result = -1;
    }
  }
  f->state = STATE_CLOSED;
  f->domains.clear();
  f->domains.shrink_to_fit();
  f->path.clear();
  f->sections.clear();
  f->couplings.clear();
  f->ucouplings.clear();
  bool any_open = false;
  for (const df_file& e : g_files)
    if (e.state != STATE_CLOSED) any_open = true;
  // The table is dropped only when no file is open. Until then closed entries keep their slots and
  // new files get fresh handles; afterwards numbering starts again at 0.
  if (!any_open) {
    g_files.clear();
    g_files.shrink_to_fit();
  }
  return result;
}

// ---- domains -----------------------------------------------------------------------------------

int df_n_domains(df_handle h) {
  df_file* f = get_file(h);
  return f ? static_cast<int>(f->domains.size()) : -1;
}

const char* df_domain_name(df_handle h, int i) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  df_domain* d = get_domain(f, i);
  return d ? d->name.c_str() : nullptr;
}

int df_domain_type(df_handle h, int i) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  return d ? d->type : -1;
}

int df_file_type(df_handle h) {
  df_file* f = get_file(h);
  return f ? f->domain_type : -1;
}

// The first match wins when names repeat. A miss also sets the last-error text, even where the
// caller only asks whether a domain exists.
int df_find_domain(df_handle h, const char* name) {
  df_file* f = get_file(h);
  if (!f) return -1;
  for (std::size_t k = 0; k < f->domains.size(); ++k)
    if (name && f->domains[k].name == name) return static_cast<int>(k);
  set_error("domain %s not found", name ? name : "(null)");
  return -1;
}

int df_get_range(df_handle h, int i, int* first, int* last) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  if (!d) return -1;
  if (!check_unstructured(f, "df_get_range called on non-unstructured domain")) return -1;
  // These are the types whose first and last are really bounds. In an explicit, string or family
  // domain, first means a count, a length or a pid.
  if (d->type != RANGE_DOMAIN && d->type != REAL_RESULTS && d->type != DOUBLE_RESULTS) {
    set_error("df_get_range called on explicit-domain");
    return -1;
  }
  if (first) *first = d->first;
  if (last) *last = d->last;
  return 0;
}

int df_domain_n_members(df_handle h, int i) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  if (!d) return -1;
  if (d->type != EXPLICIT_DOMAIN) {
    set_error("df_domain_n_members called on range-domain");
    return -1;
  }
  return d->first;
}

// start counts members from 0 and out needs room for count ints. The sum is formed in 64 bits so
// that a large start and count cannot wrap round and pass the test.
int df_read_domain_members(df_handle h, int i, int start, int count, int* out) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  if (!d) return -1;
  if (d->type != EXPLICIT_DOMAIN) {
    set_error("df_domain_n_members called on range-domain");
    return -1;
  }
  if (start < 0 || count < 0 || int64_t{start} + count > d->first) {
    set_error("requesting members out of range");
    return -1;
  }
  if (count == 0) return 0;
  if (!seek_to(f, d->data_offset + 4 * int64_t{start}, "seeking to members")) return -1;
  if (!read_be(f->fp, out, 4, static_cast<std::size_t>(count))) {
    set_read_error(f, "reading members");
    return -1;
  }
  return 0;
}

const char* df_get_string(df_handle h, int i) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  df_domain* d = get_domain(f, i);
  if (!d) return nullptr;
  if (d->type != STRING_DOMAIN) {
    set_error("domain is not a string domain");
    return nullptr;
  }
  return d->text.c_str();
}

int df_family_pid(df_handle h, const char* name) {
  const int i = df_find_domain(h, name);
  if (i < 0) return -1;
  df_file* f = get_file(h);
  const df_domain& d = f->domains[static_cast<std::size_t>(i)];
  if (d.type != FAMILY_PID) {
    set_error("domain is not a family pid");
    return -1;
  }
  return d.first;
}

// Tells two failures apart: -1 for a handle that is not open, 1 for a pid that no family has. With
// duplicate pids the first domain in the file wins.
int df_family_name(df_handle h, int pid, const char** name) {
  df_file* f = get_file(h);
  if (!f) return -1;
  for (const df_domain& d : f->domains)
    if (d.type == FAMILY_PID && d.first == pid) {
      if (name) *name = d.name.c_str();
      return 0;
    }
  set_error("no such family");
  return 1;
}

// Fills names by pid: a slot without a family stays null, and pids outside 0 to n - 1 are passed
// over. With duplicates the last one wins, unlike df_family_name. Success is answered with 1, not
// 0.
int df_family_names(df_handle h, const char** names, int n) {
  df_file* f = get_file(h);
  if (!f) return -1;
  for (int k = 0; k < n; ++k) names[k] = nullptr;
  for (const df_domain& d : f->domains)
    if (d.type == FAMILY_PID && d.first >= 0 && d.first < n) names[d.first] = d.name.c_str();
  return 1;
}

// values[k] stands for member number base + k, and members outside the window of n are ignored.
// Domains that are neither a range nor an explicit list mark nothing and still count as success.
int df_mark_domain_members(df_handle h, int i, int16_t* values, int base, int n, int16_t value) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  if (!d) return -1;
  if (d->type == RANGE_DOMAIN) {
    // Clips the range to the window in 64 bits, since the differences may not fit in an int. Range
    // 10 to 20 with base 5 and n 8 gives lo 5 and hi min(15, 7) = 7, so slots 5 to 7 are marked.
    const int64_t lo = std::max<int64_t>(int64_t{d->first} - base, 0);
    const int64_t hi = std::min<int64_t>(int64_t{d->last} - base, int64_t{n} - 1);
    for (int64_t k = lo; k <= hi; ++k) values[k] = value;
    return 0;
  }
  if (d->type != EXPLICIT_DOMAIN) return 0;
  const int members = d->first;
  constexpr int chunk = 16384;
  // Members are read in pieces of at most 16384, so a long list does not need a buffer of its own
  // size.
  std::vector<int> buf(static_cast<std::size_t>(std::min(members, chunk)));
  for (int at = 0; at < members; at += chunk) {
    const int c = std::min(chunk, members - at);
    if (df_read_domain_members(h, i, at, c, buf.data()) != 0) return -1;
    for (int k = 0; k < c; ++k) {
      const int64_t m = int64_t{buf[static_cast<std::size_t>(k)]} - base;
      if (m >= 0 && m < n) values[m] = value;
    }
  }
  return 0;
}

// Each node starts at dimension 3 and is then overwritten with 0, 1 or 2. A node listed in several
// of the domains keeps the last mark, so surface beats curve and curve beats prescribed. All three
// domains must exist; when one is missing the call fails with dims partly filled.
int df_read_node_dimensions(df_handle h, int16_t* dims) {
  df_file* f = get_file(h);
  if (!f) return -1;
  const int nodes = f->w[0];
  for (int k = 0; k < nodes; ++k) dims[k] = 3;
  static const char* const names[3] = {"prescribed nodes", "curve nodes", "surface nodes"};
  for (int d = 0; d < 3; ++d) {
    const int i = df_find_domain(h, names[d]);
    if (i < 0) return -1;
    if (df_mark_domain_members(h, i, dims, 0, nodes, static_cast<int16_t>(d)) != 0) return -1;
  }
  return 0;
}

// ---- unstructured body -------------------------------------------------------------------------

int df_first_element(df_handle h) {
  df_file* f = get_file(h);
  return f ? f->w[0] : -1;
}

int df_n_sections(df_handle h) {
  df_file* f = get_file(h);
  if (!f) return -1;
  return f->domain_type == UNSTRUCTURED_FILE ? static_cast<int>(f->sections.size()) : f->w[1];
}

// first and last are inclusive element numbers, so an empty section answers a last one below its
// first. A bad section number gives 1, while a bad handle gives -1.
int df_get_section(df_handle h, int s, int* first, int* last, int* type) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (s < 0 || s >= static_cast<int>(f->sections.size())) {
    set_error("section number out of range\n");
    return 1;
  }
  const df_section& sec = f->sections[static_cast<std::size_t>(s)];
  if (first) *first = static_cast<int>(sec.first);
  if (last) *last = static_cast<int>(sec.first + sec.count - 1);
  if (type) *type = sec.type;
  return 0;
}

int df_n_elements(df_handle h) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (!check_unstructured(f, "df_n_elements called on a non-unstructured domain file")) return -1;
  return static_cast<int>(f->elements_total);
}

// Types without a fixed node count answer 0 and set the error, so 0 is the failure value here, not
// a size.
int df_sizeof_element(int type) {
  if (type < 0 || type >= DF_N_ELEMENT_TYPES || k_element_nodes[type] == 0) {
    set_error("unhandled case in df_sizeof_element");
    return 0;
  }
  return k_element_nodes[type];
}

const char* df_element_type_name(int type) {
  return type >= 0 && type < DF_N_ELEMENT_TYPES ? k_element_names[type] : nullptr;
}

namespace {

// Decodes c node records of rec bytes from p, the first being node start (from 0), into xyz[3 *
// (at + k)] and numbers[at + k]. Answers -1, or the place k of the first node that is not finite
// or lies beyond the float range; with report set, its reason goes to the last-error text.
template <bool report>
int decode_node_records(const df_file* f, const unsigned char* p, int rec, int start, int at, int c, double* xyz,
                        int* numbers) {
  for (int k = 0; k < c; ++k, p += rec) {
    const std::size_t j = static_cast<std::size_t>(at + k);
    // The finite and range tests live inside this branch, so a caller that passes no xyz gets the
    // numbers without any check of the coordinates.
    if (xyz) {
      xyz[3 * j] = load_f64(p);
      xyz[3 * j + 1] = load_f64(p + 8);
      xyz[3 * j + 2] = load_f64(p + 16);
      // A node that is not finite has no place in any mesh: no reader of nodes gets one.
      for (int a = 0; a < 3; ++a) {
        const double v = xyz[3 * j + static_cast<std::size_t>(a)];
        if (!std::isfinite(v)) {
          if constexpr (report)
            set_error("%s: node %d: coordinate %c = %g is not a finite number", f->path.c_str(), start + at + k + 1,
                      "xyz"[a], v);
          return k;
        }
        // The meshes keep many of their coordinates, boxes and trees in float: a node beyond the
        // float range would turn infinite there.
        if (std::fabs(v) > static_cast<double>(FLT_MAX)) {
          // Only a reporting call may write the last-error text. It is one shared buffer, so the
          // workers use the silent form.
          if constexpr (report)
            set_error("%s: node %d: coordinate %c = %g lies beyond the float range", f->path.c_str(),
                      start + at + k + 1, "xyz"[a], v);
          return k;
        }
      }
    }
    // Records of 28 bytes carry their own node number behind the three doubles. Otherwise the
    // number is the position counted from 1: start 100, at 0 and k 4 give 105.
    if (numbers) numbers[j] = rec == 28 ? load_i32(p + 24) : start + at + k + 1;
  }
  return -1;
}

// The open unstructured file whose nodes start .. start + count - 1 exist, or null with the error set.
df_file* node_read_file(df_handle h, int start, int count) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  if (!check_unstructured(f, "df_unstruct_match_nodes called on non-unstructured domain")) return nullptr;
  // start counts nodes from 0, whatever numbers the records carry. A start equal to the node count
  // passes with a count of 0.
  if (start < 0 || count < 0 || int64_t{start} + count > f->w[0]) {
    set_error("node number out of range");
    return nullptr;
  }
  return f;
}

}  // namespace

// Either output may be null. On failure the outputs may already hold the nodes before the bad one,
// so callers must discard them.
int df_unstruct_match_nodes(df_handle h, int start, int count, double* xyz, int* numbers) {
  df_file* f = node_read_file(h, start, count);
  if (!f) return -1;
  if (count == 0) return 0;
  const int rec = f->node_record_bytes();
  if (!seek_to(f, HEADER_BYTES + int64_t{rec} * start, "seeking for node read")) return -1;
  constexpr int chunk = 4096;
  // Sized for 28-byte records; a shorter record leaves part of it unused.
  std::vector<unsigned char>& buf = scratch(static_cast<std::size_t>(chunk) * 28);
  for (int at = 0; at < count; at += chunk) {
    const int c = std::min(chunk, count - at);
    if (!read_bytes(f, buf.data(), static_cast<std::size_t>(c) * rec, "reading node")) return -1;
    if (decode_node_records<true>(f, buf.data(), rec, start, at, c, xyz, numbers) >= 0) return -1;
  }
  return 0;
}

// Gives the same results and the same error text as the single pass, which takes over for one
// thread or fewer than 8192 nodes. Only the calling thread touches the stream. The workers write
// separate slots of xyz and numbers, so they need no lock.
int df_read_nodes_on_threads(df_handle h, int start, int count, double* xyz, int* numbers, int threads) {
  constexpr int chunk = 4096;
  // 448 KiB of records a block: from the heap, not a mapping of its own whose pages fault in.
  constexpr int block = 4 * chunk;
  if (threads <= 1 || count < 2 * chunk) return df_unstruct_match_nodes(h, start, count, xyz, numbers);
  df_file* f = node_read_file(h, start, count);
  if (!f) return -1;
  const int rec = f->node_record_bytes();
  if (!seek_to(f, HEADER_BYTES + int64_t{rec} * start, "seeking for node read")) return -1;
  // The file is read a block at a time on the calling thread and decoded on the workers, each
  // chunk of the block noting its first bad node; the first of those is reported as the single
  // pass reports it.
  std::vector<unsigned char> buf;
  resize_on_touched_pages(buf, static_cast<std::size_t>(block) * static_cast<std::size_t>(rec), threads);
  for (int at = 0; at < count; at += block) {
    const int c = std::min(block, count - at);
    if (!read_bytes(f, buf.data(), static_cast<std::size_t>(c) * rec, "reading node")) return -1;
    // Counted from the start of the block, with the largest int for no bad node. It is made anew
    // for each block, and as blocks go in file order, the first one with a bad node holds the
    // first in the request.
    std::atomic<int> first_bad{std::numeric_limits<int>::max()};
    auto decode = [&](int c0, int c1) {
      const int bad = decode_node_records<false>(f, buf.data() + static_cast<std::size_t>(c0) * rec, rec, start,
                                                 at + c0, c1 - c0, xyz, numbers);
      if (bad < 0) return;
      int seen = first_bad.load();
      // Keeps the minimum over the chunks, whichever finishes first. If one chunk notes 8197 and
      // another then finds its record 100 after 4096, 4196 replaces it; a later, higher place
      // changes nothing. A failed exchange reloads seen, so the comparison is made afresh.
      while (c0 + bad < seen && !first_bad.compare_exchange_weak(seen, c0 + bad)) {
      }
    };
    enumerate_chunks(c, chunk, threads, decode);
    const int bad = first_bad.load();
    // The bad record is decoded once more, alone and after the workers are done, just to write the
    // error text. Passing at + bad as its place makes the message name the right node.
    if (bad != std::numeric_limits<int>::max()) {
      (void)decode_node_records<true>(f, buf.data() + static_cast<std::size_t>(bad) * rec, rec, start, at + bad, 1,
                                      xyz, numbers);
      return -1;
    }
  }
  return 0;
}

int df_read_nodes(df_handle h, int start, int count, double* xyz) {
  return df_unstruct_match_nodes(h, start, count, xyz, nullptr);
}

namespace {

// read_ints with the words put in host order on up to threads workers.
bool read_ints_on_threads(df_file* f, int* out, std::size_t count, const char* step, int threads) {
  constexpr std::size_t chunk = 1 << 14;
  if (threads <= 1 || count < 2 * chunk || count / chunk > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return read_ints(f, out, count, step);
  // Reads all the words in file order first, so the swap below must cover every word exactly once.
  if (std::fread(out, 4, count, f->fp) != count) {
    set_read_error(f, step);
    return false;
  }
  auto swap = [&](int c0, int c1) {
    const std::size_t from = static_cast<std::size_t>(c0) * chunk;
    // The last chunk is usually short and is cut at count. For 40000 words there are 3 chunks, and
    // the last swaps words 32768 to 39999.
    const std::size_t to = std::min(count, static_cast<std::size_t>(c1) * chunk);
    swap_buffer(out + from, 4, to - from);
  };
  enumerate_chunks(static_cast<int>((count + chunk - 1) / chunk), 1, threads, swap);
  return true;
}

// Answers the element type of the section on success and -1 on failure, so callers test for a
// negative value. first is an element number as df_get_section gives it, and the whole request
// must lie in one section, since record lengths differ between types. With numbers, each output
// record has a leading number word.
int read_elements(df_handle h, int first, int count, int* out, int with_numbers, int threads) {
  df_file* f = get_file(h);
  if (!f) return -1;
  if (f->state != STATE_READ && f->state != STATE_MODIFY) {
    set_error("file not opened for reading or modifying");
    return -1;
  }
  if (!check_unstructured(f, "df_read_elements called for non-unstructed domain")) return -1;
  const int extra = f->element_extra_words();
  // Numbers below the node count belong to nodes, so no section can hold them.
  if (first < f->w[0]) {
    set_error("reading elements not in one section");
    return -1;
  }
  // The last section that begins at or before first (sections are in number order).
  auto it = std::upper_bound(f->sections.begin(), f->sections.end(), int64_t{first},
                             [](int64_t x, const df_section& s) { return x < s.first; });
  // Empty sections share their first number with the section after them. Taking the last candidate
  // picks the one that really holds the element.
  const df_section* sec = it == f->sections.begin() ? nullptr : &*(it - 1);
  if (!sec || first >= sec->first + sec->count || count < 0) {
    set_error("reading elements out of range");
    return -1;
  }
  if (int64_t{first} + count > sec->first + sec->count) {
    set_error("reading elements not in one section");
    return -1;
  }
  // Records in a section have equal length, so the place is plain arithmetic. Element 107 in a
  // TETRA_4 section starting at 100, with one extra word, lies 7 * 5 * 4 = 140 bytes behind the
  // section's offset.
  const int64_t pos = sec->offset + (first - sec->first) * int64_t{k_element_nodes[sec->type] + extra} * 4;
  if (count == 0) return sec->type;
  if (!seek_to(f, pos, "seeking to elements")) return -1;
  const int n = k_element_nodes[sec->type];
  const std::size_t stored = static_cast<std::size_t>(n + extra);
  // The file stores a number in front of each record but the caller wants none, so records pass
  // through a small buffer and lose their first word. TETRA_4 records have 6 words, so 1024 / 6 =
  // 170 are read at a time and 5 words of each are kept.
  if (extra == 2 && !with_numbers) {
    const int per_chunk = std::max(1, 1024 / (n + 2));
    std::vector<int> buf(static_cast<std::size_t>(per_chunk) * stored);
    int* dst = out;
    for (int at = 0; at < count; at += per_chunk) {
      const int c = std::min(per_chunk, count - at);
      if (!read_ints(f, buf.data(), static_cast<std::size_t>(c) * stored, "reading element")) return -1;
      for (int k = 0; k < c; ++k, dst += n + 1)
        std::memcpy(dst, buf.data() + static_cast<std::size_t>(k) * stored + 1,
                    static_cast<std::size_t>(n + 1) * sizeof(int));
    }
    return sec->type;
  }
  if (!read_ints_on_threads(f, out, static_cast<std::size_t>(count) * stored, "reading element", threads)) return -1;
  // The reverse case: the caller wants numbers the file does not store, so they are derived from
  // the position. out must have room for the widened records, one word more per element than was
  // read.
  if (extra == 1 && with_numbers) {
    // Widen n+1 words to n+2 in place, last record first, so nothing is overwritten unread.
    for (int k = count - 1; k >= 0; --k) {
      int* src = out + static_cast<std::size_t>(k) * stored;
      int* dst = out + static_cast<std::size_t>(k) * (stored + 1);
      // Source and target can overlap, hence memmove. With 5 stored words, record 1 moves from
      // words 5 to 9 to words 7 to 11, and its number then goes into word 6.
      std::memmove(dst + 1, src, stored * sizeof(int));
      dst[0] = first + k;
    }
  }
  return sec->type;
}

}  // namespace

int df_read_elements(df_handle h, int first, int count, int* out, int with_numbers) {
  return read_elements(h, first, count, out, with_numbers, 1);
}

int df_read_elements_on_threads(df_handle h, int first, int count, int* out, int with_numbers, int threads) {
  return read_elements(h, first, count, out, with_numbers, threads);
}

int df_read_element_block(df_handle h, int first, int count, int* out) {
  return df_read_elements(h, first, count, out, 0);
}

// Also does the checks for df_read_result_data. The count is of values, not bytes: a value takes 4
// bytes in REAL_RESULTS and 8 in DOUBLE_RESULTS.
int64_t df_result_count(df_handle h, int i) {
  df_file* f = get_file(h);
  if (!f) return -1;
  df_domain* d = get_domain(f, i);
  if (!d) return -1;
  if (d->type != REAL_RESULTS && d->type != DOUBLE_RESULTS) {
    set_error("type must be one of REAL_RESULTS or DOUBLE_RESULTS in df_read_result_data");
    return -1;
  }
  if (f->domain_type == GRID_FILE) {
    set_error("unknown file type");
    return -1;
  }
  return result_value_count(f, *d);
}

// out must hold df_result_count values, as floats or doubles according to the domain's type; no
// conversion is made between the two.
int df_read_result_data(df_handle h, int i, void* out) {
  const int64_t n = df_result_count(h, i);
  if (n < 0) return -1;
  df_file* f = get_file(h);
  const df_domain& d = f->domains[static_cast<std::size_t>(i)];
  if (n == 0) return 0;
  if (!seek_to(f, d.data_offset, "seeking")) return -1;
  if (!read_be(f->fp, out, d.type == REAL_RESULTS ? 4 : 8, static_cast<std::size_t>(n))) {
    set_read_error(f, "reading results");
    return -1;
  }
  return 0;
}

// ---- couplings ---------------------------------------------------------------------------------

int df_n_couplings(df_handle h, int* n) {
  // After a failed load, n still receives the number of couplings parsed before the failure, so
  // the return value must be checked as well.
  df_file* f = get_file(h);
  if (!f) return 1;
  const int rc = load_couplings(f, true);
  if (n) *n = f->n_couplings;
  return rc;
}

int df_n_unstruct_couplings(df_handle h, int* n) {
  df_file* f = get_file(h);
  if (!f) return 1;
  const int rc = load_couplings(f, false);
  if (n) *n = f->n_ucouplings;
  return rc;
}

namespace {

// get_file has already turned a file put aside back into one open for reading, so the state test
// refuses just those open for writing or modification. The pointer leads into the file's list and
// lasts until the file is closed or the table moves.
const loaded_coupling* structured_coupling(df_handle h, int k, const char* type_message) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  if (f->state != STATE_READ) {
    set_error("file not open for reading");
    return nullptr;
  }
  if (!check_unstructured(f, type_message)) return nullptr;
  // A failed load does not refuse a coupling that was parsed before the failure. When k lies
  // beyond those, the load's own error text is kept instead of the range message.
  if (load_couplings(f, true) != 0 && f->n_couplings <= k) return nullptr;
  if (k < 0 || k >= f->n_couplings) {
    set_error("coupling number out of range");
    return nullptr;
  }
  return &f->couplings[static_cast<std::size_t>(k)];
}

// The side is checked here, before the callers use it to index dims or to choose a side.
const loaded_coupling* unstructured_coupling(df_handle h, int k, int side) {
  df_file* f = get_file(h);
  if (!f) return nullptr;
  if (load_couplings(f, false) != 0 && f->n_ucouplings <= k) return nullptr;
  if (k < 0 || k >= f->n_ucouplings) {
    set_error("coupling number out of range");
    return nullptr;
  }
  if (side != 0 && side != 1) {
    set_error("side number out of range");
    return nullptr;
  }
  return &f->ucouplings[static_cast<std::size_t>(k)];
}

}  // namespace

// The products of the two coarse and the two fine dimensions are the numbers of ints that
// df_get_coupling_coarse and df_get_coupling_fine write, so this call comes first to size their
// buffers.
int df_get_n_couplings(df_handle h, int k, int coarse_dims[2], int fine_dims[2]) {
  const loaded_coupling* c =
      structured_coupling(h, k, "df_get_n_couplings called on non-unustructured domain");
  if (!c) return 1;
  coarse_dims[0] = c->dims[0];
  coarse_dims[1] = c->dims[1];
  fine_dims[0] = c->dims[2];
  fine_dims[1] = c->dims[3];
  return 0;
}

int df_get_coupling_coarse(df_handle h, int k, int* out) {
  const loaded_coupling* c =
      structured_coupling(h, k, "df_get_coupling_coarse called on non-unustructured domain");
  if (!c) return 1;
  // An empty vector may give a null pointer, which memcpy must not be passed even for zero bytes.
  if (!c->side0.empty()) std::memcpy(out, c->side0.data(), c->side0.size() * sizeof(int));
  return 0;
}

int df_get_coupling_fine(df_handle h, int k, int* out) {
  const loaded_coupling* c =
      structured_coupling(h, k, "df_get_coupling_fine called on non-unustructured domain");
  if (!c) return 1;
  if (!c->side1.empty()) std::memcpy(out, c->side1.data(), c->side1.size() * sizeof(int));
  return 0;
}

// Counts entries of four ints each, so a count of 3 means that df_get_unstruct_coupling writes 12
// ints for that side.
int df_get_unstruct_coupling_size(df_handle h, int k, int side, int* count) {
  const loaded_coupling* c = unstructured_coupling(h, k, side);
  if (!c) return 1;
  *count = c->dims[side];
  return 0;
}

int df_get_unstruct_coupling(df_handle h, int k, int side, int* out) {
  const loaded_coupling* c = unstructured_coupling(h, k, side);
  if (!c) return 1;
  const std::vector<int>& v = side == 0 ? c->side0 : c->side1;
  if (!v.empty()) std::memcpy(out, v.data(), v.size() * sizeof(int));
  return 0;
}

}  // namespace gridbrick
