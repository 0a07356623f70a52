# Weightings of time series: convolution filters, lags, differences and the
# whitening transform of AR(p) errors, for one series or a panel of series
# stacked one after another (given by `starts` or by an id per row, `by`),
# reaching by rows or, given `time`, by periods. Every row is built from
# offsets to itself; a row whose offsets reach outside its own series, or
# to a period the series lacks, is undefined.
#
# Every constructor counts the entries it will make from the series'
# lengths before it makes any of them: the coefficients, offsets and
# entries are materialised only once their total is known to fit what
# `.C()` can pass, so that a compact sequence (1:2e9) or a huge order costs
# a refusal, not gigabytes.

filter_runs <- function(n, filter, sides = 2L, starts = 1L, edge = "NA",
                        by = NULL, time = NULL, data = NULL, unit = NULL) {
  call <- sys.call()
  keys <- panel_keys(by, time, data, unit, substitute(by), substitute(time), call)
  check_coefficient_vector(filter, "filter", call)
  p <- length(unclass(filter))
  if (p == 0) abort("`filter` must have at least one coefficient.", call)
  sides <- check_choice_int(sides, "sides", c(1L, 2L), call)
  edge <- check_edge(edge, call)
  layout <- series_layout(n, starts, keys$by, keys$time, call, missing(n), missing(starts))
  # stats::filter() sums filter[1] * x[i + o] first, then on down the
  # series, and the kernel adds a run's entries in order, so the offsets
  # fall: that order is what makes the sums the same bits.
  fwd <- if (sides == 2L) p %/% 2 else 0
  terms <- function() {
    list(offsets = as.integer(fwd) - seq.int(0L, length.out = p),
         coefs = coefficients_of(filter))
  }
  with_keys(band_weighting(layout, back = p - 1 - fwd, fwd = fwd, p = p, terms = terms,
                           contiguous = TRUE, edge = edge, call = call), keys)
}

lag_runs <- function(n, k = 1L, starts = 1L, edge = "NA", by = NULL, time = NULL,
                     data = NULL, unit = NULL) {
  call <- sys.call()
  k <- check_whole_number(k, "k", call)
  edge <- check_edge(edge, call)
  keys <- panel_keys(by, time, data, unit, substitute(by), substitute(time), call)
  layout <- series_layout(n, starts, keys$by, keys$time, call, missing(n), missing(starts))
  with_keys(band_weighting(layout, back = max(k, 0), fwd = max(-k, 0), p = 1,
                           terms = function() list(offsets = -k, coefs = 1),
                           contiguous = FALSE, edge = edge, call = call), keys)
}

diff_runs <- function(n, lag = 1L, differences = 1L, starts = 1L, edge = "NA",
                      by = NULL, time = NULL, data = NULL, unit = NULL) {
  call <- sys.call()
  lag <- check_whole_number(lag, "lag", call, min = 1L)
  differences <- check_whole_number(differences, "differences", call, min = 1L)
  if (differences > max_differences) {
    abort(sprintf(paste(
      "`differences` must be at most %d, not %d: beyond that its binomial",
      "coefficients are not whole numbers in double precision, and the one",
      "pass that sums them goes wrong. Apply `diff_runs(n, lag)` %s times",
      "instead, which gives diff()'s bits."
    ), max_differences, differences, big(differences)), call)
  }
  if (as.double(lag) * differences > .Machine$integer.max) {
    abort(sprintf(
      "`lag` times `differences` must fit in an integer, not %s.",
      format(as.double(lag) * differences)
    ), call)
  }
  edge <- check_edge(edge, call)
  keys <- panel_keys(by, time, data, unit, substitute(by), substitute(time), call)
  layout <- series_layout(n, starts, keys$by, keys$time, call, missing(n), missing(starts))
  # x[t] * 1 + x[t - lag] * -1 is x[t] - x[t - lag] to the bit: negation and
  # multiplication by one are exact.
  terms <- function() {
    j <- seq.int(0L, differences)
    list(offsets = -j * lag, coefs = (-1)^j * binomial_row(differences))
  }
  with_keys(band_weighting(layout, back = as.double(lag) * differences, fwd = 0,
                           p = differences + 1, terms = terms, contiguous = lag == 1L,
                           edge = edge, call = call), keys)
}

# The largest order whose binomial coefficients are all whole numbers below
# 2^53, so that each is exact in a double: choose(56, 28) is 7.6e15,
# choose(57, 28) 1.5e16. For a constant series the one-pass sum's partial
# sums are then +-choose(d - 1, j), exact as well, and come to 0 exactly.
max_differences <- 56L

# Row d of Pascal's triangle by additions, every one exact below 2^53;
# choose() rounds its products and is off by units near 2^52.
binomial_row <- function(d) {
  row <- 1
  for (i in seq_len(d)) row <- c(row, 0) + c(0, row)
  row
}

