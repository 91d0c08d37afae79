#include "commands.h"

#include <cstring>

namespace tovrel_cli {

// One declaration and one table line per command.
#ifdef TOVREL_CLI_ANALYSIS
int forecast_command(int argc, char **argv);
int gapfill_command(int argc, char **argv);
int groups_command(int argc, char **argv);
#endif

const subcommand analysis_commands[] = {
#ifdef TOVREL_CLI_ANALYSIS
    {"forecast", "continue a group of components, with a bootstrap interval", forecast_command},
    {"gapfill", "fill missing values from a group of components", gapfill_command},
    {"groups", "the trend, harmonics and noise among the components", groups_command},
#endif
    {nullptr, nullptr, nullptr},
};

const subcommand *find_subcommand(const char *name) {
  for (const subcommand *c = analysis_commands; c->name; ++c)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

}  // namespace tovrel_cli
