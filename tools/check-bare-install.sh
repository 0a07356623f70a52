#!/usr/bin/env bash
# The README's install route on an R that has the package's hard
# dependencies (Depends and Imports) and the vignette's builder (knitr,
# rmarkdown) with their own dependencies, and none of the suggested
# packages: `R CMD build .`, then `R CMD INSTALL` of the tarball, then the
# installed vignette. The libraries are symlinks into this machine's: R's own
# library (.Library, which holds base R and, on Debian, Matrix) is always
# searched, and the user and site libraries are replaced by one that holds
# only the packages allowed.
#
#   tools/check-bare-install.sh OUT_DIR
#
# Prints one "ok:" or "FAILED:" line per check.
set -uo pipefail
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
source tools/checks.sh
rm -rf "$out" && mkdir -p "$out/deps" "$out/lib"

# Where each allowed package is installed here, base R's aside.
Rscript --vanilla -e '
  d <- read.dcf("DESCRIPTION", fields = c("Depends", "Imports"))
  hard <- setdiff(tools:::.extract_dependency_package_names(paste(d, collapse = ",")), "R")
  db <- installed.packages()
  db <- db[!duplicated(db[, "Package"]), , drop = FALSE]
  wanted <- c(hard, "knitr", "rmarkdown")
  all <- unique(c(wanted, unlist(tools::package_dependencies(
    wanted, db = db, which = c("Depends", "Imports"), recursive = TRUE))))
  all <- setdiff(all, rownames(installed.packages(priority = "base")))
  missing <- setdiff(all, db[, "Package"])
  if (length(missing)) stop("not installed here: ", paste(missing, collapse = ", "))
  writeLines(file.path(db[all, "LibPath"], all))
' >"$out/allowed.txt" 2>"$out/allowed.log"
check "the allowed packages found here" "$(cat "$out/allowed.log")"
while read -r dir; do
  case $dir in "$(Rscript -e 'cat(.Library)')"/*) ;; *) ln -s "$dir" "$out/deps/" ;; esac
done <"$out/allowed.txt"

bare=(env R_LIBS="$out/lib" R_LIBS_USER="$out/deps" R_LIBS_SITE="$out/deps")
found=$("${bare[@]}" Rscript -e '
  s <- c("bench", "callr", "testthat")
  cat(s[vapply(s, requireNamespace, NA, quietly = TRUE)], sep = "\n")')
check "no suggested package can be loaded in the bare library" "$found"

# From the files a clone would have (with the working tree's changes), as
# the README's route starts.
mkdir -p "$out/clone/tovrasek"
git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$out/clone/tovrasek"
if (cd "$out" && "${bare[@]}" R CMD build --no-manual clone/tovrasek >build.log 2>&1); then
  check "R CMD build . in the bare library" ""
else
  check "R CMD build . in the bare library" "$(tail -n 20 "$out/build.log")"
  exit 1
fi
tarball=$(ls "$out"/tovrasek_*.tar.gz)
# pandoc wraps the lines of a paragraph.
note=$(tar -xzOf "$tarball" tovrasek/inst/doc/tovrasek.html | tr '\n' ' ' | grep -c 'bench, which was not installed')
[ "$note" -gt 0 ] && note= || note="the built vignette does not say that the timing did not run"
check "the vignette built without bench says its timing did not run" "$note"

if "${bare[@]}" R CMD INSTALL --library="$out/lib" "$tarball" >"$out/install.log" 2>&1; then
  check "R CMD INSTALL of the tarball in the bare library" ""
else
  check "R CMD INSTALL of the tarball in the bare library" "$(tail -n 20 "$out/install.log")"
fi
cat >"$out/vignette.R" <<'EOF'
library(tovrasek)
v <- vignette("tovrasek", package = "tovrasek")
if (!inherits(v, "vignette") || !file.exists(file.path(v$Dir, "doc", v$PDF))) {
  cat("the installed package has no vignette tovrasek\n")
}
EOF
found=$("${bare[@]}" Rscript "$out/vignette.R" 2>&1)
check "vignette(\"tovrasek\") once the tarball is installed" "$found"
exit $((failed > 0))
