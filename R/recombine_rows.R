# `rwMatrix` is the native symbol object that useDynLib(.registration = TRUE)
# binds in the namespace.
recombine_rows <- function(x, weights, transpose = FALSE) {
  call <- sys.call()
  check_flag(transpose, "transpose", call)
  if (is.data.frame(x)) return(recombine_frame(x, weights, transpose, call))
  if (isS4(x)) x <- dense_from_matrix_package(x, weights, call)
  x <- as_double_columns(x, call)
  # What .C() receives is the vector under any class: its dim attribute and
  # its own length, not what dim() or length() methods say about it.
  d <- attr(x, "dim")
  n <- if (is.null(d)) length(unclass(x)) else d[[1]]
  m <- if (is.null(d)) 1L else d[[2]]
  recombine_checked(x, n, m, weights, transpose, call, names_from = x)
}

# The gate, then the routine: `x` is a double vector of n * m values (the
# data frame's columns are one), `names_from` the object whose row names
# the weighting's ids must match.
recombine_checked <- function(x, n, m, weights, transpose, call, names_from,
                              x_arg = "x", weights_arg = "weights") {
  runs <- as_runs(weights, n, call)
  check_row_names(names_from, runs$ids, weights, call, x_arg, weights_arg)
  check_native(runs, x, n, m, call)
  # The routine ignores what `work` holds on entry, so `x` itself serves:
  # .C() copies it either way, and a fresh zero vector would be one more.
  res <- .C(rwMatrix, runs$run_end, runs$row_index, runs$weight, x,
    as.integer(n), as.integer(m), as.integer(transpose), x,
    NAOK = TRUE
  )
  na <- marked_na_rows(weights, runs, transpose)
  if (is.null(na)) return(res[[4L]])
  out <- res[[4L]]
  # Dropped from the list first, and written here rather than in a
  # function whose argument would hold it too, so that writing the NA rows
  # does not copy the result.
  res[4L] <- list(NULL)
  out[na_positions(na, n, m)] <- NA_real_
  out
}

# Every column of a data frame (or of anything that inherits from one) is
# recombined, all of them in one call of the routine, and put back in place
# of the old: names, row names, class and every other attribute stay, as
# they do through `x[] <- lapply(x, f)`. Sizes and columns are read from
# the list under the class and its row.names attribute, not through
# methods of the class.
recombine_frame <- function(x, weights, transpose, call) {
  all_cols <- unclass(x)
  n <- .row_names_info(x, 2L)
  # The weighting's key columns, checked against x's own, and the grouping
  # columns of a grouped frame come back untouched; the rest are recombined.
  held <- frame_keys(x, weights, n, call)
  untouched <- held$untouched
  at <- seq_along(all_cols)
  if (length(untouched) > 0) at <- which(!(frame_labels(all_cols) %in% untouched))
  cols <- all_cols[at]
  m <- length(cols)
  check_frame_columns(cols, n, call, x = x, at = at)
  if (as.double(n) * m > .Machine$integer.max) {
    abort(sprintf(
      "`x` has %s values in its columns, more than the %s that `.C()` can pass.",
      big(as.double(n) * m), big(.Machine$integer.max)
    ), call)
  }
  values <- if (m == 0L) double() else unlist(cols, use.names = FALSE)
  if (!is.double(values)) storage.mode(values) <- "double"
  attributes(values) <- NULL
  dim(values) <- c(n, m)
  result <- recombine_checked(values, n, m, weights, transpose, call,
                              names_from = if (held$checked) NULL else x)
  out <- all_cols
  attributes(out) <- NULL
  out[at] <- lapply(seq_len(m), function(k) {
    column <- result[seq.int(to = k * n, length.out = n)]
    kept <- attributes(cols[[k]])
    if (!is.null(kept)) attributes(column) <- kept
    column
  })
  attributes(out) <- attributes(x)
  # attributes() gives automatic row names as 1:n, which set back read as
  # names of their own: the stored form keeps them automatic, and the
  # frame the bytes it came with.
  attr(out, "row.names") <- .row_names_info(x, 0L)
  # A data.table's key and indices describe the order of its values, which
  # have just changed: kept, they would make its joins and lookups wrong.
  if (inherits(x, "data.table")) out <- live_data_table(out)
  if (isS4(x)) out <- asS4(out)
  out
}

