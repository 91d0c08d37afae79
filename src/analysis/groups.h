// Automatic grouping of a decomposition's triples (see groups.cpp).
#pragma once

#include <vector>

#include "core.h"

namespace tovrel::analysis {

// labels: d.rank group numbers; kinds and periods: one per group (enum
// tovrel_group_kind; a period in samples, or 0).
void auto_groups(const decomposition &d, int method, std::vector<int> &labels,
                 std::vector<int> &kinds, std::vector<double> &periods);

}  // namespace tovrel::analysis
