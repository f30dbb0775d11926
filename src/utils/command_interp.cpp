// The command interpreter: tables and frames, the line reader with continuation, quoting and
// variable substitution, bracket substitution, dispatch, the run loop, the variables, the word
// splitter, name matching and the wrapping and capture printers.
#include "utils/command_interp.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "utils/builtins.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

struct command_entry {
  // May hold several alternatives separated by a bar and stars as wildcards; match_command_name
  // interprets both at dispatch time.
  std::string pattern;
  command_proc proc;
  // Stored for callers of command_at; dispatch does not read it.
  int flag;
};

struct table_state {
  std::vector<command_entry> entries;
  std::string prompt;
  std::string include_dir;
  // Tells an unset directory from an empty one, so include_directory can answer null for the
  // former.
  bool has_include = false;
  command_hook_fn hook = nullptr;
  // Kept as 0 or 1. While it is 1, refuse_file_writing turns commands away.
  int outside = 0;
};

// The live table is held apart from the stack: frames contains just the suspended tables, so depth
// 0 means that current is the base table.
table_state current;
std::vector<table_state> frames;

// The character the continuation reader took too many; -2 when there is none.
constexpr int no_char = -2;
int pushed_char = no_char;

// Lies outside table_state, so all frames share one set of variables and a push or pop leaves them
// alone. Lookup is a linear search by exact name.
std::vector<std::pair<std::string, std::string>> variables;

quit_handler_fn quit_handler = nullptr;
// Set by request_quit and tested by run_loop before each read, so the running command finishes
// first.
int quit_flag = 0;
int quit_code = 0;

// Wrapping printer state.
constexpr int wrap_buffer_size = 200;
char wrap_line[wrap_buffer_size + 1];
int wrap_len = 0;
// Differs from wrap_len because a tab counts as 8 columns but takes one byte.
int wrap_column = 0;
int wrap_width_value = 60;
int wrap_indent = 0;
FILE* wrap_output = stdout;
bool wrap_output_set = true;
printer_fn wrap_sink_printer = &myprintf;

// Capture buffer of the bracketed command that runs now.
std::string* capture_target = nullptr;
// Limit for the captured text including its terminating zero.
std::size_t capture_capacity = 0;

// A bound on the expansions of one word, so that a variable that refers to itself fails
// instead of looping for ever.
constexpr int max_substitutions_per_word = 1000;

// Newline is left out on purpose: the reader skips blanks between words but must stop at a
// newline, which ends the command.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_space(int c) { return is_blank(c) || c == '\n'; }
// Takes unsigned char because isalnum is undefined for negative values, which a plain char above
// 127 can give.
bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

void strip_trailing_space(std::string& s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
}

// Characters of a script, with backslash-newline pairs removed.
int next_char(FILE* in) {
  // A pushed character is returned without another look at continuation. So in two backslashes
  // followed by a newline, the second backslash is plain text and the newline still ends the line.
  if (pushed_char != no_char) {
    int c = pushed_char;
    pushed_char = no_char;
    return c;
  }
  int c = std::getc(in);
  // A loop rather than a test, since a continued line may itself begin with a continuation. The
  // text ab, backslash, newline, cd is read as abcd, with no blank put in between.
  while (c == '\\') {
    int d = std::getc(in);
    // Lets a continuation work in files with carriage return and newline at the line ends.
    if (d == '\r') d = std::getc(in);
    if (d == '\n') {
      c = std::getc(in);
      continue;
    }
    // The character after the backslash may be EOF. That is why no_char has to be a value
    // different from EOF.
    pushed_char = d;
    return '\\';
  }
  return c;
}

// Reads to the end of the line; 2 when the input ends first, else 0.
int skip_rest_of_line(FILE* in, int c) {
  while (c != '\n' && c != EOF) c = next_char(in);
  return c == EOF ? 2 : 0;
}

// Rewrites the word in place, which works because each escape shrinks from two characters to one
// and out never overtakes p. Answers 1 at an unknown escape, with the word then partly rewritten.
int unescape_word(char* word) {
  char* out = word;
  for (char* p = word; *p; ++p) {
    if (*p != '\\') {
      *out++ = *p;
      continue;
    }
    char e = *++p;
    switch (e) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case 'n': *out++ = '\n'; break;
      case 't': *out++ = '\t'; break;
      // A backslash at the very end of the word lands here with e equal to 0. Returning at once
      // keeps the loop from stepping past the terminator.
      default:
        std::printf("unknown escape \\%c\n", e ? e : ' ');
        return 1;
    }
  }
  *out = 0;
  return 0;
}

