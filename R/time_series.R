# Weightings of time series: convolution filters, lags, differences and the
# whitening transform of AR(p) errors, for one series or a panel of series
# stacked one after another. Every row is built from offsets to itself; a
# row whose offsets reach outside its own series is undefined.

filter_runs <- function(n, filter, sides = 2L, starts = 1L, edge = "NA") {
  call <- sys.call()
  n <- check_count(n, "n", call)
  filter <- check_coefficients(filter, "filter", call, empty = FALSE)
  sides <- check_choice_int(sides, "sides", c(1L, 2L), call)
  edge <- check_edge(edge, call)
  bounds <- series_bounds(n, starts, call)
  p <- length(filter)
  # stats::filter() sums filter[1] * x[i + o] first, then on down the
  # series, and the kernel adds a run's entries in order, so the offsets
  # fall: that order is what makes the sums the same bits.
  o <- if (sides == 2L) p %/% 2L else 0L
  shifted_runs(n, offsets = o - seq.int(0L, length.out = p), coefs = filter,
               bounds = bounds, edge = edge, call = call)
}

lag_runs <- function(n, k = 1L, starts = 1L, edge = "NA") {
  call <- sys.call()
  n <- check_count(n, "n", call)
  k <- check_whole_number(k, "k", call)
  edge <- check_edge(edge, call)
  bounds <- series_bounds(n, starts, call)
  shifted_runs(n, offsets = -k, coefs = 1, bounds = bounds, edge = edge, call = call)
}

diff_runs <- function(n, lag = 1L, differences = 1L, starts = 1L, edge = "NA") {
  call <- sys.call()
  n <- check_count(n, "n", call)
  lag <- check_whole_number(lag, "lag", call, min = 1L)
  differences <- check_whole_number(differences, "differences", call, min = 1L)
  if (as.double(lag) * differences > .Machine$integer.max) {
    abort(sprintf(
      "`lag` times `differences` must fit in an integer, not %s.",
      format(as.double(lag) * differences)
    ), call)
  }
  edge <- check_edge(edge, call)
  bounds <- series_bounds(n, starts, call)
  j <- seq.int(0L, differences)
  # x[t] * 1 + x[t - lag] * -1 is x[t] - x[t - lag] to the bit: negation and
  # multiplication by one are exact.
  shifted_runs(n, offsets = -j * lag, coefs = (-1)^j * choose(differences, j),
               bounds = bounds, edge = edge, call = call)
}

ar_runs <- function(n, ar, starts = 1L, exact = TRUE) {
  call <- sys.call()
  n <- check_count(n, "n", call)
  ar <- check_coefficients(ar, "ar", call, empty = TRUE)
  check_flag(exact, "exact", call)
  bounds <- series_bounds(n, starts, call)
  p <- length(ar)
  head <- if (exact) ar_head_rows(ar, call) else NULL
  tail <- shifted_entries(n, offsets = -seq.int(0L, p), coefs = c(1, -ar), bounds)
  rows <- seq_len(n)
  in_head <- rows - bounds$first < p
  head_entries <- if (exact) {
    ar_head_entries(rows[in_head], bounds$first[in_head], head)
  } else {
    na_entries(rows[in_head])
  }
  combine_entries(n, list(tail, head_entries), call)
}

