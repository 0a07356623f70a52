# Row ids: a weighting that names its rows refuses data whose rows are
# named in another order, whatever form the weighting came in.

a3 <- rbind(c(0, 1, 0), c(0.5, 0, 0.5), c(0, 1, 0))
abc <- c("a", "b", "c")
named3 <- `dimnames<-`(a3, list(abc, abc))
want3 <- a3 %*% c(1, 2, 4)

# spdep's shapes, built by hand: an "nb" list with its region ids, and a
# "listw" of row-standardised weights over it.
nb3 <- structure(list(2L, c(1L, 3L), 2L), class = "nb", region.id = abc)
listw3 <- structure(
  list(style = "W", neighbours = nb3, weights = list(1, c(0.5, 0.5), 1)),
  class = c("listw", "nb")
)

test_that("row_runs() takes its ids from dimnames, and dimnames() gives them", {
  skip_if_not_installed("Matrix")
  symmetric <- Matrix::forceSymmetric(Matrix::Matrix(named3 + t(named3), sparse = TRUE))
  symmetric@Dimnames <- list(NULL, abc)
  cases <- list(
    "rows and columns" = named3,
    "rows only" = `dimnames<-`(a3, list(abc, NULL)),
    "columns only" = `dimnames<-`(a3, list(NULL, abc)),
    "a sparse Matrix" = Matrix::Matrix(named3, sparse = TRUE),
    "a dense Matrix" = Matrix::Matrix(named3, sparse = FALSE),
    "a symmetric Matrix naming one side" = symmetric,
    "a list with ids" = list(run_end = c(0L, 2L, 3L), row_index = c(1L, 0L, 2L, 1L),
                             weight = c(1, 0.5, 0.5, 1), ids = abc)
  )
  for (name in names(cases)) {
    w <- row_runs(cases[[name]])
    expect_identical(dimnames(w), list(abc, abc), label = name)
    expect_identical(rownames(w), abc, label = name)
    expect_identical(dimnames(t(w)), list(abc, abc), label = name)
    expect_identical(row_runs(as.list(w)), w, label = name)
  }
  expect_null(dimnames(row_runs(a3)))
  expect_null(as.list(row_runs(a3))$ids)
})

test_that("x named as the weighting, or not named, is recombined", {
  skip_if_not_installed("Matrix")
  x <- cbind(v = c(1, 2, 4))
  forms <- list(
    matrix = named3, Matrix = Matrix::Matrix(named3, sparse = TRUE),
    prepared = row_runs(named3),
    list = c(as.list(row_runs(a3)), list(ids = abc))
  )
  data <- list(
    "an unnamed matrix" = x,
    "a matrix with the same row names" = `rownames<-`(x, abc),
    "a vector with the same names" = c(a = 1, b = 2, c = 4),
    "a data frame with automatic row names" = data.frame(v = c(1, 2, 4)),
    "a data frame with the same row names" = data.frame(v = c(1, 2, 4), row.names = abc)
  )
  for (form in names(forms)) for (name in names(data)) {
    got <- recombine_rows(data[[name]], forms[[form]])
    expect_same_bits(unlist(got), want3, paste(name, "with a", form))
  }
  # Unnamed weights check nothing.
  expect_same_bits(recombine_rows(`rownames<-`(x, c("c", "b", "a")), a3), want3)
})

test_that("x in another order than a weighting's ids is refused, in every form", {
  skip_if_not_installed("Matrix")
  x <- cbind(v = c(1, 2, 4))
  expect_snapshot(error = TRUE, {
    recombine_rows(`rownames<-`(x, c("b", "a", "c")), named3)
    recombine_rows(c(a = 1, c = 2, b = 4), named3)
    recombine_rows(`rownames<-`(x, c("a", "b", NA)), named3)
    recombine_rows(`rownames<-`(x, c("a", "c", "b")), `dimnames<-`(a3, list(NULL, abc)))
    recombine_rows(`rownames<-`(x, c("b", "a", "c")), Matrix::Matrix(named3, sparse = TRUE))
    recombine_rows(`rownames<-`(x, c("c", "b", "a")), row_runs(named3))
    recombine_rows(`rownames<-`(x, c("c", "b", "a")), t(row_runs(named3)))
    recombine_rows(`rownames<-`(x, c("c", "b", "a")), c(as.list(row_runs(a3)), list(ids = abc)))
    recombine_rows(data.frame(v = c(1, 2, 4), row.names = c("c", "b", "a")), row_runs(named3))
    recombine_rows(x, `dimnames<-`(a3, list(abc, c("a", "c", "b"))))
    row_runs(`dimnames<-`(a3, list(abc, c("a", "c", "b"))))
    recombine_rows(x, c(as.list(row_runs(a3)), list(ids = 1:3)))
    recombine_rows(x, c(as.list(row_runs(a3)), list(ids = c("a", "b"))))
  })
})

test_that("a data frame sorted by another column shows it by its row numbers", {
  # Ids 1 to n, as spdep numbers regions by default; the rows of `x` in
  # another order keep their numbers and are refused.
  set.seed(3)
  n <- 12
  a <- matrix(0, n, n)
  a[cbind(seq_len(n), c(n, seq_len(n - 1)))] <- 1
  w <- row_runs(`dimnames<-`(a, list(as.character(seq_len(n)), NULL)))
  frame <- data.frame(y = rnorm(n), x = rnorm(n))
  expect_same_bits(unlist(recombine_rows(frame, w)), a %*% as.matrix(frame))
  shuffled <- frame[sample(n), ]
  err <- expect_error(recombine_rows(shuffled, w), class = "tovrasek_error")
  expect_match(conditionMessage(err), "x[match(rownames(weights), rownames(x)), , drop = FALSE]", fixed = TRUE)
  fixed <- shuffled[match(rownames(w), rownames(shuffled)), ]
  expect_same_bits(unlist(recombine_rows(fixed, w)), a %*% as.matrix(frame))
})

test_that("a listw's ids, however they were read, are checked with its own fix", {
  # runs_from_listw() reads the region ids; whatever ids it gives pass the
  # same check as every other form's, and the fix shown reaches them where
  # a listw keeps them.
  x <- cbind(v = c(1, 2, 4))
  call <- quote(recombine_rows(x, listw3))
  expect_null(tovrasek:::check_row_names(`rownames<-`(x, abc), abc, listw3, call))
  err <- expect_error(
    tovrasek:::check_row_names(`rownames<-`(x, c("b", "a", "c")), abc, listw3, call),
    class = "tovrasek_error"
  )
  expect_match(conditionMessage(err),
               'x[match(attr(weights$neighbours, "region.id"), rownames(x)), , drop = FALSE]', fixed = TRUE)
  err <- expect_error(
    tovrasek:::check_row_names(c(b = 2, a = 1, c = 4), abc, row_runs(named3), call),
    class = "tovrasek_error"
  )
  expect_match(conditionMessage(err), "x[match(rownames(weights), names(x))]", fixed = TRUE)
})

test_that("a product with a prepared weighting checks the ids too", {
  skip_if_not_installed("Matrix")
  w <- row_runs(named3)
  x <- cbind(v = c(1, 2, 4))
  expect_identical(w %*% `rownames<-`(x, abc), named3 %*% `rownames<-`(x, abc))
  expect_snapshot(error = TRUE, {
    w %*% `rownames<-`(x, c("b", "a", "c"))
    crossprod(w, c(c = 1, b = 2, a = 4))
  })
})
