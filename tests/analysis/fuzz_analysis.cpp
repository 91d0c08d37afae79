// libFuzzer target over the decomposition's C API. The input decides the
// series (any bit pattern: NaN, infinities, subnormals, huge and tiny
// values, repeats), n, the window, the rank, the method, null pointers, and
// the groups of the queries. Every call must keep the header's promise: a
// valid request succeeds with finite, ordered results that give back the
// series; an invalid one gives its status code and a message, writes
// nothing and makes no handle.
//
// Layout (short inputs read as zeros): byte 0 method (low 2 bits) and null
// pointers (bits 2-3); byte 1 how values are made (see value()); bytes 2-3 n;
// bytes 4-5 window; byte 6 rank; byte 7 the number of query groups; then
// group bytes, then the values' source bytes, used cyclically.
//
// With bit 4 of byte 0 set the input drives the streaming API instead
// (stream_case): n is then the trailing length (up to 320, so that windows
// long enough for the lag-covariance's Toeplitz products are reached), and
// the values are pushed one at a time, n + n / 4 + byte 7's value mod 64
// of them (a push that falls back makes a fresh decomposition, slow under
// the sanitizers): refused values must leave the stream as it was, accepted ones
// keep its singular values within 1e-9 sigma_0 of a fresh decomposition of
// the same trailing values (where sigma_0 is at least 1e-70; singular
// values at the lag-covariance's rounding level to that level).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "tovrel_analysis.h"

namespace {

constexpr std::size_t max_n = 300;
constexpr double sentinel = -7.25;

[[noreturn]] void broken(const char *what) {
  std::fprintf(stderr, "fuzz_analysis: %s\n", what);
  std::abort();
}

double value(uint8_t mode, const uint8_t *src, std::size_t len, std::size_t t) {
  auto at = [&](std::size_t i) { return len ? src[i % len] : uint8_t{0}; };
  switch (mode % 5) {
    case 0: {  // any bits
      uint64_t b = 0;
      for (int k = 0; k < 8; ++k) b |= static_cast<uint64_t>(at(8 * t + k)) << (8 * k);
      double v;
      std::memcpy(&v, &b, sizeof v);
      return v;
    }
    case 1: return static_cast<double>(static_cast<int8_t>(at(t)));  // small integers, many repeats
    case 2: return std::ldexp(static_cast<double>(at(t)) - 128.0, static_cast<int>(at(t + 1)) * 8 - 1024);
    case 3: return std::sin(0.1 * static_cast<double>(t) * (1 + at(0))) + 1e-3 * at(t);
    default: return t % (1 + at(0) % 7) == 0 ? 1.0 : 0.0;
  }
}

}  // namespace