# The first p rows of a stationary AR(p) series, row k + 1 (k = 0 ... p - 1)
# as the standardised error of the best linear prediction of x[k + 1] from
# x[1 ... k]: c(1, -phi[k, 1 ... k]) * sqrt(prod(1 - kappa[(k + 1):p]^2)),
# where phi[k, ] are the coefficients of the order-k predictor and kappa the
# partial autocorrelations. Both come from the Durbin-Levinson recursion run
# downwards from phi[p, ] = ar; the process is stationary exactly when every
# |kappa| < 1. The innovations have variance 1, so every whitened row has
# the same variance as the rows after the first p.
ar_head_rows <- function(ar, call) {
  p <- length(ar)
  if (p == 0) return(list())
  phi <- vector("list", p + 1L)
  kappa <- numeric(p)
  phi[[p + 1L]] <- ar
  for (k in rev(seq_len(p))) {
    a <- phi[[k + 1L]]
    kappa[[k]] <- a[[k]]
    if (!(abs(kappa[[k]]) < 1)) {
      abort(sprintf(paste(
        "`ar` (%s) is not stationary: its partial autocorrelation at lag %d",
        "is %s. The exact first rows need a stationary process; use",
        "`exact = FALSE` to leave them NA."
      ), paste(format(ar, digits = 15), collapse = ", "), k,
      format(kappa[[k]], digits = 6)), call)
    }
    inner <- seq_len(k - 1L)
    phi[[k]] <- (a[inner] + kappa[[k]] * a[k - inner]) / (1 - kappa[[k]]^2)
  }
  scale <- sqrt(rev(cumprod(rev(1 - kappa^2))))
  lapply(seq_len(p), function(k) c(1, -phi[[k]]) * scale[[k]])
}

# Each set of entries below covers distinct rows, ascending: `rows`, the
# number of entries of each (`size`, one number or one per row), and their
# `col` (the 1-based row of x that each reads) and `weight`, row by row in
# the order of the sum.

# Row t of a series that starts at row `first` (t - first < p): row t,
# then t - 1 down to the series' first row, weighted by its head row.
ar_head_entries <- function(rows, first, head) {
  size <- rows - first + 1L
  list(
    rows = rows, size = size,
    col = rep.int(rows, size) - sequence(size) + 1L,
    weight = unlist(head[size], use.names = FALSE)
  )
}

# Runs in which every defined row i takes x[i + offsets[j]] * coefs[j] for
# j in order; a row is undefined when one of its offsets leaves its series.
shifted_runs <- function(n, offsets, coefs, bounds, edge, call) {
  defined <- shifted_entries(n, offsets, coefs, bounds)
  undefined <- if (edge == "NA") na_entries(which(!defined$ok)) else NULL
  combine_entries(n, list(defined, undefined), call)
}

shifted_entries <- function(n, offsets, coefs, bounds) {
  rows <- seq_len(n)
  ok <- rows + min(offsets) >= bounds$first & rows + max(offsets) <= bounds$last
  rows <- rows[ok]
  list(
    ok = ok, rows = rows, size = length(offsets),
    col = rep(rows, each = length(offsets)) + as.integer(offsets),
    weight = rep.int(as.double(coefs), length(rows))
  )
}

# An undefined row: one entry of weight NA on the row itself, so that it
# comes out NA like the edges of stats::filter().
na_entries <- function(rows) {
  list(rows = rows, size = 1L, col = rows, weight = rep.int(NA_real_, length(rows)))
}

# The sets' entries put in place: each row's run starts where the runs of
# the rows before it end, whichever set they came from, so no sort is
# needed and each row keeps its own order.
combine_entries <- function(n, sets, call) {
  sets <- Filter(Negate(is.null), sets)
  size <- integer(n)
  for (set in sets) size[set$rows] <- set$size
  total <- sum(as.double(size))
  if (total > .Machine$integer.max) {
    abort(sprintf(
      "The weighting would have %s entries, more than `.C()` can pass (%s).",
      big(total), big(.Machine$integer.max)
    ), call)
  }
  run_end <- cumsum(size) - 1L
  row_index <- integer(total)
  weight <- numeric(length(row_index))
  for (set in sets) {
    if (length(set$rows) == 0) next
    first <- rep.int(run_end[set$rows] - size[set$rows] + 1L, size[set$rows])
    at <- first + sequence(size[set$rows])
    row_index[at] <- set$col - 1L
    weight[at] <- set$weight
  }
  runs <- list(run_end = run_end, row_index = row_index, weight = weight)
  new_row_runs(as_runs(runs, n = NULL, call = call))
}

# For each row (1-based), the first and the last row of its series.
series_bounds <- function(n, starts, call) {
  is_start <- series_starts(n, starts, call)
  if (n == 0) return(list(first = integer(), last = integer()))
  is_start[1L] <- TRUE
  first <- which(is_start)
  size <- diff(c(first, n + 1L))
  list(first = rep.int(first, size), last = rep.int(c(first[-1L] - 1L, n), size))
}

