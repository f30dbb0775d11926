// The matrix classes: storage, element access, copies, text forms and the small arithmetic.
#include "geoprim/tv_matrix.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

#include "utils/gridbrick_error.h"

namespace gridbrick {

// ---- Basicobj

const char* Basicobj::class_name() const { return "Basicobj"; }
Basicobj::~Basicobj() = default;
// The hash is the object's address cut to 32 bits, so a copy with equal contents normally hashes
// differently, in line with is_same, which compares addresses.
std::uint32_t Basicobj::hash() const { return std::uint32_t(reinterpret_cast<std::uintptr_t>(this)); }
const char* Basicobj::name() const { return class_name(); }
bool Basicobj::is_same(const Basicobj& other) const { return &other == this; }
void Basicobj::dump(std::ostream& os) const { os << "Dump of object of class " << class_name() << ":" << '\n'; }
void Basicobj::write(std::ostream&) const {}
void Basicobj::read(std::istream&) {}

// ---- tvGenMatrix

tvGenMatrix& tvGenMatrix::operator=(const tvGenMatrix& o) {
  // Self-assignment has to be skipped: copy_to resizes the destination first, and resize zeroes
  // it, so the source values would be lost.
  if (&o != this) o.copy_to(*this);
  return *this;
}

const char* tvGenMatrix::class_name() const { return "tvGenMatrix"; }

void tvGenMatrix::dump(std::ostream& os) const {
  Basicobj::dump(os);
  os << " n rows = " << nrows << "; n cols = " << ncols << ";\n\n";
  for (unsigned i = 0; i < nrows; i++) {
    for (unsigned j = 0; j < ncols; j++) os << get(i, j) << " ";
    os << "\n";
  }
}

// Row-major text form that read takes back; a 2 x 2 identity gives "2 2 1 0 0 1 ". The digits
// follow the stream's precision setting, which decides how exactly values survive a round trip.
void tvGenMatrix::write(std::ostream& os) const {
  os << nrows << " " << ncols << " ";
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) os << get(i, j) << " ";
}

void tvGenMatrix::read(std::istream& is) {
  // Sizes go into signed locals first, so a negative one can be detected and a malformed header
  // leaves the matrix as it was.
  long long r = -1, c = -1;
  if (!(is >> r >> c)) return;
  // Sizes come from outside: refuse negative ones and element counts no matrix here needs.
  if (r < 0 || c < 0 || r > (1 << 24) || c > (1 << 24) || r * c > (1LL << 26)) {
    // Both numbers parsed, so the stream is still good at this point; the failbit is how the
    // caller learns that the size was refused.
    is.setstate(std::ios::failbit);
    return;
  }
  // resize zeroes the elements, so those not reached after a parse failure below read as 0.
  resize(unsigned(r), unsigned(c));
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) {
      double v;
      if (!(is >> v)) return;
      set_element(i, j, v);
    }
}

// Old contents are not kept, even when the shape stays the same. On a new shape the order matters:
// the old storage goes first, then the dimensions change, and allocate_storage comes last because
// it sizes the array from nrows and ncols. Going from 2 x 3 to 3 x 2 also takes this path.
void tvGenMatrix::resize(unsigned rows, unsigned cols) {
  if (rows != nrows || cols != ncols) {
    release_storage();
    nrows = rows;
    ncols = cols;
    allocate_storage();
  }
  set_zero();
}

void tvGenMatrix::set_from_doubles(const double* a) {
  if (a == nullptr) {
    set_zero();
    return;
  }
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) set_element(i, j, a[i * ncols + j]);
}

void tvGenMatrix::set_from_floats(const float* a) {
  if (a == nullptr) {
    set_zero();
    return;
  }
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) set_element(i, j, double(a[i * ncols + j]));
}

unsigned tvGenMatrix::size() const { return nrows * ncols; }

// rest must supply size() - 1 doubles. Row and column come from the running index: with 3 columns,
// k = 5 goes to (1, 2).
void tvGenMatrix::set_values(double first, va_list rest) {
  unsigned n = size();
  if (n == 0) return;
  set_element(0, 0, first);
  for (unsigned k = 1; k < n; k++) set_element(k / ncols, k % ncols, va_arg(rest, double));
}

void tvGenMatrix::copy_values(unsigned n, va_list values) {
  for (unsigned k = 0; k < n; k++) set_element(k / ncols, k % ncols, va_arg(values, double));
}

