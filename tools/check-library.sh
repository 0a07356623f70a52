#!/usr/bin/env bash
# Checks a built tovrasek.so for what the library must not have of its own:
# code that runs at load or unload (an .init_array or .fini_array slot other
# than the toolchain's, an IFUNC resolver), state (writable or thread-local
# data other than CEntries), and fused multiply-add instructions, which would
# round once where the routine promises two roundings. What "the toolchain's"
# is comes from an empty shared object linked by the same compiler.
#
#   tools/check-library.sh LIBRARY COMPILER [--sanitized]
#
# --sanitized also accepts what AddressSanitizer and UBSan add: their module
# constructors (priority 99) and their data, and the slot for the C++
# runtime's unwinding routine that their cleanups on unwinding need. Prints
# one line per check and exits non-zero if any fails.
set -uo pipefail
so=$1
cxx=$2
sanitized=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "$0")/checks.sh"

# The functions that an array of start-up or shut-down pointers calls, by
# name: each slot holds a relative relocation to the function's address. A
# slot whose target has no name comes out as its address.
array_targets() {
  local lib=$1 section=$2 name type addr off size rest
  local -A function_at=()
  while read -r addr kind name; do
    case $kind in t | T) function_at[$((16#$addr))]=$name ;; esac
  done < <(nm "$lib")
  read -r name type addr off size rest < <(readelf -SW "$lib" |
    sed -n 's/^ *\[ *[0-9]*\] *//p' | awk -v s="$section" '$1 == s')
  [ -n "${size:-}" ] || return 0
  local lo=$((16#$addr)) hi=$((16#$addr + 16#$size)) info addend target
  while read -r off info type addend rest; do
    [[ $off =~ ^[0-9a-f]+$ && $type == *RELATIVE* ]] || continue
    (( 16#$off >= lo && 16#$off < hi )) || continue
    target=$((16#$addend))
    echo "${function_at[$target]:-0x$addend}"
  done < <(readelf -rW "$lib")
}

writable_symbols() {
  nm --defined-only "$1" | awk '$2 ~ /^[dDbBvV]$/ { print $3 }' | sort -u
}

printf '' | "$cxx" -x c++ -shared -fpic - -o "$tmp/empty.so"

sanitizer_ctor='^_sub_[ID]_00099_'
sanitizer_data='^(__odr_asan[._]|__asan_|___asan_gen_|\.L|__ubsan_|__sancov_|DW\.ref\.__gxx_personality_v0$)'

for section in .init_array .fini_array; do
  ours=$(array_targets "$so" "$section")
  toolchain=$(array_targets "$tmp/empty.so" "$section")
  extra=$(comm -23 <(sort <<<"$ours") <(sort -u <<<"$toolchain") | sed '/^$/d')
  [ -n "$sanitized" ] && extra=$(grep -Ev "$sanitizer_ctor" <<<"$extra")
  # One slot each, the toolchain's, when nothing is added.
  if [ -z "$sanitized" ] && [ "$(grep -c . <<<"$ours")" -ne "$(grep -c . <<<"$toolchain")" ]; then
    extra=$(printf '%s\n%s' "$extra" "$(grep -c . <<<"$ours") slots, the toolchain has $(grep -c . <<<"$toolchain")")
  fi
  check "$section holds only the toolchain's slots" "$(sed '/^$/d' <<<"$extra")"
done

check "no IFUNC symbols or IRELATIVE relocations" \
  "$( (readelf -sW "$so" | awk '$4 == "IFUNC"'; readelf -rW "$so" | grep IRELATIV) | head -5)"

check "no thread-local data, no .ctors or .dtors" \
  "$(readelf -SW "$so" | grep -E '\.(tdata|tbss|ctors|dtors)\b')"

extra=$(comm -23 <(writable_symbols "$so") <( (writable_symbols "$tmp/empty.so"; echo CEntries) | sort -u))
[ -n "$sanitized" ] && extra=$(grep -Ev "$sanitizer_data" <<<"$extra")
check "no writable data besides CEntries" "$(sed '/^$/d' <<<"$extra")"

check "no fused multiply-add instructions" \
  "$(objdump -d --no-show-raw-insn "$so" | grep -E '\svf(n)?m(add|sub)' | head -5)"

exit $((failed > 0))
