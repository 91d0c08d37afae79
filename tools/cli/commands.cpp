#include "commands.h"

#include <cstring>

namespace tovrel_cli {

// One declaration and one table line per command.
#ifdef TOVREL_CLI_ANALYSIS
#endif

const subcommand analysis_commands[] = {
#ifdef TOVREL_CLI_ANALYSIS
#endif
    {nullptr, nullptr, nullptr},
};

const subcommand *find_subcommand(const char *name) {
  for (const subcommand *c = analysis_commands; c->name; ++c)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

}  // namespace tovrel_cli
