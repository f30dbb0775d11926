// Installation lookup, the mapped-region query and the pointer reader.
#include "utils/install.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utils/windows_layer.h"

namespace gridbrick {

namespace {

// Builds directory names from environment variables and reads a pointer back from text.
// install_directory combines those variables, asking platform_dir_name for the platform folder
// when the variable naming it is unset, and keeps a non-empty answer in g_install_dir. That answer
// then serves both modes until install_directory_reset clears it. The region query and the pointer
// reader share no state with this lookup.
std::string g_install_dir;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string joined(const std::string& a, const std::string& b) { return a + "/" + b; }

}  // namespace

std::string platform_dir_name(int kind) {
  std::string acn = to_forward_slashes(env("MORVIK_ACN"));
  const std::size_t slash = acn.rfind('/');
  // With MORVIK_ACN at "/opt/linux64_amd" the word is "linux64_amd" and kind 1 gives "linx64". A
  // trailing slash leaves the word empty.
  std::string word = slash == std::string::npos ? acn : acn.substr(slash + 1);
  if (word.empty()) return std::string();
  if (kind == 0) return word;
  struct row {
    const char* word;
    const char* kinds[3];
  };
  static const row table[] = {
      {"win", {"intel", "Win32", "win32"}},
      {"win64_amd", {"winx64", "Win64", "winx64"}},
      {"linux", {"linia32", "Linux32", "lin32"}},
      {"linux64_amd", {"linx64", "Linux64", "linx64"}},
  };
  if (kind < 1 || kind > 3) return std::string();
  for (const auto& r : table) {
    if (word == r.word) return r.kinds[kind - 1];
  }
  return std::string();
}

std::string install_directory(int atr_mode) {
  if (!g_install_dir.empty()) return g_install_dir;
  const std::string acn = env("MORVIK_ACN");
  const std::string zep = env("ZEP_ROOT182");
  const std::string root = env("MORVIKCFD_ROOT182");
  std::string sysdir = env("MORVIKCFD_SYSDIR");
  if (sysdir.empty()) sysdir = platform_dir_name(0);
  std::string veltrane;
  if (atr_mode) {
    veltrane = env("VELTRANE_SYSDIR");
    if (veltrane.empty()) veltrane = platform_dir_name(1);
  }
  std::string result;
  if (!root.empty() && !sysdir.empty()) result = joined(root, sysdir);
  // The assignments run from weakest to strongest: outside atr mode MORVIK_ACN replaces a result
  // from ZEP_ROOT182, which replaces the one from the root and sysdir.
  if (!atr_mode && !zep.empty()) result = joined(zep, "morvikcfd");
  if (!atr_mode && !acn.empty()) result = acn;
  if (atr_mode && !zep.empty() && !veltrane.empty()) result = joined(joined(joined(zep, "VEXDIR"), "bin"), veltrane);
  g_install_dir = to_forward_slashes(result);
  return g_install_dir;
}

void install_directory_reset() { g_install_dir.clear(); }

void mapped_region(int, void** base, std::size_t* size) {
  // MORVIK_USE_MMAP may ask for a region, but no region top is ever configured here.
  *base = nullptr;
  *size = 0;
}

void* parse_pointer(const char* text) {
  if (!text || std::strncmp(text, "0x", 2) != 0 || !text[2]) return nullptr;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text + 2, &end, 16);
  // errno reports a number too large for strtoull, and the end test rejects trailing text: "0x1f"
  // gives 31, "0x1fz" gives null.
  if (errno != 0 || *end != '\0') return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

}  // namespace gridbrick