void tvGenMatrix::set_values(double first, ...) {
  va_list ap;
  va_start(ap, first);
  // The va_list overload is chosen here, not this function again, because a match through an
  // ellipsis ranks below it.
  set_values(first, ap);
  va_end(ap);
}

void tvGenMatrix::copy_values(unsigned n, ...) {
  va_list ap;
  va_start(ap, n);
  copy_values(n, ap);
  va_end(ap);
}

// dst must be another object, since its resize clears the elements before they are read. Values go
// through the virtual put, so a derived destination can treat them differently from set_element.
void tvGenMatrix::copy_to(tvGenMatrix& dst) const {
  dst.resize(nrows, ncols);
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) dst.put(i, j, get(i, j));
}

void tvGenMatrix::get_row(tvMatrix& v, unsigned i) const {
  v.resize(ncols, 1);
  for (unsigned j = 0; j < ncols; j++) v.set_element(j, 0, get(i, j));
}

void tvGenMatrix::get_column(tvMatrix& v, unsigned j) const {
  v.resize(nrows, 1);
  for (unsigned i = 0; i < nrows; i++) v.set_element(i, 0, get(i, j));
}

// Here i runs over columns and j over rows; out needs room for nrows * ncols doubles. For a 2 x 3
// matrix, element (1, 2) lands at 2 * 2 + 1 = 5.
void tvGenMatrix::copy_to_array(double* out) const {
  for (unsigned i = 0; i < ncols; i++)
    for (unsigned j = 0; j < nrows; j++) out[i * nrows + j] = get(j, i);
}

// A matrix that is not square is left zeroed, without an error.
void tvGenMatrix::set_identity() {
  set_zero();
  if (nrows != ncols) return;
  for (unsigned i = 0; i < nrows; i++) set_element(i, i, 1.0);
}

void tvGenMatrix::set_zero() {
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) set_element(i, j, 0.0);
}

void tvGenMatrix::put(unsigned i, unsigned j, double value) { set_element(i, j, value); }

// Both values are read before either write; storing the first one early would destroy the second's
// partner.
void tvGenMatrix::swap_elements(unsigned i1, unsigned j1, unsigned i2, unsigned j2) {
  double a = get(i1, j1), b = get(i2, j2);
  set_element(i1, j1, b);
  set_element(i2, j2, a);
}

// dst must not be this matrix: the resize would clear the source before the loop reads it.
void tvGenMatrix::transpose_to(tvGenMatrix& dst) const {
  dst.resize(ncols, nrows);
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) dst.set_element(j, i, get(i, j));
}

// Replaces both elements of an off-diagonal pair in dst by their mean: 4 and 2 become 2 + (4 - 2)
// / 2 = 3. A pair further apart than tol turns the result to 0, but the averaging still runs to
// the end. A matrix that is not square also returns 0, with dst untouched.
int tvGenMatrix::symmetrize_to(tvMatrix& dst, double tol) const {
  if (nrows != ncols) return 0;
  copy_to(dst);
  int ok = 1;
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = i + 1; j < ncols; j++) {
      double a = dst.get(i, j), b = dst.get(j, i);
      if (std::fabs(a - b) > tol) ok = 0;
      double m = b + (a - b) / 2.0;
      dst.set_element(i, j, m);
      dst.set_element(j, i, m);
    }
  return ok;
}

// Forms A * A^T from dot products of rows i and j, giving an nrows x nrows result. That product is
// symmetric, so j starts at i and the sum is stored twice. dst must be a different object, or its
// resize would wipe the operand.
void tvGenMatrix::mul_transpose(tvGenMatrix& dst) const {
  dst.resize(nrows, nrows);
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = i; j < nrows; j++) {
      double s = 0.0;
      for (unsigned k = 0; k < ncols; k++) s += get(i, k) * get(j, k);
      dst.set_element(i, j, s);
      dst.set_element(j, i, s);
    }
}

// Same product as mul_transpose, stored on and above the diagonal; the part below keeps the zeros
// from resize.
void tvGenMatrix::mul_transpose_upper(tvGenMatrix& dst) const {
  dst.resize(nrows, nrows);
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = i; j < nrows; j++) {
      double s = 0.0;
      for (unsigned k = 0; k < ncols; k++) s += get(i, k) * get(j, k);
      dst.set_element(i, j, s);
    }
}