# Each column must be a plain numeric vector of one value per row; the
# first that is not is named, and the numeric ones are offered as code
# that selects them from `x` (by position where a column has no name; sf's
# geometry stays with its object through `[`, so it is dropped first).
# `at` are the columns' positions in `x`.
check_frame_columns <- function(cols, n, call, x = NULL, at = seq_along(cols)) {
  labels <- frame_labels(cols)
  ok <- vapply(cols, is_summable_column, logical(1))
  if (!all(ok)) {
    k <- which(!ok)[[1]]
    numeric <- at[ok]
    hint <- if (length(numeric) == 0) {
      "`x` has no numeric column to recombine."
    } else {
      sprintf("Select the numeric columns: `%s`.", select_columns(x, numeric))
    }
    abort(sprintf(paste(
      "Column `%s` of `x` is %s: every column of a data frame is recombined,",
      "so each must be numeric (double, integer or logical). %s"
    ), labels[[k]], describe_column(cols[[k]]), hint), call)
  }
  lens <- vapply(cols, function(col) length(if (is.object(col)) unclass(col) else col), 0)
  if (any(lens != n)) {
    k <- which(lens != n)[[1]]
    abort(sprintf(
      "Column `%s` of `x` has %s, but `x` has %s rows.",
      labels[[k]], values(lens[[k]]), big(n)
    ), call)
  }
}

# Code that selects columns `at` of `x`: by name where all have names, else
# by position.
select_columns <- function(x, at) {
  nm <- attr(x, "names")[at]
  sel <- if (is.null(nm) || anyNA(nm) || any(nm == "")) {
    paste(at, collapse = ", ")
  } else {
    paste(vapply(nm, encodeString, "", quote = "\""), collapse = ", ")
  }
  from <- if (inherits(x, "sf")) "sf::st_drop_geometry(x)" else "x"
  sprintf("%s[c(%s)]", from, sel)
}

frame_labels <- function(cols) {
  labels <- attr(cols, "names")
  if (is.null(labels)) labels <- character(length(cols))
  labels[is.na(labels) | labels == ""] <- ""
  ifelse(labels == "", paste0("[[", seq_along(cols), "]]"), labels)
}

# A 1-d array is a vector of numbers with names in its dimnames.
is_summable_column <- function(col) {
  is_numeric_type(col) && length(attr(col, "dim")) <= 1 && is.na(meaningless_class(col))
}

describe_column <- function(col) {
  cls <- meaningless_class(col)
  if (is.na(cls)) type_of(col) else if (cls == "factor") "a factor" else sprintf("a <%s> vector", cls)
}

# Classes whose values are numbers but whose weighted sums mean nothing:
# a weighted sum of dates, of factor codes or of the bits of a 64-bit
# integer is a number of no kind.
meaningless_classes <- c("Date", "POSIXct", "POSIXlt", "difftime", "factor", "integer64")

meaningless_class <- function(x) {
  if (!is.object(x)) return(NA_character_)
  hit <- inherits(x, meaningless_classes, which = TRUE) > 0
  if (any(hit)) meaningless_classes[hit][[1]] else NA_character_
}

check_summable <- function(x, call) {
  cls <- meaningless_class(x)
  if (is.na(cls)) return(invisible())
  abort(sprintf(
    "`x` is %s, whose weighted sums mean nothing. %s",
    if (cls == "factor") "a factor" else sprintf("a <%s> vector", cls),
    switch(cls,
      factor = paste(
        "Its values are the codes of its levels: recombine numbers, such as",
        "`as.numeric(as.character(x))` if the levels are numbers."
      ),
      difftime = "Recombine the numbers in a unit of your choice: `as.numeric(x, units = \"days\")`.",
      "Recombine the numbers under the class: `as.numeric(x)`."
    )
  ), call)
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
  check_summable(x, call)
  d <- attr(x, "dim")
  if (!is_numeric_type(x) || length(d) > 2) {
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
