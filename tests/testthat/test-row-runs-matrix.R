# A prepared weighting is a value that behaves as a sparse matrix: built
# alike, identical; saved, the same when read back; as a matrix, the
# matrix that recombine_rows() applies; in products, recombine_rows()'s
# exact result.

# A weighting with empty rows, a repeated row number (whose weights a
# matrix sums), explicit zeros and a falling run_end, after which row 5
# reuses two of row 3's positions.
runs5 <- list(
  run_end = c(1L, 1L, 4L, 2L, 5L),
  row_index = c(0L, 2L, 1L, 1L, 4L, 3L),
  weight = c(0.3, -1.7, 2^-3, 0.25, 0, 9)
)
dense5 <- rbind(
  c(0.3, 0, -1.7, 0, 0),
  c(0, 0, 0, 0, 0),
  c(0, 2^-3 + 0.25, 0, 0, 0),
  c(0, 0, 0, 0, 0),
  c(0, 0.25, 0, 9, 0)
)
x5 <- cbind(c(1.5, -2, 1e-3, 7, 3), c(-0.1, 3, 0.2, -4, 11))

test_that("weightings built alike are identical, and survive saveRDS()", {
  skip_if_not_installed("Matrix")
  pairs <- list(
    lag = list(lag_runs(6, 1), lag_runs(6, 1)),
    filter = list(filter_runs(8, c(0.25, 0.5, 0.25)), filter_runs(8, c(0.25, 0.5, 0.25))),
    neighbours = list(neighbour_runs(list(2L, c(1L, 3L), 2L)),
                      neighbour_runs(list(2L, c(1L, 3L), 2L))),
    "from a Matrix" = list(row_runs(Matrix::Matrix(dense5, sparse = TRUE)),
                           row_runs(Matrix::Matrix(dense5, sparse = TRUE))),
    named = list(row_runs(`dimnames<-`(dense5, list(letters[1:5], letters[1:5]))),
                 row_runs(`dimnames<-`(dense5, list(letters[1:5], letters[1:5]))))
  )
  for (name in names(pairs)) {
    w <- pairs[[name]]
    expect_identical(w[[1]], w[[2]], label = name)
    path <- tempfile(fileext = ".rds")
    saveRDS(w[[1]], path)
    back <- readRDS(path)
    expect_identical(back, w[[2]], label = name)
    expect_identical(recombine_rows(diag(nrow(back)), back),
                     recombine_rows(diag(nrow(back)), w[[2]]), label = name)
  }
  expect_false(identical(lag_runs(6, 1), lag_runs(6, 2)))
})

test_that("as.matrix(), Matrix's classes and [ give the matrix that is applied", {
  skip_if_not_installed("Matrix")
  w <- row_runs(runs5)
  expect_identical(as.matrix(w), dense5)
  expect_identical(methods::as(w, "matrix"), dense5)
  for (to in c("CsparseMatrix", "RsparseMatrix", "TsparseMatrix", "sparseMatrix",
               "dgCMatrix", "dgRMatrix", "Matrix")) {
    a <- methods::as(w, to)
    expect_true(methods::is(a, to), label = to)
    expect_true(methods::validObject(a), label = to)
    expect_identical(as.matrix(a), dense5, label = to)
  }
  expect_identical(Matrix::nnzero(methods::as(w, "CsparseMatrix")), 5L)
  a <- methods::as(w, "CsparseMatrix")
  expect_identical(w[2:3, c(1, 2)], a[2:3, c(1, 2)])
  expect_identical(w[3, 2], 2^-3 + 0.25)
  expect_identical(w[3, ], a[3, ])
  expect_identical(w[, 4, drop = FALSE], a[, 4, drop = FALSE])
  expect_identical(w[cbind(c(1, 5), c(3, 4))], c(-1.7, 9))
  named <- row_runs(`dimnames<-`(dense5, list(letters[1:5], letters[1:5])))
  expect_identical(named["c", "b"], 2^-3 + 0.25)
  expect_identical(as.matrix(named), `dimnames<-`(dense5, list(letters[1:5], letters[1:5])))
  expect_s3_class(image(w), "trellis")
  # Rows marked NA by a constructor are NA in the matrix too.
  expect_identical(as.matrix(lag_runs(3, 1)), rbind(c(NA, 0, 0), c(1, 0, 0), c(0, 1, 0)))
  expect_snapshot(error = TRUE, {
    w[1, 1] <- 2
    as.matrix(row_runs(list(run_end = rep(-1L, 50000), row_index = integer(),
                            weight = double())))
  })
})