double tvGenMatrix::off_diagonal_sum() const {
  double s = 0.0;
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++)
      if (i != j) s += std::fabs(get(i, j));
  return s;
}

// Orders by row count, then column count, then by the first element in row-major order whose
// difference reaches tol; a difference of exactly tol counts. A 2 x 2 matrix against a 3 x 2 one
// gives -1 whatever the elements hold.
int tvGenMatrix::compare(const tvGenMatrix& b, double tol) const {
  if (nrows != b.nrows) return int(nrows) - int(b.nrows);
  if (ncols != b.ncols) return int(ncols) - int(b.ncols);
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) {
      double d = get(i, j) - b.get(i, j);
      if (std::fabs(d) >= tol) return d < 0 ? -1 : 1;
    }
  return 0;
}

// Clearing comes first, so a source that does not fit leaves a zero matrix and not the old values.
// One that fits ends up in the top left corner, with zeros around it.
void tvGenMatrix::embed(const tvGenMatrix& src) {
  set_zero();
  if (src.nrows > nrows || src.ncols > ncols) return;
  for (unsigned i = 0; i < src.nrows; i++)
    for (unsigned j = 0; j < src.ncols; j++) put(i, j, src.get(i, j));
}

// On a shape mismatch the matrix stays unchanged and nothing is reported; the tvMatrix versions of
// += and -= behave the same way.
tvGenMatrix& tvGenMatrix::operator-=(const tvGenMatrix& m) {
  if (m.nrows != nrows || m.ncols != ncols) return *this;
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) set_element(i, j, get(i, j) - m.get(i, j));
  return *this;
}

tvGenMatrix& tvGenMatrix::operator/=(double s) {
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < ncols; j++) set_element(i, j, get(i, j) / s);
  return *this;
}

// ---- tvMatrix

tvMatrix::tvMatrix() : tvGenMatrix(), elems(inline_elems) { allocate_storage(); }
// The base constructor has already set the dimensions that allocate_storage needs. A virtual call
// made during construction runs the tvMatrix version, even when a derived object is being built.
tvMatrix::tvMatrix(int n) : tvGenMatrix(n), elems(inline_elems) { allocate_storage(); }
tvMatrix::tvMatrix(int n, const double* a) : tvMatrix(n) { set_from_doubles(a); }
tvMatrix::tvMatrix(int n, const float* a) : tvMatrix(n) {
  // The elements are already zeroed by allocate_storage, so a null array yields a zero matrix.
  if (a) set_from_floats(a);
}
tvMatrix::tvMatrix(int rows, int cols) : tvGenMatrix(rows, cols), elems(inline_elems) { allocate_storage(); }
tvMatrix::tvMatrix(int rows, int cols, const double* a) : tvMatrix(rows, cols) { set_from_doubles(a); }
tvMatrix::tvMatrix(int rows, int cols, const float* a) : tvMatrix(rows, cols) {
  if (a) set_from_floats(a);
}
tvMatrix::tvMatrix(int rows, int cols, int count, ...) : tvMatrix(rows, cols) {
  unsigned n = count < 0 ? 0u : unsigned(count);
  // The cap keeps copy_values inside the storage, as it does no bounds check itself. Elements past
  // count keep their zeros.
  if (n > size()) n = size();
  va_list ap;
  va_start(ap, count);
  copy_values(n, ap);
  va_end(ap);
}
tvMatrix::tvMatrix(int rows, int cols, double first, ...) : tvMatrix(rows, cols) {
  va_list ap;
  va_start(ap, first);
  set_values(first, ap);
  va_end(ap);
}
// A memberwise copy would leave elems pointing at the other object's storage, so this starts as a
// 0 x 0 matrix on its own inline array and lets the assignment resize and copy.
tvMatrix::tvMatrix(const tvMatrix& o) : tvGenMatrix(), elems(inline_elems) {
  allocate_storage();
  *this = o;
}

tvMatrix& tvMatrix::operator=(const tvMatrix& o) {
  if (&o != this) o.copy_to(*this);
  return *this;
}

tvMatrix::~tvMatrix() { release_storage(); }

