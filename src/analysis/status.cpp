// Status texts and the version.
#include "tovrel_analysis.h"

extern "C" {

// Each return is a string literal with static storage, so callers must not free it, and no code
// yields null.
TOVREL_ANALYSIS_API const char *tovrel_strerror(int code) {
  switch (code) {
    case TOVREL_OK: return "success";
    case TOVREL_ERR_ARGUMENT: return "invalid argument";
    case TOVREL_ERR_NONFINITE: return "NaN or infinity in the input";
    case TOVREL_ERR_MEMORY: return "out of memory";
    case TOVREL_ERR_CONVERGENCE: return "the iteration did not converge";
    case TOVREL_ERR_UNDEFINED: return "the result is undefined for this input";
    case TOVREL_ERR_STATE: return "the handle cannot answer in its present state";
    case TOVREL_ERR_CANCELLED: return "cancelled";
    case TOVREL_ERR_INTERNAL: return "internal failure";
    // Takes any value without a case above, so a new status code needs its own line here.
    default: return "unknown status";
  }
}

// The macro expands when this source is compiled, so callers get the library's version, not their
// header's.
TOVREL_ANALYSIS_API const char *tovrel_analysis_version(void) { return TOVREL_ANALYSIS_VERSION_STRING; }
}
