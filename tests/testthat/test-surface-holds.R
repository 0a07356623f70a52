# What a vector says about itself, what a list holds under its elements'
# classes, and what the sparse forms of the data name their rows: none of
# it may decide a result that the values themselves would not.

# An integer vector that claims to be sorted (and free of NA) when it is
# not, as a wrapper read back from a file can: R's own is.unsorted(),
# sort() and anyNA() take such a claim at its word.
falsely_sorted <- function(x) .Internal(wrap_meta(x, 1L, 1L))

test_that("a run_end that claims an order it does not have is checked by its values", {
  forged <- list(run_end = falsely_sorted(c(0L, 50000000L, 2L)), row_index = 0:2,
                 weight = c(1, 1, 1))
  expect_false(is.unsorted(forged$run_end))
  expect_error(recombine_rows(1:3, forged), class = "tovrasek_error")
  expect_error(row_runs(forged), class = "tovrasek_error")
  low <- list(run_end = falsely_sorted(c(0L, -5L, 2L)), row_index = 0:2, weight = c(1, 1, 1))
  expect_error(recombine_rows(1:3, low), class = "tovrasek_error")
  na <- list(run_end = falsely_sorted(c(0L, NA, 2L)), row_index = 0:2, weight = c(1, 1, 1))
  expect_error(recombine_rows(1:3, na), class = "tovrasek_error")
  # A falling run_end that claims to be sorted reaches every position that
  # its largest value says, no fewer.
  falling <- list(run_end = falsely_sorted(c(2L, 0L, 1L)), row_index = c(0L, 1L, 2L),
                  weight = c(1, 2, 4))
  expect_identical(recombine_rows(c(1, 10, 100), falling), c(421, 0, 20))
  expect_snapshot(recombine_rows(1:3, forged), error = TRUE)
})

test_that("coefficients that claim to hold no NA are checked by their values", {
  expect_error(filter_runs(5, .Internal(wrap_meta(c(1L, NA), 0L, 1L))), class = "tovrasek_error")
})

test_that("factors in lists of neighbours and weights are refused, not read as codes", {
  nb <- list(c(2L, 3L), 1L, 1L)
  cases <- list(
    "a factor among ids" = function() neighbour_runs(list(factor(c(2, 3)), 1L, 1L), style = "B"),
    "factors only" = function() neighbour_runs(list(factor(c(2, 3)), factor(1), factor(1))),
    "a factor among glist's weights" = function() {
      neighbour_runs(nb, glist = list(factor(c(5, 7)), 1, 1), style = "B")
    },
    "a factor among a listw's weights" = function() {
      lw <- structure(list(style = "B", neighbours = structure(nb, class = "nb"),
                           weights = list(c(1, 1), factor(2), 1)),
                      class = c("listw", "nb"))
      recombine_rows(c(1, 2, 3), lw)
    },
    "a factor among a listw's neighbours" = function() {
      lw <- structure(list(style = "B", neighbours = structure(list(factor(c(2, 3)), 1L, 1L), class = "nb"),
                           weights = list(c(1, 1), 1, 1)),
                      class = c("listw", "nb"))
      recombine_rows(c(1, 2, 3), lw)
    }
  )
  for (name in names(cases)) {
    expect_error(cases[[name]](), class = "tovrasek_error", info = name)
  }
  # The fix in the message, applied, gives the weighting of the numbers.
  neighbours <- list(factor(c(2, 3)), 1L, 1L)
  neighbours[[1]] <- as.integer(as.character(neighbours[[1]]))
  expect_identical(recombine_rows(c(1, 2, 3), neighbour_runs(neighbours, style = "B")), c(5, 1, 1))
  expect_snapshot({
    neighbour_runs(list(factor(c(2, 3)), 1L, 1L), style = "B")
    neighbour_runs(nb, glist = list(factor(c(5, 7)), 1, 1), style = "B")
  }, error = TRUE)
})

test_that("no regions make an empty weighting", {
  for (style in c("W", "B")) {
    w <- neighbour_runs(list(), style = style)
    expect_identical(dim(w), c(0L, 0L))
    expect_identical(recombine_rows(numeric(), w), numeric())
  }
  lw <- structure(list(style = "W", neighbours = structure(list(), class = "nb"), weights = list()),
                  class = c("listw", "nb"))
  expect_identical(recombine_rows(numeric(), lw), numeric())
  expect_identical(dim(row_runs(lw)), c(0L, 0L))
  # Styles that divide by a sum of all weights have none to divide by.
  expect_error(neighbour_runs(list(), style = "C"), class = "tovrasek_error")
})

