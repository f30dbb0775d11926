// Readers of the node file and the trigrid-file, and the caller's nodes.
#include "quadmesh/sl_input.h"

#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_params.h"

namespace gridbrick {

// Slots may be null, since std::free ignores null; a table that was only partly filled can
// therefore be released with its full count.
void SL_free_table(int nn, double** xyz) {
  if (!xyz) return;
  for (int i = 0; i < nn; i++) std::free(xyz[i]);
  std::free(xyz);
}

void SL_free_list(int ne, int** el) {
  if (!el) return;
  for (int i = 0; i < ne; i++) std::free(el[i]);
  std::free(el);
}

namespace {

// A table of n empty node slots, stored in the caller's slots at once so that a stop while the
// nodes are made leaves nothing unreachable.
void make_table(int n, int* nn, double*** xyz) {
  double** table = SL_dploc(n);
  if (!table) SL_exit(3);
  // The slots are cleared before the table is handed over, because SL_free_table frees each of
  // them even if a later allocation fails.
  for (int i = 0; i < n; i++) table[i] = nullptr;
  *xyz = table;
  *nn = n;
  for (int i = 0; i < n; i++) {
    table[i] = SL_dloc(3);
    if (!table[i]) SL_exit(3);
  }
}

const char* skip_space(const char* s, const char* end) {
  while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')) s++;
  return s;
}

const char* word_end(const char* s, const char* end) {
  while (s < end && !(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')) s++;
  return s;
}

}  // namespace

// Loads the whole file, then takes words separated by white space: the node count first, then
// three coordinates per node. Line breaks carry no meaning, and text after the last coordinate is
// ignored.
void SL_read_nodes(const char* name, int* nn, double*** xyz, int np, SL_params* p) {
  if (!name) SL_prnt(-2, "can't read input-file (no name specified)\n");
  FILE* file = std::fopen(name, "rb");
  if (!file) SL_prnt(-1, "can't open %s\n", name);
  std::string text;
  {
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    // fread answers 0 both at the end and on an error, so ferror tells them apart; the file is
    // closed before the error is reported.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) SL_prnt(-1, "error reading %s\n", name);
  }
  const char* s = text.data();
  const char* end = s + text.size();
  s = skip_space(s, end);
  const char* w = word_end(s, end);
  long count = 0;
  auto [ptr, ec] = std::from_chars(s, w, count);
  // The number must fill the whole word: "12abc" and "3.5" stop at a character before w and are
  // refused as a count.
  if (s == w || ec != std::errc() || ptr != w) SL_prnt(-1, "error reading number of nodes\n");
  if (count < 3) SL_prnt(-2, "number of nodes < 3\n");
  // Every node takes at least six characters (three numbers, each after a separator): a larger
  // count cannot be in the file, so nothing is allocated for it.
  if (count > long(text.size() / 6)) SL_prnt(-1, "number of nodes (%ld) too large for %s\n", count, name);
  s = w;
  make_table(int(count), nn, xyz);
  for (int i = 0; i < count; i++) {
    for (int k = 0; k < 3; k++) {
      s = skip_space(s, end);
      w = word_end(s, end);
      double value = 0;
      auto [vp, vec] = std::from_chars(s, w, value);
      // from_chars also accepts words such as "inf" and "nan", hence the extra test for finite
      // values.
      if (s == w || vec != std::errc() || vp != w || !std::isfinite(value))
        SL_prnt(-1, "error reading coordinates of node %d\n", i + 1);
      (*xyz)[i][k] = value;
      s = w;
    }
  }
  // Defaults are set only once the nodes are read, and at most np of them, so a shorter parameter
  // block is not overrun. The test below then sees the defaults set here.
  for (int i = 0; i < np && i < SL_NPARAMS; i++) p->number(i) = SL_default(i);
  // A closed loop can be divided into quadrilaterals alone only if its number of edges is even,
  // and four is the smallest such loop.
  if (p->single_triangles == 0) {
    if (count < 4) SL_prnt(-2, "number of nodes < 4\n");
    if (count % 2) SL_prnt(-2, "odd number of nodes\n");
  }
}

// ---- trigrid-file ----

namespace {

constexpr int writer_limit = 208;
constexpr int settings_limit = 128;
constexpr int domains_limit = 272;
// The fixed part of record 4 in bytes: the last field read from it is the four side counts, at 104
// to 119.
constexpr int domain_head = 120;

// The domains of a file are read one per call, so the open file and the position in its current
// record must outlive the call. A record's head sets last_id and remaining; read_data checks both
// and counts remaining down.
struct trigrid_state {
  FILE* file = nullptr;
  std::string directory;
  int counter = 0;
  int last_id = 0;
  std::int64_t remaining = 0;  // data bytes of the open record not yet read
};
trigrid_state trigrid;

// Building the value from single bytes gives the same result on hosts of either byte order: 10 01
// 00 00 in hexadecimal is 272. The shifts are done unsigned so that a high top byte cannot
// overflow a signed value.
std::int32_t le_int32(const unsigned char* b) {
  return std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                      std::uint32_t(b[3]) << 24);
}

double le_double(const unsigned char* b) {
  std::uint64_t bits = 0;
  // The highest byte comes last in the file, so the loop runs down from 7. The bits are then
  // copied, not cast, into the double, which relies on the host using the same 64-bit format.
  for (int i = 7; i >= 0; i--) bits = bits << 8 | b[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

[[noreturn]] void data_error(int id) {
  SL_prnt(-1, "error reading trigrid-file (data section, id = %d)\n", id);
  throw sl_stop{1};  // not reached: level -1 stops the run
}

// A head is two integers, the record's id and its data length. The length is passed on unchecked;
// callers compare it with what they can take.
int read_head(FILE* file, int id, int* length) {
  unsigned char head[8];
  if (std::fread(head, 1, 8, file) != 8) SL_prnt(-1, "error reading trigrid-file (verification, id = %d)\n", id);
  int got = le_int32(head);
  if (got != id) SL_prnt(-1, "error reading trigrid-file (verification, id = %d, should be %d)\n", got, id);
  *length = le_int32(head + 4);
  return got;
}

void read_data(FILE* file, void* buffer, std::int64_t length, int id) {
  // Data may only be taken from the record whose head was read last, and never beyond its stated
  // length, so a wrong count in the file cannot run into the tail or the next record.
  if (trigrid.last_id != id)
    SL_prnt(-1, "error reading trigrid-file (data section, id = %d, should be %d)\n", trigrid.last_id, id);
  if (length < 0 || length > trigrid.remaining) data_error(id);
  if (std::fread(buffer, 1, std::size_t(length), file) != std::size_t(length)) data_error(id);
  trigrid.remaining -= length;
}

// Skipped bytes are read in pieces rather than jumped over, so they pass the same checks and are
// deducted from remaining. For 10000 bytes the pieces are 4096, 4096 and 1808.
void skip_data(FILE* file, std::int64_t length, int id) {
  unsigned char chunk[4096];
  while (length > 0) {
    std::int64_t piece = length < std::int64_t(sizeof chunk) ? length : std::int64_t(sizeof chunk);
    read_data(file, chunk, piece, id);
    length -= piece;
  }
}

// The tail repeats the id and length of the head; a difference shows that the data did not end
// where the head said.
void read_tail(FILE* file, int id, int length) {
  unsigned char tail[8];
  if (std::fread(tail, 1, 8, file) != 8 || le_int32(tail) != id || le_int32(tail + 4) != length)
    SL_prnt(-1, "error reading trigrid-file (post-verification, id = %d)\n", id);
}

}  // namespace

int SL_read_record(FILE* file, void* buffer, int length, int id, int capacity) {
  // This form leaves the record open: the caller takes the data in pieces with positive lengths
  // and must read the tail itself once all of it is used.
  if (length < 0) {
    int data_length = 0;
    read_head(file, id, &data_length);
    trigrid.last_id = id;
    trigrid.remaining = data_length;
    return data_length;
  }
  if (length > 0) {
    read_data(file, buffer, length, id);
    return length;
  }
  int data_length = 0;
  read_head(file, id, &data_length);
  // Each record is checked against the buffer it is read into before any byte is read.
  if (data_length < 0 || data_length > capacity) data_error(id);
  trigrid.last_id = id;
  trigrid.remaining = data_length;
  read_data(file, buffer, data_length, id);
  read_tail(file, id, data_length);
  return data_length;
}

// May be called with no file open. Clearing the whole state makes a later call with il above 0
// stop instead of continuing an old file.
void SL_trigrid_close() {
  if (trigrid.file) std::fclose(trigrid.file);
  trigrid.file = nullptr;
  trigrid.directory.clear();
  trigrid.counter = 0;
  trigrid.last_id = 0;
  trigrid.remaining = 0;
}

namespace {

// The settings are 8-byte numbers at fixed byte offsets. A record shorter than the buffer leaves
// zeros behind it, so absent settings act as 0.
void apply_settings(const unsigned char* settings, SL_params* p) {
  p->search_method = le_double(settings + 56) != 0 ? 3 : 4;
  p->print_level = std::floor(le_double(settings + 8));
  p->max_elements = le_double(settings + 120);
  p->smoothing_iterations = le_double(settings + 24);
  if (p->smoothing_iterations <= 0) p->smoothing_type = 0;
  p->unread_43 = -1;
  double single = le_double(settings + 40);
  // One number carries two settings here: 2.5 becomes single_triangles = 2 with a
  // transition_angle_scale of 0.5. A value of exactly 2 leaves the scale as it was.
  if (single > 2 && single <= 3) {
    p->single_triangles = 2;
    p->transition_angle_scale = single - 2;
  } else {
    p->single_triangles = single;
  }
  // Element kinds 3 and 6 override what the file says about single triangles; this must come after
  // the value has been taken over above.
  if (p->element_kind == 3 || p->element_kind == 6) {
    if (p->single_triangles != 2) {
      SL_prnt(3, "transition triangles allowed\n");
      p->single_triangles = 2;
    }
    p->six_node_patterns = 0;
    p->all_triangles = 1;
  }
}

}  // namespace

void SL_read_trigrid(const char* name, char** domain_name, int* nn, double*** xyz, SL_params* p, int* il, int* nl,
                     int* lp) {
  // The first call reads records 1 to 3, which serve the whole file; each later call goes straight
  // to the next record 4. The caller must pass il back unchanged between calls.
  if (*il == 0) {
    SL_trigrid_close();
    if (!name) SL_prnt(-2, "can't read input-file (no name specified)\n");
    trigrid.file = std::fopen(name, "rb");
    if (!trigrid.file) SL_prnt(-1, "can't open %s\n", name);
    // One byte more than the record limit, and all zero, so the text ends properly even when a
    // record fills its limit.
    unsigned char writer[writer_limit + 1] = {0};
    unsigned char settings[settings_limit] = {0};
    unsigned char domains[domains_limit + 1] = {0};
    SL_read_record(trigrid.file, writer, 0, 1, writer_limit);
    SL_read_record(trigrid.file, settings, 0, 2, settings_limit);
    SL_read_record(trigrid.file, domains, 0, 3, domains_limit);
    writer[writer_limit] = 0;
    domains[domains_limit] = 0;
    *il = 1;
    *nl = le_int32(domains + 4);
    if (*nl < 1) SL_prnt(-2, "number of domains = %d\n", *nl);
    trigrid.directory = reinterpret_cast<const char*>(domains + 8);
    if (!trigrid.directory.empty() && trigrid.directory.back() != '/') trigrid.directory += '/';
    apply_settings(settings, p);
    if (p->print_level != 0) SL_prnt(2, "trigrid-file written by %s\n", reinterpret_cast<const char*>(writer));
    trigrid.counter = 1;
  } else {
    (*il)++;
    trigrid.counter++;
    // The file's own count must agree with the caller's il, so a skipped or repeated domain, or
    // one past nl, stops the run.
    if (!trigrid.file || trigrid.counter != *il || *il > *nl) SL_prnt(-4, "somewhat mysterious\n");
  }
  FILE* file = trigrid.file;
  int length = SL_read_record(file, nullptr, -1, 4, 0);
  // The fixed part must be there in full before fields are taken from it at fixed offsets.
  if (length < domain_head) data_error(4);
  unsigned char head[domain_head];
  SL_read_record(file, head, domain_head, 4, 0);
  char domain[76];
  // The name field can fill all 75 bytes without an end mark, so one is added.
  std::memcpy(domain, head + 21, 75);
  domain[75] = '\0';
  // The name of the previous domain is released here, so *domain_name must be null or come from
  // malloc.
  std::free(*domain_name);
  *domain_name = SL_join(trigrid.directory.c_str(), domain);
  *lp = le_int32(head + 96);
  int counts[4];
  std::int64_t total = 0;
  for (int s = 0; s < 4; s++) {
    counts[s] = le_int32(head + 104 + 4 * s);
    if (counts[s] < 0) data_error(4);
    // The last node of a side is the first of the next, so a side of n nodes adds n - 1. Four
    // sides of 5 nodes make a loop of 16. The 64-bit total cannot overflow from four counts.
    if (counts[s] >= 1) total += counts[s] - 1;
  }
  for (int s = 0; s < 4; s++) {
    if (counts[s] < 1) continue;
    unsigned char m_bytes[4];
    SL_read_record(file, m_bytes, 4, 4, 0);
    std::int32_t m = le_int32(m_bytes);
    // The product is formed in 64 bits and compared with the rest of the record, so an absurd m is
    // refused before skipping starts.
    if (m < 0 || 12 * std::int64_t(m) > trigrid.remaining) data_error(4);
    skip_data(file, 12 * std::int64_t(m), 4);
  }
  // The node bytes must fit what is left of the record before the table is made.
  std::int64_t node_bytes = 0;
  for (int s = 0; s < 4; s++)
    if (counts[s] >= 1) node_bytes += 24 * std::int64_t(counts[s]);
  // The nodes must fill the rest exactly, shared ones included: four sides of 5 take 20 * 24 = 480
  // bytes. A total beyond int is refused because the table is counted in int.
  if (node_bytes != trigrid.remaining || total > INT_MAX) data_error(4);
  if (total < 3) SL_prnt(-2, "number of nodes < 3 (nn = %d)\n", int(total));
  make_table(int(total), nn, xyz);
  int read = 0;
  for (int s = 0; s < 4; s++) {
    if (counts[s] < 1) continue;
    for (int k = 0; k < counts[s]; k++) {
      unsigned char node[24];
      SL_read_record(file, node, 24, 4, 0);
      // The shared node is still read, to keep the position in the record right, but is not
      // stored.
      if (k == counts[s] - 1) continue;  // the next side's first node
      if (read >= total) break;
      for (int c = 0; c < 3; c++) {
        double v = le_double(node + 8 * c);
        if (!std::isfinite(v)) SL_prnt(-1, "error reading trigrid-file (non-finite coordinate of node %d)\n", read + 1);
        (*xyz)[read][c] = v;
      }
      read++;
    }
  }
  if (read != total) SL_prnt(-4, "error (nnjk = %d, nn = %d)\n", read, int(total));
  read_tail(file, 4, length);
  // The file closes itself after the last domain; a run that stops earlier has to call
  // SL_trigrid_close.
  if (*il == *nl) SL_trigrid_close();
}

// The value of prod selects the source: 0 a node file, 3 a trigrid-file, and 1, 2, 4 or 5 the
// nodes already in the caller's table. Bad caller data sets *input_error and returns, while file
// errors and an unknown prod go to SL_prnt with a negative level.
void SL_read_input(char** names, SL_out_names* output, int* nn, double*** xyz, int* ne, SL_params* p, int prod, int* il,
                   int* nl, int* lp, int** ho, int* input_error, int* loop_counter) {
  if ((prod == 0 || prod == 3) && (!names || !names[0]))
    SL_prnt(-2, "can't read input-file(s) (no names specified)\n");
  if (prod == 0) {
    SL_read_nodes(names[0], nn, xyz, SL_NPARAMS, p);
    *ne = 0;
    *il = *nl = *lp = 1;
  } else if (prod == 3) {
    SL_read_trigrid(names[0], output ? &output->domain : nullptr, nn, xyz, p, il, nl, lp);
    *ne = 0;
    SL_prnt(1, "Meshing loop %d", *lp);
    if (*nl > 1) SL_prnt(0, " (%d/%d)", *il, *nl);
    SL_prnt(0, "\n");
  } else if (prod == 1 || prod == 2 || prod == 4 || prod == 5) {
    // With prod 5 an empty table is left alone; the other three get a unit square instead.
    if (*nn <= 0 && prod != 5) {
      SL_prnt(3, "no nodes defined\n");
      SL_prnt(2, "calculate test example (4 nodes -> 1 element)\n");
      static const double square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
      std::free(*xyz);
      *xyz = SL_dploc(4);
      *nn = 0;
      if (!*xyz) {
        *input_error = 1;
      } else {
        // *nn grows only as each node is finished, so after a failed allocation it still matches
        // the filled slots.
        for (int i = 0; i < 4; i++) {
          double* node = SL_dloc(3);
          if (!node) {
            *input_error = 1;
            break;
          }
          std::memcpy(node, square[i], sizeof square[i]);
          (*xyz)[i] = node;
          *nn = i + 1;
        }
      }
      if (*il == 0 && *nl == 0) *il = *nl = 1;
    }
    if (*ne < 0) *ne = 0;
    (*loop_counter)++;
    // Caller's nodes must start with il = 1 and have nl of at least 1.
    if (*il != 1 || *nl < *il) {
      SL_prnt(3, "careless definition of %d. loop (il = %d, nl = %d, lp = %d)\n", *loop_counter, *il, *nl, *lp);
      *input_error = 1;
    }
  } else {
    SL_prnt(-4, "unknown product (prod = %d)\n", prod);
  }
  // Later code can count on a list: a single 0 stands for no inner loops.
  if (!*ho) {
    *ho = SL_iloc(1);
    if (*ho) (*ho)[0] = 0;
    else *input_error = 1;
  }
}

void SL_skip_line(FILE* file) {
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// Compares consecutive pieces as long as text, counted from the start of the file and not from
// line starts. An 8-character text is therefore found only at offsets 0, 8, 16 and so on. On
// success the file stands just behind the match.
int SL_find_line(FILE* file, const char* text) {
  std::size_t len = std::strlen(text);
  if (len > 49) SL_prnt(-4, "character string too long\n");
  std::rewind(file);
  char piece[50];
  for (long count = 0;; count++) {
    if (count >= 2147483647L) {
      SL_prnt(3, "file too long\n");
      return 1;
    }
    if (std::fread(piece, 1, len, file) != len) return 1;
    if (std::memcmp(piece, text, len) == 0) return 0;
  }
}

}  // namespace gridbrick
