// boco files in both layouts, the boundary-condition tables built from them, their queries and
// the boco_file command.
#include "utils/boco.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "utils/command_interp.h"
#include "utils/family_table.h"
#include "utils/model_hooks.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// The one set of tables behind the queries here. Each read replaces it whole, so pointers and
// references into its families do not outlive the next read.
bc_tables tables;

constexpr std::size_t max_token = 999;

// Thrown inside the readers to carry a message to the last error text.
struct boco_failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw boco_failure{message}; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string trim_right(const std::string& s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return s.substr(0, e);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A flag: the first 5 characters, upper case, padded with blanks.
std::string flag5(const std::string& s) {
  std::string f = upper(s.substr(0, std::min<std::size_t>(5, s.size())));
  f.resize(5, ' ');
  return f;
}

std::string remove_blanks(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c != ' ') r += c;
  return r;
}

// A cursor over the whole file.
struct text_cursor {
  std::string s;
  std::size_t pos = 0;

  bool at_end() const { return pos >= s.size(); }
  int peek() const { return at_end() ? EOF : static_cast<unsigned char>(s[pos]); }
  int get() { return at_end() ? EOF : static_cast<unsigned char>(s[pos++]); }
  void skip_ws() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // Returns the line without its end, whether LF or CR LF, and moves past it. An empty line is a
  // success with empty text; false means that nothing was left.
  bool read_line(std::string& out) {
    if (at_end()) return false;
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    out = s.substr(pos, nl - pos);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    pos = nl < s.size() ? nl + 1 : nl;
    return true;
  }
  // The position moves only past a number that was read; on failure only the white space before it
  // has been skipped. Out of range counts as failure.
  bool read_int(long& v) {
    skip_ws();
    if (at_end()) return false;
    const char* start = s.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    pos += static_cast<std::size_t>(end - start);
    return true;
  }
  // A whole number followed by one separator character.
  bool read_int_sep(long& v) {
    if (!read_int(v)) return false;
    // One character is passed over whatever it is, so a list such as 1,2,3 reads number by number;
    // at the end of the file none is needed.
    if (!at_end()) ++pos;
    return true;
  }
};

bool load_file(const char* path, std::string& out) {
  scoped_file f(path, "rb");
  if (!f) {
    char msg[64 + command_path_limit];
    std::snprintf(msg, sizeof msg, "error opening file boco file %s: %s", path, std::strerror(errno));
    tables.last_error = msg;
    return false;
  }
  char buf[65536];
  std::size_t n;
  // Cleared so that the message below shows the error of the read and not one left from before;
  // EIO stands in when the read set none.
  errno = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  // A read that failed part way (a directory, an I/O error) is no short file: it would pass for
  // a file without families.
  if (std::ferror(f.get())) {
    char msg[64 + command_path_limit];
    std::snprintf(msg, sizeof msg, "error reading boco file %s: %s", path, std::strerror(errno ? errno : EIO));
    tables.last_error = msg;
    return false;
  }
  (void)f.close();
  return true;
}

// ---- current layout ----------------------------------------------------------------------------

bool is_setting(const std::string& first) {
  // First texts that mark a line as a family setting; read_current_layout drops such lines. The
  // match is exact, so upper case does not count.
  static const char* const settings[] = {"maxsize", "width", "height", "ratio", "members", "minsize",
                                         "dev",     "color", "min",    "level", "meshing_param"};
  for (const char* s : settings)
    if (first == s) return true;
  return false;
}

// Puts an 'E' before every sign that is not the first character and does not follow a letter,
// so that 1.5-3 reads as 1.5E-3.
std::string with_exponent_letters(const std::string& token) {
  std::string r;
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    // For 1.5-3 the sign follows 5 and gets its E; in 1e-3 it follows a letter and in -2 it comes
    // first, so both stay as they are.
    if ((c == '+' || c == '-') && i > 0 && !std::isalpha(static_cast<unsigned char>(token[i - 1]))) r += 'E';
    r += c;
  }
  return r;
}