ar_runs <- function(n, ar, starts = 1L, exact = TRUE, by = NULL, time = NULL,
                    data = NULL, unit = NULL) {
  call <- sys.call()
  ar <- ar_coefficients(ar, call, substitute(ar))
  check_flag(exact, "exact", call)
  keys <- panel_keys(by, time, data, unit, substitute(by), substitute(time), call)
  layout <- series_layout(n, starts, keys$by, keys$time, call, missing(n), missing(starts))
  check_no_gaps(layout, call)
  p <- length(unclass(ar))
  check_ar_length(p, layout$n, call)
  terms <- function() list(offsets = -seq.int(0L, length.out = p + 1L),
                           coefs = c(1, -coefficients_of(ar)))
  if (!exact) {
    return(with_keys(band_weighting(layout, back = p, fwd = 0, p = p + 1, terms = terms,
                                    contiguous = TRUE, edge = "NA", call = call), keys))
  }
  # A series of length L has min(L, p) head rows of 1, 2, ... entries and
  # max(L - p, 0) later rows of p + 1: counted before anything is built.
  len <- as.double(layout$len)
  h <- pmin(len, p)
  total <- sum(h * (h + 1) / 2) + sum(pmax(len - p, 0)) * (p + 1)
  check_total(total, call)
  head <- ar_head_rows(coefficients_of(ar), max(c(0, h)), call)
  with_keys(ar_assemble(layout, head, terms()$coefs, call), keys)
}

# The first rows of a stationary AR(p) series, row k + 1 (k = 0 ... p - 1)
# as the standardised error of the best linear prediction of x[k + 1] from
# x[1 ... k]: c(1, -phi[k, 1 ... k]) * sqrt(prod(1 - kappa[(k + 1):p]^2)),
# where phi[k, ] are the coefficients of the order-k predictor and kappa the
# partial autocorrelations. Both come from the Durbin-Levinson recursion run
# downwards from phi[p, ] = ar; the process is stationary exactly when every
# |kappa| < 1. The innovations have variance 1, so every whitened row has
# the same variance as the rows after the first p. Only the first `used`
# rows are kept (no series is longer), so that the rows' memory is what the
# weighting holds; the recursion itself runs over all p orders.
#
# Each 1 - kappa^2 and each product of them is correctly rounded: near a
# unit root 1 - fl(kappa^2) loses the bits that kappa^2 rounded away
# (thousands of units in the last place at kappa = 0.999992), and
# cumprod() would round in long double, of another width on another
# machine.
ar_head_rows <- function(ar, used, call) {
  p <- length(ar)
  if (p == 0 || used == 0) return(list())
  phi <- vector("list", used)
  kappa <- numeric(p)
  f <- numeric(p)
  a <- ar
  for (k in rev(seq_len(p))) {
    kappa[[k]] <- a[[k]]
    if (!isTRUE(abs(kappa[[k]]) < 1)) not_stationary(ar, k, kappa[[k]], call)
    f[[k]] <- one_minus_square(kappa[[k]])
    # b[k - i] is a[k - i]: the order-(k - 1) coefficients, each
    # (a[i] + kappa * a[k - i]) / (1 - kappa^2).
    b <- a[-k]
    a <- (b + kappa[[k]] * rev(b)) / f[[k]]
    if (k <= used) phi[[k]] <- a
  }
  scale <- sqrt(exact_tail_products(f))
  rows <- lapply(seq_len(used), function(k) c(1, -phi[[k]]) * scale[[k]])
  # Near the boundary of stationarity the predictors' coefficients grow as
  # binomial coefficients and the scales shrink as the product of the
  # 1 - kappa^2: either can leave the doubles, and a row of zeros or of
  # infinities is not the whitening. A product below 2^-960 is NA.
  bad <- which(!vapply(rows, function(r) all(is.finite(r)) && r[[1]] > 0, TRUE))
  if (length(bad) > 0) {
    abort(sprintf(paste(
      "`ar` is too close to non-stationary for the exact first rows in double",
      "precision: first row %d %s. Use `exact = FALSE` to leave the first rows NA."
    ), bad[[1]], if (isTRUE(rows[[bad[[1]]]][[1]] > 0)) "overflows" else "has a scale of 0"),
    call)
  }
  rows
}

# 1 - x^2 correctly rounded, for |x| < 1: x^2 is exactly h + l (Dekker),
# and 1 - h - l is rounded once. Below 2^-480, x^2 is too small to change
# the rounding of 1 (and its error term would underflow).
one_minus_square <- function(x) {
  if (abs(x) < pow2(-480L)) return(1)
  h <- x * x
  exact_sums(c(1, -h, -two_product_error(x, x, h)), 3L)
}

not_stationary <- function(ar, k, kappa, call) {
  shown <- paste(c(vapply(ar[seq_len(min(length(ar), 6L))], format_value, ""),
                   if (length(ar) > 6) "..."), collapse = ", ")
  if (is.nan(kappa)) {
    abort(sprintf(paste(
      "`ar` (%s) is too large for its partial autocorrelations in double",
      "precision (the one at lag %d is NaN); a stationary AR has no such",
      "coefficients."
    ), shown, k), call)
  }
  abort(sprintf(paste(
    "`ar` (%s) is not stationary: its partial autocorrelation at lag %d",
    "is %s. The exact first rows need a stationary process; use",
    "`exact = FALSE` to leave them NA."
  ), shown, k, format_value(kappa)), call)
}

