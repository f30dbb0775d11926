// The dense matrix classes: Basicobj (name, identity, dump and stream forms), tvGenMatrix (an
// abstract nrows x ncols matrix reached through virtual element access), tvMatrix (row-major
// storage with 16 doubles held inside the object, larger matrices in a heap array of exactly
// nrows * ncols) and tvVector (n x 1), with their dense algorithms: Gauss-Jordan inverse,
// Householder QR, Gram-Schmidt, conjugate gradients, balancing, Hessenberg reduction and the
// QR eigenvalue iteration.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace gridbrick {

class tvMatrix;
class tvVector;
class tvPatternMatrix;

class Basicobj {
 public:
  Basicobj() = default;
  Basicobj(const Basicobj&) = default;
  Basicobj& operator=(const Basicobj&) = default;
  virtual const char* class_name() const;
  virtual ~Basicobj();
  virtual std::uint32_t hash() const;
  virtual const char* name() const;
  virtual bool is_same(const Basicobj& other) const;
  virtual void dump(std::ostream& os) const;
  virtual void write(std::ostream& os) const;
  virtual void read(std::istream& is);
};

class tvGenMatrix : public Basicobj {
 public:
  tvGenMatrix() : nrows(0), ncols(0) {}
  explicit tvGenMatrix(int n) : nrows(unsigned(n)), ncols(unsigned(n)) {}
  tvGenMatrix(int r, int c) : nrows(unsigned(r)), ncols(unsigned(c)) {}
  tvGenMatrix(const tvGenMatrix& o) : Basicobj(o), nrows(0), ncols(0) {}
  tvGenMatrix& operator=(const tvGenMatrix& o);

  const char* class_name() const override;
  void dump(std::ostream& os) const override;
  void write(std::ostream& os) const override;
  // Reads "rows cols" and rows * cols numbers; on malformed input the stream's failbit is set
  // and the matrix keeps what was read so far.
  void read(std::istream& is) override;

  virtual void release_storage() = 0;
  virtual void resize(unsigned rows, unsigned cols);
  virtual void set_from_doubles(const double* a);
  virtual void set_from_floats(const float* a);
  virtual unsigned size() const;
  virtual void set_values(double first, va_list rest);
  virtual void copy_values(unsigned n, va_list values);
  virtual void allocate_storage() = 0;
  virtual void copy_to(tvGenMatrix& dst) const;
  virtual void get_row(tvMatrix& v, unsigned i) const;
  virtual void get_column(tvMatrix& v, unsigned j) const;
  // Column-major: position j * nrows + i holds element (i, j), the layout LAPACK expects.
  virtual void copy_to_array(double* out) const;
  virtual void set_identity();
  virtual void set_zero();
  virtual void set_element(unsigned i, unsigned j, double value) = 0;
  virtual void put(unsigned i, unsigned j, double value);
  virtual const double* matrix_element(unsigned i, unsigned j) const = 0;
  virtual void swap_elements(unsigned i1, unsigned j1, unsigned i2, unsigned j2);
  virtual void transpose_to(tvGenMatrix& dst) const;
  [[nodiscard]] virtual int symmetrize_to(tvMatrix& dst, double tol) const;
  virtual void mul_transpose(tvGenMatrix& dst) const;
  virtual double off_diagonal_sum() const;
  [[nodiscard]] virtual int qr(tvMatrix& Q, tvMatrix& R) const = 0;
  [[nodiscard]] virtual int orthonormalize(tvMatrix& dst) const;
  [[nodiscard]] virtual int inverse(tvMatrix& dst) const = 0;
  [[nodiscard]] virtual int eigenvalues(tvMatrix& wr, tvMatrix& wi, tvMatrix& z) const = 0;
  [[nodiscard]] virtual int balance(tvMatrix& dst) const;
  [[nodiscard]] virtual int hessenberg(tvMatrix& dst) const;
  [[nodiscard]] virtual int hqr(tvMatrix& work, tvMatrix& wr, tvMatrix& wi) const;

