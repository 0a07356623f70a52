worked <- list(run_end = c(1, 2), row_index = c(0, 1, 0), weight = c(2, 3, 5),
               x = c(10, 100, 1, 7))

edge_cases <- list(
  list(name = "worked example, gather", args = c(worked, transpose = 0),
       x = c(320, 50, 23, 5)),
  list(name = "worked example, scatter", args = c(worked, transpose = 1),
       x = c(520, 30, 37, 3)),
  list(name = "a negative transpose scatters", args = c(worked, transpose = -7),
       x = c(520, 30, 37, 3)),
  list(name = "runEnd[0] = -1 empties the first run",
       args = list(run_end = c(-1, 0), row_index = 1, weight = 2, x = c(3, 5)),
       x = c(0, 10)),
  list(name = "an empty first run contributes nothing in scatter mode",
       args = list(run_end = c(-1, 0), row_index = 1, weight = 2, x = c(3, 5),
                   transpose = 1),
       x = c(0, 10)),
  list(name = "a repeated runEnd empties a middle run",
       args = list(run_end = c(0, 0, 1), row_index = c(2, 0), weight = c(1, 4),
                   x = c(1, 2, 3)),
       x = c(3, 0, 4)),
  list(name = "a falling runEnd makes the next run reuse positions",
       args = list(run_end = c(1, 0, 1), row_index = c(0, 1), weight = c(2, 3),
                   x = c(10, 100, 1000)),
       x = c(320, 0, 300)),
  list(name = "a repeated row is applied once per entry",
       args = list(run_end = 1, row_index = c(0, 0), weight = c(2, 3), x = 10),
       x = 50),
  list(name = "products are rounded before they are added",
       args = list(run_end = c(1, 1), row_index = c(0, 1),
                   weight = c(1, 1 + 2^-27), x = c(-(1 + 2^-26), 1 + 2^-27)),
       x = c(0, 0))
)

test_that("the routine's edge cases give the documented results", {
  for (case in edge_cases) {
    got <- do.call(call_rw, case$args)
    expect_same_bits(got$x, case$x, case$name)
    expect_same_bits(got$work, case$x, case$name)
  }
})

test_that("empty and negative sizes leave x and work untouched", {
  sizes <- list(c(0, 3), c(3, 0), c(-1, 2), c(2, -1))
  for (nm in sizes) {
    x <- c(-0, NA, 1.5, NaN, 7, -3)
    work <- c(9, -0, NA, 2, 4, 8)
    got <- call_rw(run_end = c(0, 1, 2), row_index = c(0, 1, 2),
                   weight = c(1, 2, 3), x = x, n = nm[[1]], m = nm[[2]],
                   work = work)
    label <- paste(nm, collapse = " x ")
    expect_same_bits(got$x, x, label)
    expect_same_bits(got$work, work, label)
  }
})

test_that("identity weights keep every value but turn -0 into +0", {
  signalling <- double_from_bits("7ff4000000000123")
  quieted <- double_from_bits("7ffc000000000123")
  x <- c(-0, 0, NA, NaN, Inf, -Inf, 1e-310, -2.5, signalling, .Machine$double.xmax)
  n <- length(x)
  got <- call_rw(run_end = 0:(n - 1), row_index = 0:(n - 1), weight = rep(1, n),
                 x = x)
  expected <- x
  expected[[1]] <- 0
  expected[[9]] <- quieted
  expected[[3]] <- NA_real_ + 0 # NA with its quiet bit set
  expect_same_bits(got$x, expected)
  expect_same_bits(got$work, expected)
  expect_true(is.na(got$x[[3]]) && !is.nan(got$x[[3]]))
})

test_that("a zero weight is not skipped: it turns Inf and NaN into NaN", {
  got <- call_rw(run_end = 0, row_index = 0, weight = 0,
                 x = c(Inf, -Inf, NaN, 5), n = 1, m = 4)
  expect_true(all(is.nan(got$x[1:3])))
  expect_same_bits(got$x[[4]], 0)
})

