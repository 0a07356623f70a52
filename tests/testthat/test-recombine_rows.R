# A 4 x 4 weighting with an empty row, a repeated row number and an explicit
# zero, in every form that recombine_rows() takes.
runs4 <- list(
  run_end = c(1L, 1L, 4L, 5L),
  row_index = c(0L, 2L, 1L, 3L, 0L, 3L),
  weight = c(0.3, -1.7, 2^-3, 0, 1 / 3, 9)
)
dense4 <- rbind(
  c(0.3, 0, -1.7, 0),
  c(0, 0, 0, 0),
  c(1 / 3, 2^-3, 0, 0),
  c(0, 0, 0, 9)
)
x4 <- cbind(c(1.5, -2, 1e-3, 7), c(-0.1, 3, 0.2, -4), c(-0, 1e10, 3, 2))

weight_forms <- function() {
  sparse <- Matrix::sparseMatrix(
    i = c(1, 1, 3, 3, 4), j = c(1, 3, 1, 2, 4),
    x = c(0.3, -1.7, 1 / 3, 2^-3, 9), dims = c(4, 4)
  )
  list(
    list = runs4,
    "doubles in the list" = lapply(runs4, as.double),
    dense = dense4,
    "integer dense" = matrix(1:16, 4),
    dgCMatrix = sparse,
    dgRMatrix = methods::as(sparse, "RsparseMatrix"),
    dgTMatrix = methods::as(sparse, "TsparseMatrix"),
    prepared = row_runs(sparse)
  )
}

test_that("every form of weights gives the reference result in both modes", {
  skip_if_not_installed("Matrix")
  for (name in names(weight_forms())) {
    w <- weight_forms()[[name]]
    a <- if (name == "integer dense") matrix(1:16, 4) else dense4
    for (transpose in c(FALSE, TRUE)) {
      want <- if (transpose) t(a) %*% x4 else a %*% x4
      got <- recombine_rows(x4, w, transpose = transpose)
      expect_equal(got, want, tolerance = 1e-14, label = name)
    }
  }
})

test_that("list, sparse and prepared forms agree with the reference bit for bit", {
  skip_if_not_installed("Matrix")
  forms <- weight_forms()
  for (transpose in c(FALSE, TRUE)) {
    want <- reference_rw(runs4$run_end, runs4$row_index, runs4$weight,
                         as.vector(x4), 4, 3, transpose)$x
    for (name in c("list", "dense", "dgCMatrix", "dgTMatrix", "prepared")) {
      got <- recombine_rows(x4, forms[[name]], transpose)
      expect_same_bits(got, want, name)
    }
  }
})

test_that("falling, empty and single runs are checked and applied in every form", {
  # Rising run ends are checked from their first and last values, others by
  # min() and max(): both kinds, prepared or not, against the reference.
  cases <- list(
    "a falling run_end" = list(run_end = c(1L, 0L, 2L), row_index = c(0L, 1L, 2L),
                               weight = c(2, 3, 5)),
    "an empty first run" = list(run_end = c(-1L, 1L, 1L), row_index = c(2L, 0L),
                                weight = c(0.5, -4)),
    "one row" = list(run_end = 1L, row_index = c(0L, 0L), weight = c(2, 3))
  )
  for (name in names(cases)) {
    runs <- cases[[name]]
    n <- length(runs$run_end)
    x <- matrix(c(10, 100, 1000, -1, 0.5, 3)[seq_len(2 * n)], n, 2)
    for (transpose in c(FALSE, TRUE)) {
      want <- reference_rw(runs$run_end, runs$row_index, runs$weight, as.vector(x),
                           n, 2, transpose)$x
      expect_same_bits(recombine_rows(x, runs, transpose), want, name)
      expect_same_bits(recombine_rows(x, row_runs(runs), transpose), want,
                       paste(name, "prepared"))
    }
  }
})

