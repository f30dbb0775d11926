// Replays every file of a corpus directory through a fuzz target's entry, so CI checks the corpus
// under the sanitizers without libFuzzer. With --mutate N it then runs N inputs made from the
// seeds by a fixed sequence of byte and number edits: a short, repeatable fuzz run that needs no
// second compiler, so a target that stops on a near variant of its seeds fails CI.
//
//   <target>_fuzz corpus_dir [--mutate N] [--seed S] [--only K] [--save FILE]
//
// --only K runs mutated input K alone (the one a failed run names); --save FILE writes it out so
// it can be added to the corpus once mended.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using bytes = std::vector<uint8_t>;

// The line a failure prints: filled before each mutated input runs, written by the handlers below
// with write(2) alone.
char g_failure_line[256];
size_t g_failure_length = 0;

void write_failure_line() {
  if (g_failure_length) (void)!write(STDERR_FILENO, g_failure_line, g_failure_length);
  g_failure_length = 0;
}

extern "C" void on_abort(int sig) {
  write_failure_line();
  signal(sig, SIG_DFL);
  raise(sig);
}

struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Numbers that readers get wrong: signs, zero, the edges of int and float, non-finite words.
const char* const k_numbers[] = {"0",          "-1",         "1",   "2",    "-0",   "2147483647", "-2147483648",
                                 "4294967296", "1e39",       "-1e39", "nan", "inf",  "1e-45",      "3.4e38",
                                 "65536",      "9999999999", "0.5", "-2",   "1e308", "255"};
const uint8_t k_bytes[] = {0, 1, 0x7f, 0x80, 0xff, '\n', ' ', '-', '.', 'e', '0', '9', '"', '\t'};

bool is_number_char(uint8_t c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e'; }

void mutate_once(bytes& b, const std::vector<bytes>& seeds, rng& r) {
  const size_t n = b.size();
  switch (r.below(9)) {
    case 0:  // flip one bit
      if (n) b[r.below(n)] ^= static_cast<uint8_t>(1u << r.below(8));
      break;
    case 1:  // set one byte to a telling value
      if (n) b[r.below(n)] = k_bytes[r.below(std::size(k_bytes))];
      break;
    case 2: {  // erase a run
      if (!n) break;
      const size_t at = r.below(n), len = 1 + r.below(std::min<size_t>(n - at, 64));
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
      break;
    }
    case 3: {  // repeat a run in place
      if (!n) break;
      const size_t at = r.below(n), len = 1 + r.below(std::min<size_t>(n - at, 64));
      const bytes run(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(r.below(n + 1)), run.begin(), run.end());
      break;
    }
    case 4: {  // insert a few random bytes
      const size_t len = 1 + r.below(8), at = r.below(n + 1);
      bytes ins(len);
      for (uint8_t& c : ins) c = static_cast<uint8_t>(r.next());
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
      break;
    }
    case 5:
    case 6: {  // replace a number in text with an edge value
      if (!n) break;
      size_t at = r.below(n);
      size_t k = 0;
      while (k < n && !(b[(at + k) % n] >= '0' && b[(at + k) % n] <= '9')) ++k;
      if (k == n) break;
      at = (at + k) % n;
      size_t lo = at, hi = at;
      while (lo > 0 && is_number_char(b[lo - 1])) --lo;
      while (hi < n && is_number_char(b[hi])) ++hi;
      const char* word = k_numbers[r.below(std::size(k_numbers))];
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(lo), b.begin() + static_cast<std::ptrdiff_t>(hi));
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(lo), word, word + std::strlen(word));
      break;
    }
    case 7: {  // overwrite four bytes with an edge integer (binary files)
      if (n < 4) break;
      const uint32_t values[] = {0u, 1u, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x7f800000u, 0x7fc00000u, 65536u};
      const uint32_t v = values[r.below(std::size(values))];
      std::memcpy(&b[r.below(n - 3)], &v, 4);
      break;
    }
    default: {  // splice: the head of this input, the tail of another seed
      const bytes& other = seeds[r.below(seeds.size())];
      if (other.empty()) break;
      const size_t cut = r.below(n + 1), from = r.below(other.size());
      b.resize(cut);
      b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
      break;
    }
  }
  // Inputs stay small, as libFuzzer keeps them.
  if (b.size() > 65536) b.resize(65536);
}

bytes mutated_input(const std::vector<bytes>& seeds, uint64_t seed, uint64_t k) {
  rng r{seed * 0x100000001b3ULL ^ (k + 1) * 0xd6e8feb86659fd93ULL};
  (void)r.next();
  bytes b = seeds[r.below(seeds.size())];
  const size_t edits = 1 + r.below(4);
  for (size_t e = 0; e < edits; ++e) mutate_once(b, seeds, r);
  return b;
}

bool parse_count(const char* s, uint64_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (!*s || *end || s[0] == '-') return false;
  *out = v;
  return true;
}

int usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s corpus_dir [--mutate N] [--seed S] [--only K] [--save FILE]\n", argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  uint64_t mutations = 0, seed = 1, only = 0;
  bool only_given = false;
  const char* save = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    bool ok = true;
    if (a == "--mutate") ok = parse_count(argv[i + 1], &mutations);
    else if (a == "--seed") ok = parse_count(argv[i + 1], &seed);
    else if (a == "--only") ok = only_given = parse_count(argv[i + 1], &only);
    else if (a == "--save") save = argv[i + 1];
    else ok = false;
    if (!ok) return usage(argv[0]);
    ++i;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", argv[1]);
    return 1;
  }
  std::vector<bytes> seeds;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A failure names its input: a sanitizer that aborts (abort_on_error, as the mutation tests ask
  // of both) or an assertion reaches the handler; AddressSanitizer's exit calls the callback.
  signal(SIGABRT, on_abort);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(write_failure_line);
#endif
  if (!only_given) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      g_failure_length = static_cast<size_t>(std::snprintf(g_failure_line, sizeof g_failure_line,
                                                           "fuzz: stopped on corpus file %s\n", files[i].c_str()));
      g_failure_length = std::min(g_failure_length, sizeof g_failure_line - 1);
      LLVMFuzzerTestOneInput(seeds[i].data(), seeds[i].size());
    }
    std::printf("replayed %zu corpus files\n", files.size());
  }
  const uint64_t first = only_given ? only : 0, last = only_given ? only + 1 : mutations;
  for (uint64_t k = first; k < last; ++k) {
    const bytes b = mutated_input(seeds, seed, k);
    if (save) {
      std::ofstream out(save, std::ios::binary);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", save);
        return 1;
      }
    }
    g_failure_length = static_cast<size_t>(
        std::snprintf(g_failure_line, sizeof g_failure_line,
                      "fuzz: stopped on mutated input %llu (seed %llu); rerun with --seed %llu --only %llu --save FILE\n",
                      static_cast<unsigned long long>(k), static_cast<unsigned long long>(seed),
                      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(k)));
    g_failure_length = std::min(g_failure_length, sizeof g_failure_line - 1);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  if (last > first) std::printf("ran %llu mutated inputs\n", static_cast<unsigned long long>(last - first));
  return 0;
}
