#include "table.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace tovrel_cli {
namespace {

// Enough rows to tell a header from data and a delimiter from a stray comma.
constexpr std::size_t sample_rows = 50;

std::string trim(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits on `d` outside double quotes; a quoted field may hold the delimiter,
// and "" inside quotes is one quote.
std::vector<std::string> split_delimited(const std::string &line, char d) {
  std::vector<std::string> fields;
  std::string cur;
  bool inquote = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inquote) {
      if (c != '"') {
        cur += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        inquote = false;
      }
    } else if (c == '"' && trim(cur).empty()) {
      inquote = true;
      cur.clear();
    } else if (c == d) {
      fields.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  fields.push_back(trim(cur));
  return fields;
}

std::vector<std::string> split_blanks(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) {
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    fields.push_back(f);
  }
  return fields;
}

std::size_t count_outside_quotes(const std::string &line, char d) {
  std::size_t count = 0;
  bool inquote = false;
  for (char c : line) {
    if (c == '"') inquote = !inquote;
    else if (c == d && !inquote) ++count;
  }
  return count;
}

// The first of tab, semicolon and comma that every sampled line holds;
// otherwise runs of blanks.
char detect_delimiter(const std::vector<std::string> &lines) {
  const std::size_t m = std::min(lines.size(), sample_rows);
  for (char d : {'\t', ';', ','}) {
    bool everywhere = m > 0;
    for (std::size_t i = 0; i < m && everywhere; ++i) everywhere = count_outside_quotes(lines[i], d) > 0;
    if (everywhere) return d;
  }
  return ' ';
}

bool numeric_like(const std::string &field) {
  double v;
  const field_kind k = read_number(field, v);
  return k == field_kind::number || k == field_kind::not_finite;
}

// A first row is a header when none of its fields is a number and at least
// one of its columns holds numbers in most of the rows below it.
bool looks_like_header(const std::vector<std::vector<std::string>> &rows) {
  if (rows.empty()) return false;
  const auto &first = rows[0];
  for (const auto &f : first)
    if (!f.empty() && numeric_like(f)) return false;
  if (rows.size() == 1) return true;
  const std::size_t m = std::min(rows.size(), sample_rows + 1);
  for (std::size_t j = 0; j < first.size(); ++j) {
    if (first[j].empty()) continue;
    std::size_t numbers = 0;
    for (std::size_t i = 1; i < m; ++i)
      if (j < rows[i].size() && numeric_like(rows[i][j])) ++numbers;
    if (2 * numbers > m - 1) return true;
  }
  return false;
}

std::string column_label(const table &t, std::size_t j) {
  std::string s = "column " + std::to_string(j + 1);
  if (t.header && j < t.names.size() && !t.names[j].empty()) s += " (" + t.names[j] + ")";
  return s;
}

// The header's names, or without a header the fields of the first row.
std::string column_list(const table &t) {
  const auto &names = t.header || t.rows.empty() ? t.names : t.rows.front();
  std::string s = t.header ? "columns: " : "first row: ";
  for (std::size_t j = 0; j < names.size(); ++j) s += (j ? ", " : "") + names[j];
  return s;
}

bool same_ignoring_case(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A column named by header name (exact, then ignoring case) or number from 1.
std::size_t find_column(const table &t, const std::string &want, const char *what) {
  if (t.header) {
    for (std::size_t j = 0; j < t.names.size(); ++j)
      if (t.names[j] == want) return j;
    for (std::size_t j = 0; j < t.names.size(); ++j)
      if (same_ignoring_case(t.names[j], want)) return j;
  }
  std::size_t number = 0;
  const auto r = std::from_chars(want.data(), want.data() + want.size(), number);
  if (r.ec == std::errc() && r.ptr == want.data() + want.size() && number >= 1 && number <= t.columns)
    return number - 1;
  throw failure{1, t.name + ": no " + what + " column '" + want + "' (" + column_list(t) + ")"};
}

// A column holds numbers when at least half of its non-empty fields are numbers.
bool numeric_column(const table &t, std::size_t j) {
  std::size_t numbers = 0, others = 0;
  for (const auto &row : t.rows) {
    if (j >= row.size() || row[j].empty()) continue;
    double v;
    if (read_number(row[j], v) == field_kind::number) ++numbers;
    else ++others;
  }
  return numbers > 0 && numbers >= others;
}

}  // namespace

source read_source(const std::string &path) {
  source s;
  if (path == "-") {
    s.name = "<stdin>";
    std::ostringstream buf;
    buf << std::cin.rdbuf();
    s.text = buf.str();
    return s;
  }
  s.name = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure{1, "cannot read " + path + ": " + std::strerror(errno)};
  s.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw failure{1, "cannot read " + path + ": " + std::strerror(errno)};
  return s;
}

field_kind read_number(const std::string &field, double &value) {
  if (field.empty()) return field_kind::empty;
  const char *b = field.data(), *e = field.data() + field.size();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, e, value);
  if (r.ec == std::errc::result_out_of_range) return field_kind::not_finite;
  if (r.ec != std::errc() || r.ptr != e || b == e) return field_kind::not_a_number;
  return std::isfinite(value) ? field_kind::number : field_kind::not_finite;
}

