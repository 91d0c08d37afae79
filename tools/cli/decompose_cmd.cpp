// tovrel decompose, reconstruct and wcor: the singular spectrum of a series,
// the reconstruction of any groups of triples, and the w-correlations
// between them, by the analysis library.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The Windows runtime spells these two calls with a leading underscore; the macros give both
// platforms one name.
#define tovrel_isatty _isatty
#define tovrel_fileno _fileno
#else
#include <unistd.h>
#define tovrel_isatty isatty
#define tovrel_fileno fileno
#endif

#include "commands.h"
#include "output.h"
#include "input.h"
#include "table.h"
#include "tovrel_analysis.h"

namespace tovrel_cli {
namespace {

const char *const common_help =
    "  -w, --window L        window length, 2 to N - 1 (default: N / 2)\n"
    "      --method M        auto, dense or truncated (default: auto, the cheaper)\n"
    "      --no-progress     no progress bar (it is drawn on standard error only\n"
    "                        when that is a terminal, and only on long work)\n"
    "      --column NAME|N   the value column, by header name or number from 1\n"
    "                        (default: the last numeric column)\n"
    "      --key NAME|N      the key column carried to the output (default: the\n"
    "                        first column, when it is not the value column)\n"
    "      --no-key          carry no key column\n"
    "      --skip-missing    leave rows whose value is empty or not a number out of\n"
    "                        the analysis\n"
    "      --decimal , | .   the decimal mark of the numbers (default: detected)\n"
    "  -o, --output FILE     write the CSV to FILE (default: standard output)\n"
    "  -h, --help            this help\n";

// Printed after the common options, and only for the commands that take --groups.
const char *const groups_help =
    "Groups: GROUP;GROUP;... where GROUP is [NAME=]ITEM,ITEM,... and ITEM is a\n"
    "triple number (0: the largest singular value) or a range A-B (both ends\n"
    "included); e.g. \"trend=0;season=1,2;3-5\". A group without a name is named\n"
    "by its items.\n";

struct command_text {
  const char *name, *usage;
};

// The names must match those in the command table, because parse_args finds its help text by
// comparing argv[1] with them. --rank and --groups are described here and not in the common help,
// since not every command takes them.
const command_text texts[] = {
    {"decompose",
     "Usage: tovrel decompose [OPTIONS] [FILE]\n\n"
     "The singular spectrum of the series' trajectory matrix (L x K, K = N - L + 1):\n"
     "one row per triple, largest first, with its singular value, eigenvalue\n"
     "(its square), share of the trajectory matrix's squared norm and the running\n"
     "total of the shares.\n\nOptions:\n"
     "  -r, --rank K          the leading K triples only (default: all min(L, K))\n"},
    {"reconstruct",
     "Usage: tovrel reconstruct --groups GROUPS [OPTIONS] [FILE]\n\n"
     "The reconstruction of each group of triples by diagonal averaging: one row\n"
     "per input row with the key, the value and a column per group (rows left\n"
     "out by --skip-missing have empty results).\n\nOptions:\n"
     "  -g, --groups GROUPS   the groups (see below); required\n"},
    {"wcor",
     "Usage: tovrel wcor [OPTIONS] [FILE]\n\n"
     "The w-correlation matrix between groups of triples (or the leading single\n"
     "triples): a row and a column per group.\n\nOptions:\n"
     "  -g, --groups GROUPS   the groups (see below; default: triples 0 to K - 1)\n"
     "  -r, --rank K          without --groups, the number of leading triples\n"
     "                        (default: 10, at most min(L, K))\n"},
};

// Status 2 marks a mistake on the command line; failures of the data or of the library are thrown
// with status 1.
[[noreturn]] void usage_error(const std::string &command, const std::string &message) {
  throw failure{2, message + " (see 'tovrel " + command + " --help')"};
}

// Derives from input_options so that one object can be handed to the shared option parser and to
// read_input.
struct options : input_options {
  std::string command, groups;
  bool progress = true;
  std::size_t window = 0, rank = 0;  // 0: the default
  int method = TOVREL_METHOD_AUTO;
};

// Reads the whole text as an unsigned number of at least `lo`. A sign, a blank, trailing
// characters or a value too large for size_t is refused, so "5x" and "-3" both end in a usage
// error.
std::size_t parse_size(const options &o, const std::string &what, const std::string &text, std::size_t lo) {
  std::size_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it can't use, so the end pointer has to be compared as
  // well as the error code.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    usage_error(o.command, what + " wants a whole number, not '" + excerpt(text) + "'");
  if (v < lo) usage_error(o.command, what + " " + text + " is out of range: at least " + std::to_string(lo));
  return v;
}

// Returns false when help was printed.
bool parse_args(int argc, char **argv, options &o) {
  o.command = argv[1];
  const command_text *text = nullptr;
  for (const auto &t : texts)
    if (o.command == t.name) text = &t;
  // These two flags decide which options exist for the command: decompose has no --groups and
  // reconstruct has no --rank, and either one given there is reported as unknown.
  const bool grouped = o.command != "decompose", ranked = o.command != "reconstruct";
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool has_value = false;
    // "--window=50" is split at the first '=' and "-w50" after its second character; both leave
    // the option name in arg and 50 in value. A lone "-" is too short for either branch and passes
    // on unchanged.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      value = arg.substr(2);
      arg = arg.substr(0, 2);
      has_value = true;
    }
    // Gives the attached value if there was one, otherwise the next argument. It moves the loop's
    // own index, so that the value isn't then read as an option; call it once per option.
    const auto take = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error(o.command, arg + " needs a value");
      return argv[++i];
    };
    const auto flag = [&]() {
      if (has_value) usage_error(o.command, arg + " takes no value");
    };
    const auto error = [&](const std::string &message) { usage_error(o.command, message); };
    if (arg == "-h" || arg == "--help") {
      std::printf("%s%s\n%s", text->usage, common_help, grouped ? groups_help : "");
      return false;
    } else if (arg == "-w" || arg == "--window") {
      o.window = parse_size(o, arg, take(), 2);
    } else if (ranked && (arg == "-r" || arg == "--rank")) {
      o.rank = parse_size(o, arg, take(), 1);
    } else if (grouped && (arg == "-g" || arg == "--groups")) {
      o.groups = take();
    } else if (arg == "--method") {
      const std::string m = take();
      if (m == "auto") o.method = TOVREL_METHOD_AUTO;
      else if (m == "dense") o.method = TOVREL_METHOD_DENSE;
      else if (m == "truncated") o.method = TOVREL_METHOD_TRUNCATED;
      else usage_error(o.command, "--method is auto, dense or truncated, not '" + excerpt(m) + "'");
    } else if (arg == "--no-progress") {
      flag();
      o.progress = false;
    } else if (!take_input_option(arg, take, flag, error, o)) {
      usage_error(o.command, "unknown option " + excerpt(arg) + " for " + o.command);
    }
  }
  // An empty --groups is the same as none: an error here, but the default groups for wcor.
  if (o.command == "reconstruct" && o.groups.empty()) usage_error(o.command, "reconstruct needs --groups");
  check_input_options(o, [&](const std::string &message) { usage_error(o.command, message); });
  return true;
}

