# Sourced by the package test scripts: check NAME COMMAND... runs one test, counts it and shows
# its output only when it fails; checks_summary prints the tally and fails if any check did.
# The caller sets $work, a scratch folder of its own.
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/  /' "$work/out" | head -20
  fi
}
checks_summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
