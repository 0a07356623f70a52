# Data frames as users hold them, and classes whose sums mean nothing.
# tibble and data.table are not installed: their objects are built by hand
# with the classes and attributes they carry.

w4 <- list(
  run_end = c(1L, 1L, 4L, 5L),
  row_index = c(0L, 2L, 1L, 3L, 0L, 3L),
  weight = c(0.3, -1.7, 2^-3, 0, 1 / 3, 9)
)

frame4 <- function() {
  data.frame(y = c(1.5, -2, 1e-3, 7), count = c(3L, 0L, -1L, 8L),
             flag = c(TRUE, FALSE, NA, TRUE), row.names = c("p", "q", "r", "s"))
}

# The reference: every column recombined by itself, one rounding at a time.
by_column <- function(frame, runs, transpose = FALSE) {
  lapply(frame, function(v) {
    reference_rw(runs$run_end, runs$row_index, runs$weight, as.double(v), 4, 1,
                 transpose)$x
  })
}

test_that("a data frame's columns are recombined and put back in a frame of its kind", {
  plain <- frame4()
  tibble <- structure(plain, class = c("tbl_df", "tbl", "data.frame"))
  attr(tibble, "row.names") <- 1:4
  table <- structure(plain, class = c("data.table", "data.frame"))
  attr(table, ".internal.selfref") <- methods::new("externalptr")
  attr(table, "note") <- "kept"
  frames <- list("a data.frame" = plain, "a tibble" = tibble, "a data.table" = table)
  for (name in names(frames)) for (transpose in c(FALSE, TRUE)) {
    x <- frames[[name]]
    got <- recombine_rows(x, w4, transpose)
    want <- x
    want[] <- by_column(x, w4, transpose)
    expect_identical(got, want, label = name)
    expect_setequal(names(attributes(got)), names(attributes(x)))
    for (k in names(x)) {
      expect_true(is.double(got[[k]]), label = paste(name, k))
      expect_same_bits(got[[k]], want[[k]], paste(name, k))
    }
  }
  # A prepared weighting and a Matrix give the same; a frame of no columns
  # comes back as it was.
  expect_identical(recombine_rows(plain, row_runs(w4)), recombine_rows(plain, w4))
  expect_identical(recombine_rows(plain[0], w4), plain[0])
})

test_that("a column's own attributes stay, and a data.table's key goes", {
  x <- frame4()
  attr(x$y, "label") <- "outcome"
  x$count <- structure(x$count, class = "my_count")
  table <- structure(x, class = c("data.table", "data.frame"), sorted = "count",
                     index = integer())
  got <- recombine_rows(table, w4)
  expect_identical(attr(got$y, "label"), "outcome")
  expect_identical(class(got$count), "my_count")
  expect_true(is.double(unclass(got$count)))
  # The key named the order of `count`, whose values have changed.
  expect_null(attr(got, "sorted"))
  expect_null(attr(got, "index"))
  expect_identical(class(got), c("data.table", "data.frame"))
})

test_that("a data frame's size comes from its row names, not from methods", {
  x <- frame4()
  class(x) <- c("lying_frame", "data.frame")
  registerS3method("dim", "lying_frame", function(x) c(100L, 100L))
  registerS3method("length", "lying_frame", function(x) 100L)
  got <- recombine_rows(x, w4)
  expect_same_bits(unlist(unclass(got)), unlist(by_column(frame4(), w4)))
})

test_that("a column that is not a plain numeric vector is refused by name", {
  x <- frame4()
  expect_snapshot(error = TRUE, {
    recombine_rows(cbind(x, id = c("a", "b", "c", "d")), w4)
    recombine_rows(cbind(x, when = as.Date("2024-01-01") + 0:3), w4)
    recombine_rows(cbind(x, group = factor(c("u", "v", "u", "v"))), w4)
    recombine_rows(data.frame(a = letters[1:4], b = LETTERS[1:4]), w4)
    recombine_rows(cbind(x, y2 = x$y, y3 = x$y, y4 = x$y, s = "a"), w4)
    recombine_rows(`[[<-`(x, "m", value = matrix(1, 4, 2)), w4)
    recombine_rows(structure(list(a = 1:4, b = 1:3), class = "data.frame",
                             row.names = c(NA, -4L)), w4)
    recombine_rows(x[1:3, ], w4)
  })
})

test_that("dates, times, durations and factors are refused in x; numeric classes kept", {
  expect_snapshot(error = TRUE, {
    recombine_rows(as.Date("2024-01-01") + c(0, 3, 7, 8), w4)
    recombine_rows(as.POSIXct("2024-01-01", tz = "UTC") + 1:4, w4)
    recombine_rows(as.POSIXlt(as.POSIXct("2024-01-01", tz = "UTC") + 1:4), w4)
    recombine_rows(as.difftime(1:4, units = "hours"), w4)
    recombine_rows(factor(c(3, 1, 2, 2)), w4)
    recombine_rows(structure(c(1, 2, 3, 4), class = "integer64"), w4)
  })
  v <- c(1.5, -2, 1e-3, 7)
  want <- reference_rw(w4$run_end, w4$row_index, w4$weight, v, 4, 1)$x
  kept <- list(
    ts = ts(v, start = 2000),
    "zoo-like" = structure(v, index = 1:4, class = "zoo"),
    "a numeric class" = structure(v, class = "my_numbers", unit = "kg")
  )
  for (name in names(kept)) {
    got <- recombine_rows(kept[[name]], w4)
    expect_identical(attributes(got), attributes(kept[[name]]), label = name)
    expect_same_bits(unclass(got), want, name)
  }
})
