#!/usr/bin/env bash
# Stops what start.sh started and removes the cluster. Safe to run when nothing runs.
# Usage: stop.sh <state-dir>
set -uo pipefail
state="$1"

# Running means alive and not yet a zombie: nobody of ours reaps the backend, start.sh is gone.
running() {
  local stat
  stat="$(ps -o stat= -p "$1" 2>/dev/null)"
  [ -n "$stat" ] && [ "${stat#Z}" = "$stat" ]
}

if [ -s "$state/backend.pid" ]; then
  pid="$(cat "$state/backend.pid")"
  if running "$pid" && [ "$(ps -o comm= -p "$pid")" = "orbenu_test_bac" ]; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 50); do
      running "$pid" || break
      sleep 0.05
    done
    running "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$state/backend.pid"
fi

if [ -s "$state/cluster-dir" ]; then
  cluster="$(cat "$state/cluster-dir")"
  case "$cluster" in
    /tmp/orbenu-pg-*) ;;
    *) echo "refusing to remove $cluster" >&2; exit 1 ;;
  esac
  if [ -f "$cluster/data/postmaster.pid" ]; then
    pgbin=""
    for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
      if [ -x "$dir/pg_ctl" ]; then pgbin="$dir"; break; fi
    done
    if [ "$(id -u)" -eq 0 ]; then
      runuser -u postgres -- "$pgbin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1
    else
      "$pgbin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1
    fi
  fi
  rm -rf "$cluster"
  rm -f "$state/cluster-dir"
fi
rm -f "$state/backend.env" "$state/port"

# A sanitizer build of the backend reports into its log, which no test reads: fail here.
if [ -s "$state/backend.log" ] &&
    grep -qE "(Address|Thread|Leak|UndefinedBehavior)Sanitizer|runtime error:" "$state/backend.log"; then
  echo "the test backend reported errors:" >&2
  cat "$state/backend.log" >&2
  exit 1
fi
exit 0
