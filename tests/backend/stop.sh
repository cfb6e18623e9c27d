#!/usr/bin/env bash
# Stops what start.sh started and removes the cluster. Safe to run when nothing runs.
# Usage: stop.sh <state-dir>
set -uo pipefail
state="$1"

if [ -s "$state/backend.pid" ]; then
  pid="$(cat "$state/backend.pid")"
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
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
exit 0
