#!/bin/sh
# Stands in for ffmpeg: records each run (working folder, then one argument a line, then
# "--end-- N" for its N-th run) in calls.log and the process id of its N-th run in "pid.N" beside itself, creates its last argument as
# a small file, writes the file "stderr" beside it (when there is one) to its standard error, and
# exits with the code on line N of "codes" for its N-th run (the last line once they run out; 0
# without the file).
# With the file "slow" beside it ("STEPS MODE FROM") its runs from the FROM-th on work like a long
# ffmpeg run: a "Duration:" line of 10 s on standard error, then every 0.1 s for STEPS steps the
# lines of "-progress pipe:1" on standard output, then "progress=end". MODE "quits" ends early on
# "q" on standard input, and at once on SIGTERM; "deaf" ignores "q"; "stubborn" ignores both.
d=${0%/*}
# The run's number is the first N whose file "run.N" this run creates (noclobber creation is
# atomic), and its record goes to the log in one write: runs side by side neither share a number
# nor interleave their lines.
n=1
while ! (set -C; : > "$d/run.$n") 2>/dev/null; do n=$((n + 1)); done
echo "$$" > "$d/pid.$n"
entry="cwd=$PWD"
for a in "$@"; do entry="$entry
$a"; done
printf '%s\n--end-- %d\n' "$entry" "$n" >> "$d/calls.log"
for last in "$@"; do :; done
[ -n "$last" ] && printf 'fake' > "$last" 2>/dev/null
# Only built-ins: $PATH holds this folder alone.
if [ -f "$d/stderr" ]; then
  while IFS= read -r l || [ -n "$l" ]; do printf '%s\n' "$l"; done < "$d/stderr" >&2
fi
steps=0
[ -f "$d/slow" ] && read -r steps mode from < "$d/slow"
if [ "$steps" -gt 0 ] && [ "$n" -ge "$from" ]; then
  printf '  Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s\n' >&2
  quit=
  trap 'quit=1' USR1
  if [ "$mode" = stubborn ]; then trap '' TERM; else trap 'exit 143' TERM; fi
  if [ "$mode" = quits ]; then
    exec 3<&0
    { while read -r key; do [ "$key" = q ] && kill -USR1 $$; done; } <&3 >/dev/null 2>&1 &
  fi
  step=0
  while [ "$step" -lt "$steps" ] && [ -z "$quit" ]; do
    /bin/sleep 0.1
    step=$((step + 1))
    printf 'out_time_us=%d\nspeed=2.0x\nprogress=continue\n' $((step * 10000000 / steps))
  done
  printf 'progress=end\n'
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
