// Reading and writing family_boco files, and the read_family_boco command.
#include "utils/family_boco.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/command_interp.h"
#include "utils/model_hooks.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// Turns lines such as "WALL" "INLET" 3 into conditions held by the family registry, and writes the
// registry back in the same syntax. The command settles the path, the file reader opens it, and
// the stream reader hands each line to read_family_line, which collects values through read_values
// and read_value. These readers share the stream position, so each must stop exactly where the
// next one starts. Results collect in the family's bcs; finish_families then derives colours and
// dimensions from them, and is not reached after a failed line. max_token caps names, texts and
// number tokens alike.
constexpr std::size_t max_token = 999;

bool blank_not_newline(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Skips to the end of the line; false when the stream ends first.
bool skip_line(FILE* f) {
  int c;
  while ((c = std::getc(f)) != EOF)
    if (c == '\n') return true;
  return false;
}

bool is_one_of(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (strcasecmp(s.c_str(), w) == 0) return true;
  return false;
}

const char* const parameter_keys[] = {"tetra_size", "dev", "min", "width", "height", "ratio", "maxsize", "minsize", "color"};

const char* parameter_key(const std::string& s) {
  for (const char* k : parameter_keys)
    if (strcasecmp(s.c_str(), k) == 0) return k;
  return nullptr;
}

// The internal-wall types of a condition's first value.
void apply_wall_type(family* f, const std::string& first) {
  // The comparison ignores case, so "thin" sets both flags while "FAN" sets the internal wall
  // alone. A word outside the list leaves both as they were.
  if (is_one_of(first, {"PORJ", "RAD", "FAN", "THIN", "INT", "INTER"})) {
    f->set_internal_wall(1);
    if (strcasecmp(first.c_str(), "THIN") == 0) f->set_split_wall(1);
  }
}

std::string number_text(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && v >= INT_MIN && v <= INT_MAX) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    return buf;
  }
  return format_number_exact(v);
}

// value_lost drops the value and the rest of its line, values_end drops it because the stream
// ended, and values_end_keep stores it first and then ends the reading.
enum value_status { value_ok, value_lost, values_end, values_end_keep };

// Reads one value of a family line whose first character is c.
value_status read_value(FILE* f, int c, bc_item* item) {
  if (c == '"') {
    std::string text;
    for (;;) {
      int d = std::getc(f);
      if (d == EOF) {
        myprintf("unexpected EOF\n");
        return values_end;
      }
      if (d == '"') break;
      text += static_cast<char>(d);
    }
    if (text.size() > max_token) {
      myprintf("name too long: %s\n", text.substr(0, max_token).c_str());
      return value_lost;
    }
    *item = bc_item::of_text(text);
    return value_ok;
  }
  std::string token(1, static_cast<char>(c));
  bool at_end = false;
  for (;;) {
    int d = std::getc(f);
    if (d == EOF) {
      at_end = true;
      break;
    }
    if (std::isspace(d)) {
      // The blank goes back to the stream because it may be the newline that read_values needs to
      // end the line; swallowing it would join this condition with the next line.
      std::ungetc(d, f);
      break;
    }
    token += static_cast<char>(d);
  }
  if (at_end) myprintf("unexpected end of file\n");
  if (token.size() > max_token) {
    myprintf("read too big: %s\n", token.substr(0, max_token).c_str());
    return at_end ? values_end : value_lost;
  }
  // Hex digits are read as an integer: "0x1F" gives 31. A token such as "0xZZ", where strtoull
  // consumes nothing, is rejected here, whereas read_number_token would turn it into 0.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(token.c_str() + 2, &end, 16);
    if (end == token.c_str() + 2) {
      myprintf("error scanning hex bc\n");
      return at_end ? values_end : value_lost;
    }
    *item = bc_item::of_number(static_cast<double>(v));
  } else {
    *item = bc_item::of_number(read_number_token(token.c_str()));
  }
  // A number that the end of the file cuts short is still kept.
  return at_end ? values_end_keep : value_ok;
}

