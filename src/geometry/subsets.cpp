// Subsets of the model's entities, the define_subset and define_group keywords, the subset
// writer, and the comment-line skipper of the float readers.
#include "geometry/subsets.h"

#include <algorithm>
#include <cstring>

#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/surface.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

std::vector<subset_record*>* subsets(int create = 0) {
  model_entities* e = pj_entities(create);
  return e ? &e->subsets : nullptr;
}

// Kinds sit at the even positions. pj_write_subsets uses a kind as an index into
// pj_entity_kind_names, hence the upper bound.
void assert_kinds(const subset_record& s) {
  for (size_t i = 0; i < s.pairs.size(); i += 2) GB_ASSERT(s.pairs[i] < PJ_N_TYPES);
}

}  // namespace

int pj_n_subsets() {
  auto* v = subsets();
  return v ? static_cast<int>(v->size()) : 0;
}

const subset_record* pj_subset(int i) {
  auto* v = subsets();
  if (!v || i < 0 || i >= static_cast<int>(v->size())) return nullptr;
  return (*v)[static_cast<size_t>(i)];
}

void pj_add_to_subset(const char* name, int n, const int* kinds, const int* indices) {
  auto* v = subsets(1);
  if (!v || !name) return;
  subset_record* s = nullptr;
  for (subset_record* r : *v)
    if (r && r->name == name) {
      s = r;
      break;
    }
  if (!s) {
    s = new subset_record;
    s->name = name;
    v->push_back(s);
  }
  assert_kinds(*s);
  std::vector<std::pair<int, int>> all;
  all.reserve(static_cast<size_t>(s->count() + std::max(n, 0)));
  for (size_t i = 0; i < s->pairs.size(); i += 2) all.emplace_back(s->pairs[i], s->pairs[i + 1]);
  for (int i = 0; i < n; ++i) all.emplace_back(kinds[i], indices[i]);
  // Pairs sort by kind and then index, which puts repeats side by side for unique. A subset
  // holding (2, 5) that is given (2, 5) and (1, 9) ends as 1, 9, 2, 5. With n = 0 a new name still
  // gets an empty subset.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  s->pairs.clear();
  for (const auto& p : all) {
    s->pairs.push_back(p.first);
    s->pairs.push_back(p.second);
  }
  assert_kinds(*s);
}

void pj_delete_subsets() {
  auto* v = subsets();
  if (!v) return;
  // The records were made with new in pj_add_to_subset and are released here; the emptied list
  // itself stays in the entities record.
  for (subset_record* s : *v) delete s;
  v->clear();
}

void pj_write_subsets(FILE* f, int (*filter)(int kind, int index)) {
  for (int i = 0; i < pj_n_subsets(); ++i) {
    const subset_record* s = pj_subset(i);
    if (!s) continue;
    // The words follow the order define_subset_command reads, with each pair on a continuation
    // line. A subset whose entries are all left out is still written as a name alone, a form the
    // command accepts.
    std::fprintf(f, "define_subset \"%s\"", s->name.c_str());
    for (size_t k = 0; k < s->pairs.size(); k += 2) {
      const int kind = s->pairs[k], index = s->pairs[k + 1];
      if (filter && !filter(kind, index)) continue;
      const char* name = pj_entity_name(kind, index);
      if (!name) continue;
      std::fprintf(f, " \\\n\t%s \"%s\"", pj_entity_kind_names[kind], name);
    }
    std::fputs("\n\n", f);
  }
}

int define_subset_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a subset");
    return 1;
  }
  const char* kw = argc > 0 && argv && argv[0] ? argv[0] : "define_subset";
  // A subset needs its name, and the words after it come in (kind, name) pairs.
  if (argc < 2 || (argc - 2) % 2 != 0) {
    printer("Usage: %s subsetname type name ...\n", kw);
    return 1;
  }
  // Subset names follow the rules of surface names.
  char valid[1000];
  // When the name needed no change, valid is filled from the argument itself, so the name used
  // below does not depend on what the call left in the buffer.
  if (!normalise_surface_name(argv[1], valid)) std::snprintf(valid, sizeof valid, "%s", argv[1]);
  std::vector<int> kinds, indices;
  for (int i = 2; i + 1 < argc; i += 2) {
    int kind = -1, index = -1;
    if (!pj_entity_kind(argv[i], argv[i + 1], &kind, &index)) {
      // An unknown entity costs only its own pair: the others are still added and the command
      // returns 0.
      printer("Warning: skipped %s %s in subset\n", argv[i], argv[i + 1]);
      continue;
    }
    kinds.push_back(kind);
    indices.push_back(index);
  }
  pj_add_to_subset(valid, static_cast<int>(kinds.size()), kinds.data(), indices.data());
  return 0;
}

int define_group_command(int argc, char** argv, FILE* input, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("define a group");
    return 1;
  }
  const char* kw = argc > 0 && argv && argv[0] ? argv[0] : "define_group";
  if (argc != 3) {
    printer("Usage: %s ident n_surfs", kw);
    return 1;
  }
  int n = 0;
  if (std::sscanf(argv[2], "%d", &n) != 1) {
    printer("error scanning n_surfs");
    return 1;
  }
  if (n < 0) {
    printer("Usage: %s ident n_surfs", kw);
    return 1;
  }
  // The surface numbers are read and dropped: a group keeps nothing. A count beyond the data ends
  // at the end of the input.
  FileDataSupply supply(input);
  for (int i = 0; i < n; ++i) {
    int v = 0;
    // Reading moves the supply past the numbers even though v is not kept. A count of 0 reads
    // nothing and succeeds.
    if (supply.read_int(&v) != 0) {
      printer("Usage: %s ident n_surfs", kw);
      return 1;
    }
  }
  return 0;
}

int skip_comment_lines(FILE* stream) {
  for (;;) {
    int c = std::fgetc(stream);
    if (c != '/') return c;
    int d = std::fgetc(stream);
    if (d != '/') {
      // At most one character is put back, which is as much as ungetc guarantees. For "/b" the
      // caller gets '/' and reads 'b' next.
      if (d != EOF) std::ungetc(d, stream);
      return '/';
    }
    while ((c = std::fgetc(stream)) != EOF && c != '\n') {
    }
    if (c == EOF) return EOF;
  }
}

}  // namespace gridbrick
