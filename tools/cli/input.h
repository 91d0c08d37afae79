// The options of every command that reads a series from a file or standard
// input (--column, --key, --no-key, --skip-missing, --decimal, -o, the input
// path), parsed in one place so that every command reads alike.
#ifndef TOVREL_TOOLS_INPUT_H
#define TOVREL_TOOLS_INPUT_H

#include <string>

#include "table.h"

namespace tovrel_cli {

struct input_options {
  std::string input = "-";  // a path, or "-" for standard input
  bool input_set = false;
  column_choice columns;
  reading how;
  bool skip_missing = false;
  std::string output;  // empty: standard output
};

// If arg is one of the reading options, takes it and returns true: value()
// gives the option's value, flag() refuses a value given to a flag with '=',
// error(message) reports a mistake (and does not return).
template <class Value, class Flag, class Error>
bool take_input_option(const std::string &arg, Value &&value, Flag &&flag, Error &&error, input_options &o) {
  if (arg == "--column") {
    o.columns.value = value();
  } else if (arg == "--key") {
    o.columns.key = value();
  } else if (arg == "--no-key") {
    flag();
    o.columns.no_key = true;
  } else if (arg == "--skip-missing") {
    flag();
    o.skip_missing = true;
  } else if (arg == "--decimal") {
    const std::string mark = value();
    if (mark != "," && mark != ".") error("--decimal is ',' or '.', not '" + excerpt(mark) + "'");
    o.how.decimal = mark[0];
  } else if (arg == "-o" || arg == "--output") {
    o.output = value();
  } else if (arg == "-" || arg.empty() || arg[0] != '-') {
    if (o.input_set) error("one input file only, not also '" + excerpt(arg) + "'");
    o.input = arg;
    o.input_set = true;
  } else {
    return false;
  }
  return true;
}

// The checks once every option is read.
template <class Error>
void check_input_options(const input_options &o, Error &&error) {
  if (!o.columns.key.empty() && o.columns.no_key) error("--key and --no-key contradict each other");
}

inline series_data read_input(const input_options &o) {
  return extract_series(parse_table(read_source(o.input), o.how), o.columns, o.skip_missing);
}

}  // namespace tovrel_cli

#endif
