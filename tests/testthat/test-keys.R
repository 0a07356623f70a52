# Keys that travel with a weighting: the key columns of a panel, the ids of
# regions, time in its unit, and NA as R writes it. References are written
# out in base R: a grouped dplyr::lag() is a shift within each group with
# the grouping columns as they were; data.table::shift(by =) the same;
# stats::filter() writes NA_real_ at its edges. dplyr, data.table, zoo, sf
# and spdep are not installed: their objects are built by hand with the
# classes and attributes they carry.

# Evaluates the fix a condition carries, with `x` and `weights` bound, and
# gives `x` as the fix leaves it (a fix may be an expression or an
# assignment to `x`).
apply_fix <- function(err, x, weights) {
  expect_true(is.character(err$fix) && length(err$fix) == 1, label = "the condition's fix")
  expect_true(grepl(err$fix, conditionMessage(err), fixed = TRUE),
              label = "the fix shown in the message")
  env <- new.env()
  env$x <- x
  env$weights <- weights
  value <- eval(parse(text = err$fix), env)
  if (grepl("^x <-|^rownames\\(x\\) <-", err$fix)) env$x else value
}

lag_within <- function(v, group, k = 1L) {
  out <- rep(NA_real_, length(v))
  for (g in unique(group)) {
    rows <- which(group == g)
    len <- length(rows)
    if (k < len) out[rows[(k + 1):len]] <- v[rows[seq_len(len - k)]]
  }
  out
}

firms <- data.frame(id = c("b", "a", "b", "a"), t = c(1, 1, 2, 2), y = c(10, 1, 20, 2))
sorted <- firms[order(firms$id, firms$t), ]

test_that("a panel weighting refuses the same data in another order, with a fix that works", {
  made <- list(
    vectors = lag_runs(by = sorted$id, time = sorted$t),
    "data =" = lag_runs(by = "id", time = "t", data = sorted)
  )
  want <- sorted
  want$y <- c(NA, 1, NA, 10)
  for (form in names(made)) {
    w <- made[[form]]
    expect_identical(recombine_rows(sorted, w), want, label = form)
    err <- expect_error(recombine_rows(firms, w), class = "tovrasek_error")
    expect_match(conditionMessage(err), "row 1 of `x` has id = \"b\", t = 1", fixed = TRUE)
    expect_identical(recombine_rows(apply_fix(err, firms, w), w), want, label = form)
    # A frame without the key columns cannot show its rows: refused, and
    # the fix for rows known to be in order passes them as values.
    err <- expect_error(recombine_rows(firms["y"], w), class = "tovrasek_error")
    expect_identical(as.vector(recombine_rows(apply_fix(err, sorted["y"], w), w)), want$y)
  }
  # Series in another order than sorted: the fix matches rows by key.
  panel <- data.frame(id = c("z", "z", "a", "a"), t = c(1, 2, 1, 2), y = c(1, 2, 3, 4))
  w <- lag_runs(by = "id", time = "t", data = panel)
  err <- expect_error(recombine_rows(panel[c(3, 1, 4, 2), ], w), class = "tovrasek_error")
  fixed <- apply_fix(err, panel[c(3, 1, 4, 2), ], w)
  expect_identical(recombine_rows(fixed, w)$y, c(NA, 1, NA, 3))
  # Rows that are not the weighting's at all: no code would fix them.
  err <- expect_error(recombine_rows(transform(panel, t = t + 1), w), class = "tovrasek_error")
  expect_null(err$fix)
  expect_snapshot(error = TRUE, {
    recombine_rows(firms, lag_runs(by = "id", time = "t", data = sorted))
    recombine_rows(transform(panel, t = t + 1), w)
    recombine_rows(firms["y"], lag_runs(by = "id", time = "t", data = sorted))
  })
})

