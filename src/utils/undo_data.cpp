// The undo manager and the undo log files. Records are written in native byte order: the address of
// the undoing function, the position of the previous record, the item count, then each item's size
// and bytes. The logs live in a private directory (mode 0700), are created exclusively with mode
// 0600 and unlinked at once: records carry function addresses, so no other process may read or
// plant one.
#include "utils/undo_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/gridbrick_error.h"
#include "utils/parallel_lock.h"
#include "utils/temp_files.h"

namespace gridbrick {

namespace {

UndoManager* the_manager = nullptr;
undo_log main_log;
undo_log second_log;
undo_log* active_log = nullptr;
// Recording is on only at 0: undo_push and undo_push_text return at once for other values. It
// starts at 1 and drops to 0 when undo_open_logs gets the main log open.
int depth = 1;
int suspended = 0;
std::string log_directory;
// Nonzero while undo_replay_record skips the undo functions; a record of kind 3 sets it, and kind
// 0, kind 1 or a new undo_push_data clears it.
int replaying = 0;
int group = 0;

bool write_all(FILE* f, const void* bytes, size_t n) { return n == 0 || std::fwrite(bytes, 1, n, f) == n; }

}  // namespace

UndoData::UndoData(int n, int k) : m_nitems(n), kind(k) { GB_ASSERT(n <= MAX_ITEMS && "nitems <= MAX_ITEMS"); }

// The count follows the last index set, so items must be filled in ascending order: setting 3 and
// then 0 leaves a count of 1.
void UndoData::set_item(int i, const void* address, int64_t size) {
  GB_ASSERT(i >= 0 && i < MAX_ITEMS);
  items[i] = address;
  sizes[i] = size;
  m_nitems = i + 1;
}

const void* UndoData::item(int i) const {
  GB_ASSERT(i >= 0 && i < m_nitems && "idx < m_nitems");
  return items[i];
}

int64_t UndoData::size(int i) const {
  GB_ASSERT(i >= 0 && i < m_nitems && "idx < m_nitems");
  return sizes[i];
}

void UndoData::copy_items(const void* const* array) {
  for (int i = 0; i < m_nitems; ++i) items[i] = array[i];
}

// Reopening does not truncate: the old bytes stay, but last = -1 cuts the chain to them and new
// records overwrite from position 0.
void undo_log::open(int delete_on_open) {
  if (file) {
    std::rewind(file);
  } else {
    const char* dir = log_directory.empty() ? nullptr : log_directory.c_str();
    int n = dir ? std::snprintf(path, sizeof path, "%s/logfile.%d.%p", dir, int(getpid()), static_cast<void*>(this))
                : std::snprintf(path, sizeof path, "logfile.%d.%p", int(getpid()), static_cast<void*>(this));
    int fd = -1;
    // A path that snprintf had to cut short is not used; fd stays -1 and the failure is reported
    // below.
    if (n > 0 && size_t(n) < sizeof path) fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) file = fdopen(fd, "w+b");
    if (!file) {
      if (fd >= 0) ::close(fd);
      std::printf("error opening logfile %s\n", path);
    } else if (delete_on_open) {
      ::unlink(path);
    }
  }
  last = -1;
  state = 0;
}

// Answers the state before the switch to writing, 0 when no repositioning is needed and -1 without
// a file. Callers seek on any nonzero answer, because a C update stream needs a positioning call
// between a read and a write.
int undo_log::begin_write() {
  if (!file) return -1;
  if (state == 2) return 0;
  int old = state;
  state = 2;
  return old;
}

void UndoManager::add_mark(const char* name, int a, int b, const char* text1, const char* text2) {
  // Raw memory, so no member has a value until it is assigned here, next included.
  auto* m = static_cast<undo_mark*>(checked_malloc("undo_mark", sizeof(undo_mark)));
  std::snprintf(m->name, sizeof m->name, "%s", name ? name : "");
  m->a = a;
  m->b = b;
  std::snprintf(m->text1, sizeof m->text1, "%s", text1 ? text1 : "");
  std::snprintf(m->text2, sizeof m->text2, "%s", text2 ? text2 : "");
  m->next = nullptr;
  undo_mark** tail = &marks;
  while (*tail) tail = &(*tail)->next;
  *tail = m;
}

