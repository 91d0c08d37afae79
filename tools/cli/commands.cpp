/*
 * Maps a command name to its entry in a static table, which gives the caller the summary text and
 * the function to run. The analysis commands are in the table only when TOVREL_CLI_ANALYSIS is
 * defined; otherwise it holds just the closing null entry and every lookup fails.
 */
#include "commands.h"

#include <cstring>

namespace tovrel_cli {

// One declaration and one table line per command.
#ifdef TOVREL_CLI_ANALYSIS
int decompose_main(int, char **), reconstruct_main(int, char **), wcor_main(int, char **);
int stream_command(int argc, char **argv);
int forecast_command(int argc, char **argv);
int gapfill_command(int argc, char **argv);
int groups_command(int argc, char **argv);
#endif

const subcommand analysis_commands[] = {
#ifdef TOVREL_CLI_ANALYSIS
    {"decompose", "the singular spectrum: singular values and shares of the triples", decompose_main},
    {"reconstruct", "the reconstruction of any groups of triples, e.g. \"trend=0;season=1,2\"", reconstruct_main},
    {"wcor", "the w-correlation matrix between groups of triples", wcor_main},
    {"stream", "values one at a time (from a pipe): the last value of a group, kept current", stream_command},
    {"forecast", "continue a group of components, with a bootstrap interval", forecast_command},
    {"gapfill", "fill missing values from a group of components", gapfill_command},
    {"groups", "the trend, harmonics and noise among the components", groups_command},
#endif
    {nullptr, nullptr, nullptr},
};

const subcommand *find_subcommand(const char *name) {
  // The null name ends the walk, so new entries go before it; strcmp wants the whole name in the
  // same case.
  for (const subcommand *c = analysis_commands; c->name; ++c)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

}  // namespace tovrel_cli