test_that("key columns and grouping columns come back untouched, the rest as dplyr::lag() and data.table::shift()", {
  set.seed(42)
  n <- 9
  p <- data.frame(country = rep(c("fr", "de"), c(5, 4)), firm = c(1, 1, 2, 2, 2, 7, 7, 8, 8),
                  year = c(2001, 2002, 2001, 2002, 2003, 2001, 2002, 2001, 2002),
                  y = rnorm(n), z = rnorm(n) * 1e-3)
  group <- paste(p$country, p$firm)
  w <- lag_runs(by = c("country", "firm"), data = p)
  expect_identical(as.list(w), as.list(lag_runs(by = group)))
  # Grouped dplyr::lag(): the grouping columns and their `groups` stay.
  groups <- structure(list(country = c("de", "fr"), firm = c(7, 1), .rows = list(6:9, 1:5)),
                      class = c("tbl_df", "tbl", "data.frame"), row.names = 1:2)
  g <- structure(p, class = c("grouped_df", "tbl_df", "tbl", "data.frame"), groups = groups)
  got <- recombine_rows(g, lag_runs(by = "country", data = p))
  expect_identical(attributes(got), attributes(g))
  expect_identical(got$country, p$country)
  expect_identical(got$firm, p$firm)
  expect_identical(got$year, lag_within(p$year, p$country))
  expect_same_bits(got$y, lag_within(p$y, p$country))
  expect_identical(serialize(got$y, NULL), serialize(lag_within(p$y, p$country), NULL))
  # The keys of the weighting stay too, grouped or not; every other
  # numeric column is shifted by (country, firm), as shift(by =) does.
  got <- recombine_rows(g, w)
  for (k in c("country", "firm")) expect_identical(got[[k]], p[[k]])
  for (k in c("year", "y", "z")) {
    expect_identical(serialize(got[[k]], NULL), serialize(lag_within(p[[k]], group), NULL))
  }
  table <- structure(p, class = c("data.table", "data.frame"))
  got <- recombine_rows(table, lag_runs(k = -1, by = c("country", "firm"), data = p))
  expect_identical(class(got), class(table))
  expect_identical(got$y, rev(lag_within(rev(p$y), rev(group))))
})

test_that("monthly and quarterly panels lag by calendar period; a missing month is NA", {
  # Two firms; firm 2 lacks 2020-03. Month ends and a year boundary: the
  # months are counted from the calendar, not from days.
  m <- as.Date(c("2019-11-30", "2019-12-31", "2020-01-31", "2020-02-29",
                 "2019-12-01", "2020-01-01", "2020-02-01", "2020-04-01"))
  id <- rep(1:2, each = 4)
  y <- c(1.5, 2.25, -3, 4, 10, 20, 30, 40)
  want <- c(NA, 1.5, 2.25, -3, NA, 10, 20, NA)
  for (unit in "month") {
    got <- recombine_rows(y, lag_runs(by = id, time = m, unit = unit))
    expect_identical(serialize(got, NULL), serialize(want, NULL))
  }
  ct <- as.POSIXct(format(m), tz = "Europe/Paris")
  expect_identical(recombine_rows(y, lag_runs(by = id, time = ct, unit = "month")), want)
  # zoo's yearmon: year + (month - 1) / 12.
  ym <- structure(c(2019 + 10 / 12, 2019 + 11 / 12, 2020, 2020 + 1 / 12,
                    2019 + 11 / 12, 2020, 2020 + 1 / 12, 2020 + 3 / 12), class = "yearmon")
  expect_identical(recombine_rows(y, lag_runs(by = id, time = ym)), want)
  frame <- data.frame(id = id, y = y)
  frame$month <- ym
  got <- recombine_rows(frame, lag_runs(by = "id", time = "month", data = frame))
  expect_identical(got$month, ym)
  expect_identical(got$y, want)
  # Quarters, as Dates and as zoo's yearqtr (year + (quarter - 1) / 4).
  q <- as.Date(c("2019-10-01", "2020-01-01", "2020-07-01"))
  yq <- structure(c(2019.75, 2020, 2020.5), class = "yearqtr")
  want_q <- c(NA, 1, NA)
  expect_identical(recombine_rows(c(1, 2, 3), lag_runs(time = q, unit = "quarter")), want_q)
  expect_identical(recombine_rows(c(1, 2, 3), lag_runs(time = yq)), want_q)
  expect_identical(recombine_rows(c(1, 2, 3), diff_runs(time = yq)), c(NA, 1, NA))
  # Weeks from Monday, and years.
  wk <- as.Date(c("2024-01-01", "2024-01-07", "2024-01-08", "2024-01-22"))
  expect_identical(recombine_rows(c(1, 2, 3), lag_runs(time = wk[-2], unit = "week")),
                   c(NA, 1, NA))
  expect_error(lag_runs(time = wk[1:2], unit = "week"), class = "tovrasek_error")
  yr <- as.Date(c("2019-06-30", "2020-01-01", "2022-12-31"))
  expect_identical(recombine_rows(c(1, 2, 3), lag_runs(time = yr, unit = "year")), c(NA, 1, NA))
  expect_snapshot(error = TRUE, {
    lag_runs(by = id, time = m)
    lag_runs(time = seq(as.Date("2020-01-15"), by = "quarter", length.out = 3))
    lag_runs(time = seq(as.Date("2020-02-29"), by = "year", length.out = 3))
    lag_runs(time = as.Date("2024-01-01") + c(0, 7, 21))
    lag_runs(time = as.Date("2024-01-01") + c(0, 1, 3))
    lag_runs(time = as.POSIXct("2024-01-01", tz = "UTC") + c(0, 3600))
    lag_runs(time = as.POSIXct("2024-01-01", tz = "UTC") + c(0, 3600), unit = "day")
    lag_runs(time = ym, unit = "quarter")
    lag_runs(time = 1:3, unit = "month")
    lag_runs(time = m, unit = "fortnight")
    lag_runs(time = structure(c(2020, 2020.1), class = "yearmon"))
  })
})