// Skips comment lines and blanks, then reads one double-quoted family name; false at the end of the
// file. Both boco layouts and the family_topo file start each record this way.
bool read_family_name(text_cursor& in, const char* reader, const char* eof_message, const char* long_message,
                      std::string& name) {
  for (;;) {
    int c = in.get();
    if (c == EOF) return false;
    if (c == '#') {
      std::string skipped;
      in.read_line(skipped);
      continue;
    }
    if (std::isspace(c)) continue;
    if (c != '"') {
      char msg[128];
      std::snprintf(msg, sizeof msg, "Error in %s:  expecting family name starting with double quote, not %c", reader, c);
      fail(msg);
    }
    name.clear();
    for (;;) {
      int d = in.get();
      if (d == EOF) fail(eof_message);
      if (d == '"') break;
      name += static_cast<char>(d);
    }
    if (name.size() > max_token) fail(long_message + name.substr(0, max_token));
    return true;
  }
}

// Each record is a quoted family name and the rest of its line: quoted texts and bare numbers,
// kept in two separate lists. A name seen before adds its condition to the same family, so
// families keep the order of first appearance. A line with a name alone still creates the family.
void read_current_layout(text_cursor& in) {
  std::unordered_map<std::string, int> by_name;
  std::string name;
  while (read_family_name(in, "bc_read_boco", "unexpected end of file while reading family", "bc_name too long: ",
                          name)) {
    int fam;
    auto it = by_name.find(name);
    if (it != by_name.end()) {
      fam = it->second;
    } else {
      fam = static_cast<int>(tables.families.size());
      by_name.emplace(name, fam);
      tables.families.push_back(bc_family{name, {}, {}});
    }
    bc_condition cond;
    bool any = false;
    for (;;) {
      int d = in.get();
      while (d == ' ' || d == '\t' || d == '\r' || d == '\v' || d == '\f') d = in.get();
      if (d == EOF) fail("unexpected end of file");
      if (d == '\n') break;
      // A backslash joins the next line to this one; what follows it on its own line is dropped.
      // There has to be a next line, so a file that ends here without a line end is an error.
      if (d == '\\') {
        std::string rest;
        if (!in.read_line(rest) || (in.at_end() && in.s.back() != '\n')) fail("unexpected EOF after \\");
        continue;
      }
      if (d == '#') {
        std::string rest;
        in.read_line(rest);
        break;
      }
      if (d == '"') {
        std::string text;
        for (;;) {
          int e = in.get();
          if (e == EOF) fail("unexpected EOF");
          if (e == '"') break;
          text += static_cast<char>(e);
        }
        if (text.size() > max_token) fail("name too long: " + text.substr(0, max_token));
        cond.texts.push_back(text);
        any = true;
        continue;
      }
      std::string token(1, static_cast<char>(d));
      while (in.peek() != EOF && !std::isspace(in.peek())) token += static_cast<char>(in.get());
      // A number must be followed by something, at least a line end: a file whose last character
      // belongs to a number is refused.
      if (in.at_end()) fail("unexpected end of file");
      if (token.size() > max_token) fail("read too big: " + token.substr(0, max_token));
      float v = 0.0f;
      if (std::sscanf(with_exponent_letters(token).c_str(), "%f", &v) != 1) {
        // A value that cannot be read ends the line's values; the read goes on.
        std::string rest;
        in.read_line(rest);
        break;
      }
      cond.values.push_back(v);
      any = true;
    }
    if (!any) continue;
    if (!cond.texts.empty() && is_setting(cond.texts[0])) continue;
    tables.families[static_cast<std::size_t>(fam)].conditions.push_back(std::move(cond));
  }
}

// Without a family_topo file every family i is entity i of every mode.
void default_assignment() {
  const int n = static_cast<int>(tables.families.size());
  for (int m = 1; m <= boco_modes; ++m) tables.count[m] = n;
  for (int i = 0; i < n; ++i)
    for (int m = 1; m <= boco_modes; ++m) tables.families[static_cast<std::size_t>(i)].topology.emplace_back(m, i + 1);
}


// Entity numbers of a family_topo file size the per-mode tables, so they are bounded.
constexpr long max_topo_entity = 10000000;