test_that("what R users hand over is taken as %*% would take it, bit for bit", {
  skip_if_not_installed("Matrix")
  classes <- new.env()
  methods::setClass("spatialW", contains = "dgCMatrix", where = classes)
  sparse <- methods::as(Matrix::Matrix(dense4, sparse = TRUE), "CsparseMatrix")
  subclassed <- methods::new(methods::getClass("spatialW", where = classes), sparse)
  pattern <- dense4 != 0
  logical_runs <- list(
    run_end = c(1L, 1L, 3L, 4L), row_index = c(0L, 2L, 0L, 1L, 3L),
    weight = c(1, 1, 1, 1, 1)
  )
  cases <- list(
    "a subclass of dgCMatrix" = list(x = x4, w = subclassed, runs = runs4, want_x = x4),
    "a dense logical Matrix" = list(
      x = x4, w = Matrix::Matrix(pattern, sparse = FALSE),
      runs = runs_from_dense_for_test(pattern * 1), want_x = x4
    ),
    "a logical x" = list(x = x4 > 0, w = runs4, runs = runs4, want_x = (x4 > 0) * 1),
    "a dgeMatrix x" = list(x = Matrix::Matrix(x4, sparse = FALSE), w = runs4, runs = runs4,
                           want_x = x4)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (transpose in c(FALSE, TRUE)) {
      got <- recombine_rows(case$x, case$w, transpose)
      want <- reference_rw(case$runs$run_end, case$runs$row_index, case$runs$weight,
                           as.vector(case$want_x), 4, 3, transpose)$x
      expect_true(is.matrix(got) && !isS4(got), label = name)
      expect_same_bits(got, want, name)
    }
  }
  expect_same_bits(recombine_rows(x4[, 1] > 0, logical_runs),
                   reference_rw(logical_runs$run_end, logical_runs$row_index,
                                logical_runs$weight, as.double(x4[, 1] > 0), 4, 1)$x)
})

test_that("symmetric, triangular, diagonal and pattern matrices are expanded", {
  skip_if_not_installed("Matrix")
  sym <- Matrix::forceSymmetric(Matrix::Matrix(dense4 + t(dense4), sparse = TRUE))
  unit <- new("dtCMatrix", Dim = c(4L, 4L), uplo = "U", diag = "U",
              p = c(0L, 0L, 1L, 1L, 2L), i = c(0L, 2L), x = c(3, -2))
  forms <- list(
    symmetric = sym,
    "unit triangular" = unit,
    diagonal = Matrix::Diagonal(4, c(1, 2, 3, 4)),
    pattern = methods::as(methods::as(sym, "generalMatrix"), "nMatrix")
  )
  for (name in names(forms)) {
    a <- as.matrix(forms[[name]]) * 1
    expect_equal(recombine_rows(x4, forms[[name]]), a %*% x4, label = name)
    expect_equal(recombine_rows(x4, forms[[name]], TRUE), t(a) %*% x4, label = name)
  }
})

test_that("zeros count: stored sparse zeros and dense zeros meet Inf", {
  skip_if_not_installed("Matrix")
  x <- c(Inf, -Inf)
  stored <- Matrix::sparseMatrix(i = c(1, 1, 2), j = c(1, 2, 2), x = c(1, 0, 1))
  expect_identical(recombine_rows(x, stored), c(NaN, -Inf))
  expect_identical(recombine_rows(x, diag(2)), c(NaN, NaN))
  unstored <- Matrix::Diagonal(2)
  expect_identical(recombine_rows(x, unstored), c(Inf, -Inf))
})

test_that("NA, NaN and infinite weights propagate as in any product", {
  runs <- list(run_end = c(1L, 2L, 3L), row_index = c(0L, 1L, 1L, 2L),
               weight = c(Inf, 1, NA, NaN))
  x <- c(0, 2, 5)
  got <- recombine_rows(x, runs)
  expect_bits_modulo_nan(got, reference_rw(runs$run_end, runs$row_index, runs$weight, x)$x)
  expect_identical(c(is.nan(got[[1]]), is.na(got[[2]]) && !is.nan(got[[2]]), is.nan(got[[3]])),
                   c(TRUE, TRUE, TRUE))
})

