#include "matrix/matrix.h"

#include <cstdlib>
#include <cstring>

#ifdef TOVREL_TEST_HOOKS
#include <atomic>
// Test builds only: the countdown of allocations until one fails (-1: none).
static std::atomic<long> fault_countdown{-1};
extern "C" void tovrel_fail_allocation(long nth) { fault_countdown.store(nth); }
extern "C" long tovrel_allocations_left(void) { return fault_countdown.load(); }
#endif

namespace tovrel {

bool checked_size(std::size_t count, std::size_t size, std::size_t *bytes) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return false;
  *bytes = count * size;
  return true;
}

void *allocate(std::size_t count, std::size_t size) {
  std::size_t bytes;
  if (!checked_size(count, size, &bytes)) return nullptr;
#ifdef TOVREL_TEST_HOOKS
  if (fault_countdown.load() >= 0 && fault_countdown.fetch_sub(1) == 0) return nullptr;
#endif
  // malloc(0) may return nullptr; one byte keeps "no memory" unambiguous.
  return std::malloc(bytes ? bytes : 1);
}

void release(void *p) { std::free(p); }

matrix *matrix::create(int32_t r, int32_t c) {
  if (r < 0 || c < 0) return nullptr;
  matrix *m = static_cast<matrix *>(allocate(1, sizeof(matrix)));
  if (!m) return nullptr;
  m->rowptr = static_cast<double **>(allocate(static_cast<std::size_t>(r), sizeof(double *)));
  if (!m->rowptr) {
    release(m);
    return nullptr;
  }
  for (int32_t i = 0; i < r; ++i) {
    m->rowptr[i] = static_cast<double *>(allocate(static_cast<std::size_t>(c), sizeof(double)));
    if (!m->rowptr[i]) {
      m->nrows = i;
      destroy(m);
      return nullptr;
    }
  }
  m->nrows = r;
  m->ncols = c;
  return m;
}

void matrix::destroy(matrix *m) {
  if (!m) return;
  for (int32_t i = 0; i < m->nrows; ++i) release(m->rowptr[i]);
  release(m->rowptr);
  release(m);
}

void matrix::copyfrom(const matrix &src) {
  // memcpy moves bytes: NaN payloads, negative zeros and unset cells arrive as they were.
  for (int32_t i = 0; i < nrows; ++i)
    std::memcpy(rowptr[i], src.rowptr[i], static_cast<std::size_t>(ncols) * sizeof(double));
}

}  // namespace tovrel
