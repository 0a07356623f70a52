# Sourced by the check scripts: `check WHAT FOUND` prints "ok: WHAT" when
# FOUND is empty, else "FAILED: WHAT:" and FOUND indented, and counts the
# failure in $failed. A script ends with `exit $((failed > 0))`.
failed=0

check() {
  local what=$1 found=$2
  if [ -z "$found" ]; then
    echo "ok: $what"
  else
    echo "FAILED: $what:"
    sed 's/^/    /' <<<"$found"
    failed=$((failed + 1))
  fi
}
