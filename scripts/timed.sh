# Sourced by the test scripts: timed <label> <command...> runs the command
# and says how long it took, whether it succeeded or not (its exit status
# is the command's). Each line also goes to $KIV_TIMES_FILE when set, for a
# summary at the end.
timed() {
  local label=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local line="$label: $((SECONDS - start)) s"
  [ $rc -eq 0 ] || line="$line (failed, exit status $rc)"
  echo "== $line"
  if [ -n "${KIV_TIMES_FILE:-}" ]; then echo "$line" >> "$KIV_TIMES_FILE"; fi
  return $rc
}

# Tests to run at once: most of them wait (for a service, a child process,
# a deadline) far more than they compute, so twice as many as there are
# cores keep the cores busy.
test_jobs() { echo $(( $(nproc) * 2 )); }