// Prints the prompt; "%%" shows one percent sign, no other conversion is interpreted.
int print_prompt(const std::string& prompt) {
  std::string shown;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '%' && i + 1 < prompt.size() && prompt[i + 1] == '%') ++i;
    shown += prompt[i];
  }
  return std::fputs(shown.c_str(), stdout);
}

enum word_kind { plain_word, quoted_word, brace_word };

// Reads one command line into text (command_line_chars bytes) and words. 0 a line (possibly
// empty), 1 a failed line, 2 the end of the input, 3 a define_subset line cut to the word limit.
int read_command_line(FILE* in, char* text, char** words, int* argc, int prompt_flag) {
  *argc = 0;
  // A script gets no prompt even when prompt_flag is set; the stream itself must be standard
  // input.
  if (prompt_flag && in == stdin) {
    if (print_prompt(current.prompt) < 0) {
      // If the prompt cannot be written, the session ends with status 1. The caller sees 2 as for
      // end of input, and run_loop then finds the quit request and answers 1.
      request_quit(1);
      return 2;
    }
    // When output goes to a file or pipe no typed newline is echoed, so one is written to keep the
    // prompt on its own line.
    if (!isatty(STDOUT_FILENO)) std::putchar('\n');
    std::fflush(stdout);
  }
  int c = next_char(in);
  if (c == '\n') return 0;
  if (c == EOF) return 2;
  std::size_t used = 0;
  int n = 0;
  bool comment = false;
  int result = 0;
  for (;;) {
    while (is_blank(c)) c = next_char(in);
    if (c == '\n') break;
    if (c == EOF) {
      // The last line of a file may lack its newline; it still counts.
      if (n > 0) break;
      return 2;
    }
    // Checked once another word has begun, so a line with exactly command_line_words words still
    // passes. The rest of the line is consumed before returning, or the next call would take it
    // for a new command.
    if (n == command_line_words) {
      std::printf("too many fields in command\n");
      if (skip_rest_of_line(in, c) == 2) return 2;
      *argc = n;
      return std::strcmp(words[0], "define_subset") == 0 ? 3 : 1;
    }
    // Words lie one after another in text, each with its own zero. The pointers in words stay
    // valid until the caller reads the next line into the same buffer.
    char* start = text + used;
    std::size_t len = 0;
    auto append = [&](int ch) -> bool {
      // Refuses a character that would leave no byte for the terminating zero.
      if (used + len + 1 >= static_cast<std::size_t>(command_line_chars)) return false;
      start[len++] = static_cast<char>(ch);
      return true;
    };
    auto too_long = [&](int ch) -> int {
      std::printf("command too long\n");
      return skip_rest_of_line(in, ch) == 2 ? 2 : 1;
    };
    word_kind kind = plain_word;
    if (c == '"') {
      kind = quoted_word;
      for (;;) {
        c = next_char(in);
        if (c == EOF) return 2;
        if (c == '\n') {
          std::printf("newline in string\n");
          return 1;
        }
        // A quote right after a backslash stays in the word together with the backslash;
        // unescape_word later reduces the pair to the quote.
        if (c == '"' && !(len > 0 && start[len - 1] == '\\')) break;
        if (!append(c)) return too_long(c);
      }
      c = next_char(in);
    } else if (c == '{') {
      kind = brace_word;
      // Inner braces are kept as text and just the outermost pair is dropped: {a {b} c} becomes
      // the single word a {b} c. This lets a nested body be split again later.
      int depth = 1;
      for (;;) {
        c = next_char(in);
        if (c == EOF) return 2;
        if (c == '\n') {
          std::printf("newline in string\n");
          return 1;
        }
        if (c == '{') {
          ++depth;
        } else if (c == '}' && !(len > 0 && start[len - 1] == '\\')) {
          if (--depth == 0) break;
        }
        if (!append(c)) return too_long(c);
      }
      c = next_char(in);
    } else {
      while (c != EOF && !is_space(c)) {
        if (!append(c)) return too_long(c);
        c = next_char(in);
      }
    }
    start[len] = 0;
    // Decided on the first word alone. The remaining words are still split and stored, but neither
    // substituted nor unescaped, so a dollar sign or backslash in prose does not fail the line.
    if (n == 0 && (std::strncmp(start, "//", 2) == 0 || start[0] == '#')) comment = true;
    if (!comment) {
      if (kind == plain_word) {
        // The word may grow up to the end of text, because nothing has been stored behind it yet.
        // Quoted and braced words keep their dollar signs, which leaves them for a later
        // run_statement.
        int capacity = command_line_chars - static_cast<int>(used);
        // Reading goes on after a failed substitution so that the whole line is consumed; the
        // failure is reported at the end through result.
        if (substitute_variables(start, capacity) != 0) result = 1;
        len = std::strlen(start);
      } else if (unescape_word(start) != 0) {
        // The rest of the line cannot be trusted once a word is broken.
        skip_rest_of_line(in, c);
        return 1;
      } else {
        len = std::strlen(start);
      }
    }
    words[n++] = start;
    // Uses the length after substitution or unescaping, so the next word starts right behind the
    // final text.
    used += len + 1;
  }
  *argc = n;
  return result;
}

