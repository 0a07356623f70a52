# The prepared object as a matrix: its size, its row ids, its transpose,
# its runs as a plain list, a dense copy, its elements, and descriptions
# that tell what the rows hold. Everything that reads the runs passes them
# through the gate first; print() and str() describe an object that the
# gate refuses rather than fail on it.

#' @export
dim.tovrasek_row_runs <- function(x) {
  n <- prepared_size(x)
  c(n, n)
}

# The number of rows as stored, whatever the object holds; NA when it is
# not a list (or an environment of an earlier version) with a `run_end`.
prepared_size <- function(x) {
  if (!is.list(x) && !is.environment(x)) return(NA_integer_)
  length(.subset2(x, "run_end"))
}

# Row i and column i are the same row of `x`, so one set of ids names both.
#' @export
dimnames.tovrasek_row_runs <- function(x) {
  ids <- if (is.list(x)) .subset2(x, "ids")
  if (is.null(ids)) NULL else list(ids, ids)
}

# Ids set as dimnames: one set names both sides, so rows and columns must
# be named alike (or one side left NULL).
#' @export
`dimnames<-.tovrasek_row_runs` <- function(x, value) {
  call <- sys.call()
  n <- prepared_size(x)
  if (!is.null(value) && (!is.list(value) || length(value) != 2)) {
    abort(sprintf(
      "`value` must be a list of two, row names and column names, not %s.", type_of(value)
    ), call)
  }
  value <- lapply(value, function(v) {
    if (is.null(v) || is_plain(v, "character")) v else as.character(v)
  })
  # rownames<- and colnames<- pass the side not assigned as it stands: the
  # side assigned names both.
  old <- if (is.list(x)) .subset2(x, "ids")
  if (length(value) == 2 && !is.null(old) && !identical(value[[1L]], value[[2L]])) {
    if (identical(value[[2L]], old)) value[[2L]] <- value[[1L]]
    if (identical(value[[1L]], old)) value[[1L]] <- value[[2L]]
  }
  if (length(value) == 2 && !is.null(value[[1L]]) && !is.null(value[[2L]]) &&
      !identical(value[[1L]], value[[2L]])) {
    abort(paste(
      "`value` names the rows and the columns differently, but row i and",
      "column i both stand for row i of the data, so a weighting has one set",
      "of ids for both: `dimnames(x) <- list(ids, ids)`."
    ), call)
  }
  ids <- if (length(value) > 0) ids_from_dimnames(value, call)
  if (!is.null(ids)) {
    if (length(ids) != n) {
      abort(sprintf("`value` names %s, but `x` has %s.", values(length(ids), "row"),
                    values(n, "row")), call)
    }
    if (anyNA(ids)) abort(sprintf("`value[[1]][%s]` is NA: every row needs an id.",
                                  subscript(which(is.na(ids))[[1]])), call)
  }
  runs <- as_runs(x, n = NULL, call = call)
  runs$ids <- ids
  new_row_runs(runs)
}

# Arithmetic on a weighting is arithmetic on its matrix, which is Matrix's
# to do: the weighting is refused with the conversion that gives it.
#' @export
Ops.tovrasek_row_runs <- function(e1, e2) refuse_arithmetic(.Generic, sys.call())

#' @export
Math.tovrasek_row_runs <- function(x, ...) refuse_arithmetic(.Generic, sys.call())

#' @export
Summary.tovrasek_row_runs <- function(..., na.rm = FALSE) refuse_arithmetic(.Generic, sys.call())

refuse_arithmetic <- function(generic, call) {
  abort(sprintf(paste(
    "`%s()` is not defined for a prepared weighting. Convert it to a sparse",
    "matrix first: `as(x, \"CsparseMatrix\")`, and prepare the result with",
    "`row_runs()`."
  ), generic), call)
}