struct group {
  std::string name;
  std::vector<std::size_t> members;
};

std::string trim(const std::string &s) {
  // For "  ab " a is 2 and b is 3, which gives two characters; a text of blanks only has no first
  // position and becomes empty.
  const auto a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Keeps empty parts: "1,,2" gives three parts and an empty text gives one. The callers decide
// whether an empty part is an error.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (std::size_t at; (at = s.find(sep, pos)) != std::string::npos; pos = at + 1) parts.push_back(s.substr(pos, at - pos));
  parts.push_back(s.substr(pos));
  return parts;
}

// "trend=0;season=1,2;3-5"
std::vector<group> parse_groups(const options &o, const std::string &text) {
  std::vector<group> groups;
  for (const std::string &raw : split(text, ';')) {
    const std::string item = trim(raw);
    // Empty groups are skipped, so a closing ';' does no harm. An empty item between commas is
    // different: it reaches parse_size and is refused.
    if (item.empty()) continue;
    group g;
    const auto eq = item.find('=');
    const std::string members = trim(eq == std::string::npos ? item : item.substr(eq + 1));
    // "season=1,2" is named season; "3-5" has no '=' and takes its own item text as the name.
    g.name = eq == std::string::npos ? members : trim(item.substr(0, eq));
    if (g.name.empty()) usage_error(o.command, "group '" + excerpt(item) + "' has an empty name");
    if (members.empty()) usage_error(o.command, "group '" + excerpt(g.name) + "' names no triples");
    for (const std::string &part : split(members, ',')) {
      const std::string p = trim(part);
      // The search starts at the second character, so "-3" isn't split as a range with an empty
      // start but reaches parse_size whole and is refused there. A single number has no dash and
      // becomes the range a to a.
      const auto dash = p.find('-', 1);
      const std::string a = trim(p.substr(0, dash)), b = dash == std::string::npos ? a : trim(p.substr(dash + 1));
      const std::size_t lo = parse_size(o, "triple", a, 0), hi = parse_size(o, "triple", b, 0);
      if (hi < lo) usage_error(o.command, "triple range " + excerpt(p) + " runs backwards");
      // How many triples exist is known only from the series and window, and check_groups tests
      // that later; this limit keeps a mistyped range from filling memory first.
      if (hi - lo > 100000000) usage_error(o.command, "triple range " + excerpt(p) + " is too long");
      for (std::size_t i = lo; i <= hi; ++i) g.members.push_back(i);
    }
    groups.push_back(std::move(g));
  }
  if (groups.empty()) usage_error(o.command, "--groups names no group");
  return groups;
}

