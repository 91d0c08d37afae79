// tovrel: the command-line face of the library. Reads a series from CSV or
// plain text, decomposes it and writes CSV with one row per input row.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// Windows declares these two calls in io.h with a leading underscore. run() uses them to find out
// whether standard error is a terminal before it allows a progress bar.
#define tovrel_isatty _isatty
#define tovrel_fileno _fileno
#else
#include <unistd.h>
#define tovrel_isatty isatty
#define tovrel_fileno fileno
#endif

#include "commands.h"
#include "compute.h"
#include "input.h"
#include "table.h"
#include "tovrel.h"

#ifndef TOVREL_VERSION
// Used by --version when the build does not define the macro.
#define TOVREL_VERSION "unknown"
#endif

namespace tovrel_cli {
namespace {

// First half of the general help. parse_args prints the list of analysis commands between this and
// main_help_end, so this text has to end with a complete line.
const char *const main_help =
    "Usage: tovrel COMMAND [OPTIONS] [FILE]\n"
    "\n"
    "Singular Spectrum Analysis of a time series. The series is read from FILE\n"
    "(standard input when FILE is '-' or missing): CSV or plain text, separated by\n"
    "commas, semicolons, tabs or blanks (detected), with or without a header row.\n"
    "The result is CSV on standard output: one row per input row with the key\n"
    "column, the input value and the results, at full precision.\n"
    "\n"
    "Commands:\n"
    "  ssapca        one reconstructed component of the series\n"
    "  fastsingular  the sum of a range of components\n"
    "  components    several components, one column each\n"
    "  rolling       for every point, a component of the trailing values, and its\n"
    "                last value (what a chart draws as each new value arrives)\n";

// After the list of the analysis commands of this build.
const char *const main_help_end =
    "\n"
    "Run 'tovrel COMMAND --help' for the options and defaults of a command.\n"
    "\n"
    "Exit status: 0 on success, 1 for a problem with the data or a file (the\n"
    "message names the file, line and column), 2 for a wrong command line.\n";

// Shared by every entry of the commands table: print_help puts it after the command's own usage,
// so these options are described once.
const char *const io_help =
    "Input and output:\n"
    "      --column NAME|N   the value column, by header name or number from 1\n"
    "                        (default: the last numeric column)\n"
    "      --key NAME|N      the key column carried to the output (default: the\n"
    "                        first column, when it is not the value column)\n"
    "      --no-key          carry no key column\n"
    "      --skip-missing    leave rows whose value is empty or not a number out of\n"
    "                        the analysis; they stay in the output with empty results\n"
    "                        (standard error says how many)\n"
    "      --decimal , | .   the decimal mark of the numbers (default: detected: a\n"
    "                        comma where fields such as 1120,5 appear and none such\n"
    "                        as 1120.5, in a file not separated by commas)\n"
    "  -o, --output FILE     write the CSV to FILE (default: standard output)\n"
    "  -h, --help            this help\n";

// One row of the table below. The name is what the user types, and usage is printed as it stands,
// followed by a blank line and io_help.
struct command_info {
  const char *name;
  const char *usage;
};

// A new row makes a command known to find_command, but parse_args, make_requests and run() choose
// their behaviour by comparing the name, so they need to learn it as well. The limits 200 and 19
// are written out in these texts, while the parser takes them from TOVREL_MAXWINDOW and
// TOVREL_MAXCOMP: a change there has to be repeated here.
const command_info commands[] = {
    {"ssapca",
     "Usage: tovrel ssapca [OPTIONS] [FILE]\n"
     "\n"
     "One reconstructed component of the whole series. Component 0 belongs to the\n"
     "largest eigenvalue of the lag-covariance matrix, 1 to the second largest...\n"
     "\n"
     "  -w, --window L        window length, 1 to 200 and at most the series length\n"
     "                        (default: half the series length, at most 200)\n"
     "  -c, --component N     component number, 0 to 19 and below the window\n"
     "                        (default: 0)\n"},
    {"fastsingular",
     "Usage: tovrel fastsingular [OPTIONS] [FILE]\n"
     "\n"
     "The sum of the reconstructed components A to B of the whole series: with A = 0,\n"
     "the series approximated by its leading components.\n"
     "\n"
     "  -w, --window L        window length, 1 to 200 and at most the series length\n"
     "                        (default: half the series length, at most 200)\n"
     "  -c, --components A-B  the components summed, A to B inclusive, 0 to 19 and\n"
     "                        below the window; N alone is N-N (default: 0-1, or 0\n"
     "                        with a window of 1)\n"},
    {"components",
     "Usage: tovrel components [OPTIONS] [FILE]\n"
     "\n"
     "Several reconstructed components of the whole series, one column each.\n"
     "\n"
     "  -w, --window L        window length, 1 to 200 and at most the series length\n"
     "                        (default: half the series length, at most 200)\n"
     "  -c, --components LIST component numbers, e.g. 0-3 or 0,1,4 or 0-2,5; each\n"
     "                        0 to 19 and below the window (default: 0-3, those\n"
     "                        below the window)\n"
     "  -j, --threads N       threads across components when each is a call of\n"
     "                        its own (default: all cores); with the analysis\n"
     "                        library all are computed in one pass\n"
     "      --no-progress     no progress bar (it is drawn on standard error only\n"
     "                        when that is a terminal)\n"},
    {"rolling",
     "Usage: tovrel rolling --length N [OPTIONS] [FILE]\n"
     "\n"
     "For every point t from the N-th on, the decomposition of the N values that end\n"
     "at t, and the last value of the component (or sum) there: what a chart shows\n"
     "as each new value arrives. Earlier rows get an empty result.\n"
     "\n"
     "  -l, --length N        values in each trailing stretch, from the window to the\n"
     "                        series length (required)\n"
     "  -w, --window L        window length, 1 to 200 and at most the length\n"
     "                        (default: half the length, at most 200)\n"
     "  -c, --component N|A-B one component, or the sum of components A to B\n"
     "                        (default: 0)\n"
     "  -j, --threads N       threads across end points (default: all cores)\n"
     "      --no-progress     no progress bar (it is drawn on standard error only\n"
     "                        when that is a terminal)\n"},
};

// Throws with status 2, which main returns as the exit status. An empty command, for mistakes made
// before a command is known, turns the hint into 'tovrel --help'. Since it never returns, callers
// need no code after it for the bad case.
[[noreturn]] void usage_error(const std::string &command, const std::string &message) {
  throw failure{2, message + " (see 'tovrel " + command + (command.empty() ? "" : " ") + "--help')"};
}

// Derives from input_options so that take_input_option, check_input_options and read_input work on
// the same object that parse_args fills.
struct options : input_options {
  std::string command;
  // parse_args refuses 0 for the window and the length, so 0 can stand for "not given" in both.
  int window = 0;  // 0: the default
  std::string components;  // as given; empty: the default
  int length = 0;
  // 0 is also accepted from the command line, and then means the same as leaving the option out.
  int threads = 0;
  bool progress = true;
};

// Accepts text only if all of it is one decimal integer from lo to hi, both included. opt is used
// just for the messages, so parse_ranges can pass a plain word instead of an option.
int parse_int(const options &o, const std::string &opt, const std::string &text, int lo, int hi) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit, so "12x" would yield 12 if the end
  // position were not compared with the end of the text.
  const bool whole = !text.empty() && r.ptr == text.data() + text.size();
  // A number too large for int, such as 99999999999, is still a whole number: it gets the message
  // about the range, not the one about the form.
  if (whole && r.ec == std::errc::result_out_of_range)
    usage_error(o.command, opt + " " + text + " is out of range: " + std::to_string(lo) + " to " + std::to_string(hi));
  if (r.ec != std::errc() || !whole) usage_error(o.command, opt + " wants a whole number, not '" + excerpt(text) + "'");
  if (v < lo || v > hi)
    usage_error(o.command, opt + " " + text + " is out of range: " + std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}

// The pointer refers to the static table, so it stays valid for the whole run; null means the name
// is not in it.
const command_info *find_command(const std::string &name) {
  for (const auto &c : commands)
    if (name == c.name) return &c;
  return nullptr;
}

void print_help(const command_info &c) {
  std::printf("%s\n%s", c.usage, io_help);
}

// Returns false when help was printed and nothing is left to do.
bool parse_args(int argc, char **argv, options &o) {
  if (argc < 2) usage_error("", "a command is needed: ssapca, fastsingular, components or rolling");
  std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") {
    // A missing or unknown name after help is no error: the general help is printed.
    const command_info *c = argc > 2 ? find_command(argv[2]) : nullptr;
    if (c) {
      print_help(*c);
    } else if (const subcommand *a = argc > 2 ? find_subcommand(argv[2]) : nullptr) {
      // run() of a subcommand takes arguments laid out like those of main, so a short argument
      // list is made up as if the user had typed the command with --help. It needs a writable
      // array, because the elements are char *, and a null at the end, as argv has.
      char help[] = "--help";
      char *args[] = {argv[0], argv[2], help, nullptr};
      a->run(3, args);
    } else {
      std::printf("%s", main_help);
      // The table ends at an entry whose name is null. If that is the first entry, the heading is
      // left out along with the list.
      if (analysis_commands[0].name) {
        std::printf("\nAnalysis commands (full SSA at library precision, any window):\n");
        for (const subcommand *a = analysis_commands; a->name; ++a) std::printf("  %-13s %s\n", a->name, a->summary);
      }
      std::printf("%s", main_help_end);
    }
    return false;
  }
  if (first == "--version") {
    std::printf("tovrel %s\n", TOVREL_VERSION);
    return false;
  }
  // Subcommands have been tried by run() before this point, so a name not found here is unknown
  // altogether.
  const command_info *c = find_command(first);
  if (!c) usage_error("", "unknown command '" + first + "'");
  o.command = first;
  const bool rolling = o.command == "rolling";
  const bool threaded = rolling || o.command == "components";
  const bool shows_progress = threaded;

  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool has_value = false;
    // A long option is split at its first '=', so --output=a=b gives the value "a=b". A file name
    // containing '=' is left whole, because it does not start with two dashes.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      // The value may follow the letter directly. An argument such as -12 is not split, since a
      // digit is no option letter, and ends as an unknown option.
      value = arg.substr(2);  // -w24
      arg = arg.substr(0, 2);
      has_value = true;
    }
    // Gives the attached value if there is one, otherwise the next argument, which it consumes by
    // advancing i. It must therefore be called once at most for an option, and only after the
    // option is recognised. The next argument is taken even if it starts with a dash: "-o -w"
    // names the output "-w".
    const auto take = [&]() -> std::string {
      if (!has_value && i + 1 >= argc) usage_error(o.command, arg + " needs a value");
      std::string v = has_value ? value : argv[++i];
      if (v.empty()) usage_error(o.command, arg + " needs a value, not an empty one");
      return v;
    };
    // Without this check a value attached to a flag, as in --no-key=1, would be dropped silently.
    const auto flag = [&]() {
      if (has_value) usage_error(o.command, arg + " takes no value");
    };
    const auto error = [&](const std::string &message) { usage_error(o.command, message); };
    if (arg == "-h" || arg == "--help") {
      print_help(*c);
      return false;
    } else if (arg == "-w" || arg == "--window") {
      o.window = parse_int(o, arg, take(), 1, TOVREL_MAXWINDOW);
    } else if (arg == "-c" || arg == "--component" || arg == "--components") {
      o.components = take();
    } else if (rolling && (arg == "-l" || arg == "--length")) {
      o.length = parse_int(o, arg, take(), 1, 2147483647);
    } else if (threaded && (arg == "-j" || arg == "--threads")) {
      o.threads = parse_int(o, arg, take(), 0, 4096);
    } else if (shows_progress && arg == "--no-progress") {
      flag();
      o.progress = false;
    } else if (!take_input_option(arg, take, flag, error, o)) {
      usage_error(o.command, "unknown option " + excerpt(arg) + " for " + o.command);
    }
  }
  // Options may come in any order, so what is required and what contradicts can be judged only
  // after the loop. Whether the component numbers fit the window has to wait longer, until the
  // series length is known.
  if (rolling && o.length == 0) usage_error(o.command, "rolling needs --length N");
  check_input_options(o, [&](const std::string &message) { usage_error(o.command, message); });
  return true;
}

