// Message printer, error stop, help texts, command-line parser and signal hooks of the surface
// mesher.
#include "quadmesh/sl_shell.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "geometry/geometry_hooks.h"
#include "geometry/read_model.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_driver.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_switches.h"
#include "utils/messages.h"
#include "utils/staged_file.h"

namespace gridbrick {

namespace {

// One run at a time uses the shell; the mutex keeps worker threads from tearing the buffer. It is
// recursive because appending may itself report a failed allocation.
std::recursive_mutex buffer_mutex;
// Malloc'd text gathered so far. It stays owned here until code 91 frees it, code 90 starts
// afresh, or code 93 drops the pointer and leaves the text to the caller that fetched it with 92.
char* message_buffer = nullptr;
// Decides whether SL_prnt appends to the buffer or writes to stdout; SL_prnt does not look at the
// buffer pointer for that choice.
bool collecting = false;

// Zero means that no signal is waiting. A second signal before the next poll overwrites the first,
// so the latest number wins.
volatile std::sig_atomic_t pending_signal = 0;

// A signal handler may not print or throw, so it just stores the number; SL_poll_signal acts on it
// later, at a point where the run can stop.
void on_signal(int number) { pending_signal = number; }

// The address of the pointer is passed so that the buffer can be replaced as it grows; a pointer
// fetched with code 92 should not be relied on after a further append.
void append_locked(const char* text) {
  // SL_exalc may stop the run on an inconsistency; the caller holds the lock, so release first.
  SL_exalc(&message_buffer, text);
}

}  // namespace

// The codes form two sequences: 90 then 91 prints what was gathered, while 90, 92, 93 hands it to
// the caller. Code 92 alone leaves ownership here, so a later 90 or 91 would free the text under
// the caller.
char* SL_collect(int level) {
  std::unique_lock<std::recursive_mutex> lock(buffer_mutex);
  switch (level) {
    case 90:
      std::free(message_buffer);
      message_buffer = SL_cloc(1);
      // An empty string, unlike a null pointer, lets code 91 succeed when no message arrived in
      // between.
      if (message_buffer) message_buffer[0] = '\0';
      collecting = true;
      return nullptr;
    case 91: {
      if (!message_buffer) {
        // Collecting must be off before the error is printed, or its text would go into the buffer
        // instead of to stdout. The negative level then throws, so the lines below are not
        // reached.
        collecting = false;
        lock.unlock();
        SL_prnt(-4, "empty message buffer\n");
      }
      char* text = message_buffer;
      // The buffer is detached while the lock is held; after that the local pointer is its sole
      // owner, and printing and freeing can go on without the lock.
      message_buffer = nullptr;
      collecting = false;
      lock.unlock();
      // The text goes through %s because it may contain percent signs, which must not be read as a
      // format.
      myprintf("%s", text);
      std::free(text);
      return nullptr;
    }
    case 92:
      return message_buffer;
    case 93:
      message_buffer = nullptr;
      collecting = false;
      return nullptr;
    default:
      break;
  }
  lock.unlock();
  SL_prnt(-4, "illegal flag in SL_prnt (flag = %d)\n", level);
  return nullptr;
}

// Picks prefix and suffix by level, then sends the message to the buffer or to stdout. A negative
// level does this first and throws afterwards, so the text is out before the run unwinds.
void SL_prnt(int level, const char* format, ...) {
  if (level >= 90 && level <= 93) {
    SL_collect(level);
    return;
  }
  if (level > 10) {
    // This nested call throws, so a level above 10 never gets as far as printing its own message.
    SL_prnt(-4, "illegal flag in SL_prnt (flag = %d)\n", level);
  }
  const char* prefix = "";
  const char* suffix = "";
  if (level == 1) prefix = "   ";
  else if (level == 2) prefix = " * ";
  else if (level == 3 || level < 0) prefix = "** ";
  else if (level == 7) {
    prefix = "           ";
    suffix = "\n";
  } else if (level == 9) {
    // The carriage return leaves the cursor at the start of the same line, so the next progress
    // message overwrites this one.
    suffix = "\r";
  }
  {
    std::unique_lock<std::recursive_mutex> lock(buffer_mutex);
    if (collecting) {
      // Progress lines make sense just on a terminal and are dropped while collecting; the bell of
      // level 8 is not stored either.
      if (level != 9) {
        char text[200];
        va_list args;
        va_start(args, format);
        // A collected message is formatted into BLEN bytes and then passed through the 200-byte
        // text; messages written directly to stdout have no such limit.
        char formatted[BLEN];
        std::vsnprintf(formatted, sizeof formatted, format, args);
        va_end(args);
        SL_bounded_print(text, int(sizeof text), "%s", formatted);
        if (prefix[0]) append_locked(prefix);
        append_locked(text);
        if (level == 7) append_locked(suffix);
      }
    } else {
      lock.unlock();
      if (prefix[0]) myprintf("%s", prefix);
      if (level == 8) myprintf("%s", "\a");
      va_list args;
      va_start(args, format);
      std::vfprintf(stdout, format, args);
      va_end(args);
      if (suffix[0]) myprintf("%s", suffix);
      // Progress lines and prompts end without a newline, so a line-buffered stdout would hold
      // them back without the flush.
      std::fflush(stdout);
    }
  }
  // Level -4, for example, becomes SL_exit(4), which rings the bell and throws sl_stop with code
  // 4.
  if (level < 0) SL_exit(-level);
}

// The sign chooses the manner and the absolute value the result: SL_exit(2) rings the bell,
// SL_exit(-2) is silent, and both throw code 2. The information options use the silent form.
void SL_exit(int code) {
  if (code >= 0) {
    SL_prnt(8, "%s", "");
    if (code == 0) {
      SL_prnt(3, "no error status within SL_exit\n");
      // A stop must not look like success to whoever catches it, so 0 is turned into the general
      // error code.
      code = 4;
    }
  }
  // Throwing instead of ending the process lets destructors run and lets the catching entry
  // release its output names.
  throw sl_stop{code < 0 ? -code : code};
}

void SL_install_signal_hooks() {
  // Only the polite stops are caught; faults keep their default action (a core for a crash).
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int SL_signal_pending() { return int(pending_signal); }

void SL_clear_signal() { pending_signal = 0; }

void SL_signal(int number) {
  switch (number) {
    case 2: SL_prnt(3, "interrupt\n"); break;
    case 4: SL_prnt(3, "illegal instruction\n"); break;
    case 8: SL_prnt(3, "floating point trap\n"); break;
    case 11: SL_prnt(3, "memory access violation\n"); break;
    case 15: SL_prnt(3, "asynchronous termination\n"); break;
    case 22: SL_prnt(3, "abnormal termination\n"); break;
    default: SL_prnt(3, "signal = %d\n", number); break;
  }
  SL_exit(4);
}

void SL_poll_signal() {
  int number = int(pending_signal);
  if (number) {
    // The flag is cleared before SL_signal throws; otherwise the same signal would stop the next
    // run in this process at its first poll.
    pending_signal = 0;
    SL_signal(number);
  }
}

void SL_free_out_names(SL_out_names& out) {
  std::free(out.tessel);
  std::free(out.domain);
  // With the pointers nulled, a second call is harmless, because free accepts null.
  out.tessel = out.domain = nullptr;
}

void SL_usage(const char* name) {
  // The format holds nine %s, one for each usage line, so a new line here needs another name in
  // the argument list.
  SL_prnt(0,
          "Usage:\n\n%s \"input\" \"output\"\n%s -q(uadin) \"quadin\"\n%s -t(rigrid) \"trigrid-file\"\n%s -h(elp)\n%s "
          "-g(uide)\n%s -c(opyright)\n%s -v(ersion)\n%s -d(efaults)\n%s -r(eturn)\n\n",
          name, name, name, name, name, name, name, name, name);
  SL_switch_usage(name);
}

void SL_version(const char* name) {
  if (name) SL_prnt(0, "Version:\n\n<%s>\n", name);
  else SL_prnt(0, "Version:\n");
  // Date and time are those of the compilation of this source file, which may be older than the
  // rest of the program.
  SL_prnt(0, "<%s %s>\n", __DATE__, __TIME__);
}

void SL_return_codes() {
  SL_prnt(0, "Return:\n\n");
  SL_prnt(0, "0, if okay\n");
  SL_prnt(0, "1, if illegal I/O\n");
  SL_prnt(0, "2, if illegal usage\n");
  SL_prnt(0, "3, if illegal memory allocation\n");
  SL_prnt(0, "4, if arbitrary error occurred\n");
  SL_prnt(0, "6, if meshing not completed\n");
  SL_prnt(0, "7, if smoothing not completed\n");
  SL_prnt(0, "8, if bad mesh\n");
  SL_prnt(0, "\n");
}

void SL_guide() {
  static const char* const lines[] = {
      "The mesher fills a closed loop of boundary nodes with quadrilaterals",
      "(or triangles) by splitting it recursively: a splitting line joins two",
      "nodes of the loop, new nodes are placed on it, and the two halves are",
      "split again until every piece is an element.",
      "",
      "With a geometry the new nodes lie on the true surface; without one they",
      "are interpolated on the splitting lines.",
      "",
      "Spacing of the new nodes on a splitting line:",
      "  equal        |   |   |   |   |",
      "  linear       | |  |   |    |",
      "  bilinear     | |  |   |   |   |",
      "  preferred    |  e  |  e  |  e  |",
      "  geometrical  | |  |   |     |",
      "(f = refinement factor, e = preferred element size)",
      "The equally spaced part of the bilinear law lies on the side of the",
      "smaller element size; geometrical spacing grows at a constant rate.",
      "",
      "Segments that deviate from the surface by more than the allowed amount",
      "are refined automatically.",
      "",
      "Give nodes at a spacing that changes gently along the loop; bunched",
      "nodes give bunched elements. The fast search suits well-formed loops.",
      "Meshing without geometry works on the loop's own shape only. Geometry",
      "folded inside one loop cannot be meshed: split such an area into two",
      "loops.",
      "",
      "An all-quadrilateral mesh needs an even number of boundary nodes",
      "unless a triangle is accepted.",
      "",
      "Prescribed curves and inner loops:",
      "   +--------+      +--------+",
      "   |  o--o  |      |  o--+  |   allowed: a curve or loop inside,",
      "   |        |      |     |  |   apart from the boundary",
      "   +--------+      +-----+--+   not allowed: touching the boundary",
  };
  SL_prnt(0, "Guide:\n\n");
  // Level 7 adds the indent and the newline, so the strings in the table carry neither.
  for (const char* line : lines) SL_prnt(7, "%s", line);
  SL_prnt(0, "\n");
}

void SL_termination(int prod, int code) {
  // Products other than 4 get just a blank line here; SL_main runs 0 and 3 and prints its own
  // result line when the code is not 0.
  if (prod != 4) {
    SL_prnt(0, "\n");
    return;
  }
  switch (code) {
    case 0: SL_prnt(1, "n o r m a l   t e r m i n a t i o n\n"); break;
    case 1: SL_prnt(3, "Error: illegal I/O\n"); break;
    case 2: SL_prnt(3, "Error: illegal usage\n"); break;
    case 3: SL_prnt(3, "Error: illegal memory allocation\n"); break;
    case 4: SL_prnt(3, "Error\n"); break;
    case 6: SL_prnt(3, "Error: meshing not completed\n"); break;
    case 7: SL_prnt(3, "Error: smoothing not completed\n"); break;
    case 8: SL_prnt(3, "Error: bad mesh\n"); break;
    default: SL_prnt(3, "Error: err = %d\n", code); break;
  }
}

void SL_blank_lines() { SL_prnt(5, "\n\n"); }

void SL_noop() {}

// The -q and -t forms are tested before the plain pair, since all three have two arguments and an
// option would otherwise be taken for an input file name. A command line that matches none of them
// ends in SL_exit.
void SL_parse_args(int argc, char** argv, char*** names, SL_out_names* output, int* kind) {
  if (*kind == SL_KIND_NONE) return;
  const char* program = argc > 0 && argv[0] ? argv[0] : "slmesh";
  // Compares just the dash and one letter, so -q and -quadin are the same option. The dash test
  // comes first and keeps an empty argument from being read past its end.
  auto option = [&](int i, char c) { return argv[i][0] == '-' && argv[i][1] == c; };
  if (argc == 3 && option(1, 'q')) {
    *kind = SL_KIND_QUADIN;
    *names = argv + 2;
    return;
  }
  if (argc == 3 && option(1, 't')) {
    *kind = SL_KIND_TRIGRID;
    *names = argv + 2;
    SL_file_name(argv[2], "tessel", &output->tessel);
    output->domain = nullptr;
    return;
  }
  if (argc == 3) {
    // The output is renamed over its target: naming the input there would destroy it.
    if (same_file(argv[1], argv[2])) {
      SL_prnt(3, "the output %s is also the input; writing it would destroy the input\n", argv[2]);
      SL_exit(2);
    }
    *kind = SL_KIND_PLAIN;
    *names = argv + 1;
    // The name is copied because SL_free_out_names releases it with free, which must not be
    // applied to argv.
    output->tessel = SL_strdup(argv[2]);
    if (!output->tessel) SL_exit(3);
    output->domain = nullptr;
    return;
  }
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    switch (argv[1][1]) {
      case 'h':
        SL_prnt(0, "Help:\n\n");
        SL_prnt(0, "The reference manual of the gridbrick suite (README.md of its sources) describes\n"
                   "this program, its files and its return codes.\n");
        SL_prnt(0, "(To get a brief introduction, type \"%s -g\").\n\n", program);
        SL_usage(program);
        // SL_exit does not return, so the cases need no break. SL_main later turns the code 2 of
        // these options into exit status 0.
        SL_exit(-2);
      case 'g':
        SL_guide();
        SL_exit(-2);
      case 'n':
        // No browser is started: the manual is a file of the sources.
        SL_prnt(0, "Manual:\n\n");
        SL_prnt(0, "The manual pages are in README.md of the gridbrick sources.\n\n");
        SL_exit(-2);
      case 'c':
        SL_prnt(0, "Copyright:\n\n");
        SL_prnt(0, "slmesh is part of gridbrick. It is provided as is, without any warranty.\n\n");
        SL_exit(-2);
      case 'r':
        SL_return_codes();
        SL_exit(-2);
      case 'v':
        SL_version(program);
        SL_prnt(0, "\n");
        SL_exit(-2);
      case 'd':
        SL_print_defaults();
        SL_exit(-2);
      default:
        break;
    }
  }
  SL_usage(program);
  // Unmatched arguments are echoed and end with the bell; a bare call ends silently. Both carry
  // code 2.
  if (argc > 1) {
    SL_prnt(0, "(Just used:");
    for (int i = 0; i < argc; i++) SL_prnt(0, " %s", argv[i]);
    SL_prnt(0, ")\n\n");
    SL_exit(2);
  }
  SL_exit(-2);
}

std::vector<std::string> SL_enter_args(const char* program) {
  std::vector<std::string> args;
  args.push_back(std::string("<") + program + ">");
  SL_prnt(0, "\nEnter arguments: %s ", args[0].c_str());
  // Holds 200 characters and the terminator; the rest of a longer line stays unread in stdin.
  char line[201];
  if (!std::fgets(line, sizeof line, stdin)) {
    SL_prnt(3, "error reading arguments\n");
    return args;
  }
  char* save = nullptr;
  // strtok_r cuts the line in place, and each word is copied into the vector before the line goes
  // out of scope. Quotes have no meaning here.
  for (char* word = strtok_r(line, " \t\r\n\v\f", &save); word; word = strtok_r(nullptr, " \t\r\n\v\f", &save))
    args.emplace_back(word);
  return args;
}

namespace {

// A lone help, guide, notice, version, defaults or return-codes option asks for information:
// the texts are printed and the program answers 0.
bool information_request(int argc, char** argv) {
  // The test of argv[1][1] is needed because strchr also finds the terminating zero, which would
  // make a lone dash count as a request. The letters must match the option cases of SL_parse_args.
  return argc == 2 && argv[1][0] == '-' && argv[1][1] && std::strchr("hgncrvd", argv[1][1]);
}

}  // namespace

int SL_main(int argc, char** argv) {
  int kind = SL_KIND_PLAIN;
  char** names = nullptr;
  SL_out_names output;
  int code = 0;
  SL_context context;
  SL_context_init(&context);
  context.summary = 1;
  SL_switches switches;
  if (int bad = SL_take_switches(argc, argv, &context, &switches)) {
    SL_usage(argc > 0 && argv[0] ? argv[0] : "slmesh");
    return bad;
  }
  // Rebuilds the argument list without the leading switches. With argc 6 and switches.first 4 it
  // holds the program, argv[4], argv[5] and a closing null, so argc becomes 3. SL_parse_args
  // points names into this vector, which must stay unchanged until meshing is done.
  std::vector<char*> rest;
  rest.push_back(argc > 0 ? argv[0] : nullptr);
  for (int i = switches.first; i < argc; i++) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  argc = int(rest.size()) - 1;
  argv = rest.data();
  try {
    SL_parse_args(argc, argv, &names, &output, &kind);
  } catch (const sl_stop& stop) {
    SL_free_out_names(output);
    return information_request(argc, argv) ? 0 : stop.code;
  }
  if (kind == SL_KIND_QUADIN) {
    SL_prnt(3, "quadin files are not read by this program\n");
    SL_free_out_names(output);
    return 2;
  }
  if (switches.geodef) {
    register_geometry_hooks();
    if (read_model(switches.geodef, 0.0, &myprintf, 0, 0, 0, nullptr) != 0) {
      SL_prnt(3, "can't read the model %s\n", switches.geodef);
      SL_free_out_names(output);
      return SL_ERR_IO;
    }
  }
  int prod = kind == SL_KIND_TRIGRID ? 3 : 0;
  try {
    // A result can come back as the return value or as a thrown stop; both end up in code, so the
    // report and the release below serve either way.
    code = SL_mesh_loops(names, &output, prod, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0,
                         nullptr, 0, nullptr, 0.0, 1.0, 0, &context);
  } catch (const sl_stop& stop) {
    code = stop.code;
  }
  try {
    // A stop raised while reporting is swallowed, so that it neither replaces the result of the
    // run nor skips the release of the names.
    SL_termination(prod, code);
    if (code != 0) SL_prnt(3, "result %d: %s\n", code, SL_result_meaning(code));
  } catch (const sl_stop&) {
  }
  SL_free_out_names(output);
  return code;
}

}  // namespace gridbrick
