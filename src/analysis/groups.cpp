// Automatic grouping of the triples: which stand above the noise, which are
// slowly varying (trend), which pair up as a harmonic of one frequency.
//
// The noise level. For white noise the eigenvalues of X X^T spread like the
// Marchenko-Pastur law of ratio g = min(L, K) / max(L, K): up to
// (1 + sqrt g)^2 times their mean. The mean is estimated from the
// eigenvalues themselves (their median, or the mean of the ones not held,
// each divided by its value under the law), and the leading triples down to
// the first one below twice that edge are the signal; the rest is noise
// (an edge of twice the law's: the eigenvalues of a Hankel matrix of noise
// spread further than those of independent rows).
//
// Frequencies. Each eigenvector U_i is a function of the lag; its
// periodogram (zero-padded 8 times, the peak refined between bins by a
// parabola through the log power) gives its dominant frequency f_i. A signal
// triple whose power lies mostly at f <= 1/L is slowly varying: trend. Two signal triples with dominant frequencies within 1/(2L) whose
// power is concentrated within 1/L of it (as for a sine and its cosine)
// form a harmonic pair of period 1/f; one at f = 1/2 is a harmonic alone.
//
// The w-correlation method clusters the signal triples by complete linkage
// on 1 - |rho| (a cluster keeps members whose |rho| are all >= 0.5), then
// names each cluster by the same frequency tests.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "groups.h"

#include "core.h"
#include "error.h"
#include "fft.h"

namespace tovrel::analysis {

namespace {

constexpr double edge_margin = 2.0;
constexpr double trend_share = 0.5;
constexpr double peak_share = 0.6;
constexpr double pair_wcorr = 0.5;

// The Marchenko-Pastur law of ratio g (mean 1) as a table of its quantiles.
struct mp_law {
  std::vector<double> x, cdf, first_moment;  // cumulated probability and mean
  double edge = 1.0;
  explicit mp_law(double g) {
    const double a = (1 - std::sqrt(g)) * (1 - std::sqrt(g)), b = (1 + std::sqrt(g)) * (1 + std::sqrt(g));
    edge = b;
    const int m = 4000;
    double p = 0.0, s = 0.0;
    for (int k = 0; k < m; ++k) {
      const double th = (k + 0.5) / m * M_PI, v = a + (b - a) * (1 - std::cos(th)) / 2;
      const double w = (b - a) * (b - a) / 4 * std::sin(th) * std::sin(th) / (2 * M_PI * g * v) * M_PI / m;
      p += w;
      s += w * v;
      x.push_back(v);
      cdf.push_back(p);
      first_moment.push_back(s);
    }
    for (int k = 0; k < m; ++k) {
      cdf[k] /= p;
      first_moment[k] /= p;
    }
  }
  std::size_t at(double q) const {
    return std::min<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), q) - cdf.begin(), x.size() - 1);
  }
  double quantile(double q) const { return x[at(q)]; }
  // The mean of the values below the q-quantile.
  double lower_mean(double q) const { return first_moment[at(q)] / std::max(q, 1e-12); }
};

// How many leading triples stand above the noise.
std::size_t signal_count(const decomposition &d) {
  const std::size_t lo = std::min(d.L, d.K), r = d.rank;
  std::vector<double> lambda(r);
  for (std::size_t i = 0; i < r; ++i) lambda[i] = d.sigma[i] * d.sigma[i];
  if (r == 0 || !(lambda[0] > 0)) return 0;
  const mp_law law(static_cast<double>(lo) / static_cast<double>(std::max(d.L, d.K)));
  double scale;
  if (r >= lo) {
    std::vector<double> s(lambda);
    std::nth_element(s.begin(), s.begin() + r / 2, s.end());
    scale = s[r / 2] / law.quantile(0.5);
  } else {
    const double rest = std::max(0.0, d.norm2 - std::accumulate(lambda.begin(), lambda.end(), 0.0));
    const double q = static_cast<double>(lo - r) / static_cast<double>(lo);
    scale = rest / static_cast<double>(lo - r) / law.lower_mean(q);
  }
  const double gate = std::max(edge_margin * law.edge * scale, 1e-20 * lambda[0]);
  std::size_t m = 0;
  while (m < r && lambda[m] > gate) ++m;
  return m;
}

struct spectrum_facts {
  double frequency = 0.0;  // the dominant one, cycles per sample
  double low = 0.0;        // share of the power at f <= 1/L
  double peak = 0.0;       // share within 1/L of the dominant frequency
};