// "3", "0-3", "0,2,5", "0-2,5": component numbers 0 ... 19.
std::vector<std::pair<int, int>> parse_ranges(const options &o, const std::string &text) {
  // Pairs are inclusive and keep the order given, and repeats are kept too: "0-2,1" yields (0,2)
  // and (1,1), and so the columns 0, 1, 2, 1 for the components command.
  std::vector<std::pair<int, int>> ranges;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The search starts at the second character, so a leading minus stays with its number and "-3"
    // is refused as out of range instead of being split. In "1-2-3" the second part is "2-3",
    // which is not a whole number.
    const std::size_t dash = item.find('-', 1);
    const std::string a = item.substr(0, dash), b = dash == std::string::npos ? a : item.substr(dash + 1);
    const int lo = parse_int(o, "component", a, 0, TOVREL_MAXCOMP - 1);
    const int hi = parse_int(o, "component", b, 0, TOVREL_MAXCOMP - 1);
    if (hi < lo) usage_error(o.command, "component range " + item + " runs backwards");
    ranges.emplace_back(lo, hi);
    // Leaving only after an item without a comma behind it means that "0," has an empty last item,
    // which parse_int refuses.
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return ranges;
}

// Turns the command and its -c text into requests, one for each result column. components may give
// several, the other commands exactly one, which run() relies on for rolling. window is the final
// one, default applied, and window_given says whether the user chose it.
std::vector<request> make_requests(const options &o, int window, bool window_given) {
  std::vector<request> reqs;
  const auto single = [](int h, const char *prefix) {
    request r;
    r.first = r.last = h;
    r.name = std::string(prefix) + "component_" + std::to_string(h);
    return r;
  };
  const auto sum = [](int a, int b, const char *prefix) {
    request r;
    r.sum = true;
    r.first = a;
    r.last = b;
    r.name = std::string(prefix) + "sum_" + std::to_string(a) + "-" + std::to_string(b);
    return r;
  };
  const bool given = !o.components.empty();
  if (o.command == "components") {
    if (given) {
      for (const auto &[lo, hi] : parse_ranges(o, o.components))
        for (int h = lo; h <= hi; ++h) reqs.push_back(single(h, ""));
    } else {
      // With a window of 3 the default is components 0, 1 and 2, as a component number has to stay
      // below the window.
      for (int h = 0; h < std::min(4, window); ++h) reqs.push_back(single(h, ""));
    }
  } else {
    // The second number is 1 for fastsingular, but 0 with a window of 1, where component 1 does
    // not exist.
    std::pair<int, int> range{0, o.command == "fastsingular" ? std::min(1, window - 1) : 0};
    if (given) {
      const auto ranges = parse_ranges(o, o.components);
      if (ranges.size() != 1) usage_error(o.command, "one component or one range A-B, not '" + o.components + "'");
      range = ranges[0];
      // Compares the ends, not the spelling: "2-2" is still one component.
      if (o.command == "ssapca" && range.first != range.second)
        usage_error(o.command, "ssapca gives one component; fastsingular sums a range");
    }
    const char *prefix = o.command == "rolling" ? "rolling_" : "";
    // fastsingular names its column as a sum even for one component, so -c 3 gives "sum_3-3",
    // while rolling with "3-3" gives "rolling_component_3".
    const bool is_sum = o.command == "fastsingular" || range.first != range.second;
    reqs.push_back(is_sum ? sum(range.first, range.second, prefix) : single(range.first, prefix));
  }
  // Components count from 0, so number 5 needs a window of at least 6. The status is 2 if the user
  // set the window, and 1 if it came from the amount of data.
  for (const auto &r : reqs)
    if (r.last >= window)
      throw failure{window_given ? 2 : 1, "component " + std::to_string(r.last) + " needs a window of at least " +
                                              std::to_string(r.last + 1) + ", and the window is " +
                                              std::to_string(window)};
  return reqs;
}

