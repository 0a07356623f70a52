# Each constructor against base R's own computation, series by series: the
# panel's rows are cut at `starts` and the base function runs on each piece.

by_series <- function(x, starts, f) {
  n <- length(x)
  first <- if (is.logical(starts)) which(starts) else starts
  first <- sort(unique(c(1L, first)))
  unlist(lapply(seq_along(first), function(s) {
    rows <- first[[s]]:(c(first[-1] - 1L, n)[[s]])
    f(x[rows])
  }), use.names = FALSE)
}

# Defined rows bit for bit, undefined rows NA (edge = "NA") or +0 (edge =
# "zero"), against a reference that is NA where undefined.
expect_defined_rows <- function(runs_na, runs_zero, x, want, label) {
  got <- recombine_rows(x, runs_na)
  expect_identical(which(is.na(got)), which(is.na(want)), label = label)
  expect_same_bits(got[!is.na(want)], want[!is.na(want)], label)
  zero <- recombine_rows(x, runs_zero)
  expect_same_bits(zero[is.na(want)], rep(0, sum(is.na(want))), paste(label, "edge zero"))
  expect_same_bits(zero[!is.na(want)], want[!is.na(want)], paste(label, "edge zero"))
}

series_cases <- list(
  "one series" = list(n = 60L, starts = 1L),
  "a panel of three" = list(n = 60L, starts = c(1L, 21L, 45L)),
  "a panel by a logical vector" = list(n = 40L, starts = seq_len(40) %in% c(1, 9, 10, 30)),
  "starts without the first row" = list(n = 30L, starts = c(12L, 13L)),
  "series shorter than the filter" = list(n = 12L, starts = c(1L, 3L, 4L, 10L))
)

test_that("filter_runs() gives stats::filter()'s bits on the rows it defines", {
  set.seed(17)
  filters <- list(
    "one term" = 0.7, "a 3-term mean" = rep(1 / 3, 3), "even length" = c(0.1, -2, 3.3, 0.25),
    "many terms" = rnorm(25), "a wide range of scales" = rnorm(9) * 10^(-4:4)
  )
  for (case in names(series_cases)) {
    n <- series_cases[[case]]$n
    starts <- series_cases[[case]]$starts
    x <- rnorm(n) * 10^sample(-3:3, n, replace = TRUE)
    for (name in names(filters)) for (sides in 1:2) {
      f <- filters[[name]]
      want <- by_series(x, starts, function(v) {
        if (length(v) < length(f)) return(rep(NA_real_, length(v)))
        as.vector(stats::filter(v, f, method = "convolution", sides = sides))
      })
      expect_defined_rows(
        filter_runs(n, f, sides = sides, starts = starts),
        filter_runs(n, f, sides = sides, starts = starts, edge = "zero"),
        x, want, sprintf("%s, %s, sides = %d", case, name, sides)
      )
    }
  }
})

test_that("filter_runs() filters every column of a matrix and takes a ts filter", {
  x <- matrix(rnorm(300), 100, 3)
  f <- stats::ts(c(0.25, 0.5, 0.25))
  got <- recombine_rows(x, filter_runs(100, f))
  want <- stats::filter(x, c(0.25, 0.5, 0.25))
  expect_identical(got, matrix(as.vector(want), 100, 3))
})

test_that("lag_runs() shifts each series by k rows, leads included", {
  set.seed(3)
  for (case in names(series_cases)) {
    n <- series_cases[[case]]$n
    starts <- series_cases[[case]]$starts
    x <- rnorm(n)
    for (k in c(0L, 1L, 2L, 5L, -1L, -3L)) {
      want <- by_series(x, starts, function(v) {
        len <- length(v)
        if (abs(k) >= len) return(rep(NA_real_, len))
        if (k >= 0) c(rep(NA_real_, k), v[seq_len(len - k)]) else c(v[-seq_len(-k)], rep(NA_real_, -k))
      })
      expect_defined_rows(lag_runs(n, k, starts), lag_runs(n, k, starts, edge = "zero"),
                          x, want, sprintf("%s, k = %d", case, k))
    }
  }
})

