# What ar_runs() takes as `ar`, and the fixes its messages give, each run
# on the object it was given for.

lake <- function() as.vector(datasets::LakeHuron)

# The fix that a message shows between backticks after `lead`, as code.
fix_in <- function(expr, lead) {
  msg <- tryCatch({
    force(expr)
    NULL
  }, tovrasek_error = conditionMessage)
  expect_false(is.null(msg))
  at <- regexpr(lead, msg, fixed = TRUE)
  expect_true(at > 0, label = msg)
  rest <- substring(msg, at + nchar(lead))
  parse(text = sub("`.*", "", sub("^[^`]*`", "", rest)))[[1]]
}

test_that("each hint selects the AR coefficients of the fit it names", {
  z <- lake()
  n <- length(z)
  fit <- stats::arima(z, order = c(2, 0, 0))
  want <- as.list(ar_runs(n, fit))
  # An arima() fit's coef() holds its intercept too.
  fix <- fix_in(ar_runs(n, stats::coef(fit)), "Take the AR terms of an arima() fit with")
  expect_identical(as.list(ar_runs(n, eval(fix))), want)
  xr <- stats::arima(z, order = c(1, 0, 0), xreg = seq_along(z))
  fix <- fix_in(ar_runs(n, stats::coef(xr)), "arima() fit with")
  expect_identical(as.list(ar_runs(n, eval(fix))), as.list(ar_runs(n, xr)))
  # An lm() fit of the residuals on their lags: its lag coefficients.
  e <- as.vector(stats::residuals(stats::lm(z ~ seq_along(z))))
  lags <- data.frame(e = e[3:n], e1 = e[2:(n - 1)], e2 = e[1:(n - 2)])
  lf <- stats::lm(e ~ e1 + e2, lags)
  fix <- fix_in(ar_runs(n, stats::coef(lf)), "such as")
  expect_identical(as.list(ar_runs(n, eval(fix))),
                   as.list(ar_runs(n, unname(stats::coef(lf)[2:3]))))
  lf0 <- stats::lm(e ~ 0 + e1, lags)
  fix <- fix_in(ar_runs(n, stats::coef(lf0)), "such as")
  expect_identical(as.list(ar_runs(n, eval(fix))), as.list(ar_runs(n, unname(stats::coef(lf0)))))
  # An ar() fit's coef() is NULL; an order-0 ar() fit is refitted at a
  # given order.
  yw <- stats::ar(z, order.max = 2, aic = FALSE)
  expect_error(ar_runs(n, stats::coef(yw)), "pass the ar\\(\\) fit itself", class = "tovrasek_error")
  set.seed(3)
  white <- rnorm(60)
  a0 <- stats::ar(white)
  expect_equal(a0$order, 0)
  fix <- fix_in(ar_runs(60, a0), "Fit a given order with")
  refit <- eval(fix)
  expect_identical(as.list(ar_runs(60, refit)), as.list(ar_runs(60, as.vector(refit$ar))))
  expect_snapshot(error = TRUE, {
    ar_runs(n, stats::coef(fit))
    ar_runs(n, stats::coef(lf))
    ar_runs(n, c(`(Intercept)` = 0.1))
    ar_runs(n, stats::coef(yw))
    ar_runs(60, a0)
  })
})

test_that("an empty `ar`, an order-0 fit and more coefficients than rows are refused", {
  z <- lake()
  n <- length(z)
  e <- as.vector(stats::residuals(stats::lm(z ~ seq_along(z))))
  lf <- stats::lm(e[-1] ~ e[-n])
  expect_snapshot(error = TRUE, {
    ar_runs(3, numeric())
    ar_runs(n, stats::coef(lf)[grep("^ar", names(stats::coef(lf)))])
    ar_runs(n, stats::arima(z, order = c(0, 0, 0)))
    ar_runs(3, rep(1e-7, 2e5))
    ar_runs(3, c(0.5, 0.2, 0.1, 0.05), exact = FALSE)
  })
  # As many coefficients as rows, and zero rows, are built.
  expect_identical(as.list(ar_runs(3, c(0.5, 0.2, 0.1)))$run_end, c(0L, 2L, 5L))
  expect_identical(as.list(ar_runs(0, c(0.5, 0.2))),
                   list(run_end = integer(), row_index = integer(), weight = numeric()))
})

test_that("ar.ols() fits are taken, and centred as the help says give their residuals", {
  z <- lake()
  n <- length(z)
  ols <- stats::ar(z, method = "ols", order.max = 2, aic = FALSE)
  expect_identical(dim(ols$ar), c(2L, 1L, 1L))
  expect_identical(as.list(ar_runs(n, ols)), as.list(ar_runs(n, as.vector(ols$ar))))
  phi <- as.vector(ols$ar)
  centred <- z - (ols$x.mean + ols$x.intercept / (1 - sum(phi)))
  white <- recombine_rows(centred, ar_runs(n, ols))
  expect_equal(white[-(1:2)], as.vector(ols$resid)[-(1:2)], tolerance = 1e-10)
  yw <- stats::ar(z, order.max = 3, aic = FALSE)
  expect_equal(recombine_rows(z - yw$x.mean, ar_runs(n, yw))[-(1:3)],
               as.vector(yw$resid)[-(1:3)], tolerance = 1e-10)
  two <- stats::ar(cbind(z, rev(z)), order.max = 1, aic = FALSE)
  expect_snapshot(error = TRUE, ar_runs(n, two))
})

test_that("forged fits are refused, classed, before anything is built from them", {
  z <- lake()
  n <- length(z)
  fit <- stats::arima(z, order = c(2, 0, 0))
  yw <- stats::ar(z, order.max = 2, aic = FALSE)
  forge <- function(x, field, value) {
    x[[field]] <- value
    x
  }
  forged <- list(
    "arma[1] of 1e9" = forge(fit, "arma", c(1e9, 0, 0, 0, 1, 0, 0)),
    "arma with NA" = forge(fit, "arma", c(NA, 0, 0, 0, 1, 0, 0)),
    "arma of fractions" = forge(fit, "arma", c(1.5, 0, 0, 0, 1, 0, 0)),
    "negative MA order" = forge(fit, "arma", c(2, -1, 0, 0, 1, 0, 0)),
    "arma too short" = forge(fit, "arma", c(2, 0)),
    "character coef" = forge(fit, "coef", c(ar1 = "0.5")),
    "matrix coef" = forge(fit, "coef", matrix(0.5, 1, 1)),
    "no AR names" = forge(fit, "coef", c(a = 0.5, b = 0.2, c = 1)),
    "NA coefficient" = forge(fit, "coef", c(ar1 = NA, ar2 = 0.2, intercept = 1)),
    "an Arima that is no list" = structure(1, class = "Arima"),
    "an ar that is no list" = structure(1, class = "ar"),
    "ar of characters" = forge(yw, "ar", c("0.5", "0.2")),
    "ar a list" = forge(yw, "ar", list(0.5)),
    "ar a matrix" = forge(yw, "ar", matrix(0.5, 2, 2)),
    "ar with Inf" = forge(yw, "ar", c(0.5, Inf)),
    "ar a factor" = forge(yw, "ar", factor(1:2))
  )
  for (name in names(forged)) {
    expect_error(ar_runs(n, forged[[name]]), class = "tovrasek_error", label = name)
  }
  expect_snapshot(error = TRUE, {
    ar_runs(n, forged[["arma[1] of 1e9"]])
    ar_runs(n, forged[["ar a list"]])
    ar_runs(n, forged[["ar with Inf"]])
  })
})