// The values of a family line up to its end. false when the stream ended.
bool read_values(FILE* f, family_bc* bc) {
  for (;;) {
    int c = std::getc(f);
    while (blank_not_newline(c)) c = std::getc(f);
    if (c == EOF) {
      myprintf("unexpected end of file\n");
      return false;
    }
    if (c == '\n') return true;
    // A backslash where a value could start continues the condition on the next line; whatever
    // follows it on its own line is skipped.
    if (c == '\\') {
      if (!skip_line(f)) {
        myprintf("unexpected EOF after \\");
        return false;
      }
      continue;
    }
    // A # where a value could start ends the condition; inside a token, as in 3#4, it is just
    // another character.
    if (c == '#') return skip_line(f);
    bc_item item;
    switch (read_value(f, c, &item)) {
      case value_ok: bc->items.push_back(std::move(item)); break;
      case value_lost: return skip_line(f);
      case values_end: return false;
      case values_end_keep: bc->items.push_back(std::move(item)); return false;
    }
  }
}

// One family line after its opening quote: 0 done (more may follow), 1 failure, 2 done and
// the stream ended.
int read_family_line(FILE* f, printer_fn printer) {
  std::string name;
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) {
      printer("unexpected end of file while reading family\n");
      return 1;
    }
    if (c == '"') break;
    name += static_cast<char>(c);
  }
  if (name.empty()) {
    printer("zero length family name in family_boco");
    return 1;
  }
  if (name.size() > max_token) {
    printer("name too long: %s\n", name.substr(0, max_token).c_str());
    return 1;
  }
  if (is_orfn_name(name.c_str())) {
    printer("ORFN and VORFN are reserved names\n");
    return 1;
  }
  // VORFN is mapped to -1 and so ends in the error below; for other names create = 1 registers an
  // unknown family, so a file may introduce families of its own.
  int number = is_vorfn_name(name.c_str()) ? -1 : family_number(name.c_str(), printer, 1);
  family* fam = number > 0 ? family_record(number) : nullptr;
  if (!fam) {
    printer("error defining family \"%s\"\n", name.c_str());
    return 1;
  }
  family_bc bc;
  const bool more = read_values(f, &bc);
  // A line without values names the family only (the writer puts one before each family's
  // conditions); storing it as an empty condition would grow the family on every cycle.
  if (bc.items.empty()) return more ? 0 : 2;
  // A condition the family already holds, item for item, is skipped, so reading a file twice does
  // not double its conditions.
  for (const family_bc& old : fam->bcs)
    if (bc_equal(old, bc)) return more ? 0 : 2;
  if (!bc.items.empty() && bc.items[0].is_text()) {
    const std::string& first = bc.items[0].str;
    if (first == "pid" && bc.items.size() > 1 && bc.items[1].is_number()) {
      // A pid is a family number: a value that is no integer of the int range cannot be one, and
      // converting it would be undefined.
      const double v = bc.items[1].value;
      // Written as a negated range so that NaN fails it too; 12.5 passes the range but fails the
      // floor test.
      if (!(v >= 1.0 && v <= 2147483647.0) || v != std::floor(v)) {
        printer("Error: family \"%s\": pid %g is not a family number (1 to 2147483647)\n", name.c_str(), v);
        return 1;
      }
      const int pid = static_cast<int>(v);
      // A refused renumbering is not a failure: the family keeps its number and the condition is
      // still stored. fam stays usable because renumber_family leaves the family object in its
      // slot.
      if (pid != fam->number) (void)renumber_family(fam->number, pid, printer);
    }
    apply_wall_type(fam, first);
    const char* key = parameter_key(first);
    // The first value given for a parameter wins: a later condition with the same key is stored as
    // a condition but does not replace the parameter.
    if (key && bc.items.size() > 1 && bc.items[1].is_number() && !fam->param(first.c_str()))
      fam->set_param_number(first.c_str(), bc.items[1].value);
  }
  fam->bcs.push_back(std::move(bc));
  return more ? 0 : 2;
}