int topo_mode(const std::string& prefix) {
  static const struct {
    const char* prefix;
    int mode;
  } prefixes[] = {{"DOM", 1}, {"SF", 2}, {"EN", 3}, {"VTX", 4}, {"VX", 4}, {"PTC", 5}, {"PTF", 6}, {"FSF", 7}};
  for (const auto& p : prefixes)
    if (prefix == p.prefix) return p.mode;
  return 0;
}

// Splits a word at its first digit: SF12 gives prefix SF, mode 2 and entity 12. A word without
// digits, with an unknown prefix or with anything after the number is refused.
void add_topo_entity(bc_family& fam, const std::string& word) {
  std::size_t digits = 0;
  while (digits < word.size() && !std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
  const int mode = topo_mode(word.substr(0, digits));
  char* end = nullptr;
  const char* start = word.c_str() + digits;
  errno = 0;
  const long e = digits < word.size() ? std::strtol(start, &end, 10) : 0;
  // The order matters: for a word without digits end is still null, and the size test stops before
  // it is read.
  if (!mode || digits == word.size() || *end || errno == ERANGE) fail("Unrecognized topological type: " + word);
  if (e < 1 || e > max_topo_entity) fail("entity number out of range in family_topo: " + word);
  fam.topology.emplace_back(mode, static_cast<int>(e));
}

// family_topo: a family name in double quotes, then its entities (DOM1, SF12, VX3, ...) up to the
// next double quote; "#" starts a comment line.
void read_topo(text_cursor& in) {
  std::unordered_map<std::string, int> by_name;
  for (std::size_t i = 0; i < tables.families.size(); ++i) by_name.emplace(tables.families[i].name, static_cast<int>(i));
  std::string name;
  while (read_family_name(in, "bc_read_topo", "unexpected end of file while reading family name", "name too long: ",
                          name)) {
    auto it = by_name.find(name);
    if (it == by_name.end()) fail("Family " + name + " exists in family_topo but not in family_boco");
    bc_family& fam = tables.families[static_cast<std::size_t>(it->second)];
    std::string word;
    for (;;) {
      int d = in.peek();
      // Only peeks, so the quote that opens the next family is left for read_family_name. A
      // backslash separates words like white space, so one at the end of a line is passed over.
      if (d == EOF || d == '"' || std::isspace(d) || d == '\\') {
        if (!word.empty()) {
          if (word.size() > max_token) fail("name too long: " + word.substr(0, max_token));
          add_topo_entity(fam, word);
          word.clear();
        }
        if (d == EOF || d == '"') break;
        in.get();
        continue;
      }
      word += static_cast<char>(in.get());
    }
  }
}

// ---- older layout --------------------------------------------------------------------------------

// Digits among the characters read as one number each: "3.12" is version 312.
int version_digits(const std::string& s) {
  int v = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      v = 10 * v + (c - '0');
      // Stops while v still fits an int: the largest value that can be returned is 1000000009.
      if (v > 100000000) return v;
    }
  }
  return v;
}

struct legacy_record {
  std::string first, second;  // upper case, 5 characters each
  float values[boco_values] = {0};
};

// For each entity of one mode, the number of its first condition record, counted from 1, and how
// many records it has from there on.
struct legacy_mode {
  std::vector<long> pointer;
  std::vector<long> count;
};

// Each record takes two lines, 10 columns of flags and then its numbers, separated by blanks or
// commas. A blank flag line is a real record, so lines are counted and not skipped. With out null
// the records are only checked.
void read_records(text_cursor& in, long count, int values, const char* flags_error, const char* values_error,
                  std::vector<legacy_record>* out) {
  for (long r = 0; r < count; ++r) {
    std::string flags, vals;
    if (!in.read_line(flags)) fail(flags_error);
    for (char& c : flags)
      if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
    // A short line is padded so that both 5-column cuts below are in range; substr would throw on
    // a line of fewer than 5 characters.
    flags.resize(std::max<std::size_t>(flags.size(), 10), ' ');
    if (!in.read_line(vals)) fail(values_error);
    legacy_record rec;
    rec.first = upper(flags.substr(0, 5));
    rec.second = upper(flags.substr(5, 5));
    const char* p = vals.c_str();
    for (int k = 0; k < values; ++k) {
      while (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) ++p;
      char* end = nullptr;
      double v = std::strtod(p, &end);
      if (end == p) fail(values_error);
      if (k < boco_values) rec.values[k] = static_cast<float>(v);
      p = end;
    }
    if (out) out->push_back(rec);
  }
}