table parse_table(const source &src) {
  table t;
  t.name = src.name;
  std::vector<std::string> lines;
  std::vector<long> numbers;
  std::size_t pos = 0;
  long lineno = 0;
  const std::string &text = src.text;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    lines.push_back(std::move(line));
    numbers.push_back(lineno);
  }
  t.delimiter = detect_delimiter(lines);
  for (const auto &line : lines)
    t.rows.push_back(t.delimiter == ' ' ? split_blanks(line) : split_delimited(line, t.delimiter));
  t.lines = std::move(numbers);
  if (looks_like_header(t.rows)) {
    t.header = true;
    t.names = std::move(t.rows.front());
    t.rows.erase(t.rows.begin());
    t.lines.erase(t.lines.begin());
  }
  t.columns = t.names.size();
  for (const auto &row : t.rows) t.columns = std::max(t.columns, row.size());
  return t;
}

series_data extract_series(const table &t, const column_choice &choice, bool skip_missing) {
  if (t.rows.empty()) throw failure{1, t.name + ": no data rows"};
  std::size_t vcol = 0;
  if (!choice.value.empty()) {
    vcol = find_column(t, choice.value, "value");
  } else {
    bool found = false;
    for (std::size_t j = t.columns; j-- > 0;)
      if (numeric_column(t, j)) {
        vcol = j;
        found = true;
        break;
      }
    if (!found) throw failure{1, t.name + ": no numeric column (" + column_list(t) + ")"};
  }
  bool haskey = false;
  std::size_t kcol = 0;
  if (!choice.no_key) {
    if (!choice.key.empty()) {
      kcol = find_column(t, choice.key, "key");
      haskey = true;
    } else {
      haskey = t.columns > 1 && vcol != 0;
    }
  }

  series_data d;
  const auto name_of = [&](std::size_t j, const char *fallback) {
    return t.header && j < t.names.size() && !t.names[j].empty() ? t.names[j] : std::string(fallback);
  };
  d.value_name = name_of(vcol, "value");
  if (haskey) d.key_name = name_of(kcol, "key");
  const std::size_t n = t.rows.size();
  d.values.resize(n, 0.0);
  d.present.resize(n, false);
  if (haskey) d.keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &row = t.rows[i];
    if (haskey && kcol < row.size()) d.keys[i] = row[kcol];
    const std::string field = vcol < row.size() ? row[vcol] : std::string();
    double v = 0.0;
    const field_kind k = read_number(field, v);
    if (k == field_kind::number) {
      d.values[i] = v;
      d.present[i] = true;
      d.series.push_back(v);
      continue;
    }
    if (skip_missing) continue;
    std::string what;
    switch (k) {
      case field_kind::empty: what = vcol < row.size() ? "empty field" : "no field"; break;
      case field_kind::not_finite: what = "'" + field + "' is not a finite number"; break;
      default: what = "'" + field + "' is not a number"; break;
    }
    throw failure{1, t.name + ":" + std::to_string(t.lines[i]) + ": " + column_label(t, vcol) + ": " + what +
                         " (--skip-missing leaves such rows out)"};
  }
  if (d.series.empty()) throw failure{1, t.name + ": " + column_label(t, vcol) + " holds no numbers"};
  return d;
}

}  // namespace tovrel_cli