std::vector<spectrum_facts> eigenvector_spectra(const decomposition &d, std::size_t count) {
  const std::size_t n = fft_size(8 * d.L);
  real_fft fft(n);
  std::vector<double> buf(n);
  std::vector<cplx> spectrum(n / 2 + 1);
  std::vector<double> power(n / 2 + 1);
  std::vector<spectrum_facts> out(count);
  const double band = 1.0 / static_cast<double>(d.L);
  for (std::size_t c = 0; c < count; ++c) {
    std::fill(buf.begin(), buf.end(), 0.0);
    std::copy(d.U.begin() + c * d.L, d.U.begin() + (c + 1) * d.L, buf.begin());
    fft.forward(buf.data(), spectrum.data());
    double total = 0.0;
    std::size_t top = 0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
      power[k] = std::norm(spectrum[k]) * (k == 0 || k == n / 2 ? 1.0 : 2.0);
      total += power[k];
      if (power[k] > power[top]) top = k;
    }
    spectrum_facts &f = out[c];
    // The peak between bins: a parabola through the log power of the three
    // bins around it.
    double offset = 0.0;
    if (top > 0 && top < n / 2 && power[top - 1] > 0 && power[top + 1] > 0) {
      const double a = std::log(power[top - 1]), b = std::log(power[top]), e = std::log(power[top + 1]);
      const double curve = a - 2 * b + e;
      if (curve < 0) offset = std::clamp(0.5 * (a - e) / curve, -0.5, 0.5);
    }
    f.frequency = (static_cast<double>(top) + offset) / static_cast<double>(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      const double fk = static_cast<double>(k) / static_cast<double>(n);
      if (fk <= band) f.low += power[k];
      if (std::fabs(fk - f.frequency) <= band) f.peak += power[k];
    }
    if (total > 0) {
      f.low /= total;
      f.peak /= total;
    }
  }
  return out;
}

struct found_group {
  int kind;
  double period;
  std::vector<std::size_t> members;
};

bool is_trend(const spectrum_facts &f) { return f.low >= trend_share; }

bool same_harmonic(const spectrum_facts &a, const spectrum_facts &b, std::size_t L) {
  return !is_trend(a) && !is_trend(b) && a.peak >= peak_share && b.peak >= peak_share &&
         std::fabs(a.frequency - b.frequency) <= 0.5 / static_cast<double>(L);
}

bool lone_harmonic(const spectrum_facts &f, std::size_t L) {
  return !is_trend(f) && f.peak >= peak_share && f.frequency >= 0.5 - 0.5 / static_cast<double>(L);
}

// Names a set of signal triples: trend, a harmonic (with its period) or other.
found_group name_cluster(const std::vector<std::size_t> &members,
                         const std::vector<spectrum_facts> &f, std::size_t L) {
  bool trend = true, harmonic = members.size() <= 2;
  double freq = 0.0;
  for (std::size_t i : members) {
    trend = trend && is_trend(f[i]);
    freq += f[i].frequency / static_cast<double>(members.size());
  }
  if (members.size() == 2) harmonic = same_harmonic(f[members[0]], f[members[1]], L);
  if (members.size() == 1) harmonic = lone_harmonic(f[members[0]], L);
  if (trend) return {TOVREL_GROUP_TREND, 0.0, members};
  if (harmonic) return {TOVREL_GROUP_HARMONIC, 1.0 / freq, members};
  return {TOVREL_GROUP_OTHER, 0.0, members};
}

std::vector<std::vector<std::size_t>> frequency_clusters(const std::vector<spectrum_facts> &f,
                                                         std::size_t m, std::size_t L) {
  std::vector<std::vector<std::size_t>> out;
  std::vector<char> used(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    if (used[i]) continue;
    used[i] = 1;
    std::vector<std::size_t> c{i};
    // The partner of a harmonic is among the next few triples (pairs of
    // close eigenvalues may interleave).
    for (std::size_t j = i + 1; j < std::min(m, i + 4) && !lone_harmonic(f[i], L); ++j)
      if (!used[j] && same_harmonic(f[i], f[j], L)) {
        used[j] = 1;
        c.push_back(j);
        break;
      }
    out.push_back(c);
  }
  return out;
}