UndoManager* undo_manager() {
  if (!the_manager) the_manager = new UndoManager();
  return the_manager;
}

// The first directory given is kept; later calls, such as the null one from undo_start, reuse it.
void undo_open_logs(const char* directory, int delete_on_open) {
  if (directory && log_directory.empty()) log_directory = directory;
  main_log.open(delete_on_open);
  second_log.open(1);
  if (main_log.file) {
    depth = 0;
    active_log = &main_log;
  } else {
    active_log = nullptr;
    depth = 1;
  }
}

void undo_manager_init() {
  UndoManager* m = undo_manager();
  workers_lock g;
  if (!m->logs_opened) {
    m->logs_opened = 1;
    // The process's private temporary directory (mode 0700), never the shared one itself.
    std::string dir = private_temp_directory();
    undo_open_logs(dir.empty() ? nullptr : dir.c_str(), 1);
  }
}

// Once the logs exist, this rewinds both, which drops the recorded history and puts depth back to
// 0.
void undo_start(UndoManager* manager) {
  workers_lock g;
  if (manager && manager->logs_opened)
    undo_open_logs(nullptr, 1);
  else
    undo_manager_init();
}

// Calls nest through depth, while suspended is a plain flag. After two disables and one enable,
// suspended is 0 but depth is still 1, so undo_push goes on refusing records.
void undo_disable(UndoManager*) {
  workers_lock g;
  ++depth;
  suspended = 1;
}

void undo_enable(UndoManager*) {
  workers_lock g;
  if (depth > 0) --depth;
  suspended = 0;
}

int undo_is_disabled(UndoManager*) { return active_log ? depth : 1; }

FILE* undo_active_log_file(UndoManager*) { return active_log ? active_log->file : nullptr; }

FILE* undo_current_log_file(UndoManager*) { return main_log.file; }

int undo_write(UndoManager*, const void* bytes, size_t length) {
  workers_lock g;
  GB_ASSERT(active_log && active_log->file);
  return write_all(active_log->file, bytes, length) ? 0 : 1;
}

void undo_push(void* function, int n, const int32_t* sizes, const void* const* addresses) {
  if (depth != 0 || !active_log || !active_log->file) return;
  // A new record makes the content of the second log obsolete, so that log is rewound and its
  // chain emptied.
  second_log.open(1);
  if (n > MAX_ITEMS) {
    std::printf("too many items in undo_push\n");
    return;
  }
  FILE* f = active_log->file;
  long pos = std::ftell(f);
  if (active_log->begin_write() != 0 && (pos < 0 || std::fseek(f, pos, SEEK_SET) != 0)) {
    std::printf("error while reseting to write in undo_push\n");
    active_log->open(1);
    return;
  }
  int32_t prev = active_log->last;
  int32_t count = n;
  // The header takes 16 bytes, then come all sizes, then all item bytes. A first record with one
  // 24-byte item fills 0..43 and has prev -1; the next starts at 44 with prev 0.
  bool ok = write_all(f, &function, 8) && write_all(f, &prev, 4) && write_all(f, &count, 4);
  for (int i = 0; ok && i < n; ++i) ok = write_all(f, &sizes[i], 4);
  for (int i = 0; ok && i < n; ++i) ok = write_all(f, addresses[i], size_t(sizes[i]));
  // Flushing here brings buffered write errors to light before last moves on to this record.
  if (ok) ok = std::fflush(f) == 0;
  if (!ok) {
    std::printf("error writing to undo_log\n");
    std::perror("undo");
    // A partly written record cannot stay in the chain, so the whole log is restarted and earlier
    // records are given up as well.
    active_log->open(1);
    return;
  }
  active_log->last = int32_t(pos);
}

