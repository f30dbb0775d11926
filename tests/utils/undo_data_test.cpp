/*
 * Pushes records to the undo log, reads them back from the log file as raw bytes and replays one
 * of them. Each record holds the position of the one before it, so the log is walked from the
 * newest record backward until the position is -1. Each test calls undo_start before it relies on
 * the log being open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/undo_data.h"

namespace gridbrick {

namespace {

// One record as it lies in the file: 8 bytes of function address, 4 of previous position, 4 of
// item count, a 4-byte size for each item, then the item bytes. A single 4-byte item thus makes a
// record of 8 + 4 + 4 + 4 + 4 = 24 bytes.
struct raw_record {
  uint64_t function;
  int32_t prev;
  int32_t n;
  std::vector<std::vector<char>> items;
};

// Walks the log backward from its last record, as a replaying reader would.
std::vector<raw_record> read_chain(FILE* f, int32_t last) {
  std::vector<raw_record> out;
  long end = std::ftell(f);
  for (int32_t pos = last; pos >= 0;) {
    raw_record r;
    std::fseek(f, pos, SEEK_SET);
    EXPECT_EQ(std::fread(&r.function, 8, 1, f), 1u);
    EXPECT_EQ(std::fread(&r.prev, 4, 1, f), 1u);
    EXPECT_EQ(std::fread(&r.n, 4, 1, f), 1u);
    std::vector<int32_t> sizes(r.n > 0 ? r.n : 0);
    for (auto& s : sizes) EXPECT_EQ(std::fread(&s, 4, 1, f), 1u);
    for (int32_t s : sizes) {
      std::vector<char> b(s);
      if (s) {
        EXPECT_EQ(std::fread(b.data(), 1, s, f), size_t(s));
      }
      r.items.push_back(b);
    }
    out.push_back(r);
    pos = r.prev;
  }
  // Puts the stream back where the writer had it, so that reading does not move the place of a
  // later write.
  std::fseek(f, end, SEEK_SET);
  return out;
}

int replayed_sum = 0;
int add_values(UndoData* d) {
  for (int i = 0; i < d->m_nitems; ++i) {
    int v;
    // The items are plain bytes with no promised alignment, so the int is copied out.
    std::memcpy(&v, d->item(i), sizeof v);
    replayed_sum += v;
  }
  return 0;
}

}  // namespace

TEST(UndoLog, RecordsChainBackwardAndReplay) {
  UndoManager* m = undo_manager();
  // Nothing is recorded before the logs are open.
  if (!m->logs_opened) {
    EXPECT_EQ(undo_is_disabled(m), 1);
    int v = 1;
    undo_push_one(reinterpret_cast<void*>(&add_values), 4, &v);
    EXPECT_EQ(undo_last_record(), -1);
  }
  undo_start(m);
  ASSERT_EQ(undo_is_disabled(m), 0);
  FILE* f = undo_current_log_file(m);
  ASSERT_NE(f, nullptr);

  int a = 7, b = 35;
  undo_push_one(reinterpret_cast<void*>(&add_values), 4, &a);
  int32_t first = undo_last_record();
  EXPECT_EQ(first, 0);
  UndoData data(0, 0);
  data.set_item(0, &a, 4);
  data.set_item(1, &b, 4);
  EXPECT_EQ(data.m_nitems, 2);
  (void)undo_push_data(m, &data, &add_values, 99);
  ASSERT_GT(undo_last_record(), first);

  auto chain = read_chain(f, undo_last_record());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].prev, first);
  EXPECT_EQ(chain[1].prev, -1);
  EXPECT_EQ(chain[1].n, 1);
  EXPECT_EQ(chain[0].n, 6);  // function, value, count, kind, then the two items
  // The logged function is the replayer; add_values itself travels as the first item.
  EXPECT_EQ(chain[0].function, reinterpret_cast<uint64_t>(&undo_replay_record));

  std::vector<const void*> items;
  for (auto& it : chain[0].items) items.push_back(it.data());
  replayed_sum = 0;
  EXPECT_EQ(undo_replay_record(items.data()), 0);
  // 7 + 35 = 42, so both items reached add_values.
  EXPECT_EQ(replayed_sum, 42);
}

TEST(UndoLog, TooManyItemsWriteNothingAndDisableNests) {
  UndoManager* m = undo_manager();
  undo_start(m);
  // 101 items are too many for one push, which prints a message and leaves the last record where
  // it was.
  std::vector<int32_t> sizes(101, 1);
  std::vector<char> bytes(101, 'x');
  std::vector<const void*> addr(101);
  for (int i = 0; i < 101; ++i) addr[i] = &bytes[i];
  int32_t before = undo_last_record();
  testing::internal::CaptureStdout();
  undo_push(reinterpret_cast<void*>(&add_values), 101, sizes.data(), addr.data());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("too many items in undo_push"), std::string::npos);
  EXPECT_EQ(undo_last_record(), before);
  undo_push(reinterpret_cast<void*>(&add_values), 100, sizes.data(), addr.data());
  EXPECT_GE(undo_last_record(), 0);
  int32_t after100 = undo_last_record();

  undo_disable(m);
  undo_disable(m);
  undo_enable(m);
  // Two disables and one enable leave one level, so recording is still off.
  EXPECT_EQ(undo_is_disabled(m), 1);
  undo_push(reinterpret_cast<void*>(&add_values), 1, sizes.data(), addr.data());
  EXPECT_EQ(undo_last_record(), after100);
  undo_enable(m);
  EXPECT_EQ(undo_is_disabled(m), 0);
}

TEST(UndoLog, LogFilesArePrivateAndUnlinked) {
  UndoManager* m = undo_manager();
  undo_start(m);
  FILE* f = undo_current_log_file(m);
  ASSERT_NE(f, nullptr);
  struct stat st;
  // Goes through the descriptor, since the file has no name left to stat.
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);  // the name is gone; only this process holds the file
}

}  // namespace gridbrick
