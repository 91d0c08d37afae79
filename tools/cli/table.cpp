#include "table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

bool digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Occurrences of the delimiter d outside double quotes. With a decimal
// comma, a comma between two digits belongs to a number.
std::size_t count_delimiters(const std::string &line, char d, char decimal) {
  std::size_t count = 0;
  bool inquote = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      inquote = !inquote;
    } else if (c == d && !inquote) {
      if (d == ',' && decimal == ',' && i > 0 && i + 1 < line.size() && digit(line[i - 1]) && digit(line[i + 1]))
        continue;
      ++count;
    }
  }
  return count;
}

// Every comma outside quotes sits between digits, and blanks separate
// words: "1871 1120,5" is blank-separated with a decimal comma.
bool blanks_with_decimal_commas(const std::string &line) {
  bool inquote = false, blank_inside = false;
  const std::string t = trim(line);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') inquote = !inquote;
    if (inquote) continue;
    if (c == ',' && !(i > 0 && i + 1 < t.size() && digit(t[i - 1]) && digit(t[i + 1]))) return false;
    if (c == ' ' || c == '\t') blank_inside = true;
  }
  return blank_inside;
}

// The first of tab, semicolon and comma that more than half of the sampled
// lines hold (a short or truncated row does not change it); otherwise runs
// of blanks.
char detect_delimiter(const std::vector<std::string> &lines, char decimal) {
  const std::size_t m = std::min(lines.size(), sample_rows);
  for (char d : {'\t', ';', ','}) {
    std::size_t holding = 0, decimal_commas = 0;
    for (std::size_t i = 0; i < m; ++i) {
      holding += count_delimiters(lines[i], d, decimal) > 0 ? 1 : 0;
      decimal_commas += d == ',' && decimal != '.' && blanks_with_decimal_commas(lines[i]) ? 1 : 0;
    }
    if (2 * holding > m && !(2 * decimal_commas > m)) return d;
  }
  return ' ';
}

// "1120,5", "-,5", "3,25e4": a number written with a decimal comma.
bool comma_number(const std::string &f, std::size_t &after) {
  std::size_t i = f.size() && (f[0] == '+' || f[0] == '-') ? 1 : 0, before = 0;
  while (i < f.size() && digit(f[i])) ++i, ++before;
  if (i >= f.size() || f[i] != ',') return false;
  ++i;
  after = 0;
  while (i < f.size() && digit(f[i])) ++i, ++after;
  if (before + after == 0) return false;
  if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
    ++i;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
    const std::size_t e = i;
    while (i < f.size() && digit(f[i])) ++i;
    if (i == e) return false;
    after = 0;  // an exponent is no thousands grouping
  }
  return i == f.size();
}

// The decimal mark of the numbers: ',' when fields such as 1120,5 appear and
// none such as 1120.5; refused when every such field could also be a
// thousands grouping (1,234). A comma-separated file keeps '.'.
char detect_decimal(const std::vector<std::vector<std::string>> &rows, const std::vector<long> &lines, char delimiter,
                    const std::string &name) {
  if (delimiter == ',') return '.';
  std::size_t commas = 0, groupings = 0, dots = 0, example = 0;
  const std::size_t m = std::min<std::size_t>(rows.size(), 20 * sample_rows);
  for (std::size_t i = 0; i < m; ++i)
    for (const auto &f : rows[i]) {
      std::size_t after = 0;
      double v;
      if (comma_number(f, after)) {
        if (!commas++) example = i;
        const std::size_t before = f.find(',') - (f[0] == '+' || f[0] == '-' ? 1 : 0);
        groupings += after == 3 && before >= 1 && before <= 3 ? 1 : 0;
      } else if (f.find('.') != std::string::npos && read_number(f, v) == field_kind::number) {
        ++dots;
      }
    }
  if (!commas || dots) return '.';
  if (groupings == commas) {
    const auto &row = rows[example];
    std::string field;
    for (const auto &f : row)
      if (std::size_t after; field.empty() && comma_number(f, after)) field = f;
    throw failure{1, name + ":" + std::to_string(lines[example]) + ": '" + excerpt(field) +
                         "' may have a decimal comma or a thousands comma: say --decimal , (1,234 is 1.234) or "
                         "--decimal . (1,234 is 1234)"};
  }
  return ',';
}

enum class shape { number, missing, word, coded };

