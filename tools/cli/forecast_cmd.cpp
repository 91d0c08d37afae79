// tovrel forecast, tovrel gapfill, tovrel groups: continuing a group of
// components (with a bootstrap interval), filling missing values, and
// naming the groups a decomposition holds.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "input.h"
#include "output.h"
#include "table.h"
#include "tovrel_analysis.h"

namespace tovrel_cli {
namespace {

// Printed after the command's own help, which is why the shared options stand at the end.
const char *const common_help =
    "  -w, --window L        window length, 2 to n - 1 (default: n / 2)\n"
    "      --column NAME|N   the value column (default: the last numeric column)\n"
    "      --key NAME|N      the key column (default: the first column, when it is\n"
    "                        not the value column)\n"
    "      --no-key          no key column\n"
    "  -o, --output FILE     write the CSV to FILE (default: standard output)\n"
    "  -h, --help            this help\n";

const char *const forecast_help =
    "Usage: tovrel forecast [OPTIONS] [FILE]\n"
    "\n"
    "Continues the reconstruction of a group of components after the last value.\n"
    "Writes CSV: step (1 = the value after the last), forecast, and with --interval\n"
    "the lower and upper bounds.\n"
    "\n"
    "  -g, --group LIST      the components, e.g. 0-4 or 0,1,3-5 (default: 0)\n"
    "  -s, --steps N         values to forecast (default: 24)\n"
    "      --method M        recurrent (default): the linear recurrence of the\n"
    "                        group's eigenvectors; vector: continuing its lagged\n"
    "                        vectors\n"
    "      --interval LEVEL  a bootstrap interval of this level, e.g. 0.95: the\n"
    "                        residual resampled in blocks, each resampled series\n"
    "                        decomposed and forecast again\n"
    "      --prediction      the interval for future values (with their noise),\n"
    "                        not for the signal alone\n"
    "      --bootstrap B     resampled series (default: 500)\n"
    "      --seed S          the same seed gives the same bounds (default: 1)\n"
    "      --threads T       threads for the bootstrap (default: all cores)\n"
    "      --skip-missing    leave rows without a number out (see 'tovrel gapfill')\n";

const char *const gapfill_help =
    "Usage: tovrel gapfill [OPTIONS] [FILE]\n"
    "\n"
    "Fills missing values (empty fields, or fields that are not numbers) from the\n"
    "reconstruction of a group, iterating until the filled values settle; gaps\n"
    "before the first and after the last known value are forecast backward and\n"
    "forward. Writes CSV: the key, the value as read (empty where missing) and the\n"
    "filled series. Says on standard error how many iterations ran.\n"
    "\n"
    "  -g, --group LIST      the components, e.g. 0-4 or 0,1,3-5 (default: 0)\n"
    "      --rank R          components decomposed each iteration (default: the\n"
    "                        group's largest index + 1)\n"
    "      --tolerance T     stop when no filled value changes by more than T times\n"
    "                        max|x| (default: 1e-9)\n"
    "      --max-iterations N  at most N iterations (default: 1000)\n";

const char *const groups_help =
    "Usage: tovrel groups [OPTIONS] [FILE]\n"
    "\n"
    "Groups the components of the decomposition: the trend (slowly varying), each\n"
    "harmonic (a pair of components whose eigenvectors share a dominant frequency,\n"
    "with its period in samples), other components above the noise level, and the\n"
    "noise. Writes CSV: group, kind, period, components.\n"
    "\n"
    "      --rank R          components decomposed (default: all)\n"
    "      --method M        frequency (default), or wcorr: clusters of the\n"
    "                        w-correlation matrix, named by the same tests\n"
    "      --skip-missing    leave rows without a number out\n";

// One set of options for all three commands, filled by one parser. Zero in window, threads, rank
// or interval means that the option wasn't given, and an empty method means the command's default.
struct args : input_options {
  bool prediction = false;
  long window = 0, steps = 24, bootstrap = 500, threads = 0, rank = 0, max_iterations = 1000;
  unsigned long long seed = 1;
  double interval = 0.0, tolerance = 1e-9;
  std::string group = "0", method;
};

// Status 2 is for mistakes on the command line; check() throws 1 for errors reported by the
// library.
[[noreturn]] void usage_error(const char *command, const std::string &message) {
  throw failure{2, std::string(command) + ": " + message + " (see 'tovrel " + command + " --help')"};
}

// Accepts a number only if it uses up the whole text and reaches `low`. An empty text, "5x", "+5"
// and a value too large for long all give the same message.
long whole(const char *command, const std::string &name, const std::string &text, long low) {
  long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low)
    usage_error(command, name + " needs a whole number of at least " + std::to_string(low) + ", not '" + text + "'");
  return v;
}

double real(const char *command, const std::string &name, const std::string &text) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops where the number ends, so a remaining character means something like "0.9x". The
  // finite test refuses "inf", "nan" and numbers that overflow. Ranges are left to the caller.
  if (text.empty() || *end || !std::isfinite(v)) usage_error(command, name + " needs a number, not '" + text + "'");
  return v;
}