test_that("rows a weighting marks NA are NA_real_, bit for bit; NaN and NA of x follow the arithmetic", {
  x <- c(0.5, -2, 3, 1e300, 7)
  n <- length(x)
  na_bits <- writeBin(NA_real_, raw())
  cases <- list(
    "lag" = list(recombine_rows(x, lag_runs(n)), c(NA_real_, x[-n])),
    "lead" = list(recombine_rows(x, lag_runs(n, -2)), c(x[-(1:2)], NA_real_, NA_real_)),
    "difference" = list(recombine_rows(x, diff_runs(n)), c(NA_real_, diff(x))),
    "filter" = list(recombine_rows(x, filter_runs(n, c(0.25, 0.5, 0.25))),
                    as.vector(stats::filter(x, c(0.25, 0.5, 0.25)))),
    "filter, one side" = list(recombine_rows(x, filter_runs(n, c(0.5, 0.5), sides = 1)),
                              as.vector(stats::filter(x, c(0.5, 0.5), sides = 1))),
    "by period" = list(recombine_rows(x, lag_runs(time = c(1, 2, 4, 5, 6))),
                       c(NA_real_, x[1], NA_real_, x[3], x[4])),
    "AR, not exact" = list(recombine_rows(x, ar_runs(n, 0.5, exact = FALSE)),
                           c(NA_real_, x[-1] - 0.5 * x[-n]))
  )
  for (name in names(cases)) {
    got <- cases[[name]][[1]]
    want <- cases[[name]][[2]]
    expect_identical(serialize(got, NULL), serialize(want, NULL), label = name)
    for (i in which(is.na(want))) expect_identical(writeBin(got[[i]], raw()), na_bits, label = name)
  }
  # Every column of a matrix and of a data frame; and scattering.
  two <- cbind(a = x, b = -x)
  expect_identical(serialize(recombine_rows(two, lag_runs(n)), NULL),
                   serialize(cbind(a = c(NA, x[-n]), b = c(NA, -x[-n])), NULL))
  frame <- data.frame(a = x, b = 1:5)
  expect_identical(serialize(recombine_rows(frame, lag_runs(n)), NULL),
                   serialize(data.frame(a = c(NA, x[-n]), b = c(NA, 1, 2, 3, 4)), NULL))
  expect_identical(writeBin(recombine_rows(x, lag_runs(n), transpose = TRUE)[[1]], raw()), na_bits)
  w <- lag_runs(n)
  expect_identical(writeBin((w %*% x)[1, 1], raw()), na_bits)
  # NaN and NA in x itself go through the arithmetic, as documented: a
  # defined row of a difference is x[t] - x[t - 1], whatever bits that has.
  y <- c(1, NaN, 3, NA, 5)
  got <- recombine_rows(y, diff_runs(5))
  expect_identical(writeBin(got[[1]], raw()), na_bits)
  expect_same_bits(got[-1], y[-1] - y[-5])
  # An edited object keeps no stale record: a row whose NA was replaced is
  # what its weight makes it.
  edited <- unclass(w)
  edited$weight[[1]] <- 2
  edited <- asS4(structure(edited, class = "tovrasek_row_runs"))
  expect_identical(recombine_rows(x, edited)[[1]], 2 * x[[1]])
})