// Shortest text that reads back to the same double; every NaN is "nan".
void put_number(std::string &out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // The shortest form of a double has at most 24 characters, so the buffer suffices and the error
  // code needs no check. to_chars ignores the locale, so the decimal mark is a point, and it
  // writes no terminating null, hence the append up to r.ptr.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_text(std::string &out, const std::string &s) {
  // Blanks at either end are quoted as well, because a reader may trim them. The casts are needed
  // since isspace is undefined for negative char values.
  const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) ||
                                     std::isspace(static_cast<unsigned char>(s.back()))));
  if (!quote) {
    out += s;
    return;
  }
  out += '"';
  // A quote inside the field is doubled: a"b becomes "a""b".
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

// from skips the leading values that have no full stretch behind them in rolling, so they are not
// counted as undefined.
void warn_nan(const std::string &name, const std::vector<double> &values, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t t = from; t < values.size(); ++t) count += std::isnan(values[t]) ? 1 : 0;
  if (count)
    std::fprintf(stderr,
                 "tovrel: warning: %s has %zu NaN values: the decomposition is undefined there (a stretch without "
                 "variation, such as all zeros, or values too large to square)\n",
                 name.c_str(), count);
}

// The largest row sum of the lag-covariance matrix of window L, which sets
// the eigenvalue search's bracket: row i sums rev[i + l] * S_l over the lags
// l < K, S_l being the sum of the window that starts at lag l. Close enough
// to say how finely the search resolves eigenvalues.
double largest_row_sum(const std::vector<double> &series, int L) {
  // L must not exceed the series length, or this unsigned difference wraps around; run() has
  // checked that.
  const std::size_t n = series.size(), K = n - static_cast<std::size_t>(L) + 1;
  const std::vector<double> rev(series.rbegin(), series.rend());
  std::vector<double> window_sum(K);
  double s = 0.0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(L); ++j) s += rev[j];
  // Each sum follows from the one before by adding the value that enters and subtracting the one
  // that leaves. For the series 1, 2, 3, 4 and L = 2, rev is 4, 3, 2, 1 and the sums are 7, 5, 3.
  // Row 0 is then 4*7 + 3*5 + 2*3 = 49 and row 1 is 34, so the result is 49.
  for (std::size_t l = 0; l < K; ++l) {
    window_sum[l] = s;
    if (l + L < n) s += rev[l + L] - rev[l];
  }
  double most = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(L); ++i) {
    double row = 0.0;
    for (std::size_t l = 0; l < K; ++l) row += rev[i + l] * window_sum[l];
    most = std::max(most, row);
  }
  return most;
}