# Row t of a series at position k = t - first: the head row k + 1 over rows
# t, t - 1, ..., first while k < p, else x[t] * 1 + x[t - 1] * -ar[1] + ...
# over rows t ... t - p.
ar_assemble <- function(layout, head, coefs, call) {
  n <- layout$n
  p <- length(coefs) - 1L
  if (n == 0) return(finish_runs(integer(), integer(), numeric(), call))
  # The head rows of each series, and their positions in it.
  h <- pmin(layout$len, p)
  head_rows <- sequence(h, from = layout$first)
  k <- sequence(h) - 1L
  size <- rep.int(p + 1L, n)
  size[head_rows] <- k + 1L
  # Every row reads itself and then the rows before it, one by one.
  row_index <- sequence(size, from = seq.int(0L, length.out = n), by = -1L)
  weight <- if (length(layout$first) == 1L) {
    c(unlist(head, use.names = FALSE), rep.int(coefs, max(n - p, 0L)))
  } else {
    # Each row's weights taken from one pool: the later rows'
    # coefficients, then the head rows one after another.
    from <- rep.int(1L, n)
    from[head_rows] <- p + 2L + as.integer(k * (k + 1) / 2)
    c(coefs, unlist(head, use.names = FALSE))[sequence(size, from = from)]
  }
  finish_runs(cumsum(size) - 1L, row_index, weight, call)
}

# ---- Bands ------------------------------------------------------------------

# A weighting whose defined rows all take `p` terms x[i + offsets[j]] *
# coefs[j], j in order, where the offsets lie from -back to fwd; `terms()`
# makes the offsets and coefficients once the entries are counted.
# `contiguous` says that the offsets are every whole number from -back to
# fwd, so that with `time` a row is defined when the rows at both ends of
# its window are that many periods away (the times rise by whole numbers in
# between, so the window holds every period); otherwise each offset's period
# is looked up.
band_weighting <- function(layout, back, fwd, p, terms, contiguous, edge, call) {
  n <- layout$n
  if (!is.null(layout$time) && !contiguous) {
    return(timed_band(layout, terms(), edge, call))
  }
  one <- length(layout$first) == 1L && is.null(layout$time)
  defined <- if (one) {
    # Rows back + 1 ... n - fwd; back and fwd may be near the integer
    # limit, so the bounds are doubles until they are known to be rows.
    c(back + 1, n - fwd)
  } else {
    defined_rows(layout, back, fwd)
  }
  n_def <- if (one) max(defined[[2]] - defined[[1]] + 1, 0) else sum(defined)
  n_na <- if (edge == "NA") n - n_def else 0
  check_total(p * n_def + n_na, call)
  if (n_def == 0) {
    return(undefined_runs(n, edge, call))
  }
  tm <- terms()
  if (one) {
    return(one_band(n, as.integer(defined[[1]]), as.integer(defined[[2]]),
                    tm$offsets, tm$coefs, edge, call))
  }
  band_assemble(n, defined, tm$offsets, tm$coefs, NULL, edge, call)
}

# Which rows have their whole window [i - back, i + fwd] within their series
# and, with `time`, every period of it. The rows left out are the first
# `back` and the last `fwd` of each series, found from the series' bounds
# alone, so that no per-row position is built; nothing here overflows near
# the integer limit, since a reach past a series' length is cut to it.
defined_rows <- function(layout, back, fwd) {
  n <- layout$n
  first <- layout$first
  len <- layout$len
  ok <- rep.int(TRUE, n)
  out <- integer()
  if (back > 0) {
    h <- as.integer(pmin(len, back))
    out <- sequence(h, from = first)
  }
  if (fwd > 0) {
    f <- as.integer(pmin(len, fwd))
    out <- c(out, sequence(f, from = first + len - f))
  }
  ok[out] <- FALSE
  t <- layout$time
  if (!is.null(t) && (back > 0 || fwd > 0)) {
    i <- which(ok)
    ok[i] <- t[i - back] == t[i] - back & t[i + fwd] == t[i] + fwd
    return(ok)
  }
  # The rows left out, for band_assemble(), which would otherwise look
  # for them again.
  structure(ok, undefined = sort(unique(out)))
}

# Every row undefined: an NA entry each, or nothing.
undefined_runs <- function(n, edge, call) {
  if (edge == "NA") {
    finish_runs(seq.int(0L, length.out = n), seq.int(0L, length.out = n),
                rep.int(NA_real_, n), call)
  } else {
    finish_runs(rep.int(-1L, n), integer(), numeric(), call)
  }
}

# One series: rows 1 ... a - 1 and b + 1 ... n undefined, a ... b defined.
# The offsets step evenly (filters by -1, differences by -lag), so every
# row's columns are an arithmetic sequence and sequence() writes all the
# entries' columns in one pass; an undefined row's one entry is itself.
one_band <- function(n, a, b, offsets, coefs, edge, call) {
  p <- length(offsets)
  step <- band_step(offsets)
  coefs <- as.double(coefs)
  m <- b - a + 1L
  head <- a - 1L
  tail <- n - b
  core <- seq.int(a - 1L + offsets[[1]], length.out = m)
  if (p > 1L) core <- sequence(rep.int(p, m), from = core, by = step)
  if (edge == "NA") {
    run_end <- c(seq.int(0L, length.out = head),
                 seq.int(head - 1L + p, by = p, length.out = m),
                 seq.int(head + p * m, length.out = tail))
    row_index <- c(seq.int(0L, length.out = head), core, seq.int(b, length.out = tail))
    # The coefficients over every entry in one pass, started so that the
    # defined rows' entries take them in order; then the undefined rows'
    # single entries made NA.
    total <- head + p * m + tail
    weight <- rep_len(coefs[(seq.int(0L, length.out = p) - head) %% p + 1L], total)
    weight[seq_len(head)] <- NA_real_
    weight[seq.int(total - tail + 1L, length.out = tail)] <- NA_real_
  } else {
    run_end <- c(rep.int(-1L, head), seq.int(p - 1L, by = p, length.out = m),
                 rep.int(p * m - 1L, tail))
    row_index <- core
    weight <- rep_len(coefs, p * m)
  }
  finish_runs(run_end, row_index, weight, call)
}