// A bar on standard error, drawn once the work has taken a moment.
struct progress_bar {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool drawn = false;
  // Has the signature of the library's progress callback; `user` is the progress_bar itself.
  static int draw(double fraction, void *user) {
    auto *bar = static_cast<progress_bar *>(user);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar->start).count();
    // Nothing is drawn in the first 0.3 seconds, nor for a first call that already reports the
    // end, so short work leaves the terminal untouched. Once drawn, the bar follows every call.
    if (!bar->drawn && (elapsed < 0.3 || fraction >= 1.0)) return 0;
    // The clamp keeps both string lengths from going negative: 0.25 gives 10 marks and 30 blanks,
    // and anything above 1 gives 40 and 0.
    const int width = 40, filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
    std::fprintf(stderr, "\rtovrel: decomposing [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), static_cast<int>(fraction * 100));
    std::fflush(stderr);
    bar->drawn = true;
    return 0;
  }
  ~progress_bar() {
    if (drawn) std::fprintf(stderr, "\r%60s\r", "");
  }
};

// Owns the decomposition and frees it on every way out, a thrown failure included. Pass it by
// reference: two copies would destroy the same pointer.
struct handle {
  tovrel_ssa *p = nullptr;
  ~handle() { tovrel_ssa_destroy(p); }
};

// The series, its decomposition with `rank` triples (0: all) and what was read.
struct analysis {
  series_data data;
  std::string where;
  std::size_t n = 0, L = 0, m = 0;  // m = min(L, K)
  handle h;
};

// Fills everything in `a` but the decomposition. The checks build on each other: the length first,
// then the window, then the rank.
void read_series(const options &o, analysis &a) {
  a.data = read_input(o);
  a.where = o.input == "-" ? "<stdin>" : o.input;
  // n counts the values that are analysed, which can be fewer than the rows when missing ones are
  // skipped.
  a.n = a.data.series.size();
  if (a.n < 3) throw failure{1, a.where + ": " + std::to_string(a.n) + " values; the decomposition needs at least 3"};
  // Half the length, but no less than 2: 100 values give 50, and 3 values give 2 instead of 1.
  a.L = o.window ? o.window : std::max<std::size_t>(2, a.n / 2);
  if (a.L > a.n - 1)
    throw failure{1, a.where + ": window " + std::to_string(a.L) + " is too large for " + std::to_string(a.n) +
                         " values (at most N - 1 = " + std::to_string(a.n - 1) + ")"};
  // K = n - L + 1, so 100 values with window 80 give K = 21 and m = 21. The window test above has
  // to come first, because the subtraction is unsigned and would wrap for a window that is too
  // large.
  a.m = std::min(a.L, a.n - a.L + 1);
  if (o.rank > a.m)
    usage_error(o.command, "--rank " + std::to_string(o.rank) + " is more than the min(L, K) = " +
                               std::to_string(a.m) + " triples of window " + std::to_string(a.L));
}

