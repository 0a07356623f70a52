#!/usr/bin/env bash
# Builds the package from a clean tarball under several compilers and flag
# sets, each into its own library, runs the whole test suite against each,
# then R CMD check --as-cran. Ends with one "N passed, N failed" line.
#
#   tools/test.sh                # every build
#   BUILDS="default" tools/test.sh
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out
builds=${BUILDS:-"default clang gcc-native clang-native sanitize"}

rm -rf "$out" && mkdir -p "$out"
(cd "$out" && R CMD build --no-manual "$root" >build.log 2>&1) || {
  cat "$out/build.log"; echo "0 passed, 1 failed"; exit 1
}
tarball=$(ls "$out"/tovrasek_*.tar.gz)
# The README's install route on an R without the suggested packages, beside
# the builds: it compiles the package twice.
bash tools/check-bare-install.sh "$out/bare" >"$out/bare.log" 2>&1 &
bare_pid=$!

total_passed=0
total_failed=0
expected_passed=
summaries=()

# Adds one part's counts to the totals and its line to the summary.
tally() {
  local label=$1 passed=$2 failed=$3 note=${4:-}
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summaries+=("[$label] $passed passed, $failed failed$note")
}

# The passed and failed counts of a log of "ok:" and "FAILED:" lines; a log
# with neither counts as one failure.
tally_checks() {
  local label=$1 log=$2 p f
  p=$(grep -c '^ok:' "$log")
  f=$(grep -c '^FAILED:' "$log")
  if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  tally "$label" "$p" "$f"
}

run_build() {
  local b=$1 lib=$out/lib-$b
  local -a install_opts=() test_env=()
  mkdir -p "$lib"
  if [ "$b" = sanitize ]; then
    # The library needs the sanitizer runtimes loaded before anything else,
    # so R itself gets them preloaded; R's own allocations are not ours to
    # leak-check.
    install_opts=(--no-test-load)
    test_env=(
      LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    )
  fi
  echo "== $b: installing"
  if ! R_MAKEVARS_USER="$root/tools/makevars/$b.mk" \
      R CMD INSTALL --no-docs "${install_opts[@]}" --library="$lib" "$tarball" >"$out/install-$b.log" 2>&1; then
    cat "$out/install-$b.log"
    tally "$b" 0 1 " (install failed)"
    return
  fi
  grep -E '^(g\+\+|clang\+\+).*kernel_(baseline|avx2)' "$out/install-$b.log"
  run_r_tests "$b" "$lib" "${test_env[@]}"
  if [ "$b" = default ]; then
    # glibc then reports no AVX2, and every call takes the baseline build,
    # which this machine would otherwise run only from the native test.
    run_r_tests "$b, no AVX2" "$lib" GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2
  fi
  local cxx flags_text
  IFS='|' read -r cxx flags_text < <(build_tools "$b")
  local -a flags
  read -ra flags <<<"$flags_text"
  check_library "$b" "$lib/tovrasek/libs/tovrasek.so" "$cxx"
  check_kernel_rules "$b" "$cxx" "${flags[@]}"
  run_native "$b" "$cxx" "${flags[@]}"
  if [ "$b" = default ]; then
    # The same binary, so that the R run without AVX2 above is known to
    # have taken the baseline: the test checks the choice a call makes.
    rerun_native "$b, no AVX2" "$out/native-$b/kernel_test" GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2
  fi
}

