// The built-in commands of the command language: comments, loops, variables, numbered files,
// printing, nested command files, help and documentation, plot and lindex.
#include "utils/builtins.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/expression.h"
#include "utils/scoped_guards.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// Shared by the open, close, print, print_until and document commands. Slot 0 stands for stdout
// and is neither opened nor closed by a command; a slot from 1 up holds a stream from open_command
// until close_command clears it, and a null entry means the number is free.
FILE* numbered_files[numbered_file_slots] = {nullptr};

// A word list split out of one word, owning its text.
struct split_words {
  // Owns the characters that the entries of words point into. An object must therefore stay where
  // it was built: a copy would carry pointers into the buffer of the source object.
  std::string text;
  std::vector<char*> words;
  int count = 0;

  // Splits in two steps: the first break_line call gets no array and its result sizes the vector,
  // the second fills it. A null source is treated as empty text, and a negative result from either
  // call becomes a count of 0, so callers can loop up to count without a check of their own.
  explicit split_words(const char* source) : text(source ? source : "") {
    text.push_back('\0');
    int n = break_line(text.data(), nullptr, 0);
    if (n < 0) n = 0;
    // The extra entries stay null behind the last word, so the array can be passed on as an argv,
    // as for_command does with run_statement.
    words.assign(static_cast<std::size_t>(n) + command_trailing_nulls, nullptr);
    count = n > 0 ? break_line(text.data(), words.data(), n) : 0;
    if (count < 0) count = 0;
  }
};

// Returns 2, the same value quit_command gives after a quit request. The loops tell the two apart
// by asking quit_requested() once execute_commands has come back.
int terminator_command(int, char**, FILE*, printer_fn) { return 2; }

// Loops register their terminator once per frame; registering it on every pass would grow the
// table without end.
void register_terminator(const char* word) {
  // The scan starts at the highest index and stops at the first entry that matches the word. If
  // that entry is already the terminator nothing is added; if another command holds the name, the
  // break leads to a new registration.
  for (int i = command_count() - 1; i >= 0; --i) {
    command_entry_view e = command_at(i);
    if (match_command_name(word, e.pattern)) {
      if (e.proc == &terminator_command) return;
      break;
    }
  }
  register_command(word, &terminator_command, 0);
}

// Moves the input and resets the line reader as one step, so that reading does not go on with
// state from the old position. If the seek fails the reader is left as it was.
bool reposition(FILE* input, long pos) {
  if (std::fseek(input, pos, SEEK_SET) != 0) return false;
  reset_line_reader();
  return true;
}

const char* word0(char** argv, const char* fallback) { return argv && argv[0] ? argv[0] : fallback; }

// Accepts text only if strtol consumes it to the end: "12" and "-3" pass, while "12x", an empty
// word and a value too large for long fail. The sign is not checked, so callers test the range
// themselves. On failure *out is not written.
bool whole_number(const char* text, long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look bad.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (*end != 0 || errno == ERANGE) return false;
  *out = v;
  return true;
}

void show_variable_line(const char* name, const char* value, printer_fn printer) {
  printer("%s - \t %s\n", name, value ? value : "not defined");
}

void list_all_variables(printer_fn printer) {
  for (int i = 0; i < variable_count(); ++i) show_variable_line(variable_name_at(i), variable_value_at(i), printer);
}

// Calls a command the way the documentation does: argc -1 or 0 with the pattern as argv[0].
void call_for_doc(const char* pattern, command_proc proc, int argc) {
  // argv entries are writable char pointers, so the pattern is copied first. The whole pattern
  // becomes argv[0], which makes the usage text show all the alternative names, as in
  // "set|define_variable". The input is null, so a procedure has to deal with argc -1 and 0 before
  // it reads from it.
  std::string word = pattern;
  char* av[command_trailing_nulls + 1] = {nullptr};
  av[0] = word.data();
  proc(argc, av, nullptr, &wrapping_printer);
}