// A name taken from a naming condition.
std::string name_from_flags(const legacy_record& rec) {
  std::string first = rec.first;
  if (!first.empty() && first[0] == '*') first = first.substr(1);
  std::string name = first;
  // The name runs on into the second flag only when the first fills all 5 columns: *INLE and TWALL
  // give INLETWALL, while *AB gives AB whatever follows. NAME and a lone star are markers and not
  // part of the name.
  if (remove_blanks(rec.first).size() == 5 && rec.second != "NAME " && rec.second != "*    ") name += rec.second;
  return trim(name);
}

bool all_zero(const legacy_record& rec) {
  for (float v : rec.values)
    if (v != 0.0f) return false;
  return true;
}

bc_condition stored_condition(const legacy_record& rec) {
  bc_condition c;
  // Blanks go out of the flags here; bc_flag pads them again when they are asked for. All
  // boco_values numbers are stored, zeros included.
  c.texts = {remove_blanks(rec.first), remove_blanks(rec.second)};
  c.values.assign(rec.values, rec.values + boco_values);
  return c;
}

bool same_condition(const bc_condition& a, const bc_condition& b) { return a.texts == b.texts && a.values == b.values; }

// Equal names and equally many conditions are needed first. If the order differs, each condition
// of b has to occur somewhere in a.
bool same_family(const bc_family& a, const bc_family& b) {
  if (a.name != b.name || a.conditions.size() != b.conditions.size()) return false;
  bool in_order = true;
  for (std::size_t i = 0; in_order && i < a.conditions.size(); ++i) in_order = same_condition(a.conditions[i], b.conditions[i]);
  if (in_order) return true;
  for (const bc_condition& c : b.conditions) {
    bool found = false;
    for (const bc_condition& d : a.conditions) found = found || same_condition(c, d);
    if (!found) return false;
  }
  return true;
}

