// Writing the tool's CSV: numbers at full precision (the shortest text that
// reads back), text fields quoted when they need it, and the whole output
// to standard output or a file. Shared by the analysis commands.
#ifndef TOVREL_TOOLS_OUTPUT_H
#define TOVREL_TOOLS_OUTPUT_H

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "table.h"

namespace tovrel_cli {

inline void put_number(std::string &out, double v) {
  char buf[64];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline void put_text(std::string &out, const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) {
    out += s;
    return;
  }
  out += '"';
  for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  out += '"';
}

// To standard output when path is empty or "-"; throws failure{1} when the
// text cannot be written.
inline void write_output(const std::string &path, const std::string &text) {
  if (path.empty() || path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) throw failure{1, std::string("cannot write standard output: ") + std::strerror(errno)};
    return;
  }
  std::ofstream file(path, std::ios::binary);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) throw failure{1, "cannot write " + path + ": " + std::strerror(errno)};
}

}  // namespace tovrel_cli

#endif