// While the wrapping printer writes for a caller, its lines go to that caller's printer.
class wrap_redirect {
 public:
  // Saves both settings even when nothing is redirected, so the destructor can restore them
  // without a condition. If the caller's printer is the wrapping printer itself, the settings
  // stay: making it its own sink would send its lines back into itself.
  explicit wrap_redirect(printer_fn printer) : file_(wrap_file()), sink_(wrap_sink()) {
    if (printer != &wrapping_printer) {
      set_wrap_file(nullptr);
      set_wrap_sink(printer);
    }
  }
  ~wrap_redirect() {
    set_wrap_file(file_);
    set_wrap_sink(sink_);
  }
  // A copy would restore the saved settings a second time, possibly over newer ones.
  wrap_redirect(const wrap_redirect&) = delete;
  wrap_redirect& operator=(const wrap_redirect&) = delete;

 private:
  FILE* file_;
  printer_fn sink_;
};

}  // namespace

// Only rewrites the table; it closes no stream.
void reset_numbered_files() {
  numbered_files[0] = stdout;
  for (int i = 1; i < numbered_file_slots; ++i) numbered_files[i] = nullptr;
}

// Turns a file number word into its stream, or reports the reason and returns null, so callers
// just return 1. The stream stays owned by the table. atoi gives 0 for a word that does not start
// with a number, which selects stdout.
FILE* numbered_file(const char* word, printer_fn printer) {
  int n = std::atoi(word ? word : "");
  if (n < 0 || n >= numbered_file_slots) {
    printer("file number %d out of range", n);
    return nullptr;
  }
  // Makes slot 0 usable even if reset_numbered_files has not run yet.
  if (n == 0 && !numbered_files[0]) numbered_files[0] = stdout;
  if (!numbered_files[n]) {
    printer("file %d is not open", n);
    return nullptr;
  }
  return numbered_files[n];
}

void register_builtin_commands() {
  // The last argument is the flag by which man_command groups its list: 0 puts a command under
  // "Utility commands", other values under "Custom commands".
  register_command("//*|#*", &comment_command, 0);
  register_command("foreach", &foreach_command, 0);
  register_command("for", &for_command, 0);
  register_command("open|open_file", &open_command, 0);
  register_command("print", &print_command, 0);
  register_command("interactive", &interactive_command, 0);
  register_command("display_variables", &display_variables_command, 0);
  register_command("unset|undefine_variable", &unset_command, 0);
  register_command("set|define_variable", &set_command, 0);
  register_command("string|define_string", &string_command, 0);
  register_command("close|close_file", &close_command, 0);
  register_command("sum|sum_variables", &sum_command, 0);
  register_command("quit|stop|exit|logout|end", &quit_command, 0);
  register_command("man|help", &man_command, 0);
  register_command("usage|command_usage", &usage_command, 0);
  register_command("document", &document_command, 0);
  register_command("print_until", &print_until_command, 0);
  register_command("include|include_file", &include_command, 0);
  register_command("debug_malloc", &debug_malloc_command, 0);
  register_command("eval|evaluate", &eval_command, 0);
  register_command("plot", &plot_command, 0);
  register_command("lindex", &lindex_command, 0);
}

// Shows the convention the commands below share: argc 0 prints the summary, a negative argc prints
// the usage line, and both return 1 without doing the command's work. call_for_doc and
// usage_command depend on this, so a new command must make these tests first.
int comment_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Comment line. %s is actually the name ", word0(argv, "#"));
    printer("of a command that does nothing. Be careful: ");
    printer("variables in the comment line in the form ");
    printer("$var will get expanded. If they are undefined ");
    printer("an error will be reported");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s comment", word0(argv, "#"));
    return 1;
  }
  return 0;
}