// Returns false after printing the help.
bool parse(int argc, char **argv, const char *help, args &a) {
  const char *command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name = arg, value;
    // Only long options can carry their value after '='. A short option such as -w takes the next
    // argument.
    const bool has_eq = arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos;
    if (has_eq) name = arg.substr(0, arg.find('=')), value = arg.substr(arg.find('=') + 1);
    // Moves the loop's own index when it takes the next argument, so that the value isn't parsed
    // as an option; it must be called once per option.
    auto next = [&]() -> std::string {
      if (has_eq) return value;
      if (i + 1 >= argc) usage_error(command, name + " needs a value");
      return argv[++i];
    };
    const auto flag = [&]() {
      if (has_eq) usage_error(command, name + " takes no value");
    };
    const auto error = [&](const std::string &message) { usage_error(command, message); };
    if (name == "-h" || name == "--help") {
      std::fputs(help, stdout);
      std::fputs(common_help, stdout);
      return false;
    }
    // The lower limits are tested here, but anything that depends on the series, such as the
    // largest window, can't be known yet.
    if (name == "-w" || name == "--window") a.window = whole(command, name, next(), 2);
    else if (name == "-g" || name == "--group") a.group = next();
    else if (name == "-s" || name == "--steps") a.steps = whole(command, name, next(), 1);
    else if (name == "--method") a.method = next();
    else if (name == "--interval") a.interval = real(command, name, next());
    else if (name == "--prediction") a.prediction = true;
    else if (name == "--bootstrap") a.bootstrap = whole(command, name, next(), 2);
    else if (name == "--seed") a.seed = static_cast<unsigned long long>(whole(command, name, next(), 0));
    else if (name == "--threads") a.threads = whole(command, name, next(), 1);
    else if (name == "--rank") a.rank = whole(command, name, next(), 1);
    else if (name == "--tolerance") a.tolerance = real(command, name, next());
    else if (name == "--max-iterations") a.max_iterations = whole(command, name, next(), 1);
    else if (!take_input_option(name, next, flag, error, a))
      usage_error(command, "unknown option '" + arg + "'");
  }
  // Runs after all arguments are read, so that options can be judged together whatever their
  // order.
  check_input_options(a, [&](const std::string &message) { usage_error(command, message); });
  return true;
}

// "0-4", "0,1,3-5": the component numbers, in order, none twice.
std::vector<size_t> parse_group(const char *command, const std::string &text) {
  std::vector<size_t> out;
  std::size_t pos = 0;
  // The test includes pos == size, so an empty text or a closing comma still gives one empty part,
  // which whole() then refuses. "0,1,3-5" passes three times and yields 0, 1, 3, 4, 5.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string part = text.substr(pos, end - pos);
    const std::size_t dash = part.find('-');
    // A single number has no dash; substr then takes the full part, and hi is set to lo. "-3"
    // splits into an empty start and 3, and the empty start is refused.
    const long lo = whole(command, "--group", part.substr(0, dash), 0);
    const long hi = dash == std::string::npos ? lo : whole(command, "--group", part.substr(dash + 1), 0);
    if (hi < lo) usage_error(command, "--group range '" + part + "' runs backward");
    // Tested before the loop below, whose search for duplicates grows with the square of the list.
    if (hi - lo > 100000) usage_error(command, "--group range '" + part + "' is too long");
    for (long v = lo; v <= hi; ++v) {
      for (size_t w : out)
        if (w == static_cast<size_t>(v)) usage_error(command, "--group names component " + std::to_string(v) + " twice");
      out.push_back(static_cast<size_t>(v));
    }
    pos = end + 1;
  }
  return out;
}


// Turns a status into an exception. The library's own message is preferred, with the general text
// for the code when it is empty; this is why callers start from a zeroed tovrel_error.
void check(int code, const tovrel_error &err, const std::string &where) {
  if (code != TOVREL_OK) throw failure{1, where + ": " + (err.message[0] ? err.message : tovrel_strerror(code))};
}



// n has to be the number of values that will be decomposed: 100 give a window of 50. An explicit
// window is passed on as it is.
size_t window_for(const args &a, size_t n) { return a.window ? static_cast<size_t>(a.window) : n / 2; }

// Frees the decomposition at the end of the scope, also when check() throws. Hand it on by
// reference, since a copy would free it a second time.
struct handle {
  tovrel_ssa *ssa = nullptr;
  ~handle() { tovrel_ssa_destroy(ssa); }
};