test_that("the result keeps the shape and names of x", {
  w <- list(run_end = c(0L, 1L), row_index = c(1L, 0L), weight = c(1, 1))
  m <- matrix(1:4, 2, dimnames = list(c("a", "b"), c("u", "v")))
  expect_identical(recombine_rows(m, w),
                   matrix(c(2, 1, 4, 3), 2, dimnames = dimnames(m)))
  expect_identical(recombine_rows(c(a = 1, b = 2), w), c(a = 2, b = 1))
  expect_identical(recombine_rows(array(1:2, 2, list(c("a", "b"))), w), c(a = 2, b = 1))
  counts <- table(c("a", "b", "b"))
  expect_identical(recombine_rows(counts, w), c(a = 2, b = 1))
  expect_identical(as.data.frame(recombine_rows(counts, w))[[1]], c(2, 1))
  series <- ts(c(1, 2), start = c(2000, 3), frequency = 4)
  expect_identical(recombine_rows(series, w), ts(c(2, 1), start = c(2000, 3), frequency = 4))
  multiple <- ts(matrix(1:4, 2), start = 1990)
  expect_identical(attributes(recombine_rows(multiple, w)), attributes(multiple))
  kept <- structure(matrix(1:4, 2), class = "my_matrix", note = "kept")
  expect_identical(attributes(recombine_rows(kept, w)), attributes(kept))
  expect_identical(recombine_rows(matrix(0, 2, 0), w), matrix(0, 2, 0))
  empty <- list(run_end = integer(), row_index = integer(), weight = double())
  expect_identical(recombine_rows(matrix(0, 0, 3), empty), matrix(0, 0, 3))
})

test_that("the caller's objects are left as they were", {
  x <- x4
  w <- runs4
  prepared <- row_runs(w)
  recombine_rows(x, w)
  recombine_rows(x, prepared, transpose = TRUE)
  expect_identical(x, x4)
  expect_identical(w, runs4)
  expect_identical(prepared$run_end, runs4$run_end)
})

test_that("prepared weights print their size, and an edited copy is checked", {
  prepared <- row_runs(runs4)
  expect_snapshot(print(prepared))
  expect_identical(row_runs(prepared), prepared)
  # A value: editing a copy leaves the original as it was, and the gate
  # refuses the copy.
  edited <- prepared
  edited$run_end[4] <- 100L
  expect_identical(prepared$run_end, runs4$run_end)
  expect_error(recombine_rows(x4, edited), class = "tovrasek_error")
})

test_that("malformed calls are reported with the argument and the value", {
  skip_if_not_installed("Matrix")
  w <- runs4
  expect_snapshot(error = TRUE, {
    recombine_rows("a", w)
    recombine_rows(list(1, 2), w)
    recombine_rows(data.frame(a = letters[1:4]), w)
    recombine_rows(array(0, c(4, 1, 1)), w)
    recombine_rows(x4, "weights")
    recombine_rows(x4, w[c("run_end", "weight")])
    recombine_rows(x4, list(weight = 1))
    recombine_rows(x4, c(w, transpose = TRUE))
    recombine_rows(x4, unname(w))
    recombine_rows(x4, c(w, list(5)))
    recombine_rows(x4, c(w, list(weight = 1)))
    recombine_rows(Matrix::Diagonal(4), dense4)
    recombine_rows(Matrix::Diagonal(4), w)
    recombine_rows(x4, Matrix::sparseVector(c(1, 2), c(1, 3), 4))
    recombine_rows(x4, matrix(0, 4, 3))
    recombine_rows(x4, diag(3))
    recombine_rows(x4, Matrix::Diagonal(3))
    recombine_rows(x4, matrix("a", 4, 4))
    recombine_rows(x4, row_runs(diag(2)))
    recombine_rows(x4, modifyList(w, list(run_end = 1:3)))
    recombine_rows(x4, modifyList(w, list(run_end = c("1", "1", "4", "5"))))
    recombine_rows(x4, modifyList(w, list(run_end = c(1L, NA, 4L, 5L))))
    recombine_rows(x4, modifyList(w, list(run_end = c(1L, -2L, 4L, 5L))))
    recombine_rows(x4, modifyList(w, list(run_end = c(-2L, 1L, 4L, 5L))))
    recombine_rows(x4, modifyList(w, list(run_end = c(1L, 1L, 4L, 6L))))
    recombine_rows(x4, modifyList(w, list(run_end = c(1, 1.5, 4, 5))))
    recombine_rows(x4, modifyList(w, list(run_end = c(1, NaN, 4, 5))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0, 2, NaN, 3, 0, 3))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0, 2, 1, 3, 0, 1e10))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0L, 2L, 1L, 3L, 7L, 3L))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0L, 2L, -1L, 3L, 0L, 3L))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0L, NA, 1L, 3L, 0L, 3L))))
    recombine_rows(x4, modifyList(w, list(row_index = c(0, 2, 1, 0.5, 0, 3))))
    recombine_rows(x4, modifyList(w, list(row_index = as.character(w$row_index))))
    recombine_rows(x4, modifyList(w, list(weight = c(1, 2, 3))))
    recombine_rows(x4, modifyList(w, list(weight = 1)))
    recombine_rows(x4, modifyList(w, list(weight = as.character(w$weight))))
    recombine_rows(x4, list(run_end = c(0L, 0L, 0L, 0L), row_index = integer(),
                            weight = double()))
    recombine_rows(x4, w, transpose = NA)
    recombine_rows(x4, w, transpose = "yes")
    recombine_rows(x4, w, transpose = c(TRUE, FALSE))
    row_runs(matrix(1, 2, 3))
    row_runs(list(run_end = 0L, row_index = 1L, weight = 1))
    row_runs(list(run_end = 0:(2^31), row_index = 0L, weight = 1))
    recombine_rows(x4, modifyList(w, list(run_end = 0:(2^31))))
    recombine_rows(x4, modifyList(w, list(weight = seq_len(2^31))))
  })
})