  unsigned getNrows() const { return nrows; }
  unsigned getNcols() const { return ncols; }
  double get(unsigned i, unsigned j) const { return *matrix_element(i, j); }
  void resize_square(unsigned n) { resize(n, n); }
  void set_nrows(unsigned n) { resize(n, ncols); }
  void set_ncols(unsigned n) { resize(nrows, n); }
  void set_values(double first, ...);
  void copy_values(unsigned n, ...);
  void mul_transpose_upper(tvGenMatrix& dst) const;
  [[nodiscard]] int compare(const tvGenMatrix& b, double tol) const;
  void embed(const tvGenMatrix& src);
  // Zeroes this, then copies S's listed entries when S fits.
  void embed_sparse(const tvPatternMatrix& S);
  tvGenMatrix& operator-=(const tvGenMatrix& m);
  tvGenMatrix& operator/=(double s);

 protected:
  std::uint32_t nrows, ncols;
};

class tvMatrix : public tvGenMatrix {
 public:
  tvMatrix();
  explicit tvMatrix(int n);
  tvMatrix(int n, const double* a);
  tvMatrix(int n, const float* a);
  tvMatrix(int rows, int cols);
  tvMatrix(int rows, int cols, const double* a);
  tvMatrix(int rows, int cols, const float* a);
  // The first min(count, rows * cols) elements from the following doubles.
  tvMatrix(int rows, int cols, int count, ...);
  // Element 0 from first, the others from the following doubles.
  tvMatrix(int rows, int cols, double first, ...);
  tvMatrix(const tvMatrix& o);
  tvMatrix& operator=(const tvMatrix& o);
  ~tvMatrix() override;
  // n x n with both (i, j) and (j, i) taken from the source's upper triangle.
  static tvMatrix symmetric_from_upper(const tvGenMatrix& src);

  using tvGenMatrix::copy_values;
  using tvGenMatrix::set_values;
  using tvGenMatrix::operator-=;
  using tvGenMatrix::operator/=;

  const char* class_name() const override;
  void release_storage() override;
  void set_from_doubles(const double* a) override;
  void set_values(double first, va_list rest) override;
  void copy_values(unsigned n, va_list values) override;
  void allocate_storage() override;
  void set_element(unsigned i, unsigned j, double value) override;
  const double* matrix_element(unsigned i, unsigned j) const override;
  [[nodiscard]] int qr(tvMatrix& Q, tvMatrix& R) const override;
  [[nodiscard]] int inverse(tvMatrix& dst) const override;
  [[nodiscard]] int eigenvalues(tvMatrix& wr, tvMatrix& wi, tvMatrix& z) const override;
  virtual tvMatrix transpose() const;
  [[nodiscard]] virtual int symmetric_part(tvMatrix& dst, double tol) const;
  virtual double* at(unsigned i, unsigned j);

  double* data() { return elems; }
  const double* data() const { return elems; }
  bool uses_inline_storage() const { return elems == inline_elems; }
  double* operator[](unsigned i) { return at(i, 0); }
  const double* element_at(unsigned i) const { return matrix_element(i, 0); }
  void resize_vector(unsigned n) { resize(n, 1); }
  void push(double x);
  void copy_raw_to(tvMatrix& dst) const;
  // B (n rows, n columns used): this becomes A^-1 and B becomes A^-1 B; 1, or 0 when singular,
  // 0 x 0, not square or B too small.
  [[nodiscard]] int gauss_jordan(tvMatrix& B);
  [[nodiscard]] int multiply(const tvMatrix& b, tvMatrix& result) const;
  tvMatrix& operator+=(const tvMatrix& m);
  tvMatrix& operator-=(const tvMatrix& m);
  tvMatrix& operator*=(double s);
  tvMatrix& operator/=(double s);
  [[nodiscard]] int balance_in_place();
  [[nodiscard]] int hessenberg_in_place();
  [[nodiscard]] int hqr_in_place(tvMatrix& wr, tvMatrix& wi);

