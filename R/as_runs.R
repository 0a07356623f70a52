# Every form of weights that recombine_rows() and row_runs() take, turned
# into runs in the storage modes that the routine reads; as_runs() ends at
# the gate, check_runs().

# The runs, checked and in the storage modes that the native routine reads:
# integer run_end and row_index, double weight, with row_index and weight
# cut to the positions that the runs reach. `n` is the number of rows of
# `x`, or NULL when the weights alone decide it.
as_runs <- function(weights, n, call) {
  runs <- if (inherits(weights, "tovrasek_row_runs")) {
    runs_from_prepared(weights, call)
  } else if (is_matrix_package_object(weights)) {
    runs_from_matrix_package(weights, n, call)
  } else if (is.matrix(weights)) {
    runs_from_dense(weights, n, call)
  } else if (inherits(weights, "listw")) {
    runs_from_listw(weights, call)
  } else if (is.list(weights) && !is.object(weights)) {
    runs_from_list(weights, call)
  } else {
    abort(sprintf(paste(
      "`weights` must be a list with `run_end`, `row_index` and `weight`,",
      "a square matrix, a matrix of the Matrix package or the result of",
      "`row_runs()`, not %s."
    ), type_of(weights)), call)
  }
  check_runs(runs, n, call, listed = is.list(weights) && !is.object(weights))
}

is_matrix_package_object <- function(x) {
  isS4(x) && (methods::is(x, "Matrix") ||
    identical(attr(class(x), "package"), "Matrix"))
}

check_size <- function(weights, n, call) {
  d <- dim(weights)
  if (length(d) != 2 || d[[1]] != d[[2]]) {
    abort(sprintf(
      "`weights` must be a square matrix, not %s.",
      if (length(d) == 2) paste(d, collapse = " x ") else type_of(weights)
    ), call)
  }
  if (!is.null(n) && d[[1]] != n) {
    abort(sprintf("`weights` has %d rows, but `x` has %d.", d[[1]], n), call)
  }
}

runs_from_dense <- function(weights, n, call) {
  if (!is.numeric(weights) && !is.logical(weights)) {
    abort(sprintf(
      "`weights` must be a numeric matrix, not %s.", type_of(weights)
    ), call)
  }
  check_size(weights, n, call)
  n <- nrow(weights)
  if (as.double(n) * n > .Machine$integer.max) {
    abort(sprintf(paste(
      "`weights` is a dense %d x %d matrix: its %s entries are more than",
      "`.C()` can pass. Give it as a Matrix sparse matrix instead."
    ), n, n, big(as.double(n) * n)), call)
  }
  list(
    run_end = seq.int(n - 1L, by = n, length.out = n),
    row_index = rep.int(seq.int(0L, length.out = n), n),
    weight = as.double(t(weights))
  )
}

# Matrix's own validity checks come first: its conversions trust the slots,
# and an object whose slots were edited can send them out of bounds.
runs_from_matrix_package <- function(weights, n, call) {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    abort("`weights` is a Matrix object, but the Matrix package is not installed.", call)
  }
  valid <- methods::validObject(weights, test = TRUE)
  if (!isTRUE(valid)) {
    abort(sprintf(
      "`weights` is not a valid <%s>: %s", class(weights)[[1]], paste(valid, collapse = "; ")
    ), call)
  }
  check_size(weights, n, call)
  if (!methods::is(weights, "sparseMatrix")) {
    return(runs_from_dense(as.matrix(weights), n, call))
  }
  a <- methods::as(weights, "dMatrix")
  a <- methods::as(a, "generalMatrix")
  a <- methods::as(a, "RsparseMatrix")
  list(run_end = a@p[-1L] - 1L, row_index = a@j, weight = a@x)
}

runs_from_list <- function(weights, call) {
  parts <- c("run_end", "row_index", "weight")
  unknown <- setdiff(names(weights), parts)
  if (length(unknown) > 0 || length(weights) != length(unique(names(weights)))) {
    abort(sprintf(
      "`weights` must have only the elements `run_end`, `row_index` and `weight`, not %s.",
      if (length(unknown) > 0) {
        paste0("`", unknown[[1]], "`")
      } else {
        "unnamed or repeated ones"
      }
    ), call)
  }
  missing <- setdiff(parts, names(weights))
  if (length(missing) > 0) {
    abort(sprintf(
      "`weights` must have elements `run_end`, `row_index` and `weight`; %s %s missing.",
      paste0("`", missing, "`", collapse = " and "),
      if (length(missing) == 1) "is" else "are"
    ), call)
  }
  list(
    run_end = as_positions(weights$run_end, "weights$run_end", call),
    row_index = as_positions(weights$row_index, "weights$row_index", call),
    weight = as_weights(weights$weight, "weights$weight", call)
  )
}

# A prepared object holds the routine's storage modes already, so nothing is
# converted; anything else was not made by row_runs().
runs_from_prepared <- function(weights, call) {
  if (!is.environment(weights) && !is.list(weights)) {
    abort(sprintf(
      "`weights` has class <tovrasek_row_runs> but is %s; prepare weights with `row_runs()`.",
      type_of(unclass(weights))
    ), call)
  }
  run_end <- weights[["run_end"]]
  row_index <- weights[["row_index"]]
  weight <- weights[["weight"]]
  n <- weights[["n"]]
  if (!is_plain(run_end, "integer")) not_prepared(weights, "run_end", "integer", call)
  if (!is_plain(row_index, "integer")) not_prepared(weights, "row_index", "integer", call)
  if (!is_plain(weight, "double")) not_prepared(weights, "weight", "double", call)
  if (!is_plain(n, "integer") || length(n) != 1 || !identical(n, length(run_end))) {
    abort(sprintf(paste(
      "`weights` has class <tovrasek_row_runs>, but its `n` is not the length",
      "of its `run_end` (%d); prepare weights with `row_runs()`."
    ), length(run_end)), call)
  }
  list(run_end = run_end, row_index = row_index, weight = weight)
}

is_plain <- function(x, mode) typeof(x) == mode && !is.object(x)

not_prepared <- function(weights, part, mode, call) {
  abort(sprintf(paste(
    "`weights` has class <tovrasek_row_runs>, but its `%s` is %s, not",
    "a plain %s vector; prepare weights with `row_runs()`."
  ), part, type_of(weights[[part]]), mode), call)
}

as_positions <- function(x, arg, call) {
  if (!is.numeric(x) || is.object(x)) {
    abort(sprintf("`%s` must be an integer vector, not %s.", arg, type_of(x)), call)
  }
  if (is.integer(x)) return(as.vector(x))
  check_whole(x, arg, call)
  as.integer(x)
}

as_weights <- function(x, arg, call) {
  if ((!is.numeric(x) && !is.logical(x)) || is.object(x)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, type_of(x)), call)
  }
  if (is.double(x)) as.vector(x) else as.double(x)
}

# Doubles that stand for positions or rows: NA, NaN, fractions and values
# past what an integer holds are reported at the first offending subscript.
check_whole <- function(x, arg, call) {
  if (length(x) == 0) return(invisible())
  bad <- !is.finite(x) | x != trunc(x) | abs(x) > .Machine$integer.max
  if (any(bad)) {
    i <- which(bad)[[1]]
    why <- if (is.na(x[[i]])) "" else if (is.finite(x[[i]]) && x[[i]] == trunc(x[[i]])) {
      ", more than an integer holds"
    } else {
      ", not a whole number"
    }
    abort(sprintf("`%s[%d]` is %s%s.", arg, i, format_value(x[[i]]), why), call)
  }
}