series_starts <- function(n, starts, call) {
  if (is.logical(starts) && !is.object(starts)) {
    if (length(starts) != n) {
      abort(sprintf(
        "A logical `starts` must have one value per row (%d), not %d.",
        n, length(starts)
      ), call)
    }
    if (anyNA(starts)) {
      abort(sprintf("`starts[%d]` is NA.", which(is.na(starts))[[1]]), call)
    }
    return(as.vector(starts))
  }
  if (!is.numeric(starts) || is.object(starts) || length(starts) == 0) {
    abort(sprintf(paste(
      "`starts` must be the first rows of the series, 1-based, or a logical",
      "vector with one value per row, not %s."
    ), if (is.numeric(starts) && !is.object(starts)) "an empty vector" else type_of(starts)),
    call)
  }
  check_whole(starts, "starts", call)
  bad <- starts < 1 | starts > max(n, 1L)
  if (any(bad)) {
    i <- which(bad)[[1]]
    abort(sprintf(
      "`starts[%d]` is %s, but rows are numbered 1 to %d.",
      i, format_value(starts[[i]]), n
    ), call)
  }
  if (any(diff(starts) <= 0)) {
    i <- which(diff(starts) <= 0)[[1]] + 1L
    abort(sprintf(
      "`starts` must rise: `starts[%d]` is %s, after %s.",
      i, format_value(starts[[i]]), format_value(starts[[i - 1L]])
    ), call)
  }
  is_start <- logical(n)
  is_start[starts[starts <= n]] <- TRUE
  is_start
}

check_count <- function(n, arg, call) {
  if (!is.numeric(n) || is.object(n) || length(n) != 1 || is.na(n) ||
      n < 0 || n != trunc(n) || n > .Machine$integer.max) {
    abort(sprintf(
      "`%s` must be a number of rows, a whole number from 0, not %s.",
      arg, describe_scalar(n)
    ), call)
  }
  as.integer(n)
}

check_whole_number <- function(x, arg, call, min = -.Machine$integer.max) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1 || is.na(x) ||
      x != trunc(x) || x < min || abs(x) > .Machine$integer.max) {
    abort(sprintf(
      "`%s` must be a whole number%s, not %s.", arg,
      if (min > 0) sprintf(" from %d", min) else "", describe_scalar(x)
    ), call)
  }
  as.integer(x)
}

check_choice_int <- function(x, arg, choices, call) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    abort(sprintf(
      "`%s` must be %s, not %s.", arg,
      paste(choices, collapse = " or "), describe_scalar(x)
    ), call)
  }
  as.integer(x)
}

check_edge <- function(edge, call) {
  if (!is.character(edge) || length(edge) != 1 || is.na(edge) ||
      !edge %in% c("NA", "zero")) {
    abort(sprintf(
      "`edge` must be \"NA\" or \"zero\", not %s.",
      if (is.character(edge) && length(edge) == 1) {
        encodeString(edge, quote = "\"")
      } else {
        describe_scalar(edge)
      }
    ), call)
  }
  edge
}

check_coefficients <- function(x, arg, call, empty) {
  if (!is.numeric(x) || (is.object(x) && !inherits(x, "ts")) || length(dim(x)) > 1) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, type_of(x)), call)
  }
  x <- as.double(x)
  if (!empty && length(x) == 0) {
    abort(sprintf("`%s` must have at least one coefficient.", arg), call)
  }
  if (!all(is.finite(x))) {
    i <- which(!is.finite(x))[[1]]
    abort(sprintf("`%s[%d]` is %s, not a finite number.", arg, i, format_value(x[[i]])), call)
  }
  x
}

describe_scalar <- function(x) {
  if (is.numeric(x) && !is.object(x) && length(x) == 1) return(format_value(x))
  if (is.logical(x) && length(x) == 1) return(format(x))
  type_of(x)
}
