#!/usr/bin/env bash
# Checks the website that tools/site.R built in out/site/: serves it on
# 127.0.0.1 (a free port) with Python's plain HTTP server and loads every
# page in headless Chromium, served and opened from disk
# (tools/site/check.js). Screenshots go to out/site-shots/.
set -euo pipefail
cd "$(dirname "$0")/.."

site=out/site
shots=out/site-shots
export SITE_NODE_MODULES="$PWD/out/site-node/node_modules"
[ -f "$site/index.html" ] || { echo "no site in $site: run make site" >&2; exit 1; }
[ -d "$SITE_NODE_MODULES/playwright-core" ] || { echo "no browser driver: run make site" >&2; exit 1; }

log=$(mktemp)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -f "$log"
}
trap cleanup EXIT

# Port 0: the server takes a free port and says which.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the HTTP server did not start" >&2; cat "$log" >&2; exit 1; }

rm -rf "$shots"
node tools/site/check.js "$site" "$shots" "http://127.0.0.1:$port/"