#' @export
as.list.tovrasek_row_runs <- function(x, ...) {
  runs <- list(run_end = .subset2(x, "run_end"), row_index = .subset2(x, "row_index"),
               weight = .subset2(x, "weight"))
  ids <- .subset2(x, "ids")
  if (!is.null(ids)) runs$ids <- ids
  runs
}

# Each transposed run takes its entries in ascending source row, then
# position: the order in which scatter mode adds them, so that gathering
# with the transpose gives the scatter's bits.
#' @export
t.tovrasek_row_runs <- function(x) {
  call <- sys.call()
  check_rows_fit(x, call)
  runs <- as_runs(x, n = NULL, call = call)
  n <- length(runs$run_end)
  count_entries(runs$run_end, call, bytes = 48)
  entries <- run_entries(runs$run_end)
  target <- runs$row_index[entries$position]
  by_target <- order(target, method = "radix")
  prepared_from_entries(n,
    row = target[by_target] + 1L,
    col = entries$row[by_target] + 1L,
    weight = runs$weight[entries$position][by_target],
    call = call, ids = runs$ids
  )
}

# A dense matrix sums the weights of repeated entries of a row, as Matrix's
# sparseMatrix() does: the matrix that the runs apply, though summing with
# it rounds once where the runs round twice.
#' @export
as.matrix.tovrasek_row_runs <- function(x, ...) {
  call <- sys.call()
  check_rows_fit(x, call)
  runs <- as_runs(x, n = NULL, call = call)
  n <- length(runs$run_end)
  if (as.double(n) * n > .Machine$integer.max) {
    abort(sprintf(paste(
      "`x` is a %s x %s weighting: as a dense matrix its %s entries would be",
      "more than a base matrix holds. Convert it to a sparse matrix instead:",
      "`as(x, \"CsparseMatrix\")`."
    ), big(n), big(n), big(as.double(n) * n)), call)
  }
  check_fits(as.double(n) * n, 8, "entries as a dense matrix", call,
             "Convert it to a sparse matrix instead: `as(x, \"CsparseMatrix\")`.")
  e <- weighting_entries(runs, call)
  dense <- matrix(0, n, n)
  key <- (e$j - 1) * n + e$i
  if (anyDuplicated(key)) {
    sums <- rowsum(e$x, key)
    dense[as.numeric(rownames(sums))] <- sums[, 1L]
  } else {
    dense[key] <- e$x
  }
  if (!is.null(runs$ids)) dimnames(dense) <- list(runs$ids, runs$ids)
  dense
}

# Elements and blocks, as Matrix's sparse matrices give them (ids index by
# name); assignment is refused, since a changed weighting is a new one.
#' @export
`[.tovrasek_row_runs` <- function(x, i, j, ..., drop = TRUE) {
  call <- sys.call()
  a <- sparse_of(x, "C", call)
  one <- nargs() - (!missing(drop)) < 3L
  # Matrix's own refusals (a subscript past the last row, a name that is
  # not an id) reach the user as the weighting's, with its size and ids.
  tryCatch({
    if (one) return(if (missing(i)) a else single_index(a, i))
    if (missing(i) && missing(j)) return(a[, , drop = drop])
    if (missing(i)) return(a[, j, drop = drop])
    if (missing(j)) return(a[i, , drop = drop])
    a[i, j, drop = drop]
  }, error = function(e) {
    n <- a@Dim[[1L]]
    abort(sprintf(paste(
      "`x[i, j]` could not be taken from a %s x %s weighting: %s. Rows and",
      "columns are numbered 1 to %s%s."
    ), big(n), big(n), conditionMessage(e), big(n),
    if (is.null(a@Dimnames[[1L]])) ", and have no names" else " or named by the ids, `rownames(x)`"), call)
  })
}