 protected:
  double inline_elems[16];
  double* elems;
};

class tvVector : public tvMatrix {
 public:
  tvVector() : tvMatrix() {}
  explicit tvVector(int n) : tvMatrix(n, 1) {}
  tvVector(int n, const double* a) : tvMatrix(n, 1, a) {}
  tvVector(const tvVector& o) : tvMatrix(o) {}
  // Column 0 of any matrix.
  tvVector(const tvMatrix& m);  // implicit, so that products and sums of columns read as vectors
  tvVector& operator=(const tvVector& o);
  ~tvVector() override;

  const char* class_name() const override;
  void dump(std::ostream& os) const override;
  void write(std::ostream& os) const override;
  void read(std::istream& is) override;
  virtual void normalize();
  virtual double norm2() const;
  virtual double dot(const tvMatrix& v) const;
  virtual tvVector cross(const tvVector& b) const;

  double norm() const;
  double quadratic_form(const tvGenMatrix& M) const;
  double quadratic_form_upper(const tvGenMatrix& M) const;
  void hypot_assign(const tvGenMatrix& b);
  void accumulate_weighted(const tvGenMatrix& x, const tvGenMatrix& s, tvMatrix& w);
  void divide_elements(const tvGenMatrix& q);
  double weighted_norm2(const tvGenMatrix& p) const;
};

tvMatrix tvMatrix_scale(double s, const tvMatrix& a);
tvMatrix tvMatrix_add(const tvMatrix& a, const tvMatrix& b);
tvMatrix tvMatrix_subtract(const tvMatrix& a, const tvMatrix& b);
tvMatrix operator*(const tvMatrix& a, const tvMatrix& b);
tvVector tvVector_hypot(const tvVector& a, const tvGenMatrix& b);
tvVector tvVector_accumulate_weighted(const tvVector& a, const tvGenMatrix& x, const tvGenMatrix& s, tvMatrix& w);
tvVector tvVector_divide_elements(const tvVector& a, const tvGenMatrix& q);

double tv_abs(const double* x);
double tv_sign(double x);
std::uint64_t tv_min(int a, std::uint64_t b);
void tv_swap(double& a, double& b);

// Raw row-major n x n arrays. b holds n rows of m values with the row stride n of a.
[[nodiscard]] int gauss_jordan(double* a, int n, double* b, int m);
void balance_array(double* a, int n);
void hessenberg_array(double* a, int n);
// QR iteration on a matrix already in Hessenberg form; 1, or 0 at the iteration limit.
[[nodiscard]] int hqr_array(double* a, int n, double* wr, double* wi);

// Conjugate-gradient solvers: iterations used, 0 when the start is already converged, -1 on a
// size mismatch or without convergence within maxit.
[[nodiscard]] int tvMatrix_solve_cg(const tvMatrix& A, const tvVector& b, tvVector& x, double tol, int maxit);
[[nodiscard]] int tvMatrix_solve_pcg(const tvMatrix& A, const tvVector& b, tvVector& x, double tol, int maxit);

// A matrix that lists the stored entries of its rows and columns and carries a drop threshold
// for results; the default pattern is the non-zero entries.
class tvPatternMatrix : public tvMatrix {
 public:
  using tvMatrix::tvMatrix;
  double drop_threshold = 0.0;
  virtual void row_pattern(unsigned i, std::vector<int>& cols) const;
  virtual void column_pattern(unsigned j, std::vector<int>& rows) const;
};

[[nodiscard]] int sparse_multiply_dropping(const tvPatternMatrix& A, const tvGenMatrix& B, tvPatternMatrix& T);
[[nodiscard]] int sparse_multiply_columns(const tvGenMatrix& A, const tvPatternMatrix& B, tvGenMatrix& T);
[[nodiscard]] int sparse_multiply_sparse(const tvPatternMatrix& A, const tvPatternMatrix& B, tvGenMatrix& T);

}  // namespace gridbrick
