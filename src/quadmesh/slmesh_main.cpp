// The slmesh program: the command line of the quad-dominant surface mesher.
#include <unistd.h>

#include <string>
#include <vector>

#include "quadmesh/sl_shell.h"
#include "utils/stop_signals.h"

int main(int argc, char** argv) {
  using namespace gridbrick;
  // A stop removes the output being written and ends the program at once, as in the other programs.
  install_stop_handlers("slmesh");
  if (argc == 1 && isatty(0)) {
    // A user at a terminal types the arguments instead.
    std::vector<std::string> words = SL_enter_args("slmesh");
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    return SL_main(int(words.size()), args.data());
  }
  return SL_main(argc, argv);
}
