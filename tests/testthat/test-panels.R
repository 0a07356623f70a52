# Panels by id and time, against what users' own tools give, written out in
# base R: dplyr::lag() grouped by id and ordered by time and
# data.table::shift(by = id) shift rows within each group; plm's lags and
# differences reach by period, NA where the period is absent; diff() and
# stats::filter() run per series.

# f on each series' values in turn (the rows of a series together).
per_series <- function(x, id, f) {
  out <- rep(NA_real_, length(x))
  for (s in unique(id)) {
    rows <- which(id == s)
    out[rows] <- f(x[rows])
  }
  out
}

# f on each series spread over every period from its first to its last, NA
# where a period is absent, read back at the series' own periods: what a
# period-aware lag, difference or filter gives.
per_period <- function(x, id, time, f) {
  time <- as.numeric(time)
  out <- rep(NA_real_, length(x))
  for (s in unique(id)) {
    rows <- which(id == s)
    at <- time[rows] - min(time[rows]) + 1
    full <- rep(NA_real_, max(at))
    full[at] <- x[rows]
    out[rows] <- f(full)[at]
  }
  out
}

shift_rows <- function(v, k) {
  len <- length(v)
  if (abs(k) >= len) return(rep(NA_real_, len))
  if (k >= 0) c(rep(NA_real_, k), v[seq_len(len - k)]) else c(v[-seq_len(-k)], rep(NA_real_, -k))
}

expect_na_and_bits <- function(got, want, label) {
  expect_identical(which(is.na(got)), which(is.na(want)), label = label)
  expect_same_bits(got[!is.na(want)], want[!is.na(want)], label)
}

# A panel as users hold it: sorted by id, then time, series of unequal
# lengths and with gaps in time.
panel <- local({
  set.seed(8)
  ids <- c("b", "a", "c", "d")
  rows <- lapply(seq_along(ids), function(i) {
    t <- sort(sample(2000:2015, c(9, 12, 1, 6)[[i]]))
    data.frame(id = ids[[i]], year = t, y = rnorm(length(t)) * 10^sample(-2:2, 1))
  })
  do.call(rbind, rows)
})

test_that("lag_runs(by =) is dplyr::lag() by id and data.table::shift(by = id)", {
  n <- nrow(panel)
  byes <- list(character = panel$id, factor = factor(panel$id, levels = c("d", "c", "b", "a")),
               integer = match(panel$id, c("b", "a", "c", "d")))
  for (kind in names(byes)) for (k in c(1L, 2L, 0L, -1L, -3L)) {
    want <- per_series(panel$y, panel$id, function(v) shift_rows(v, k))
    got <- recombine_rows(panel$y, lag_runs(k = k, by = byes[[kind]]))
    expect_na_and_bits(got, want, sprintf("%s, k = %d", kind, k))
  }
  starts <- which(!duplicated(panel$id))
  expect_identical(as.list(lag_runs(n, 2, starts = starts)), as.list(lag_runs(k = 2, by = panel$id)))
  expect_identical(as.list(lag_runs(n, 2, by = panel$id)), as.list(lag_runs(k = 2, by = panel$id)))
})

test_that("with `time`, lags reach by period: a gap gives NA, as plm's lag does", {
  cw <- datasets::ChickWeight
  x <- as.numeric(cw$weight)
  for (k in c(1L, 2L, 4L, -2L)) {
    want <- per_period(x, cw$Chick, cw$Time, function(v) shift_rows(v, k))
    w <- lag_runs(k = k, by = cw$Chick, time = cw$Time)
    expect_na_and_bits(recombine_rows(x, w), want, sprintf("k = %d", k))
    zero <- recombine_rows(x, lag_runs(k = k, by = cw$Chick, time = cw$Time, edge = "zero"))
    expect_same_bits(zero, ifelse(is.na(want), 0, want), sprintf("k = %d, edge zero", k))
  }
  # Periods far apart: the lookup ranks the times first.
  far <- c(0, 1, -2^52, -2^52 + 1, 2^52 - 1, 2^52)
  expect_identical(recombine_rows(c(1, 2, 3, 4, 5, 6), lag_runs(by = rep(1:3, each = 2), time = far)),
                   c(NA, 1, NA, 3, NA, 5))
  expect_identical(recombine_rows(c(1, 2, 3, 4, 5, 6), lag_runs(k = -2^31 + 1, by = rep(1:3, each = 2), time = far)),
                   rep(NA_real_, 6))
  # Days as Dates: a missing day is a gap.
  days <- as.Date("2024-02-27") + c(0, 1, 2, 4, 5)
  expect_identical(recombine_rows(c(1, 2, 3, 4, 5), lag_runs(time = days, unit = "day")), c(NA, 1, 2, NA, 4))
})

