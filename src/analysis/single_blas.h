// Holding OpenBLAS (when it is the LAPACK underneath) to one thread while
// work that runs many small decompositions is under way: the bootstrap runs
// its series on threads of its own, and gap filling decomposes again and
// again; OpenBLAS's threads only contend with them (measured: a dense
// decomposition at n = 1000, L = 200 took 15 to 30 times longer with them
// on a loaded machine). The setting is restored when the last holder ends.
#pragma once

#include <mutex>

extern "C" {
#if defined(__GNUC__) && !defined(_WIN32)
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads(void) __attribute__((weak));
#endif
}

namespace tovrel::analysis {

// Holds OpenBLAS to one thread for its lifetime (see above).
class single_threaded_blas {
 public:
  single_threaded_blas() {
#if defined(__GNUC__) && !defined(_WIN32)
    if (!openblas_set_num_threads || !openblas_get_num_threads) return;
    std::lock_guard<std::mutex> g(lock());
    if (users()++ == 0) {
      saved() = openblas_get_num_threads();
      openblas_set_num_threads(1);
    }
    active = true;
#endif
  }
  ~single_threaded_blas() {
#if defined(__GNUC__) && !defined(_WIN32)
    if (!active) return;
    std::lock_guard<std::mutex> g(lock());
    if (--users() == 0) openblas_set_num_threads(saved());
#endif
  }
  single_threaded_blas(const single_threaded_blas &) = delete;
  single_threaded_blas &operator=(const single_threaded_blas &) = delete;

 private:
  bool active = false;
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static int &users() {
    static int u = 0;
    return u;
  }
  static int &saved() {
    static int s = 1;
    return s;
  }
};

}  // namespace tovrel::analysis