test_that("diff_runs() gives diff()'s bits for first differences, its values for higher ones", {
  set.seed(5)
  x_all <- log(as.vector(datasets::AirPassengers))
  for (case in names(series_cases)) {
    n <- series_cases[[case]]$n
    starts <- series_cases[[case]]$starts
    x <- x_all[seq_len(n)]
    for (lag in c(1L, 2L, 12L)) for (d in 1:3) {
      want <- by_series(x, starts, function(v) {
        drop <- lag * d
        if (drop >= length(v)) return(rep(NA_real_, length(v)))
        c(rep(NA_real_, drop), diff(v, lag = lag, differences = d))
      })
      got <- recombine_rows(x, diff_runs(n, lag, d, starts))
      label <- sprintf("%s, lag = %d, differences = %d", case, lag, d)
      expect_identical(which(is.na(got)), which(is.na(want)), label = label)
      if (d == 1) {
        expect_same_bits(got[!is.na(want)], want[!is.na(want)], label)
      } else {
        expect_equal(got[!is.na(want)], want[!is.na(want)], tolerance = 1e-12, label = label)
      }
    }
  }
})

# arima() with every coefficient fixed evaluates the exact likelihood by a
# Kalman filter; its residuals are the standardised one-step errors.
arima_residuals <- function(v, ar) {
  fit <- suppressWarnings(stats::arima(v, order = c(length(ar), 0, 0), fixed = ar,
                                       include.mean = FALSE, transform.pars = FALSE))
  as.vector(stats::residuals(fit))
}

test_that("ar_runs() whitens like the residuals of arima() with the coefficients fixed", {
  set.seed(11)
  ars <- list("AR(1)" = 0.8, "AR(1), negative" = -0.95, "AR(2)" = c(0.5, 0.3),
              "AR(2), complex roots" = c(1.2, -0.6), "AR(4)" = c(0.4, -0.2, 0.15, 0.1))
  panels <- list("one series" = 1L, "two series" = c(1L, 91L), "three, by a logical vector" =
                   seq_len(150) %in% c(1, 51, 101))
  for (name in names(ars)) for (panel in names(panels)) {
    ar <- ars[[name]]
    starts <- panels[[panel]]
    x <- as.vector(stats::arima.sim(list(ar = ar), 150))
    x <- x - mean(x)
    want <- by_series(x, starts, function(v) arima_residuals(v, ar))
    got <- recombine_rows(x, ar_runs(150, ar, starts))
    expect_equal(got, want, tolerance = 1e-10, label = paste(name, panel))
  }
})

test_that("ar_runs() rows after the first p are x[t] less the lags, bit for bit", {
  set.seed(2)
  x <- rnorm(40)
  starts <- c(1L, 15L, 17L)
  for (ar in list(0.6, c(0.5, -0.3), c(0.1, 0.2, 0.3))) {
    p <- length(ar)
    first <- c(1L, 1L, 1L)
    want <- vapply(seq_len(40), function(t) {
      s <- max(starts[starts <= t])
      if (t - s < p) return(NA_real_)
      acc <- 0 + x[[t]] * 1
      for (j in seq_len(p)) acc <- acc + x[[t - j]] * -ar[[j]]
      acc
    }, 0)
    inexact <- recombine_rows(x, ar_runs(40, ar, starts, exact = FALSE))
    expect_identical(which(is.na(inexact)), which(is.na(want)))
    expect_same_bits(inexact[!is.na(want)], want[!is.na(want)], paste(ar, collapse = ", "))
    exact <- recombine_rows(x, ar_runs(40, ar, starts))
    expect_same_bits(exact[!is.na(want)], want[!is.na(want)], paste(ar, collapse = ", "))
    expect_false(anyNA(exact))
  }
})

test_that("the first row of AR(1) is the Prais-Winsten row, a one-row series included", {
  x <- c(3, -1, 2, 5, 7)
  got <- recombine_rows(x, ar_runs(5, 0.6, starts = c(1, 4, 5)))
  expect_same_bits(got[c(1, 4, 5)], sqrt(1 - 0.6^2) * x[c(1, 4, 5)])
  expect_same_bits(got[c(2, 3)], c(0 + x[2] - 0.6 * x[1], 0 + x[3] - 0.6 * x[2]))
})

