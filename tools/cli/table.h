// Reading a series from delimited text: the delimiter is detected, a header
// row is recognised, and a value column and an optional key column are picked.
#ifndef TOVREL_TOOLS_TABLE_H
#define TOVREL_TOOLS_TABLE_H

#include <string>
#include <vector>

namespace tovrel_cli {

// Raised for every error the user must fix; `status` is the exit status
// (2: the command line itself is wrong, 1: the data or a file is).
struct failure {
  int status;
  std::string message;
};

// The text of a file, or of standard input when `path` is "-".
struct source {
  std::string name;  // the file name as given, or "<stdin>"
  std::string text;
};
source read_source(const std::string &path);

// How to read the text; 0 for a character means: detected.
struct reading {
  char decimal = 0;  // '.' or ','
};

// Rows of fields as found in the text, after the header (if any).
struct table {
  std::string name;                          // where the text came from
  char delimiter = ',';                      // ',', ';', '\t', or ' ' for runs of blanks
  char decimal = '.';                        // the decimal mark of the numbers
  bool header = false;
  std::vector<std::string> names;            // column names; empty without a header
  std::vector<std::vector<std::string>> rows;
  std::vector<long> lines;                   // the line number of each row, from 1
  std::size_t columns = 0;                   // the most fields seen in a row
};
// Refuses binary data, rows with more fields than the header (or, without
// one, than the rows around them) and a decimal mark it cannot tell, each
// with the file and line. A first line "sep=X" (as spreadsheets write it)
// names the delimiter.
table parse_table(const source &src, const reading &how);
inline table parse_table(const source &src) { return parse_table(src, reading{}); }

// The outcome of reading one field as a number, with '.' or ',' as the
// decimal mark.
enum class field_kind { number, empty, not_finite, not_a_number };
field_kind read_number(const std::string &field, double &value, char decimal = '.');

// At most a few dozen characters of `text`, with every byte that is not
// printable ASCII written as \xNN: safe to put in a message.
std::string excerpt(const std::string &text);

// Which columns to use, as the user named them ("" for the default).
struct column_choice {
  std::string value;  // NAME or NUMBER (from 1); default: the last numeric column
  std::string key;    // NAME or NUMBER; default: the first column, if it is not the value column
  bool no_key = false;
};

// The series taken out of a table: one entry per row, and the rows whose
// value is missing (only with skip_missing; otherwise they are errors). The
// default value column is the last numeric one; a column right of it whose
// fields look like numbers that do not read (1.120,5 or 12%) is an error,
// never a reason to take another column.
struct series_data {
  std::string value_name;        // the header name, or "value"
  std::string key_name;          // the header name, or "key"; empty without a key column
  std::vector<std::string> keys; // one per row when there is a key column
  std::vector<double> values;    // one per row; missing rows hold 0.0
  std::vector<bool> present;     // false where the value is missing
  std::vector<double> series;    // the present values in order: what is analysed
  std::size_t left_out = 0;      // rows left out (skip_missing)
  long first_left_out = 0;       // the line of the first of them
};
series_data extract_series(const table &t, const column_choice &choice, bool skip_missing);

}  // namespace tovrel_cli

#endif
