// tovrel decompose, reconstruct and wcor, run as a user runs them, against
// the analysis library called directly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tovrel_analysis.h"

namespace {

using table = std::vector<std::vector<std::string>>;

// One finished run of the tool. `rows` is `out` split by split_csv, so rows[0] is the header line
// and data row t is rows[t + 1]. `status` is -1 when the shell did not exit normally.
struct result {
  int status;
  table rows;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a wrong path shows up later as a
// failed comparison, not as an error here.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at every comma and knows nothing of quotes, so it fits only text without quoted commas.
// "a,,b" gives three fields with an empty one in the middle, and a trailing comma gives an empty
// last field.
table split_csv(const std::string &text) {
  table t;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    t.emplace_back();
    std::size_t pos = 0;
    for (std::size_t c; (c = line.find(',', pos)) != std::string::npos; pos = c + 1) t.back().push_back(line.substr(pos, c - pos));
    t.back().push_back(line.substr(pos));
  }
  return t;
}

// Runs `tovrel ARGS` (shell words) with the bundled data folder as the
// working directory.
result tool(const std::string &args) {
  // The process id keeps test processes that run at the same time apart. Within one process each
  // call uses the same two names, so the files are read and removed before the next call.
  const std::string base = ::testing::TempDir() + "analysis_cli_" + std::to_string(::getpid());
  // `args` stays unquoted so that the shell splits it and honours quotes inside it. The
  // redirections are opened after the cd, so `base` has to be an absolute path for slurp to find
  // the same files.
  const std::string cmd = std::string("cd '") + TOVREL_DATA_DIR + "' && '" + TOVREL_TOOL + "' " + args + " >'" +
                          base + ".out' 2>'" + base + ".err' </dev/null";
  // std::system returns a wait status, not the exit code, so it has to be unpacked before it can
  // be compared with 1 or 2.
  const int rc = std::system(cmd.c_str());
  result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {}, slurp(base + ".out"), slurp(base + ".err")};
  r.rows = split_csv(r.out);
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return r;
}

// Takes the second field of each line that starts with a digit. That drops the header, quoted text
// and empty fields, but also a value such as -1.5, so it suits only data files without negative
// values.
std::vector<double> column(const std::string &file) {
  std::vector<double> x;
  for (const auto &row : split_csv(slurp(std::string(TOVREL_DATA_DIR) + "/" + file)))
    if (row.size() > 1 && !row[1].empty() && row[1][0] != '"' && std::isdigit(static_cast<unsigned char>(row[1][0])))
      x.push_back(std::strtod(row[1].c_str(), nullptr));
  return x;
}

// A field is a number printed at full precision (the shortest text that
// reads back), within rounding of the library's value in this process: the
// library gives the same results to rounding, not to the bit, in another
// process (BLAS kernels and the placement of buffers change some sums).
void expect_value(const std::string &field, double want, double scale, const std::string &where) {
  // Three checks: the whole field parses, it is the shortest text of its number ("0.10" would
  // print back as "0.1" and fail), and it is near `want`. `scale` is the size of the numbers
  // behind the result, not of the result itself: with 200 the tolerance is about 2.8e-12.
  double got = 0;
  const auto r = std::from_chars(field.data(), field.data() + field.size(), got);
  ASSERT_TRUE(r.ec == std::errc() && r.ptr == field.data() + field.size()) << where << ": '" << field << "'";
  char text[64];
  EXPECT_EQ(std::string(text, std::to_chars(text, text + sizeof text, got).ptr), field) << where;
  EXPECT_NEAR(got, want, 64 * 2.2e-16 * scale) << where;
}