// Reads the sections in the fixed order of the file: header, one block for each mode, the
// condition records, the analysis records. Families do not exist in this layout, so they are built
// afterwards from the conditions of each entity.
void read_legacy_layout(text_cursor& in) {
  tables.legacy = true;
  std::string header;
  in.read_line(header);
  tables.version = version_digits(header.substr(0, std::min<std::size_t>(40, header.size())));
  tables.marker_version = 0;
  if (header.size() > 60 && header.compare(55, 6, "K-Slab") == 0)
    tables.marker_version = version_digits(header.substr(60, std::min<std::size_t>(10, header.size() - 60)));
  // Serves as an upper bound for counts: no section can hold more items than the file has bytes,
  // so a damaged count fails before a table is sized by it.
  const std::size_t size = in.s.size();
  legacy_mode modes[boco_modes + 1];
  for (int m = 1; m <= boco_modes; ++m) {
    // Older versions have no blocks for these modes; reading on without the skip would take the
    // next section for one.
    if ((m == 5 || m == 6) && tables.version < 303) continue;
    if (m == 7 && tables.version < 312) continue;
    std::string title, skipped;
    in.skip_ws();
    if (!in.read_line(title)) fail("error reading: (end of file)");
    if (title.compare(0, 5, "NB OF") != 0) in.read_line(skipped);
    long n = 0, second = 0;
    if (!in.read_int(n) || !in.read_int(second) || n < 0 || static_cast<std::size_t>(n) > size) fail("error reading: " + title);
    tables.count[m] = static_cast<int>(n);
    // Kept for the layout test further down; finish_tables replaces it with the number of rows.
    tables.second[m] = static_cast<int>(second);
    in.skip_ws();
    in.read_line(title);
    // The pointer list has one entry more than there are entities; the extra one is read to keep
    // the position right and not used otherwise.
    modes[m].pointer.resize(static_cast<std::size_t>(n) + 1);
    for (long& p : modes[m].pointer)
      if (!in.read_int_sep(p)) fail("error reading: POINTER ARRAY (POSIB)");
    in.skip_ws();
    in.read_line(title);
    modes[m].count.resize(static_cast<std::size_t>(n));
    for (long& c : modes[m].count)
      if (!in.read_int_sep(c) || c < 0) fail("error reading: " + title);
  }
  const int nvalues = tables.version >= 312 ? 10 : 6;
  std::string line;
  in.skip_ws();
  in.read_line(line);
  long ignored = 0, total = 0;
  if (!in.read_int(ignored) || !in.read_int(total) || total < 0 || static_cast<std::size_t>(total) > size)
    fail("error reading: total number of boundary conditions");
  in.skip_ws();
  in.read_line(line);
  std::vector<legacy_record> records;
  records.reserve(static_cast<std::size_t>(total));
  read_records(in, total, nvalues, "error reading boundary condition flags", "error reading boundary condition values",
               &records);
  in.skip_ws();
  in.read_line(line);
  long analysis = 0;
  if (!in.read_int(analysis) || analysis < 0 || static_cast<std::size_t>(analysis) > size)
    fail("error reading: nb of analysis data sets");
  in.skip_ws();
  in.read_line(line);
  // The analysis data are read for their check only; nothing asks for them.
  read_records(in, analysis, tables.version >= 312 ? 10 : 9, "error reading analysis data flags",
               "error reading analysis data values", nullptr);

  // Record numbers in the file start at 1: pointer 4 with count 2 gives records[3] and records[4].
  // The returned pointers stay valid because records no longer grows.
  auto conditions_of = [&](int m, int e) {
    std::vector<const legacy_record*> out;
    const long first = modes[m].pointer[static_cast<std::size_t>(e - 1)];
    const long count = modes[m].count[static_cast<std::size_t>(e - 1)];
    for (long k = 0; k < count; ++k) {
      const long idx = first + k;
      if (idx < 1 || idx > total) fail("iboco out of range");
      out.push_back(&records[static_cast<std::size_t>(idx - 1)]);
    }
    return out;
  };

  // Equal counts and second figures in modes 1, 2, 3 and 6 are taken to mean that one number
  // stands for the same family in every mode; the conditions are then read from mode 1 alone.
  const bool domain_layout = tables.count[1] == tables.count[2] && tables.count[1] == tables.count[3] &&
                             tables.count[1] == tables.count[6] && tables.second[1] == tables.second[2] &&
                             tables.second[1] == tables.second[3] && tables.second[1] == tables.second[6];
  if (domain_layout) {
    for (int e = 1; e <= tables.count[1]; ++e) {
      auto conds = conditions_of(1, e);
      if (conds.empty()) continue;
      bc_family fam;
      bool named = false;
      for (const legacy_record* r : conds) {
        if (!named && r->first[0] == '*') {
          fam.name = name_from_flags(*r);
          named = true;
        } else {
          fam.conditions.push_back(stored_condition(*r));
        }
      }
      // Entity e is entered in each mode that has entities, even where e is past the mode's count;
      // finish_tables then raises the count.
      for (int m = 1; m <= boco_modes; ++m)
        if (tables.count[m] > 0) fam.topology.emplace_back(m, e);
      tables.families.push_back(std::move(fam));
    }
  } else {
    // Indexes and not pointers, since the family vector may move as it grows. Several families can
    // share a name when their conditions differ, so each name keeps a list.
    std::unordered_map<std::string, std::vector<int>> by_name;
    for (int m = 1; m <= boco_modes; ++m) {
      for (int e = 1; e <= tables.count[m]; ++e) {
        auto conds = conditions_of(m, e);
        if (conds.empty()) continue;
        bc_family fam;
        bool named = false;
        for (const legacy_record* r : conds) {
          // Stricter than above: values other than 0 make it a real condition, even with a star or
          // NAME. A blank first flag or a lone star names nothing.
          const bool naming = r->first != "*    " && r->first != "     " &&
                              (r->second == "NAME " || r->first[0] == '*') && all_zero(*r);
          if (naming && !named) {
            fam.name = name_from_flags(*r);
            named = true;
          } else {
            fam.conditions.push_back(stored_condition(*r));
          }
        }
        fam.topology.emplace_back(m, e);
        // An entity equal to an earlier one joins that family.
        bool merged = false;
        for (int earlier : by_name[fam.name]) {
          bc_family& other = tables.families[static_cast<std::size_t>(earlier)];
          if (same_family(other, fam)) {
            other.topology.insert(other.topology.end(), fam.topology.begin(), fam.topology.end());
            merged = true;
            break;
          }
        }
        if (merged) continue;
        by_name[fam.name].push_back(static_cast<int>(tables.families.size()));
        tables.families.push_back(std::move(fam));
      }
    }
  }
  // Numbered only now, after the merge by name, so that unnamed entities with equal conditions
  // could still join one family; the first without a name becomes FAM1.
  int unnamed = 0;
  for (bc_family& f : tables.families)
    if (f.name.empty()) f.name = "FAM" + std::to_string(++unnamed);
}

