# Every form of weights that recombine_rows() and row_runs() take, turned
# into runs in the storage modes that the routine reads; as_runs() ends at
# the gate, check_runs(). Nothing here takes a size or a type from a method
# that a class can override (dim(), length(), is.numeric(), t()): sizes
# come from the `dim` attribute or slot and from the unclassed vector.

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
    runs_from_list(weights, n, call)
  } else {
    abort(sprintf(paste(
      "`weights` must be a list with `run_end`, `row_index` and `weight`,",
      "a square matrix, a matrix of the Matrix package or the result of",
      "`row_runs()`, not %s."
    ), type_of(weights)), call)
  }
  check_runs(runs, n, call, form = form_of(weights))
}

# How messages name the parts of the runs: as elements of the user's own
# list or prepared object, or as what a matrix converts to.
form_of <- function(weights) {
  if (inherits(weights, "tovrasek_row_runs")) {
    "prepared"
  } else if (is.list(weights) && !is.object(weights)) {
    "list"
  } else {
    "converted"
  }
}

is_matrix_package_object <- function(x) {
  isS4(x) && (methods::is(x, "Matrix") ||
    identical(attr(class(x), "package"), "Matrix"))
}

# Matrix's own validity checks come first: its conversions trust the slots,
# and an object whose slots were edited can send them out of bounds.
check_valid <- function(x, arg, call) {
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    abort(sprintf(
      "`%s` is a Matrix object, but the Matrix package is not installed.", arg
    ), call)
  }
  valid <- tryCatch(
    methods::validObject(x, test = TRUE),
    error = function(e) conditionMessage(e)
  )
  if (!isTRUE(valid)) {
    abort(sprintf(
      "`%s` is not a valid <%s>: %s", arg, class(x)[[1]], paste(valid, collapse = "; ")
    ), call)
  }
}

check_size <- function(d, weights, n, call) {
  if (length(d) != 2 || d[[1]] != d[[2]]) {
    abort(sprintf(
      "`weights` must be a square matrix, not %s.",
      if (length(d) == 2) paste(d, collapse = " x ") else type_of(weights)
    ), call)
  }
  if (!is.null(n) && d[[1]] != n) {
    abort(sprintf("`weights` has %s, but `x` has %s.", values(d[[1]], "row"), big(n)), call)
  }
}

runs_from_dense <- function(weights, n, call) {
  if (!is_numeric_type(weights) || inherits(weights, "factor")) {
    abort(sprintf(
      "`weights` must be a numeric matrix, not %s.", type_of(weights)
    ), call)
  }
  d <- attr(weights, "dim")
  check_size(d, weights, n, call)
  n <- d[[1]]
  ids <- ids_from_dimnames(attr(weights, "dimnames"), call)
  if (as.double(n) * n > .Machine$integer.max) {
    abort(sprintf(paste(
      "`weights` is a dense %s x %s matrix: its %s entries are more than",
      "`.C()` can pass. Give it as a Matrix sparse matrix instead."
    ), big(n), big(n), big(as.double(n) * n)), call)
  }
  # Without its class, t() can only be the default: a method of the class
  # could return anything.
  list(
    run_end = seq.int(n - 1L, by = n, length.out = n),
    row_index = rep.int(seq.int(0L, length.out = n), n),
    weight = as.double(t.default(unclass(weights))),
    ids = ids
  )
}

runs_from_matrix_package <- function(weights, n, call) {
  check_valid(weights, "weights", call)
  d <- if (methods::.hasSlot(weights, "Dim")) weights@Dim
  check_size(d, weights, n, call)
  # Read from the slot: a symmetric matrix may name one side only, which
  # ids_from_dimnames() takes for both.
  ids <- ids_from_dimnames(weights@Dimnames, call)
  if (!methods::is(weights, "sparseMatrix")) {
    runs <- runs_from_dense(as.matrix(weights), d[[1]], call)
    runs$ids <- ids
    return(runs)
  }
  a <- convert_weights(weights, "dMatrix", call)
  a <- convert_weights(a, "generalMatrix", call)
  a <- convert_weights(a, "RsparseMatrix", call)
  # A subclass may define its own conversions: what they return is taken
  # only if it is the matrix that was asked for. Its slots' storage modes
  # and values are the gate's to check.
  if (!methods::is(a, "dgRMatrix") || !identical(a@Dim, d) ||
      length(a@p) != d[[1]] + 1) {
    got <- if (methods::is(a, "Matrix") && length(a@Dim) == 2) {
      sprintf("a %s x %s <%s>", big(a@Dim[[1]]), big(a@Dim[[2]]), class(a)[[1]])
    } else {
      type_of(a)
    }
    abort(sprintf(
      "`weights` of class <%s> converts to %s, not to a %s x %s <dgRMatrix>.",
      class(weights)[[1]], got, big(d[[1]]), big(d[[1]])
    ), call)
  }
  list(run_end = a@p[-1L] - 1L, row_index = a@j, weight = a@x, ids = ids)
}

convert_weights <- function(x, to, call) {
  tryCatch(methods::as(x, to), error = function(e) {
    abort(sprintf(
      "`weights` of class <%s> could not be converted to a <%s>: %s",
      class(x)[[1]], to, conditionMessage(e)
    ), call)
  })
}