# The R test suite against the library in $2, in the environment given by
# the remaining arguments.
run_r_tests() {
  local label=$1 lib=$2 log=$out/test-${1//[ ,]/-}.log
  shift 2
  echo "== $label: testing"
  env "$@" R_LIBS="$lib" Rscript tools/run-tests.R "$label" >"$log" 2>&1
  local status=$?
  cat "$log"
  local line
  line=$(grep -E '^\[[^]]+\] [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    tally "$label" 0 1 " (the test run ended without a summary, status $status)"
    return
  fi
  local p f s note=
  p=$(sed -E 's/^\[[^]]+\] ([0-9]+) passed.*/\1/' <<<"$line")
  f=$(sed -E 's/^.* ([0-9]+) failed.*/\1/' <<<"$line")
  s=$(sed -E 's/^.* ([0-9]+) skipped.*/\1/' <<<"$line")
  if grep -qE 'runtime error:|ERROR: AddressSanitizer|LeakSanitizer' "$log"; then
    f=$((f + 1))
    note=" (and a sanitizer report)"
  fi
  # Every build runs the same suite, randomized comparisons and the
  # corrupted-weights storm included: a skip or a different count means
  # part of it did not run here.
  if [ "$s" -ne 0 ] || { [ -n "$expected_passed" ] && [ "$p" -ne "$expected_passed" ]; }; then
    f=$((f + 1))
    note="$note ($s skipped; expected ${expected_passed:-every test} to pass, none skipped)"
  fi
  expected_passed=${expected_passed:-$p}
  tally "$label" "$p" "$f" "$note"
}

# "compiler|flags" that the build's Makevars file gives the package, R's
# own where it sets none.
build_tools() {
  local cxx flags
  IFS='|' read -r cxx flags < <(
    printf 'include %s\nprint:\n\t@echo "$(CXX17)|$(CXX17FLAGS)"\n' \
      "$root/tools/makevars/$1.mk" | make -s -f - print
  )
  echo "${cxx:-$(R CMD config CXX17)}|${flags:-$(R CMD config CXX17FLAGS)}"
}

# The installed library: no load-time code or state of its own, no fused
# multiply-adds.
check_library() {
  local b=$1 so=$2 cxx=$3 log=$out/library-$1.log
  local -a opts=()
  [ "$b" = sanitize ] && opts=(--sanitized)
  echo "== $b: library checks"
  bash tools/check-library.sh "$so" "$cxx" "${opts[@]}" >"$log" 2>&1
  cat "$log"
  tally_checks "$b, library" "$log"
}

# The rules that keep the two builds of the kernel apart.
check_kernel_rules() {
  local b=$1 log=$out/kernel-rules-$1.log
  shift
  echo "== $b: kernel rules"
  bash tools/check-kernel-rules.sh "$@" >"$log" 2>&1
  cat "$log"
  tally_checks "$b, kernel rules" "$log"
}

# The kernel's own C++ test, built with this build's compiler and flags.
run_native() {
  local b=$1 cxx=$2 log=$out/native-$1.log
  shift 2
  echo "== $b: native kernel test"
  CXX=$cxx ASAN_OPTIONS=detect_leaks=0 bash tools/native-test.sh "$out/native-$b" "$@" >"$log" 2>&1
  tally_native "$b, native" "$log" $?
}

# The native test built by run_native, run again in the environment given
# by the remaining arguments.
rerun_native() {
  local label=$1 binary=$2 log=$out/native-${1//[ ,]/-}.log
  shift 2
  echo "== $label: native kernel test"
  env "$@" "$binary" >"$log" 2>&1
  tally_native "$label, native" "$log" $?
}

# Adds a native test run's counts, from its log and exit status.
tally_native() {
  local label=$1 log=$2 status=$3
  grep -E '^\[  (PASSED|FAILED)  \]|ERROR|runtime error' "$log"
  local p f
  p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\./\1/p' "$log")
  f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:/\1/p' "$log")
  p=${p:-0}
  f=${f:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    cat "$log"
    f=1
  fi
  tally "$label" "$p" "$f"
}

# The kernel built for aarch64 and for 64-bit Windows, each at R's flags and
# at flags that bring FMA, and its test run under qemu and wine, side by
# side. A platform whose tools are missing says so and counts as a failure:
# tools/setup.sh, which make test runs first, installs them.
run_cross() {
  local targets=(aarch64 aarch64-sve windows windows-haswell) t start=$SECONDS
  local -A pid=()
  echo "== cross builds: ${targets[*]}"
  for t in "${targets[@]}"; do
    bash tools/cross-test.sh "$out/cross-$t" "$t" >"$out/cross-$t.log" 2>&1 &
    pid[$t]=$!
  done
  for t in "${targets[@]}"; do
    wait "${pid[$t]}"
    local status=$? log=$out/cross-$t.log
    if [ "$status" -eq 77 ]; then
      cat "$log"
      tally "cross $t" 0 1 " (skipped: $(sed -n 's/^skipped: //p' "$log"))"
      continue
    fi
    grep -E '^(ok|FAILED):' "$log"
    if [ "$status" -ne 0 ] && ! grep -q '^FAILED:' "$log"; then
      cat "$log"
      echo "FAILED: the run for $t ended with status $status" >>"$log"
    fi
    tally_checks "cross $t" "$log"
  done
  echo "== cross builds took $((SECONDS - start)) s"
}

for b in $builds; do run_build "$b"; done
run_cross
wait "$bare_pid"
echo "== install route without the suggested packages"
cat "$out/bare.log"
tally_checks "install without suggested packages" "$out/bare.log"

# The same cases under arm64 R, in qemu, and under x86-64 R, byte for byte
# (tools/arm64-r.sh). A step that cannot run says why in the summary, and
# in CI, which has the package registry, counts as a failure.
echo "== arm64 R against x86-64 R"
arm64_start=$SECONDS
bash tools/arm64-r.sh "$out/arm64-r" "$tarball" "$out/lib-default" >"$out/arm64-r.log" 2>&1
cat "$out/arm64-r.log"
if grep -q '^skipped:' "$out/arm64-r.log" && [ -z "${CI:-}" ]; then
  summaries+=("[arm64 R] $(grep '^skipped:' "$out/arm64-r.log")")
elif grep -q '^skipped:' "$out/arm64-r.log"; then
  tally "arm64 R" 0 1 " ($(grep '^skipped:' "$out/arm64-r.log"))"
else
  tally_checks "arm64 R" "$out/arm64-r.log"
fi
echo "== arm64 R took $((SECONDS - arm64_start)) s"

echo "== R CMD check --as-cran"
# Offline: no remote CRAN look-ups, no URL or clock checks against servers,
# and no PDF manual, since the machine has no TeX.
if (cd "$out" && env _R_CHECK_CRAN_INCOMING_REMOTE_=false \
      _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_URLS_=false \
      R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1) &&
    ! grep -E '^Status' "$out/check.log" | grep -qE 'WARNING|ERROR'; then
  grep -E '\.\.\. NOTE|^Status' "$out/check.log"
  summaries+=("[R CMD check --as-cran] $(grep '^Status' "$out/check.log")")
else
  cat "$out/check.log"
  tally "R CMD check --as-cran" 0 1 " (see out/check.log)"
fi

echo
printf '%s\n' "${summaries[@]}"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