test_that("argument errors name the argument and the value", {
  expect_snapshot(error = TRUE, {
    filter_runs(-1, 1)
    filter_runs(2.5, 1)
    filter_runs("10", 1)
    filter_runs(10, numeric())
    filter_runs(10, c(1, NA))
    filter_runs(10, "a")
    filter_runs(10, 1, sides = 3)
    filter_runs(10, 1, edge = "none")
    filter_runs(10, 1, edge = NA)
    lag_runs(10, 1.5)
    lag_runs(10, 1, starts = c(1, 5, 5))
    lag_runs(10, 1, starts = c(1, 11))
    lag_runs(10, 1, starts = c(1, NA))
    lag_runs(10, 1, starts = c(TRUE, FALSE))
    lag_runs(3, 1, starts = c(TRUE, NA, FALSE))
    lag_runs(10, 1, starts = "1")
    diff_runs(10, lag = 0)
    diff_runs(10, differences = 0)
    diff_runs(10, lag = 2e9, differences = 2)
    ar_runs(10, c(0.5, Inf))
    ar_runs(10, 0.5, exact = NA)
    ar_runs(10, matrix(0.1, 2, 2))
  })
})

test_that("a non-stationary ar is refused when the first rows are to be exact", {
  expect_snapshot(error = TRUE, {
    ar_runs(10, 1)
    ar_runs(10, c(0.5, 0.6))
  })
  expect_true(inherits(ar_runs(10, c(0.5, 0.6), exact = FALSE), "tovrasek_row_runs"))
})

test_that("no entry reaches across a series boundary", {
  n <- 30L
  starts <- c(1L, 8L, 9L, 20L)
  series <- cumsum(seq_len(n) %in% starts)
  weightings <- list(
    filter_runs(n, rnorm(5), starts = starts), filter_runs(n, rnorm(4), sides = 1L, starts = starts),
    lag_runs(n, -2L, starts), diff_runs(n, 3L, 2L, starts), ar_runs(n, c(0.3, 0.2, 0.1), starts),
    ar_runs(n, c(0.3, 0.2), starts, exact = FALSE)
  )
  for (w in weightings) {
    runs <- as.list(w)
    row <- rep(seq_len(n), diff(c(-1L, runs$run_end)))
    expect_identical(series[runs$row_index + 1L], series[row])
  }
})

test_that("zero rows, and series too short for any defined row, give what they should", {
  empty <- list(run_end = integer(), row_index = integer(), weight = numeric())
  for (w in list(filter_runs(0, 1), lag_runs(0), diff_runs(0), ar_runs(0, 0.5),
                 ar_runs(0, 0.5, exact = FALSE))) {
    expect_identical(as.list(w), empty)
  }
  expect_identical(as.list(filter_runs(3, rep(1, 5))),
                   list(run_end = 0:2, row_index = 0:2, weight = rep(NA_real_, 3)))
  expect_identical(as.list(diff_runs(3, lag = 3, edge = "zero"))$run_end, rep(-1L, 3))
  # A series shorter than p has only its exact first rows.
  expect_equal(as.list(ar_runs(4, c(0.5, 0.2, 0.1), starts = c(1, 3)))$run_end, c(0L, 2L, 3L, 5L))
})

test_that("diff_runs() differences as far as its one pass stays exact, and no further", {
  ones <- rep(1, 80)
  for (d in c(2L, 30L, 55L, 56L)) {
    got <- recombine_rows(ones, diff_runs(80, differences = d))
    expect_identical(got[-seq_len(d)], rep(0, 80 - d), label = sprintf("differences = %d", d))
  }
  # Whole coefficients: the largest of order 56 is choose(56, 28) exactly.
  w <- as.list(diff_runs(60, differences = 56))$weight
  expect_identical(max(abs(w), na.rm = TRUE), 7648690600760440)
  # A series of 0s and 1s keeps every partial sum below 2^53 up to order
  # 53: the one pass is diff() to the bit there.
  set.seed(9)
  b <- as.numeric(sample(0:1, 70, replace = TRUE))
  for (d in c(3L, 20L, 53L)) {
    got <- recombine_rows(b, diff_runs(70, differences = d))
    expect_same_bits(got[-seq_len(d)], diff(b, differences = d), sprintf("0/1 series, differences = %d", d))
  }
  # Applying a first difference d times is diff()'s way, and its bits.
  x <- log(as.vector(datasets::AirPassengers))
  twice <- recombine_rows(recombine_rows(x, diff_runs(144, 12)), diff_runs(144, 12))
  expect_same_bits(twice[-(1:24)], diff(x, lag = 12, differences = 2))
  expect_snapshot(error = TRUE, {
    diff_runs(80, differences = 57)
    diff_runs(10, differences = 1e8)
  })
})