runs_from_list <- function(weights, n, call) {
  check_list_names(weights, call)
  ids <- weights[["ids"]]
  if (!is.null(ids) && !is_plain(ids, "character")) {
    abort(sprintf(
      "`weights$ids` must be a character vector of row ids, not %s.", type_of(ids)
    ), call)
  }
  list(
    run_end = as_positions(weights[["run_end"]], "weights$run_end", call, rows = n),
    row_index = as_positions(weights[["row_index"]], "weights$row_index", call),
    weight = as_weights(weights[["weight"]], "weights$weight", call),
    ids = if (!is.null(ids)) as.vector(ids)
  )
}

# `ids` is the one optional element: what as.list() of a prepared object
# that knows its rows gives back.
check_list_names <- function(weights, call) {
  parts <- c("run_end", "row_index", "weight")
  only <- paste(
    "`weights` must have only the elements `run_end`, `row_index` and `weight`",
    "(and optionally `ids`)"
  )
  given <- names(weights)
  if (is.null(given)) given <- rep("", length(weights))
  given[is.na(given)] <- ""
  unknown <- setdiff(given[given != ""], c(parts, "ids"))
  if (length(unknown) > 0) {
    abort(sprintf("%s, not `%s`.", only, unknown[[1]]), call)
  }
  unnamed <- which(given == "")
  if (length(unnamed) == length(weights) && length(weights) > 0) {
    abort(paste(
      "`weights` must have elements named `run_end`, `row_index` and `weight`;",
      "its elements have no names."
    ), call)
  }
  if (length(unnamed) > 0) {
    abort(sprintf("%s; element %s is unnamed.", only, subscript(unnamed[[1]])), call)
  }
  repeated <- given[duplicated(given)]
  if (length(repeated) > 0) {
    abort(sprintf(
      "`weights` must have one element named `%s`, not %s.",
      repeated[[1]], big(sum(given == repeated[[1]]))
    ), call)
  }
  missing <- setdiff(parts, given)
  if (length(missing) > 0) {
    abort(sprintf(
      "`weights` must have elements `run_end`, `row_index` and `weight`; %s %s missing.",
      paste0("`", missing, "`", collapse = " and "),
      if (length(missing) == 1) "is" else "are"
    ), call)
  }
}

# A prepared object holds the routine's storage modes already, so nothing is
# converted; anything else was not made by row_runs(). Its size is the
# length of its `run_end`.
runs_from_prepared <- function(weights, call) {
  if (is.environment(weights)) {
    abort(paste(
      "`weights` has class <tovrasek_row_runs> but is an environment, as",
      "earlier versions made them; prepare it again:",
      "`row_runs(as.list(weights))`."
    ), call)
  }
  if (!is.list(weights)) {
    abort(sprintf(
      "`weights` has class <tovrasek_row_runs> but is %s; prepare weights with `row_runs()`.",
      type_of(unclass(weights))
    ), call)
  }
  # .subset2() rather than [[, which would look for a method of the class.
  run_end <- .subset2(weights, "run_end")
  row_index <- .subset2(weights, "row_index")
  weight <- .subset2(weights, "weight")
  ids <- .subset2(weights, "ids")
  if (!is_plain(run_end, "integer")) not_prepared(weights, "run_end", "integer", call)
  if (!is_plain(row_index, "integer")) not_prepared(weights, "row_index", "integer", call)
  if (!is_plain(weight, "double")) not_prepared(weights, "weight", "double", call)
  if (!is.null(ids) && !is_plain(ids, "character")) {
    not_prepared(weights, "ids", "character", call)
  }
  list(run_end = run_end, row_index = row_index, weight = weight, ids = ids)
}

is_plain <- function(x, mode) typeof(x) == mode && !is.object(x)

not_prepared <- function(weights, part, mode, call) {
  abort(sprintf(paste(
    "`weights` has class <tovrasek_row_runs>, but its `%s` is %s, not",
    "a plain %s vector; prepare weights with `row_runs()`."
  ), part, type_of(.subset2(weights, part)), mode), call)
}

# Types and lengths are checked before anything is coerced: a compact
# sequence such as 0:(2^31) costs nothing until it is materialised, and
# then it costs gigabytes.
as_positions <- function(x, arg, call, rows = NULL) {
  if (is.object(x) || !typeof(x) %in% c("integer", "double")) {
    abort(sprintf("`%s` must be an integer vector, not %s.", arg, type_of(x)), call)
  }
  if (!is.null(rows) && length(x) != rows) {
    abort(sprintf(
      "`%s` must have one value per row of `x` (%s), not %s.",
      arg, big(rows), big(length(x))
    ), call)
  }
  check_passable(x, arg, call)
  if (is.integer(x)) return(as.vector(x))
  check_whole(x, arg, call)
  as.integer(x)
}

as_weights <- function(x, arg, call) {
  if (is.object(x) || !is_numeric_type(x)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, type_of(x)), call)
  }
  check_passable(x, arg, call)
  if (is.double(x)) as.vector(x) else as.double(x)
}

check_passable <- function(x, arg, call) {
  if (length(x) > .Machine$integer.max) {
    abort(sprintf(
      "`%s` has %s, more than the %s that `.C()` can pass.",
      arg, values(length(x)), big(.Machine$integer.max)
    ), call)
  }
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
    abort(sprintf("`%s[%s]` is %s%s.", arg, subscript(i), format_value(x[[i]]), why), call)
  }
}