# Elements by one index, as a base matrix gives them: past the last
# element, NA (Matrix's sparse matrices give 0 there, a number that no
# element holds).
single_index <- function(a, i) {
  if (!is.numeric(i) || is.object(i)) return(a[i])
  past <- !is.na(i) & i >= as.double(a@Dim[[1L]]) * a@Dim[[2L]] + 1
  if (!(any(past) || anyNA(i)) || any(i < 0, na.rm = TRUE)) return(a[i])
  # Subscripts below 1 select nothing, as in base R.
  i <- i[is.na(i) | i >= 1]
  within <- !is.na(i) & i < as.double(a@Dim[[1L]]) * a@Dim[[2L]] + 1
  out <- rep.int(NA_real_, length(i))
  out[within] <- a[i[within]]
  out
}

#' @export
`[<-.tovrasek_row_runs` <- function(x, i, j, ..., value) {
  abort(paste(
    "A prepared weighting cannot be assigned into. Change it as a sparse",
    "matrix and prepare that: `a <- as(x, \"CsparseMatrix\"); a[i, j] <- value;",
    "x <- row_runs(a)`."
  ), sys.call())
}

#' @export
print.tovrasek_row_runs <- function(x, ...) {
  cat(describe_prepared(x, full = FALSE), sep = "\n")
  invisible(x)
}

#' @export
summary.tovrasek_row_runs <- function(object, ...) {
  call <- sys.call()
  check_rows_fit(object, call)
  runs <- as_runs(object, n = NULL, call = call)
  structure(weighting_stats(runs, weights = TRUE), class = "summary.tovrasek_row_runs")
}

#' @export
print.summary.tovrasek_row_runs <- function(x, ...) {
  cat(stats_lines(x), sep = "\n")
  invisible(x)
}

# The header, then the parts as a plain list: str() of the object itself
# would show the S4 bit as a formal class.
#' @export
str.tovrasek_row_runs <- function(object, ...) {
  lines <- describe_prepared(object, full = FALSE)
  valid <- !grepl("^<tovrasek_row_runs>, but not", lines[[1L]])
  cat(if (valid) lines[[1L]] else lines, sep = "\n")
  if (is.list(object)) {
    parts <- lapply(stats::setNames(nm = names(object)), function(k) .subset2(object, k))
    utils::str(parts, no.list = TRUE, ...)
  }
  invisible()
}

# Lines that describe the object, or say why recombine_rows() would refuse
# it: the gate runs first, so that nothing below reads a size or a value it
# has not checked, and allocates only in proportion to what is stored.
describe_prepared <- function(x, full) {
  n <- prepared_size(x)
  if (!is.na(n) && !fits_memory(n, row_bytes)) {
    return(c(
      sprintf("<tovrasek_row_runs> of %s rows, not described:", big(n)),
      sprintf("  counting its entries would take %s, more than this process can allocate.",
              format_bytes(as.double(n) * row_bytes))
    ))
  }
  runs <- tryCatch(as_runs(x, n = NULL, call = quote(print())),
                   tovrasek_error = function(e) e)
  if (inherits(runs, "tovrasek_error")) {
    return(c(
      "<tovrasek_row_runs>, but not a weighting that recombine_rows() takes:",
      paste0("  ", conditionMessage(runs))
    ))
  }
  stats_lines(weighting_stats(runs, weights = full))
}

# About what counting the entries takes a row (run_lengths() and the
# vectors beside it), and what describing them takes an entry.
row_bytes <- 40
entry_bytes <- 24

# The number of entries, from run_end alone, once its rows' counts are
# known to fit; refused past .C()'s range or what `bytes` an entry would
# take.
count_entries <- function(run_end, call, bytes) {
  check_fits(length(run_end), row_bytes, "rows", call)
  total <- sum(run_lengths(run_end))
  if (total > .Machine$integer.max) {
    abort(sprintf(paste(
      "`x` has %s entries (its runs reuse positions), more than a sparse",
      "matrix holds."
    ), big(total)), call)
  }
  check_fits(total, bytes, "entries (its runs may reuse positions)", call)
  total
}