// Replaces every bracketed command by its captured output. Answers the new word count, or -1.
int expand_brackets(int argc, char** argv, printer_fn printer, std::deque<std::string>& store, std::size_t& budget) {
  int i = 0;
  while (i < argc) {
    if (std::strcmp(argv[i], "[") != 0) {
      ++i;
      continue;
    }
    // For the words [ a [ b ] ] the depth runs 1, 2, 1, 0, so j stops at the last bracket. The
    // inner pair is passed along untouched and expanded by the recursive execute_command_line.
    int depth = 0;
    int j = i;
    for (; j < argc; ++j) {
      if (std::strcmp(argv[j], "[") == 0) ++depth;
      if (std::strcmp(argv[j], "]") == 0 && --depth == 0) break;
    }
    if (j >= argc) {
      printer("unbalanced bracket");
      return -1;
    }
    // A separate array of pointers, because the recursive call shifts its argument list while
    // expanding inner brackets and must not disturb this one.
    std::vector<char*> inner(argv + i + 1, argv + j);
    int count = static_cast<int>(inner.size());
    inner.resize(inner.size() + command_trailing_nulls, nullptr);
    std::string captured;
    // The capture state is global, so it is saved around the call; otherwise a nested bracket
    // would leave the outer command without its own buffer.
    std::string* saved_target = capture_target;
    std::size_t saved_capacity = capture_capacity;
    capture_target = &captured;
    capture_capacity = budget;
    // With a null input a failure comes back as 1, not as the 0 used for standard input, so it can
    // be noticed here.
    int rc = execute_command_line(count, inner.data(), nullptr, &capture_printer);
    capture_target = saved_target;
    capture_capacity = saved_capacity;
    if (rc == 1) {
      // The captured text holds the messages of the failed command. It goes through "%s" because
      // it may itself contain percent signs.
      printer("%s", captured.c_str());
      return -1;
    }
    // The extra 1 is for the terminating zero. The minimum keeps the unsigned budget from wrapping
    // below zero.
    budget -= std::min(budget, captured.size() + 1);
    // A deque keeps its elements in place when it grows at the end, so argv pointers into earlier
    // results stay valid. A vector would move them.
    store.push_back(std::move(captured));
    argv[i] = store.back().data();
    // The words from the opening to the closing bracket shrink to one. For set a [ lindex 2 ] i is
    // 2 and j is 5, so 3 words go and argc falls from 6 to 3.
    const int removed = j - i;
    for (int k = i + 1; k + removed < argc; ++k) argv[k] = argv[k + removed];
    argc -= removed;
    // Clears the vacated places as well as the trailing nulls, so commands that look past argc
    // find null and not a stale word.
    for (int k = argc; k < argc + removed + command_trailing_nulls; ++k) argv[k] = nullptr;
  }
  return argc;
}

}  // namespace

// ---- tables and frames ---------------------------------------------------------------------------

