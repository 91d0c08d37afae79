// Failures inside the analysis library are exceptions; the C boundary turns
// each one into a status code and a one-line message, so that no exception
// ever reaches the caller.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "tovrel_analysis.h"

namespace tovrel::analysis {

struct error : std::exception {
  int code;
  std::string message;
  error(int c, std::string m) : code(c), message(std::move(m)) {}
  const char *what() const noexcept override { return message.c_str(); }
};

// Throws an error with a printf-style message.
[[noreturn]] inline void fail(int code, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
[[noreturn]] inline void fail(int code, const char *format, ...) {
  char text[TOVREL_MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw error(code, text);
}

inline int report(tovrel_error *err, int code, const char *message) {
  if (err) {
    err->code = code;
    std::snprintf(err->message, sizeof err->message, "%s", message);
  }
  return code;
}

// Runs body() and gives its status: TOVREL_OK, or the code of whatever it
// threw, with the message written to err.
template <class F>
int guard(tovrel_error *err, F &&body) noexcept {
  try {
    body();
    if (err) {
      err->code = TOVREL_OK;
      err->message[0] = '\0';
    }
    return TOVREL_OK;
  } catch (const error &e) {
    return report(err, e.code, e.message.c_str());
  } catch (const std::bad_alloc &) {
    return report(err, TOVREL_ERR_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    return report(err, TOVREL_ERR_INTERNAL, e.what());
  } catch (...) {
    return report(err, TOVREL_ERR_INTERNAL, "unknown internal failure");
  }
}

}  // namespace tovrel::analysis
