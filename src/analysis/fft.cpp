// The real transforms, by Eigen's FFT module (header-only, its default
// mixed-radix backend), whose real transform of a length that is a multiple
// of 4 is a complex one of half the length.
#include "fft.h"

#include <unsupported/Eigen/FFT>

#include "error.h"

namespace tovrel::analysis {

std::size_t fft_size(std::size_t at_least) {
  if (at_least <= 4) return 4;
  std::size_t best = 0;
  // Every 4 * 2^a 3^b 5^c >= at_least; the smallest wins.
  for (std::size_t p5 = 4; ; p5 *= 5) {
    for (std::size_t p3 = p5; ; p3 *= 3) {
      std::size_t p = p3;
      while (p < at_least) p *= 2;
      if (best == 0 || p < best) best = p;
      if (p3 >= at_least) break;
    }
    if (p5 >= at_least) break;
  }
  return best;
}

struct real_fft_impl {
  Eigen::FFT<double> fft;
};

real_fft::real_fft(std::size_t n_) : n(n_), impl(new real_fft_impl) {
  if (n % 4 != 0 || n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    fail(TOVREL_ERR_INTERNAL, "no real transform of length %zu", n);
  impl->fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
}
real_fft::~real_fft() = default;
real_fft::real_fft(real_fft &&) noexcept = default;
real_fft &real_fft::operator=(real_fft &&) noexcept = default;

void real_fft::forward(const double *in, cplx *out) {
  impl->fft.fwd(out, in, static_cast<Eigen::Index>(n));
}

void real_fft::inverse(const cplx *in, double *out) {
  impl->fft.inv(out, in, static_cast<Eigen::Index>(n));
}

}  // namespace tovrel::analysis
