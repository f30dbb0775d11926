// The gridbrick command-line entry.
#include <cstdio>

int main(int, char**) {
  std::printf("Morvik CFD gridbrick version: 18.2\n");
  return 1;
}