// What a field looks like: a number, a missing-value mark, a word (no
// digits) or a code with digits (a date, an identifier, 1.120,5).
shape shape_of(const std::string &f, char decimal) {
  if (f.empty()) return shape::missing;
  double v;
  const field_kind k = read_number(f, v, decimal);
  if (k == field_kind::number || k == field_kind::not_finite) return shape::number;
  const std::string l = lower(f);
  for (const char *mark : {"na", "n/a", "null", "none", "-", "?", "."})
    if (l == mark) return shape::missing;
  for (char c : f)
    if (digit(c)) return shape::coded;
  return shape::word;
}

// The first row is a header when one of its fields that is not a number
// differs in shape from most fields below it ("month" over numbers, "date"
// over dates); a row of numbers is data. A single row is a header when none
// of its fields is a number.
bool looks_like_header(const std::vector<std::vector<std::string>> &rows, char decimal) {
  if (rows.empty()) return false;
  const auto &first = rows[0];
  if (rows.size() == 1) {
    for (const auto &f : first)
      if (shape_of(f, decimal) == shape::number) return false;
    return true;
  }
  const std::size_t m = std::min(rows.size(), sample_rows + 1);
  for (std::size_t j = 0; j < first.size(); ++j) {
    const shape head = shape_of(first[j], decimal);
    if (head == shape::number || head == shape::missing) continue;
    std::size_t counts[4] = {}, present = 0;
    for (std::size_t i = 1; i < m; ++i) {
      if (j >= rows[i].size()) continue;
      const shape s = shape_of(rows[i][j], decimal);
      if (s == shape::missing) continue;
      ++counts[static_cast<int>(s)];
      ++present;
    }
    for (int k = 0; k < 4; ++k)
      if (k != static_cast<int>(head) && 2 * counts[k] > present) return true;
  }
  return false;
}

// Fields after the last non-empty one do not count (a trailing delimiter).
std::size_t used_fields(const std::vector<std::string> &row) {
  std::size_t k = row.size();
  while (k > 0 && row[k - 1].empty()) --k;
  return k;
}

// No row may hold more fields than the header, or without one than most
// rows: the extra field would shift the columns.
void check_widths(const table &t) {
  std::size_t expected = t.names.size();
  if (!t.header) {
    std::vector<std::size_t> seen(1, 0);
    const std::size_t m = std::min(t.rows.size(), sample_rows);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = used_fields(t.rows[i]);
      if (k >= seen.size()) seen.resize(k + 1, 0);
      ++seen[k];
    }
    expected = static_cast<std::size_t>(std::max_element(seen.begin(), seen.end()) - seen.begin());
  }
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const std::size_t k = used_fields(t.rows[i]);
    if (k <= expected) continue;
    std::string why = t.delimiter != ',' ? " (a delimiter inside a field? put the field in double quotes)"
                      : expected == 1 ? " (decimal commas? one column of such numbers reads with --decimal ,)"
                                      : " (decimal commas in a comma-separated file? put such numbers in quotes, or "
                                        "separate the fields with ';')";
    throw failure{1, t.name + ":" + std::to_string(t.lines[i]) + ": " + std::to_string(k) + " fields where " +
                         (t.header ? "the header has " : "most rows have ") + std::to_string(expected) + why};
  }
}

// The first byte that text never holds (NUL or another control character),
// or npos.
std::size_t binary_byte(const std::string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f) return i;
  }
  return std::string::npos;
}

// "sep=;" (as spreadsheets write it, perhaps in quotes): the delimiter.
bool separator_line(const std::string &line, char &d) {
  std::string t = trim(line);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (t.size() != 5 || lower(t.substr(0, 4)) != "sep=") return false;
  d = t[4];
  return true;
}

std::string column_label(const table &t, std::size_t j) {
  std::string s = "column " + std::to_string(j + 1);
  if (t.header && j < t.names.size() && !t.names[j].empty()) s += " (" + excerpt(t.names[j]) + ")";
  return s;
}

// The header's names, or without a header the fields of the first row.
std::string column_list(const table &t) {
  const auto &names = t.header || t.rows.empty() ? t.names : t.rows.front();
  std::string s = t.header ? "columns: " : "first row: ";
  const std::size_t shown = std::min<std::size_t>(names.size(), 12);
  for (std::size_t j = 0; j < shown; ++j) s += (j ? ", " : "") + excerpt(names[j]);
  if (shown < names.size()) s += ", ... (" + std::to_string(names.size()) + " in all)";
  return s;
}