// Turns the families' entity lists into direct lookup tables. Counts have to be raised first,
// because they size entity_family, and the row counts need that lookup finished.
void finish_tables() {
  for (const bc_family& f : tables.families) {
    for (const auto& [m, e] : f.topology) {
      if (e > tables.count[m]) {
        std::printf("Family boco: Numbers[%d] adjusted from %d to %d\n", m - 1, tables.count[m], e);
        tables.count[m] = e;
      }
    }
  }
  for (int m = 1; m <= boco_modes; ++m) tables.entity_family[m].assign(static_cast<std::size_t>(tables.count[m]), -1);
  // An entity claimed by several families goes to the last of them.
  for (std::size_t i = 0; i < tables.families.size(); ++i)
    for (const auto& [m, e] : tables.families[i].topology)
      if (m >= 1 && m <= boco_modes && e >= 1) tables.entity_family[m][static_cast<std::size_t>(e - 1)] = static_cast<int>(i);
  for (int m = 1; m <= boco_modes; ++m) {
    int rows = 0;
    // An entity has one row for its name and one for each condition: two entities on a family with
    // 3 conditions make 8 rows.
    for (int f : tables.entity_family[m])
      if (f >= 0) rows += static_cast<int>(tables.families[static_cast<std::size_t>(f)].conditions.size()) + 1;
    tables.second[m] = rows;
  }
}

// Null for an entity out of range or without a family. The mode is not checked here; callers test
// it with valid_mode first.
const bc_family* family_of(int mode, int entity) {
  if (entity < 1 || entity > tables.count[mode]) return nullptr;
  int f = tables.entity_family[mode][static_cast<std::size_t>(entity - 1)];
  return f < 0 ? nullptr : &tables.families[static_cast<std::size_t>(f)];
}

bool valid_mode(int mode) { return mode >= 1 && mode <= boco_modes; }

}  // namespace

bc_tables& boco_tables() { return tables; }

int bc_read_file(const char* path) { return bc_read_file_with_topo(path, nullptr); }

int bc_read_file_with_topo(const char* path, const char* topo_path) {
  // The error text outlives the reset: a null path fails without setting one, and a good read
  // leaves the old text in place.
  std::string keep_error = tables.last_error;
  tables = bc_tables{};
  tables.last_error = keep_error;
  text_cursor in, topo;
  if (!path || !load_file(path, in.s)) return -1;
  // Loaded before anything is parsed, so an unreadable file fails here; in the legacy layout its
  // text is not used.
  if (topo_path && !load_file(topo_path, topo.s)) return -1;
  try {
    if (in.s.compare(0, 6, "Morvik") == 0) {
      read_legacy_layout(in);
    } else {
      read_current_layout(in);
      if (topo_path) {
        read_topo(topo);
      } else {
        default_assignment();
      }
    }
    finish_tables();
  } catch (const boco_failure& f) {
    tables.last_error = f.message;
    return -1;
  }
  return 0;
}

