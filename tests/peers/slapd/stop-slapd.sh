#!/bin/bash
# Stops a slapd started by start-slapd.sh: stop-slapd.sh DIR [--now]
# Waits until the process has gone; a missing pid file is not an error.
# --now kills at once (tests that throw the folder away: the orderly
# shutdown takes about a second).
dir=${1:?usage: stop-slapd.sh DIR [--now]}
[ -s "$dir/slapd.pid" ] || exit 0
pid=$(cat "$dir/slapd.pid")
# Alive and not a zombie (the daemon's parent may reap it late).
alive() { [ -r /proc/"$pid"/stat ] && ! awk '{exit !($3=="Z")}' /proc/"$pid"/stat; }
[ "$(cat /proc/"$pid"/comm 2>/dev/null)" = slapd ] || exit 0
if [ "${2:-}" = --now ]; then kill -9 "$pid" 2>/dev/null; else kill "$pid" 2>/dev/null; fi || exit 0
for _ in $(seq 1 200); do
  alive || exit 0
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null
exit 0
