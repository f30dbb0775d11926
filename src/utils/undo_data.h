// The undo manager and its two scratch logs: undoable operations write binary records naming the
// function that undoes them and the data that function needs.
#pragma once

#include <cstdint>
#include <cstdio>

namespace gridbrick {

constexpr int MAX_ITEMS = 100;

// The argument record of an undoable operation: addresses and sizes of the saved values. A replay
// gets the addresses only, so its sizes read 0 (unknown) rather than whatever the stack held.
struct UndoData {
  const void* items[MAX_ITEMS] = {};
  int64_t sizes[MAX_ITEMS] = {};
  int32_t m_nitems;
  int32_t kind;

  UndoData(int n, int kind);
  void set_item(int i, const void* address, int64_t size);
  const void* item(int i) const;
  int64_t size(int i) const;
  void copy_items(const void* const* array);
};

struct undo_log {
  FILE* file = nullptr;
  char path[100] = {0};
  int32_t last = -1;
  int32_t state = 0;

  // Rewinds an open file, or creates a new private one; with delete_on_open its name is removed
  // at once, so the file disappears with the process.
  void open(int delete_on_open);
  [[nodiscard]] int begin_write();
};

struct undo_mark {
  char name[80];
  int32_t a, b;
  char text1[80];
  char text2[80];
  undo_mark* next;
};

struct UndoManager {
  undo_mark* marks = nullptr;
  int32_t logs_opened = 0;

  void add_mark(const char* name, int a, int b, const char* text1, const char* text2);
};

using undo_fn = int (*)(UndoData*);
using undo_text_writer = void (*)(FILE*);

// The manager singleton, created on first use.
UndoManager* undo_manager();
void undo_manager_init();
void undo_start(UndoManager* manager);
void undo_open_logs(const char* directory, int delete_on_open);
void undo_disable(UndoManager* manager);
void undo_enable(UndoManager* manager);
[[nodiscard]] int undo_is_disabled(UndoManager* manager);
FILE* undo_active_log_file(UndoManager* manager);
FILE* undo_current_log_file(UndoManager* manager);
[[nodiscard]] int undo_write(UndoManager* manager, const void* bytes, size_t length);
void undo_push(void* function, int n, const int32_t* sizes, const void* const* addresses);
void undo_push_one(void* function, int32_t size, const void* address);
[[nodiscard]] int undo_push_data(UndoManager* manager, UndoData* data, undo_fn function, int value);
void undo_push_text(void* function, undo_text_writer writer);
[[nodiscard]] int undo_replay_record(const void* const* items);

// Position of the last record of the undo log (-1 when none) and of the second log.
int32_t undo_last_record();
const undo_log& undo_second_log();
// The private directory the logs live in, empty before they are opened.
const char* undo_log_directory();

}  // namespace gridbrick