bool same_ignoring_case(const std::string &a, const std::string &b) { return lower(a) == lower(b); }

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
  throw failure{1, t.name + ": no " + what + " column '" + excerpt(want) + "' (" + column_list(t) + ")"};
}

// A column holds numbers when at least half of its non-empty fields are
// numbers (an infinite or NaN one counts: the column is still the values,
// and that row an error).
bool numeric_column(const table &t, std::size_t j) {
  std::size_t numbers = 0, others = 0;
  for (const auto &row : t.rows) {
    if (j >= row.size() || row[j].empty()) continue;
    double v;
    const field_kind k = read_number(row[j], v, t.decimal);
    if (k == field_kind::number || k == field_kind::not_finite) ++numbers;
    else ++others;
  }
  return numbers > 0 && numbers >= others;
}

// Digits with separators or blanks between them, perhaps a sign before and
// a percent sign after: meant as a number, though it does not read as one
// (a date such as 2024-01-12 is not).
bool numberish(const std::string &f) {
  std::size_t b = f.size() && (f[0] == '+' || f[0] == '-') ? 1 : 0, e = f.size();
  if (e > b && f[e - 1] == '%') --e;
  bool digits = false;
  for (std::size_t i = b; i < e; ++i) {
    if (digit(f[i])) digits = true;
    else if ((f[i] == 'e' || f[i] == 'E') && i > b && digit(f[i - 1])) continue;
    else if (!std::strchr(".,' ", f[i])) return false;
  }
  return digits;
}

// The first field of column j that looks like a number but does not read,
// when most of the column looks so; -1 otherwise.
long unreadable_numbers(const table &t, std::size_t j) {
  std::size_t like = 0, present = 0;
  long first = -1;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    if (j >= t.rows[i].size() || t.rows[i][j].empty()) continue;
    ++present;
    double v;
    if (numberish(t.rows[i][j])) {
      ++like;
      if (first < 0 && read_number(t.rows[i][j], v, t.decimal) != field_kind::number) first = static_cast<long>(i);
    }
  }
  return 2 * like > present ? first : -1;
}

// 1,234,567.5 (or 1.234.567,5 with a decimal comma): groups of three
// digits after the first one to three, then perhaps the decimal part.
bool thousands_grouped(const std::string &f, char group, char decimal) {
  std::size_t i = f.size() && (f[0] == '+' || f[0] == '-') ? 1 : 0, lead = 0;
  while (i < f.size() && digit(f[i])) ++i, ++lead;
  if (lead < 1 || lead > 3) return false;
  bool grouped = false;
  while (i < f.size() && f[i] == group) {
    std::size_t k = 0;
    for (++i; i < f.size() && digit(f[i]); ++i) ++k;
    if (k != 3) return false;
    grouped = true;
  }
  if (i < f.size() && f[i] == decimal)
    for (++i; i < f.size() && digit(f[i]);) ++i;
  return grouped && i == f.size();
}

}  // namespace

std::string excerpt(const std::string &text) {
  constexpr std::size_t most = 40;
  std::string out;
  std::size_t shown = 0, i = 0;
  while (i < text.size() && shown < most) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A whole UTF-8 sequence is kept; any other byte outside printable ASCII is escaped.
    std::size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    bool ok = len > 1 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    }
    ++shown;
  }
  if (i < text.size()) out += "...";
  return out;
}

source read_source(const std::string &path) {
  source s;
  try {
    if (path == "-") {
      s.name = "<stdin>";
      std::ostringstream buf;
      buf << std::cin.rdbuf();
      s.text = buf.str();
      return s;
    }
    s.name = path;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw failure{1, "cannot read " + path + ": it is a directory"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw failure{1, "cannot read " + path + ": " + std::strerror(errno)};
    s.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw failure{1, "cannot read " + path + ": " + std::strerror(errno)};
  } catch (const std::ios_base::failure &e) {
    throw failure{1, "cannot read " + (path == "-" ? std::string("standard input") : path) + ": " + e.code().message()};
  }
  return s;
}

field_kind read_number(const std::string &field, double &value, char decimal) {
  if (field.empty()) return field_kind::empty;
  std::string converted;
  const std::string *text = &field;
  const char group = decimal == ',' ? '.' : ',';
  if (field.find(group) != std::string::npos) {
    if (!thousands_grouped(field, group, decimal)) return field_kind::not_a_number;
    converted = field;
    converted.erase(std::remove(converted.begin(), converted.end(), group), converted.end());
    text = &converted;
  }
  if (decimal == ',') {
    if (text != &converted) converted = field;
    std::replace(converted.begin(), converted.end(), ',', '.');
    text = &converted;
  }
  const char *b = text->data(), *e = text->data() + text->size();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, e, value);
  if (r.ec == std::errc::result_out_of_range) return field_kind::not_finite;
  if (r.ec != std::errc() || r.ptr != e || b == e) return field_kind::not_a_number;
  return std::isfinite(value) ? field_kind::number : field_kind::not_finite;
}