// Colours and dimensions given by conditions, applied once the whole text is read.
void finish_families() {
  family_table* t = the_family_table();
  if (!t) return;
  for (auto& slot : t->slots) {
    family* f = slot.get();
    if (!f) continue;
    // name_color looks in the registry first, so a family indexed there keeps the colour it has
    // until a color condition below replaces it.
    f->color = name_color(f->name.c_str());
    for (const family_bc& bc : f->bcs) {
      if (bc.items.empty() || !bc.items[0].is_text()) continue;
      const bool color = strcasecmp(bc.items[0].str.c_str(), "color") == 0;
      const bool dimension = strcasecmp(bc.items[0].str.c_str(), "dimension") == 0;
      if (!color && !dimension) continue;
      for (std::size_t k = 1; k < bc.items.size(); ++k) {
        if (!bc.items[k].is_number()) continue;
        const double v = bc.items[k].value;
        // A number beyond the integer range (inf, 1e44) is not applied: the family keeps what it
        // had, as converting it would be undefined.
        if (color) {
          // The limit lies just inside the long long range of about 9.22e18, and NaN fails it. The
          // cast to unsigned then wraps modulo 2 to the 32nd, so -1 becomes 0xffffffff.
          if (!(v > -9.2e18 && v < 9.2e18)) break;
          f->color = static_cast<unsigned>(static_cast<long long>(v));
        } else {
          if (!(v > -2147483649.0 && v < 2147483648.0)) break;
          // Two bits are kept, so 2 stays 2 and 5 becomes 1. Low and high get the same value,
          // replacing what family_update_dimension had gathered.
          const int d = static_cast<int>(v) & 3;
          f->set_low_dimension(d);
          f->set_high_dimension(d);
        }
        break;
      }
    }
  }
}

}  // namespace

double read_number_token(const char* text) {
  if (!text) return 0.0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<double>(std::strtoull(text + 2, nullptr, 16));
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) {
    std::fprintf(stderr, "Can't parse number: \"%s\"\n", text);
    return 0.0;
  }
  // strtod stops at a sign with no e before it. For "2+4" it leaves end at "+4"; the digits are
  // collected, "2e+4" is parsed anew and v becomes 20000.
  if ((*end == '+' || *end == '-') && std::isdigit(static_cast<unsigned char>(end[1]))) {
    // A bare signed exponent: the mantissa and the exponent read together keep full precision.
    const char* exp_start = end;
    const char* exp_end = exp_start + 1;
    while (std::isdigit(static_cast<unsigned char>(*exp_end))) ++exp_end;
    std::string joined(text, static_cast<std::size_t>(end - text));
    joined += 'e';
    joined.append(exp_start, static_cast<std::size_t>(exp_end - exp_start));
    v = std::strtod(joined.c_str(), nullptr);
    end = const_cast<char*>(exp_end);
  }
  if (*end) std::fprintf(stderr, "Trailing garbage: \"%s\"\n", text);
  return v;
}

// Order and kind matter: the number 1 and the text "1" differ, texts compare with case, and a NaN
// value makes a condition unequal even to itself.
int bc_equal(const family_bc& a, const family_bc& b) {
  if (a.items.size() != b.items.size()) return 0;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const bc_item& x = a.items[i];
    const bc_item& y = b.items[i];
    if (x.kind != y.kind) return 0;
    if (x.is_number() ? x.value != y.value : x.str != y.str) return 0;
  }
  return 1;
}

std::string bc_value_text(const bc_item& item) {
  if (item.is_number()) return number_text(item.value);
  if (!item.str.empty() && item.str[0] == '"') return item.str;
  return "\"" + item.str + "\"";
}

int read_family_boco_stream(FILE* stream, printer_fn printer) {
  if (!printer) printer = &myprintf;
  if (!stream) return 1;
  for (;;) {
    int c = std::getc(stream);
    if (c == '#') {
      if (!skip_line(stream)) {
        myprintf("unexpected EOF\n");
        return 1;
      }
      continue;
    }
    // The ^ ends the section and is consumed, so a caller can go on reading the same stream behind
    // it.
    if (c == EOF || c == '^') break;
    if (std::isspace(c)) continue;
    if (c != '"') {
      myprintf("expecting family name starting with double quote\n");
      myprintf("found: %c\n", c);
      return 1;
    }
    int rc = read_family_line(stream, printer);
    // Families and conditions stored before the failing line stay in the registry, without the
    // pass of finish_families.
    if (rc == 1) return 1;
    if (rc == 2) break;
  }
  finish_families();
  return 0;
}

