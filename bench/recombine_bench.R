# recombine_rows() against a bare .C() call of the routine and against
# Matrix's sparse products, across sizes, in one run. Writes
# bench/results/r-bench.md (a table) and bench/results/r-bench.png (time
# against size for each method).
#   R_LIBS=lib Rscript bench/recombine_bench.R
suppressPackageStartupMessages({
  library(tovrasek)
  library(Matrix)
})
out <- file.path("bench", "results")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(1)

band_runs <- function(n, offsets, weights) {
  i <- rep(seq_len(n) - 1L, each = length(offsets))
  r <- i + rep(offsets, n)
  keep <- r >= 0 & r < n
  list(
    run_end = cumsum(tabulate(i[keep] + 1L, n)) - 1L,
    row_index = as.integer(r[keep]),
    weight = rep(weights, n)[keep]
  )
}

random_runs <- function(n, per_row) {
  list(
    run_end = seq.int(per_row - 1L, by = per_row, length.out = n),
    row_index = sample.int(n, n * per_row, replace = TRUE) - 1L,
    weight = runif(n * per_row, -0.1, 0.1)
  )
}

as_sparse <- function(runs, n) {
  i <- rep.int(seq_len(n), diff(c(-1L, runs$run_end)))
  sparseMatrix(i = i, j = runs$row_index + 1L, x = runs$weight, dims = c(n, n),
               repr = "C")
}

families <- list(
  "AR(1) band, 12 columns" = list(
    sizes = c(1e4, 1e5, 1e6), m = function(n) 12,
    runs = function(n) band_runs(n, c(-1L, 0L), c(-0.6, 1))
  ),
  "five-entry band, 20,000 rows" = list(
    sizes = c(20, 100, 500), n = 20000, m = function(k) k,
    runs = function(n) band_runs(n, -2:2, c(0.1, -0.2, 1, -0.2, 0.1))
  ),
  "ten random rows per run, 32 columns" = list(
    sizes = c(1e4, 3e4, 1e5), m = function(n) 32,
    runs = function(n) random_runs(n, 10L)
  )
)

rows <- list()
for (family in names(families)) {
  f <- families[[family]]
  for (size in f$sizes) {
    # .C() passes what it is given: sizes must be integers here.
    n <- as.integer(if (is.null(f$n)) size else f$n)
    m <- as.integer(f$m(size))
    runs <- f$runs(n)
    prepared <- row_runs(runs)
    A <- as_sparse(runs, n)
    X <- matrix(rnorm(n * m), n, m)
    work <- double(n * m)
    for (mode in c("A.X", "At.X")) {
      t <- mode == "At.X"
      # One call first, so that the first method timed does not pay alone
      # for R's heap growing to this size. The bare call as a careful caller
      # writes it; with n = 0 the routine returns at once, so that call
      # times only the copies .C() makes.
      invisible(recombine_rows(X, prepared, t))
      marks <- bench::mark(
        "recombine_rows(prepared)" = recombine_rows(X, prepared, t),
        "recombine_rows(list)" = recombine_rows(X, runs, t),
        ".C()" = .C(tovrasek:::rwMatrix, runs$run_end, runs$row_index,
                    runs$weight, X, n, m, as.integer(t), work, NAOK = TRUE)[[4]],
        ".C() copies only" = .C(tovrasek:::rwMatrix, runs$run_end,
                                runs$row_index, runs$weight, X, 0L, m,
                                as.integer(t), work, NAOK = TRUE)[[4]],
        "Matrix" = if (t) crossprod(A, X) else A %*% X,
        # What a prepared object costs on top of the bare call: its check.
        "its check" = tovrasek:::as_runs(prepared, n, quote(recombine_rows())),
        check = FALSE, min_iterations = 10, max_iterations = 100,
        time_unit = "ms", filter_gc = TRUE
      )
      ms <- setNames(as.numeric(marks$median), as.character(marks$expression))
      rows[[length(rows) + 1]] <- data.frame(
        family = family, n = n, m = m, size = n * m, mode = mode,
        prepared = ms[["recombine_rows(prepared)"]],
        list = ms[["recombine_rows(list)"]],
        bare = ms[[".C()"]], copies = ms[[".C() copies only"]],
        matrix = ms[["Matrix"]], check = ms[["its check"]]
      )
    }
  }
}
res <- do.call(rbind, rows)

fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
table <- c(
  "| shape | n x m | mode | recombine_rows, prepared (ms) | list / .C | prepared / .C | check / .C | copies' share of .C | Matrix / prepared |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s x %s | %s | %s | %s | %s | %s%% | %s%% | %s |",
          res$family, format(res$n, big.mark = ",", scientific = FALSE),
          res$m, res$mode, fmt(res$prepared), fmt(res$list / res$bare),
          fmt(res$prepared / res$bare), fmt(100 * res$check / res$bare, 1),
          fmt(100 * res$copies / res$bare, 0), fmt(res$matrix / res$prepared))
)
writeLines(table, file.path(out, "r-bench.md"))
writeLines(table)

png(file.path(out, "r-bench.png"), width = 1500, height = 560, res = 110)
par(mfrow = c(1, 3), mar = c(4.5, 4.5, 3, 1))
methods <- c(prepared = "recombine_rows(prepared)", list = "recombine_rows(list)",
             bare = "bare .C()", matrix = "Matrix product")
colours <- c("black", "grey50", "steelblue", "firebrick")
for (family in names(families)) {
  d <- res[res$family == family & res$mode == "A.X", ]
  dt <- res[res$family == family & res$mode == "At.X", ]
  y <- unlist(c(d[names(methods)], dt[names(methods)]))
  plot(range(d$size), range(y), log = "xy", type = "n", main = family,
       xlab = "elements of X (n x m)", ylab = "median time (ms)")
  for (k in seq_along(methods)) {
    lines(d$size, d[[names(methods)[k]]], col = colours[k], lwd = 2, type = "b", pch = 19)
    lines(dt$size, dt[[names(methods)[k]]], col = colours[k], lwd = 2, type = "b", pch = 1, lty = 2)
  }
  legend("topleft", c(methods, "solid: A X, dashed: t(A) X"),
         col = c(colours, NA), lwd = c(rep(2, 4), NA), bty = "n", cex = 0.85)
}
invisible(dev.off())