// The result is as wide as src has rows; columns that src lacks stay zero. A 4 x 2 source gives a
// 4 x 4 matrix filled in its top left 2 x 2 block.
tvMatrix tvMatrix::symmetric_from_upper(const tvGenMatrix& src) {
  int n = int(src.getNrows());
  tvMatrix m(n);
  for (unsigned i = 0; i < unsigned(n); i++)
    for (unsigned j = i; j < unsigned(n) && j < src.getNcols(); j++) {
      double v = src.get(i, j);
      m.set_element(i, j, v);
      m.set_element(j, i, v);
    }
  return m;
}

const char* tvMatrix::class_name() const { return "tvMatrix"; }

// The inline array is part of the object and must not reach free. Pointing elems back to it makes
// a repeated call do nothing. The dimensions are left alone, so the caller has to bring them and
// the storage back in step.
void tvMatrix::release_storage() {
  if (elems != inline_elems) {
    std::free(elems);
    elems = inline_elems;
  }
}

// Overwrites elems without freeing it, so a heap array must go through release_storage first. A 4
// x 4 matrix still fits inline, while 17 x 1 goes to the heap.
void tvMatrix::allocate_storage() {
  std::size_t n = std::size_t(nrows) * ncols;
  if (n <= 16)
    elems = inline_elems;
  else
    elems = static_cast<double*>(checked_malloc("tvMatrix", n * sizeof(double)));
  for (std::size_t k = 0; k < n; k++) elems[k] = 0.0;
}

// Null keeps the current values here, whereas the base version zeroes them. Passing the matrix's
// own data() has nothing to copy.
void tvMatrix::set_from_doubles(const double* a) {
  if (a == nullptr || a == elems) return;
  std::memcpy(elems, a, std::size_t(size()) * sizeof(double));
}

// With three elements and the arguments 7, 8, 9, the array goes from 8, 9, 0 to 8, 8, 9 and ends
// as 7, 8, 9. The shift runs downward so that a value is moved before its slot is overwritten.
void tvMatrix::set_values(double first, va_list rest) {
  unsigned n = size();
  if (n == 0) return;
  copy_values(n - 1, rest);
  // copy_values filled elements 0 .. n-2; move them up by one and put first in front.
  for (unsigned k = n - 1; k > 0; k--) elems[k] = elems[k - 1];
  elems[0] = first;
}

// Writes straight into elems in row-major order; n must not exceed size().
void tvMatrix::copy_values(unsigned n, va_list values) {
  for (unsigned k = 0; k < n; k++) elems[k] = va_arg(values, double);
}

void tvMatrix::set_element(unsigned i, unsigned j, double value) { elems[i * ncols + j] = value; }
const double* tvMatrix::matrix_element(unsigned i, unsigned j) const { return &elems[i * ncols + j]; }
double* tvMatrix::at(unsigned i, unsigned j) { return &elems[i * ncols + j]; }

tvMatrix tvMatrix::transpose() const {
  tvMatrix t;
  transpose_to(t);
  return t;
}

int tvMatrix::symmetric_part(tvMatrix& dst, double tol) const {
  if (nrows != ncols) return 0;
  dst.resize(nrows, nrows);
  return symmetrize_to(dst, tol);
}

// Appends to a column or an empty matrix. Up to 16 elements stay inline; beyond that a push
// allocates an array of exactly n doubles and copies the old ones, so building a long column this
// way takes quadratic time.
void tvMatrix::push(double x) {
  GB_ASSERT(ncols == 1 || nrows == 0);
  unsigned n = nrows + 1;
  if (n <= 16) {
    elems[n - 1] = x;
  } else {
    double* e = static_cast<double*>(checked_malloc("tvMatrix", std::size_t(n) * sizeof(double)));
    // The copy must precede release_storage, which frees the old array. At the 17th element the
    // source is still the inline array and the release does nothing.
    std::memcpy(e, elems, std::size_t(n - 1) * sizeof(double));
    release_storage();
    elems = e;
    elems[n - 1] = x;
  }
  // The dimensions are set directly because resize would zero the elements just stored.
  nrows = n;
  ncols = 1;
}

// Elements of a tvMatrix lie contiguously, so one memcpy replaces the virtual calls of copy_to.
// The self check is needed because resize zeroes dst.
void tvMatrix::copy_raw_to(tvMatrix& dst) const {
  if (&dst == this) return;
  dst.resize(nrows, ncols);
  std::memcpy(dst.elems, elems, std::size_t(size()) * sizeof(double));
}

