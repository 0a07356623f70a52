# Prepared objects and Matrix objects are checked again on every call: a
# prepared object is a list that can be edited, saved and edited on disk,
# a slot can be assigned, and a class may have dim(), length() or coercion
# methods that say anything. Each case runs in an R process of its own, so
# that one that got through to the routine and crashed it would fail its
# own test rather than end the run. A case is refused with a tovrasek_error
# that blames `weights` (the default) or `x`, or, when what .C() receives is
# sound, accepted and compared bit for bit with the reference on the data
# themselves.

untrusted_cases <- list(
  "a forged prepared list" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L),
           weight = c(2, 3, 5), n = 2L),
      class = "tovrasek_row_runs"
    )
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a forged prepared list with ids of another length" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5),
           ids = c("a", "b", "c")),
      class = "tovrasek_row_runs"
    )
    recombine_rows(matrix(1, 2, 2, dimnames = list(c("a", "b"), NULL)), w)
  },
  "a prepared object whose ids were edited to numbers" = function() {
    w <- row_runs(matrix(1, 2, 2, dimnames = list(c("a", "b"), c("a", "b"))))
    w$ids <- 1:2
    recombine_rows(c(a = 1, b = 2), w)
  },
  "row_runs() of a forged prepared list" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L),
           weight = c(2, 3, 5), n = 2L),
      class = "tovrasek_row_runs"
    )
    row_runs(w)
  },
  "an environment, as earlier versions prepared them" = function() {
    w <- new.env()
    w$run_end <- c(1L, 2L)
    w$row_index <- c(0L, 1L, 0L)
    w$weight <- c(2, 3, 5)
    w$n <- 2L
    lockEnvironment(w, bindings = TRUE)
    class(w) <- "tovrasek_row_runs"
    recombine_rows(matrix(1, 2, 2), w)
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
  "a prepared object edited in place" = function() {
    w <- row_runs(list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)))
    w$row_index[2] <- 100000000L
    recombine_rows(matrix(1, 2, 2), w)
  },
  "a prepared object whose run_end was made double" = function() {
    w <- row_runs(list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)))
    w$run_end <- c(1, 2)
    t(w)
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
  },
  "a dgCMatrix subclass that converts to another class" = function() {
    requireNamespace("Matrix")
    methods::setClass("W", contains = "dgCMatrix")
    w <- methods::new("W", methods::as(methods::as(Matrix::Diagonal(3), "CsparseMatrix"),
                                       "generalMatrix"))
    methods::setClass("Fake", methods::representation(p = "numeric", j = "numeric",
                                                      x = "numeric"))
    methods::setAs("W", "dMatrix", function(from) {
      methods::new("Fake", p = c(0, 2, 4, 6), j = c(0, 1, 1, 2, 2, 0), x = rep(1, 6))
    })
    methods::setAs("Fake", "generalMatrix", function(from) from)
    methods::setAs("Fake", "RsparseMatrix", function(from) from)
    recombine_rows(cbind(1:3, 10 * 1:3), w)
  },
  "a dgCMatrix subclass that converts to a matrix with double slots" = function() {
    requireNamespace("Matrix")
    methods::setClass("W", contains = "dgCMatrix")
    w <- methods::new("W", methods::as(methods::as(Matrix::Diagonal(3), "CsparseMatrix"),
                                       "generalMatrix"))
    methods::setAs("W", "dMatrix", function(from) {
      a <- methods::as(methods::as(Matrix::Diagonal(3), "RsparseMatrix"), "generalMatrix")
      attr(a, "p") <- c(0, 2, 4, 6)
      attr(a, "j") <- c(0, 1, 1, 2, 2, 0)
      attr(a, "x") <- rep(1, 6)
      a
    })
    recombine_rows(cbind(1:3, 10 * 1:3), w)
  },
  "a dgCMatrix subclass that converts to a matrix with a row out of range" = function() {
    requireNamespace("Matrix")
    methods::setClass("W", contains = "dgCMatrix")
    w <- methods::new("W", methods::as(methods::as(Matrix::Diagonal(3), "CsparseMatrix"),
                                       "generalMatrix"))
    methods::setAs("W", "dMatrix", function(from) {
      a <- methods::as(methods::as(Matrix::Diagonal(3), "RsparseMatrix"), "generalMatrix")
      attr(a, "j") <- c(0L, 1L, 100000000L)
      a
    })
    recombine_rows(cbind(1:3, 10 * 1:3), w)
  },
  "a dgCMatrix subclass that converts to a smaller matrix" = function() {
    requireNamespace("Matrix")
    methods::setClass("W", contains = "dgCMatrix")
    w <- methods::new("W", methods::as(methods::as(Matrix::Diagonal(3), "CsparseMatrix"),
                                       "generalMatrix"))
    methods::setAs("W", "dMatrix", function(from) Matrix::Diagonal(2))
    row_runs(w)
  },
  "a dgCMatrix subclass whose conversion fails" = function() {
    requireNamespace("Matrix")
    methods::setClass("W", contains = "dgCMatrix")
    w <- methods::new("W", methods::as(methods::as(Matrix::Diagonal(3), "CsparseMatrix"),
                                       "generalMatrix"))
    methods::setAs("W", "dMatrix", function(from) stop("no"))
    recombine_rows(1:3, w)
  },
  "a base matrix whose dim() method claims fewer rows" = function() {
    registerS3method("dim", "lie", function(x) c(2L, 2L))
    recombine_rows(c(1, 2), structure(diag(3) * 2, class = "lie"))
  },
  "an x whose dim() method claims more than it holds" = function() {
    registerS3method("dim", "lie", function(x) c(100L, 100000L))
    recombine_rows(structure(as.double(1:200), class = "lie"),
                   list(run_end = 0:99, row_index = 0:99, weight = rep(1, 100)))
  },
  "an x whose length() method claims more than it holds" = function() {
    registerS3method("length", "liar", function(x) 4L)
    recombine_rows(structure(c(1, 2), class = "liar"),
                   list(run_end = 0:3, row_index = 0:3, weight = rep(1, 4)))
  },
  "run_end at the largest integer" = function() {
    recombine_rows(matrix(1, 2, 1), list(run_end = c(0L, .Machine$integer.max),
                                         row_index = 0:1, weight = c(1, 1)))
  },
  "a long compact run_end" = function() {
    recombine_rows(matrix(1, 2, 1), list(run_end = 0:(2^31), row_index = 0:1,
                                         weight = c(1, 1)))
  },
  "row_runs() of a long compact run_end" = function() {
    row_runs(list(run_end = -.Machine$integer.max:.Machine$integer.max,
                  row_index = 0:1, weight = c(1, 1)))
  },
  "a long compact row_index" = function() {
    recombine_rows(c(1, 2), list(run_end = 0:1, row_index = 0:(2^31), weight = c(1, 1)))
  },
  "a prepared object edited to a long compact row_index" = function() {
    w <- row_runs(list(run_end = 0:1, row_index = 0:1, weight = c(1, 1)))
    w$row_index <- -.Machine$integer.max:.Machine$integer.max
    w$run_end <- c(0L, .Machine$integer.max)
    recombine_rows(c(1, 2), w)
  },
  "print() of a prepared object edited to a long compact row_index" = function() {
    w <- row_runs(list(run_end = 0:1, row_index = 0:1, weight = c(1, 1)))
    w$row_index <- -.Machine$integer.max:.Machine$integer.max
    w$run_end <- c(0L, .Machine$integer.max)
    # print() describes what it cannot show; summary() refuses it.
    text <- utils::capture.output(print(w))
    if (!grepl("not a weighting", text[[1]])) stop("print() did not say so")
    summary(w)
  },
  "as.matrix() of a forged prepared list" = function() {
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L), weight = c(2, 3, 5)),
      class = "tovrasek_row_runs"
    )
    as.matrix(w)
  },
  "a product with a forged prepared list" = function() {
    requireNamespace("Matrix")
    w <- asS4(structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L), weight = c(2, 3, 5)),
      class = "tovrasek_row_runs"
    ))
    w %*% matrix(1, 2, 2)
  },
  "a sparse matrix from a forged prepared list" = function() {
    requireNamespace("Matrix")
    w <- structure(
      list(run_end = c(1L, 2L), row_index = c(0L, 100000000L, 0L), weight = c(2, 3, 5)),
      class = "tovrasek_row_runs"
    )
    methods::as(w, "CsparseMatrix")
  }
)

