# Sourced by the benchmark scripts: seconds LABEL COMMAND... runs the command
# (its output dropped) and prints its wall time.
seconds() {
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  printf '%-44s %4d.%03d s\n' "$label" $((ms / 1000)) $((ms % 1000))
}