int read_family_boco_file(const char* path, printer_fn printer) {
  if (!printer) printer = &myprintf;
  if (!path) return 0;
  scoped_file f(path, "r");
  if (!f) {
    if (const char* dir = include_directory()) {
      char joined[command_path_limit];
      if (join_dir_path(dir, path, joined, sizeof joined, printer) == 0) {
        f.reset(std::fopen(joined, "r"));
        if (!f) printer("could not open %s\n", joined);
      }
    }
  }
  if (!f) {
    printer("could not open %s\n", path);
    return 0;
  }
  return read_family_boco_stream(f.get(), printer);
}

int write_family_boco(FILE* stream, const char* program, int fixed, const char* solver) {
  if (program) {
    std::fprintf(stream, "# family_boco file written by %s\n", program);
  } else {
    std::fprintf(stream, "# family_boco file\n");
  }
  if (solver) std::fprintf(stream, "## solver %s\n", solver);
  family_table* t = the_family_table();
  if (!t) return 0;
  for (const auto& slot : t->slots) {
    const family* f = slot.get();
    if (!f || f->name == "ORFN" || f->name == "VORFN") continue;
    std::fprintf(stream, "\"%s\"\n", f->name.c_str());
    for (const family_bc& bc : f->bcs) {
      if (bc.items.empty()) continue;
      // In the fixed form the first two values are quoted and the other ten written as numbers,
      // texts among them being parsed by read_number_token.
      const bool fixed_form =
          fixed && bc.items.size() == 12 && !(bc.items[0].is_text() && bc.items[0].str == "members");
      std::fprintf(stream, "\"%s\"", f->name.c_str());
      std::size_t width = f->name.size() + 4;
      for (std::size_t k = 0; k < bc.items.size(); ++k) {
        const bc_item& item = bc.items[k];
        std::string text;
        std::size_t text_width;
        if (fixed_form && k < 2) {
          text = "\"" + (item.is_number() ? number_text(item.value) : item.str) + "\"";
          text_width = text.size() - 2;
        } else if (fixed_form) {
          double v = item.is_number() ? item.value : read_number_token(item.str.c_str());
          text = item.is_number() ? number_text(v) : format_number_exact(v);
          text_width = text.size();
        } else {
          text = bc_value_text(item);
          text_width = item.is_number() ? text.size() : (item.str.size());
        }
        // Each value counts as its length without quotes plus 4. With width 60, a 7-character
        // value gives 71, so it moves to a new line behind a backslash and width restarts at 11.
        if (width + text_width + 4 > 70) {
          std::fprintf(stream, " \\\n%s", text.c_str());
          width = text_width + 4;
        } else {
          std::fprintf(stream, " %s", text.c_str());
          width += text_width + 4;
        }
      }
      std::fprintf(stream, "\n");
    }
  }
  return 0;
}

int read_family_boco_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("read a family_boco file");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s family_boco_name", argv && argv[0] ? argv[0] : "read_family_boco");
    return 1;
  }
  std::string name = argv[1];
  // A bare file name is looked for in the model directory, or in the include directory when there
  // is none; a name with a slash is used unchanged.
  if (name.find('/') == std::string::npos) {
    const char* dir = hook_model_directory();
    if (!dir) dir = include_directory();
    if (dir) {
      char joined[command_path_limit];
      if (join_dir_path(dir, name.c_str(), joined, sizeof joined, printer) != 0) return 1;
      name = joined;
    }
  }
  hook_set_family_boco_file(name.c_str());
  const char* stored = hook_family_boco_file();
  return read_family_boco_file(stored ? stored : name.c_str(), printer);
}

}  // namespace gridbrick