void decompose(const options &o, analysis &a, std::size_t rank) {
  tovrel_options opt;
  // Sets the library's defaults; only the fields assigned below differ from them.
  tovrel_options_init(&opt);
  opt.method = o.method;
  opt.rank = rank;
  // The options keep a pointer to this bar, so it has to live until tovrel_ssa_create returns.
  progress_bar bar;
  // No callback is set when standard error goes to a file or a pipe, which keeps redrawn lines out
  // of logs.
  if (o.progress && tovrel_isatty(tovrel_fileno(stderr))) {
    opt.progress = progress_bar::draw;
    opt.progress_user = &bar;
  }
  tovrel_error err;
  if (tovrel_ssa_create(a.data.series.data(), a.n, a.L, &opt, &a.h.p, &err) != TOVREL_OK)
    throw failure{1, a.where + ": " + err.message};
}

// The groups, checked against the min(L, K) triples there are; gives the
// rank that covers them.
std::size_t check_groups(const options &o, const analysis &a, const std::vector<group> &groups) {
  std::size_t top = 0;
  for (const auto &g : groups)
    for (std::size_t i : g.members) {
      if (i >= a.m)
        usage_error(o.command, "group '" + excerpt(g.name) + "': triple " + std::to_string(i) +
                                   " does not exist: window " + std::to_string(a.L) + " on " + std::to_string(a.n) +
                                   " values gives min(L, K) = " + std::to_string(a.m) + " triples, 0 to " +
                                   std::to_string(a.m - 1));
      // Triple i needs a rank of i + 1: the groups "0;3-5" need 6. Computing only that many spares
      // work when the groups use just the leading triples.
      top = std::max(top, i + 1);
    }
  // A larger --rank still counts; it is 0 when not given and then changes nothing.
  return std::max(top, o.rank);
}

// Turns the groups into the two flat arrays the library takes: "0;1,2" becomes indices 0, 1, 2 and
// sizes 1, 2. Both arrays are expected to be empty on entry.
void flatten(const std::vector<group> &groups, std::vector<std::size_t> &indices, std::vector<std::size_t> &sizes) {
  for (const auto &g : groups) {
    indices.insert(indices.end(), g.members.begin(), g.members.end());
    sizes.push_back(g.members.size());
  }
}

int run_decompose(const options &o) {
  analysis a;
  read_series(o, a);
  decompose(o, a, o.rank);
  // The rank is read back from the decomposition, since o.rank is 0 when all triples were asked
  // for.
  const std::size_t r = tovrel_ssa_rank(a.h.p);
  const double *sigma = tovrel_ssa_singular_values(a.h.p), norm2 = tovrel_ssa_norm2(a.h.p);
  std::string out = "triple,singular_value,eigenvalue,share,cumulative_share\n";
  double total = 0;
  for (std::size_t i = 0; i < r; ++i) {
    // A series of zeros has no norm to divide by; its shares are written as 0 instead of NaN.
    // Otherwise a singular value of 3 with a squared norm of 25 has the share 9 / 25 = 0.36.
    const double share = norm2 > 0 ? sigma[i] * sigma[i] / norm2 : 0.0;
    total += share;
    out += std::to_string(i) + ",";
    for (double v : {sigma[i], sigma[i] * sigma[i], share, total}) {
      put_number(out, v);
      out += ',';
    }
    // Each number is followed by a comma, and the last comma of the row becomes the line end.
    out.back() = '\n';
  }
  write_output(o.output, out);
  return 0;
}