refused_x <- list(
  "an x whose dim attribute was edited between saveRDS() and readRDS()" = function() {
    path <- tempfile(fileext = ".rds")
    saveRDS(matrix(1, 2, 2), path, compress = FALSE)
    bytes <- readBin(path, "raw", file.size(path))
    # the dim attribute as stored: an integer vector of length 2, then 2, 2.
    stored <- writeBin(c(13L, 2L, 2L, 2L), raw(), endian = "big")
    at <- which(vapply(seq_len(length(bytes) - length(stored) + 1), function(i) {
      identical(bytes[i:(i + length(stored) - 1)], stored)
    }, logical(1)))[[1]]
    bytes[at + 8:15] <- writeBin(c(100L, 100000L), raw(), endian = "big")
    writeBin(bytes, path)
    recombine_rows(readRDS(path), Matrix::Diagonal(100))
  },
  "a dtrMatrix x whose Dim was edited" = function() {
    requireNamespace("Matrix")
    x <- methods::new("dtrMatrix", Dim = c(2L, 2L), x = c(1, 0, 2, 3), uplo = "U")
    attr(x, "Dim") <- c(100L, 100L)
    recombine_rows(x, Matrix::Diagonal(100))
  },
  "a dspMatrix x with a short x slot" = function() {
    requireNamespace("Matrix")
    x <- methods::new("dspMatrix", Dim = c(3L, 3L), x = as.double(1:6))
    attr(x, "x") <- c(1, 2)
    recombine_rows(x, Matrix::Diagonal(3))
  },
  "an lgeMatrix x with a double x slot" = function() {
    requireNamespace("Matrix")
    x <- methods::new("lgeMatrix", Dim = c(2L, 2L), x = c(TRUE, FALSE, TRUE, TRUE))
    attr(x, "x") <- c(1, 0, 1, 1)
    recombine_rows(x, Matrix::Diagonal(2))
  },
  "an x of a class whose is.numeric() method says yes" = function() {
    registerS3method("is.numeric", "sayso", function(x) TRUE)
    recombine_rows(structure(c("1", "2"), class = "sayso"), diag(2))
  }
)