band_step <- function(offsets) {
  p <- length(offsets)
  if (p == 1L) return(0L)
  step <- offsets[[2]] - offsets[[1]]
  stopifnot(all(diff(offsets) == step))
  as.integer(step)
}

# Any layout: each defined row's p entries, each undefined row's single NA
# entry on itself (edge = "NA") or none. `cols`, when given, holds the
# defined rows' 0-based columns in row order (a row's p entries together);
# otherwise they are the rows' own positions plus the offsets, which step
# evenly.
band_assemble <- function(n, defined, offsets, coefs, cols, edge, call) {
  p <- length(coefs)
  u <- if (edge == "NA") 1L else 0L
  undefined <- attr(defined, "undefined")
  if (is.null(undefined)) undefined <- which(!defined)
  defined <- as.vector(defined)
  n_def <- n - length(undefined)
  rows <- seq.int(0L, length.out = n)
  if (p == 1L && u == 1L) {
    # A lag: one entry in every row, the undefined ones on themselves.
    if (is.null(cols)) {
      row_index <- rows + as.integer(offsets[[1]])
      row_index[undefined] <- undefined - 1L
    } else {
      row_index <- seq.int(0L, length.out = n)
      row_index[defined] <- cols
    }
    weight <- rep.int(as.double(coefs), n)
    weight[undefined] <- NA_real_
    return(finish_runs(rows, row_index, weight, call))
  }
  size <- rep.int(p, n)
  size[undefined] <- u
  run_end <- cumsum(size) - 1L
  if (is.null(cols)) {
    from <- rows + as.integer(offsets[[1]])
    from[undefined] <- undefined - 1L
    by <- rep.int(band_step(offsets), n)
    by[undefined] <- 0L
    row_index <- sequence(size, from = from, by = by)
    rm(from, by)
    weight <- if (u == 0L) {
      rep.int(as.double(coefs), n_def)
    } else {
      # The entry's place in its row picks the coefficient; an undefined
      # row's one entry takes the last, NA.
      pick <- rep.int(1L, n)
      pick[undefined] <- p + 1L
      c(as.double(coefs), NA_real_)[sequence(size, from = pick)]
    }
    return(finish_runs(run_end, row_index, weight, call))
  }
  if (u == 0L) {
    return(finish_runs(run_end, cols, rep.int(as.double(coefs), n_def), call))
  }
  from <- integer(n)
  from[defined] <- seq.int(1L, by = p, length.out = n_def)
  from[undefined] <- p * n_def + seq_along(undefined)
  at <- sequence(size, from = from)
  row_index <- c(cols, undefined - 1L)[at]
  weight <- c(rep.int(as.double(coefs), n_def), rep.int(NA_real_, length(undefined)))[at]
  finish_runs(run_end, row_index, weight, call)
}

# Offsets in periods, each looked up: a row is defined when its series has
# every period its terms reach. Two passes, so that only a logical vector
# and one lookup per term live at once; the defined rows' columns are built
# once they are counted.
timed_band <- function(layout, terms, edge, call) {
  n <- layout$n
  if (n == 0) return(undefined_runs(0L, edge, call))
  offsets <- terms$offsets
  p <- length(offsets)
  lookup <- period_lookup(layout, call)
  if (p == 1L) {
    # A lag: its one lookup is its columns.
    at <- lookup(offsets[[1]], seq_len(n))
    defined <- !is.na(at)
    n_def <- sum(defined)
    check_total(n_def + if (edge == "NA") n - n_def else 0, call)
    return(band_assemble(n, defined, offsets, terms$coefs, at[defined] - 1L, edge, call))
  }
  defined <- rep.int(TRUE, n)
  for (o in offsets) if (o != 0) defined <- defined & !is.na(lookup(o, seq_len(n)))
  n_def <- sum(defined)
  check_total(p * n_def + if (edge == "NA") n - n_def else 0, call)
  if (n_def == 0) return(undefined_runs(n, edge, call))
  rows <- which(defined)
  cols <- matrix(0L, p, n_def)
  for (j in seq_len(p)) cols[j, ] <- lookup(offsets[[j]], rows) - 1L
  band_assemble(n, defined, offsets, terms$coefs, as.vector(cols), edge, call)
}