test_that("constructors count what they would build before building it", {
  # Each of these once took seconds and gigabytes, or ended in a plain
  # allocation error.
  expect_identical(as.list(filter_runs(10, 1:2e9)),
                   list(run_end = 0:9, row_index = 0:9, weight = rep(NA_real_, 10)))
  expect_identical(recombine_rows(as.numeric(1:5), lag_runs(5, k = -(2^31 - 1))), rep(NA_real_, 5))
  expect_identical(recombine_rows(as.numeric(1:5), lag_runs(5, k = 2^31 - 1, starts = c(1, 3))),
                   rep(NA_real_, 5))
  expect_identical(recombine_rows(as.numeric(1:5), lag_runs(5, k = 2^31 - 1, edge = "zero")), rep(0, 5))
  w <- ar_runs(6000, numeric(5000), starts = c(1, 5998))
  expect_identical(as.list(w)$run_end[5997:6000] - as.list(w)$run_end[5996], c(5001L, 5002L, 5004L, 5007L))
  expect_snapshot(error = TRUE, {
    lag_runs(10, starts = 1:2e9)
    filter_runs(1e6, rep(0.001, 3000))
    filter_runs(1e6, 1:2e9)
    filter_runs(10, 1:3e9)
    ar_runs(10, 1:3e9)
    ar_runs(1e6, rep(0.0001, 3000))
    filter_runs(0, 1, starts = 2)
  })
})

test_that("a ts filter or ar is read as its vector, not through its methods", {
  evil <- function(v) structure(stats::ts(v), class = c("tovrasek_test_evil", "ts"))
  for (generic in c("as.double", "as.vector", "length", "anyNA", "min", "max", "is.numeric")) {
    registerS3method(generic, "tovrasek_test_evil", function(x, ...) stop("a method was called"))
  }
  expect_identical(as.list(filter_runs(10, evil(c(0.25, 0.5, 0.25)))),
                   as.list(filter_runs(10, c(0.25, 0.5, 0.25))))
  expect_identical(as.list(ar_runs(10, evil(c(0.5, 0.2)))), as.list(ar_runs(10, c(0.5, 0.2))))
})

test_that("ar_runs() takes the AR coefficients of an arima() or ar() fit", {
  z <- as.vector(datasets::LakeHuron)
  n <- length(z)
  fit <- stats::arima(z, order = c(2, 0, 0))
  want <- as.list(ar_runs(n, unname(stats::coef(fit)[c("ar1", "ar2")])))
  expect_identical(as.list(ar_runs(n, fit)), want)
  expect_identical(as.list(ar_runs(n, stats::coef(fit)[grep("^ar", names(stats::coef(fit)))])), want)
  # Whitening the series centred on the fit's intercept gives its residuals.
  centred <- z - stats::coef(fit)[["intercept"]]
  expect_equal(recombine_rows(centred, ar_runs(n, fit)),
               as.vector(stats::residuals(fit)), tolerance = 1e-6)
  yw <- stats::ar(z, aic = FALSE, order.max = 3)
  expect_identical(as.list(ar_runs(n, yw)), as.list(ar_runs(n, as.vector(yw$ar))))
  xr <- stats::arima(z, order = c(1, 0, 0), xreg = seq_along(z))
  expect_snapshot(error = TRUE, {
    ar_runs(n, stats::coef(fit))
    ar_runs(n, stats::coef(xr))
    ar_runs(n, c(ma1 = 0.3))
    ar_runs(n, stats::arima(z, order = c(1, 0, 1)))
    ar_runs(n, stats::arima(z, order = c(1, 1, 0)))
    ar_runs(n, stats::arima(z, order = c(1, 0, 0), seasonal = list(order = c(1, 0, 0), period = 4)))
    ar_runs(10, c(.Machine$double.xmax, -0.75 * .Machine$double.xmax, 0.75))
  })
})