int bc_num(int mode, int* entities, int* rows) {
  if (!valid_mode(mode)) {
    tables.last_error = "bc_num: illegal mode";
    return -1;
  }
  if (entities) *entities = tables.count[mode];
  if (rows) *rows = tables.second[mode];
  return 0;
}

// Counts the name row too, so an entity whose family has no conditions gives 1, and one without a
// family 0. A bad entity number sets the error text but leaves *error at 0; only a bad mode makes
// it -1.
int bc_nboco(int mode, int entity, int* error) {
  if (error) *error = 0;
  if (!valid_mode(mode)) {
    if (error) *error = -1;
    tables.last_error = "error in bc_nboco:  invalid mode";
    return 0;
  }
  if (entity < 1 || entity > tables.count[mode]) {
    tables.last_error = "error in bc_nboco: input is incorrect";
    return 0;
  }
  const bc_family* f = family_of(mode, entity);
  return f ? static_cast<int>(f->conditions.size()) + 1 : 0;
}

int bc_flag(int mode, int entity, int row, char first[6], char second[6]) {
  if (!valid_mode(mode)) {
    tables.last_error = "error in bc_flag: invalid mode";
    return -1;
  }
  const bc_family* f = family_of(mode, entity);
  if (!f || row < 1 || row > static_cast<int>(f->conditions.size()) + 1) {
    tables.last_error = "error in bc_flag: input is incorrect";
    return -1;
  }
  std::string a, b;
  if (row == 1) {
    if (tables.legacy && tables.marker_version) {
      a = flag5(f->name);
      b = "NAME ";
    } else {
      // The name is spread over both flags behind a star, 4 characters and then 5: INLETWALLX
      // becomes *INLE and TWALL. Only the first 9 characters survive, in upper case.
      a = flag5("*" + f->name.substr(0, std::min<std::size_t>(4, f->name.size())));
      b = flag5(f->name.size() > 4 ? f->name.substr(4, 5) : std::string());
    }
  } else {
    const bc_condition& c = f->conditions[static_cast<std::size_t>(row - 2)];
    a = flag5(c.texts.size() > 0 ? c.texts[0] : std::string());
    b = flag5(c.texts.size() > 1 ? c.texts[1] : std::string());
  }
  std::memcpy(first, a.c_str(), 6);
  std::memcpy(second, b.c_str(), 6);
  return 0;
}

int bc_value(int mode, int entity, int row, float values[boco_values]) {
  if (!valid_mode(mode)) {
    tables.last_error = "error in bc_value: invalid mode";
    return -1;
  }
  const bc_family* f = family_of(mode, entity);
  if (!f || row < 1 || row > static_cast<int>(f->conditions.size()) + 1) {
    tables.last_error = "error in bc_value: input is incorrect";
    return -1;
  }
  // Row 1 is the name and has no values, so it gives zeros; short lists are filled up with zeros
  // and longer ones cut at boco_values.
  for (int k = 0; k < boco_values; ++k) values[k] = 0.0f;
  if (row > 1) {
    const bc_condition& c = f->conditions[static_cast<std::size_t>(row - 2)];
    for (std::size_t k = 0; k < c.values.size() && k < static_cast<std::size_t>(boco_values); ++k) values[k] = c.values[k];
  }
  return 0;
}

void bc_error_text(char* buffer, std::size_t capacity) {
  if (capacity == 0) return;
  std::snprintf(buffer, capacity, "%s", tables.last_error.c_str());
}

void print_bc_error() { std::printf("%s\n", tables.last_error.c_str()); }

