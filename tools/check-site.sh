#!/usr/bin/env bash
# Checks the website that tools/site.R built in out/site/: serves it on
# 127.0.0.1 (a free port) with Python's plain HTTP server and loads every
# page in headless Chromium, served and opened from disk
# (tools/site/check.js). Screenshots go to out/site-shots/.
# Usage: tools/check-site.sh [SITE_DIR [SHOTS_DIR]]
#        tools/check-site.sh --planted [SITE_DIR]
# --planted proves the checks of text cut off at the right and of shrunk
# pictures: it plants each fault, beside a sound twin, in a copy of the
# site's home page and fails unless the check reports the faults, and only
# them.
set -euo pipefail
cd "$(dirname "$0")/.."

planted=no
if [ "${1:-}" = --planted ]; then planted=yes; shift; fi
site=${1:-out/site}
shots=${2:-out/site-shots}
export SITE_NODE_MODULES="$PWD/out/site-node/node_modules"
[ -f "$site/index.html" ] || { echo "no site in $site: run make site" >&2; exit 1; }
[ -d "$SITE_NODE_MODULES/playwright-core" ] || { echo "no browser driver: run make site" >&2; exit 1; }

root=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# check SITE SHOTS: serves SITE below /tovrasek/, as a project's pages
# usually are, so that a link from the server's root fails the check as it
# would there, and runs the browser over it.
check() {
  local dir=$1 out=$2 www=$root/www log=$root/server.log port= status=0
  rm -rf "$www" && mkdir "$www"
  ln -s "$(cd "$dir" && pwd)" "$www/tovrasek"
  # Port 0: the server takes a free port and says which.
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" >"$log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the HTTP server did not start" >&2; cat "$log" >&2; return 1; }
  rm -rf "$out"
  node tools/site/check.js "$dir" "$out" "http://127.0.0.1:$port/tovrasek/" || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
  return "$status"
}

if [ "$planted" = no ]; then
  check "$site" "$shots"
  exit
fi

# A copy of the site whose planted.html is the home page with, at the top of
# its text, a pre that is cut off and one that scrolls, and the README's
# picture shrunk to a third of its width beside itself at its own.
copy=$root/site
cp -r "$site" "$copy"
picture=$(grep -o 'src="[^"]*r-speed[.]png"' "$copy/index.html" | head -n 1 | sed 's/^src="//; s/"$//')
[ -n "$picture" ] ||
  { echo "--planted: the home page shows no r-speed.png to plant beside" >&2; exit 1; }
long=$(printf 'PLANTED%.0s ' $(seq 60))
python3 - "$copy/index.html" "$copy/planted.html" "$long" "$picture" <<'EOF'
import sys
source, target, long, picture = sys.argv[1:]
html = open(source, encoding="utf-8").read()
plants = (
    f'<pre id="planted-cut" style="overflow-x: hidden; white-space: pre"><code>{long}</code></pre>'
    f'<pre id="planted-scrolls" style="overflow-x: auto; white-space: pre"><code>{long}</code></pre>'
    f'<img id="planted-shrunk" src="{picture}" alt="shrunk" style="width: 240px">'
    f'<img id="planted-whole" src="{picture}" alt="whole">'
)
marker = '<div class="section level1">'
if marker not in html:
    marker = '<main'
at = html.index(marker)
at = html.index('>', at) + 1
open(target, "w", encoding="utf-8").write(html[:at] + plants + html[at:])
EOF

log=$root/planted.log
status=0
SITE_CHECK_ONLY=index.html,planted.html check "$copy" "$root/shots" >"$log" 2>&1 || status=$?
failed=0
expect() {
  if grep -qF -- "$2" "$log"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
refuse() {
  if grep -F -- "$2" "$log" | grep -q .; then echo "FAILED: $1"; failed=1; else echo "ok: $1"; fi
}
for mode in served "from disk"; do
  expect "planted.html ($mode): the pre that does not scroll is cut off" \
    "FAIL planted.html ($mode): text cut off at the right: pre#planted-cut"
  expect "planted.html ($mode): the picture at a third of its width is too small" \
    "FAIL planted.html ($mode): picture too small to read: img#planted-shrunk $picture is shown 240 px wide"
done
refuse "the pre that scrolls passes" "planted-scrolls"
refuse "the picture at its own width passes" "img#planted-whole"
refuse "the home page itself passes" "FAIL index.html"
if [ "$status" -ne 1 ]; then echo "FAILED: the check of the planted page exits 1 (it exited $status)"; failed=1; fi
if [ "$failed" -ne 0 ]; then
  echo "--- the check of the planted page:"
  cat "$log"
  exit 1
fi
echo "planted faults: each caught, their sound twins passed"