// "component_6 to component_9", or "component_2, component_5 and component_7".
std::string name_set(const std::vector<request> &reqs, const std::vector<std::size_t> &set) {
  // The short form with "to" is kept for three or more names whose numbers rise by exactly one;
  // two names are joined by "and" even if they are neighbours.
  bool run = set.size() > 2;
  for (std::size_t k = 1; k < set.size() && run; ++k) run = reqs[set[k]].first == reqs[set[k - 1]].first + 1;
  if (run) return reqs[set.front()].name + " to " + reqs[set.back()].name;
  std::string s;
  for (std::size_t k = 0; k < set.size(); ++k)
    s += (k == 0 ? "" : k + 1 == set.size() ? " and " : ", ") + reqs[set[k]].name;
  return s;
}

// Components whose eigenvalues the search cannot tell apart come out equal,
// which a user would otherwise take for a fault: every set of them is named,
// with its reason.
void warn_equal(const std::vector<request> &reqs, const std::vector<std::vector<double>> &results,
                const std::vector<double> &series, int L) {
  // Each set holds indexes into reqs and results, which run in parallel. placed keeps a member of
  // one set from starting another.
  std::vector<std::vector<std::size_t>> sets;
  std::vector<bool> placed(reqs.size(), false);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    if (placed[i] || reqs[i].sum || results[i].empty()) continue;
    std::vector<std::size_t> set{i};
    // A component asked for twice is equal for a plain reason, so equal numbers are not paired.
    // The comparison is of bytes: NaNs with the same bits count as equal, which == would deny.
    for (std::size_t j = i + 1; j < reqs.size(); ++j)
      if (!placed[j] && !reqs[j].sum && reqs[j].first != reqs[i].first &&
          std::memcmp(results[i].data(), results[j].data(), results[i].size() * sizeof(double)) == 0) {
        set.push_back(j);
        placed[j] = true;
      }
    if (set.size() > 1) sets.push_back(set);
  }
  if (sets.empty()) return;
  const long n = static_cast<long>(series.size()), K = n - L + 1;
  const double rowsum = largest_row_sum(series, L);
  // The hint is given only if this build has the decompose command.
  const char *exact = find_subcommand("decompose") ? "; 'tovrel decompose' gives the exact spectrum" : "";
  for (const auto &set : sets) {
    // The matrix has rank K at most, so with L > K the components from K on have eigenvalue 0.
    // With 10 values and a window of 8, K is 3 and the advice is a window of at most 5. This
    // reason is given only if every member of the set is that high; otherwise the search's
    // resolution is blamed.
    bool beyond_rank = L > K;
    for (std::size_t k : set) beyond_rank = beyond_rank && reqs[k].first >= K;
    char why[400];
    // The two other messages part at a row sum of 1e7, where a ten-millionth of it is exactly 1.0.
    // Below that the fixed limit of 1.0 is the wider one; above it the relative one is, for
    // example 50 at a row sum of 5e8.
    if (beyond_rank)
      std::snprintf(why, sizeof why,
                    "a window of %d on %ld values leaves N - L + 1 = %ld lagged vectors, so components %ld and above "
                    "have eigenvalue 0 and carry nothing (a window of at most %ld avoids this)",
                    L, n, K, K, (n + 1) / 2);
    else if (rowsum < 1e7)
      std::snprintf(why, sizeof why,
                    "their eigenvalues are closer than the eigenvalue search resolves: it stops at a bracket narrower "
                    "than 1.0, and the largest lag-covariance row sum is only %.3g (scaling the series up separates "
                    "them)",
                    rowsum);
    else
      std::snprintf(why, sizeof why,
                    "their eigenvalues are closer than the eigenvalue search resolves: it stops at a bracket narrower "
                    "than about %.3g, a ten-millionth of the largest lag-covariance row sum (scaling the series does "
                    "not change that)",
                    rowsum / 1e7);
    std::fprintf(stderr, "tovrel: warning: %s are identical: %s%s\n", name_set(reqs, set).c_str(), why, exact);
  }
}