// Stores the new decomposition in h, which must not hold one already. A rank of 0 asks for all
// components, and the other options keep the library's defaults.
void create(handle &h, const std::vector<double> &x, size_t L, size_t rank, const std::string &where) {
  tovrel_options o;
  tovrel_options_init(&o);
  o.rank = rank;
  tovrel_error err{};
  check(tovrel_ssa_create(x.data(), x.size(), L, &o, &h.ssa, &err), err, where);
}

int run_forecast(int argc, char **argv) {
  args a;
  if (!parse(argc, argv, forecast_help, a)) return 0;
  // Method, interval and group are all checked before any input is read, so a mistake shows up at
  // once even when the values come from a pipe.
  int method = TOVREL_FORECAST_RECURRENT;
  if (a.method == "vector") method = TOVREL_FORECAST_VECTOR;
  else if (!a.method.empty() && a.method != "recurrent")
    usage_error(argv[1], "--method is recurrent or vector, not '" + a.method + "'");
  // Exactly 0 means no interval; any other value must lie strictly between 0 and 1, so 1 and 95
  // are both refused.
  if (a.interval != 0.0 && !(a.interval > 0.0 && a.interval < 1.0))
    usage_error(argv[1], "--interval needs a level between 0 and 1, e.g. 0.95");
  const std::vector<size_t> group = parse_group(argv[1], a.group);
  const series_data d = read_input(a);
  size_t top = 0;
  for (size_t g : group) top = std::max(top, g);
  handle h;
  // Components count from 0, so a group whose largest is 5 needs a rank of 6; higher components
  // aren't computed.
  create(h, d.series, window_for(a, d.series.size()), top + 1, a.input == "-" ? "<stdin>" : a.input);
  const size_t steps = static_cast<size_t>(a.steps);
  // The bounds are allocated either way but filled and written only with an interval.
  std::vector<double> f(steps), lo(steps), hi(steps);
  tovrel_error err{};
  if (a.interval > 0.0) {
    tovrel_interval_options o;
    tovrel_interval_options_init(&o);
    o.level = a.interval;
    o.bootstrap = static_cast<size_t>(a.bootstrap);
    o.seed = a.seed;
    o.prediction = a.prediction;
    // The limit of 2^20 makes the value fit an int before the cast; 0, for no --threads, passes
    // through unchanged.
    o.threads = static_cast<int>(std::min(a.threads, 1L << 20));
    check(tovrel_ssa_forecast_interval(h.ssa, group.data(), group.size(), steps, method, &o, f.data(), lo.data(),
                                       hi.data(), &err),
          err, "forecast");
  } else {
    check(tovrel_ssa_forecast(h.ssa, group.data(), group.size(), steps, method, f.data(), &err), err, "forecast");
  }
  // The header and the loop below test the same condition, so a row has as many fields as the
  // header.
  std::string out = a.interval > 0.0 ? "step,forecast,lower,upper\n" : "step,forecast\n";
  for (size_t s = 0; s < steps; ++s) {
    // Steps are numbered from 1, the first value after the series.
    out += std::to_string(s + 1) + ",";
    put_number(out, f[s]);
    if (a.interval > 0.0) {
      out += ',';
      put_number(out, lo[s]);
      out += ',';
      put_number(out, hi[s]);
    }
    out += '\n';
  }
  write_output(a.output, out);
  return 0;
}