test_that("random runs match the one-rounding-at-a-time reference", {
  set.seed(20261218)
  # With NA as the only NaN in x every NaN of the result carries NA's
  # payload, so all bits must agree; Inf and NaN add NaNs whose payload
  # depends on operand order when two meet.
  tame <- c(NA, -0, 0)
  wild <- c(NA, NaN, Inf, -Inf, -0, 0)
  for (trial in 1:60) {
    n <- sample(c(1:12, 40), 1)
    m <- sample(0:5, 1)
    runs <- random_runs(n, max_len = sample(0:5, 1),
                        band = if (trial %% 2) NULL else sample(0:3, 1))
    specials <- if (trial %% 3) tame else wild
    x <- random_x(n * m, specials)
    for (transpose in c(0L, 1L)) {
      args <- c(runs, list(x = x, n = n, m = m, transpose = transpose))
      got <- do.call(call_rw, args)
      want <- do.call(reference_rw, args)
      if (identical(specials, tame)) {
        expect_same_bits(got$x, want$x)
      } else {
        expect_bits_modulo_nan(got$x, want$x)
      }
      expect_same_bits(got$work, got$x)
    }
  }
})

test_that("shapes across the column blocks and bands match the reference", {
  # Sweeps take 8, 4, 2 and 1 columns; rows are published behind a band's
  # lower reach and, in scatter mode, cleared ahead of its upper reach.
  set.seed(99)
  columns <- c(1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23)
  bands <- list(0, 1, c(-3, 0), c(0, 3), c(-6, -2), c(2, 5), c(-1, 9), 30, NULL)
  for (m in columns) {
    for (band in bands) {
      n <- sample(c(1, 2, 5, 17, 40), 1)
      runs <- random_runs(n, max_len = 4, band = band)
      x <- random_x(n * m, c(NA, -0))
      expect_matches_reference(runs, x, n, m, sprintf(
        "random runs %s", if (is.null(band)) "anywhere" else paste("within", deparse(band))))
    }
  }
})

test_that("large shapes match the reference", {
  set.seed(7)
  shapes <- list(
    list(n = 3000, m = 24, max_len = 3, band = 2),
    list(n = 2000, m = 40, max_len = 6, band = NULL)
  )
  for (s in shapes) {
    runs <- random_runs(s$n, max_len = s$max_len, band = s$band)
    x <- random_x(s$n * s$m, c(NA, -0))
    expect_matches_reference(runs, x, s$n, s$m)
  }
})

test_that("banded and block runs match the reference across groups and tiles", {
  # Rows whose runs share one pattern are summed a vector of rows at a time:
  # a band's rows in gather mode, and in scatter mode the rows that a cluster
  # of its offsets makes, with the few at either end one entry at a time; a
  # block's rows with x broadcast, or its sources into its rows. The sizes
  # straddle the vectors' and the stretches' edges, the runs go up to 17
  # entries, and the noise breaks stretches at random places and reaches
  # into them from outside.
  set.seed(4242)
  patterns <- list(
    list(offsets = c(-1, 0)), list(offsets = -2:2), list(offsets = 2:-2),
    list(offsets = 0:3), list(offsets = -5:-1), list(offsets = c(1, -1, 0)),
    list(offsets = c(0, 0, 1)), list(offsets = -8:8), list(offsets = 0),
    list(block = 1), list(block = 2), list(block = 4), list(block = 5),
    list(block = 10), list(block = 17)
  )
  shapes <- list(
    list(rows = c(1:9, 16, 17), columns = c(4, 5, 8, 9)),
    list(rows = c(127, 128, 129, 131, 260), columns = c(4, 9, 12, 13, 17)),
    list(rows = c(5, 130), columns = c(1, 2, 3))
  )
  for (p in seq_along(patterns)) {
    for (noise in c(0, 0.03, 0.3)) for (shape in shapes) {
      n <- sample(shape$rows, 1)
      m <- sample(shape$columns, 1)
      runs <- do.call(patterned_runs, c(list(n = n, noise = noise), patterns[[p]]))
      x <- random_x(n * m, c(NA, -0, 0))
      expect_matches_reference(runs, x, n, m, sprintf(
        "%s %s, noise %g", names(patterns[[p]]), deparse(patterns[[p]][[1]]), noise))
    }
  }
})

test_that("runs that reach anywhere in a tall matrix match the reference", {
  # Rows that reach anywhere in a matrix this tall are read from a row by
  # row copy of 16, 8 or 4 columns at a time, the rest of the columns as
  # usual. NA as the only NaN in x, so that all bits must agree.
  set.seed(31)
  for (m in c(3, 4, 9, 29)) {
    n <- 9000
    runs <- random_runs(n, max_len = 4)
    x <- random_x(n * m, c(NA, -0, 0))
    expect_matches_reference(runs, x, n, m)
  }
})