// Owns one library decomposition for the length of a test. It must not be copied, since both
// copies would destroy the same handle. The constructor uses EXPECT because the fatal ASSERT
// macros return from the function, which a constructor does not allow.
struct library {
  tovrel_ssa *h = nullptr;
  library(const std::vector<double> &x, std::size_t L, std::size_t rank) {
    tovrel_options o;
    tovrel_options_init(&o);
    o.rank = rank;
    EXPECT_EQ(tovrel_ssa_create(x.data(), x.size(), L, &o, &h, nullptr), TOVREL_OK);
  }
  ~library() { tovrel_ssa_destroy(h); }
};

TEST(Decompose, SpectrumOfSunspots) {
  const auto x = column("sunspots.csv");
  const result r = tool("decompose -w 24 sunspots.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no bar: standard error is not a terminal
  library lib(x, 24, 0);
  // With rank 0 above, the decomposition holds all 24 triples of window 24, which the loop below
  // relies on when it indexes `sigma`.
  const double *sigma = tovrel_ssa_singular_values(lib.h), norm2 = tovrel_ssa_norm2(lib.h);
  ASSERT_EQ(r.rows.size(), 25u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"triple", "singular_value", "eigenvalue", "share", "cumulative_share"}));
  double total = 0;
  for (std::size_t i = 0; i < 24; ++i) {
    const auto &row = r.rows[i + 1];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], std::to_string(i));
    // A small singular value carries rounding errors in proportion to the largest one, so the
    // tolerance follows sigma[0], and its square for the eigenvalues.
    expect_value(row[1], sigma[i], sigma[0], "sigma " + row[0]);
    expect_value(row[2], sigma[i] * sigma[i], sigma[0] * sigma[0], "eigenvalue " + row[0]);
    expect_value(row[3], sigma[i] * sigma[i] / norm2, 1.0, "share " + row[0]);
    total += sigma[i] * sigma[i] / norm2;
    expect_value(row[4], total, 1.0, "cumulative " + row[0]);
  }
  // The shares add up to 1 only because no triple is left out.
  EXPECT_NEAR(total, 1.0, 1e-12);
  // The long spellings of the options, with and without "=", are covered here. Three triples and
  // the header make four rows.
  const result part = tool("decompose --window=24 --rank 3 sunspots.csv");
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_EQ(part.rows.size(), 4u);
}

