// Whole-mesh snapshots: writing a std_mesh as fixed-layout records into the undo log's journal file
// and rebuilding it from them. Every record is written field by field (never an object's memory),
// and a restore reads the whole stream and checks it before it touches the mesh, so that a short or
// damaged stream leaves the mesh as it was.
#include "mesh/mesh_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/undo_data.h"

namespace gridbrick {

namespace {

// The undo log's manager when its journal is open, else null (creating none).
UndoManager* journal_manager() {
  // No manager is requested unless one of the two log files is already open, because asking for it
  // would otherwise create one.
  if (!undo_active_log_file(nullptr) && !undo_current_log_file(nullptr)) return nullptr;
  return undo_manager();
}

// Saving needs all three conditions: a manager, undo not disabled, and an active log file. The
// null test comes first because the other two calls use the manager.
bool journal_writable(UndoManager* um) { return um && undo_is_disabled(um) == 0 && undo_active_log_file(um); }

// Node lists of the couplings a restore made. Couplings do not own their lists, so the lists live
// here (reachable, never leaked) and are freed when a later restore replaces those couplings.
std::unordered_set<base_vertex**>& owned_coupling_lists() {
  static auto* lists = new std::unordered_set<base_vertex**>;
  return *lists;
}

// Vertices are stored by number because pointers would mean nothing after a rebuild; -1 stands for
// no vertex, and check_stream accepts no twin below it.
int vertex_number_of(const base_vertex* v) { return v ? v->number() : -1; }

// The node count is tested first so that vert(0) is never asked of an element without nodes. A
// null first node marks the whole element as unconnected.
bool is_connected(const element* e) { return e->n_verts() > 0 && e->vert(0) != nullptr; }

// ---- writing ---------------------------------------------------------------------------------

class stream_writer {
 public:
  stream_writer(UndoManager* um, bool active) : um_(um), active_(active) {
    // The extra 256 bytes avoid a reallocation: a single put adds at most 128 bytes to a buffer
    // that holds at most 65535, giving 65663 against the 65792 reserved.
    if (active_) buf_.reserve(CHUNK + 256);
  }
  void i32(int32_t v) { put(&v, 4); }
  void f64(double v) { put(&v, 8); }
  // n must not exceed 128, the size of the static block the zeros are copied from.
  void zeros(int n) {
    static const unsigned char z[128] = {};
    put(z, std::size_t(n));
  }
  // Writes what is buffered; false after any failed write.
  bool flush() {
    // A failed write leaves ok_ false for good. Later puts are then dropped, so nothing is
    // appended after a gap in the stream.
    if (active_ && ok_ && !buf_.empty()) ok_ = undo_write(um_, buf_.data(), buf_.size()) == 0;
    buf_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }
  int64_t written() const { return written_; }