int run_gapfill(int argc, char **argv) {
  args a;
  if (!parse(argc, argv, gapfill_help, a)) return 0;
  // The shared parser takes --method for every command, so gapfill has to refuse it itself.
  if (!a.method.empty()) usage_error(argv[1], "--method is not an option of gapfill");
  const std::vector<size_t> group = parse_group(argv[1], a.group);
  // This has to be set before read_input, which would otherwise not be told to let rows without a
  // number through.
  a.skip_missing = true;  // the gaps are what it fills
  const series_data d = read_input(a);
  const size_t n = d.values.size();
  std::vector<double> x(n), out(n);
  // values has an entry for every row, gaps included, while series holds the known ones alone. The
  // library is given the full length, with NaN marking each gap.
  for (size_t i = 0; i < n; ++i) x[i] = d.present[i] ? d.values[i] : NAN;
  tovrel_gapfill_options o;
  tovrel_gapfill_options_init(&o);
  o.tolerance = a.tolerance;
  o.max_iterations = static_cast<size_t>(a.max_iterations);
  // 0 when not given, which stands for the group's largest index + 1.
  o.rank = static_cast<size_t>(a.rank);
  tovrel_gapfill_info info{};
  tovrel_error err{};
  // The default window comes from the known values, not from the rows: 120 rows with 20 gaps give
  // 50.
  const size_t known = d.series.size();
  check(tovrel_gapfill(x.data(), n, window_for(a, known), group.data(), group.size(), &o, out.data(), &info, &err),
        err, a.input == "-" ? "<stdin>" : a.input);
  // Sent to standard error so that the CSV on standard output can be piped on.
  std::fprintf(stderr, "tovrel: gapfill: %zu missing %s filled in %zu %s (last change %.3g of max|x|)\n",
               info.missing, info.missing == 1 ? "value" : "values", info.iterations,
               info.iterations == 1 ? "iteration" : "iterations", info.change);
  // Not reaching the tolerance is only a warning: the filled series is still written and the
  // status stays 0.
  if (!info.converged)
    std::fprintf(stderr, "tovrel: warning: gapfill stopped after %zu iterations above the tolerance %g\n",
                 info.iterations, a.tolerance);
  const bool key = !d.key_name.empty();
  std::string text;
  if (key) put_text(text, d.key_name), text += ',';
  put_text(text, d.value_name);
  text += ",filled\n";
  for (size_t i = 0; i < n; ++i) {
    if (key) put_text(text, d.keys[i]), text += ',';
    // A missing value leaves its field empty here, so the reader can tell filled rows from known
    // ones.
    if (d.present[i]) put_number(text, d.values[i]);
    text += ',';
    put_number(text, out[i]);
    text += '\n';
  }
  write_output(a.output, text);
  return 0;
}

// Shortens runs of consecutive numbers: 0, 1, 2, 5 becomes "0-2,5". The numbers should be in
// rising order, and the result can be given back to --group.
std::string component_list(const std::vector<size_t> &c) {
  std::string s;
  for (size_t i = 0; i < c.size();) {
    size_t j = i;
    while (j + 1 < c.size() && c[j + 1] == c[j] + 1) ++j;
    if (!s.empty()) s += ',';
    s += std::to_string(c[i]);
    if (j > i) s += "-" + std::to_string(c[j]);
    // Continues after the run; j is the index of its last member.
    i = j + 1;
  }
  return s;
}

int run_groups(int argc, char **argv) {
  args a;
  if (!parse(argc, argv, groups_help, a)) return 0;
  int method = TOVREL_GROUPS_FREQUENCY;
  if (a.method == "wcorr") method = TOVREL_GROUPS_WCORR;
  else if (!a.method.empty() && a.method != "frequency")
    usage_error(argv[1], "--method is frequency or wcorr, not '" + a.method + "'");
  const series_data d = read_input(a);
  handle h;
  // A rank of 0, when --rank isn't given, decomposes into all components.
  create(h, d.series, window_for(a, d.series.size()), static_cast<size_t>(a.rank), a.input == "-" ? "<stdin>" : a.input);
  // The arrays below are sized by the rank actually reached, since a.rank may be 0.
  const size_t r = tovrel_ssa_rank(h.ssa);
  // labels has one entry per component, its group number; kinds and periods are read by group
  // number instead.
  std::vector<int> labels(r), kinds(r);
  std::vector<double> periods(r);
  size_t ngroups = 0;
  tovrel_error err{};
  check(tovrel_ssa_auto_groups(h.ssa, method, labels.data(), kinds.data(), periods.data(), &ngroups, &err), err,
        "groups");
  // The order has to match the library's kind codes 0 to 3, which index this array directly.
  static const char *const kind_names[] = {"trend", "harmonic", "noise", "other"};
  std::string text = "group,kind,period,components\n";
  for (size_t g = 0; g < ngroups; ++g) {
    // Components are gathered in rising order, as component_list needs. With labels 0, 1, 1, 2,
    // group 1 gets components 1 and 2 and is written as "1-2".
    std::vector<size_t> members;
    for (size_t i = 0; i < r; ++i)
      if (labels[i] == static_cast<int>(g)) members.push_back(i);
    // A code outside the table is written as "other" instead of reading past its end.
    text += std::to_string(g) + "," + (kinds[g] >= 0 && kinds[g] <= 3 ? kind_names[kinds[g]] : "other") + ",";
    // Groups without a positive period leave the field empty.
    if (periods[g] > 0) put_number(text, periods[g]);
    text += ',';
    put_text(text, component_list(members));
    text += '\n';
  }
  write_output(a.output, text);
  return 0;
}

}  // namespace

// These three have external linkage so that the command table can point to them; the functions
// they call are local to the unnamed namespace.
int forecast_command(int argc, char **argv) { return run_forecast(argc, argv); }
int gapfill_command(int argc, char **argv) { return run_gapfill(argc, argv); }
int groups_command(int argc, char **argv) { return run_groups(argc, argv); }

}  // namespace tovrel_cli
