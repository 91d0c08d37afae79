/* Compiled for AVX2 with a 32-byte stack assumed (tests/windows/CMakeLists.txt):
 * its YMM spills are not realigned, and check-stack.sh must say so. */
typedef double v4 __attribute__((vector_size(32)));
void spill_many(double *p, int n) {
  v4 a[12];
  for (int i = 0; i < 12; ++i) a[i] = *(const v4 *)(p + 4 * i);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 12; ++i) a[i] = a[i] * a[(i + 1) % 12] - a[i];
  for (int i = 0; i < 12; ++i) *(v4 *)(p + 4 * i) = a[i];
}