test_that("diff_runs() and filter_runs() with `time` are diff() and stats::filter() over every period", {
  x <- panel$y
  for (lag in 1:3) for (d in 1:2) {
    want <- per_period(x, panel$id, panel$year, function(v) {
      drop <- lag * d
      if (drop >= length(v)) return(rep(NA_real_, length(v)))
      c(rep(NA_real_, drop), diff(v, lag = lag, differences = d))
    })
    got <- recombine_rows(x, diff_runs(lag = lag, differences = d, by = panel$id, time = panel$year))
    label <- sprintf("lag = %d, differences = %d", lag, d)
    expect_identical(which(is.na(got)), which(is.na(want)), label = label)
    if (d == 1) {
      expect_same_bits(got[!is.na(want)], want[!is.na(want)], label)
    } else {
      expect_equal(got[!is.na(want)], want[!is.na(want)], tolerance = 1e-12, label = label)
    }
  }
  for (f in list(c(0.25, 0.5, 0.25), c(0.5, 0.3, 0.2), c(1, -1, 2, 0.5))) for (sides in 1:2) {
    want <- per_period(x, panel$id, panel$year, function(v) {
      if (length(v) < length(f)) return(rep(NA_real_, length(v)))
      as.vector(stats::filter(v, f, sides = sides))
    })
    got <- recombine_rows(x, filter_runs(filter = f, sides = sides, by = panel$id, time = panel$year))
    expect_na_and_bits(got, want, sprintf("filter %s, sides = %d", paste(f, collapse = " "), sides))
  }
  # diff() per series by rows.
  want <- per_series(x, panel$id, function(v) c(NA, diff(v))[seq_along(v)])
  expect_na_and_bits(recombine_rows(x, diff_runs(by = panel$id)), want, "diff by rows")
})

test_that("ar_runs(by =) whitens each series on its own, and `time` must have no gaps", {
  x <- panel$y
  starts <- which(!duplicated(panel$id))
  expect_identical(as.list(ar_runs(ar = c(0.5, 0.2), by = panel$id)),
                   as.list(ar_runs(nrow(panel), c(0.5, 0.2), starts = starts)))
  full <- data.frame(id = rep(1:3, c(4, 6, 5)), t = c(1:4, 3:8, 10:14))
  expect_identical(as.list(ar_runs(ar = 0.4, by = full$id, time = full$t)),
                   as.list(ar_runs(ar = 0.4, by = full$id)))
  expect_snapshot(error = TRUE, {
    ar_runs(ar = 0.5, by = panel$id, time = panel$year)
  })
})

test_that("rows out of order, and times that repeat or fall, are refused with the fix", {
  by_age <- datasets::Orange[order(datasets::Orange$age), ]
  expect_snapshot(error = TRUE, {
    lag_runs(k = 1, by = by_age$Tree)
    lag_runs(k = 1, by = c(1, 1, 2, 2, 1))
    lag_runs(k = 1, by = c("a", "a", "b"), time = c(2001, 2001, 2001))
    lag_runs(k = 1, by = c("a", "a", "b", "b"), time = c(2001, 2002, 2003, 2002))
    diff_runs(by = factor(c("x", "x", "y")), time = as.Date("2024-01-01") + c(0, 0, 1), unit = "day")
    lag_runs(time = c(1, 2.5, 3))
    lag_runs(time = c(1, NA, 3))
    lag_runs(time = as.POSIXct("2024-01-01", tz = "UTC") + 1:3)
    lag_runs(time = c("2001", "2002"))
    lag_runs(by = c("a", NA, "b"))
    lag_runs(by = list("a", "b"))
    lag_runs(4, by = c("a", "b"))
    lag_runs(4, time = 1:3)
    lag_runs(2, starts = c(1, 2), by = c("a", "b"))
    lag_runs(k = 1)
    filter_runs(filter = c(1, 1))
  })
})