# A function of an offset `o` and rows, giving for each row the row of its
# series whose time is its own plus `o`, or NA. The rows are sorted by
# series and, within a series, by rising time, so one number per row that
# rises with both, (series - 1) * span + time, is sorted, and a binary
# search (findInterval()) finds any (series, time) without hashing, which
# degrades on keys as regular as these. Where series times span would
# pass 2^53, the times are replaced by their ranks among all times first.
period_lookup <- function(layout, call) {
  t <- layout$time
  s <- layout$series - 1
  lo <- min(t)
  span <- max(t) - lo + 1
  u <- NULL
  if (max(s) * span + span >= 2^53) {
    u <- sort(unique(t))
    span <- length(u)
    if (max(s) * span + span >= 2^53) {
      abort("`time` and `by` together hold too many series and periods to look periods up.", call)
    }
    t <- findInterval(t, u)
    lo <- 1
  }
  hi <- lo + span - 1
  key <- s * span + (t - lo)
  function(o, rows) {
    target <- layout$time[rows] + o
    if (!is.null(u)) {
      r <- findInterval(target, u)
      r[r == 0] <- NA
      r[u[r] != target] <- NA
      target <- r
    }
    k <- s[rows] * span + (target - lo)
    # A period outside every series' range would be read as one of the
    # next or the last series.
    k[!(target >= lo & target <= hi)] <- NA
    at <- findInterval(k, key)
    at[at == 0L] <- NA
    at[key[at] != k] <- NA
    at
  }
}

# The runs through the same gate as every other form of weights.
finish_runs <- function(run_end, row_index, weight, call) {
  runs <- list(run_end = run_end, row_index = row_index, weight = weight)
  w <- new_row_runs(as_runs(runs, n = NULL, call = call))
  na <- na_rows_of(run_end, weight)
  if (is.null(na)) w else set_fields(w, list(na_rows = na))
}

check_total <- function(total, call) {
  if (total > .Machine$integer.max) {
    abort(sprintf(
      "The weighting would have %s entries, more than `.C()` can pass (%s).",
      big(total), big(.Machine$integer.max)
    ), call)
  }
}

# ---- Series -----------------------------------------------------------------

# The series of a panel: the first row and the length of each, from
# `starts` or from `by`, and each row's time (a double, or NULL) and series
# number. `n` may be left out when `by` or `time` gives one value per row.
series_layout <- function(n, starts, by, time, call, missing_n, missing_starts) {
  n <- if (missing_n) {
    if (is.null(by) && is.null(time)) {
      abort("`n` is missing: give the number of rows, or `by` or `time` with one value per row.", call)
    }
    if (!is.null(by) && !is.null(time) &&
        length(unclass(by)) != length(unclass(time))) {
      # Neither is the one that is wrong by itself: the rows are what both
      # must count.
      abort(sprintf(paste(
        "`by` and `time` must have one value per row each, but `by` has %s",
        "and `time` %s."
      ), values(length(unclass(by))), values(length(unclass(time)))), call)
    }
    length(unclass(if (is.null(by)) time else by))
  } else {
    check_count(n, "n", call)
  }
  if (!is.null(by) && !missing_starts) {
    abort("Give the series by `starts` or by `by`, not both.", call)
  }
  series <- if (is.null(by)) {
    series_from_starts(n, starts, call)
  } else {
    series_from_by(by, n, call)
  }
  series$n <- as.integer(n)
  series$dated <- inherits(time, "Date")
  if (!is.null(time)) {
    series$series <- rep.int(seq_along(series$first), series$len)
    series$time <- check_time(time, series, call)
  }
  series
}

series_from_starts <- function(n, starts, call) {
  # One series, the default: nothing per row to build.
  if (identical(starts, 1L) || identical(starts, 1)) {
    return(list(first = if (n > 0) 1L else integer(), len = if (n > 0) n else integer(),
                labels = NULL))
  }
  is_start <- series_starts(n, starts, call)
  if (n == 0) return(list(first = integer(), len = integer(), labels = NULL))
  is_start[1L] <- TRUE
  first <- which(is_start)
  list(first = first, len = diff(c(first, n + 1L)), labels = NULL)
}

