#!/usr/bin/env bash
# Lints the QML with Qt's qmllint against a build's own "Orbenu" module, and fails on any finding
# that scripts/qmllint-baseline.txt does not list (those were reviewed as false alarms of Qt 6.4's
# qmllint). Usage: scripts/qmllint.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
qmllint=/usr/lib/qt6/bin/qmllint
if [ ! -f "$build/Quorvel/views/Orbenu/qmldir" ]; then
  echo "qmllint: $build has no built QML module; build it first." >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.qml' 2>/dev/null || find Quorvel -name '*.qml' | sort)
status=0
report="$("$qmllint" -I "$build/Quorvel/views" "${files[@]}" 2>&1)" || status=$?

# One finding per "Warning:"/"Error:" line, and per syntax error (which comes without either
# word), as "<file>: <message>" without line and column, so that the baseline survives edits
# elsewhere in a file.
findings="$(grep -E '^((Warning|Error): )?[^ :]+\.qml:[0-9]+:[0-9]+: ' <<<"$report" |
  sed -E 's/^((Warning|Error): )?([^:]+):[0-9]+:[0-9]+: /\3: /' | sort -u || true)"
known="$(grep -v -E '^(#|$)' scripts/qmllint-baseline.txt || true)"
new="$(grep -v -x -F -f <(printf '%s\n' "$known") <<<"$findings" || true)"

if [ -n "$new" ]; then
  echo "qmllint found:" >&2
  printf '%s\n' "$new" >&2
  echo "Full report:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
if [ "$status" -ne 0 ] && [ -z "$findings" ]; then
  echo "qmllint failed:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi
echo "qmllint: no new findings in ${#files[@]} files."