void register_command(const char* pattern, command_proc proc, int flag) {
  if (current.entries.capacity() == 0) current.entries.reserve(10);
  current.entries.push_back(command_entry{pattern ? pattern : "", proc, flag});
}

// The outside flag is inherited, so opening a frame inside a model or grid file does not lift the
// ban on writing. The prompt, hook and include directory start afresh.
void push_command_frame(const char* prompt) {
  int inherited = current.outside;
  frames.push_back(std::move(current));
  // Resets the moved-from table to a known empty state before the built-ins are registered into
  // it.
  current = table_state{};
  current.outside = inherited;
  // A half-built line of the previous frame is dropped, not printed, before the output is
  // switched.
  discard_wrapped_line();
  set_wrap_file(stdout);
  current.prompt = prompt ? prompt : "";
  register_builtin_commands();
  reset_numbered_files();
}

// Brings back the table with its prompt, hook, include directory and outside flag. The wrap file
// and the numbered files stay as the inner frame left them.
void pop_command_frame() {
  if (frames.empty()) {
    std::printf("can't pop command frame\n");
    return;
  }
  current = std::move(frames.back());
  frames.pop_back();
}

int command_frame_depth() { return static_cast<int>(frames.size()); }

int command_count() { return static_cast<int>(current.entries.size()); }

// The pattern pointer in the view belongs to the table and is good until the table changes.
command_entry_view command_at(int index) {
  GB_ASSERT(index >= 0 && index < command_count());
  const command_entry& e = current.entries[static_cast<std::size_t>(index)];
  return command_entry_view{e.pattern.c_str(), e.proc, e.flag};
}

void set_prompt(const char* text) { current.prompt = text ? text : ""; }

void set_include_directory(const char* dir) {
  current.has_include = dir != nullptr;
  current.include_dir = dir ? dir : "";
}

const char* include_directory() { return current.has_include ? current.include_dir.c_str() : nullptr; }

void set_command_hook(command_hook_fn fn) { current.hook = fn; }
command_hook_fn command_hook() { return current.hook; }

void set_outside_input(int on) { current.outside = on ? 1 : 0; }
int outside_input() { return current.outside; }

int refuse_file_writing(const char* command, printer_fn printer) {
  if (!current.outside) return 0;
  if (!printer) printer = &myprintf;
  printer("%s: writing files is not allowed while a model or grid file is read\n", command ? command : "command");
  return 1;
}

void set_quit_handler(quit_handler_fn fn) { quit_handler = fn; }
int quit_requested() { return quit_flag; }
int quit_status() { return quit_code; }
void clear_quit_request() {
  quit_flag = 0;
  quit_code = 0;
}
void request_quit(int status) {
  quit_flag = 1;
  quit_code = status;
  if (quit_handler) quit_handler(status);
}

// ---- running ---------------------------------------------------------------------------------------

int execute_command_line(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = &wrapping_printer;
  std::deque<std::string> captured;
  std::size_t budget = static_cast<std::size_t>(command_line_chars);
  // A comment line skips bracket expansion, so a lone bracket in its text is not an error.
  if (argc > 0 && std::strcmp(argv[0], "//") != 0) {
    argc = expand_brackets(argc, argv, printer, captured, budget);
    if (argc < 0) return 1;
  }
  if (argc <= 0) return 0;
  // Tested before the table, so a registered command cannot take over these words. The 2 makes
  // run_loop stop and report success.
  if (std::strcmp(argv[0], "return") == 0 || std::strcmp(argv[0], "continue") == 0 || std::strcmp(argv[0], "}") == 0)
    return 2;
  // At standard input a failed command is reported but answered with 0, so a typing mistake does
  // not end the session. Other input gets 1.
  const int failure = input == stdin ? 0 : 1;
  command_proc proc = nullptr;
  // Searches from the newest entry, so a command registered after the built-ins replaces a
  // built-in of the same name.
  for (auto it = current.entries.rbegin(); it != current.entries.rend(); ++it) {
    if (match_command_name(argv[0], it->pattern.c_str())) {
      proc = it->proc;
      break;
    }
  }
  if (!proc) {
    printer("no such command: %s\n", argv[0]);
    if (printer == &wrapping_printer) discard_wrapped_line();
    return failure;
  }
  // Copied because the command receives argv as writable memory, and the name is needed for the
  // message afterwards.
  std::string word = argv[0];
  int rc = proc(argc, argv, input, printer);
  if (rc == 0 || rc == 2) return rc;
  if (printer == &wrapping_printer) {
    // Ends the command's unfinished output first, so that the error message starts on a new line.
    flush_wrapped_line();
  } else {
    printer("\n");
  }
  printer("error executing command: %s\n", word.c_str());
  return failure;
}