test_that("W %*% x gathers and crossprod(W, x) scatters, exactly", {
  skip_if_not_installed("Matrix")
  w <- row_runs(runs5)
  gather <- reference_rw(runs5$run_end, runs5$row_index, runs5$weight, x5, 5, 2, 0L)$x
  scatter <- reference_rw(runs5$run_end, runs5$row_index, runs5$weight, x5, 5, 2, 1L)$x
  expect_identical(w %*% x5, recombine_rows(x5, w))
  expect_same_bits(w %*% x5, gather)
  expect_identical(crossprod(w, x5), recombine_rows(x5, w, transpose = TRUE))
  expect_same_bits(crossprod(w, x5), scatter)
  # As base R shapes them: a vector is a column on the right and a row on
  # the left; the column names of the data and the ids of the weighting
  # name the result; a dense Matrix comes back as a base matrix.
  v <- x5[, 1]
  expect_identical(w %*% v, matrix(recombine_rows(v, w), 5, 1))
  expect_same_bits(v %*% w, t(dense5) %*% v)
  expect_identical(dim(v %*% w), c(1L, 5L))
  expect_same_bits(t(x5) %*% w, t(matrix(scatter, 5, 2)))
  expect_same_bits(crossprod(x5, w), t(matrix(scatter, 5, 2)))
  expect_identical(colnames(w %*% `colnames<-`(x5, c("u", "v"))), c("u", "v"))
  expect_identical(w %*% Matrix::Matrix(x5, sparse = FALSE), w %*% x5)
  # A sparse operand, or two weightings, give Matrix's sparse products.
  a <- methods::as(w, "CsparseMatrix")
  s <- Matrix::Matrix(x5, sparse = TRUE)
  expect_equal(as.matrix(w %*% s), dense5 %*% x5)
  expect_equal(as.matrix(crossprod(w, s)), t(dense5) %*% x5)
  expect_equal(as.matrix(w %*% w), dense5 %*% dense5)
  expect_equal(as.matrix(crossprod(w)), t(dense5) %*% dense5)
  expect_silent(w %*% methods::as(s, "TsparseMatrix"))
  expect_snapshot(error = TRUE, {
    w %*% x5[1:4, ]
    w %*% data.frame(a = 1:5)
    w %*% letters[1:5]
    crossprod(w, as.Date("2024-01-01") + 1:5)
  })
})

test_that("print(), str() and summary() say what the rows hold", {
  expect_snapshot({
    w <- row_runs(runs5)
    print(w)
    str(w)
    summary(w)
    w
    print(row_runs(`dimnames<-`(diag(6), list(month.abb[1:6], NULL))))
    summary(filter_runs(10, c(0.5, 0.5), sides = 1))
  })
})

test_that("print() and str() describe a forged object; summary() refuses it", {
  forged <- list(
    structure(list(run_end = c(1L, 2L), row_index = c(0L, 9L, 0L), weight = c(1, 2, 3)),
              class = "tovrasek_row_runs"),
    structure(1:3, class = "tovrasek_row_runs"),
    # The runs reuse positions: twelve million entries from six stored
    # values, too many to list for a description.
    structure(list(run_end = rep(c(5L, -1L), 2e6), row_index = rep(0L, 6),
                   weight = rep(1, 6)), class = "tovrasek_row_runs")
  )
  expect_snapshot({
    print(forged[[1]])
    str(forged[[1]])
    print(forged[[2]])
    str(forged[[2]])
  })
  expect_snapshot(error = TRUE, summary(forged[[1]]))
  described <- capture.output(print(forged[[3]]))
  expect_identical(described, c(
    "<tovrasek_row_runs> 4,000,000 x 4,000,000 weighting matrix, 12,000,000 entries",
    "rows: 2,000,000 empty, 0 marked NA"
  ))
  expect_error(as.matrix(forged[[3]]), class = "tovrasek_error")
})
