// Installation lookup from the environment, and two small lookups used elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace gridbrick {

// The platform word of MORVIK_ACN (the text after its last path separator). Kind 0: the word;
// kinds 1 to 3: its translation for the four known words. Empty for none.
std::string platform_dir_name(int kind);

// The installation directory, computed once per process from MORVIKCFD_ROOT182 with the sysdir,
// ZEP_ROOT182 or MORVIK_ACN (VELTRANE_SYSDIR in atr mode). Empty when nothing was found (the
// lookup is then repeated on the next call). Paths use '/'.
std::string install_directory(int atr_mode);
// Forgets the computed directory, so that the next call looks again.
void install_directory_reset();

// The base and size of a fixed memory-mapped region for kind 0 (mesh) or 1 (model). No region is
// ever configured in this system, so both are 0 and callers use ordinary allocation.
void mapped_region(int kind, void** base, std::size_t* size);

// Reads a pointer written in hexadecimal ("0x..."): only for texts the program wrote itself,
// never for words from files or the command line. Null when the text does not read.
void* parse_pointer(const char* text);

}  // namespace gridbrick