test_that("a converted listw is not kept once the caller drops it", {
  finalized <- new.env()
  finalized$done <- FALSE
  nb <- structure(list(2L, 1L), class = "nb")
  lw <- structure(list(style = "B", neighbours = nb, weights = list(1, 1)),
                  class = c("listw", "nb"))
  tag <- new.env()
  reg.finalizer(tag, function(e) finalized$done <- TRUE)
  attr(lw, "tag") <- tag
  rm(tag)
  expect_identical(recombine_rows(c(1, 2), lw), c(2, 1))
  w <- neighbour_runs(lw$neighbours)
  rm(lw, nb)
  gc()
  expect_true(finalized$done)
})

test_that("sparse data whose rows are named in another order are refused", {
  ids <- c("a", "b", "c")
  w <- row_runs(matrix(c(0, 1, 1, 1, 0, 1, 1, 1, 0) / 2, 3, dimnames = list(ids, ids)))
  y <- matrix(c(1, 2, 3, 4, 5, 6), 3, dimnames = list(c("b", "a", "c"), NULL))
  sy <- as(y, "CsparseMatrix")
  sty <- Matrix::t(sy)
  v <- row_runs(matrix(1, 3, 3, dimnames = list(c("b", "a", "c"), c("b", "a", "c"))))
  refused <- list(
    "W %*% y" = function() w %*% sy,
    "crossprod(W, y)" = function() crossprod(w, sy),
    "t(y) %*% W" = function() sty %*% w,
    "crossprod(y, W)" = function() crossprod(sy, w),
    "W %*% V" = function() w %*% v,
    "crossprod(W, V)" = function() crossprod(w, v)
  )
  for (name in names(refused)) {
    expect_error(refused[[name]](), class = "tovrasek_error", info = name)
  }
  # In the weighting's order, the sparse product is the dense one.
  sorted <- sy[match(rownames(w), rownames(sy)), ]
  expect_identical(as.matrix(w %*% sorted), w %*% as.matrix(sorted))
  o <- match(rownames(w), rownames(v))
  v2 <- row_runs(as(v, "CsparseMatrix")[o, o])
  expect_identical(as.matrix(w %*% v2), as.matrix(w) %*% as.matrix(v2))
  # Without names on one side there is nothing to compare.
  bare <- sy
  bare@Dimnames <- list(NULL, NULL)
  expect_identical(as.matrix(w %*% bare), as.matrix(w) %*% unname(y))
  expect_snapshot({
    w %*% sy
    sty %*% w
    w %*% v
  }, error = TRUE)
})

test_that("elements past the last of a weighting are NA, as in a base matrix", {
  w <- row_runs(matrix(c(0, 1, 2, 3), 2))
  m <- as.matrix(w)
  for (i in list(5, c(1, 5, NA, 0, 4), 4, c(2.5, 7), NA_real_, -1, integer())) {
    expect_identical(w[i], m[i], info = deparse(i))
  }
})

test_that("products are shaped as base R shapes them, whatever the data carry", {
  m <- matrix(c(0, 1, 0.5, 1, 0, 0.5, 0, 2, 0), 3)
  w <- row_runs(m)
  named <- c(a = 1, b = 2, c = 4)
  rows_named <- matrix(c(1, 2, 4, 8, 16, 32), 3, dimnames = list(c("p", "q", "r"), c("u", "v")))
  extra <- structure(matrix(c(1, 2, 4)), note = "kept by the data, not the product")
  cases <- list(
    "a named vector" = list(w %*% named, m %*% named),
    "row names on a weighting without ids" = list(w %*% rows_named, m %*% rows_named),
    "crossprod, row names" = list(crossprod(w, rows_named), crossprod(m, rows_named)),
    "an attribute of the data's own" = list(w %*% extra, m %*% unclass(matrix(c(1, 2, 4)))),
    "data on the left" = list(t(rows_named) %*% w, t(rows_named) %*% m),
    "a vector on the left" = list(named %*% w, named %*% m),
    "crossprod, data first" = list(crossprod(rows_named, w), crossprod(rows_named, m)),
    "integers" = list(w %*% matrix(1:6, 3), m %*% matrix(1:6, 3)),
    "tcrossprod" = list(tcrossprod(w, t(rows_named)), m %*% rows_named)
  )
  for (name in names(cases)) {
    expect_identical(cases[[name]][[1]], cases[[name]][[2]], info = name)
  }
  # Integer data name their rows as doubles do.
  ids <- c("a", "b", "c")
  wid <- row_runs(matrix(m, 3, dimnames = list(ids, ids)))
  expect_error(wid %*% matrix(1:3, 3, dimnames = list(c("b", "a", "c"), NULL)),
               class = "tovrasek_error")
  expect_error(tcrossprod(wid, matrix(1:3, 1, dimnames = list(NULL, c("b", "a", "c")))),
               class = "tovrasek_error")
})

