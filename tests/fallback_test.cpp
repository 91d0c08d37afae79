// The fast elimination hands a shift that meets a zero or NaN pivot to the
// plain one. The families that make the reference exchange columns must make
// the library take that path too, and still agree with the reference.
#include <gtest/gtest.h>

#include <string>

#include "reference/reference.h"
#include "support/cases.h"

#include "support/hooks.h"

namespace {

TEST(Fallback, ZeroPivotsRunThePlainEliminationAndAgree) {
  for (const char *name : {"integers", "zeros"}) {
    for (const tt::family &f : tt::families()) {
      if (std::string(f.name) != name) continue;
      const std::vector<tt::call> cases = tt::generate(f);
      int fellback = 0;
      for (std::size_t i = 0; i < cases.size() && i < 300; ++i) {
        const tt::call &c = cases[i];
        const long exchanges = ref_exchanges();
        const std::vector<double> expected = tt::run(c, tt::reference());
        const long plain = tovrel_plain_eliminations();
        const std::string diff = tt::compare(c, expected, tt::run(c, tt::library()));
        ASSERT_TRUE(diff.empty()) << diff;
        const bool refexchanged = ref_exchanges() > exchanges, libfellback = tovrel_plain_eliminations() > plain;
        // Same pivots up to the first zero one, so the library goes the plain
        // way only where the reference exchanges columns (not always there:
        // a count decided early never reaches a late zero pivot).
        EXPECT_TRUE(refexchanged || !libfellback) << name << " case " << i;
        fellback += libfellback;
      }
      EXPECT_GT(fellback, 10) << name;
      RecordProperty(std::string(name) + "_fellback", fellback);
    }
  }
}

}  // namespace
