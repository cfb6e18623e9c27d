#!/usr/bin/env bash
# Starts the local test backend: a throwaway PostgreSQL cluster on a Unix socket, loaded with
# schema.sql, and orbenu_test_backend on 127.0.0.1 with a port the OS picks. Writes
# <state-dir>/backend.env with the address and publishable key for the tests.
# Usage: start.sh <state-dir> <orbenu_test_backend> <schema.sql>
set -euo pipefail
state="$1"
backend="$2"
schema="$3"
here="$(cd "$(dirname "$0")" && pwd)"

# A run that was killed before its clean-up may have left a backend behind.
"$here/stop.sh" "$state" >/dev/null 2>&1 || true
mkdir -p "$state"
rm -f "$state/backend.env" "$state/port"

pgbin=""
for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
  if [ -x "$dir/initdb" ]; then pgbin="$dir"; break; fi
done
if [ -z "$pgbin" ]; then
  echo "no PostgreSQL server found (install the postgresql package)" >&2
  exit 1
fi

# Under /tmp: the socket path must stay short.
cluster="$(mktemp -d /tmp/orbenu-pg-XXXXXX)"
echo "$cluster" >"$state/cluster-dir"
chmod 755 "$cluster"

# PostgreSQL refuses to run as root; CI runs as root, so the server runs as "postgres" there.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$cluster"
fi

if ! as_server_user "$pgbin/initdb" -D "$cluster/data" -U postgres -A trust -E UTF8 --locale=C \
    --no-sync --no-instructions >"$cluster/initdb.log" 2>&1; then
  cat "$cluster/initdb.log" >&2
  exit 1
fi
# Durability is of no use to a throwaway cluster; fsync off keeps start and writes fast.
# The waits below end as soon as the server is up; their bounds leave room for a busy machine.
if ! as_server_user "$pgbin/pg_ctl" -D "$cluster/data" -l "$cluster/postgres.log" -w -t 60 \
    -o "-k $cluster -c listen_addresses= -c fsync=off -c synchronous_commit=off \
        -c full_page_writes=off -c max_connections=200 -c TimeZone=UTC" start >/dev/null; then
  cat "$cluster/postgres.log" >&2
  exit 1
fi

"$pgbin/psql" -h "$cluster" -U postgres -d postgres -X -q -v ON_ERROR_STOP=1 -f "$schema" >/dev/null

secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
key="sb_publishable_$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# The secret goes through the environment, not the command line that ps shows. The backend's
# output goes to a file: a child holding ctest's pipe would keep the start test from ending.
ORBENU_TEST_BACKEND_JWT_SECRET="$secret" ORBENU_TEST_BACKEND_PUBLISHABLE_KEY="$key" \
  setsid "$backend" --conninfo "host=$cluster dbname=postgres user=authenticator" \
    --port-file "$state/port" </dev/null >"$state/backend.log" 2>&1 &
echo $! >"$state/backend.pid"

for _ in $(seq 1 600); do
  if [ -s "$state/port" ]; then break; fi
  if ! kill -0 "$(cat "$state/backend.pid")" 2>/dev/null; then
    cat "$state/backend.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$state/port" ]; then
  echo "the test backend did not report its port" >&2
  cat "$state/backend.log" >&2
  exit 1
fi
port="$(cat "$state/port")"

umask 077
printf 'ORBENU_TEST_BACKEND_URL=http://127.0.0.1:%s\nORBENU_TEST_BACKEND_KEY=%s\n' "$port" "$key" \
  >"$state/backend.env.tmp"
mv "$state/backend.env.tmp" "$state/backend.env"
echo "test backend on http://127.0.0.1:$port, cluster in $cluster"
