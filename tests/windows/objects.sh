# Sourced by the object checks: the object files of the arguments into the
# array `objects` (an argument may itself be a ';'-separated list, as CMake's
# $<TARGET_OBJECTS:...> gives it); exits when there is none.
objects=()
for arg in "$@"; do
  IFS=';' read -r -a list <<<"$arg"
  objects+=("${list[@]}")
done
[ ${#objects[@]} -gt 0 ] || { echo "no object files given"; exit 2; }
