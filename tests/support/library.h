// The library's exports as a tt::exports pair, bound to the build of the
// library that the test program links (tovrel_static or tovrel_generic).
#pragma once

#include "support/cases.h"
#include "tovrel.h"

namespace tt {

inline const exports &library() {
  static const exports e = {"library", ssapca, fastsingular};
  return e;
}

}  // namespace tt