namespace {

int run_loop(FILE* input, printer_fn printer, int keep_going, int prompt_flag, int* failed) {
  if (!printer) printer = &wrapping_printer;
  if (!input) return 1;
  // Each loop owns its buffers, so a command that starts another loop does not overwrite the words
  // it is still using.
  std::vector<char> text(static_cast<std::size_t>(command_line_chars));
  std::vector<char*> words(static_cast<std::size_t>(command_line_words + command_trailing_nulls + 1), nullptr);
  for (;;) {
    if (quit_flag) return quit_code ? 1 : 0;
    int argc = 0;
    int r = read_command_line(input, text.data(), words.data(), &argc, prompt_flag);
    if (r == 2) return quit_flag && quit_code ? 1 : 0;
    if (r == 3) {
      // The shortened subset line is still executed, with its first command_line_words words.
      printer("Warning : subset definition is too long.\n");
    } else if (r == 1) {
      // A line that fails in the reader ends a run from a file whatever keep_going says; on
      // standard input the next line is read.
      if (input == stdin) continue;
      return 1;
    }
    for (int k = argc; k < argc + command_trailing_nulls; ++k) words[static_cast<std::size_t>(k)] = nullptr;
    int rc = execute_command_line(argc, words.data(), input, printer);
    if (rc == 2) return 0;
    if (rc == 1 && failed) ++*failed;
    if (rc == 1 && !keep_going) return 1;
  }
}

}  // namespace

int run_commands(FILE* input, printer_fn printer, int keep_going, int prompt_flag) {
  return run_loop(input, printer, keep_going, prompt_flag, nullptr);
}

int run_commands_counting(FILE* input, printer_fn printer, int prompt_flag, int* failed) {
  return run_loop(input, printer, 1, prompt_flag, failed);
}

// The pushed character belongs to the stream it came from. Without this reset it would appear as
// the first character of the next stream.
void reset_line_reader() { pushed_char = no_char; }

int execute_commands(FILE* input) { return run_commands(input, &wrapping_printer, 0, 1); }

// Substitutes into a private copy, so the caller's words keep their dollar signs and the same
// statement can run again with new variable values.
int run_statement(int argc, char** argv, FILE* input, printer_fn printer) {
  std::vector<char> text(static_cast<std::size_t>(command_line_chars));
  std::vector<char*> words(static_cast<std::size_t>(argc > 0 ? argc : 0) + command_trailing_nulls, nullptr);
  std::size_t used = 0;
  for (int i = 0; i < argc; ++i) {
    std::size_t len = std::strlen(argv[i]);
    if (used + len + 1 > text.size()) {
      std::printf("command too long\n");
      return 1;
    }
    char* start = text.data() + used;
    std::memcpy(start, argv[i], len + 1);
    if (substitute_variables(start, static_cast<int>(text.size() - used)) != 0) return 1;
    words[static_cast<std::size_t>(i)] = start;
    used += std::strlen(start) + 1;
  }
  return execute_command_line(argc, words.data(), input, printer);
}

// ---- variables ---------------------------------------------------------------------------------------

int set_variable(const char* name, const char* value) {
  if (!name) return 0;
  if (!value) value = "";
  for (auto& kv : variables) {
    if (kv.first == name) {
      kv.second = value;
      return 0;
    }
  }
  if (variables.capacity() == 0) variables.reserve(10);
  variables.emplace_back(name, value);
  return 0;
}

// The pointer refers to the stored string and is good until the variables are changed.
const char* get_variable(const char* name) {
  if (!name) return nullptr;
  for (const auto& kv : variables)
    if (kv.first == name) return kv.second.c_str();
  return nullptr;
}

void unset_variable(const char* name) {
  if (!name) return;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i].first == name) {
      // Fills the gap with the last variable, so removal changes the order seen by
      // variable_name_at. The test avoids moving the last element onto itself.
      if (i + 1 != variables.size()) variables[i] = std::move(variables.back());
      variables.pop_back();
      return;
    }
  }
}

