test_that("dim() and as.list() give the size and the runs", {
  w <- row_runs(list(run_end = c(1L, 1L, 3L), row_index = c(0L, 2L, 1L, 1L, 2L),
                     weight = c(2, 3, 5, 7, 11)))
  expect_identical(dim(w), c(3L, 3L))
  expect_identical(nrow(w), 3L)
  expect_identical(as.list(w), list(run_end = c(1L, 1L, 3L), row_index = c(0L, 2L, 1L, 1L),
                                    weight = c(2, 3, 5, 7)))
  expect_identical(as.list(row_runs(as.list(w))), as.list(w))
  expect_identical(dim(row_runs(list(run_end = integer(), row_index = integer(), weight = numeric()))),
                   c(0L, 0L))
})

test_that("gathering with t() gives the scatter's bits", {
  set.seed(8)
  cases <- list(
    "random runs, empty, falling and repeated" = function(n) random_runs(n, 5),
    "a band" = function(n) patterned_runs(n, offsets = -2:1),
    "blocks with noise" = function(n) patterned_runs(n, block = 4, noise = 0.3),
    "all empty" = function(n) list(run_end = rep(-1L, n), row_index = integer(), weight = numeric())
  )
  for (name in names(cases)) for (n in c(1L, 7L, 60L)) {
    runs <- cases[[name]](n)
    w <- row_runs(runs)
    x <- matrix(random_x(n * 3, c(NaN, Inf, -0, 0)), n)
    want <- reference_rw(runs$run_end, runs$row_index, runs$weight, x, n, 3, 1L)$x
    label <- sprintf("%s, n = %d", name, n)
    expect_bits_modulo_nan(as.vector(recombine_rows(x, t(w))), want)
    # Transposed twice, each run is in ascending row number: the same
    # matrix, summed in another order.
    finite <- matrix(rnorm(n * 3), n)
    expect_equal(recombine_rows(finite, t(w), transpose = TRUE), recombine_rows(finite, w),
                 tolerance = 1e-12, label = label)
    expect_true(inherits(t(w), "tovrasek_row_runs"), label = label)
  }
})

test_that("t() of a weighting from each constructor is its transpose", {
  skip_if_not_installed("Matrix")
  weightings <- list(
    filter = filter_runs(20, c(0.2, 0.5, 0.3), starts = c(1, 9), edge = "zero"),
    diff = diff_runs(20, lag = 2, starts = c(1, 9), edge = "zero"),
    ar = ar_runs(20, c(0.5, 0.2), starts = c(1, 12)),
    "lag, a lead" = lag_runs(20, -3, starts = c(1, 5), edge = "zero"),
    neighbours = neighbour_runs(list(c(2L, 3L), 1L, 1L, 0L))
  )
  for (name in names(weightings)) {
    w <- weightings[[name]]
    n <- nrow(w)
    dense <- recombine_rows(diag(n), w)
    expect_equal(recombine_rows(diag(n), t(w)), t(dense), label = name)
  }
})

test_that("t() checks the object it is given", {
  forged <- structure(list(run_end = c(1L, 2L), row_index = c(0L, 9L, 0L), weight = c(1, 2, 3),
                           n = 2L), class = "tovrasek_row_runs")
  expect_snapshot(error = TRUE, t(forged))
})

test_that("print() counts the empty rows and the rows marked NA", {
  expect_snapshot({
    print(filter_runs(10, rep(1 / 3, 3)))
    print(diff_runs(12, lag = 2, starts = c(1, 7), edge = "zero"))
    print(neighbour_runs(list(2L, 1L, 0L)))
    print(row_runs(list(run_end = integer(), row_index = integer(), weight = numeric())))
    print(lag_runs(1, 1))
  })
})
