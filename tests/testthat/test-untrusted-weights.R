# Prepared objects and Matrix objects are checked again on every call: a
# binding can be unlocked, a saved object edited and a slot assigned. Each
# case runs in an R process of its own, so that one that got through to the
# routine and crashed it would fail its own test rather than end the run.

untrusted_cases <- list(
  "a forged prepared list" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L),
           weight = c(2, 3, 5), n = 2L),
      class = "tovrasek_row_runs"
    )
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a forged prepared list without n" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)),
      class = "tovrasek_row_runs"
    )
    recombine_rows(matrix(1, 2, 2), w)
  },
  "row_runs() of a forged prepared list" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L),
           weight = c(2, 3, 5), n = 2L),
      class = "tovrasek_row_runs"
    )
    row_runs(w)
  },
  "an environment of doubles with the class set" = function() {
    w <- new.env()
    w$run_end <- c(1, 2)
    w$row_index <- c(0, 1, 0)
    w$weight <- c(2, 3, 5)
    w$n <- 2
    class(w) <- "tovrasek_row_runs"
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a prepared object edited after unlockBinding()" = function() {
    w <- row_runs(list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)))
    unlockBinding("row_index", w)
    w$row_index <- c(0L, 100000000L, 0L)
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a prepared object edited between saveRDS() and readRDS()" = function() {
    w <- row_runs(list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)))
    path <- tempfile(fileext = ".rds")
    saveRDS(w, path, compress = FALSE)
    bytes <- readBin(path, "raw", file.size(path))
    # row_index as stored: an integer vector of length 3, then its values.
    stored <- writeBin(c(13L, 3L, 0L, 1L, 0L), raw(), endian = "big")
    at <- which(vapply(seq_len(length(bytes) - length(stored) + 1), function(i) {
      identical(bytes[i:(i + length(stored) - 1)], stored)
    }, logical(1)))[[1]]
    bytes[at + 12:15] <- writeBin(100000000L, raw(), endian = "big")
    writeBin(bytes, path)
    recombine_rows(matrix(1, 2, 2), readRDS(path))
  },
  "a Matrix object with a column index out of range" = function() {
    w <- methods::as(methods::as(Matrix::Diagonal(2, 1), "RsparseMatrix"), "generalMatrix")
    w@j[2] <- 100000000L
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a Matrix object with row pointers past its entries" = function() {
    w <- methods::as(methods::as(Matrix::Diagonal(2, 1), "RsparseMatrix"), "generalMatrix")
    w@p <- c(0L, 1L, 50000000L)
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a Matrix object whose Dim outgrows its slots" = function() {
    w <- methods::as(methods::as(Matrix::Diagonal(2, 1), "RsparseMatrix"), "generalMatrix")
    w@Dim <- c(3L, 3L)
    recombine_rows(matrix(1, 3, 2), w)
  },
  "a Matrix object without its values" = function() {
    w <- methods::as(methods::as(Matrix::Diagonal(2, 1), "RsparseMatrix"), "generalMatrix")
    w@x <- numeric(0)
    recombine_rows(matrix(1, 2, 2), w)
  }
)

test_that("forged, edited and broken weights are refused before the routine runs", {
  skip_if_not_installed("callr")
  skip_if_not_installed("Matrix")
  for (name in names(untrusted_cases)) {
    case <- untrusted_cases[[name]]
    environment(case) <- globalenv()
    outcome <- callr::r(function(case) {
      library(tovrasek)
      tryCatch(
        list(class = "returned", value = case()),
        error = function(e) list(class = class(e), message = conditionMessage(e))
      )
    }, args = list(case))
    expect_true("tovrasek_error" %in% outcome$class, label = name)
    expect_match(if (is.null(outcome$message)) "" else outcome$message, "^`weights",
                 label = name)
  }
})

test_that("refusals of untrusted weights name what is wrong", {
  skip_if_not_installed("Matrix")
  w <- methods::as(methods::as(Matrix::Diagonal(2, 1), "RsparseMatrix"), "generalMatrix")
  w@j[2] <- 100000000L
  forged <- structure(
    list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L),
         weight = c(2, 3, 5), n = 2L),
    class = "tovrasek_row_runs"
  )
  doubles <- structure(
    list(run_end = c(1, 2), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5), n = 2L),
    class = "tovrasek_row_runs"
  )
  expect_snapshot(error = TRUE, {
    recombine_rows(matrix(1, 2, 2), forged)
    recombine_rows(matrix(1, 2, 2), doubles)
    recombine_rows(matrix(1, 2, 2), structure(1:3, class = "tovrasek_row_runs"))
    recombine_rows(matrix(1, 2, 2), w)
  })
})