TEST(Reconstruct, NamedAndUnnamedGroups) {
  const auto x = column("sunspots.csv");
  // The blanks after the semicolons must not end up in the names, and the group without a name is
  // called by its own text, "3-5".
  const result r = tool("reconstruct -w 24 --groups 'trend=0; cycle=1,2; 3-5' sunspots.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.rows.size(), x.size() + 1);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"YEAR", "SUNACTIVITY", "trend", "cycle", "3-5"}));
  EXPECT_EQ(r.rows[1][0], "1700");
  library lib(x, 24, 6);
  // `ind` is one flat list that `sizes` cuts into groups: 1, 2 and 3 entries give {0}, {1, 2} and
  // {3, 4, 5}. The highest triple is 5, hence rank 6 above.
  const std::vector<std::size_t> ind = {0, 1, 2, 3, 4, 5}, sizes = {1, 2, 3};
  std::vector<double> rec(3 * x.size());
  ASSERT_EQ(tovrel_ssa_reconstruct(lib.h, ind.data(), sizes.data(), 3, rec.data(), nullptr), TOVREL_OK);
  // `rec` holds one whole series after the other, so group g at time t is at g * x.size() + t. In
  // the output the groups start at field 2, after the key and the value.
  for (std::size_t t = 0; t < x.size(); ++t)
    for (std::size_t g = 0; g < 3; ++g)
      expect_value(r.rows[t + 1][2 + g], rec[g * x.size() + t], 200.0, "row " + std::to_string(t));
}

TEST(Reconstruct, MissingRowsStayWithEmptyResults) {
  const result r = tool("reconstruct -w 52 --skip-missing -g 0 co2.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = slurp(std::string(TOVREL_DATA_DIR) + "/co2.csv");
  std::size_t empty = 0, lines = 0;
  for (const auto &row : r.rows) {
    ++lines;
    // The header has a name in field 1, so it is not counted as a row without a value.
    if (row.size() == 3 && row[1].empty()) {
      EXPECT_EQ(row[2], "");
      ++empty;
    }
  }
  // Both sides are split the same way and both include the header, so equality means that no row
  // was dropped.
  EXPECT_EQ(lines, split_csv(data).size());
  EXPECT_EQ(empty, 59u);  // the rows of co2.csv without a value
}

TEST(Wcor, MatchesTheLibrary) {
  const auto x = column("sunspots.csv");
  const result r = tool("wcor -w 24 -g 'a=0;b=1,2;3-4' sunspots.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"group", "a", "b", "3-4"}));
  library lib(x, 24, 5);
  // The sizes 1, 2 and 2 give {0}, {1, 2} and {3, 4}, the groups of the command line. The matrix
  // of the three groups is read as w[i + j * 3].
  const std::vector<std::size_t> ind = {0, 1, 2, 3, 4}, sizes = {1, 2, 2};
  std::vector<double> w(9);
  ASSERT_EQ(tovrel_ssa_wcorr(lib.h, ind.data(), sizes.data(), 3, w.data(), nullptr), TOVREL_OK);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) expect_value(r.rows[i + 1][j + 1], w[i + j * 3], 1.0, "w");
  // Without groups each triple stands alone under its number, so rank 4 gives the columns 0 to 3
  // and four rows below the header.
  const result elementary = tool("wcor -w 24 -r 4 sunspots.csv");
  ASSERT_EQ(elementary.status, 0) << elementary.err;
  EXPECT_EQ(elementary.rows.size(), 5u);
  EXPECT_EQ(elementary.rows[0].back(), "3");
}

// A command line the tool must turn down, its exit status, and a piece of text that standard error
// must contain.
struct refusal {
  const char *args;
  int status;
  const char *mentions;
};

class Refuses : public ::testing::TestWithParam<refusal> {};

TEST_P(Refuses, WithStatusAndMessage) {
  const result r = tool(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(GetParam().mentions), std::string::npos) << r.err;
}

// Status 2 is for a command line that is wrong in itself, 1 for a file or data that does not fit.
// Window 24 has the triples 0 to 23, so 'x=24' is one too far. The last case is refused because
// co2.csv has rows without a value and --skip-missing is not given. Cases are named by position
// because the arguments hold characters a test name may not have, so inserting one renames those
// after it.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, Refuses,
    ::testing::Values(refusal{"reconstruct -w 24 sunspots.csv", 2, "needs --groups"},
                      refusal{"reconstruct -w 24 -g '1-' sunspots.csv", 2, "whole number"},
                      refusal{"reconstruct -w 24 -g '5-2' sunspots.csv", 2, "backwards"},
                      refusal{"reconstruct -w 24 -g 'x=' sunspots.csv", 2, "names no triples"},
                      refusal{"reconstruct -w 24 -g '=1' sunspots.csv", 2, "empty name"},
                      refusal{"reconstruct -w 24 -g 'x=24' sunspots.csv", 2, "triple 24 does not exist"},
                      refusal{"wcor -w 24 --rank 99 sunspots.csv", 2, "--rank 99"},
                      refusal{"decompose -w 24 --rank 25 sunspots.csv", 2, "--rank 25"},
                      refusal{"decompose -w 1 sunspots.csv", 2, "at least 2"},
                      refusal{"decompose -w 309 sunspots.csv", 1, "window 309"},
                      refusal{"decompose -w 24 --method fast sunspots.csv", 2, "--method"},
                      refusal{"decompose -w 24 --bogus sunspots.csv", 2, "unknown option"},
                      refusal{"decompose -w 24 no-such-file.csv", 1, "no-such-file.csv"},
                      refusal{"decompose -w 24 co2.csv", 1, "co2.csv"}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
