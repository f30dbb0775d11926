// The command line of gridbrick: the option parser, the usage text and the run from a command line.
#pragma once

namespace gridbrick {

// Parses the options into the run parameters and the mesher settings. Answers 0 when the whole
// command line was accepted, 1 otherwise (after the option's own message; the caller prints the
// usage text). Needs init_singletons first.
[[nodiscard]] int parse_command_line(int argc, const char* const* argv);

// The usage text, as one text.
const char* usage_text();
// Prints the usage text through message_printer.
void print_usage();

// Parses (printing the usage text and answering 1 on failure), runs the mesher, and destroys the
// singletons when -cleanup was given or the run failed. Answers the run's code.
[[nodiscard]] int run_command_line(int argc, const char* const* argv);
// run_command_line without parsing: the run parameters must exist.
[[nodiscard]] int run_with_current_params();

// Length limits of the words the parser stores.
constexpr int max_path_length = 255;
constexpr int max_family_word_length = 1000;
constexpr int max_buffer_layers = 6;

}  // namespace gridbrick
