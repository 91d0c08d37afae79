// tovrel stream: values read one line at a time, as they arrive, each
// answered at once by a row with the last value of a group's reconstruction
// over the trailing values (and its forecast), so that it can sit in a pipe.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "table.h"
#include "tovrel_analysis.h"

namespace tovrel_cli {
namespace {

// The defaults promised here live as initial values in run_stream (group "0", no forecast, the
// recurrent method), so a change to one needs the other.
const char *const stream_help =
    "Usage: tovrel stream --window L --rank K --length N [OPTIONS] [FILE]\n"
    "\n"
    "Reads values one line at a time from FILE (standard input when FILE is '-' or\n"
    "missing) and, for each, writes a CSV row at once: the value, the last value of\n"
    "the reconstruction of a group over the trailing N values and, with --forecast,\n"
    "the group's next values. The decomposition is kept current value by value, so\n"
    "the tool can sit in a pipe. Rows before the N-th value have empty results.\n"
    "A line holds one value, or fields separated by commas, semicolons, tabs or\n"
    "blanks: the last is the value, the first (when there are several) a key\n"
    "carried to the output. A first line that is not a number is a header; empty\n"
    "lines are skipped.\n"
    "\n"
    "  -w, --window L        window length, 2 to N - 1 (required)\n"
    "  -k, --rank K          leading triples kept, 1 to min(L, N - L + 1) (required)\n"
    "  -l, --length N        trailing values decomposed (required)\n"
    "  -g, --group LIST      the triples summed, e.g. 0-2 or 0,1,4 (default: 0)\n"
    "  -f, --forecast H      also the next H values of the group (default: none)\n"
    "      --vector          forecast by continuing lagged vectors (default: the\n"
    "                        linear recurrence)\n"
    "  -h, --help            this help\n";

// Code 2 marks a mistake on the command line; trouble with the input or the decomposition throws
// code 1 instead. Being noreturn, it lets callers go on as if their check had passed.
[[noreturn]] void usage(const std::string &message) {
  throw failure{2, message + " (see 'tovrel stream --help')"};
}

// The whole text must be digits: "12x" stops short of the end, "-1" fails because an unsigned
// parse takes no sign, and a number too large sets r.ec. Zero passes, and run_stream then treats
// it as an option not given.
std::size_t parse_size(const std::string &opt, const std::string &text) {
  unsigned long long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    usage(opt + " wants a whole number, not '" + excerpt(text) + "'");
  return static_cast<std::size_t>(v);
}

// "3", "0-2", "0,1,4", "0-2,5".
std::vector<std::size_t> parse_group(const std::string &text) {
  // "0-2,5" gives 0, 1, 2, 5: the item "0-2" fills a range, and "5" has no dash, so lo and hi are
  // both 5. An empty item, as in "0,", reaches parse_size as empty text and is refused.
  std::vector<std::size_t> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The search starts at 1 so that a leading minus is not taken for a range: "-1" goes whole to
    // parse_size, which refuses it.
    const std::size_t dash = item.find('-', 1);
    const std::size_t lo = parse_size("--group", item.substr(0, dash));
    const std::size_t hi = dash == std::string::npos ? lo : parse_size("--group", item.substr(dash + 1));
    if (hi < lo) usage("--group range " + item + " runs backwards");
    for (std::size_t i = lo; i <= hi; ++i) out.push_back(i);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Commas and semicolons each end a field, even an empty one, while a run of blanks ends just one
// and leading blanks none. "a, 5" gives "a" and "5", since the blank after the comma finds f
// empty. The result has at least one field, so callers may use front() and back().
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> fields;
  std::string f;
  bool blank_run = false;
  for (char c : line) {
    if (c == ',' || c == ';' || c == '\t' || c == ' ') {
      if (c == ' ' || c == '\t') {
        if (blank_run || f.empty()) {
          blank_run = true;
          continue;
        }
        blank_run = true;
      }
      fields.push_back(f);
      f.clear();
    } else {
      blank_run = false;
      f += c;
    }
  }
  // A trailing separator adds no empty field: "7," is just "7", which stays the value.
  if (!f.empty() || fields.empty()) fields.push_back(f);
  return fields;
}

// The shortest text that reads back as the same double, at most 24 characters, so the buffer
// suffices. to_chars writes no terminating NUL, hence the append up to r.ptr.
void put(std::string &row, double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  row.append(buf, r.ptr);
}

// Lets unique_ptr release the C handle on every way out of run_stream, including the throws inside
// the read loop.
struct stream_closer {
  void operator()(tovrel_stream *s) const { tovrel_stream_destroy(s); }
};

int run_stream(int argc, char **argv) {
  std::size_t window = 0, rank = 0, length = 0, horizon = 0;
  std::string group_text = "0", input = "-";
  bool input_set = false;
  int method = TOVREL_FORECAST_RECURRENT;
  // Starts at 2, past the program and the command name.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool has_value = false;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    }
    // Gives the text after '=' or else consumes the next argument, moving the loop's own i; call
    // it once per option.
    const auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::printf("%s", stream_help);
      return 0;
    } else if (arg == "-w" || arg == "--window") {
      window = parse_size(arg, take());
    } else if (arg == "-k" || arg == "--rank") {
      rank = parse_size(arg, take());
    } else if (arg == "-l" || arg == "--length") {
      length = parse_size(arg, take());
    } else if (arg == "-g" || arg == "--group") {
      group_text = take();
    } else if (arg == "-f" || arg == "--forecast") {
      horizon = parse_size(arg, take());
    } else if (arg == "--vector" && !has_value) {
      // "--vector=x" does not match here and ends as an unknown option, since this switch takes no
      // value.
      method = TOVREL_FORECAST_VECTOR;
    } else if (arg == "-" || arg.empty() || arg[0] != '-') {
      if (input_set) usage("one input file only, not also '" + excerpt(arg) + "'");
      input = arg;
      input_set = true;
    } else {
      usage("unknown option " + excerpt(arg) + " for stream");
    }
  }
  if (!window || !rank || !length) usage("stream needs --window, --rank and --length");
  // Parsed and checked only after the loop, so --group may come before --rank. Triples count from
  // 0: rank 3 allows 0 to 2.
  const std::vector<std::size_t> group = parse_group(group_text);
  for (std::size_t i : group)
    if (i >= rank) usage("--group names triple " + std::to_string(i) + ", and the rank is " + std::to_string(rank));

