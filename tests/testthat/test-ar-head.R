# The first p rows of ar_runs(), weight by weight, against the formulas of
# its help page written out in R, each operation rounded by itself, and
# each 1 - k^2 and product of them correctly rounded (cr_one_minus_square()
# and cr_product() of helper-exact-reference.R). Some coefficients were
# picked because another rounding of the same formula shows in the last
# bit there: 1 - k^2 or (1 - k) * (1 + k) rounded plainly at 0.999 and
# 1.05, -0.27, the product of square roots at -0.47, -0.15.

# Row 1 of AR(1), Prais-Winsten's.
ar1_head <- function(phi) list(sqrt(cr_one_minus_square(phi)))

# Durbin-Levinson run down from c(phi1, phi2): kappa2 = phi2, then the
# order-1 predictor is kappa1 = (phi1 + kappa2 * phi1) / (1 - kappa2^2).
# Row 2 is the order-1 prediction error scaled by sqrt(1 - kappa2^2), row 1
# x[1] scaled by the square root of both variance factors.
ar2_head <- function(phi) {
  kappa2 <- phi[[2]]
  f2 <- cr_one_minus_square(kappa2)
  kappa1 <- (phi[[1]] + kappa2 * phi[[1]]) / f2
  f1 <- cr_one_minus_square(kappa1)
  list(
    sqrt(cr_product(c(f1, f2))),
    c(1 * sqrt(f2), -kappa1 * sqrt(f2))
  )
}

# Row t's weights, for t <= p, checking that they name rows t, t - 1, ..., 1.
head_rows <- function(runs, p) {
  runs <- as.list(runs)
  start <- c(-1L, runs$run_end) + 2L
  lapply(seq_len(p), function(t) {
    at <- seq.int(start[[t]], runs$run_end[[t]] + 1L)
    expect_identical(runs$row_index[at], rev(seq_len(t)) - 1L)
    runs$weight[at]
  })
}

test_that("ar_runs()'s first rows are the documented formulas, bit for bit", {
  cases <- list(
    list(ar = 0.757, want = ar1_head),
    list(ar = -0.503, want = ar1_head),
    list(ar = 0.999, want = ar1_head),
    list(ar = 0.6, want = ar1_head),
    list(ar = c(-0.75, 0.15), want = ar2_head),
    list(ar = c(1.05, -0.27), want = ar2_head),
    list(ar = c(0.6, 0.2), want = ar2_head),
    list(ar = c(-0.47, -0.15), want = ar2_head)
  )
  for (case in cases) {
    p <- length(case$ar)
    got <- head_rows(ar_runs(5, case$ar), p)
    expect_identical(got, case$want(case$ar), label = sprintf("ar = c(%s)", toString(case$ar)))
  }
})
