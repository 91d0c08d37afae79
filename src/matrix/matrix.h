// Dense matrix storage and the library's one allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrel {

// Every allocation of the library goes through here. Returns nullptr when
// count * size overflows size_t or the memory cannot be had; never throws.
void *allocate(std::size_t count, std::size_t size);
void release(void *p);

// count * size without overflow; false when it would overflow size_t.
bool checked_size(std::size_t count, std::size_t size, std::size_t *bytes);

// A dense matrix of doubles held through a table of separately allocated
// rows. Element (i, j) is rowptr[i][j]. Elements are left unset.
struct matrix {
  int32_t nrows;
  int32_t ncols;
  double **rowptr;

  // nullptr when r or c is negative or memory cannot be had (nothing leaks).
  static matrix *create(int32_t r, int32_t c);
  // Releases the rows in order, then the table; a null pointer is skipped.
  static void destroy(matrix *m);
  // Copies the leading nrows x ncols block of src, bit for bit.
  void copyfrom(const matrix &src);
};

}  // namespace tovrel