// Runs the body by reading the same lines of the input again on each pass. With i set to 0, the
// condition i < 2 and a step of 1, the body runs for 0 and 1; the third test gives zero, the input
// moves to just after the terminator and the command returns 0.
int for_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("beginning of loop control");
    return 1;
  }
  if (argc < 4) {
    printer("Usage: %s init_statement condition reinit_statement", word0(argv, "for"));
    return 1;
  }
  // The three statements are split once into words of their own, which are then used again on
  // every pass, whatever happens to argv while the body runs.
  split_words init(argv[1]), condition(argv[2]), reinit(argv[3]);
  (void)run_statement(init.count, init.words.data(), input, printer);
  // ftell gives -1 for an input that cannot be repositioned, such as a pipe, and a null input is
  // mapped to the same value. Both are refused here, before the first pass.
  long body_start = input ? std::ftell(input) : -1;
  if (body_start < 0) {
    printer("%s: the loop body must come from a file that can be read again\n", argv[0]);
    return 1;
  }
  long pass_end = body_start;
  long passes = 0;
  for (;;) {
    expr_result r;
    if (evaluate_expression(condition.count, condition.words.data(), &r, printer) != 0) {
      printer("error in condition statement\n");
      return 1;
    }
    if (!r.numeric) {
      printer("the condition %s is not numeric\n", r.text);
      printer("error in condition statement\n");
      return 1;
    }
    if (r.value == 0.0) {
      // The end of the body is known only after execute_commands has run through to the
      // terminator. With no pass done there is no position to skip to, so a condition that is zero
      // at the start is an error.
      if (passes == 0) {
        printer("loop must be executed at least once\n");
        return 1;
      }
      // The input was moved back to the body start after the last pass. Without this seek the
      // lines of the body would be executed once more as ordinary commands.
      reposition(input, pass_end);
      return 0;
    }
    register_terminator("endfor");
    if (execute_commands(input) != 0) {
      printer("error in loop for for\n");
      return 1;
    }
    // A quit in the body must leave the loop before the re-initialization and the seek; 2 hands it
    // on to the caller in the way quit_command does.
    if (quit_requested()) return 2;
    // Taken before the re-initialization statement runs and before the seek back, while the input
    // still stands behind the terminator.
    pass_end = std::ftell(input);
    ++passes;
    if (run_statement(reinit.count, reinit.words.data(), input, printer) != 0) {
      printer("error in re-initialization statement\n");
      return 1;
    }
    reposition(input, body_start);
  }
}

// Makes one pass over the body per word of the list, with the variable set to that word first. As
// in for_command, the input must support seeking, since the body is read again from the file for
// each word.
int foreach_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("beginning of loop control");
    return 1;
  }
  if (argc < 3) {
    printer("Usage: %s var_name list", word0(argv, "foreach"));
    return 1;
  }
  long start = input ? std::ftell(input) : -1;
  if (start < 0) {
    printer("%s: the loop body must come from a file that can be read again\n", argv[0]);
    return 1;
  }
  // The name and the list are copied before the body runs, so the loop does not depend on argv
  // while further commands are read.
  std::string var = argv[1];
  split_words list(argv[2]);
  for (int i = 0; i < list.count; ++i) {
    (void)set_variable(var.c_str(), list.words[static_cast<std::size_t>(i)]);
    register_terminator("endforeach");
    if (execute_commands(input) != 0) {
      printer("error in loop for for\n");
      return 1;
    }
    if (quit_requested()) return 2;
    // After the last word the input is left where it is, behind the terminator, so the following
    // commands continue from there. For "a b c" the seek happens twice, after a and after b.
    if (i + 1 < list.count) reposition(input, start);
  }
  return 0;
}

