#!/bin/sh
# Stands in for ffmpeg: records each run (working folder, then one argument a line, then
# "--end--") in calls.log beside itself, creates its last argument as a small file, writes the
# file "stderr" beside it (when there is one) to its standard error, and exits with the code on
# line N of "codes" for its N-th run (the last line once they run out; 0 without the file).
d=${0%/*}
n=0
[ -f "$d/count" ] && read -r n < "$d/count"
n=$((n + 1))
echo "$n" > "$d/count"
{
  echo "cwd=$PWD"
  for a in "$@"; do printf '%s\n' "$a"; done
  echo "--end--"
} >> "$d/calls.log"
for last in "$@"; do :; done
[ -n "$last" ] && printf 'fake' > "$last" 2>/dev/null
# Only built-ins: $PATH holds this folder alone.
if [ -f "$d/stderr" ]; then
  while IFS= read -r l || [ -n "$l" ]; do printf '%s\n' "$l"; done < "$d/stderr" >&2
fi
code=0
i=0
if [ -f "$d/codes" ]; then
  while read -r c; do
    i=$((i + 1))
    code=$c
    [ "$i" -eq "$n" ] && break
  done < "$d/codes"
fi
exit "$code"
