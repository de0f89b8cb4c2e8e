# What the collect tests that run the real module share (sourced by
# collect_kills.sh, collect_pg_outage.sh and tests/windows/collect_follow_run.sh,
# which set `name` first).

# collect_run_dir LINUX_BIN SOURCE WORK: WORK made anew with the module, the
# program collect_kills.prg and its address list, and entered.
collect_run_dir() {
  rm -rf "$3"
  mkdir -p "$3"
  cd "$3"
  cp "$1/snaprec.tlm" "$2/collect_kills.prg" .
  cp "$2/../windows/run.lst" SNAPREC.LST
}

# fail WHAT: says what went wrong with the end of each file of the run, and
# exits 1.
fail() {
  echo "$name: $*" >&2
  for f in run.out collect.err last.err; do
    [ -f $f ] && { echo "--- $f (end)"; tail -n 20 $f; }
  done
  exit 1
}
