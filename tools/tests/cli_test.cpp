// The command-line tool, run as a user runs it, against the library called
// directly: every printed result must read back to the library's bits.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tovrel.h"

namespace {

using column = std::vector<double>;
using rows = std::vector<std::vector<std::string>>;

// The tool's number format: shortest round trip, every NaN as "nan".
std::string shortest(double v) {
  // to_chars may write the sign of a NaN as "-nan", so NaN is handled before it gets there.
  if (std::isnan(v)) return "nan";
  char buf[64];
  // to_chars writes no terminating zero; the end pointer it returns gives the length of the text.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A fresh directory for each test process, removed when it exits.
struct scratch {
  std::string path;
  scratch() {
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char *base = std::getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/tovrel-cli-XXXXXX";
    // mkdtemp replaces the X's in place, so `path` holds the real name afterwards. Without the
    // directory no test could write its files, so the process stops at once.
    if (!mkdtemp(path.data())) std::abort();
  }
  ~scratch() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor that runs at exit.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The directory is made by the first call and removed when the static object is destroyed at exit,
// so the returned path is good for the whole run of the tests.
const std::string &scratch_dir() {
  static const scratch dir;
  return dir.path;
}

// Replaces a file of the same name, so tests may reuse names as long as each writes its input
// before it runs the tool. The stream is a temporary: it is flushed and closed at the end of its
// statement, before the path is handed on. Binary mode keeps "\r\n" as given.
std::string write_file(const std::string &name, const std::string &text) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file that does not exist reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one run left behind. The texts are copies, so an outcome stays valid after the next run has
// overwritten the files it came from.
struct outcome {
  int status;
  std::string out, err;
};

// Runs the tool with `args` (shell words), standard input from `input`.
outcome run(const std::string &args, const std::string &input = "/dev/null") {
  // The same two files serve every run, so runs must follow one another within a process.
  const std::string out = scratch_dir() + "/stdout", err = scratch_dir() + "/stderr";
  // `args` goes to the shell as it is, so callers put their own quotes around paths. The input
  // defaults to /dev/null, so a tool that reads standard input by mistake sees an empty file and
  // does not wait.
  const std::string cmd = std::string("'") + TOVREL_TOOL + "' " + args + " <'" + input + "' >'" + out + "' 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
}

// Splits at each comma without regard to quotes. Output with quoted keys therefore has to be
// compared as raw text, as KeysThatNeedQuotesAreQuoted does. An empty field is kept, also at the
// end of a line, which the tests of missing values need.
rows parse_csv(const std::string &text) {
  rows r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (std::size_t comma; (comma = line.find(',', pos)) != std::string::npos; pos = comma + 1)
      fields.push_back(line.substr(pos, comma - pos));
    fields.push_back(line.substr(pos));
    r.push_back(fields);
  }
  return r;
}

// A series with a slow trend, two cycles and noise, printed so that its text
// reads back exactly.
column make_series(int n, unsigned state = 12345u) {
  column s(n);
  for (int t = 0; t < n; ++t) {
    // Unsigned arithmetic wraps around, so the same seed gives the same series in each run, and
    // different seeds give different noise.
    state = state * 1103515245u + 12345u;
    // Bits 8 to 23 of the state become a number from -0.5 up to but not including 0.5. Seed 12345
    // gives the first state 3554416254, whose bits 8 to 23 are 56342, so the noise is about 0.36
    // and s[0] about 44.36.
    const double noise = static_cast<double>(state >> 8 & 0xffff) / 65536.0 - 0.5;
    s[t] = 40.0 + 0.3 * t + 12.0 * std::sin(t * 2 * M_PI / 11.0) + 4.0 * std::cos(t * 2 * M_PI / 4.5) + noise;
  }
  return s;
}

std::string csv_of(const column &s, const std::string &header = "year,x", const std::string &sep = ",",
                   const std::string &eol = "\n") {
  // An empty `header` leaves the header line out altogether instead of writing an empty one. Keys
  // count up from 1900, so row t has key 1900 + t, and values are in their shortest text so that
  // the tool reads the very doubles the library is given.
  std::string text = header.empty() ? "" : header + eol;
  for (std::size_t t = 0; t < s.size(); ++t) text += std::to_string(1900 + t) + sep + shortest(s[t]) + eol;
  return text;
}

column lib_ssapca(const column &s, int window, int h) {
  column out(s.size());
  ssapca(s.data(), static_cast<int>(s.size()), window, h, out.data());
  return out;
}

// The sum of the components `a` to `b`, both included, as the command line counts them.
// fastsingular takes an end that is not included, so "2-5" becomes 2 and 6.
column lib_sum(const column &s, int window, int a, int b) {
  column out(s.size());
  fastsingular(s.data(), static_cast<int>(s.size()), window, a, b + 1, out.data());
  return out;
}

// Field `j` of every data row equals the library's values, bit for bit
// through the shortest text, and the text reads back to the same bits.
void expect_column(const rows &r, std::size_t j, const column &want, std::size_t skip_first = 0) {
  // The header is row 0, so data row t is r[t + 1]. A fatal failure here returns only from this
  // helper, and the calling test goes on.
  ASSERT_EQ(r.size(), want.size() + 1);
  for (std::size_t t = 0; t < want.size(); ++t) {
    ASSERT_GT(r[t + 1].size(), j) << "row " << t;
    // The first `skip_first` rows must have an empty field, not "nan": the rolling command has no
    // result until a full stretch is available. What `want` holds in those places is not looked
    // at.
    if (t < skip_first) {
      EXPECT_EQ(r[t + 1][j], "") << "row " << t;
      continue;
    }
    ASSERT_EQ(r[t + 1][j], shortest(want[t])) << "row " << t << " column " << j;
    // The text "nan" does not carry the bits of a NaN, so the comparison of text above is all that
    // can be asked for.
    if (std::isnan(want[t])) continue;
    const double back = std::strtod(r[t + 1][j].c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&back, &want[t], sizeof back), 0) << "row " << t;
  }
}

// ---- whole-series commands against the library ----

struct whole_case {
  // A command line without its file, the names of the columns it must add, and a function that
  // computes those columns from the same series by calling the library.
  const char *name;
  const char *args;
  std::vector<std::string> columns;  // result column names
  std::function<std::vector<column>(const column &)> want;
};

class WholeSeries : public ::testing::TestWithParam<whole_case> {};

TEST_P(WholeSeries, MatchesLibraryBitForBit) {
  // The length sets the default window: half of 80 is the 40 that the cases without -w expect.
  const column s = make_series(80);
  const std::string path = write_file("series.csv", csv_of(s));
  const whole_case &c = GetParam();
  const outcome o = run(std::string(c.args) + " '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const rows r = parse_csv(o.out);
  std::vector<std::string> header = {"year", "x"};
  header.insert(header.end(), c.columns.begin(), c.columns.end());
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], header);
  // Both bounds are checked so that output with too few rows is not read past its end;
  // expect_column reports the wrong count afterwards.
  for (std::size_t t = 0; t < s.size() && t + 1 < r.size(); ++t) {
    EXPECT_EQ(r[t + 1][0], std::to_string(1900 + t));
    EXPECT_EQ(r[t + 1][1], shortest(s[t]));
  }
  const std::vector<column> want = c.want(s);
  // The key and the value are carried through as fields 0 and 1, so the results start at field 2.
  for (std::size_t j = 0; j < want.size(); ++j) expect_column(r, j + 2, want[j]);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WholeSeries,
    ::testing::Values(
        whole_case{"ssapca_defaults", "ssapca", {"component_0"}, [](const column &s) {
                     return std::vector<column>{lib_ssapca(s, 40, 0)};
                   }},
        whole_case{"ssapca_w12_c3", "ssapca -w 12 -c 3", {"component_3"}, [](const column &s) {
                     return std::vector<column>{lib_ssapca(s, 12, 3)};
                   }},
        whole_case{"ssapca_window_1_is_the_series", "ssapca --window=1", {"component_0"}, [](const column &s) {
                     // With a window of 1 the first component is the series itself, so the input
                     // is the expected result and no library call is needed.
                     return std::vector<column>{s};
                   }},
        whole_case{"ssapca_window_n", "ssapca -w 80 -c 1", {"component_1"}, [](const column &s) {
                     return std::vector<column>{lib_ssapca(s, 80, 1)};
                   }},
        whole_case{"fastsingular_defaults", "fastsingular", {"sum_0-1"}, [](const column &s) {
                     // Without -c the command sums the components 0 and 1.
                     return std::vector<column>{lib_sum(s, 40, 0, 1)};
                   }},
        whole_case{"fastsingular_band", "fastsingular -w 10 --components 2-5", {"sum_2-5"}, [](const column &s) {
                     return std::vector<column>{lib_sum(s, 10, 2, 5)};
                   }},
        whole_case{"components_defaults", "components",
                   {"component_0", "component_1", "component_2", "component_3"},
                   [](const column &s) {
                     // Without -c four components are written, each of which must equal a separate
                     // ssapca call bit for bit, although the command computes them together.
                     return std::vector<column>{lib_ssapca(s, 40, 0), lib_ssapca(s, 40, 1), lib_ssapca(s, 40, 2),
                                                lib_ssapca(s, 40, 3)};
                   }},
        whole_case{"components_list", "components -w 16 -c 0-1,7 -j 3", {"component_0", "component_1", "component_7"},
                   [](const column &s) {
                     // "0-1,7" expands to 0, 1 and 7, and the three threads asked for must not
                     // change a single bit.
                     return std::vector<column>{lib_ssapca(s, 16, 0), lib_ssapca(s, 16, 1), lib_ssapca(s, 16, 7)};
                   }},
        whole_case{"components_default_stops_below_window", "components -w 2", {"component_0", "component_1"},
                   [](const column &s) {
                     // A window of 2 has only the components 0 and 1, so the default list of four
                     // is cut short and no error is raised.
                     return std::vector<column>{lib_ssapca(s, 2, 0), lib_ssapca(s, 2, 1)};
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- input layouts: the same numbers, however they are written ----

// The text with every decimal point made a comma.
std::string with_decimal_commas(std::string text) {
  // Replaces every point in the text, so the text must not use a comma as its delimiter. The keys
  // are whole numbers and stay as they are.
  for (char &c : text)
    if (c == '.') c = ',';
  return text;
}

// One way to write the series down. `text` produces the file, `how` says by which route it reaches
// the tool, and `header` shows whether names were found or the defaults took their place.
struct layout_case {
  const char *name;
  std::function<std::string(const column &)> text;
  const char *how;  // "file", "dash" (FILE is '-') or "stdin" (no FILE)
  std::vector<std::string> header;  // the first two output columns' names
};

class Layouts : public ::testing::TestWithParam<layout_case> {};

TEST_P(Layouts, ReadTheSameSeries) {
  const column s = make_series(50, 777u);
  const layout_case &c = GetParam();
  const std::string path = write_file(std::string(c.name) + ".txt", c.text(s));
  const std::string how = c.how;
  // For "dash" and "stdin" the file is connected to standard input and its name does not appear on
  // the command line.
  const outcome o = how == "file" ? run("ssapca -w 9 -c 1 '" + path + "'")
                                  : run(how == "dash" ? "ssapca -w 9 -c 1 -" : "ssapca -w 9 -c 1", path);
  ASSERT_EQ(o.status, 0) << o.err;
  const rows r = parse_csv(o.out);
  ASSERT_EQ(r.size(), s.size() + 1);
  EXPECT_EQ(r[0][0], c.header[0]);
  EXPECT_EQ(r[0][1], c.header[1]);
  EXPECT_EQ(r[1][0], "1900");
  // The last of the 50 rows has key 1900 + 49. Together with the row count this shows that no data
  // row was taken for a header or dropped as a comment.
  EXPECT_EQ(r[50][0], "1949");
  expect_column(r, 2, lib_ssapca(s, 9, 1));
}

// Without a header the columns are called "key" and "value". In the last case the header has one
// name for two fields in each row; the name belongs to the value, and the key column gets the
// default name. The cases with decimal commas must give the same doubles as those with points.
INSTANTIATE_TEST_SUITE_P(
    Input, Layouts,
    ::testing::Values(
        layout_case{"comma", [](const column &s) { return csv_of(s); }, "file", {"year", "x"}},
        layout_case{"semicolon", [](const column &s) { return csv_of(s, "year;x", ";"); }, "file", {"year", "x"}},
        layout_case{"tab", [](const column &s) { return csv_of(s, "year\tx", "\t"); }, "file", {"year", "x"}},
        layout_case{"blanks", [](const column &s) { return csv_of(s, "  year   x", "   "); }, "file", {"year", "x"}},
        layout_case{"no_header", [](const column &s) { return csv_of(s, ""); }, "file", {"key", "value"}},
        layout_case{"quoted_header_crlf_bom",
                    [](const column &s) { return "\xEF\xBB\xBF" + csv_of(s, "\"year\",\"x\"", ",", "\r\n"); }, "file",
                    {"year", "x"}},
        layout_case{"comments_and_blank_lines",
                    [](const column &s) {
                      // Comments and blank lines are put in front of the header and in the middle
                      // of the data. find takes the first "1910" in the text, so the key of the
                      // eleventh row has to come before any value with those digits in it.
                      std::string t = "# made by hand\n\n" + csv_of(s);
                      return t.insert(t.find("1910"), "\n   \n# a note\n");
                    },
                    "file", {"year", "x"}},
        layout_case{"stdin_dash", [](const column &s) { return csv_of(s); }, "dash", {"year", "x"}},
        layout_case{"stdin_no_file", [](const column &s) { return csv_of(s, "year x", " "); }, "stdin",
                    {"year", "x"}},
        layout_case{"semicolons_decimal_commas",
                    [](const column &s) { return with_decimal_commas(csv_of(s, "year;x", ";")); }, "file",
                    {"year", "x"}},
        layout_case{"blanks_decimal_commas",
                    [](const column &s) { return with_decimal_commas(csv_of(s, "", " ")); }, "file",
                    {"key", "value"}},
        layout_case{"spreadsheet_separator_line", [](const column &s) { return "sep=,\r\n" + csv_of(s, "year,x", ",", "\r\n"); },
                    "file", {"year", "x"}},
        layout_case{"unnamed_first_column",  // as R's write.table puts row names
                    [](const column &s) { return csv_of(s, "\"x\"", " "); }, "file", {"key", "x"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- which columns are read and carried ----

struct columns_case {
  // Options that choose columns, and which of the three columns of the test file must then appear
  // as the key and the value.
  const char *name;
  const char *args;
  std::vector<std::string> header;
  int value;  // which series: 0 for a, 1 for b
  int key;    // the key column: 0 the dates, 2 the column b, -1 none
};

class Columns : public ::testing::TestWithParam<columns_case> {};

TEST_P(Columns, PickValueAndKey) {
  // Two seeds give two different series, so taking the wrong column cannot pass unnoticed.
  const column a = make_series(30, 1u), b = make_series(30, 2u);
  std::string text = "date,a,b\n";
  for (int t = 0; t < 30; ++t)
    text += "2024-01-" + std::string(t < 9 ? "0" : "") + std::to_string(t + 1) + "," + shortest(a[t]) + "," +
            shortest(b[t]) + "\n";
  const std::string path = write_file("three.csv", text);
  const columns_case &c = GetParam();
  const outcome o = run(std::string("ssapca -w 5 ") + c.args + " '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  const rows r = parse_csv(o.out);
  EXPECT_EQ(r[0], c.header);
  const column &s = c.value == 0 ? a : b;
  // Without a key column the value moves to field 0 and the result to field 1; with one they are
  // fields 1 and 2.
  const std::size_t j = c.key >= 0 ? 1 : 0;
  // Row 0 is the header, so r[12] is the twelfth data row: the date ends in 12 and the value has
  // index 11.
  if (c.key == 0) EXPECT_EQ(r[12][0], "2024-01-12");
  if (c.key == 2) EXPECT_EQ(r[12][0], shortest(b[11]));
  EXPECT_EQ(r[12][j], shortest(s[11]));
  expect_column(r, j + 1, lib_ssapca(s, 5, 0));
}

// Numbers given to --column count from 1, so 2 is column a. Names match in either case. Unless
// told otherwise the tool takes b, the last numeric column, as the value and the first column as
// the key.
INSTANTIATE_TEST_SUITE_P(
    Input, Columns,
    ::testing::Values(columns_case{"default_last_numeric", "", {"date", "b", "component_0"}, 1, 0},
                      columns_case{"by_name", "--column a", {"date", "a", "component_0"}, 0, 0},
                      columns_case{"by_name_any_case", "--column B", {"date", "b", "component_0"}, 1, 0},
                      columns_case{"by_number", "--column 2", {"date", "a", "component_0"}, 0, 0},
                      columns_case{"other_key", "--column a --key b", {"b", "a", "component_0"}, 0, 2},
                      columns_case{"no_key", "--no-key", {"b", "component_0"}, 1, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- missing values ----

TEST(SkipMissing, LeavesRowsOutOfTheAnalysisAndEmptyInTheOutput) {
  const column s = make_series(40, 99u);
  std::string text = "week,x\n";
  column present;
  std::vector<bool> gap(40, false);
  // The gaps cover a single row, two in succession and the very last row. Row 17 is written as
  // "NA" and the others as an empty field, and both forms must count as missing.
  gap[3] = gap[17] = gap[18] = gap[39] = true;
  for (int t = 0; t < 40; ++t) {
    text += std::to_string(t) + "," + (gap[t] ? (t == 17 ? "NA" : "") : shortest(s[t])) + "\n";
    if (!gap[t]) present.push_back(s[t]);
  }
  const std::string path = write_file("gaps.csv", text);

  const outcome refused = run("fastsingular -w 6 -c 0-2 '" + path + "'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tovrel: " + path + ":5: column 2 (x): empty field (--skip-missing leaves such rows out)\n");

  const outcome o = run("fastsingular -w 6 -c 0-2 --skip-missing '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "tovrel: " + path + ": --skip-missing left out 4 rows without a number (the first at line 5)\n");
  const rows r = parse_csv(o.out);
  ASSERT_EQ(r.size(), 41u);
  // The reference is computed from the 36 present values closed up, as if the gaps had not been
  // there.
  const column want = lib_sum(present, 6, 0, 2);
  // `k` moves on only at rows with a value, so each result must land beside the value it belongs
  // to. The check after the loop shows that all the results were used.
  std::size_t k = 0;
  for (int t = 0; t < 40; ++t) {
    const auto &row = r[t + 1];
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], std::to_string(t));
    if (gap[t]) {
      EXPECT_EQ(row[1], "");
      EXPECT_EQ(row[2], "");
    } else {
      EXPECT_EQ(row[1], shortest(s[t]));
      EXPECT_EQ(row[2], shortest(want[k++])) << "row " << t;
    }
  }
  EXPECT_EQ(k, present.size());
}

// ---- bad input and bad command lines ----

struct error_case {
  // One bad input or command line and what the tool must say about it. In `args` and `says`, FILE
  // and DIR are replaced by real paths when the test runs, because the scratch directory has a new
  // name each time.
  const char *name;
  const char *file;  // contents of bad.csv; nullptr: no file is written
  const char *args;  // "FILE" stands for the file's path
  int status;
  std::vector<std::string> says;  // substrings of the one-line message
};

class Errors : public ::testing::TestWithParam<error_case> {};

TEST_P(Errors, OneClearLineAndTheStatus) {
  const error_case &c = GetParam();
  // When a case has no contents this file is never written, so the path names something that does
  // not exist.
  std::string path = scratch_dir() + "/missing-file.csv";
  // The contents are a C string and end at the first zero byte. The utf16 case therefore writes
  // only FF, FE and "t", and the two leading bytes must be enough for the tool to recognise the
  // encoding.
  if (c.file) path = write_file(std::string(c.name) + ".csv", c.file);
  std::string args = c.args;
  const auto at = args.find("FILE");
  if (at != std::string::npos) args.replace(at, 4, "'" + path + "'");
  if (const auto dir = args.find("DIR"); dir != std::string::npos) args.replace(dir, 3, "'" + scratch_dir() + "'");
  const outcome o = run(args);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, "");
  ASSERT_FALSE(o.err.empty());
  // The first line break must be the last character, so the message is exactly one line. The next
  // check, rfind from position 0, means "starts with".
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  EXPECT_EQ(o.err.rfind("tovrel: ", 0), 0u) << o.err;
  // Control bytes from the input must not reach the terminal as they are; the binary case has
  // bytes such as 0x02 that have to appear as \x02.
  for (char ch : o.err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "a raw byte in " << o.err;
  // Each text is taken by value because the placeholders are replaced in it, while the parameters
  // are shared and constant.
  for (std::string s : c.says) {
    if (const auto f = s.find("FILE"); f != std::string::npos) s.replace(f, 4, path);
    if (const auto d = s.find("DIR"); d != std::string::npos) s.replace(d, 3, scratch_dir());
    EXPECT_NE(o.err.find(s), std::string::npos) << s << " in " << o.err;
  }
}

// Six values below a header, valid in themselves, so that a case using them fails because of its
// command line or its window.
const char *const small = "t,x\n1,5\n2,7\n3,4\n4,8\n5,6\n6,9\n";

INSTANTIATE_TEST_SUITE_P(
    Input, Errors,
    ::testing::Values(
        error_case{"non_numeric_field", "t,x\n1,5\n2,7\n3,seven\n4,8\n", "ssapca -w 2 FILE", 1,
                   {"FILE:4:", "column 2 (x)", "'seven' is not a number"}},
        error_case{"not_finite", "t,x\n1,5\n2,inf\n3,4\n", "ssapca -w 2 FILE", 1, {"FILE:3:", "not a finite number"}},
        error_case{"overflow_is_not_skipped", "t\tx\n1\t1e400\n", "ssapca -w 1 FILE", 1,
                   {"FILE:2: column 2 (x): '1e400' is not a finite number"}},
        error_case{"empty_field_semicolons", "1;5\n2;\n3;4\n", "ssapca -w 2 FILE", 1,
                   {"FILE:2:", "column 2", "empty field"}},
        error_case{"no_numeric_column", "name,colour\nanne,red\nbob,blue\n", "ssapca FILE", 1,
                   {"FILE", "no numeric column (first row: name, colour)"}},
        error_case{"no_data", "# nothing here\n\n", "ssapca FILE", 1, {"FILE", "no data rows"}},
        error_case{"header_only", "t,x\n", "ssapca FILE", 1, {"no data rows"}},
        error_case{"window_larger_than_series", small, "ssapca -w 7 FILE", 1,
                   {"FILE", "window 7 is larger than the series (6 values)"}},
        error_case{"component_needs_bigger_window", small, "ssapca -w 3 -c 3 FILE", 2,
                   {"component 3 needs a window of at least 4"}},
        error_case{"range_needs_bigger_window", small, "fastsingular -w 3 -c 1-4 FILE", 2,
                   {"component 4 needs a window of at least 5"}},
        error_case{"no_such_column", small, "ssapca --column y FILE", 1, {"no value column 'y' (columns: t, x)"}},
        error_case{"missing_file", nullptr, "ssapca FILE", 1, {"cannot read FILE"}},
        error_case{"unknown_option", small, "ssapca --widow 3 FILE", 2, {"unknown option --widow", "--help"}},
        error_case{"unknown_command", small, "decomposition FILE", 2, {"unknown command 'decomposition'"}},
        error_case{"no_command", small, "", 2, {"a command is needed"}},
        error_case{"window_not_a_number", small, "ssapca -w ten FILE", 2, {"-w wants a whole number, not 'ten'"}},
        error_case{"window_too_large", small, "ssapca --window 201 FILE", 2, {"--window 201 is out of range: 1 to 200"}},
        error_case{"window_zero", small, "ssapca -w 0 FILE", 2, {"out of range"}},
        error_case{"component_above_19", small, "ssapca -c 20 FILE", 2, {"component 20 is out of range: 0 to 19"}},
        error_case{"negative_component", small, "ssapca -c -1 FILE", 2, {"component"}},
        error_case{"backward_range", small, "components -c 3-1 FILE", 2, {"runs backwards"}},
        error_case{"ssapca_range", small, "ssapca -c 0-1 FILE", 2, {"fastsingular sums a range"}},
        error_case{"value_missing", small, "ssapca FILE -w", 2, {"-w needs a value"}},
        error_case{"two_files", small, "ssapca FILE other.csv", 2, {"one input file only"}},
        error_case{"rolling_without_length", small, "rolling FILE", 2, {"rolling needs --length N"}},
        error_case{"rolling_length_too_long", small, "rolling -l 7 FILE", 1,
                   {"--length 7 is longer than the series (6 values)"}},
        error_case{"rolling_window_above_length", small, "rolling -l 4 -w 5 FILE", 2,
                   {"window 5 is larger than the length (4 values)"}},
        error_case{"threads_only_where_used", small, "ssapca -j 2 FILE", 2, {"unknown option -j"}},
        error_case{"directory", nullptr, "ssapca DIR", 1, {"cannot read DIR: it is a directory"}},
        error_case{"decimal_commas_between_commas", "year,value\n1871,1120,5\n1872,1160,25\n1873,963,0\n",
                   "ssapca -w 2 FILE", 1, {"FILE:2: 3 fields where the header has 2", "decimal commas"}},
        error_case{"unreadable_numbers_are_not_skipped", "t;x\n1;1.120,5\n2;1.160,25\n3;963\n", "ssapca -w 2 FILE",
                   1, {"FILE:2: column 2 (x): '1.120,5' is not a number", "--decimal ,"}},
        error_case{"thousands_or_decimal", "a;b\n1;1,234\n2;2,345\n3;4,567\n", "ssapca -w 2 FILE", 1,
                   {"FILE:2: '1,234' may have a decimal comma or a thousands comma", "say --decimal , (1,234 is 1.234) or --decimal . (1,234 is 1234)"}},
        error_case{"short_row", "t,x\n1871,5\n1872,7\n1873\n1874,8\n", "ssapca -w 2 FILE", 1,
                   {"FILE:4: column 2 (x): no field: the line has 1 field"}},
        error_case{"truncated_last_line", "1871,5\n1872,7\n1873,4\n187", "ssapca -w 2 FILE", 1,
                   {"FILE:4: column 2: no field: the line has 1 field"}},
        error_case{"binary", "\x7f" "ELF\x02\x01\x01\xc0\xff\x03\n1,2\n", "ssapca FILE", 1,
                   {"FILE:1:1: binary data, not text (byte 0x7f", "\\x02\\x01"}},
        error_case{"window_beyond_int", small, "ssapca -w 99999999999 FILE", 2,
                   {"-w 99999999999 is out of range: 1 to 200"}},
        error_case{"empty_component", small, "ssapca -c '' FILE", 2, {"-c needs a value, not an empty one"}},
        error_case{"empty_column", small, "ssapca --column= FILE", 2, {"--column needs a value, not an empty one"}},
        error_case{"decimal_mark", small, "ssapca --decimal x FILE", 2, {"--decimal is ',' or '.', not 'x'"}},
        error_case{"utf16", "\xff\xfet\0,\0x\0", "ssapca FILE", 1, {"FILE: UTF-16 text; save it as UTF-8"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Errors, UnwritableOutputFile) {
  const std::string path = write_file("ok.csv", small);
  // The directories in this path do not exist, so the output file cannot be created although the
  // input is valid.
  const outcome o = run("ssapca -w 2 -o '" + scratch_dir() + "/no/such/dir/out.csv' '" + path + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot write"), std::string::npos) << o.err;
}

// A series without variation has no decomposition: the NaN that comes back is
// explained on standard error.
TEST(Errors, NaNResultsAreExplained) {
  const std::string path = write_file("zeros.csv", "0\n0\n0\n0\n0\n0\n");
  const outcome o = run("ssapca -w 3 '" + path + "'");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("warning: component_0 has 6 NaN values"), std::string::npos) << o.err;
  const rows r = parse_csv(o.out);
  // A single column is the value and leaves nothing to serve as a key, so the output has two
  // columns. Six rows and the header make seven.
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], (std::vector<std::string>{"value", "component_0"}));
  EXPECT_EQ(r[1][1], "nan");
}

// Components that come out equal are named, every set of them, with the
// reason that holds for this series.
struct equal_case {
  // A series, a command, and the warnings it must cause. Within one entry of `says` the character
  // | separates pieces that must occur in that order on the same line, with any text between them.
  const char *name;
  std::function<std::string()> text;
  const char *args;
  std::vector<std::string> says;  // each on one warning line, in order
};

class EqualComponents : public ::testing::TestWithParam<equal_case> {};

TEST_P(EqualComponents, EverySetAndItsReason) {
  const equal_case &c = GetParam();
  const std::string path = write_file(std::string(c.name) + ".txt", c.text());
  const outcome o = run(std::string(c.args) + " '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> lines;
  std::istringstream in(o.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The counts must match, so a case with an empty list demands that nothing at all is written to
  // standard error.
  ASSERT_EQ(lines.size(), c.says.size()) << o.err;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].rfind("tovrel: warning: ", 0), 0u) << lines[k];
    std::size_t from = 0;
    // Cuts the entry at each |. "a|b" gives "a" and then "b"; on the last round `part` is npos,
    // which makes substr run to the end, and the break below leaves the loop.
    for (std::size_t part = c.says[k].find('|'), start = 0;; start = part + 1, part = c.says[k].find('|', start)) {
      const std::string piece = c.says[k].substr(start, part == std::string::npos ? part : part - start);
      const std::size_t at = lines[k].find(piece, from);
      EXPECT_NE(at, std::string::npos) << piece << " in " << lines[k];
      // The search for the next piece starts behind this one, which enforces the order. After a
      // failure `from` stays where it was, so the remaining pieces are still checked.
      if (at != std::string::npos) from = at + piece.size();
      if (part == std::string::npos) break;
    }
  }
}

// One value on each line without a header or a key, so the tool has a single column to choose
// from.
std::string values_text(const column &v) {
  std::string t;
  for (double x : v) t += shortest(x) + "\n";
  return t;
}

// The last case must produce no warning, which guards against distinct components being reported
// as equal. In the case of large values only component 0 of the five requested stands apart from
// the others.
INSTANTIATE_TEST_SUITE_P(
    Warnings, EqualComponents,
    ::testing::Values(
        // 1, 2, ..., 12 with a window of 4: components 2 and 3 fall into one bracket of width 1.0.
        equal_case{"small_values",
                   [] {
                     column v;
                     for (int x = 1; x <= 12; ++x) v.push_back(x);
                     return values_text(v);
                   },
                   "components -w 4", {"component_2 and component_3 are identical: |narrower than 1.0|scaling the series up"}},
        // 100 values, window 95: K = 6, so components 6 and above have eigenvalue 0.
        equal_case{"window_above_half", [] { return values_text(make_series(100, 5u)); }, "components -w 95 -c 0-12",
                   {"component_6 to component_12 are identical: |N - L + 1 = 6 lagged vectors|at most 50"}},
        // Large values with little variation: the bracket is wide in absolute terms.
        equal_case{"large_values",
                   [] {
                     column v = make_series(120, 9u);
                     // Brings the series down to a thousandth of its variation and lifts it to a
                     // level of a million, so the level outweighs everything else.
                     for (double &x : v) x = 1e6 + x * 1e-3;
                     return values_text(v);
                   },
                   "components -w 30 -c 0,2,5,6,9", {"component_2, component_5, component_6 and component_9 are "
                                                     "identical: |a ten-millionth of the largest|does not change"}},
        equal_case{"distinct", [] { return values_text(make_series(100, 5u)); }, "components -w 20 -c 0-5", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The one-pass computation draws its bar when standard error is a terminal.
TEST(Progress, ComponentsDrawABarOnATerminal) {
  // The script utility provides the terminal. Where it is not installed the test is skipped, not
  // failed.
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 'script' to give a terminal";
  const std::string path = write_file("bar.csv", csv_of(make_series(400)));
  const std::string out = scratch_dir() + "/bar.out", typed = scratch_dir() + "/typescript";
  // script runs the command in a pseudo-terminal and records what appears there in the file
  // `typed`. Its -e option passes on the exit status of the command, so the check below covers the
  // tool too. The results go to a file through -o, which keeps them out of the recording.
  const std::string cmd = "script -qec \"'" + std::string(TOVREL_TOOL) + "' components -w 50 -c 0-5 -o '" + out +
                          "' '" + path + "'\" '" + typed + "' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = read_file(typed);
  EXPECT_NE(shown.find("components ["), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  // Drawing the bar must not change or disturb the results: the file equals the output of a run
  // without it.
  EXPECT_EQ(read_file(out), run("components -w 50 -c 0-5 --no-progress '" + path + "'").out);
}

// Header names that are numbers: the header is told by the whole first rows.
TEST(Columns, HeaderOfNumbersIsNamedByColumn) {
  const column a = make_series(30, 3u), b = make_series(30, 4u);
  std::string text = "month,2019,2020\n";
  for (int t = 0; t < 30; ++t) text += std::to_string(t + 1) + "," + shortest(a[t]) + "," + shortest(b[t]) + "\n";
  const std::string path = write_file("years.csv", text);
  // "2019" has to be taken as a name, since there is no column with that number. The empty choice
  // falls back to the last numeric column, 2020, which holds `b`.
  for (const char *pick : {"--column 2019", ""}) {
    const outcome o = run(std::string("ssapca -w 6 ") + pick + " '" + path + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    const rows r = parse_csv(o.out);
    const bool first = *pick != '\0';
    EXPECT_EQ(r[0], (std::vector<std::string>{"month", first ? "2019" : "2020", "component_0"}));
    expect_column(r, 2, lib_ssapca(first ? a : b, 6, 0));
  }
}

// A column of dates right of the values is text, not numbers that failed.
TEST(Columns, DatesRightOfTheValues) {
  const column v = make_series(20, 8u);
  std::string text = "x;when\n";
  for (int t = 0; t < 20; ++t) text += shortest(v[t]) + ";2024-01-" + (t < 9 ? "0" : "") + std::to_string(t + 1) + "\n";
  // The value is the first column here, so there is no key, and the result is field 1 of the
  // output. The dates must neither be chosen as the value nor stop the run.
  const outcome o = run("ssapca -w 4 '" + write_file("dates.csv", text) + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  expect_column(parse_csv(o.out), 1, lib_ssapca(v, 4, 0));
}

// Every value has three digits after its comma: only --decimal tells, and
// the other mark groups thousands.
struct decimal_case {
  // A file, the decimal mark given for it, and the numbers that must be read from it.
  const char *name;
  const char *text;
  const char *mark;
  column want;
};

class DecimalMark : public ::testing::TestWithParam<decimal_case> {};

TEST_P(DecimalMark, NamedOnTheCommandLine) {
  const decimal_case &c = GetParam();
  const outcome o = run(std::string("ssapca -w 2 --decimal ") + c.mark + " '" + write_file("marks.csv", c.text) + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  const rows r = parse_csv(o.out);
  // Field 1 is the value as the tool understood it, printed with a point whatever mark the input
  // used. Checking it first tells a misread number from a wrong decomposition.
  expect_column(r, 1, c.want);
  expect_column(r, 2, lib_ssapca(c.want, 2, 0));
}

// The first two cases hold the same text: with "," the field 1,234 is 1.234, with "." it is 1234.
// In the other two both marks occur, so 1.120,5 is 1120.5 and 1,234,567.5 is 1234567.5. A field
// without either mark, such as 963, reads the same under both.
INSTANTIATE_TEST_SUITE_P(
    Input, DecimalMark,
    ::testing::Values(decimal_case{"comma", "a;b\n1;1,234\n2;2,345\n3;4,567\n", ",", {1.234, 2.345, 4.567}},
                      decimal_case{"point", "a;b\n1;1,234\n2;2,345\n3;4,567\n", ".", {1234, 2345, 4567}},
                      decimal_case{"comma_with_groups", "a;b\n1;1.120,5\n2;1.160,25\n3;963\n", ",",
                                   {1120.5, 1160.25, 963}},
                      decimal_case{"point_with_groups", "a\tb\n1\t1,234,567.5\n2\t-2,000\n3\t7\n", ".",
                                   {1234567.5, -2000, 7}}),
    [](const auto &info) { return std::string(info.param.name); });

// One column of numbers with decimal commas in a file read as comma-separated.
TEST(Columns, OneColumnOfDecimalCommas) {
  const std::string path = write_file("one.csv", "x\n1120,5\n1160,25\n963,75\n");
  const outcome refused = run("ssapca -w 2 '" + path + "'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tovrel: " + path + ":2: 2 fields where the header has 1 (decimal commas? one column of "
                                              "such numbers reads with --decimal ,)\n");
  // With the comma as the decimal mark each line is a single field. The only column is the value,
  // so it is field 0 of the output.
  const outcome o = run("ssapca -w 2 --decimal , '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  expect_column(parse_csv(o.out), 0, {1120.5, 1160.25, 963.75});
}

// ---- output file and help ----

TEST(Output, FileHoldsWhatStandardOutputWould) {
  const std::string path = write_file("series.csv", csv_of(make_series(30)));
  const std::string dest = scratch_dir() + "/result.csv";
  // This outcome keeps its own copy of the output, so the second run may overwrite the files
  // behind it.
  const outcome to_stdout = run("components -w 6 '" + path + "'");
  const outcome to_file = run("components -w 6 -o '" + dest + "' '" + path + "'");
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  // With -o nothing may be written to standard output as well.
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file(dest), to_stdout.out);
}

TEST(Output, KeysThatNeedQuotesAreQuoted) {
  // The input is separated by semicolons and the output by commas, so "Jan, 1" needs its quotes in
  // the output. Quotes inside a field are doubled in both.
  const std::string path = write_file("quoted.csv", "when;x\n\"Jan, 1\";1.5\nFeb;2.5\n\"say \"\"hi\"\"\";4\n");
  // A window of 1 gives back the series, so the expected output can be written out by hand.
  const outcome o = run("ssapca -w 1 '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "when,x,component_0\n\"Jan, 1\",1.5,1.5\nFeb,2.5,2.5\n\"say \"\"hi\"\"\",4,4\n");
}

// The parameter is the name of a command; its help must begin with a usage line for that very
// command.
class Help : public ::testing::TestWithParam<const char *> {};

TEST_P(Help, ShowsOptionsAndDefaults) {
  const outcome o = run(std::string(GetParam()) + " --help");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind(std::string("Usage: tovrel ") + GetParam(), 0), 0u) << o.out;
  EXPECT_NE(o.out.find("--window"), std::string::npos);
  // The expected text stops before the noun because the default window is half the series for some
  // commands and half the length for rolling.
  EXPECT_NE(o.out.find("(default: half the"), std::string::npos);
  EXPECT_NE(o.out.find("--skip-missing"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, Help, ::testing::Values("ssapca", "fastsingular", "components", "rolling"));

// ---- rolling ----

// The last value of the decomposition of every trailing stretch, computed
// here one call at a time.
column rolling_reference(const column &s, int length, int window, int a, int b, bool sum) {
  // Rows before the first full stretch keep NaN. The test passes length - 1 as `skip_first`, so
  // those rows are compared with empty fields and not with this NaN.
  column want(s.size(), std::nan(""));
  column out(length);
  // The stretch that ends at t starts length - 1 values earlier. For length 40 the first one is t
  // = 39, beginning at index 0, and only out[39] is kept.
  for (std::size_t t = length - 1; t < s.size(); ++t) {
    const double *begin = s.data() + t - (length - 1);
    if (sum)
      fastsingular(begin, length, window, a, b + 1, out.data());
    else
      ssapca(begin, length, window, a, out.data());
    want[t] = out[length - 1];
  }
  return want;
}

// `args` and the numbers after `column` describe the same computation twice, once for the tool and
// once for rolling_reference, and must be kept in step. `a` and `b` are both included, and `b`
// counts only when `sum` is set.
struct rolling_case {
  const char *name;
  int n;
  const char *args;
  const char *column;
  int length, window, a, b;
  bool sum;
};

class Rolling : public ::testing::TestWithParam<rolling_case> {};

TEST_P(Rolling, LastValuesOfTrailingStretches) {
  const rolling_case &c = GetParam();
  // The length also serves as the seed, so the cases differ in their noise.
  const column s = make_series(c.n, static_cast<unsigned>(c.n));
  const std::string path = write_file("long.csv", csv_of(s));
  const outcome o = run(std::string("rolling ") + c.args + " '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");  // no bar: standard error is not a terminal
  const rows r = parse_csv(o.out);
  EXPECT_EQ(r[0], (std::vector<std::string>{"year", "x", c.column}));
  expect_column(r, 2, rolling_reference(s, c.length, c.window, c.a, c.b, c.sum), c.length - 1);
}

// In the second case no window is given, and half the length of 30 gives 15. In the last the
// length equals the series, so there is one stretch: 24 rows stay empty and only the last one has
// a result.
INSTANTIATE_TEST_SUITE_P(
    Commands, Rolling,
    ::testing::Values(
        rolling_case{"one_component", 150, "--length 40 -w 10 -c 1", "rolling_component_1", 40, 10, 1, 1, false},
        rolling_case{"sum_default_window", 90, "-l 30 -c 0-2 -j 3", "rolling_sum_0-2", 30, 15, 0, 2, true},
        rolling_case{"whole_series", 25, "-l 25 -w 5 -c 2", "rolling_component_2", 25, 5, 2, 2, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RollingThreads, OneAndFourGiveTheSameOutput) {
  const std::string path = write_file("long.csv", csv_of(make_series(200, 4242u)));
  const outcome one = run("rolling --length 60 -w 12 -c 0-1 --threads 1 '" + path + "'");
  const outcome four = run("rolling --length 60 -w 12 -c 0-1 --threads 4 '" + path + "'");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  // The whole text is compared, so the order of the rows and each digit must be independent of the
  // number of threads.
  EXPECT_EQ(one.out, four.out);
}

}  // namespace

// tovrel forecast / gapfill / groups (built with the analysis library).
namespace {

// OpenBLAS's own threads are invisible to ThreadSanitizer (and only slow
// down these small decompositions): the tool runs with one.
bool have_analysis_command(const char *name) {
  // The tool inherits the environment of this process, so the variable has to be set before the
  // run below. It stays set for the tests that follow.
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  // A tool built without the command exits with a status other than 0, and the calling test is
  // then skipped.
  return run(std::string(name) + " --help").status == 0;
}

// Two sines: rank 4, continued exactly; every 9th value empty for gapfill.
double two_sines(double t) { return 5.0 + 3.0 * std::sin(t * 2 * M_PI / 12.0) + std::sin(t * 2 * M_PI / 7.5 + 1); }

TEST(Forecasting, ForecastGapfillAndGroupsOfANoiselessSeries) {
  if (!have_analysis_command("forecast")) GTEST_SKIP() << "the tool is built without the analysis library";
  // The constant takes one component and each of the two sines takes two, so the groups 0-4 used
  // below cover the whole series.
  column s(240);
  for (int t = 0; t < 240; ++t) s[t] = two_sines(t);
  const std::string path = write_file("sines.csv", csv_of(s));
  for (const char *method : {"recurrent", "vector"}) {
    const outcome o = run(std::string("forecast -w 60 -g 0-4 -s 12 --method ") + method + " " + path);
    ASSERT_EQ(o.status, 0) << o.err;
    const rows r = parse_csv(o.out);
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"step", "forecast"}));
    // The series ends at t = 239, so step k is compared with the formula at 239 + k, a value the
    // tool was not given.
    for (int k = 1; k <= 12; ++k) EXPECT_NEAR(std::stod(r[k][1]), two_sines(239 + k), 1e-9) << method << " " << k;
  }
  // The bounds come from a random resampling, so only the status and the two added columns are
  // checked.
  const outcome band = run("forecast -w 60 -g 0-4 -s 3 --interval 0.9 --bootstrap 20 --prediction " + path);
  ASSERT_EQ(band.status, 0) << band.err;
  EXPECT_EQ(parse_csv(band.out)[0], (std::vector<std::string>{"step", "forecast", "lower", "upper"}));

  std::string holed = "year,x\n";
  // The gaps are at t = 4, 13, ..., 238, which makes 27 of them, the number the message must give.
  for (int t = 0; t < 240; ++t) holed += std::to_string(1900 + t) + "," + (t % 9 == 4 ? "" : shortest(s[t])) + "\n";
  const outcome g = run("gapfill -w 60 -g 0-4 --tolerance 1e-12 " + write_file("holed.csv", holed));
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_NE(g.err.find("27 missing values filled in"), std::string::npos) << g.err;
  const rows f = parse_csv(g.out);
  ASSERT_EQ(f.size(), 241u);
  EXPECT_EQ(f[0], (std::vector<std::string>{"year", "x", "filled"}));
  // Every row is compared, so the values that were present must come through as well as the filled
  // ones.
  for (int t = 0; t < 240; ++t) EXPECT_NEAR(std::stod(f[t + 1][2]), s[t], 1e-6) << t;
  // Row 5 is t = 4, the first gap. The original column must keep it empty, so that a filled value
  // can be told from a given one.
  EXPECT_EQ(f[5][1], "");

  const outcome gr = run("groups -w 60 " + path);
  ASSERT_EQ(gr.status, 0) << gr.err;
  const rows k = parse_csv(gr.out);
  // The header, the trend, two harmonics and the noise. The sine of period 12 has three times the
  // amplitude of the other, so it comes first, as components 1 and 2.
  ASSERT_EQ(k.size(), 5u);
  EXPECT_EQ(k[0], (std::vector<std::string>{"group", "kind", "period", "components"}));
  EXPECT_EQ(k[1], (std::vector<std::string>{"0", "trend", "", "0"}));
  EXPECT_EQ(k[2][1], "harmonic");
  EXPECT_NEAR(std::stod(k[2][2]), 12.0, 0.3);
  EXPECT_EQ(k[2][3], "1-2");
  EXPECT_EQ(k[4][1], "noise");
}

TEST(Forecasting, WrongCommandLinesExitWithTwo) {
  if (!have_analysis_command("forecast")) GTEST_SKIP() << "the tool is built without the analysis library";
  const std::string path = write_file("short.csv", csv_of(make_series(60)));
  // Groups that are malformed, run backwards or repeat a component, and values out of range, are
  // all errors of the command line itself.
  for (const char *args : {"forecast -g 0-x", "forecast -g 3-1", "forecast -g 1,1", "forecast --method linear",
                           "forecast --interval 1.5", "forecast -s 0", "groups --method kmeans", "gapfill --bogus"}) {
    const outcome o = run(std::string(args) + " " + path);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_NE(o.err.find("tovrel"), std::string::npos) << args << ": " << o.err;
  }
  // This list is well formed, but 60 values with a window of 59 have only 60 - 59 + 1 = 2 lagged
  // vectors and so at most two components. That counts as an error of the data, with status 1.
  const outcome bad = run("forecast -w 59 -g 0-70 " + path);
  EXPECT_EQ(bad.status, 1) << bad.err;
}

}  // namespace