void undo_push_one(void* function, int32_t size, const void* address) {
  const void* addr[1] = {address};
  undo_push(function, 1, &size, addr);
}

int undo_push_data(UndoManager*, UndoData* data, undo_fn function, int value) {
  if (suspended) return 0;
  workers_lock g;
  replaying = 0;
  int32_t n = data->m_nitems;
  int32_t kind = data->kind;
  void* fn = reinterpret_cast<void*>(function);
  const void* addresses[MAX_ITEMS + 4];
  int32_t sizes[MAX_ITEMS + 4];
  int total = n + 4;
  // Four slots go to the function, value, count and kind, so at most 96 items fit;
  // undo_replay_record applies the same limit.
  if (total > MAX_ITEMS) {
    // undo_push reports this; nothing is written.
    undo_push(reinterpret_cast<void*>(&undo_replay_record), total, sizes, addresses);
    return 0;
  }
  addresses[0] = &fn;
  sizes[0] = 8;
  addresses[1] = &value;
  sizes[1] = 4;
  addresses[2] = &n;
  sizes[2] = 4;
  addresses[3] = &kind;
  sizes[3] = 4;
  for (int i = 0; i < n; ++i) {
    addresses[4 + i] = data->items[i];
    sizes[4 + i] = int32_t(data->sizes[i]);
  }
  // The record names undo_replay_record as its function and carries the real undo function as item
  // 0. Pointers to locals are fine here, since undo_push writes the bytes out before it returns.
  undo_push(reinterpret_cast<void*>(&undo_replay_record), total, sizes, addresses);
  replaying = 0;
  return 0;
}

void undo_push_text(void* function, undo_text_writer writer) {
  if (depth != 0 || !active_log || !active_log->file) return;
  FILE* f = active_log->file;
  long pos = std::ftell(f);
  bool ok = pos >= 0;
  if (ok && active_log->begin_write() != 0) ok = std::fseek(f, pos, SEEK_SET) == 0;
  int32_t prev = active_log->last;
  // A count of -1 sets a text record apart from one with sized items; no length is stored for the
  // text.
  int32_t count = -1;
  ok = ok && write_all(f, &function, 8) && write_all(f, &prev, 4) && write_all(f, &count, 4);
  if (ok && writer) writer(f);
  // The writer returns nothing, so its failures are picked up from the stream's error flag.
  if (ok) ok = std::fflush(f) == 0 && !std::ferror(f);
  if (!ok) {
    std::printf("error writing to undo_log\n");
    std::perror("undo");
    active_log->open(1);
    return;
  }
  active_log->last = int32_t(pos);
}

// Takes the items in the order undo_push_data stored them and answers 1 while a group is open,
// else 0. Kinds 1, 2, 0 in turn answer 1, 1, 0.
int undo_replay_record(const void* const* items) {
  undo_fn function;
  std::memcpy(&function, items[0], sizeof function);
  int32_t count, kind;
  std::memcpy(&count, items[2], 4);
  std::memcpy(&kind, items[3], 4);
  if (count < 0 || count > MAX_ITEMS - 4) return group;
  UndoData data(count, 2);
  // Only addresses are passed on, so the undo function must use the values during the call or copy
  // them.
  data.copy_items(items + 4);
  if (kind == 3) replaying = 1;
  if (!replaying && function) function(&data);
  // The kind is handled after the call, so the record that ends a skip is itself still skipped:
  // after kind 3, a kind 0 record does not run its function, but the one following it does.
  if (kind == 0) {
    group = 0;
    replaying = 0;
  } else if (kind == 1) {
    group = 1;
    replaying = 0;
  }
  return group == 1 ? 1 : 0;
}

int32_t undo_last_record() { return main_log.last; }
const undo_log& undo_second_log() { return second_log; }
const char* undo_log_directory() { return log_directory.c_str(); }

}  // namespace gridbrick
