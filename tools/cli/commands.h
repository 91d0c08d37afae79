// Commands of the analysis library (decompose, reconstruct, forecast, ...):
// each lives in a file of its own and is listed once in commands.cpp. A
// command gets the whole command line (argv[1] is its name) and returns the
// exit status; it throws tovrel_cli::failure for errors the user must fix.
#ifndef TOVREL_TOOLS_COMMANDS_H
#define TOVREL_TOOLS_COMMANDS_H

namespace tovrel_cli {

struct subcommand {
  const char *name;
  const char *summary;  // one line for the main help
  int (*run)(int argc, char **argv);
};

// The commands of this build (none when the analysis library is not built),
// ended by an entry whose name is null.
extern const subcommand analysis_commands[];

const subcommand *find_subcommand(const char *name);

}  // namespace tovrel_cli

#endif