test_that("ids compare exactly, and two naming schemes are told apart from reordered rows", {
  # Ids of 16 digits: as.character() would print both as 1e+15.
  big <- c(1e15, 1e15 + 1, 1e15 + 2)
  nb <- list(2L, c(1L, 3L), 2L)
  w <- neighbour_runs(nb, style = "B", ids = big)
  expect_identical(rownames(w), c("1000000000000000", "1000000000000001", "1000000000000002"))
  x <- c(1, 2, 4)
  names(x) <- rownames(w)
  expect_identical(recombine_rows(x, w), c(2, 5, 2), ignore_attr = TRUE)
  err <- expect_error(recombine_rows(rev(x), w), class = "tovrasek_error")
  expect_identical(recombine_rows(apply_fix(err, rev(x), w), w), c(2, 5, 2), ignore_attr = TRUE)

  # spdep's shapes, by hand: columbus's poly2nb() numbers regions "1" ...
  # where its data frame's row names are "1005" ...; boston.soi's ids are
  # "2011" ... against the data's "1" ....
  ring <- function(k) lapply(seq_len(k), function(i) sort(c((i - 2) %% k + 1L, i %% k + 1L)))
  k <- 49
  columbus_nb <- structure(ring(k), class = "nb", region.id = as.character(seq_len(k)))
  columbus <- data.frame(CRIME = seq_len(k) / 7, row.names = as.character(1000 + 5 * seq_len(k)))
  want <- vapply(ring(k), function(j) mean(columbus$CRIME[j]), 0)
  wc <- neighbour_runs(columbus_nb)
  err <- expect_error(recombine_rows(columbus, wc), class = "tovrasek_error")
  expect_match(conditionMessage(err), "two naming schemes")
  expect_same_bits(recombine_rows(apply_fix(err, columbus, wc), wc)$CRIME, want)
  # The data's own column as the ids: in order it passes, reordered it is
  # refused with a fix that works, and the column comes back untouched.
  columbus$POLYID <- seq_len(k)
  wd <- neighbour_runs(columbus_nb, ids = "POLYID", data = columbus)
  got <- recombine_rows(columbus, wd)
  expect_identical(got$POLYID, columbus$POLYID)
  expect_same_bits(got$CRIME, want)
  shuffled <- columbus[c(2, 1, 3:k), ]
  err <- expect_error(recombine_rows(shuffled, wd), class = "tovrasek_error")
  expect_same_bits(recombine_rows(apply_fix(err, shuffled, wd), wd)$CRIME, want)
  # Without the column, row names against ids: reversed rows named by the
  # regions' own ids are matched back.
  named <- data.frame(CRIME = columbus$CRIME, row.names = as.character(seq_len(k)))
  err <- expect_error(recombine_rows(named[k:1, , drop = FALSE], wc), class = "tovrasek_error")
  expect_same_bits(recombine_rows(apply_fix(err, named[k:1, , drop = FALSE], wc), wc)$CRIME, want)

  k <- 20
  boston_nb <- structure(ring(k), class = "nb", region.id = as.character(2010 + seq_len(k)))
  boston <- data.frame(CMEDV = sqrt(seq_len(k)), row.names = as.character(seq_len(k)))
  vec <- stats::setNames(boston$CMEDV, rownames(boston))
  wb <- neighbour_runs(boston_nb)
  want <- vapply(ring(k), function(j) mean(boston$CMEDV[j]), 0)
  for (data in list(boston, vec, as.matrix(boston))) {
    err <- expect_error(recombine_rows(data, wb), class = "tovrasek_error")
    expect_match(conditionMessage(err), "two naming schemes")
    expect_same_bits(unlist(recombine_rows(apply_fix(err, data, wb), wb)), want)
  }
  # Names of which some are the weighting's: after head(), the data lack
  # regions; no match() is offered, which would give NA rows.
  part <- data.frame(v = 1:3, row.names = c("1", "2", "99"))
  err <- expect_error(recombine_rows(part, neighbour_runs(ring(3), ids = c("1", "2", "3"))),
                      class = "tovrasek_error")
  expect_no_match(conditionMessage(err), "match(", fixed = TRUE)
  # Automatic row names are never ids.
  expect_same_bits(recombine_rows(data.frame(CMEDV = boston$CMEDV), wb)$CMEDV, want)
  expect_snapshot(error = TRUE, {
    recombine_rows(boston, wb)
    recombine_rows(part, neighbour_runs(ring(3), ids = c("1", "2", "3")))
    recombine_rows(shuffled, wd)
  })
})