int open_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Open a file. Filename is the unix name of the file ");
    printer("to be opened. The file will be identified ");
    printer("by file_no within Selvar. The file can ");
    printer("opened for writing with the \"w\" option ");
    printer("and appending with the \"a\" option.");
    return 1;
  }
  // Only the first letter of the mode counts, so "write" and "append" work like w and a.
  if (argc != 4 || (argv[3][0] != 'w' && argv[3][0] != 'a')) {
    printer("Usage: %s filename file_no w|a", word0(argv, "open"));
    return 1;
  }
  if (refuse_file_writing(argv[0], printer)) return 1;
  int n = std::atoi(argv[2]);
  if (n < 0 || n >= numbered_file_slots) {
    printer("file number is out of range %d %d", 0, numbered_file_slots - 1);
    return 1;
  }
  // Has to come before fopen: mode w would empty the named file even though the number could not
  // be used. Number 0 is reported as open because it belongs to stdout.
  if (n == 0 || numbered_files[n]) {
    printer("file number %d is already open", n);
    return 1;
  }
  FILE* f = std::fopen(argv[1], argv[3][0] == 'w' ? "w" : "a");
  if (!f) {
    printer("error opening file %s", argv[1]);
    return 1;
  }
  numbered_files[n] = f;
  return 0;
}

// Builds the complete text first and writes it with one call, so a bad format writes nothing to
// the file. No newline is added, and values left over after the last %s are ignored.
int print_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Print a line to the specified file. ");
    printer("String is a format string whose usage ");
    printer("can be found in the manual page for ");
    printer("printf. The arguments are ");
    printer("taken as strings unless preceeded ");
    printer("by a $ in which case Selvar looks for ");
    printer("a variable defined by the \"string\" ");
    printer("command. Thus the formats in the format string ");
    printer("should all be %%s's. ");
    printer("The newline character and the ");
    printer("double quote character can be specified ");
    printer("using \\n and \\\" respectively. ");
    printer("If many lines of text must be printed ");
    printer("the print_until statement can be used.");
    return 1;
  }
  if (argc <= 2) {
    printer("Usage: %s file_no string arg1 arg2 ...", word0(argv, "print"));
    return 1;
  }
  // Leaves room for at most seven values: with argc 10 they are argv[3] to argv[9].
  if (argc >= 11) {
    printer("too many values for print statement");
    return 1;
  }
  FILE* f = numbered_file(argv[1], printer);
  if (!f) return 1;
  // Printing to stdout is allowed even where writing files is refused.
  if (f != stdout && refuse_file_writing(argv[0], printer)) return 1;
  // The format comes from the script, so it is interpreted here and never handed to printf.
  std::string out;
  // Index of the next unused value; 0 to 2 are the command, the file number and the format. The
  // format "%s=%s" with the values a and 1 gives "a=1" and leaves this at 5.
  int next = 3;
  for (const char* p = argv[2]; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[1] == 's') {
      if (next >= argc) {
        printer("%s: the format \"%s\" has more %%s conversions than values\n", argv[0], argv[2]);
        return 1;
      }
      out += argv[next++];
      ++p;
    } else {
      // A single % at the end of the format lands here too, since the character after it is the
      // terminating zero.
      printer("%s: only %%s and %%%% conversions are allowed in the format \"%s\"\n", argv[0], argv[2]);
      return 1;
    }
  }
  if (std::fputs(out.c_str(), f) < 0) {
    printer("error executing print statement");
    return 1;
  }
  // Makes the text appear at once, even without a newline. Text for the other files may stay in
  // the stream's buffer until it is closed or flushed.
  if (f == stdout) std::fflush(stdout);
  return 0;
}

// Runs a nested command loop on standard input. Its result is dropped, so a failure there does not
// fail the file or loop that contains this command.
int interactive_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("take commands from standard input");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", word0(argv, "interactive"));
    return 1;
  }
  (void)execute_commands(stdin);
  return 0;
}

int display_variables_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Displays the values Selvar variables. ");
    printer("If no names are specified all variables ");
    printer("are displayed");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s name1 name2 ...", word0(argv, "display_variables"));
    return 1;
  }
  // One name prints the bare value, or a blank line if it is undefined; no name or several names
  // print labelled lines in which a missing value shows as "not defined". set_command comes here
  // too, so "set x" prints x.
  if (argc == 1) {
    list_all_variables(printer);
  } else if (argc == 2) {
    const char* v = get_variable(argv[1]);
    if (v) {
      printer("%s\n", v);
    } else {
      printer("\n");
    }
  } else {
    for (int i = 1; i < argc; ++i) show_variable_line(argv[i], get_variable(argv[i]), printer);
  }
  return 0;
}

