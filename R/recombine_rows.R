# `rwMatrix` is the native symbol object that useDynLib(.registration = TRUE)
# binds in the namespace.
recombine_rows <- function(x, weights, transpose = FALSE) {
  call <- sys.call()
  check_flag(transpose, "transpose", call)
  x <- as_double_columns(x, call)
  d <- dim(x)
  n <- if (is.null(d)) length(x) else d[[1]]
  m <- if (is.null(d)) 1L else d[[2]]
  check_row_names(x, weights, call)
  runs <- as_runs(weights, n, call)
  # The routine ignores what `work` holds on entry, so `x` itself serves:
  # .C() copies it either way, and a fresh zero vector would be one more.
  .C(rwMatrix, runs$run_end, runs$row_index, runs$weight, x,
    as.integer(n), as.integer(m), as.integer(transpose), x,
    NAOK = TRUE
  )[[4L]]
}

# .C() refuses long vectors, so the size is checked before anything is
# copied. Integers and logicals become doubles, keeping every attribute; a
# dense Matrix becomes a base matrix; a 1-d array becomes a vector with its
# names.
as_double_columns <- function(x, call) {
  if (isS4(x) && methods::is(x, "denseMatrix")) x <- as.matrix(x)
  d <- dim(x)
  if ((!is.numeric(x) && !is.logical(x)) || is.factor(x) || length(d) > 2) {
    abort(sprintf(
      "`x` must be a numeric matrix or vector, not %s.", type_of(x)
    ), call)
  }
  if (length(x) > .Machine$integer.max) {
    abort(sprintf(
      "`x` has %s elements, more than the %s that `.C()` can pass.",
      big(length(x)), big(.Machine$integer.max)
    ), call)
  }
  if (length(d) == 1) {
    row_names <- dimnames(x)[[1]]
    dim(x) <- NULL
    names(x) <- row_names
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    what <- if (!is.logical(x)) {
      type_of(x)
    } else if (length(x) == 1) {
      "NA"
    } else {
      sprintf("a logical vector of length %d", length(x))
    }
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, what), call)
  }
}
