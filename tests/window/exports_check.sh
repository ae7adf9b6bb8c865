#!/usr/bin/env bash
# In a sanitizer build, the functions the launcher program exports to the
# system's libraries (the C++ library's inline functions that the web engine
# calls, and the dynamic linker binds to this program's copies) carry no UBSan
# vptr check: that check judges the engine's objects by type information it
# cannot see, and its fatal report on a correct call ended the window.
#
# exports_check.sh ORVANE
set -uo pipefail
orvane=$1
for tool in nm objdump c++filt ldd comm; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$orvane" ] || { echo "SKIP: no window program at $orvane"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# (grep reads to the end: with pipefail an early exit would fail the pipe)
[ "$(nm "$orvane" | grep -c __ubsan_handle)" -gt 0 ] || { echo "SKIP: $orvane is not built with UBSan"; exit 77; }

# The C++ library's functions the program exports (a sanitizer build exports
# them all) that a library it loads names too: the calls the dynamic linker
# may bind to the program's copies.
nm -D --defined-only "$orvane" | awk '$2 ~ /^[TWi]$/ {print $3}' | grep -E '^_Z(NK?)?(St|9__gnu_cxx)' | sort -u >"$tmp/ours"
for lib in $(ldd "$orvane" | awk '/=> \// {print $3}'); do nm -D "$lib" 2>/dev/null | awk '{print $NF}'; done |
  sort -u >"$tmp/theirs"
comm -12 "$tmp/ours" "$tmp/theirs" >"$tmp/exported"
count=$(wc -l <"$tmp/exported")
grep -qi javascriptcore < <(ldd "$orvane") || { echo "FAIL: the program does not load the web engine"; exit 1; }
[ "$count" -gt 0 ] || { echo "FAIL: the program lends the system's libraries no function; nothing to check"; exit 1; }
# Every function of the program that calls the vptr check, in one pass over its code.
objdump -d --no-show-raw-insn "$orvane" |
  awk '/^[0-9a-f]+ <.*>:$/ {f = substr($2, 2, length($2) - 3)} /__ubsan_handle_dynamic_type_cache_miss/ {print f}' |
  sort -u >"$tmp/checked"
bad=$(comm -12 "$tmp/exported" "$tmp/checked")
if [ -n "$bad" ]; then
  echo "FAIL: $(wc -l <<<"$bad") exported functions with a vptr check, which the web engine may be bound to:"
  c++filt <<<"$bad" | head -n 20 | sed 's/^/  /'
  exit 1
fi
echo "PASS: $count functions of the C++ library lent to the system's libraries, none with a vptr check"
