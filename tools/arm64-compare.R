# The constructors' weightings and recombine_rows()'s results, written as
# serialize() bytes, one file per case, so that two platforms' runs can be
# compared byte for byte (tools/arm64-r.sh runs it under x86-64 R and under
# arm64 R in qemu).
#
#   Rscript tools/arm64-compare.R write DIR          # the cases into DIR
#   Rscript tools/arm64-compare.R compare DIR1 DIR2  # ok:/FAILED: per group
#
# Every input is the same double on both platforms: runif() on (0, 1)
# (integer arithmetic and one multiplication), scaled and combined by R's
# elementwise arithmetic, each operation rounded by itself. Not rnorm(),
# dist(), %*% or stats::filter(), which differ between the two: R's C code
# and its BLAS are compiled with fused multiply-adds on aarch64. Nor
# runif(n, a, b) and `^` beyond squares, C code that a compiler may fuse,
# or sum(), cumprod() and the like, which accumulate in long double, whose
# width differs: they agree here, but nothing holds them to it. An input
# that already differs would say nothing about the package.

args <- commandArgs(trailingOnly = TRUE)

write_cases <- function(dir) {
  suppressPackageStartupMessages(library(tovrasek))
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  names <- character()
  case <- function(group, label, value) {
    i <- length(names) + 1L
    names[[i]] <<- paste0(group, ": ", label)
    bytes <- serialize(value, NULL, xdr = TRUE, version = 3L)
    writeBin(bytes, file.path(dir, sprintf("%04d.bin", i)))
  }
  # The weighting, and what it makes of x in both modes.
  both_modes <- function(group, label, w, x) {
    case(group, label, list(
      weights = w,
      gather = recombine_rows(x, w),
      scatter = recombine_rows(x, w, transpose = TRUE)
    ))
  }
  uniform <- function(n, lo, hi) lo + (hi - lo) * runif(n)
  data_of <- function(n, m = 3L) matrix(uniform(n * m, -2, 2), n, m)

  set.seed(20250104L)

  n <- 40L
  x <- data_of(n)
  for (k in c(-2L, -1L, 1L, 2L, 5L)) {
    for (edge in c("NA", "zero")) {
      both_modes("lag_runs", sprintf("k = %d, edge = %s", k, edge),
                 lag_runs(n, k, edge = edge), x)
    }
  }
  for (lag in 1:3) {
    for (d in 1:3) {
      both_modes("diff_runs", sprintf("lag = %d, differences = %d", lag, d),
                 diff_runs(n, lag, d), x)
    }
  }

  for (terms in c(3L, 5L, 13L)) {
    for (sides in 1:2) {
      for (edge in c("NA", "zero")) {
        for (r in 1:3) {
          f <- uniform(terms, -1, 1)
          both_modes("filter_runs",
                     sprintf("%d terms, sides = %d, edge = %s, draw %d", terms, sides, edge, r),
                     filter_runs(n, f, sides = sides, edge = edge), x)
        }
      }
    }
  }

  # Partial autocorrelations in (-0.95, 0.95) give a stationary AR(p); its
  # coefficients by the Levinson-Durbin step, elementwise.
  for (p in 1:6) {
    for (r in 1:10) {
      kappa <- uniform(p, -0.95, 0.95)
      a <- numeric()
      for (k in seq_len(p)) a <- c(a - kappa[[k]] * rev(a), kappa[[k]])
      for (exact in c(TRUE, FALSE)) {
        both_modes("ar_runs", sprintf("AR(%d), draw %d, exact = %s", p, r, exact),
                   ar_runs(n, a, exact = exact), x)
      }
    }
  }

  # Panels of uneven length, in by= and in starts= form.
  id <- rep(c("a", "b", "c", "d"), c(9L, 14L, 3L, 14L))
  kappa <- uniform(3L, -0.9, 0.9)
  a <- numeric()
  for (k in seq_along(kappa)) a <- c(a - kappa[[k]] * rev(a), kappa[[k]])
  panels <- list(
    "lag 1" = lag_runs(k = 1L, by = id),
    "lag 2, edge zero" = lag_runs(k = 2L, edge = "zero", by = id),
    "second differences" = diff_runs(differences = 2L, by = id),
    "13-term filter" = filter_runs(filter = uniform(13L, -1, 1), by = id),
    "AR(3)" = ar_runs(ar = a, by = id),
    "AR(3), starts" = ar_runs(n, a, starts = c(1L, 10L, 24L, 27L))
  )
  for (label in names(panels)) both_modes("by= panels", label, panels[[label]], x)

  # Points in the unit square, each linked to its k nearest; distances by
  # elementwise arithmetic, and powers of them by products, not `^`.
  for (np in c(25L, 60L, 100L)) {
    px <- runif(np)
    py <- runif(np)
    d <- sqrt(outer(px, px, "-") * outer(px, px, "-") +
                outer(py, py, "-") * outer(py, py, "-"))
    for (k in c(2L, 5L)) {
      nb <- lapply(seq_len(np), function(i) {
        o <- order(d[i, ])
        as.integer(o[o != i][seq_len(k)])
      })
      # An island, so that the zero-weight rows are compared too.
      nb[[3]] <- 0L
      dist_of <- lapply(seq_len(np), function(i) d[i, nb[[i]][nb[[i]] > 0L]])
      glists <- list(
        binary = NULL,
        "1/d" = lapply(dist_of, function(v) 1 / v),
        "1/d^2" = lapply(dist_of, function(v) 1 / (v * v)),
        "1/d^3" = lapply(dist_of, function(v) 1 / (v * v * v))
      )
      z <- data_of(np)
      for (g in names(glists)) {
        for (style in c("W", "B", "C", "U", "S", "minmax")) {
          both_modes("neighbour_runs",
                     sprintf("%d points, %d nearest, %s, style %s", np, k, g, style),
                     neighbour_runs(nb, glist = glists[[g]], style = style), z)
        }
      }
    }
  }

  # Base R's own filter beside the package's: the comparison step counts
  # the values in which each differs across platforms. A seed of its own,
  # so that the count stays that of the same series when cases are added.
  set.seed(2000L)
  lx <- uniform(2000L, 0.5, 1.5)
  ma <- uniform(13L, 0, 0.15)
  stats_filter <- as.vector(stats::filter(lx, ma))
  package_filter <- recombine_rows(lx, filter_runs(length(lx), ma))
  saveRDS(list(stats = stats_filter, package = package_filter),
          file.path(dir, "filter.rds"), version = 3L)

  writeLines(names, file.path(dir, "cases.txt"))
  cat(sprintf("%s, %s: %d cases written to %s\n", R.version.string, R.version$arch,
              length(names), dir))
}