int unset_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("undefine a variable");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s name", word0(argv, "unset"));
    return 1;
  }
  // The result is not examined: the command returns 0 whatever the name was.
  unset_variable(argv[1]);
  return 0;
}

int set_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("define a variable");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s name value | expression", word0(argv, "set"));
    return 1;
  }
  if (argc <= 2) return display_variables_command(argc, argv, input, printer);
  // A single value word is stored as it stands, without evaluation: "set x 1+2" stores the text
  // 1+2. Only when the value is spread over several words does it go to the expression evaluator.
  if (argc == 3) return set_variable(argv[1], argv[2]);
  expr_result r;
  if (evaluate_expression(argc - 2, argv + 2, &r, printer) != 0) {
    printer("error parsing expression for set\n");
    return 1;
  }
  if (r.numeric) {
    char buf[64];
    // %g keeps six significant digits, so a result of 1234567 is stored as 1.23457e+06. The
    // longest text it can produce is far shorter than the buffer.
    std::snprintf(buf, sizeof buf, "%g", r.value);
    (void)set_variable(argv[1], buf);
  } else {
    (void)set_variable(argv[1], r.text);
  }
  return 0;
}

int string_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Define a string variable. The value of ");
    printer("the variable can be unvoked later by ");
    printer("$string_name. Note that selvar defines ");
    printer("three variables \"nx\", \"ny\" and \"nz\" for ");
    printer("cartesian grids and \"nx\", \"nr\" and \"nt\" ");
    printer("for cylindrical grids defining the number of ");
    printer("number of grid points in each direction");
    return 1;
  }
  if (argc != 2 && argc != 3) {
    printer("Usage: %s string_name [string_value]", word0(argv, "string"));
    return 1;
  }
  // Without a value word the variable is still defined, whereas set_command would display it.
  return set_variable(argv[1], argc == 3 ? argv[2] : "");
}

int close_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Close a file. File_no is the file number returned ");
    printer("by open_file. If file_no is associated with a pipe ");
    printer("Selvar will wait for the child process to exit ");
    printer("before resuming execution. ");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s file_no", word0(argv, "close"));
    return 1;
  }
  int n = std::atoi(argv[1]);
  // The range starts at 1, so a script cannot close stdout through slot 0.
  if (n < 1 || n >= numbered_file_slots) {
    printer("file number %d out of range %d %d", n, 1, numbered_file_slots - 1);
    return 1;
  }
  if (!numbered_files[n]) {
    printer("file number %d is not open", n);
    return 1;
  }
  FILE* f = numbered_files[n];
  // The slot is cleared before the close because the stream may not be used after fclose, even
  // when it reports a failure. The number is then free for open_command in either case.
  numbered_files[n] = nullptr;
  if (std::fclose(f) != 0) {
    printer("error closing file %d", n);
    return 1;
  }
  return 0;
}

int quit_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("stop selvar grid program");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", word0(argv, "quit"));
    return 1;
  }
  // A model or grid file must not end the program that reads it: the read fails instead.
  if (outside_input()) {
    printer("%s inside a model or grid file: the read of the file stops\n", argv[0]);
    return 1;
  }
  // The request is what the loops see through quit_requested(); the return value alone would look
  // like the end of a loop body.
  request_quit(0);
  return 2;
}

// Writes one block by calling the procedure twice, with argc -1 for the usage and 0 for the
// summary. All text goes through the wrapping printer, so the caller must have chosen its file or
// sink beforehand and must flush the last line afterwards.
void write_command_doc(const char* pattern, command_proc proc, int html) {
  wrapping_printer(html ? "\n<h4>%s</h4>\n\n" : "\n%s\n\n", pattern);
  set_wrap_indent(2);
  set_wrap_width(70);
  if (html) wrapping_printer("<tt>");
  call_for_doc(pattern, proc, -1);
  if (html) {
    wrapping_printer("</tt>");
    wrapping_printer("\n\n<p>\n<b>Summary:</b> ");
  } else {
    wrapping_printer("\n\nSummary: ");
  }
  call_for_doc(pattern, proc, 0);
  wrapping_printer("\n\n");
  // The next heading starts at the margin again. The width of 70 stays in force after the call.
  set_wrap_indent(0);
}