test_that("a matrix too large for .C() is refused before it is copied", {
  # A compact sequence: its 2^31 elements are never materialised.
  big <- seq_len(2^31)
  expect_snapshot(error = TRUE, recombine_rows(big, list()))
})

test_that("errors have class tovrasek_error and name the user's call", {
  err <- tryCatch(recombine_rows("a", runs4), error = identity)
  expect_s3_class(err, "tovrasek_error")
  expect_identical(conditionCall(err), quote(recombine_rows("a", runs4)))
})

# Corrupts one thing in valid weights, thousands of times: each call must
# either fail with a tovrasek_error or give the reference's answer for the
# corrupted weights.
corrupt <- function(w, n) {
  what <- sample(c("run_end", "row_index", "weight", "length", "drop"), 1)
  junk <- c(NA, -2, -1, 0, 1, n - 1, n, n + 1, 0.5, 1e10, -1e10, Inf, NaN,
            length(w$row_index) - 1, length(w$row_index))
  switch(what,
    run_end = , row_index = {
      v <- as.double(w[[what]])
      if (length(v) > 0) v[[sample.int(length(v), 1)]] <- sample(junk, 1)
      w[[what]] <- if (runif(1) < 0.5 && all(is.finite(v) & abs(v) < 1e9 & v == trunc(v))) as.integer(v) else v
    },
    weight = {
      w$weight <- switch(sample(3, 1), w$weight[-1], as.character(w$weight),
                         c(w$weight, NA))
    },
    length = {
      part <- sample(c("run_end", "row_index"), 1)
      w[[part]] <- if (runif(1) < 0.5) w[[part]][-1] else c(w[[part]], 0L)
    },
    drop = w[[sample(names(w), 1)]] <- NULL
  )
  w
}

test_that("corrupted weights give a clear error or the right answer", {
  set.seed(42)
  outcomes <- character()
  for (trial in 1:3000) {
    n <- sample(1:5, 1)
    m <- sample(1:2, 1)
    w <- corrupt(random_runs(n, max_len = 3), n)
    x <- matrix(rnorm(n * m), n, m)
    transpose <- runif(1) < 0.5
    got <- tryCatch(recombine_rows(x, w, transpose), error = identity)
    if (inherits(got, "tovrasek_error")) {
      outcomes[[trial]] <- "error"
    } else if (inherits(got, "error")) {
      outcomes[[trial]] <- paste("untyped error:", conditionMessage(got))
    } else {
      want <- reference_rw(w$run_end, w$row_index, w$weight, as.vector(x),
                           n, m, transpose)$x
      outcomes[[trial]] <- if (identical(bits(got), bits(want))) "right" else "wrong"
    }
  }
  expect_setequal(unique(outcomes), c("error", "right"))
  expect_gt(sum(outcomes == "error"), 1000)
  expect_gt(sum(outcomes == "right"), 500)
})
