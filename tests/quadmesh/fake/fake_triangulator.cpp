// A stand-in outside program for the tests of the external triangulator step: it appends its
// arguments (one per line, then a blank line) to calls.txt in the directory named by
// SL_FAKE_RECORD, copies an existing file named by its last argument there as last_input, and
// exits with the status in SL_FAKE_STATUS (0 without it).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("SL_FAKE_RECORD");
  if (dir && *dir) {
    std::ofstream calls(std::string(dir) + "/calls.txt", std::ios::app);
    for (int i = 0; i < argc; i++) calls << argv[i] << "\n";
    calls << "\n";
    if (argc > 1) {
      std::ifstream in(argv[argc - 1], std::ios::binary);
      if (in) {
        std::ofstream out(std::string(dir) + "/last_input", std::ios::binary);
        out << in.rdbuf();
      }
    }
  }
  const char* status = std::getenv("SL_FAKE_STATUS");
  return status ? std::atoi(status) : 0;
}