int man_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Print information on a command ");
    printer("or list all commands. If this command ");
    printer("is given as \"man command\" and the command ");
    printer("is not a selvar command the unix facility ");
    printer("man is called.");
    return 1;
  }
  if (argc < 0 || argc >= 3) {
    printer("Usage: %s [command]", word0(argv, "man"));
    return 1;
  }
  if (argc == 1) {
    set_wrap_width(60);
    for (int group = 0; group < 2; ++group) {
      printer(group == 0 ? "Utility commands:\n" : "\nCustom commands:\n");
      std::vector<std::string> names;
      for (int i = 0; i < command_count(); ++i) {
        command_entry_view e = command_at(i);
        // Group 0 takes the entries with flag 0, group 1 all the others.
        if ((e.flag == 0) == (group == 0)) names.emplace_back(e.pattern);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        // Pads each name to a column of 40: a name of 12 characters gets 28 blanks, one of 40 or
        // more gets none and runs into the next.
        int pad = 40 - static_cast<int>(n.size());
        printer("%s%*s", n.c_str(), pad > 0 ? pad : 0, "");
      }
      printer("\n");
    }
    return 0;
  }
  for (int i = 0; i < command_count(); ++i) {
    command_entry_view e = command_at(i);
    if (!match_command_name(argv[1], e.pattern)) continue;
    // The copy keeps the text valid should the procedure change the command table while it prints
    // its documentation.
    std::string pattern = e.pattern;
    wrap_redirect redirect(printer);
    write_command_doc(pattern.c_str(), e.proc, 0);
    // Sends out the last partial line while the redirection still holds; it ends on return. If the
    // caller already prints through the wrapping printer, the pending line is left for that caller
    // to flush.
    if (printer != &wrapping_printer) flush_wrapped_line();
    return 0;
  }
  printer("command %s not found", argv[1]);
  return 1;
}

int usage_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("Print the usage of command.");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s command", word0(argv, "usage"));
    return 1;
  }
  for (int i = 0; i < command_count(); ++i) {
    command_entry_view e = command_at(i);
    if (!match_command_name(argv[1], e.pattern)) continue;
    // Passing argv + 1 makes the typed name argv[0], so the usage line shows that name and not the
    // whole pattern. The result is ignored, because a procedure returns 1 after printing its
    // usage.
    e.proc(-1, argv + 1, input, printer);
    printer("\n");
    return 0;
  }
  printer("command %s not found", argv[1]);
  return 1;
}

int document_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Print documentation to specified file");
    return 1;
  }
  if (argc < 2) {
    printer("Usage: %s file_no [html]", word0(argv, "document"));
    return 1;
  }
  if (refuse_file_writing(argv[0], printer)) return 1;
  FILE* f = numbered_file(argv[1], printer);
  if (!f) return 1;
  // Any third word other than "html", or further words after it, selects plain text.
  const int html = argc == 3 && std::strcmp(argv[2], "html") == 0;
  // Text still pending from earlier wrapped output would otherwise end up at the top of the
  // document.
  discard_wrapped_line();
  set_wrap_file(f);
  if (html) {
    wrapping_printer("<!doctype html public \"-//w3c//dtd html 4.0 transitional//en\">\n");
    wrapping_printer("<html>\n<head>\n");
    wrapping_printer("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n");
    wrapping_printer("<meta name=\"GENERATOR\" content=\"Morvik Command Language Documentator\">\n");
    wrapping_printer("</head>\n");
    wrapping_printer(
        "<body text=\"#000000\" bgcolor=\"#FFFFFF\" link=\"#0000FF\" vlink=\"#990066\" alink=\"#FF0000\">\n");
  }
  // The blocks call every procedure, which may register commands; walk a copy.
  std::vector<std::pair<std::string, command_proc>> commands;
  for (int i = 0; i < command_count(); ++i) commands.emplace_back(command_at(i).pattern, command_at(i).proc);
  for (const auto& c : commands) write_command_doc(c.first.c_str(), c.second, html);
  if (html) wrapping_printer("</body>\n</html>\n");
  // The last line has to be written before the wrapping printer is pointed away from this file.
  flush_wrapped_line();
  discard_wrapped_line();
  std::fflush(f);
  // The file may be closed by a later command, so the wrapping printer must not keep its stream.
  set_wrap_file(stdout);
  return 0;
}

