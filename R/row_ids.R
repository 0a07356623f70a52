# Row ids: the names a weighting gives its rows, and the check that `x`
# lists its rows in the same order. Rows in another order than the
# weighting's (data sorted by another column, regions read from another
# file) is the commonest spatial and panel mistake, and the result would
# look plausible; where both sides name their rows, the names must agree.

# The ids of a square matrix, from its dimnames as stored (the attribute,
# or a Matrix object's slot). Row and column i both stand for row i of `x`,
# so a matrix that names them differently cannot say which row of `x` it
# reads: it is refused, as the check would compare `x` with one side only.
ids_from_dimnames <- function(dimnames, call) {
  if (length(dimnames) != 2) return(NULL)
  rows <- dimnames[[1L]]
  cols <- dimnames[[2L]]
  if (is.null(rows)) return(ids_as_character(cols))
  if (is.null(cols) || identical(rows, cols)) return(ids_as_character(rows))
  i <- first_difference(rows, cols)
  abort(sprintf(paste(
    "`weights` names its rows and its columns differently: row %s is %s,",
    "column %s is %s. Row and column i both stand for row i of `x`: name",
    "them alike (`colnames(weights) <- rownames(weights)`) or drop one",
    "(`colnames(weights) <- NULL`)."
  ), subscript(i), quote_id(rows[i]), subscript(i), quote_id(cols[i])), call)
}

# Dimnames are character vectors, but a Matrix object edited slot by slot
# may hold anything: those become the gate's to refuse.
ids_as_character <- function(x) {
  if (is.null(x) || is_plain(x, "character")) x else exact_text(as.vector(unclass(x)))
}

# The names of the rows of `x` as .C() sees them, read from attributes (a
# class may redefine rownames() or names()); NULL where there are none.
# A data frame's automatic row names (1, 2, ...) name nothing; any other
# row names do, integers included: a data frame sorted by another column
# keeps the numbers of its rows, and so shows that it was reordered.
row_names_of <- function(x) {
  if (is.data.frame(x)) {
    if (.row_names_info(x, 1L) <= 0L) return(NULL)
    return(as.character(attr(x, "row.names")))
  }
  d <- attr(x, "dim")
  if (is.null(d)) attr(x, "names") else attr(x, "dimnames")[[1L]]
}

# `ids` are the weighting's ids (NULL when it has none); `x_names` are read
# only once there are ids to compare them with, so that a weighting without
# ids costs nothing here.
check_row_names <- function(x, ids, weights, call, x_arg = "x", weights_arg = "weights") {
  if (is.null(ids)) return(invisible())
  x_names <- row_names_of(x)
  if (is.null(x_names) || identical(x_names, ids)) return(invisible())
  i <- first_difference(x_names, ids)
  if (is.na(i)) return(invisible())
  vector <- is.null(attr(x, "dim")) && !is.data.frame(x)
  # Row names dropped, for rows known to be in the weighting's order: the
  # one fix that works where x's names are not the weighting's ids.
  unnamed <- sprintf(if (vector) "%1$s <- unname(%1$s)" else "rownames(%1$s) <- NULL", x_arg)
  at <- match(ids, x_names)
  if (length(x_names) == length(ids) && !anyNA(at) && !anyDuplicated(at)) {
    fix <- sprintf(if (vector) "%1$s[match(%2$s, names(%1$s))]" else "%1$s[match(%2$s, rownames(%1$s)), , drop = FALSE]",
                   x_arg, ids_expression(weights, weights_arg))
    abort_fix(sprintf(paste(
      "`%s` and `%s` name their rows differently: row %s of `%s` is %s,",
      "row %s of `%s` is %s. Put the rows of `%s` in the order of `%s`: `%s`."
    ), x_arg, weights_arg, subscript(i), x_arg, quote_id(x_names[[i]]), subscript(i),
    weights_arg, quote_id(ids[[i]]), x_arg, weights_arg, fix), call, fix)
  }
  if (all(is.na(at))) {
    abort_fix(sprintf(paste(
      "`%s` and `%s` name their rows by two naming schemes that share no",
      "name: row 1 of `%s` is %s, row 1 of `%s` is %s. Their order cannot be",
      "checked; for rows known to be in the order of `%s`, drop the names",
      "of `%s`: `%s`."
    ), x_arg, weights_arg, x_arg, quote_id(x_names[[1]]), weights_arg, quote_id(ids[[1]]),
    weights_arg, x_arg, unnamed), call, unnamed)
  }
  lacking <- which(is.na(at))[[1]]
  abort_fix(sprintf(paste(
    "`%s` and `%s` name their rows differently: row %s of `%s` is %s, row",
    "%s of `%s` is %s, and `%s` names no row %s. For rows known to be in the",
    "order of `%s`, drop the names of `%s`: `%s`."
  ), x_arg, weights_arg, subscript(i), x_arg, quote_id(x_names[[i]]), subscript(i),
  weights_arg, quote_id(ids[[i]]), x_arg, quote_id(ids[[lacking]]), weights_arg,
  x_arg, unnamed), call, unnamed)
}

# How the user reaches the ids of the weights they passed.
ids_expression <- function(weights, arg) {
  if (inherits(weights, "listw")) {
    sprintf("attr(%s$neighbours, \"region.id\")", arg)
  } else if (is.list(weights) && !is.object(weights)) {
    sprintf("%s$ids", arg)
  } else {
    sprintf("rownames(%s)", arg)
  }
}

# The first position where two character vectors differ, NA counting as a
# value of its own; NA when they agree.
first_difference <- function(a, b) {
  k <- min(length(a), length(b))
  a <- a[seq_len(k)]
  b <- b[seq_len(k)]
  differ <- xor(is.na(a), is.na(b)) | (!is.na(a) & !is.na(b) & a != b)
  i <- which(differ)
  if (length(i) > 0) i[[1L]] else if (length(a) != length(b)) k + 1L else NA_integer_
}

quote_id <- function(x) {
  if (is.na(x)) "NA" else encodeString(x, quote = "\"")
}