compare_cases <- function(dir_a, dir_b) {
  names <- readLines(file.path(dir_a, "cases.txt"))
  if (!file.exists(file.path(dir_b, "cases.txt")) ||
      !identical(readLines(file.path(dir_b, "cases.txt")), names)) {
    cat("FAILED: the two runs did not write the same list of cases\n")
    return(FALSE)
  }
  read_case <- function(dir, i) {
    path <- file.path(dir, sprintf("%04d.bin", i))
    readBin(path, "raw", file.size(path))
  }
  same <- vapply(seq_along(names), function(i) {
    identical(read_case(dir_a, i), read_case(dir_b, i))
  }, logical(1))
  group <- sub(":.*", "", names)
  for (g in unique(group)) {
    in_group <- group == g
    differ <- which(in_group & !same)
    if (length(differ) == 0L) {
      cat(sprintf("ok: %s, %d cases, weights and results the same bytes on both\n",
                  g, sum(in_group)))
    } else {
      i <- differ[[1]]
      a <- unserialize(read_case(dir_a, i))
      b <- unserialize(read_case(dir_b, i))
      parts <- names(a)[!mapply(identical, a, b)]
      cat(sprintf("FAILED: %s, %d of %d cases differ; the first is \"%s\", in %s\n",
                  g, length(differ), sum(in_group), names[[i]],
                  paste(parts, collapse = ", ")))
    }
  }
  fa <- readRDS(file.path(dir_a, "filter.rds"))
  fb <- readRDS(file.path(dir_b, "filter.rds"))
  cat(sprintf(
    "stats::filter(), 2,000 values, 13 terms: %d values differ between the two; tovrasek's filter_runs(): %d; stats::filter() and filter_runs() on the first: %s\n",
    sum(fa$stats != fb$stats, na.rm = TRUE), sum(fa$package != fb$package, na.rm = TRUE),
    if (identical(fa$stats, fa$package)) "identical" else "not identical"
  ))
  if (identical(fa$package, fb$package)) {
    cat("ok: filter_runs() beside stats::filter(), the same bytes on both\n")
  } else {
    cat("FAILED: filter_runs() beside stats::filter() differs between the two\n")
  }
  all(same) && identical(fa$package, fb$package)
}

switch(args[[1]],
  write = write_cases(args[[2]]),
  compare = if (!compare_cases(args[[2]], args[[3]])) quit(status = 1),
  stop("usage: arm64-compare.R write DIR | compare DIR1 DIR2", call. = FALSE)
)