// Copies characters straight from the command input, so the lines are not split or expanded as
// commands. Lines copied before an error stay in the file.
int print_until_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (argc == 0) {
    printer("Write to a file until terminator is encountered. ");
    printer("The lines following the statement are printed ");
    printer("literaly to the specified file until the ternminal ");
    printer("marker is encountered. ");
    return 1;
  }
  if (argc != 3) {
    printer("Usage: %s terminator file_no", word0(argv, "print_until"));
    return 1;
  }
  if (refuse_file_writing(argv[0], printer)) return 1;
  FILE* f = numbered_file(argv[2], printer);
  if (!f) return 1;
  if (!input) {
    printer("%s: no input to read the lines from\n", argv[0]);
    return 1;
  }
  std::string terminator = argv[1];
  std::string line;
  for (;;) {
    int c = std::getc(input);
    // A line counts only once its newline has been read. A terminator on the last line without a
    // newline therefore ends here as an error, and that partial line is not written.
    if (c == EOF) {
      printer("unexpected EOF");
      return 1;
    }
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // The whole line must equal the terminator: for END, a line with a leading or trailing blank
    // is copied like any other.
    if (line == terminator) return 0;
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    line.clear();
  }
}

// Tries the name as given first and then under the include directory, if one is set. The result of
// the nested commands is passed on, and when includes are nested each level adds its own message
// on a failure.
int include_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("take commands from the named file");
    return 1;
  }
  if (argc != 2) {
    printer("Usage: %s filename", word0(argv, "include"));
    return 1;
  }
  // The name is needed for the message after the nested commands have run, so it is kept apart
  // from argv.
  std::string name = argv[1];
  // The included file is closed however its commands end, a throw from one of them included.
  scoped_file f(name.c_str(), "r");
  if (!f) {
    const char* dir = include_directory();
    if (!dir) {
      printer("couldn't open input file %s", name.c_str());
      return 1;
    }
    char joined[command_path_limit];
    if (join_dir_path(dir, name.c_str(), joined, sizeof joined, printer) != 0) return 1;
    f.reset(std::fopen(joined, "r"));
    if (!f) {
      printer("couldn't open either %s or %s", name.c_str(), joined);
      return 1;
    }
  }
  // Only the first name with a slash sets the directory, and only if none is set yet. Including
  // "models/wing/main.cmd" makes it "models/wing", so that a file named inside it is also looked
  // for there.
  if (!include_directory()) {
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) set_include_directory(name.substr(0, slash).c_str());
  }
  int rc = execute_commands(f.get());
  if (rc != 0) printer("error in file %s", name.c_str());
  return rc;
}

int debug_malloc_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("turn memory debugging on/off");
    return 1;
  }
  // Checks the word and does nothing else; neither setting has an effect.
  if (argc == 2 && (std::strcmp(argv[1], "on") == 0 || std::strcmp(argv[1], "off") == 0)) return 0;
  printer("Usage: %s on|off", word0(argv, "debug_malloc"));
  return 1;
}