int variable_count() { return static_cast<int>(variables.size()); }
// An index out of range throws std::out_of_range, since at checks it.
const char* variable_name_at(int index) { return variables.at(static_cast<std::size_t>(index)).first.c_str(); }
const char* variable_value_at(int index) { return variables.at(static_cast<std::size_t>(index)).second.c_str(); }

// Expands in place and does not advance past an inserted value, so references inside values are
// expanded too. With a set to $b and b set to x, $a.c becomes $b.c and then x.c.
int substitute_variables(char* buf, int capacity) {
  std::size_t len = std::strlen(buf);
  std::size_t i = 0;
  int expansions = 0;
  while (i < len) {
    if (buf[i] != '$') {
      ++i;
      continue;
    }
    std::size_t e = i + 1;
    while (e < len && is_name_char(static_cast<unsigned char>(buf[e]))) ++e;
    std::string name(buf + i + 1, e - i - 1);
    const char* value = get_variable(name.c_str());
    if (!value) {
      std::printf("variable %s undefined\n", buf + i + 1);
      return 1;
    }
    if (++expansions > max_substitutions_per_word) {
      std::printf("variable substitution does not end in %s\n", buf);
      return 1;
    }
    std::size_t vlen = std::strlen(value);
    // For x$n.dat with n set to 120, len is 7, the reference takes 2 characters and the value 3,
    // so the new length is 8.
    std::size_t new_len = len - (e - i) + vlen;
    if (new_len + 1 >= static_cast<std::size_t>(capacity)) {
      std::printf("line too long after variable substitution\n");
      return 1;
    }
    // The tail moves first, with its zero, and memmove is needed because source and target
    // overlap. Copying the value first could overwrite the tail.
    std::memmove(buf + i + vlen, buf + e, len - e + 1);
    std::memcpy(buf + i, value, vlen);
    len = new_len;
  }
  return 0;
}

// ---- word splitting and matching ---------------------------------------------------------------------

int break_line(char* text, char** words, int capacity) {
  int count = 0;
  char* p = text;
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char* start;
    if (*p == '{' || *p == '"') {
      const bool brace = *p == '{';
      if (words && count >= capacity) return -1;
      start = ++p;
      int depth = 1;
      while (*p) {
        if (brace && *p == '{') {
          ++depth;
        } else if (brace && *p == '}' && !(p > start && p[-1] == '\\')) {
          if (--depth == 0) break;
        } else if (!brace && *p == '"' && !(p > start && p[-1] == '\\')) {
          break;
        }
        // A missing closing mark is no error here: the word then runs to the end of the text.
        // Newlines inside braces or quotes are ordinary characters, unlike in read_command_line.
        ++p;
      }
      if (words) words[count] = start;
      if (*p) {
        if (words) *p = 0;
        ++p;
      }
      ++count;
      continue;
    }
    start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (words) {
      GB_ASSERT(count < capacity);
      words[count] = start;
      if (*p) *p++ = 0;
    }
    ++count;
  }
  return count;
}

