row_runs <- function(weights) {
  call <- sys.call()
  if (inherits(weights, "tovrasek_row_runs")) return(weights)
  runs <- as_runs(weights, n = NULL, call = call)
  n <- length(runs$run_end)
  env <- new.env(parent = emptyenv())
  env$run_end <- runs$run_end
  env$row_index <- runs$row_index
  env$weight <- runs$weight
  env$n <- n
  env$entries <- count_entries(runs$run_end)
  # Locked, so that a validated object cannot be edited into one that sends
  # the native routine out of bounds.
  lockEnvironment(env, bindings = TRUE)
  class(env) <- "tovrasek_row_runs"
  env
}

#' @export
print.tovrasek_row_runs <- function(x, ...) {
  cat(sprintf(
    "<tovrasek_row_runs> %s x %s weighting matrix, %s %s\n",
    big(x$n), big(x$n), big(x$entries),
    if (x$entries == 1) "entry" else "entries"
  ))
  invisible(x)
}

big <- function(x) format(x, big.mark = ",", scientific = FALSE)

# A run may be empty and a falling run_end makes the next run reuse
# positions, so the entry count is the sum of the run lengths, not the
# number of positions.
count_entries <- function(run_end) {
  starts <- c(0, run_end[-length(run_end)] + 1)
  sum(pmax(run_end - starts + 1, 0))
}

# The runs, checked and in the storage modes that the native routine reads:
# integer run_end and row_index, double weight. `n` is the number of rows
# that `x` has, or NULL when the weights alone decide it.
as_runs <- function(weights, n, call) {
  if (is_matrix_package_object(weights)) {
    return(runs_from_matrix_package(weights, n, call))
  }
  if (is.matrix(weights)) return(runs_from_dense(weights, n, call))
  if (is.list(weights) && !is.object(weights)) {
    return(runs_from_list(weights, n, call))
  }
  abort(sprintf(paste(
    "`weights` must be a list with `run_end`, `row_index` and `weight`,",
    "a square matrix, a Matrix sparse matrix or the result of `row_runs()`,",
    "not %s."
  ), type_of(weights)), call)
}

is_matrix_package_object <- function(x) {
  isS4(x) && identical(attr(class(x), "package"), "Matrix")
}

check_square <- function(d, n, call) {
  if (length(d) != 2 || d[[1]] != d[[2]]) {
    abort(sprintf(
      "`weights` must be a square matrix, not %s.",
      paste(d, collapse = " x ")
    ), call)
  }
  if (!is.null(n) && d[[1]] != n) {
    abort(sprintf(
      "`weights` has %d rows, but `x` has %d.", d[[1]], n
    ), call)
  }
}

runs_from_dense <- function(weights, n, call) {
  if (!is.numeric(weights)) {
    abort(sprintf(
      "`weights` must be a numeric matrix, not %s.", type_of(weights)
    ), call)
  }
  d <- dim(weights)
  check_square(d, n, call)
  n <- d[[1]]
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

runs_from_matrix_package <- function(weights, n, call) {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    abort("`weights` is a Matrix object, but the Matrix package is not installed.", call)
  }
  check_square(dim(weights), n, call)
  if (!methods::is(weights, "sparseMatrix")) {
    return(runs_from_dense(as.matrix(weights), n, call))
  }
  a <- methods::as(weights, "dMatrix")
  a <- methods::as(a, "generalMatrix")
  a <- methods::as(a, "RsparseMatrix")
  list(run_end = a@p[-1L] - 1L, row_index = a@j, weight = a@x)
}

runs_from_list <- function(weights, n, call) {
  parts <- c("run_end", "row_index", "weight")
  missing <- setdiff(parts, names(weights))
  if (length(missing) > 0) {
    abort(sprintf(
      "`weights` must have elements `run_end`, `row_index` and `weight`; %s %s missing.",
      paste0("`", missing, "`", collapse = " and "),
      if (length(missing) == 1) "is" else "are"
    ), call)
  }
  run_end <- weights$run_end
  row_index <- weights$row_index
  weight <- weights$weight

  check_integerish(run_end, "weights$run_end", call)
  if (is.null(n)) {
    n <- length(run_end)
  } else if (length(run_end) != n) {
    abort(sprintf(
      "`weights$run_end` must have one value per row of `x` (%d), not %d.",
      n, length(run_end)
    ), call)
  }
  check_integerish(row_index, "weights$row_index", call)
  last <- length(row_index) - 1
  check_in_range(run_end, "weights$run_end", -1, last, call,
    if (last < 0) {
      "`weights$row_index` is empty, so every run must end at -1"
    } else {
      sprintf("positions of `weights$row_index` are numbered 0 to %s, and -1 ends an empty run", format(last))
    }
  )

  # Runs reach exactly the positions 0 to max(run_end): the first run that
  # ends at or past a position starts at or before it.
  used <- if (n > 0) max(run_end) + 1 else 0
  if (used < length(row_index)) row_index <- row_index[seq_len(used)]
  check_in_range(row_index, "weights$row_index", 0, n - 1, call,
    sprintf("rows are numbered 0 to %s", format(n - 1)))

  if (!is.numeric(weight)) {
    abort(sprintf(
      "`weights$weight` must be a numeric vector, not %s.", type_of(weight)
    ), call)
  }
  if (length(weight) < used) {
    abort(sprintf(
      "`weights$weight` has %d values, but the runs use %s.",
      length(weight), format(used)
    ), call)
  }
  list(
    run_end = as.integer(run_end),
    row_index = as.integer(row_index),
    weight = if (is.double(weight)) weight else as.double(weight)
  )
}

check_integerish <- function(x, arg, call) {
  if (!is.numeric(x)) {
    abort(sprintf(
      "`%s` must be an integer vector, not %s.", arg, type_of(x)
    ), call)
  }
}

# NA, fractions and values outside lower..upper, reported at the first
# offending (1-based) subscript. Passes are vectorised; the subscript is
# searched for only once something is known to be wrong.
check_in_range <- function(x, arg, lower, upper, call, why) {
  if (length(x) == 0) return(invisible())
  if (anyNA(x)) {
    i <- which(is.na(x))[[1]]
    abort(sprintf("`%s[%d]` is NA.", arg, i), call)
  }
  if (is.double(x) && any(x != trunc(x))) {
    i <- which(x != trunc(x))[[1]]
    abort(sprintf(
      "`%s[%d]` is %s, not a whole number.", arg, i, format_value(x[[i]])
    ), call)
  }
  if (min(x) < lower || max(x) > upper) {
    i <- which(x < lower | x > upper)[[1]]
    abort(sprintf(
      "`%s[%d]` is %s, but %s.", arg, i, format_value(x[[i]]), why
    ), call)
  }
}