 private:
  static constexpr std::size_t CHUNK = 1 << 16;
  void put(const void* p, std::size_t n) {
    if (!active_ || !ok_) return;
    const unsigned char* c = static_cast<const unsigned char*>(p);
    buf_.insert(buf_.end(), c, c + n);
    // Counts bytes when they are buffered, not when they reach the file, so written() is a true
    // stream length only after a successful flush().
    written_ += int64_t(n);
    if (buf_.size() >= CHUNK) flush();
  }
  UndoManager* um_;
  bool active_;
  bool ok_ = true;
  int64_t written_ = 0;
  std::vector<unsigned char> buf_;
};

// Five 4-byte fields fill the first 20 bytes of the image, zeros pad the rest, and three doubles
// follow. read_vertex and the checks in check_stream depend on this exact order.
void write_vertex(stream_writer& w, const std_vertex* v) {
  w.i32(v->number());
  w.i32(v->mark());
  w.i32(v->dim());
  w.i32(vertex_number_of(v->ptwin()));
  w.i32(v->extnum());
  w.zeros(SNAPSHOT_VERTEX_IMAGE - 20);
  vec3 p;
  v->get_double(p);
  w.f64(p.pt[0]);
  w.f64(p.pt[1]);
  w.f64(p.pt[2]);
}

// An unconnected element still gets n node entries, all -1, so every record of one type has the
// same size and a restore can compute where record i starts.
void write_element(stream_writer& w, const element* e, int n) {
  w.i32(e->type());
  w.i32(e->number());
  w.i32(e->id());
  w.i32(e->mark());
  w.i32(e->status());
  w.i32(e->extnum());
  w.zeros(SNAPSHOT_ELEMENT_IMAGE - 24);
  bool connected = is_connected(e);
  w.i32(connected ? 1 : 0);
  for (int i = 0; i < n; ++i) w.i32(connected ? vertex_number_of(e->vert(i)) : -1);
}

void write_list(stream_writer& w, base_vertex* const* list, int entries) {
  for (int i = 0; i < entries; ++i) w.i32(list ? vertex_number_of(list[i]) : -1);
}

// The leading tag tells the two layouts apart: 1 stores two dimensions before each node list, 0
// stores a single count. The coarse side is written before the fine side in both, and the reading
// loops rely on that.
void write_coupling(coupling_info* c, void* user) {
  stream_writer& w = *static_cast<stream_writer*>(user);
  if (c->kind == 0) {
    w.i32(1);
    w.i32(c->ncoarse[0]);
    w.i32(c->ncoarse[1]);
    write_list(w, c->coarse, c->n_coarse_entries());
    w.i32(c->nfine[0]);
    w.i32(c->nfine[1]);
    write_list(w, c->fine, c->n_fine_entries());
  } else {
    w.i32(0);
    w.i32(c->nunstruct[0]);
    write_list(w, c->coarse, c->n_coarse_entries());
    w.i32(c->nunstruct[1]);
    write_list(w, c->fine, c->n_fine_entries());
  }
}

// ---- reading ---------------------------------------------------------------------------------

class stream_reader {
 public:
  stream_reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::size_t n) const { return size_ - pos_ >= n; }
  std::size_t remaining() const { return size_ - pos_; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }
  // Callers check has() first.
  int32_t i32() {
    int32_t v;
    // Copying the bytes avoids an unaligned read, since the stream gives no alignment for its
    // fields.
    std::memcpy(&v, data_ + pos_, 4);
    pos_ += 4;
    return v;
  }
  double f64() {
    double v;
    std::memcpy(&v, data_ + pos_, 8);
    pos_ += 8;
    return v;
  }
  // On a non-zero byte the position stays where it was, so a caller that goes on after false must
  // seek by itself. The caller must also have made sure that n bytes remain.
  bool zeros(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (data_[pos_ + i] != 0) return false;
    pos_ += n;
    return true;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct vertex_rec {
  int32_t number, mark, dim, twin, extnum;
  double xyz[3];
};

// The result of the padding test is ignored here because check_stream has already tested the same
// bytes; during a rebuild the call just skips them.
vertex_rec read_vertex(stream_reader& r) {
  vertex_rec v;
  v.number = r.i32();
  v.mark = r.i32();
  v.dim = r.i32();
  v.twin = r.i32();
  v.extnum = r.i32();
  r.zeros(SNAPSHOT_VERTEX_IMAGE - 20);
  for (double& x : v.xyz) x = r.f64();
  return v;
}

struct element_rec {
  int32_t type, number, id, mark, status, extnum, connected;
};

element_rec read_element_head(stream_reader& r) {
  element_rec e;
  e.type = r.i32();
  e.number = r.i32();
  e.id = r.i32();
  e.mark = r.i32();
  e.status = r.i32();
  e.extnum = r.i32();
  r.zeros(SNAPSHOT_ELEMENT_IMAGE - 24);
  e.connected = r.i32();
  return e;
}

// Saved vertex number -> index of the first vertex record with that number.
class number_index {
 public:
  void build(const std::vector<int32_t>& numbers) {
    int32_t lo = 0, hi = -1;
    for (int32_t k : numbers) {
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
    // With 100 records the table is used up to number 1423; a highest number of 1424, or any
    // negative number, selects the sorted list. With no records hi stays -1, the table is empty
    // and every find gives -1.
    dense_ = lo >= 0 && int64_t(hi) < 4 * int64_t(numbers.size()) + 1024;
    if (dense_) {
      direct_.assign(std::size_t(hi + 1), -1);
      // Filling from the back lets the first record overwrite later ones with the same number, so
      // duplicates resolve to the earliest.
      for (std::size_t i = numbers.size(); i-- > 0;) direct_[std::size_t(numbers[i])] = int32_t(i);
      return;
    }
    sorted_.clear();
    sorted_.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) sorted_.emplace_back(numbers[i], int32_t(i));
    std::sort(sorted_.begin(), sorted_.end());
  }
  int find(int32_t k) const {
    if (dense_) return k >= 0 && std::size_t(k) < direct_.size() ? direct_[std::size_t(k)] : -1;
    // INT32_MIN sorts before every index, so the search lands on the smallest index stored for k,
    // the same choice the direct table makes.
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(k, INT32_MIN));
    return it != sorted_.end() && it->first == k ? it->second : -1;
  }

 private:
  bool dense_ = true;
  std::vector<int32_t> direct_;
  std::vector<std::pair<int32_t, int32_t>> sorted_;
};

// Where each part of a checked stream begins.
struct stream_plan {
  std::size_t elements_at[N_ELEMENT_TYPES] = {};
  std::vector<std::size_t> couplings_at;
  number_index saved_numbers;  // replacing vertices only
};

const char* check_list(stream_reader& r, int64_t entries) {
  // Dividing the remaining bytes avoids an overflow in multiplying the entry count. With 10 bytes
  // left, two entries pass and three are refused.
  if (entries < 0 || uint64_t(entries) > r.remaining() / 4) return "a coupling list is longer than the stream";
  r.seek(r.pos() + std::size_t(entries) * 4);
  return nullptr;
}

// Checks the whole stream against the snapshot's counts; null when it holds a whole valid
// snapshot, else what is wrong.
const char* check_stream(const mesh_representation& rep, stream_reader& r, stream_plan& plan) {
  bool replacing = rep.with_elements == 1 && rep.replace_vertices == 1;
  std::vector<int32_t> numbers;
  if (replacing) numbers.reserve(std::size_t(rep.n_verts));
  for (int32_t i = 0; i < rep.n_verts; ++i) {
    if (!r.has(SNAPSHOT_VERTEX_RECORD)) return "the vertex records end early";
    std::size_t at = r.pos();
    // Looks at the padding behind the five leading fields first, then returns to the start of the
    // record to read it in full.
    r.seek(at + 20);
    if (!r.zeros(SNAPSHOT_VERTEX_IMAGE - 20)) return "a vertex record is damaged";
    r.seek(at);
    vertex_rec v = read_vertex(r);
    if (v.mark < 0 || v.mark > 255 || v.dim < 0 || v.dim > 3 || v.twin < -1) return "a vertex record is damaged";
    if (replacing) numbers.push_back(v.number);
  }
  // The index must be complete before the element records are reached, because their node numbers
  // are looked up in it.
  if (replacing) plan.saved_numbers.build(numbers);
  if (rep.with_elements != 1) return r.remaining() == 0 ? nullptr : "the stream is longer than its records";
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
    plan.elements_at[t] = r.pos();
    int n = element_type_nodes(t);
    // The image is followed by the connected flag and one number per node, so an eight-node type
    // takes the image plus 36 bytes.
    std::size_t size = std::size_t(SNAPSHOT_ELEMENT_IMAGE + 4 + 4 * n);
    // Testing the count against the whole remaining length covers all records of the type at once,
    // so the loop below needs no has() calls.
    if (rep.n_elems[t] > 0 && (n == 0 || uint64_t(rep.n_elems[t]) > r.remaining() / size))
      return "the element records end early";
    for (int32_t i = 0; i < rep.n_elems[t]; ++i) {
      std::size_t at = r.pos();
      r.seek(at + 24);
      if (!r.zeros(SNAPSHOT_ELEMENT_IMAGE - 24)) return "an element record is damaged";
      r.seek(at);
      element_rec e = read_element_head(r);
      if (e.type != t || e.mark < 0 || e.mark > 65535 || e.status < 0 || e.status > 255 ||
          (e.connected != 0 && e.connected != 1))
        return "an element record is damaged";
      for (int k = 0; k < n; ++k) {
        int32_t num = r.i32();
        // Nodes are checked only when the vertices come from the stream. Otherwise they are looked
        // up in the live mesh, and a missing one is handled during the rebuild.
        if (e.connected && replacing && plan.saved_numbers.find(num) < 0)
          return "an element names a vertex the snapshot does not hold";
      }
    }
  }
  plan.couplings_at.reserve(std::size_t(rep.n_couplings));
  for (int32_t c = 0; c < rep.n_couplings; ++c) {
    plan.couplings_at.push_back(r.pos());
    if (!r.has(4)) return "the coupling records end early";
    int32_t tag = r.i32();
    if (tag != 0 && tag != 1) return "a coupling record is damaged";
    for (int side = 0; side < 2; ++side) {
      int64_t entries;
      if (tag == 0) {
        if (!r.has(4)) return "the coupling records end early";
        int32_t a = r.i32();
        if (a < 0) return "a coupling record is damaged";
        // The single count stands for groups of four nodes, so 3 means 12 entries. The product is
        // formed in 64 bits so that a large count cannot overflow.
        entries = 4 * int64_t(a);
      } else {
        if (!r.has(8)) return "the coupling records end early";
        int32_t i = r.i32(), j = r.i32();
        if (i < 0 || j < 0) return "a coupling record is damaged";
        entries = int64_t(i) * int64_t(j);
      }
      if (const char* why = check_list(r, entries)) return why;
    }
  }
  return r.remaining() == 0 ? nullptr : "the stream is longer than its records";
}

// The live vertex of that number in the mesh, or null.
base_vertex* live_vertex(std_mesh* mesh, int32_t k) {
  if (k < 0) return nullptr;
  auto* v = static_cast<std_vertex*>(mesh->lookup_vertex(k));
  return v && !v->removed() ? v : nullptr;
}

void collect_coupling(coupling_info* c, void* user) { static_cast<std::vector<coupling_info*>*>(user)->push_back(c); }

// The couplings are gathered first and removed afterwards, so the enumeration never runs over a
// collection that is being changed.
void remove_all_couplings(std_mesh* mesh) {
  std::vector<coupling_info*> all;
  mesh->enumerate_couplings(collect_coupling, &all);
  auto& owned = owned_coupling_lists();
  for (coupling_info* c : all) {
    // A coupling made by a restore is recognised by its coarse pointer, which is the start of the
    // block that also holds the fine list. Lists from elsewhere are not in the set and are not
    // freed.
    auto it = owned.find(c->coarse);
    if (it != owned.end()) {
      std::free(*it);
      owned.erase(it);
    }
    mesh->remove_coupling(c);
  }
}

// Flags every listed element before removing any, so the second pass takes only those that were
// present at the start.
void clear_elements(std_mesh* mesh) {
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
    for (element* e = mesh->first_element(t); e; e = e->get_next())
      std_fields_of(e)->flags |= std_element_fields::SNAPSHOT_REMOVE;
    element* e = mesh->first_element(t);
    while (e) {
      // The successor is read before the element is freed, as its link cannot be used afterwards.
      element* next = e->get_next();
      if (std_fields_of(e)->flags & std_element_fields::SNAPSHOT_REMOVE) {
        if (is_connected(e)) e->disconnect(0);
        mesh->free_element(e);
      }
      e = next;
    }
    mesh->release_deleted(t);
  }
}