# What .C() receives here is sound: the result is the reference's on the
# vector under the class, whatever the class's methods say.
accepted_cases <- list(
  "a forged prepared list without ids, S4 bit or n" = list(
    run = function() {
      w <- structure(
        list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)),
        class = "tovrasek_row_runs"
      )
      recombine_rows(matrix(c(1.5, -2, 3, 7), 2, 2), w)
    },
    want = reference_rw(c(1L, 2L), c(0L, 1L, 0L), c(2, 3, 5), c(1.5, -2, 3, 7), 2, 2)$x
  ),
  "an x whose dim() method lies" = list(
    run = function() {
      registerS3method("dim", "lie", function(x) c(100L, 100000L))
      recombine_rows(structure(as.double(1:100), class = "lie"),
                     list(run_end = 0:99, row_index = 99:0, weight = rep(1, 100)))
    },
    want = reference_rw(0:99, 99:0, rep(1, 100), as.double(1:100), 100, 1)$x
  ),
  "an S4 x that contains matrix, with a dim() method" = list(
    run = function() {
      methods::setClass("M", contains = "matrix")
      methods::setMethod("dim", "M", function(x) c(100L, 100000L))
      methods::setMethod("length", "M", function(x) 10000000L)
      recombine_rows(methods::new("M", matrix(as.double(1:6), 3)),
                     list(run_end = 0:2, row_index = 2:0, weight = c(2, 3, 5)))
    },
    want = reference_rw(0:2, 2:0, c(2, 3, 5), as.double(1:6), 3, 2)$x
  ),
  "an x whose length() method lies" = list(
    run = function() {
      registerS3method("length", "liar", function(x) 4L)
      recombine_rows(structure(c(1.5, -2), class = "liar"),
                     list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L), weight = c(2, 3, 5)))
    },
    want = reference_rw(c(1L, 2L), c(0L, 1L, 0L), c(2, 3, 5), c(1.5, -2), 2, 1)$x
  ),
  "a base matrix weights whose dim() method lies" = list(
    run = function() {
      registerS3method("dim", "lie", function(x) c(2L, 2L))
      registerS3method("t", "lie", function(x) diag(3))
      recombine_rows(c(1, 10, 100), structure(matrix(1:9 / 4, 3), class = "lie"))
    },
    want = reference_rw(c(2L, 5L, 8L), rep(0:2, 3), as.double(t(matrix(1:9 / 4, 3))),
                        c(1, 10, 100), 3, 1)$x
  )
)

# The case in an R process of its own: the condition's classes and message,
# the value as a plain double vector, or "crashed" when the process died.
run_isolated <- function(case) {
  environment(case) <- globalenv()
  tryCatch(callr::r(function(case) {
    library(tovrasek)
    tryCatch({
      value <- case()
      value <- unclass(value)
      attributes(value) <- NULL
      list(class = "returned", value = value)
    }, error = function(e) list(class = class(e), message = conditionMessage(e)))
  }, args = list(case)), callr_error = function(e) {
    list(class = "crashed", message = conditionMessage(e))
  })
}
test_that("forged, edited, lying and broken arguments are refused before the routine runs", {
  skip_if_not_installed("callr")
  skip_if_not_installed("Matrix")
  blamed <- c(rep("weights", length(untrusted_cases)), rep("x", length(refused_x)))
  cases <- c(untrusted_cases, refused_x)
  messages <- character()
  for (k in seq_along(cases)) {
    outcome <- run_isolated(cases[[k]])
    name <- names(cases)[[k]]
    expect_true("tovrasek_error" %in% outcome$class, label = name)
    messages[[name]] <- if (is.null(outcome$message)) "" else outcome$message
    expect_match(messages[[name]], paste0("^`", blamed[[k]], "[`$]"), label = name)
  }
  expect_snapshot(writeLines(paste0(names(messages), ":\n  ", messages)))
})

test_that("classes whose methods lie get the reference's result on their data", {
  skip_if_not_installed("callr")
  for (name in names(accepted_cases)) {
    outcome <- run_isolated(accepted_cases[[name]]$run)
    expect_identical(outcome$class, "returned", label = name)
    expect_same_bits(outcome$value, accepted_cases[[name]]$want, name)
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
