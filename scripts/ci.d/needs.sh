# Sourced by the suites in this folder: `needs WHAT CHECK...` runs CHECK and,
# when it fails, says that the suite's tools are missing and ends the suite:
# skipped outside CI, failed in CI (CI=true), where everything must run.
needs() {
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    echo "${suite:-suite}: ${what} missing (scripts/install-deps.sh installs it; it needs root or sudo)."
    if [ "${CI:-}" = true ]; then
      echo "${suite:-suite}: CI runs every suite; failing." >&2
      exit 1
    fi
    echo "${suite:-suite}: skipped."
    exit 0
  fi
}

# Whether the C++ compiler $1 links a program with the flags that follow (a
# fuzz target instead of a main function when they ask for libFuzzer).
links() {
  local cxx=$1
  shift
  local out program='int main() { return 0; }'
  case " $* " in
    *fuzzer*) program='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' ;;
  esac
  out=$(mktemp) || return 1
  echo "$program" | "$cxx" -x c++ "$@" - -o "$out" 2>/dev/null
  local status=$?
  rm -f "$out"
  return $status
}