std::vector<std::vector<std::size_t>> wcorr_clusters(const decomposition &d, std::size_t m) {
  const std::vector<double> w = wcorr_weights(d.n, d.L);
  std::vector<double> comp(d.n * m), norms(m);
  for (std::size_t i = 0; i < m; ++i) {
    reconstruct_group(d, &i, 1, comp.data() + i * d.n);
    double s = 0.0;
    for (std::size_t t = 0; t < d.n; ++t) s += w[t] * comp[i * d.n + t] * comp[i * d.n + t];
    norms[i] = std::sqrt(s);
  }
  std::vector<double> rho(m * m, 0.0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i; j < m; ++j) {
      double s = 0.0;
      for (std::size_t t = 0; t < d.n; ++t) s += w[t] * comp[i * d.n + t] * comp[j * d.n + t];
      const double den = norms[i] * norms[j];
      rho[i * m + j] = rho[j * m + i] = den > 0 ? std::fabs(s) / den : (i == j ? 1.0 : 0.0);
    }
  // Complete linkage: merge the two clusters whose least correlated members
  // correlate most, while that is at least pair_wcorr.
  std::vector<std::vector<std::size_t>> cl;
  for (std::size_t i = 0; i < m; ++i) cl.push_back({i});
  for (;;) {
    double best = -1.0;
    std::size_t ba = 0, bb = 0;
    for (std::size_t a = 0; a < cl.size(); ++a)
      for (std::size_t b = a + 1; b < cl.size(); ++b) {
        double link = 1.0;
        for (std::size_t i : cl[a])
          for (std::size_t j : cl[b]) link = std::min(link, rho[i * m + j]);
        if (link > best) best = link, ba = a, bb = b;
      }
    if (best < pair_wcorr) break;
    cl[ba].insert(cl[ba].end(), cl[bb].begin(), cl[bb].end());
    std::sort(cl[ba].begin(), cl[ba].end());
    cl.erase(cl.begin() + static_cast<std::ptrdiff_t>(bb));
  }
  return cl;
}

}  // namespace

void auto_groups(const decomposition &d, int method, std::vector<int> &labels,
                 std::vector<int> &kinds, std::vector<double> &periods) {
  if (method != TOVREL_GROUPS_FREQUENCY && method != TOVREL_GROUPS_WCORR)
    fail(TOVREL_ERR_ARGUMENT, "unknown grouping method %d (0: frequency, 1: w-correlation)", method);
  const std::size_t m = signal_count(d);
  const std::vector<spectrum_facts> f = eigenvector_spectra(d, m);
  const auto clusters = method == TOVREL_GROUPS_WCORR ? wcorr_clusters(d, m) : frequency_clusters(f, m, d.L);
  std::vector<found_group> named;
  found_group trend{TOVREL_GROUP_TREND, 0.0, {}};
  for (const auto &c : clusters) {
    found_group g = name_cluster(c, f, d.L);
    if (g.kind == TOVREL_GROUP_TREND)
      trend.members.insert(trend.members.end(), c.begin(), c.end());
    else
      named.push_back(g);
  }
  // The trend first, then the rest in the order of their leading triple
  // (harmonics before others), then the noise.
  std::stable_sort(named.begin(), named.end(), [](const found_group &a, const found_group &b) {
    return (a.kind == TOVREL_GROUP_HARMONIC) > (b.kind == TOVREL_GROUP_HARMONIC);
  });
  if (!trend.members.empty()) named.insert(named.begin(), trend);
  found_group noise{TOVREL_GROUP_NOISE, 0.0, {}};
  for (std::size_t i = m; i < d.rank; ++i) noise.members.push_back(i);
  if (!noise.members.empty()) named.push_back(noise);
  labels.assign(d.rank, -1);
  kinds.clear();
  periods.clear();
  for (const found_group &g : named) {
    for (std::size_t i : g.members) labels[i] = static_cast<int>(kinds.size());
    kinds.push_back(g.kind);
    periods.push_back(g.period);
  }
}

}  // namespace tovrel::analysis

extern "C" {

TOVREL_ANALYSIS_API int tovrel_ssa_auto_groups(const tovrel_ssa *ssa, int method, int *labels,
                                               int *kinds, double *periods, size_t *ngroups,
                                               tovrel_error *err) {
  using namespace tovrel::analysis;
  return guard(err, [&] {
    if (!ssa) fail(TOVREL_ERR_ARGUMENT, "the decomposition handle is null");
    if (!labels || !kinds || !periods || !ngroups) fail(TOVREL_ERR_ARGUMENT, "a null output buffer");
    std::vector<int> l, k;
    std::vector<double> p;
    auto_groups(ssa->d, method, l, k, p);
    std::copy(l.begin(), l.end(), labels);
    std::copy(k.begin(), k.end(), kinds);
    std::copy(p.begin(), p.end(), periods);
    *ngroups = k.size();
  });
}
}