namespace {

void stream_case(uint8_t mode, std::size_t length, unsigned wraw, std::size_t rank, uint8_t extra, const uint8_t *src,
                 std::size_t len) {
  const std::size_t window = wraw & 0x8000 ? (wraw & 0x7fff) : (length ? 1 + (wraw % length) : wraw % 4);
  tovrel_stream *s = reinterpret_cast<tovrel_stream *>(&wraw);
  tovrel_error err;
  const int code = tovrel_stream_create(window, rank, length, nullptr, &s, &err);
  const std::size_t K = length >= window ? length - window + 1 : 0;
  const bool valid = window >= 2 && length >= 3 && window <= length - 1 && rank >= 1 && rank <= std::min(window, K);
  if (code != TOVREL_OK) {
    if (valid) broken("a valid stream was refused");
    if (err.code != code || err.message[0] == '\0') broken("no message for a refused stream");
    if (s != nullptr) broken("a stream handle after a failure");
    return;
  }
  if (!valid) broken("an invalid stream was made");
  std::vector<double> kept;  // the values the stream took, in order
  const std::size_t pushes = length + length / 4 + extra % 64;
  for (std::size_t t = 0; t < pushes; ++t) {
    const double v = value(mode, src, len, t);
    const uint64_t before = tovrel_stream_count(s);
    const int rc = tovrel_stream_push(s, v, &err);
    if (rc != TOVREL_OK) {
      if (std::isfinite(v) && std::fabs(v) < 1e60) {
        std::fprintf(stderr, "fuzz_analysis: stream (%zu, %zu, %zu), push %zu of %.17g: %s\n", window, rank, length,
                     t, v, err.message);
        broken("a stream refused a moderate finite value");
      }
      if (tovrel_stream_count(s) != before) broken("a refused value was counted");
      continue;
    }
    kept.push_back(v);
  }
  std::vector<double> sigma(rank, sentinel);
  const int qc = tovrel_stream_singular_values(s, sigma.data(), &err);
  if (kept.size() < length) {
    if (qc != TOVREL_ERR_STATE) broken("a query before the stream's length answered");
    tovrel_stream_destroy(s);
    return;
  }
  if (qc != TOVREL_OK) broken("the stream's singular values failed");
  for (std::size_t i = 0; i < rank; ++i)
    if (!(sigma[i] >= 0) || !std::isfinite(sigma[i]) || (i && sigma[i] > sigma[i - 1]))
      broken("the stream's singular values are not finite and ordered");
  std::vector<std::size_t> all(rank);
  for (std::size_t i = 0; i < rank; ++i) all[i] = i;
  std::vector<double> back(length), last(1);
  if (tovrel_stream_reconstruct(s, all.data(), &rank, 1, back.data(), &err) != TOVREL_OK ||
      tovrel_stream_last(s, all.data(), &rank, 1, last.data(), &err) != TOVREL_OK)
    broken("the stream's reconstruction failed");
  for (double v : back)
    if (!std::isfinite(v)) broken("the stream's reconstruction is not finite");
  if (!std::isfinite(last[0])) broken("the stream's last value is not finite");
  // Against a fresh decomposition of the same trailing values (the dense
  // method, which every other case here checks against the series itself).
  tovrel_options o;
  tovrel_options_init(&o);
  o.method = TOVREL_METHOD_DENSE;
  o.rank = rank;
  tovrel_ssa *h = nullptr;
  if (tovrel_ssa_create(kept.data() + kept.size() - length, length, window, &o, &h, &err) != TOVREL_OK)
    broken("a fresh decomposition of the stream's values failed");
  const double *fresh = tovrel_ssa_singular_values(h);
  // (The stream keeps C in the values' own scale: a window with sigma_0
  // below 1e-70, where the squares of C's products and residuals leave the
  // range of normal doubles, is out of its accuracy, as docs/analysis.md
  // says.)
  // Both work on the lag-covariance C = X X^T, whose eigenvalues carry a
  // rounding of a few eps sigma_0^2: a singular value below about
  // sqrt(L eps) sigma_0 is at that level in both and is compared only to
  // it.
  // And the stream's residuals stop at the floor of rounding in C's
  // products, 16 sqrt(L) eps sigma_0^2: by Weinstein's bound an eigenvalue
  // lies within that of theta_i, so sigma_i is held to 8 sqrt(L) eps
  // sigma_0^2 / sigma_i where that passes 1e-9 sigma_0 (below about
  // 1.7e-5 sigma_0 at L = 100).
  const double eps = std::numeric_limits<double>::epsilon(), rootL = std::sqrt(static_cast<double>(window));
  const double unresolved = 4.0 * std::sqrt(static_cast<double>(window) * eps);
  const auto tolerance = [&](double a, double b) {
    const double x = std::max(a, b) / fresh[0];
    if (x < unresolved) return unresolved;
    return std::max(1e-9, 8.0 * rootL * eps / x);
  };
  for (std::size_t i = 0; i < rank && fresh[0] >= 1e-70; ++i)
    if (!(std::fabs(sigma[i] - fresh[i]) <= tolerance(sigma[i], fresh[i]) * fresh[0])) {
      std::fprintf(stderr, "fuzz_analysis: stream (%zu, %zu, %zu): sigma_%zu %.17g, fresh %.17g, sigma_0 %.17g\n",
                   window, rank, length, i, sigma[i], fresh[i], fresh[0]);
      broken("the stream's singular values are not those of a fresh decomposition");
    }
  tovrel_ssa_destroy(h);
  tovrel_stream_destroy(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::size_t at = 0;  // the next byte; past the end, zeros
  auto byte = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
  auto word = [&]() { return byte() | byte() << 8; };
  const uint8_t flags = byte(), mode = byte();
  if (flags & 16) {
    const std::size_t length = word() % 321;
    const unsigned wraw = word();
    const std::size_t rank = byte() % 12;
    const uint8_t extra = static_cast<uint8_t>(byte());
    stream_case(mode, length, wraw, rank, extra, data + std::min(at, size), size - std::min(at, size));
    return 0;
  }
  const std::size_t n = word() % (max_n + 1);
  const unsigned wraw = word();
  const std::size_t window = wraw & 0x8000 ? (wraw & 0x7fff) : (n ? 1 + (wraw % n) : wraw % 4);
  const std::size_t rank = byte() % 12;  // 0: all
  const std::size_t ngroups = byte() % 5;
  std::vector<uint8_t> gbytes(2 * ngroups + 4);
  for (auto &b : gbytes) b = static_cast<uint8_t>(byte());
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = value(mode, data + std::min(at, size), size - std::min(at, size), t);

  tovrel_options o;
  tovrel_options_init(&o);
  o.method = flags & 3;  // 3 is no method
  o.rank = rank;
  const bool null_x = flags & 4, null_out = flags & 8;
  tovrel_ssa *h = reinterpret_cast<tovrel_ssa *>(&o);
  tovrel_error err;
  const int code = tovrel_ssa_create(null_x ? nullptr : x.data(), n, window, &o, null_out ? nullptr : &h, &err);

  bool finite = true;
  double top = 0;
  for (double v : x) {
    finite = finite && std::isfinite(v);
    if (std::isfinite(v)) top = std::max(top, std::fabs(v));
  }
  const std::size_t K = n >= window ? n - window + 1 : 0, m = std::min(window, K);
  const bool valid = !null_x && !null_out && n >= 3 && window >= 2 && window <= n - 1 && finite &&
                     rank <= m && o.method <= 1 && top < 1e150;
  if (code != TOVREL_OK) {
    if (valid) {
      std::fprintf(stderr, "fuzz_analysis: n %zu, window %zu, rank %zu, method %d: %s\n", n, window, rank,
                   o.method, err.message);
      broken("a valid request failed");
    }
    if (err.code != code || err.message[0] == '\0') broken("no message for a failure");
    if (!null_out && h != nullptr) broken("a handle after a failure");
    if (code != TOVREL_ERR_ARGUMENT && code != TOVREL_ERR_NONFINITE) broken("an unexpected status");
    return 0;
  }
  if (null_x || null_out || n < 3 || window < 2 || window > n - 1 || !finite || rank > m || o.method > 2)
    broken("an invalid request succeeded");

  const std::size_t r = tovrel_ssa_rank(h), L = window;
  if (r != (rank ? rank : m)) broken("the rank");
  const double *sigma = tovrel_ssa_singular_values(h), *U = tovrel_ssa_eigenvectors(h),
               *V = tovrel_ssa_factors(h);
  for (std::size_t i = 0; i < r; ++i) {
    if (!(sigma[i] >= 0) || !std::isfinite(sigma[i]) || (i && sigma[i] > sigma[i - 1])) broken("the singular values");
    for (std::size_t j = 0; j < L; ++j)
      if (!std::isfinite(U[i * L + j])) broken("an eigenvector");
    for (std::size_t j = 0; j < K; ++j)
      if (!std::isfinite(V[i * K + j])) broken("a factor vector");
  }
  if (!std::isfinite(tovrel_ssa_norm2(h))) broken("norm2");

  // All the triples give back the series, to the rounding of the method.
  if (r == m) {
    std::vector<std::size_t> all(r);
    for (std::size_t i = 0; i < r; ++i) all[i] = i;
    std::vector<double> back(n);
    if (tovrel_ssa_reconstruct(h, all.data(), &r, 1, back.data(), nullptr) != TOVREL_OK) broken("reconstruct all");
    // Relative to sigma_0, and singular values below the normal range carry
    // an absolute rounding of the least subnormal each.
    const double tol = 64.0 * (m + std::sqrt(double(std::max(L, K)))) * std::numeric_limits<double>::epsilon() *
                           (r ? sigma[0] : 0.0) +
                       4.0 * r * std::numeric_limits<double>::denorm_min();
    for (std::size_t t = 0; t < n; ++t)
      if (!(std::fabs(back[t] - x[t]) <= tol)) {
        std::fprintf(stderr, "fuzz_analysis: n %zu, window %zu: x[%zu] = %.17g, back %.17g, tolerance %g\n", n, L, t,
                     x[t], back[t], tol);
        broken("the triples do not give back the series");
      }
  }

  // Queries with fuzzed groups: valid ones succeed, others write nothing.
  std::vector<std::size_t> sizes(ngroups), indices;
  bool in_range = true;
  for (std::size_t g = 0; g < ngroups; ++g) {
    sizes[g] = gbytes[2 * g] % 4;
    for (std::size_t e = 0; e < sizes[g]; ++e) {
      const std::size_t i = (gbytes[2 * g + 1] + 3 * e) % (r + 2);
      in_range = in_range && i < r;
      indices.push_back(i);
    }
  }
  // No groups and null arrays ask wcorr for the r elementary components.
  const bool elementary = indices.empty() && sizes.empty();
  const std::size_t G = elementary ? r : ngroups;
  std::vector<double> out(std::max<std::size_t>(1, ngroups * n), sentinel), w(std::max<std::size_t>(1, G * G), sentinel);
  const int rc = tovrel_ssa_reconstruct(h, indices.data(), sizes.data(), ngroups, out.data(), &err);
  if ((rc == TOVREL_OK) != in_range) broken("reconstruct and the range of its indices");
  if (rc != TOVREL_OK && std::any_of(out.begin(), out.end(), [](double v) { return v != sentinel; }))
    broken("reconstruct wrote on failure");
  for (double v : out)
    if (rc == TOVREL_OK && !std::isfinite(v)) broken("a reconstruction is not finite");
  const int wc = tovrel_ssa_wcorr(h, indices.data(), sizes.data(), ngroups, w.data(), &err);
  if (wc != TOVREL_OK) {
    if (in_range && wc != TOVREL_ERR_UNDEFINED) broken("wcorr failed on valid groups");
    if (std::any_of(w.begin(), w.end(), [](double v) { return v != sentinel; })) broken("wcorr wrote on failure");
  } else {
    for (std::size_t a = 0; a < G; ++a)
      for (std::size_t b = 0; b < G; ++b) {
        const double v = w[a + b * G];
        if (!(std::fabs(v) <= 1.0) || v != w[b + a * G] || (a == b && v != 1.0)) broken("a w-correlation");
      }
  }
  tovrel_ssa_destroy(h);
  return 0;
}