  tovrel_error err;
  tovrel_stream *raw = nullptr;
  // A refusal at this point is reported as a usage error, because only the command line's numbers
  // have been passed in.
  if (tovrel_stream_create(window, rank, length, nullptr, &raw, &err) != TOVREL_OK) usage(err.message);
  const std::unique_ptr<tovrel_stream, stream_closer> stream(raw);

  std::ifstream file;
  if (input != "-") {
    file.open(input);
    if (!file) throw failure{1, input + ": cannot open it"};
  }
  std::istream &in = input == "-" ? std::cin : file;
  const std::string where = input == "-" ? "<stdin>" : input;

  const std::size_t gsize = group.size();
  std::vector<double> forecast(horizon);
  std::string line, row;
  long number = 0;
  bool header_done = false, keyed = false;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so error messages give the line's place in the
    // input.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::vector<std::string> fields = split(line);
    double v = 0.0;
    const field_kind kind = read_number(fields.back(), v);
    if (!header_done) {
      // The header row of the output, from the first line's shape.
      header_done = true;
      // Fixed by the first line and kept for the whole run, so that later rows have as many
      // columns as the header.
      keyed = fields.size() > 1;
      // A first line ending in "nan" or "1e999" counts as data, so it is reported as an error
      // below rather than swallowed as a header.
      const bool header = kind != field_kind::number && kind != field_kind::not_finite;
      row.clear();
      // The comma operator keeps both appends under the if.
      if (keyed) row += header ? fields.front() : "key", row += ',';
      row += header ? fields.back() : "value";
      row += ",last_" + group_text;
      for (std::size_t h = 1; h <= horizon; ++h) row += ",forecast_" + std::to_string(h);
      row += '\n';
      std::fputs(row.c_str(), stdout);
      std::fflush(stdout);
      // A first line that is data falls through and gets its own row after the header.
      if (header) continue;
    }
    const std::string at = where + ":" + std::to_string(number);
    if (kind == field_kind::not_finite) throw failure{1, at + ": '" + excerpt(fields.back()) + "' is not finite"};
    if (kind != field_kind::number) throw failure{1, at + ": '" + excerpt(fields.back()) + "' is not a number"};
    if (tovrel_stream_push(stream.get(), v, &err) != TOVREL_OK) throw failure{1, at + ": " + err.message};
    row.clear();
    if (keyed) row += fields.front(), row += ',';
    // The value is echoed as it was written, so "1.50" stays "1.50".
    row += fields.back();
    row += ',';
    if (tovrel_stream_count(stream.get()) >= length) {
      double last = 0.0;
      if (tovrel_stream_last(stream.get(), group.data(), &gsize, 1, &last, &err) != TOVREL_OK)
        throw failure{1, at + ": " + err.message};
      put(row, last);
      if (horizon) {
        if (tovrel_stream_forecast(stream.get(), group.data(), gsize, horizon, method, forecast.data(), &err) !=
            TOVREL_OK)
          throw failure{1, at + ": " + err.message};
        for (double f : forecast) row += ',', put(row, f);
      }
    } else {
      // Keeps the column count while fewer than N values have come: with a horizon of 2, "5,"
      // becomes "5,,,", an empty last value and two empty forecasts.
      row.append(horizon, ',');
    }
    row += '\n';
    std::fputs(row.c_str(), stdout);
    // Flushed row by row, since a pipe is normally block-buffered and the reader would otherwise
    // wait for its answers.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int stream_command(int argc, char **argv) { return run_stream(argc, argv); }

}  // namespace tovrel_cli