// Replacing vertices: each saved vertex takes back the slot of its number when that slot is free
// for it (so that numbers keep naming the same slots), else a new slot.
std_vertex* slot_for(std_mesh* mesh, int32_t k, int64_t bound) {
  // The bound keeps a stray number from creating masses of fillers. With 10 slots and 5 saved
  // vertices it is 15: number 12 adds three slots marked as removed and takes the last, while
  // number 40 simply gets a new slot.
  if (k >= 0 && int64_t(k) < bound) {
    while (mesh->n_vertices() <= k) {
      auto* filler = static_cast<std_vertex*>(mesh->new_vertex());
      if (!filler) return nullptr;
      filler->set_removed(true);
    }
    auto* v = static_cast<std_vertex*>(mesh->lookup_vertex(k));
    // A second record with the same number finds its slot no longer removed and so falls through
    // to a new slot.
    if (v && v->removed() && v->number() == k && !v->first()) return v;
  }
  return static_cast<std_vertex*>(mesh->new_vertex());
}

// Clears the twin link because the twin may belong to a later record; the links are set once all
// vertices exist.
void restore_vertex(std_vertex* v, const vertex_rec& rec) {
  v->set_removed(false);
  v->set_ptwin(nullptr);
  v->set_position(vec3(rec.xyz[0], rec.xyz[1], rec.xyz[2]));
  v->set_mark(rec.mark);
  v->set_dim(rec.dim);
  v->set_extnum(rec.extnum);
}

