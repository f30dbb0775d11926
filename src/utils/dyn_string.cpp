// The growable string.
#include "utils/dyn_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/gridbrick_error.h"

namespace gridbrick {

// Keeps a zero-terminated text in a heap block owned by one object, beside the size of that block.
// Assignment reuses the block when it is large enough, while append reallocates to the exact size.
// The concat functions build the joined text in a new block through join_into before they free the
// old one, so out may be the same object as a. A null pointer marks a string without storage.
dyn_string::dyn_string(const char* text) {
  if (!text) return;
  const std::size_t n = std::strlen(text);
  text_ = static_cast<char*>(checked_malloc("dyn_string", n + 1));
  std::memcpy(text_, text, n + 1);
  alloc_len_ = static_cast<int64_t>(n + 1);
}

dyn_string::dyn_string(const dyn_string& other) { assign(other); }

dyn_string::~dyn_string() { std::free(text_); }

void dyn_string::grow_to(int64_t bytes) {
  text_ = static_cast<char*>(checked_realloc("dyn_string", text_, static_cast<std::size_t>(bytes)));
  alloc_len_ = bytes;
}

void dyn_string::assign(const dyn_string& other) {
  if (&other == this) return;
  if (other.text_) {
    const int64_t need = static_cast<int64_t>(std::strlen(other.text_)) + 1;
    // The block never shrinks here: assigning "ab" (3 bytes) to a 64-byte block leaves alloc_len_
    // at 64.
    if (alloc_len_ < need) grow_to(need);
    std::memcpy(text_, other.text_, static_cast<std::size_t>(need));
  } else if (text_) {
    // A source without storage empties the text but keeps the block, so text() gives an empty
    // text, not null.
    text_[0] = '\0';
  }
}

const char* dyn_string::c_str() {
  if (!text_) {
    grow_to(64);
    text_[0] = '\0';
  }
  return text_;
}

int64_t dyn_string::length() const { return text_ ? static_cast<int64_t>(std::strlen(text_)) : 0; }

void dyn_string::append(const char* text) {
  if (!text) return;
  const std::size_t have = static_cast<std::size_t>(length());
  const std::size_t add = std::strlen(text);
  // The added text must lie outside this string's own block, which may move here before the copy.
  grow_to(static_cast<int64_t>(have + add + 1));
  std::memcpy(text_ + have, text, add + 1);
}

namespace {

// Builds a + separator + text into a fresh buffer (so out may be a itself); its allocation is the
// joint length plus the separator and the terminating zero.
char* join_into(const dyn_string& a, const char* separator, const char* text, int64_t* alloc_len) {
  const char* left = a.text() ? a.text() : "";
  const char* right = text ? text : "";
  const std::size_t nl = std::strlen(left);
  const std::size_t ns = std::strlen(separator);
  const std::size_t nr = std::strlen(right);
  *alloc_len = static_cast<int64_t>(nl + ns + nr + 1);
  char* buf = static_cast<char*>(checked_malloc("dyn_string", static_cast<std::size_t>(*alloc_len)));
  std::memcpy(buf, left, nl);
  std::memcpy(buf + nl, separator, ns);
  std::memcpy(buf + nl + ns, right, nr);
  const int64_t i = static_cast<int64_t>(nl + ns + nr);
  GB_ASSERT(i < *alloc_len);
  buf[i] = '\0';
  return buf;
}

}  // namespace

void concat(dyn_string& out, const dyn_string& a, const char* text) {
  // join_path has no such case: two nulls there give "/".
  if (!a.text() && !text) {
    std::free(out.text_);
    out.text_ = nullptr;
    out.alloc_len_ = 0;
    return;
  }
  int64_t len = 0;
  char* buf = join_into(a, "", text, &len);
  std::free(out.text_);
  out.text_ = buf;
  out.alloc_len_ = len;
}

void concat_unsigned(dyn_string& out, const dyn_string& a, unsigned n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", n);
  concat(out, a, digits);
}

void join_path(dyn_string& out, const dyn_string& a, const char* text) {
  int64_t len = 0;
  char* buf = join_into(a, "/", text, &len);
  // Freed only now, because a or text may point into this block.
  std::free(out.text_);
  out.text_ = buf;
  out.alloc_len_ = len;
}

}  // namespace gridbrick