# What summary() reports. Runs whose run_end falls reuse positions, so that
# entries may outnumber the stored positions by far; what needs every entry
# (the offsets) is then counted only while they are few.
weighting_stats <- function(runs, weights) {
  run_end <- runs$run_end
  n <- length(run_end)
  lengths <- run_lengths(run_end)
  total <- sum(lengths)
  stats <- list(n = n, entries = total, empty = sum(lengths == 0), na = 0,
                offsets = NULL, weights = NULL, ids = runs$ids)
  if (total == 0) return(stats)
  na <- is.na(runs$weight)
  if (any(na)) {
    before <- c(0, cumsum(na))
    starts <- c(0, run_end[-n] + 1)
    full <- lengths > 0
    stats$na <- sum(before[run_end[full] + 2] - before[starts[full] + 1] > 0)
  }
  if (total <= max(length(runs$row_index), 1e7) && fits_memory(total, entry_bytes)) {
    e <- run_entries(run_end)
    stats$offsets <- range(runs$row_index[e$position] - e$row)
  }
  if (weights) {
    finite <- runs$weight[is.finite(runs$weight)]
    if (length(finite) > 0) stats$weights <- range(finite)
  }
  stats
}

stats_lines <- function(s) {
  lines <- sprintf(
    "<tovrasek_row_runs> %s x %s weighting matrix, %s %s",
    big(s$n), big(s$n), big(s$entries), if (s$entries == 1) "entry" else "entries"
  )
  if (s$n > 0) {
    lines <- c(lines, sprintf("rows: %s empty, %s marked NA", big(s$empty), big(s$na)))
  }
  if (!is.null(s$offsets)) {
    lines <- c(lines, sprintf(
      "offsets (column - row): %s to %s", s$offsets[[1]], s$offsets[[2]]
    ))
  }
  if (!is.null(s$weights)) {
    lines <- c(lines, sprintf(
      "finite weights: %s to %s", format_value(s$weights[[1]]), format_value(s$weights[[2]])
    ))
  }
  if (!is.null(s$ids)) {
    shown <- vapply(utils::head(s$ids, 4), quote_id, "")
    lines <- c(lines, sprintf(
      "ids: %s%s", paste(shown, collapse = ", "), if (length(s$ids) > 4) ", ..." else ""
    ))
  }
  lines
}

# A run may be empty, and a falling run_end makes the next run reuse
# positions, so a run's length is measured from the end of the run before.
run_lengths <- function(run_end) {
  starts <- c(0, run_end[-length(run_end)] + 1)
  pmax(run_end - starts + 1, 0)
}

# Every entry of the runs, in order of row and then position: its 1-based
# position and its 0-based row.
run_entries <- function(run_end) {
  n <- length(run_end)
  lengths <- as.integer(run_lengths(run_end))
  from <- c(1L, run_end[-n] + 2L)
  list(
    position = sequence(lengths, from = from),
    row = rep.int(seq.int(0L, length.out = n), lengths)
  )
}

# The entries of checked runs as triplets, 1-based: row i, column j, weight.
# A sparse matrix of Matrix's takes its triplets and about as much again
# while it sorts them.
weighting_entries <- function(runs, call) {
  count_entries(runs$run_end, call, bytes = 48)
  e <- run_entries(runs$run_end)
  list(i = e$row + 1L, j = runs$row_index[e$position] + 1L, x = runs$weight[e$position])
}

# A prepared object from entries that come in the order of their (1-based)
# output row, each row's in the order they are to be summed; `col` is the
# 1-based row of `x` that an entry reads, `ids` NULL or one per row. The
# runs pass the same gate as every other form of weights.
prepared_from_entries <- function(n, row, col, weight, call, ids = NULL) {
  runs <- list(
    run_end = cumsum(tabulate(row, nbins = n)) - 1L,
    row_index = as.integer(col) - 1L,
    weight = as.double(weight),
    ids = ids
  )
  new_row_runs(as_runs(runs, n = NULL, call = call), ids = ids)
}