int run_reconstruct(const options &o) {
  analysis a;
  read_series(o, a);
  const std::vector<group> groups = parse_groups(o, o.groups);
  // The groups must be checked before this call, because the check also gives the rank to compute.
  decompose(o, a, check_groups(o, a, groups));
  std::vector<std::size_t> indices, sizes;
  flatten(groups, indices, sizes);
  // One block of n values per group, one block after the other.
  std::vector<double> rec(groups.size() * a.n);
  tovrel_error err;
  if (tovrel_ssa_reconstruct(a.h.p, indices.data(), sizes.data(), groups.size(), rec.data(), &err) != TOVREL_OK)
    throw failure{1, a.where + ": " + err.message};
  std::string out;
  const series_data &d = a.data;
  const bool haskey = !d.key_name.empty();
  if (haskey) {
    put_text(out, d.key_name);
    out += ',';
  }
  put_text(out, d.value_name);
  for (const auto &g : groups) {
    out += ',';
    put_text(out, g.name);
  }
  out += '\n';
  // i counts input rows and k counts analysed values; they part at the first missing row. With the
  // second of three rows missing, rows 0 and 2 read results 0 and 1.
  for (std::size_t i = 0, k = 0; i < d.values.size(); ++i) {
    if (haskey) {
      put_text(out, d.keys[i]);
      out += ',';
    }
    if (d.present[i]) put_number(out, d.values[i]);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      out += ',';
      if (d.present[i]) put_number(out, rec[g * a.n + k]);
    }
    out += '\n';
    // Advances only past rows that were analysed; otherwise every result after a gap would land in
    // the wrong row.
    k += d.present[i] ? 1 : 0;
  }
  write_output(o.output, out);
  return 0;
}

int run_wcor(const options &o) {
  analysis a;
  read_series(o, a);
  std::vector<group> groups;
  if (!o.groups.empty()) {
    groups = parse_groups(o, o.groups);
  } else {
    // A short series may have fewer than 10 triples, so the default is cut to m; an explicit rank
    // was already tested against m in read_series.
    const std::size_t k = o.rank ? o.rank : std::min<std::size_t>(10, a.m);
    // Each leading triple becomes a group of its own, named by its number.
    for (std::size_t i = 0; i < k; ++i) groups.push_back({std::to_string(i), {i}});
  }
  decompose(o, a, check_groups(o, a, groups));
  std::vector<std::size_t> indices, sizes;
  flatten(groups, indices, sizes);
  const std::size_t G = groups.size();
  std::vector<double> w(G * G);
  tovrel_error err;
  if (tovrel_ssa_wcorr(a.h.p, indices.data(), sizes.data(), G, w.data(), &err) != TOVREL_OK)
    throw failure{1, a.where + ": " + err.message};
  std::string out = "group";
  for (const auto &g : groups) {
    out += ',';
    put_text(out, g.name);
  }
  out += '\n';
  for (std::size_t i = 0; i < G; ++i) {
    put_text(out, groups[i].name);
    for (std::size_t j = 0; j < G; ++j) {
      out += ',';
      // The matrix is read by columns: with G = 3, row 1 and column 2 are at 1 + 2 * 3 = 7.
      put_number(out, w[i + j * G]);
    }
    out += '\n';
  }
  write_output(o.output, out);
  return 0;
}

// The shared frame of the three commands: parse, then run the body. Printing the help counts as
// success and leaves the input unread.
int run_command(int argc, char **argv, int (*body)(const options &)) {
  options o;
  if (!parse_args(argc, argv, o)) return 0;
  return body(o);
}

}  // namespace

int decompose_main(int argc, char **argv) { return run_command(argc, argv, run_decompose); }
int reconstruct_main(int argc, char **argv) { return run_command(argc, argv, run_reconstruct); }
int wcor_main(int argc, char **argv) { return run_command(argc, argv, run_wcor); }

}  // namespace tovrel_cli