// Matches without recursion by remembering the last star and the place where its match may be
// extended. The whole subject must match, and stars in the subject are literal.
int wildcard_match(const char* subject, const char* pattern, int case_sensitive) {
  auto same = [case_sensitive](char a, char b) {
    if (case_sensitive) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  const char* s = subject;
  const char* p = pattern;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p && same(*s, *p)) {
      ++s;
      ++p;
    } else if (star) {
      // On a mismatch the last star swallows one more character and matching restarts behind it.
      // For abcbd against a*bd the first b fails at c, so the star grows to bc and then bd fits.
      p = star + 1;
      s = ++resume;
    } else {
      return 0;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// Tries each alternative of the word against each of the patterns, with case respected. With the
// pattern quit|exit the word exit matches at the second alternative.
int match_command_name(const char* word, const char* patterns) {
  if (!word || !patterns) return 0;
  std::string w = word;
  std::string pats = patterns;
  std::size_t ws = 0;
  for (;;) {
    std::size_t we = w.find('|', ws);
    std::string walt = w.substr(ws, we == std::string::npos ? std::string::npos : we - ws);
    std::size_t ps = 0;
    for (;;) {
      std::size_t pe = pats.find('|', ps);
      std::string palt = pats.substr(ps, pe == std::string::npos ? std::string::npos : pe - ps);
      if (wildcard_match(walt.c_str(), palt.c_str(), 1)) return 1;
      if (pe == std::string::npos) break;
      ps = pe + 1;
    }
    if (we == std::string::npos) break;
    ws = we + 1;
  }
  return 0;
}

// ---- printers ---------------------------------------------------------------------------------------

void flush_wrapped_line() {
  // An empty buffer prints nothing, so repeated flushes produce no blank lines.
  if (wrap_len == 0) return;
  int end = wrap_len;
  while (end > 0 && std::isspace(static_cast<unsigned char>(wrap_line[end - 1]))) --end;
  std::string line(static_cast<std::size_t>(wrap_indent > 0 ? wrap_indent : 0), '\t');
  line.append(wrap_line, static_cast<std::size_t>(end));
  if (wrap_output_set && wrap_output) {
    std::fputs(line.c_str(), wrap_output);
    std::fputc('\n', wrap_output);
  } else {
    (wrap_sink_printer ? wrap_sink_printer : &myprintf)("%s\n", line.c_str());
  }
  discard_wrapped_line();
}

void discard_wrapped_line() {
  wrap_len = 0;
  wrap_column = 0;
}

int wrapping_printer(const char* format, ...) {
  // One call passes on at most 1000 characters; the returned count is the full formatted length.
  char text[1001];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return n;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    // Drops white space at the start of a line, newlines included, so neither blank lines nor
    // leading blanks from the caller reach the output.
    if (wrap_len == 0 && space) continue;
    if (c == '\n') {
      flush_wrapped_line();
      continue;
    }
    wrap_line[wrap_len++] = c;
    wrap_column += c == '\t' ? 8 : 1;
    // Breaks at white space once the width is passed, so a word is not split unless the buffer
    // fills up. With width 60 and indent 1 the break comes at the first blank that brings the
    // column to 53 or more.
    if ((space && wrap_column + 8 * wrap_indent > wrap_width_value) || wrap_len >= wrap_buffer_size) flush_wrapped_line();
  }
  return n;
}

void set_wrap_width(int n) { wrap_width_value = n; }
int wrap_width() { return wrap_width_value; }
void set_wrap_indent(int n) { wrap_indent = n; }
// A null file sends finished lines to the sink printer instead.
void set_wrap_file(FILE* file) {
  wrap_output = file;
  wrap_output_set = file != nullptr;
}
FILE* wrap_file() { return wrap_output_set ? wrap_output : nullptr; }
void set_wrap_sink(printer_fn printer) { wrap_sink_printer = printer ? printer : &myprintf; }
printer_fn wrap_sink() { return wrap_sink_printer; }

int capture_printer(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The arguments are walked twice, once to measure and once to format, and a va_list cannot be
  // reused after the first walk.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    return n;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(n));
  if (!capture_target) {
    std::fputs(text.c_str(), stdout);
    return n;
  }
  // One byte is held back for the terminating zero: with capacity 100 and 90 characters stored, 9
  // more fit. The comparison comes first because the subtraction is unsigned. Text beyond the room
  // is cut silently.
  std::size_t room = capture_capacity > capture_target->size() + 1 ? capture_capacity - capture_target->size() - 1 : 0;
  capture_target->append(text, 0, std::min(room, text.size()));
  // Trimmed after each call, so "a " followed by "b" is stored as ab.
  strip_trailing_space(*capture_target);
  return n;
}

int join_dir_path(const char* dir, const char* name, char* out, std::size_t capacity, printer_fn printer) {
  if (!printer) printer = &myprintf;
  // Counts the slash and the terminating zero: data and x.grid need 4 + 1 + 6 + 1 = 12 bytes.
  // Since this is checked first, snprintf does not truncate, and on failure out is left untouched.
  std::size_t need = std::strlen(dir) + 1 + std::strlen(name) + 1;
  std::size_t limit = std::min(capacity, command_path_limit);
  if (need > limit) {
    printer("path too long: %s/%s\n", dir, name);
    return 1;
  }
  std::snprintf(out, capacity, "%s/%s", dir, name);
  return 0;
}

}  // namespace gridbrick