table parse_table(const source &src, const reading &how) {
  table t;
  t.name = src.name;
  const std::string &text = src.text;
  std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0)
    throw failure{1, t.name + ": UTF-16 text; save it as UTF-8 (iconv -f UTF-16 -t UTF-8 converts it)"};
  if (const std::size_t at = binary_byte(text); at != std::string::npos) {
    const long line = 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    const std::size_t bol = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t col = at - (bol == std::string::npos || bol >= at ? 0 : bol + 1) + 1;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[at]));
    throw failure{1, t.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": binary data, not text (byte " +
                         byte + "; starts '" + excerpt(text.substr(pos, 12)) + "')"};
  }
  std::vector<std::string> lines;
  std::vector<long> numbers;
  long lineno = 0;
  char forced = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    if (lines.empty() && !forced && separator_line(line, forced)) continue;
    lines.push_back(std::move(line));
    numbers.push_back(lineno);
  }
  const char decimal = how.decimal;
  t.delimiter = forced ? forced : detect_delimiter(lines, decimal);
  for (const auto &line : lines)
    t.rows.push_back(t.delimiter == ' ' ? split_blanks(line) : split_delimited(line, t.delimiter));
  t.lines = std::move(numbers);
  t.decimal = decimal ? decimal : detect_decimal(t.rows, t.lines, t.delimiter, t.name);
  if (looks_like_header(t.rows, t.decimal)) {
    t.header = true;
    t.names = std::move(t.rows.front());
    t.rows.erase(t.rows.begin());
    t.lines.erase(t.lines.begin());
    // A blank-separated header without a name for the first column, as R
    // writes row names (its comma-separated files name it "").
    bool one_more = !t.rows.empty() && t.delimiter != ',';
    for (std::size_t i = 0; i < std::min(t.rows.size(), sample_rows) && one_more; ++i)
      one_more = used_fields(t.rows[i]) == t.names.size() + 1;
    if (one_more) t.names.insert(t.names.begin(), std::string());
  }
  check_widths(t);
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
    for (std::size_t j = t.columns; j-- > 0 && !found;) {
      if (numeric_column(t, j)) {
        vcol = j;
        found = true;
      } else if (const long i = unreadable_numbers(t, j); i >= 0) {
        const std::string &f = t.rows[static_cast<std::size_t>(i)][j];
        const std::string hint = f.find(',') != std::string::npos && t.decimal != ','
                                     ? "decimal commas? say --decimal ,"
                                     : "--column chooses the value column";
        throw failure{1, t.name + ":" + std::to_string(t.lines[static_cast<std::size_t>(i)]) + ": " +
                             column_label(t, j) + ": '" + excerpt(f) + "' is not a number (" + hint + ")"};
      }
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
    const field_kind k = read_number(field, v, t.decimal);
    if (k == field_kind::number) {
      d.values[i] = v;
      d.present[i] = true;
      d.series.push_back(v);
      continue;
    }
    if (skip_missing) {
      if (!d.left_out++) d.first_left_out = t.lines[i];
      continue;
    }
    std::string what;
    const std::string fields = std::to_string(row.size()) + (row.size() == 1 ? " field" : " fields");
    switch (k) {
      case field_kind::empty: what = vcol < row.size() ? "empty field" : "no field: the line has " + fields; break;
      case field_kind::not_finite: what = "'" + excerpt(field) + "' is not a finite number"; break;
      default: what = "'" + excerpt(field) + "' is not a number"; break;
    }
    throw failure{1, t.name + ":" + std::to_string(t.lines[i]) + ": " + column_label(t, vcol) + ": " + what +
                         " (--skip-missing leaves such rows out)"};
  }
  if (d.series.empty()) throw failure{1, t.name + ": " + column_label(t, vcol) + " holds no numbers"};
  return d;
}

}  // namespace tovrel_cli