int tvMatrix::multiply(const tvMatrix& b, tvMatrix& result) const {
  // A mismatch of the inner dimensions returns 0 and leaves result as it was.
  if (ncols != b.nrows) return 0;
  tvMatrix r(int(nrows), int(b.ncols));
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < b.ncols; j++) {
      double s = 0.0;
      for (unsigned k = 0; k < ncols; k++) s += get(i, k) * b.get(k, j);
      r.set_element(i, j, s);
    }
  // Formed apart so that result may be one of the operands.
  r.copy_raw_to(result);
  return 1;
}

tvMatrix& tvMatrix::operator+=(const tvMatrix& m) {
  if (m.nrows != nrows || m.ncols != ncols) return *this;
  for (unsigned k = 0; k < size(); k++) elems[k] += m.elems[k];
  return *this;
}

tvMatrix& tvMatrix::operator-=(const tvMatrix& m) {
  if (m.nrows != nrows || m.ncols != ncols) return *this;
  for (unsigned k = 0; k < size(); k++) elems[k] += -1.0 * m.elems[k];
  return *this;
}

tvMatrix& tvMatrix::operator*=(double s) {
  for (unsigned k = 0; k < size(); k++) elems[k] *= s;
  return *this;
}

tvMatrix& tvMatrix::operator/=(double s) {
  // One division and then multiplications; the last digit can differ from the base version, which
  // divides element by element.
  double r = 1.0 / s;
  for (unsigned k = 0; k < size(); k++) elems[k] *= r;
  return *this;
}

tvMatrix tvMatrix_scale(double s, const tvMatrix& a) {
  tvMatrix r(a);
  r *= s;
  return r;
}

tvMatrix tvMatrix_add(const tvMatrix& a, const tvMatrix& b) {
  tvMatrix r(a);
  r += b;
  return r;
}

// With different shapes the result is a plain copy of a.
tvMatrix tvMatrix_subtract(const tvMatrix& a, const tvMatrix& b) {
  tvMatrix r(a);
  if (a.getNrows() == b.getNrows() && a.getNcols() == b.getNcols()) r += tvMatrix_scale(-1.0, b);
  return r;
}

// When the shapes do not fit, r keeps its default form and a 0 x 0 matrix is returned.
tvMatrix operator*(const tvMatrix& a, const tvMatrix& b) {
  tvMatrix r;
  (void)a.multiply(b, r);
  return r;
}

// ---- tvVector

tvVector::tvVector(const tvMatrix& m) : tvMatrix() { m.get_column(*this, 0); }

tvVector& tvVector::operator=(const tvVector& o) {
  if (&o != this) o.copy_to(*this);
  return *this;
}

tvVector::~tvVector() = default;

const char* tvVector::class_name() const { return "tvVector"; }
void tvVector::dump(std::ostream& os) const { tvGenMatrix::dump(os); }
void tvVector::write(std::ostream& os) const { tvGenMatrix::write(os); }
void tvVector::read(std::istream& is) { tvGenMatrix::read(is); }

double tvVector::norm2() const { return dot(*this); }
double tvVector::norm() const { return std::sqrt(std::max(norm2(), 0.0)); }

// A vector shorter than the threshold becomes zero instead of being scaled up, so the result has
// length 1 or 0 and callers cannot count on a unit vector.
void tvVector::normalize() {
  double n = norm();
  if (n < 2.220446049250313e-16) {
    set_zero();
    return;
  }
  for (unsigned i = 0; i < nrows; i++) elems[i] /= n;
}

// Reads column 0 of v and compares row counts alone. A mismatch returns 0.0, which looks the same
// as a zero product.
double tvVector::dot(const tvMatrix& v) const {
  if (v.getNrows() != nrows) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < nrows; i++) s += get(i, 0) * v.get(i, 0);
  return s;
}

tvVector tvVector::cross(const tvVector& b) const {
  GB_ASSERT(getNrows() == b.getNrows() && getNrows() == 3);
  tvVector r(3);
  const double* a = elems;
  const double* c = b.elems;
  r.elems[0] = a[1] * c[2] - a[2] * c[1];
  r.elems[1] = a[2] * c[0] - a[0] * c[2];
  r.elems[2] = a[0] * c[1] - a[1] * c[0];
  return r;
}