// Checks all options before it touches the output, so a mistyped option leaves an existing file
// alone. The options are parsed into settings, but no picture is drawn from them.
int plot_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("dump screen in postscript format");
    return 1;
  }
  auto usage = [&]() {
    printer("Usage: %s file_name [color] ", word0(argv, "plot"));
    printer("[-color {epscolor|epsgray|epsmono|color|gray|mono}]");
    printer("[landscape] [-frame size] [-title title]");
    printer("[-label label]");
    printer("[-shade {flat|gouraud|wire}] [-dlight] [-nodlight]");
    return 1;
  };
  if (argc < 2) return usage();
  // The color modes are 0 for mono, 1 for gray and 2 for color. Later options override earlier
  // ones, except that encapsulated stays 1 once an eps variant has been named.
  int color_mode = 1, encapsulated = 0, depth_light = 1, frame = 0;
  bool landscape = false;
  for (int i = 2; i < argc; ++i) {
    const char* o = argv[i];
    // An option that needs a value but stands last matches none of the branches below and so ends
    // in the usage message.
    const bool has_value = i + 1 < argc;
    if (std::strcmp(o, "color") == 0) {
      color_mode = 2;
    } else if (std::strcmp(o, "landscape") == 0) {
      landscape = true;
    } else if (std::strcmp(o, "-dlight") == 0) {
      depth_light = 1;
    } else if (std::strcmp(o, "-nodlight") == 0) {
      depth_light = 0;
    } else if (std::strcmp(o, "-frame") == 0 && has_value) {
      long v = 0;
      if (!whole_number(argv[++i], &v)) return usage();
      frame = static_cast<int>(v);
    } else if ((std::strcmp(o, "-label") == 0 || std::strcmp(o, "-title") == 0) && has_value) {
      // The text is skipped without being kept, so a label that looks like an option is not taken
      // for one.
      ++i;
    } else if (std::strcmp(o, "-shade") == 0 && has_value) {
      const char* s = argv[++i];
      if (std::strcmp(s, "flat") != 0 && std::strcmp(s, "gouraud") != 0 && std::strcmp(s, "wire") != 0) return usage();
    } else if (std::strcmp(o, "-color") == 0 && has_value) {
      const char* s = argv[++i];
      if (std::strcmp(s, "epscolor") == 0) {
        color_mode = 2, encapsulated = 1;
      } else if (std::strcmp(s, "epsgray") == 0) {
        color_mode = 1, encapsulated = 1;
      } else if (std::strcmp(s, "epsmono") == 0) {
        color_mode = 0, encapsulated = 1;
      } else if (std::strcmp(s, "color") == 0) {
        color_mode = 2;
      } else if (std::strcmp(s, "gray") == 0) {
        color_mode = 1;
      } else if (std::strcmp(s, "mono") == 0) {
        color_mode = 0;
      } else {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (refuse_file_writing(argv[0], printer)) return 1;
  // The output takes effect through commit(), whose failure is reported with the reason held by
  // the staged file.
  staged_file out;
  if (!out.open(argv[1])) {
    printer("could not open %s", argv[1]);
    return 1;
  }
  // The display layer draws nothing, so the picture (turned a quarter unless landscape, with
  // these settings) leaves the file empty.
  (void)color_mode, (void)encapsulated, (void)depth_light, (void)frame, (void)landscape;
  if (out.commit() != 0) {
    printer("error writing %s: %s", argv[1], out.error().c_str());
    return 1;
  }
  return 0;
}

int lindex_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("get a token out of a list");
    return 1;
  }
  if (argc != 3) {
    printer("Usage: %s string index", word0(argv, "lindex"));
    return 1;
  }
  // The words live inside this object, so the chosen one has to be printed before the function
  // returns.
  split_words list(argv[1]);
  long index = 0;
  if (!whole_number(argv[2], &index)) {
    printer("error scanning index");
    return 1;
  }
  // Indexes start at 0: for "a b c", index 2 prints c and 3 is out of range. For a list without
  // words, any index is refused.
  if (index < 0 || index >= list.count) {
    printer("index out of range");
    return 1;
  }
  printer("%s\n", list.words[static_cast<std::size_t>(index)]);
  return 0;
}

}  // namespace gridbrick