test_that("a product's result is the caller's alone, changed in place", {
  w <- lag_runs(1000)
  x <- matrix(as.double(1:3000), 1000)
  products <- list(function() recombine_rows(x, w), function() w %*% x,
                   function() crossprod(w, x), function() t(x) %*% w)
  for (k in seq_along(products)) {
    y <- products[[k]]()
    copies <- capture.output({
      tracemem(y)
      y[1] <- 0
      untracemem(y)
    })
    expect_identical(copies, character(), info = k)
  }
})

test_that("weighting methods give Matrix's answers, or refuse classed", {
  m <- matrix(c(0, 1, 0.5, 1, 0, 0.5, 0, 2, 0), 3)
  w <- row_runs(m)
  ids <- c("a", "b", "c")
  named <- w
  dimnames(named) <- list(ids, ids)
  expect_identical(dimnames(named), list(ids, ids))
  expect_identical(unname(recombine_rows(c(a = 1, b = 2, c = 4), named)), drop(m %*% c(1, 2, 4)))
  expect_error(recombine_rows(c(b = 1, a = 2, c = 4), named), class = "tovrasek_error")
  rownames(named) <- c("x", "y", "z")
  expect_identical(rownames(named), c("x", "y", "z"))
  dimnames(named) <- NULL
  expect_identical(dimnames(named), NULL)
  expect_identical(as.matrix(crossprod(w, NULL)), as.matrix(crossprod(w)))
  expect_identical(as.matrix(tcrossprod(w)), as.matrix(Matrix::tcrossprod(as(w, "CsparseMatrix"))))
  dense <- as(w, "dgeMatrix")
  expect_s4_class(dense, "dgeMatrix")
  expect_identical(as.matrix(dense), m)
  expect_identical(as.matrix(as(w, "denseMatrix")), m)
  refused <- list(
    "w + 1" = function() w + 1,
    "-w" = function() -w,
    "w == 0" = function() w == 0,
    "sqrt(w)" = function() sqrt(w),
    "sum(w)" = function() sum(w),
    "w[5, 1]" = function() w[5, 1],
    "w[1, 1:5]" = function() w[1, 1:5],
    "w[\"a\", 1]" = function() w["a", 1],
    "dimnames(w) <- two sets" = function() dimnames(w) <- list(ids, rev(ids)),
    "rownames(w) <- too few" = function() rownames(w) <- c("a", "b"),
    "rownames(w) <- NA" = function() rownames(w) <- c("a", NA, "c"),
    "w %*% a sparse matrix of 2 rows" = function() w %*% Matrix::Matrix(1, 2, 2, sparse = TRUE),
    "crossprod(w, a sparse matrix of 2 rows)" = function() crossprod(w, Matrix::Matrix(1, 2, 2, sparse = TRUE)),
    "a sparse matrix of 2 columns %*% w" = function() Matrix::Matrix(1, 2, 2, sparse = TRUE) %*% w,
    "tcrossprod(w, 2 columns)" = function() tcrossprod(w, matrix(1, 2, 2))
  )
  for (name in names(refused)) {
    expect_error(refused[[name]](), class = "tovrasek_error", info = name)
  }
  expect_snapshot({
    w + 1
    w[5, 1]
    w %*% Matrix::Matrix(1, 2, 2, sparse = TRUE)
    dimnames(w) <- list(ids, rev(ids))
  }, error = TRUE)
})

test_that("messages count as counts and say the range", {
  expect_snapshot({
    lag_runs(3, k = 1e10)
    lag_runs(3, k = -2^31)
    lag_runs(3e9)
    lag_runs(3, k = 2^53)
    lag_runs(3, k = 1:3)
    lag_runs(3) %*% 1
    recombine_rows(1, lag_runs(3))
    recombine_rows(matrix("a", 2, 2), matrix(1L, 2, 2))
    lag_runs(2) %*% matrix(1L, 2, 2, dimnames = list(NULL, NULL))[, 1, drop = FALSE][1, , drop = FALSE]
  }, error = TRUE)
  expect_identical(tovrasek:::type_of(matrix(1L)), "an integer matrix")
})