int refuse_restore(const char* why) {
  myprintf("cannot restore the mesh snapshot: %s\n", why);
  return 1;
}

}  // namespace

void mesh_representation_free(mesh_representation* rep) {
  if (!rep) return;
  // The object was built by placement new in memory from std_mesh_alloc, so its destructor is
  // called by hand before the memory goes back.
  rep->~mesh_representation();
  std_mesh_dealloc(rep);
}

// Returns null when memory runs out, the log is too long or a write fails. Without a writable
// journal it still returns a record with its counts, but with no start position set and a stream
// length of 0.
mesh_representation* std_mesh_save_snapshot(std_mesh* mesh, int with_elements, int replace_vertices) {
  void* p = std_mesh_alloc(sizeof(mesh_representation));
  if (!p) return nullptr;
  auto* rep = ::new (p) mesh_representation();
  rep->replace_vertices = replace_vertices;
  UndoManager* um = journal_manager();
  bool active = journal_writable(um);
  if (active) {
    long pos = std::ftell(undo_active_log_file(um));
    // The start position is kept in 32 bits, so a snapshot cannot begin beyond that range.
    if (pos < 0 || pos > long(INT32_MAX)) {
      myprintf("the undo log is too long for another mesh snapshot\n");
      mesh_representation_free(rep);
      return nullptr;
    }
    rep->start_position = int32_t(pos);
  }
  stream_writer w(um, active);
  int32_t nv = 0;
  for (std_vertex* v = mesh->first_vertex(); v; v = v->next()) {
    if (v->removed()) continue;
    write_vertex(w, v);
    ++nv;
  }
  rep->n_verts = nv;
  rep->with_elements = with_elements ? 1 : 0;
  if (rep->with_elements) {
    for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
      int n = element_type_nodes(t);
      int32_t count = 0;
      // The list itself, not the enumeration: unconnected elements are saved too.
      for (element* e = mesh->first_element(t); e; e = e->get_next()) {
        GB_ASSERT(e->n_verts() == n);
        write_element(w, e, n);
        ++count;
      }
      rep->n_elems[t] = count;
    }
    // This count has to match the number of records the enumeration writes, since the check reads
    // exactly that many.
    rep->n_couplings = mesh->n_couplings();
    mesh->enumerate_couplings(write_coupling, &w);
  }
  bool ok = w.flush();
  // Pushes the stdio buffer out as well, so that a late write error is noticed while the snapshot
  // can still be refused.
  if (ok && active) ok = std::fflush(undo_active_log_file(um)) == 0;
  if (!ok) {
    myprintf("could not write the mesh snapshot to the undo log\n");
    undo_start(um);
    mesh_representation_free(rep);
    return nullptr;
  }
  rep->stream_length = w.written();
  return rep;
}

