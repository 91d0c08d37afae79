// Forecasting a group's reconstruction (recurrent and vector methods).
// P: the group's eigenvectors, L x r column-major; y: its reconstruction,
// n >= L values; out: steps values following y[n - 1].
// Throws error(TOVREL_ERR_UNDEFINED) when nu^2 >= 1 - 1e-9.
#pragma once

#include <cstddef>

namespace tovrel::analysis {

struct decomposition;

void recurrent_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                        std::size_t n, std::size_t steps, double *out);
void vector_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                     std::size_t n, std::size_t steps, double *out);

// The values before y[0], nearest first: the recurrence of the reversed
// series (out[s] is the value at position -1 - s).
void backward_recurrent_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                                 std::size_t n, std::size_t steps, double *out);

// Positions first .. first + m - 1 of a group's reconstruction, from the
// columns of X that touch them (O(m L r) for short spans, such as the last L
// values a forecast starts from).
void reconstruct_range(const decomposition &d, const std::size_t *indices, std::size_t count,
                       std::size_t first, std::size_t m, double *out);

// Checks a group (count >= 1, indices below rank, none twice) and forecasts
// it from the decomposition: out receives steps values after x[n - 1].
void forecast_group(const decomposition &d, const std::size_t *indices, std::size_t count,
                    std::size_t steps, int method, double *out);

}  // namespace tovrel::analysis