// Computes v^T M v with M square and of this vector's length; another shape gives 0.0.
double tvVector::quadratic_form(const tvGenMatrix& M) const {
  if (M.getNrows() != nrows || M.getNcols() != nrows) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = 0; j < nrows; j++) s += get(i, 0) * M.get(i, j) * get(j, 0);
  return s;
}

double tvVector::quadratic_form_upper(const tvGenMatrix& M) const {
  if (M.getNcols() != nrows || nrows == 0 || M.getNrows() < nrows) return 0.0;
  double s = 0.0;
  for (unsigned i = 0; i < nrows; i++)
    for (unsigned j = i; j < nrows; j++) s += 2.0 * get(i, 0) * M.get(i, j) * get(j, 0);
  return s;
}

// Elements 3 and 4 combine to 5. A length mismatch fills the vector with -1, a value that no
// square root can give.
void tvVector::hypot_assign(const tvGenMatrix& b) {
  if (b.getNrows() != nrows) {
    for (unsigned i = 0; i < size(); i++) elems[i] = -1.0;
    return;
  }
  for (unsigned i = 0; i < nrows; i++) {
    double v = elems[i], w = b.get(i, 0);
    elems[i] = std::sqrt(v * v + w * w);
  }
}

namespace {
// Added to the divisors below so that a zero entry does not cause a division by zero; next to an
// ordinary value such as 1 it is lost in rounding.
constexpr double tiny_weight = 4.930380657631324e-32;
}

// Adds x / s to this vector and 1 / s to w, so repeated calls followed by divide_elements(w) give
// a weighted mean. From zeros, x = 2 and then x = 6, both with s = 4, make the sum 0.5 + 1.5 = 2
// and w 0.5, and 2 / 0.5 is 4. On a mismatch this vector is filled with -1 and w is not touched.
void tvVector::accumulate_weighted(const tvGenMatrix& x, const tvGenMatrix& s, tvMatrix& w) {
  if (x.getNrows() != nrows || s.getNrows() != nrows || w.getNrows() != nrows) {
    for (unsigned i = 0; i < size(); i++) elems[i] = -1.0;
    return;
  }
  for (unsigned i = 0; i < nrows; i++) {
    double wt = 1.0 / (s.get(i, 0) + tiny_weight);
    elems[i] += x.get(i, 0) * wt;
    *w.at(i, 0) += wt;
  }
}

void tvVector::divide_elements(const tvGenMatrix& q) {
  if (q.getNrows() != nrows) {
    for (unsigned i = 0; i < size(); i++) elems[i] = -1.0;
    return;
  }
  for (unsigned i = 0; i < nrows; i++) elems[i] = elems[i] / (q.get(i, 0) + tiny_weight);
}

// Sums v * v / p over the elements; -1.0 signals a length mismatch, which a sum with non-negative
// p cannot produce.
double tvVector::weighted_norm2(const tvGenMatrix& p) const {
  if (p.getNrows() != nrows) return -1.0;
  double s = 0.0;
  for (unsigned i = 0; i < nrows; i++) s += elems[i] * elems[i] / (p.get(i, 0) + tiny_weight);
  return s;
}

tvVector tvVector_hypot(const tvVector& a, const tvGenMatrix& b) {
  tvVector r(a);
  r.hypot_assign(b);
  return r;
}

// a stays as it is because the work is done on a copy, but w is updated in place.
tvVector tvVector_accumulate_weighted(const tvVector& a, const tvGenMatrix& x, const tvGenMatrix& s, tvMatrix& w) {
  tvVector r(a);
  r.accumulate_weighted(x, s, w);
  return r;
}

tvVector tvVector_divide_elements(const tvVector& a, const tvGenMatrix& q) {
  tvVector r(a);
  r.divide_elements(q);
  return r;
}

double tv_abs(const double* x) { return std::fabs(*x); }
// Zero counts as positive and gives 1.
double tv_sign(double x) { return x < 0 ? -1.0 : 1.0; }
std::uint64_t tv_min(int a, std::uint64_t b) {
  // This must come before the cast, which would turn -3 into a huge unsigned number and make the
  // function return b.
  if (a < 0) return 0;
  return std::uint64_t(a) < b ? std::uint64_t(a) : b;
}
void tv_swap(double& a, double& b) {
  double t = a;
  a = b;
  b = t;
}

}  // namespace gridbrick
