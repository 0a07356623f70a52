#!/usr/bin/env bash
# `make site`: builds the package's website into out/site/ offline, then
# checks every page in headless Chromium (tools/check-site.sh). The scripts
# that the pages load and the browser's driver come from npm at the versions
# in tools/site/package-lock.json, into out/site-node/.
set -euo pipefail
cd "$(dirname "$0")/.."

node_dir=out/site-node
mkdir -p "$node_dir"
if ! cmp -s tools/site/package-lock.json "$node_dir/package-lock.json" ||
   [ ! -d "$node_dir/node_modules" ]; then
  cp tools/site/package.json tools/site/package-lock.json "$node_dir/"
  (cd "$node_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

Rscript tools/site.R
# The README's R blocks, run against the package the site was built with:
# their `#>` lines must be what the code prints now.
R_LIBS=out/site-lib Rscript tools/check-readme.R
bash tools/check-site.sh
# The checks of cut-off text and shrunk pictures, proven on planted faults.
bash tools/check-site.sh --planted