series_starts <- function(n, starts, call) {
  if (is.logical(starts) && !is.object(starts)) {
    if (length(starts) != n) {
      abort(sprintf(
        "A logical `starts` must have one value per row (%s), not %s.",
        big(n), big(length(starts))
      ), call)
    }
    if (anyNA(starts)) {
      abort(sprintf("`starts[%d]` is NA.", which(is.na(starts))[[1]]), call)
    }
    return(as.vector(starts))
  }
  if (!typeof(starts) %in% c("integer", "double") || is.object(starts) ||
      length(starts) == 0) {
    abort(sprintf(paste(
      "`starts` must be the first rows of the series, 1-based, or a logical",
      "vector with one value per row, not %s."
    ), if (typeof(starts) %in% c("integer", "double") && !is.object(starts)) {
      "an empty vector"
    } else {
      type_of(starts)
    }), call)
  }
  # Rising rows from 1 to n are at most n of them: measured before any
  # value is read, since a compact 1:2e9 costs nothing until it is.
  if (length(starts) > max(n, 1L)) {
    abort(sprintf(
      "`starts` has %s values, but the series start at rising rows from 1 to %s.",
      big(length(starts)), big(max(n, 1L))
    ), call)
  }
  check_whole(starts, "starts", call)
  bad <- starts < 1 | starts > max(n, 1L)
  if (any(bad)) {
    i <- which(bad)[[1]]
    abort(sprintf(
      "`starts[%d]` is %s, but %s.", i, format_value(starts[[i]]),
      if (n == 0) "there are no rows (`n` is 0)" else sprintf("rows are numbered 1 to %s", big(n))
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

# A series per value of `by`, whose rows must be together: a series that
# comes back after another would be cut in two, each piece lagged on its
# own, and the result would look plausible.
series_from_by <- function(by, n, call) {
  if (!typeof(by) %in% c("integer", "double", "character", "logical") ||
      length(attr(by, "dim")) > 1) {
    abort(sprintf(paste(
      "`by` must name the series of each row (a factor, character or integer",
      "vector), not %s."
    ), type_of(by)), call)
  }
  labels <- attr(by, "levels")
  b <- as.vector(unclass(by))
  if (length(b) != n) {
    abort(sprintf(
      "`by` must have one value per row (%s), not %s.", big(n), big(length(b))
    ), call)
  }
  if (anyNA(b)) {
    abort(sprintf("`by[%s]` is NA: every row needs a series.", subscript(which(is.na(b))[[1]])), call)
  }
  if (n == 0) return(list(first = integer(), len = integer(), labels = character()))
  first <- if (n == 1L) 1L else c(1L, which(b[-1L] != b[-n]) + 1L)
  len <- diff(c(first, n + 1L))
  name <- function(v) series_name(v, labels)
  k <- anyDuplicated(b[first])
  if (k > 0) {
    i <- match(b[first[[k]]], b[first])
    abort(sprintf(paste(
      "The rows of a series must be together, but series %s is in %s",
      "and again from row %s, after series %s. Sort the rows first:",
      "`df[order(df$id, df$time), ]`."
    ), name(b[first[[k]]]), row_span(first[[i]], len[[i]]), big(first[[k]]),
    name(b[first[[k - 1L]]])), call)
  }
  list(first = first, len = len, labels = name(b[first]))
}

series_name <- function(v, labels) {
  if (!is.null(labels) && is.numeric(v)) v <- labels[v]
  if (is.character(v)) encodeString(v, quote = "\"") else format(v, scientific = FALSE)
}

row_span <- function(first, len) {
  if (len == 1) sprintf("row %s", big(first)) else sprintf("rows %s to %s", big(first), big(first + len - 1))
}

format_time <- function(v, dated) {
  if (dated) format(as.Date(v, origin = "1970-01-01")) else format(v, scientific = FALSE)
}

# The series that row `i` belongs to, as messages name it.
series_of_row <- function(series, i) {
  s <- findInterval(i, series$first)
  if (is.null(series$labels)) sprintf("%d (from row %s)", s, big(series$first[[s]])) else series$labels[[s]]
}

# Whole numbers or Dates, rising within each series; as doubles (+0 for
# -0, so that lookups by period meet).
check_time <- function(time, series, call) {
  n <- series$n
  dated <- inherits(time, "Date")
  if (!typeof(time) %in% c("integer", "double") || (is.object(time) && !dated) ||
      length(attr(time, "dim")) > 1) {
    abort(sprintf(paste(
      "`time` must be whole numbers of periods, Dates or POSIXct times (with",
      "`unit`), or zoo's yearmon or yearqtr, one per row, not %s; give other",
      "times as whole numbers of periods, such as `as.integer(format(date, \"%%Y\"))`."
    ), type_of(time)), call)
  }
  # Measured before it is converted: a compact 1:1e9 costs nothing until then.
  if (length(unclass(time)) != n) {
    abort(sprintf(
      "`time` must have one value per row (%s), not %s.", big(n), big(length(unclass(time)))
    ), call)
  }
  t <- as.double(unclass(time)) + 0
  bad <- !is.finite(t) | t != trunc(t) | abs(t) > 2^52
  if (any(bad)) {
    i <- which(bad)[[1]]
    abort(sprintf("`time[%s]` is %s%s.", subscript(i), format_value(t[[i]]),
                  if (is.na(t[[i]])) ": every row needs a time" else
                    sprintf(", not a whole number%s", if (dated) " of days" else "")), call)
  }
  if (n > 1) {
    within <- rep.int(TRUE, n - 1L)
    within[series$first[-1L] - 1L] <- FALSE
    step <- t[-1L] - t[-n]
    wrong <- which(within & !(step > 0))
    if (length(wrong) > 0) {
      i <- wrong[[1]]
      shown <- function(v) format_time(v, dated)
      if (step[[i]] == 0) {
        abort(sprintf(paste(
          "`time` must rise within each series, but series %s has time %s in",
          "rows %s and %s: a series holds one row per period."
        ), series_of_row(series, i + 1L), shown(t[[i]]), big(i), big(i + 1)), call)
      }
      abort(sprintf(paste(
        "`time` must rise within each series, but in series %s it falls from",
        "%s (row %s) to %s (row %s). Sort the rows first:",
        "`df[order(df$id, df$time), ]`."
      ), series_of_row(series, i + 1L), shown(t[[i]]), big(i), shown(t[[i + 1L]]),
      big(i + 1)), call)
    }
  }
  t
}

# The whitening of AR errors takes the periods of a series to follow one
# another: a missing period would have it whiten across the gap as if
# there were none.
check_no_gaps <- function(layout, call) {
  t <- layout$time
  n <- layout$n
  if (is.null(t) || n < 2) return(invisible())
  within <- rep.int(TRUE, n - 1L)
  within[layout$first[-1L] - 1L] <- FALSE
  gap <- which(within & t[-1L] - t[-n] != 1)
  if (length(gap) > 0) {
    i <- gap[[1]]
    abort(sprintf(paste(
      "`time` has a gap in series %s: from %s (row %s) to %s (row %s). The",
      "whitening of AR errors needs every period of a series; fill the",
      "missing periods, or whiten each stretch without a gap as a series of",
      "its own."
    ), series_of_row(layout, i + 1L), format_time(t[[i]], layout$dated), big(i),
    format_time(t[[i + 1L]], layout$dated), big(i + 1)), call)
  }
}

# ---- Coefficients -----------------------------------------------------------

# Types and lengths only: the values are read once the constructor knows
# how many entries it will make, and a `ts` is read as its vector, not
# through its class's methods.
check_coefficient_vector <- function(x, arg, call) {
  if (!typeof(x) %in% c("integer", "double") || (is.object(x) && !inherits(x, "ts")) ||
      length(attr(x, "dim")) > 1 || (inherits(x, "ts") && length(attr(x, "dim")) == 2)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, type_of(x)), call)
  }
  v <- if (is.object(x)) unclass(x) else x
  check_passable(v, arg, call)
  # The extremes read a compact sequence without expanding it, and read
  # every value otherwise: anyNA() takes a vector's metadata for its word.
  if (length(v) > 0 && !(is.finite(min(v)) && is.finite(max(v)))) {
    i <- which(!is.finite(v))[[1]]
    abort(sprintf("`%s[%d]` is %s, not a finite number.", arg, i, format_value(v[[i]])), call)
  }
  invisible(x)
}

coefficients_of <- function(x) as.double(as.vector(unclass(x)))

# `ar` as coefficients, a named vector of AR terms, or a fit of stats::ar()
# or stats::arima() whose AR coefficients are taken; `expr` is the
# expression the caller gave, for the fixes that messages show.
ar_coefficients <- function(ar, call, expr) {
  if (inherits(ar, "Arima")) return(ar_from_arima(ar, call))
  if (inherits(ar, "ar")) return(ar_from_ar(ar, call, expr_text(expr, "fit")))
  if (is.null(ar)) {
    abort(paste(
      "`ar` is NULL, as `coef()` of an ar() fit is: pass the ar() fit itself,",
      "whose coefficients are taken."
    ), call)
  }
  check_coefficient_vector(ar, "ar", call)
  nm <- attr(ar, "names")
  check_ar_names(nm, call, expr_text(expr, "coefs"))
  if (length(unclass(ar)) == 0) {
    abort(paste(
      "`ar` is empty: an AR whitening needs at least one coefficient. A",
      "selection of a fit's coefficients by name that matches none gives",
      "this; `names(coef(fit))` shows the names to select.",
      "stats::arima() names its AR terms ar1, ar2, ..."
    ), call)
  }
  ar
}

# The caller's expression as code for a message, or `fallback` where it
# is a value rather than code (as do.call() passes it) or too long to show.
expr_text <- function(expr, fallback) {
  if (!is.name(expr) && !is.call(expr)) return(fallback)
  text <- deparse(expr, width.cutoff = 60L, nlines = 2L)
  if (length(text) != 1 || nchar(text) > 60) return(fallback)
  text
}

# The names of an arima() fit's coefficients, or of an lm() fit's: the fix
# says how to select the AR terms of the one the names show.
check_ar_names <- function(nm, call, expr) {
  if (is.null(nm)) return(invisible())
  want <- paste0("ar", seq_along(nm))
  wrong <- which(nm != want | is.na(nm))
  if (length(wrong) == 0) return(invisible())
  i <- wrong[[1]]
  arima_like <- any(nm %in% "intercept" | grepl("^s?(ar|ma)[0-9]+$", nm))
  lags <- nm[!is.na(nm) & nm != "(Intercept)"]
  fix <- if (arima_like && !any(grepl("^ar[0-9]+$", nm))) {
    "These name no AR terms: MA and seasonal terms make no AR whitening."
  } else if (arima_like) {
    sprintf(paste(
      "Take the AR terms of an arima() fit with `%s[grep(\"^ar[0-9]+$\", names(%s))]`,",
      "or pass the fit itself."
    ), expr, expr)
  } else if (length(lags) > 0) {
    sprintf(paste(
      "For an lm() fit of a series on its lags, give the lag coefficients",
      "unnamed, lag 1 first, such as `unname(%s[c(%s)])`."
    ), expr, paste(encodeString(lags, quote = "\""), collapse = ", "))
  } else {
    "These are no AR coefficients."
  }
  abort(sprintf(paste(
    "`ar` must hold the AR coefficients ar1, ar2, ... in order, but",
    "its element %d is named %s. %s"
  ), i, encodeString(nm[[i]], quote = "\""), fix), call)
}

# At most one coefficient a row: a longer `ar` would only cost its
# recursion, in the square of its length.
check_ar_length <- function(p, n, call) {
  if (p > n && n > 0) {
    abort(sprintf(paste(
      "`ar` has %s, more than the %s of the series: an AR(p) whitening of",
      "n rows reads no lag beyond n - 1."
    ), values(p, "coefficient"), values(n, "row")), call)
  }
}

ar_from_arima <- function(fit, call) {
  arma <- if (is.list(fit)) .subset2(fit, "arma")
  coef <- if (is.list(fit)) .subset2(fit, "coef")
  orders <- if (typeof(arma) %in% c("integer", "double") && length(arma) >= 7) as.double(arma[1:7])
  # arma is c(p, q, P, Q, period, d, D), and coef holds the p + q + P + Q
  # ARMA terms first: orders that coef cannot hold are not a fit's.
  if (is.null(orders) || typeof(coef) != "double" || !is.null(attr(coef, "dim")) ||
      !all(is.finite(orders) & orders >= 0 & orders == trunc(orders)) ||
      sum(orders[c(1, 2, 3, 4)]) > length(coef)) {
    abort(paste(
      "`ar` has class <Arima>, but it has no `arma` orders and `coef` as",
      "stats::arima() makes: orders `arma` of whole numbers from 0 and a",
      "`coef` that holds the terms they count."
    ), call)
  }
  nm <- attr(coef, "names")
  p <- orders[[1]]
  other <- c(
    if (orders[[2]] > 0) sprintf("MA terms (%s)", paste0("ma", seq_len(orders[[2]]), collapse = ", ")),
    if (orders[[3]] > 0) sprintf("seasonal AR terms (%s)", paste0("sar", seq_len(orders[[3]]), collapse = ", ")),
    if (orders[[4]] > 0) sprintf("seasonal MA terms (%s)", paste0("sma", seq_len(orders[[4]]), collapse = ", ")),
    if (orders[[6]] > 0 || orders[[7]] > 0) "differencing (the AR part is of the differenced series)"
  )
  if (length(other) > 0) {
    abort(sprintf(paste(
      "`ar` is an arima() fit with %s: only a pure AR fit, `order = c(p, 0, 0)`,",
      "is an AR whitening."
    ), paste(other, collapse = " and ")), call)
  }
  if (p == 0) {
    abort(paste(
      "`ar` is an arima() fit of order 0, with no AR terms: its errors are",
      "taken to be uncorrelated already, and there is nothing to whiten.",
      "Fit `order = c(p, 0, 0)` with p of 1 or more for an AR whitening."
    ), call)
  }
  want <- paste0("ar", seq_len(p))
  if (is.null(nm) || !all(want %in% nm)) {
    abort("`ar` is an arima() fit whose `coef` lacks its AR terms.", call)
  }
  ar <- unname(coef[match(want, nm)])
  check_coefficient_vector(ar, "ar", call)
  ar
}

# stats::ar() gives a vector of coefficients, and ar.ols() a p x 1 x 1
# array for one series (p x k x k for k series).
ar_from_ar <- function(fit, call, expr) {
  ar <- if (is.list(fit)) .subset2(fit, "ar")
  d <- attr(ar, "dim")
  if (length(d) == 3 && (d[[2]] > 1 || d[[3]] > 1)) {
    abort("`ar` is a multivariate ar() fit; ar_runs() whitens one series at a time.", call)
  }
  if (length(d) == 3 && typeof(ar) %in% c("integer", "double") && !is.object(ar)) {
    ar <- as.vector(ar)
  }
  if (!typeof(ar) %in% c("integer", "double") || is.object(ar) || length(attr(ar, "dim")) > 1) {
    abort(sprintf(paste(
      "`ar` has class <ar>, but its `ar` is %s, not the coefficients that",
      "stats::ar() makes."
    ), type_of(ar)), call)
  }
  check_coefficient_vector(ar, "ar$ar", call)
  if (length(ar) == 0) {
    abort(sprintf(paste(
      "`ar` is an ar() fit of order 0: its order selection found no",
      "autocorrelation to whiten. Fit a given order with",
      "`update(%s, aic = FALSE, order.max = 1)`."
    ), expr), call)
  }
  as.vector(unclass(ar))
}

# ---- Scalars ----------------------------------------------------------------

check_count <- function(n, arg, call) {
  if (is.object(n) || !is.numeric(n) || length(n) != 1 || is.na(n) ||
      n < 0 || n != trunc(n) || n > .Machine$integer.max) {
    abort(sprintf(
      "`%s` must be a number of rows, a whole number from 0 to %s, not %s.",
      arg, big(.Machine$integer.max), describe_scalar(n)
    ), call)
  }
  as.integer(n)
}

check_whole_number <- function(x, arg, call, min = -.Machine$integer.max) {
  if (is.object(x) || !is.numeric(x) || length(x) != 1 || is.na(x) ||
      x != trunc(x) || x < min || abs(x) > .Machine$integer.max) {
    # A whole number out of range is told the range, which a fraction or
    # an NA needs no more than the words.
    whole <- !is.object(x) && is.numeric(x) && length(x) == 1 && is.finite(x) && x == trunc(x)
    abort(sprintf(
      "`%s` must be a whole number%s, not %s.", arg,
      if (whole) {
        sprintf(" from %s to %s", big(min), big(.Machine$integer.max))
      } else if (min > 0) {
        sprintf(" from %d", min)
      } else {
        ""
      },
      describe_scalar(x)
    ), call)
  }
  as.integer(x)
}

check_choice_int <- function(x, arg, choices, call) {
  if (is.object(x) || !is.numeric(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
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

# One number as a count reads (3,000,000,000, not 3e+09); a vector of
# another length by its type and length, so that 1:3 is not called other
# than the integer vector it is.
describe_scalar <- function(x) {
  if (!is.object(x) && is.numeric(x) && length(x) == 1) {
    if (is.finite(x) && x == trunc(x)) return(big(x))
    return(format_value(x))
  }
  if (is.logical(x) && length(x) == 1) return(format(x))
  if (!is.object(x) && is.atomic(x) && is.null(attr(x, "dim")) && length(x) != 1) {
    return(sprintf("%s of length %s", type_of(x), big(length(x))))
  }
  type_of(x)
}