int run(int argc, char **argv) {
  // Subcommands come first and get the arguments untouched, so one with the name of a built-in
  // command would take its place. Their return value becomes the exit status.
  if (argc >= 2)
    if (const subcommand *c = find_subcommand(argv[1])) return c->run(argc, argv);
  options o;
  if (!parse_args(argc, argv, o)) return 0;

  const series_data d = read_input(o);
  const std::string where = o.input == "-" ? "<stdin>" : o.input;
  if (d.left_out)
    std::fprintf(stderr, "tovrel: %s: --skip-missing left out %zu %s without a number (the first at line %ld)\n",
                 where.c_str(), d.left_out, d.left_out == 1 ? "row" : "rows", d.first_left_out);
  // Has to precede the conversion to int, which could not hold a larger count.
  if (d.series.size() > 2147483647u) throw failure{1, where + ": more values than the library takes (2^31 - 1)"};
  const int n = static_cast<int>(d.series.size());
  const bool rolling = o.command == "rolling";
  if (rolling && o.length > n)
    throw failure{1, where + ": --length " + std::to_string(o.length) + " is longer than the series (" +
                         std::to_string(n) + " values)"};
  // The number of values one decomposition sees, which is what limits the window.
  const int span = rolling ? o.length : n;
  // Half the span, held between 1 and the maximum: a span of 1 would give 0 without the lower
  // bound. An empty series also gets a window of 1 and is then refused by the next check.
  const int window = o.window ? o.window : std::max(1, std::min(span / 2, TOVREL_MAXWINDOW));
  // For rolling, the length comes from the command line, so a mismatch is a usage error; otherwise
  // it depends on the data and has status 1.
  if (window > span)
    throw failure{rolling ? 2 : 1, where + ": window " + std::to_string(window) + " is larger than the " +
                                       (rolling ? "length (" : "series (") + std::to_string(span) + " values)"};
  // Made before any computation, so that a wrong component number is reported at once and not
  // after a long run.
  const std::vector<request> reqs = make_requests(o, window, o.window != 0);
  const int threads = thread_count(o.threads);

  std::vector<std::vector<double>> results;
  // Index of the first value with a result: with a length of 3 the values 0 and 1 have none, so it
  // is 2. It stays 0 for the other commands.
  std::size_t from = 0;
  const bool bar = o.progress && tovrel_isatty(tovrel_fileno(stderr));
  if (rolling) {
    results.push_back(run_rolling(d.series, o.length, window, reqs[0], threads, bar));
    from = static_cast<std::size_t>(o.length) - 1;
  } else {
    results = run_whole(d.series, window, reqs, threads, bar && o.command == "components");
  }
  // results[j] belongs to reqs[j]; the header and the rows below depend on the same order.
  for (std::size_t j = 0; j < reqs.size(); ++j) warn_nan(reqs[j].name, results[j], from);
  if (!rolling) warn_equal(reqs, results, d.series, window);

  // The whole CSV is built in memory and the output file opened only afterwards, so a failure up
  // to there leaves an existing file as it was.
  std::string out;
  const bool haskey = !d.key_name.empty();
  if (haskey) {
    put_text(out, d.key_name);
    out += ',';
  }
  put_text(out, d.value_name);
  for (const auto &r : reqs) out += "," + r.name;
  out += '\n';
  // i counts the rows of the input and k the values that took part in the analysis, which is how
  // the results are indexed. For the rows 5, missing, 7 the third row reads col[1].
  std::size_t k = 0;
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    if (haskey) {
      put_text(out, d.keys[i]);
      out += ',';
    }
    // A row without a number gets empty fields, but its commas are still written, so every row has
    // the same number of columns.
    if (d.present[i]) put_number(out, d.values[i]);
    for (const auto &col : results) {
      out += ',';
      if (d.present[i] && (!rolling || k >= from)) put_number(out, col[k]);
    }
    out += '\n';
    // Advances only after the results of the row are written, and not at all for a row that was
    // left out.
    k += d.present[i] ? 1 : 0;
  }

  if (o.output.empty() || o.output == "-") {
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output may still sit in the buffer after fwrite. Flushing here lets a full disk or a closed
    // pipe be reported and change the exit status.
    if (std::fflush(stdout) != 0) throw failure{1, std::string("cannot write standard output: ") + std::strerror(errno)};
  } else {
    // Binary mode keeps Windows from turning each line end into a carriage return and a line feed.
    std::ofstream file(o.output, std::ios::binary);
    if (file) file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing writes out what is still buffered and marks the stream as failed if that does not
    // work, so the check has to come after it. A file that could not be opened is caught by the
    // same check.
    file.close();
    if (!file) throw failure{1, "cannot write " + o.output + ": " + std::strerror(errno)};
  }
  return 0;
}

}  // namespace
}  // namespace tovrel_cli

// Every error arrives here as an exception, so that the message goes to standard error and the
// exit status is decided in one place.
int main(int argc, char **argv) {
  try {
    return tovrel_cli::run(argc, argv);
  } catch (const tovrel_cli::failure &f) {
    std::fprintf(stderr, "tovrel: %s\n", f.message.c_str());
    // 1 for data and files or 2 for the command line, as chosen where the failure was thrown.
    return f.status;
  } catch (const std::bad_alloc &) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one to be reached.
    std::fprintf(stderr, "tovrel: out of memory\n");
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tovrel: %s\n", tovrel_cli::excerpt(e.what()).c_str());
    return 1;
  }
}
