#!/usr/bin/env bash
# ManPagesTest.sh VANTREL_SCAN MAN_FOLDER
# vantrel-scan(1) documents, in its OPTIONS section, every long option that
# `vantrel-scan --help` prints, and names nowhere an option the help does not
# know; both generated pages format without a warning from man or groff.
set -uo pipefail

scan=$1
pages=$2
failed=0

for page in vantrel.1 vantrel-scan.1; do
  if [ ! -s "$pages/$page" ]; then
    echo "FAIL: $pages/$page was not generated (build the target vantrel-man)" >&2
    exit 1
  fi
done

long_options() { grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u; }

# --help prints the usage text; the program knows --help itself too.
help_text=$("$scan" --help) || { echo "FAIL: $scan --help ended with status $?" >&2; exit 1; }
known=$( { printf '%s\n' "$help_text" | long_options; echo --help; } | sort -u)

# The roff as scdoc writes it: escapes and font changes removed, so that an
# option reads as it is typed.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g' "$pages/vantrel-scan.1")
# The options the page documents: the term lines of its OPTIONS section (the
# lines outside the indented descriptions).
documented=$(printf '%s\n' "$text" | awk '
  /^\.SH / { in_options = ($0 ~ /^\.SH "?OPTIONS"?$/); next }
  !in_options { next }
  /^\.RS/ { depth++; next }
  /^\.RE/ { depth--; next }
  depth == 0 && !/^\./ { print }' | long_options)
mentioned=$(printf '%s\n' "$text" | grep -v '^\.\\"' | long_options)

if [ -z "$documented" ]; then
  echo "FAIL: vantrel-scan.1 documents no option at all (no OPTIONS section read)" >&2
  exit 1
fi
for option in $known; do
  if ! grep -qx -- "$option" <<<"$documented"; then
    echo "FAIL: vantrel-scan --help prints $option, which vantrel-scan.1 does not document under OPTIONS" >&2
    failed=1
  fi
done
for option in $mentioned; do
  if ! grep -qx -- "$option" <<<"$known"; then
    echo "FAIL: vantrel-scan.1 names $option, which vantrel-scan --help does not know" >&2
    failed=1
  fi
done

if ! command -v man >/dev/null; then
  echo "SKIPPED: man is not installed; the pages' formatting is not checked" >&2
  [ "$failed" -eq 0 ] && exit 77
  exit 1
fi
for page in vantrel.1 vantrel-scan.1; do
  warnings=$(MANWIDTH=80 man --warnings -l "$pages/$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page formats with warnings:" >&2
    printf '%s\n' "$warnings" >&2
    failed=1
  fi
done

[ "$failed" -eq 0 ] && echo "vantrel-scan.1 documents: $(paste -sd " " <<<"$documented")"
exit "$failed"
