// Forecasting a group's reconstruction (recurrent and vector methods).
// P: the group's eigenvectors, L x r column-major; y: its reconstruction,
// n >= L values; out: steps values following y[n - 1].
// Throws error(TOVREL_ERR_UNDEFINED) when nu^2 >= 1 - 1e-9.
#pragma once

#include <cstddef>

namespace tovrel::analysis {

void recurrent_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                        std::size_t n, std::size_t steps, double *out);
void vector_forecast(const double *P, std::size_t L, std::size_t r, const double *y,
                     std::size_t n, std::size_t steps, double *out);

}  // namespace tovrel::analysis
