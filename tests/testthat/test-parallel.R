# Column k of the result reads column k of x alone, so blocks of columns
# recombined in other processes and bound together again must give the bits
# of one call. The workers load the build under test: the library this
# session loaded tovrasek from goes first on their library path, whatever
# R_LIBS says (R CMD check installs into a library of its own).

load_on_workers <- function(cl) {
  lib <- dirname(getNamespaceInfo("tovrasek", "path"))
  loaded <- parallel::clusterCall(cl, function(lib) {
    .libPaths(c(lib, .libPaths()))
    library(tovrasek)
    getNamespaceInfo("tovrasek", "path")
  }, lib)
  expect_identical(unlist(loaded), rep(getNamespaceInfo("tovrasek", "path"), length(cl)))
}

in_blocks <- function(cl, x, weights, ...) {
  blocks <- lapply(parallel::splitIndices(ncol(x), length(cl)),
                   function(j) x[, j, drop = FALSE])
  parts <- parallel::parLapply(cl, blocks, recombine_rows, weights = weights, ...)
  do.call(cbind, parts)
}

test_that("columns recombined on two workers give the bits of one call", {
  cl <- parallel::makeCluster(2L, type = "PSOCK")
  on.exit(parallel::stopCluster(cl), add = TRUE)
  load_on_workers(cl)
  set.seed(11)
  n <- 3000
  x <- matrix(rnorm(n * 9), n, 9, dimnames = list(NULL, paste0("v", 1:9)))
  x[c(5, 400), 3] <- c(NA, Inf)
  random <- list(
    run_end = seq.int(4L, by = 5L, length.out = n),
    row_index = sample.int(n, 5 * n, replace = TRUE) - 1L,
    weight = runif(5 * n, -1, 1)
  )
  weightings <- list(
    ar = ar_runs(n, c(0.5, -0.2)),
    filter = filter_runs(n, c(0.25, 0.5, 0.25)),
    random = random
  )
  for (name in names(weightings)) {
    w <- weightings[[name]]
    for (transpose in c(FALSE, TRUE)) {
      one <- recombine_rows(x, w, transpose = transpose)
      split <- in_blocks(cl, x, w, transpose = transpose)
      expect_identical(split, one, label = sprintf("%s, transpose = %s", name, transpose))
    }
  }
})
