# Waiting helpers for the test scripts: source it.
#   until_ok CMD...   runs CMD until it succeeds, up to 30 s
#   soon CMD...       the same, up to 5 s
#   not CMD...        succeeds when CMD fails
qb_wait_for() {
  local tries="$1"
  shift
  for _ in $(seq 1 "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}
until_ok() { qb_wait_for 150 "$@"; }
soon() { qb_wait_for 25 "$@"; }
not() { ! "$@"; }
