// Replays the committed golden vectors (written by make_golden from the
// reference) against the library, and against the reference itself, which
// must give the same bits on every platform and compiler.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/cases.h"

namespace {

std::vector<tt::golden> load() {
  std::string error;
  std::vector<tt::golden> cases = tt::read_golden(TOVREL_GOLDEN_FILE, error);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(cases.empty());
  return cases;
}

void replay(const tt::exports &e) {
  std::set<std::string> names;
  int failures = 0;
  for (const tt::golden &g : load()) {
    EXPECT_TRUE(names.insert(g.c.name).second) << "two cases named " << g.c.name;
    const std::string diff = tt::compare(g.c, g.out, tt::run(g.c, e));
    if (!diff.empty() && ++failures <= 3) {
      ADD_FAILURE() << diff;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Golden, Library) { replay(tt::library()); }
TEST(Golden, Reference) { replay(tt::reference()); }

}  // namespace
