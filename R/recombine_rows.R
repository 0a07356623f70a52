# `rwMatrix` is the native symbol object that useDynLib(.registration = TRUE)
# binds in the namespace.
recombine_rows <- function(x, weights, transpose = FALSE) {
  call <- sys.call()
  check_flag(transpose, "transpose", call)
  if (isS4(x)) x <- dense_from_matrix_package(x, weights, call)
  x <- as_double_columns(x, call)
  # What .C() receives is the vector under any class: its dim attribute and
  # its own length, not what dim() or length() methods say about it.
  d <- attr(x, "dim")
  n <- if (is.null(d)) length(unclass(x)) else d[[1]]
  m <- if (is.null(d)) 1L else d[[2]]
  check_row_names(x, weights, call)
  runs <- as_runs(weights, n, call)
  check_native(runs, x, n, m, call)
  # The routine ignores what `work` holds on entry, so `x` itself serves:
  # .C() copies it either way, and a fresh zero vector would be one more.
  .C(rwMatrix, runs$run_end, runs$row_index, runs$weight, x,
    as.integer(n), as.integer(m), as.integer(transpose), x,
    NAOK = TRUE
  )[[4L]]
}

# A dense Matrix `x` becomes a base matrix once it has passed Matrix's own
# validity checks, whose conversions trust the slots; a sparse one is
# refused, as a call with its arguments in the wrong order when `weights`
# is dense.
dense_from_matrix_package <- function(x, weights, call) {
  if (!is_matrix_package_object(x)) return(x)
  if (methods::is(x, "sparseMatrix")) check_not_swapped(x, weights, call)
  if (!methods::is(x, "denseMatrix")) return(x)
  check_valid(x, "x", call)
  as.matrix(x)
}

# .C() refuses long vectors, so the size is checked before anything is
# copied. Integers and logicals become doubles, keeping every attribute; a
# 1-d array (a 1-d table too) becomes a plain vector with its names. Types
# are read with typeof(), since is.numeric() and its kin dispatch on a
# class.
as_double_columns <- function(x, call) {
  d <- attr(x, "dim")
  if (!is_numeric_type(x) || inherits(x, "factor") || length(d) > 2) {
    abort(sprintf(
      "`x` must be a numeric matrix or vector, not %s.", type_of(x)
    ), call)
  }
  len <- length(unclass(x))
  if (len > .Machine$integer.max) {
    abort(sprintf(
      "`x` has %s elements, more than the %s that `.C()` can pass.",
      big(len), big(.Machine$integer.max)
    ), call)
  }
  if (length(d) == 1) {
    row_names <- attr(x, "dimnames")[[1]]
    attributes(x) <- NULL
    names(x) <- row_names
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

is_numeric_type <- function(x) {
  switch(typeof(x), double = , integer = , logical = TRUE, FALSE)
}

check_not_swapped <- function(x, weights, call) {
  dense <- is.matrix(weights) ||
    (is_matrix_package_object(weights) && methods::is(weights, "denseMatrix"))
  if (dense) {
    abort(sprintf(paste(
      "`x` is a sparse <%s> and `weights` a dense matrix: are the arguments",
      "swapped? The data come first, the weighting second:",
      "`recombine_rows(x, weights)`."
    ), class(x)[[1]]), call)
  }
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || is.object(x) || length(x) != 1 || is.na(x)) {
    what <- if (!is.logical(x) || is.object(x)) {
      type_of(x)
    } else if (length(x) == 1) {
      "NA"
    } else {
      sprintf("a logical vector of length %s", big(length(x)))
    }
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, what), call)
  }
}
