// What the undo tests of topology building share: replaying records of the undo log as its reader
// does, and running a case in a child process with the log open (the log stays open for the life
// of a process once opened).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "utils/family_table.h"
#include "utils/undo_data.h"

namespace gridbrick::undo_test {

using replay_fn = int (*)(const void* const*);
using text_reader_fn = int (*)(FILE*);

// Replays the record at pos with recording suspended, the stream left right after the record for
// a replay that reads text; answers the previous record.
inline int32_t replay(int32_t pos) {
  UndoManager* m = undo_manager();
  FILE* f = undo_current_log_file(m);
  EXPECT_NE(f, nullptr);
  if (!f || pos < 0) return -1;
  std::fflush(f);
  uint64_t fn = 0;
  int32_t prev = -1, n = 0;
  std::fseek(f, pos, SEEK_SET);
  bool ok = std::fread(&fn, 8, 1, f) == 1 && std::fread(&prev, 4, 1, f) == 1 && std::fread(&n, 4, 1, f) == 1;
  EXPECT_TRUE(ok);
  std::vector<int32_t> sizes(n > 0 ? static_cast<size_t>(n) : 0);
  for (int32_t& s : sizes) ok = ok && std::fread(&s, 4, 1, f) == 1;
  std::vector<std::vector<char>> items;
  for (int32_t s : sizes) {
    items.emplace_back(static_cast<size_t>(s) + 1, 0);
    ok = ok && (s == 0 || std::fread(items.back().data(), 1, static_cast<size_t>(s), f) == static_cast<size_t>(s));
  }
  EXPECT_TRUE(ok);
  undo_disable(m);
  if (ok && n < 0) {
    reinterpret_cast<text_reader_fn>(static_cast<uintptr_t>(fn))(f);
  } else if (ok) {
    std::vector<const void*> ptrs;
    for (auto& it : items) ptrs.push_back(it.data());
    reinterpret_cast<replay_fn>(static_cast<uintptr_t>(fn))(ptrs.data());
  }
  undo_enable(m);
  std::fseek(f, 0, SEEK_END);
  return prev;
}

// Replays every record after `stop` (a position taken with undo_last_record), newest first.
inline void replay_back_to(int32_t stop) {
  for (int32_t pos = undo_last_record(); pos >= 0 && pos != stop;) pos = replay(pos);
}

inline const undo_mark* last_mark() {
  const undo_mark* k = undo_manager()->marks;
  while (k && k->next) k = k->next;
  return k;
}

template <class Body>
[[noreturn]] void with_undo_log(Body body) {
  std::string pattern = testing::TempDir() + "gb_topo_undo_XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  const bool made = mkdtemp(dir.data()) != nullptr;
  EXPECT_TRUE(made);
  if (made) {
    undo_open_logs(dir.data(), 1);
    undo_manager_init();
    EXPECT_NE(undo_data(), nullptr);
    if (undo_data()) body();
    pj_delete_model(0);
    clear_family_table();
    (void)rmdir(dir.data());
  }
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
    for (int i = 0; i < info->result()->total_part_count(); ++i) {
      const testing::TestPartResult& r = info->result()->GetTestPartResult(i);
      if (r.failed()) std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
  std::fflush(nullptr);
  std::exit(testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace gridbrick::undo_test

#define TOPO_UNDO_CASE(...) \
  EXPECT_EXIT(::gridbrick::undo_test::with_undo_log([&] __VA_ARGS__), testing::ExitedWithCode(0), "")