// Reads the file and then walks the tables through the public queries, for modes 1 to 6. on_family
// comes once for each entity that has a family, before its conditions, so a family on several
// entities is reported several times. Either callback may be null. A failure returns 1 and prints
// the error text to stderr.
int read_boco_conditions(const char* path, boco_family_fn on_family, boco_condition_fn on_condition) {
  auto failed = [] {
    std::fprintf(stderr, "error reading boco file\n");
    std::fprintf(stderr, "%s\n", tables.last_error.c_str());
    return 1;
  };
  if (bc_read_file(path) != 0) return failed();
  for (int m = 1; m <= 6; ++m) {
    int n = 0;
    if (bc_num(m, &n, nullptr) != 0) return failed();
    for (int e = 1; e <= n; ++e) {
      int err = 0;
      int rows = bc_nboco(m, e, &err);
      if (err) return failed();
      std::string family_name;
      for (int row = 1; row <= rows; ++row) {
        char f1[6], f2[6];
        float values[boco_values];
        if (bc_flag(m, e, row, f1, f2) != 0 || bc_value(m, e, row, values) != 0) return failed();
        std::string a = f1, b = f2;
        if (row == 1) {
          // Undoes bc_flag: *INLE and TWALL give INLETWALL, and INLET with NAME gives INLET. Names
          // thus arrive in upper case and shortened.
          std::string name = a[0] == '*' ? a.substr(1) + b : a + (b == "NAME " ? std::string() : b);
          family_name = trim_right(name);
          if (on_family) on_family(m, e, family_name.c_str());
        } else if (on_condition) {
          on_condition(m, e, family_name.c_str(), values, trim_right(a).c_str(), trim_right(b).c_str());
        }
      }
    }
  }
  return 0;
}

namespace {

// The callbacks have no printer argument, so boco_file_command sets this one for the length of its
// read and puts myprintf back.
printer_fn boco_printer = &myprintf;

void boco_family_callback(int mode, int entity, const char* name) {
  if (mode != 6) return;
  (void)add_family(entity, name, boco_printer);
}

void boco_condition_callback(int mode, int entity, const char* name, const float* values, const char* first,
                             const char* second) {
  if (mode != 6) return;
  int number = name && *name ? family_number(name, boco_printer, 1) : entity;
  family* f = family_record(number);
  if (!f) return;
  std::string type = first;
  if (strcasecmp(first, "THIN") == 0) {
    f->set_internal_wall(1);
    f->set_split_wall(1);
  } else if (strcasecmp(first, "PORJ") == 0 || strcasecmp(first, "RAD") == 0 || strcasecmp(first, "FAN") == 0 ||
             strcasecmp(first, "INT") == 0 || strcasecmp(first, "INTER") == 0) {
    f->set_internal_wall(1);
  }
  for (const char* key : {"tetra_size", "dev", "min", "width", "height", "ratio"})
    if (strcasecmp(first, key) == 0 && !f->param(key)) f->set_param(key, second);
  family_bc bc;
  bc.items.push_back(bc_item::of_text(first));
  bc.items.push_back(bc_item::of_text(second));
  for (int k = 0; k < boco_values; ++k) bc.items.push_back(bc_item::of_number(static_cast<double>(values[k])));
  // Each condition goes to the front, so the last one read comes first: A, B, C end up as C, B, A.
  f->bcs.insert(f->bcs.begin(), std::move(bc));
}

}  // namespace

int boco_file_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("read the boco file");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s boco_file", argv && argv[0] ? argv[0] : "boco_file");
    return 1;
  }
  if (!hook_model_directory() && include_directory()) hook_set_model_directory(include_directory());
  std::string path = argv[1];
  const char* dir = hook_model_directory();
  // Only a bare file name is looked up in the model directory; a path with a slash is used as
  // given.
  if (path.find('/') == std::string::npos && dir && std::strcmp(dir, "./") != 0) {
    char joined[command_path_limit];
    if (join_dir_path(dir, path.c_str(), joined, sizeof joined, printer) != 0) return 1;
    path = joined;
  }
  std::size_t slash = path.rfind('/');
  // The hook gets the file name without its directory, and gets it before the read, so it is set
  // even when the read fails.
  hook_set_family_boco_file(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
  boco_printer = printer ? printer : &myprintf;
  int rc = read_boco_conditions(path.c_str(), &boco_family_callback, &boco_condition_callback);
  boco_printer = &myprintf;
  if (rc != 0) {
    std::printf("%s\n", tables.last_error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