test_that("the constructors' key arguments are checked, and empty panels are empty", {
  expect_identical(dim(lag_runs(time = numeric(0))), c(0L, 0L))
  expect_identical(dim(diff_runs(lag = 2, time = numeric(0))), c(0L, 0L))
  expect_identical(dim(lag_runs(time = "t", data = sorted[0, ])), c(0L, 0L))
  expect_snapshot(error = TRUE, {
    lag_runs(by = c("a", "b"), time = 1:3)
    lag_runs(by = "id", data = list(id = 1:3))
    lag_runs(by = sorted$id, data = sorted)
    lag_runs(by = "firm", data = sorted)
    lag_runs(time = c("t", "t"), data = sorted)
    lag_runs(by = c("id", "id"), data = sorted)
    lag_runs(by = c("id", "t"), data = transform(sorted, t = c(1, NA, 2, 3)))
    neighbour_runs(list(2L, 1L), data = data.frame(r = 1:2))
    neighbour_runs(list(2L, 1L), ids = "region", data = data.frame(r = 1:2))
    filter_runs(filter = c(0.5, 0.5), by = "id", time = "t", data = firms)
  })
})

test_that("data frame columns: 1-d arrays are numbers, and a selection offered is code that works", {
  w <- lag_runs(3)
  x <- data.frame(a = c(1, 2, 4))
  x$b <- array(c(3, 5, 7), 3)
  expect_identical(unclass(recombine_rows(x, w)$b), array(c(NA, 3, 5), 3))
  # An unnamed column: the numeric columns are selected by position.
  odd <- structure(list(c(1, 2, 4), c("p", "q", "r"), c(8, 9, 10)), class = "data.frame",
                   row.names = c(NA, -3L), names = c("", "s", "v"))
  err <- expect_error(recombine_rows(odd, w), class = "tovrasek_error")
  fix <- regmatches(conditionMessage(err), regexpr("x\\[c\\([^]]*\\)\\]", conditionMessage(err)))
  got <- recombine_rows(eval(parse(text = fix), list(x = odd)), w)
  expect_identical(unname(unlist(got)), c(NA, 1, 2, NA, 8, 9))
  # An sf object keeps its geometry through `[`: the selection drops it.
  sf <- structure(list(CRIME = c(1, 2, 4), geometry = list(1, 2, 3)),
                  class = c("sf", "data.frame"), row.names = c(NA, -3L), sf_column = "geometry")
  expect_snapshot(error = TRUE, {
    recombine_rows(odd, w)
    recombine_rows(sf, w)
  })
})