int std_mesh_restore_snapshot(std_mesh* mesh, const mesh_representation* rep, snapshot_element_fn unconnected,
                              void* user) {
  // A snapshot without a stream is not an error: nothing is changed and 0 is returned.
  if (!rep || rep->start_position == -1) return 0;
  bool counts_ok = rep->start_position >= 0 && rep->n_verts >= 0 && rep->n_couplings >= 0 && rep->stream_length >= 0 &&
                   (rep->with_elements == 0 || rep->with_elements == 1) && rep->n_elems[0] == 0;
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) counts_ok = counts_ok && rep->n_elems[t] >= 0;
  if (!counts_ok) {
    return refuse_restore("its record is damaged");
  }
  UndoManager* um = journal_manager();
  FILE* f = um && undo_is_disabled(um) == 0 ? undo_current_log_file(um) : nullptr;
  if (!f) {
    return refuse_restore("the undo log is not open");
  }
  // Read the whole stream first, leaving the journal's position where writing left it.
  std::fflush(f);
  struct stat st;
  // fstat sees only bytes that have left the stdio buffer, hence the flush just before. The sum is
  // formed in 64 bits so that it cannot overflow.
  if (fstat(fileno(f), &st) != 0 || int64_t(st.st_size) < int64_t(rep->start_position) + rep->stream_length) {
    return refuse_restore("the undo log no longer holds all of it");
  }
  std::vector<unsigned char> data(std::size_t(rep->stream_length));
  long here = std::ftell(f);
  bool read_ok = std::fseek(f, rep->start_position, SEEK_SET) == 0 &&
                 (data.empty() || std::fread(data.data(), 1, data.size(), f) == data.size());
  if (here >= 0) std::fseek(f, here, SEEK_SET);
  if (!read_ok) {
    return refuse_restore("the undo log could not be read");
  }
  stream_reader r(data.data(), data.size());
  stream_plan plan;
  if (const char* why = check_stream(*rep, r, plan)) {
    return refuse_restore(why);
  }

  // The stream is whole: rebuild.
  const bool replacing = rep->with_elements == 1 && rep->replace_vertices == 1;
  if (rep->with_elements == 1) {
    // Elements and couplings go before the vertices because they refer to them. Removed vertices
    // stay in place as slots that slot_for can hand out again.
    clear_elements(mesh);
    remove_all_couplings(mesh);
    if (replacing)
      for (std_vertex* v = mesh->first_vertex(); v; v = v->next())
        if (!v->removed()) mesh->remove_vertex(v);
  }
  r.seek(0);
  std::vector<std_vertex*> restored;
  std::vector<int32_t> twins;
  if (replacing) {
    restored.assign(std::size_t(rep->n_verts), nullptr);
    twins.assign(std::size_t(rep->n_verts), -1);
  }
  // Fixed before the loop, since slots added along the way would otherwise keep raising the limit.
  const int64_t bound = int64_t(mesh->n_vertices()) + rep->n_verts;
  for (int32_t i = 0; i < rep->n_verts; ++i) {
    vertex_rec rec = read_vertex(r);
    if (replacing) {
      std_vertex* v = slot_for(mesh, rec.number, bound);
      if (!v) {
        return refuse_restore("out of memory for its vertices");
      }
      restore_vertex(v, rec);
      restored[std::size_t(i)] = v;
      twins[std::size_t(i)] = rec.twin;
    } else if (base_vertex* v = live_vertex(mesh, rec.number)) {
      // Without replacement only vertices that are still live are updated, and other records are
      // read and passed over. The twin can be set at once because no vertices are created in this
      // mode.
      v->set_position(vec3(rec.xyz[0], rec.xyz[1], rec.xyz[2]));
      v->set_mark(rec.mark);
      v->set_dim(rec.dim);
      v->set_ptwin(live_vertex(mesh, rec.twin));
    }
  }
  // Turns a saved number into a vertex: by way of the stream's index when vertices were replaced,
  // since they may have landed in other slots, and from the live mesh otherwise.
  auto saved_vertex = [&](int32_t k) -> base_vertex* {
    if (!replacing) return live_vertex(mesh, k);
    int i = plan.saved_numbers.find(k);
    return i < 0 ? nullptr : restored[std::size_t(i)];
  };
  if (replacing)
    for (std::size_t i = 0; i < restored.size(); ++i) restored[i]->set_ptwin(saved_vertex(twins[i]));
  if (rep->with_elements != 1) return 0;

  // Elements are taken in reverse so that each type's list comes back in its saved order.
  base_vertex* nodes[MAX_ELEMENT_NODES];
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
    int n = element_type_nodes(t);
    std::size_t size = std::size_t(SNAPSHOT_ELEMENT_IMAGE + 4 + 4 * n);
    for (int32_t i = rep->n_elems[t]; i-- > 0;) {
      r.seek(plan.elements_at[t] + std::size_t(i) * size);
      element_rec rec = read_element_head(r);
      bool failed = false;
      if (rec.connected) {
        for (int k = 0; k < n; ++k) {
          int32_t num = r.i32();
          nodes[k] = saved_vertex(num);
          if (!nodes[k]) {
            // check_stream has already resolved each node of a connected element when vertices are
            // replaced, so a missing vertex is possible only with live ones.
            GB_ASSERT(!replacing && "ent");
            myprintf("could not retrieve vertex: %d\n", num);
            failed = true;
          }
        }
        // Only the element with a missing vertex is left out; the explicit seek at the top of the
        // loop keeps the next record aligned.
        if (failed) continue;
      }
      element* e = mesh->new_element(t);
      if (!e) continue;
      if (rec.connected)
        e->connect(nodes, rec.number, rec.id);
      else if (unconnected)
        unconnected(user, e);
      e->set_mark(rec.mark);
    }
  }

  std::vector<base_vertex*> lists;
  // Couplings are also taken from last to first, using the recorded offsets because their records
  // differ in length.
  for (int32_t c = rep->n_couplings; c-- > 0;) {
    r.seek(plan.couplings_at[std::size_t(c)]);
    int32_t tag = r.i32();
    int32_t dims[2][2] = {{0, 0}, {0, 0}};
    lists.clear();
    std::size_t first_entries = 0;
    bool whole = true;
    for (int side = 0; side < 2; ++side) {
      int64_t entries;
      if (tag == 0) {
        dims[side][0] = r.i32();
        entries = 4 * int64_t(dims[side][0]);
      } else {
        dims[side][0] = r.i32();
        dims[side][1] = r.i32();
        entries = int64_t(dims[side][0]) * dims[side][1];
      }
      for (int64_t k = 0; k < entries; ++k) {
        base_vertex* v = saved_vertex(r.i32());
        // All entries are still read after a missing vertex, so that the second side's dimensions
        // are taken from the right place.
        whole = whole && v;
        lists.push_back(v);
      }
      if (side == 0) first_entries = lists.size();
    }
    // A coupling is restored with all its nodes or not at all, so no list with null entries is
    // built.
    if (!whole) continue;
    // Both lists share one block, coarse first. A 2 by 3 coarse side and a 3 by 5 fine side need
    // 21 pointers, and the fine list starts at index 6. At least one pointer is requested even if
    // both lists are empty.
    auto* storage = static_cast<base_vertex**>(
        checked_malloc("coupling lists", sizeof(base_vertex*) * std::max<std::size_t>(1, lists.size())));
    std::copy(lists.begin(), lists.end(), storage);
    // Registering the block lets remove_all_couplings free it when a later restore replaces this
    // coupling.
    owned_coupling_lists().insert(storage);
    if (tag == 0)
      mesh->add_unstruct_coupling(dims[0][0], storage, dims[1][0], storage + first_entries);
    else
      mesh->add_coupling(dims[0][0], dims[0][1], storage, dims[1][0], dims[1][1], storage + first_entries);
  }
  return 0;
}

}  // namespace gridbrick
