#!/usr/bin/env bash
# Checks the website that tools/site.R built in out/site/: serves it on
# 127.0.0.1 (a free port) with Python's plain HTTP server and loads every
# page in headless Chromium, served and opened from disk
# (tools/site/check.js). Screenshots go to out/site-shots/.
# Usage: tools/check-site.sh [SITE_DIR [SHOTS_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."

site=${1:-out/site}
shots=${2:-out/site-shots}
export SITE_NODE_MODULES="$PWD/out/site-node/node_modules"
[ -f "$site/index.html" ] || { echo "no site in $site: run make site" >&2; exit 1; }
[ -d "$SITE_NODE_MODULES/playwright-core" ] || { echo "no browser driver: run make site" >&2; exit 1; }

# The site is served below /tovrasek/, as a project's pages usually are, so
# that a link from the server's root fails the check as it would there.
root=$(mktemp -d)
log=$root/server.log
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir "$root/www"
ln -s "$(cd "$site" && pwd)" "$root/www/tovrasek"

# Port 0: the server takes a free port and says which.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$root/www" >"$log" 2>&1 &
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
node tools/site/check.js "$site" "$shots" "http://127.0.0.1:$port/tovrasek/"
