# A prepared weighting among Matrix's classes: coercions as Matrix users
# write them (`as(w, "CsparseMatrix")`), and the products `%*%` and
# crossprod() with the data on the right (computed by the routine, exactly,
# as recombine_rows() computes them) or on the left. Matrix keeps its S4
# generics and methods; the class joins them through setOldClass().

methods::setOldClass("tovrasek_row_runs")

# The S4 bit sends autoprinting to show().
methods::setMethod("show", "tovrasek_row_runs", function(object) print(object))

# The checked runs as a sparse matrix of Matrix's, "C", "R" or "T"
# storage; the weights of entries repeated in a row are summed, as
# sparseMatrix() sums them.
sparse_of <- function(x, repr, call) {
  check_rows_fit(x, call)
  runs <- as_runs(x, n = NULL, call = call)
  n <- length(runs$run_end)
  e <- weighting_entries(runs, call)
  Matrix::sparseMatrix(
    i = e$i, j = e$j, x = e$x, dims = c(n, n),
    dimnames = if (!is.null(runs$ids)) list(runs$ids, runs$ids),
    repr = repr
  )
}

coercions <- list(
  CsparseMatrix = "C", dgCMatrix = "C", sparseMatrix = "C", Matrix = "C",
  RsparseMatrix = "R", dgRMatrix = "R", TsparseMatrix = "T", dgTMatrix = "T"
)
for (to in names(coercions)) {
  local({
    repr <- coercions[[to]]
    call <- bquote(as(weights, .(to)))
    methods::setAs("tovrasek_row_runs", to, function(from) sparse_of(from, repr, call))
  })
}
rm(to)
methods::setAs("tovrasek_row_runs", "matrix", function(from) as.matrix.tovrasek_row_runs(from))

# W %*% y and t(W) %*% y as base R shapes them: a plain matrix (a vector y
# is one column) whose row names are the weighting's ids and whose column
# names are y's. A sparse y gives Matrix's sparse product. What reaches the
# routine passes recombine_rows()'s gate, y's row names against the ids
# included.
weighted_product <- function(w, y, transpose, call, w_arg = "x", y_arg = "y") {
  if (is_matrix_package_object(y) && methods::is(y, "sparseMatrix")) {
    a <- sparse_of(w, "C", call)
    check_sparse_size(y, 1L, a, call, y_arg, w_arg)
    check_sparse_names(y, 1L, a, call, y_arg, w_arg)
    return(if (transpose) Matrix::crossprod(a, y) else a %*% y)
  }
  n <- prepared_size(w)
  # No closure is made here: one would keep this call's frame, and with it
  # the result, referenced after the return, so that the caller's first
  # change of an element would copy the whole result.
  cols <- plain_shape(y, y_arg, call)
  d <- cols$dim
  if (!identical(d[[1L]], n)) {
    abort(sprintf(
      "`%s` is a %s x %s weighting, but `%s` has %s.", w_arg, big(n), big(n),
      y_arg, values(d[[1L]], if (y_arg == "y") "row" else "column")
    ), call)
  }
  # The names are read from what the user gave (a vector's as names, so
  # that the fix shown is its own), or from a Matrix object's dense form.
  names_from <- if (isS4(y)) cols$values else y
  cols$values <- plain_values(cols$values)
  out <- recombine_checked(cols$values, d[[1L]], d[[2L]], w, transpose, call,
                           names_from = names_from, x_arg = y_arg, weights_arg = w_arg)
  # The values came back with the data's attributes: they are replaced only
  # where they differ from base R's shape of the product, which spares the
  # copy of a plain matrix's result.
  ids <- .subset2(w, "ids")
  col_names <- cols$dimnames[[2L]]
  shape <- list(dim = d)
  if (!is.null(ids) || !is.null(col_names)) shape$dimnames <- list(ids, col_names)
  if (!identical(attributes(out), shape)) attributes(out) <- shape
  out
}

# y %*% W is t(t(W) %*% t(y)), and t(y) %*% W is t(t(W) %*% y): both
# scatter the data, exactly. A vector on the left of `%*%` is a row, as
# base R takes it.
left_product <- function(y, w, transpose_y, call) {
  if (is_matrix_package_object(y) && methods::is(y, "sparseMatrix")) {
    a <- sparse_of(w, "C", call)
    check_sparse_size(y, if (transpose_y) 1L else 2L, a, call, "x", "y")
    check_sparse_names(y, if (transpose_y) 1L else 2L, a, call, "x", "y")
    return(if (transpose_y) Matrix::crossprod(y, a) else y %*% a)
  }
  vector <- length(attr(y, "dim")) < 2 && !isS4(y)
  n <- prepared_size(w)
  # The side of `y` that meets the weighting is measured before its values
  # are converted.
  cols <- plain_shape(y, "x", call)
  got <- if (vector || transpose_y) cols$dim[[1L]] else cols$dim[[2L]]
  if (!identical(got, n)) {
    abort(sprintf(
      "`y` is a %s x %s weighting, but `x` has %s.", big(n), big(n),
      values(got, if (vector) "value" else if (transpose_y) "row" else "column")
    ), call)
  }
  # Values converted from integers (or from under a class) lose their
  # attributes and get the matrix's back; a plain double vector or matrix
  # goes on as it is.
  converted <- !is.double(cols$values) || is.object(cols$values)
  values <- plain_values(cols$values)
  if (converted) {
    attributes(values) <- list(dim = cols$dim)
    if (!is.null(cols$dimnames)) dimnames(values) <- cols$dimnames
  }
  if (!transpose_y && !vector) values <- t(values)
  t(weighted_product(w, values, TRUE, call, w_arg = "y", y_arg = "x"))
}

# Matrix's products leave dimnames unchecked, so a sparse `y` whose rows
# (or, on the left of `%*%`, columns) are named in another order than the
# weighting's ids is refused here, as recombine_rows() refuses dense data.
# `a` is the weighting as a sparse matrix, its dimnames its ids.
check_sparse_names <- function(y, side, a, call, y_arg, w_arg) {
  ids <- a@Dimnames[[1L]]
  given <- y@Dimnames[[side]]
  if (is.null(ids) || is.null(given)) return(invisible())
  given <- ids_as_character(given)
  i <- first_difference(given, ids)
  if (is.na(i)) return(invisible())
  what <- if (side == 1L) "rows" else "columns"
  fix <- if (side == 1L) {
    sprintf("%1$s[match(rownames(%2$s), rownames(%1$s)), ]", y_arg, w_arg)
  } else {
    sprintf("%1$s[, match(rownames(%2$s), colnames(%1$s))]", y_arg, w_arg)
  }
  abort(sprintf(paste(
    "`%s` names its %s differently from the rows of `%s`: %s %s of `%s` is %s,",
    "row %s of `%s` is %s. Put the %s of `%s` in the order of `%s`: `%s`."
  ), y_arg, what, w_arg, substr(what, 1, nchar(what) - 1), subscript(i), y_arg,
  quote_id(given[[i]]), subscript(i), w_arg, quote_id(ids[[i]]), what, y_arg,
  w_arg, fix), call)
}

check_sparse_size <- function(y, side, a, call, y_arg, w_arg) {
  check_valid(y, y_arg, call)
  n <- a@Dim[[1L]]
  got <- y@Dim[[side]]
  if (identical(got, n)) return(invisible())
  abort(sprintf(
    "`%s` is a %s x %s weighting, but `%s` has %s.", w_arg, big(n), big(n), y_arg,
    values(got, if (side == 1L) "row" else "column")
  ), call)
}

# Two weightings multiplied: the columns of the first (its ids, for
# crossprod() its rows) stand for the same rows of data as the rows of
# the second, so where both have ids they must agree.
check_weighting_pair <- function(a, b, call) {
  ids_a <- a@Dimnames[[1L]]
  ids_b <- b@Dimnames[[1L]]
  if (is.null(ids_a) || is.null(ids_b)) return(invisible())
  i <- first_difference(ids_a, ids_b)
  if (is.na(i)) return(invisible())
  abort(sprintf(paste(
    "`x` and `y` name their rows differently: row %s of `x` is %s, row %s of",
    "`y` is %s. Put `y` in the order of `x`: `o <- match(rownames(x),",
    "rownames(y)); y <- row_runs(as(y, \"CsparseMatrix\")[o, o])`."
  ), subscript(i), quote_id(ids_a[[i]]), subscript(i), quote_id(ids_b[[i]])), call)
}

# y, checked to be numeric, with the dim and dimnames of it as a matrix (a
# vector is one column, named by its names), read before any value is
# converted, so that a compact sequence of the wrong length can be refused
# before plain_values() expands it. Types are read as recombine_rows()
# reads them.
plain_shape <- function(y, arg, call) {
  if (is_matrix_package_object(y)) {
    check_valid(y, arg, call)
    y <- as.matrix(y)
  }
  cls <- meaningless_class(y)
  d <- attr(y, "dim")
  if (is.data.frame(y) || !is_numeric_type(y) || !is.na(cls) || length(d) > 2) {
    abort(sprintf(
      "`%s` must be a numeric matrix or vector, not %s.", arg,
      if (is.na(cls)) type_of(y) else sprintf("a <%s> vector", cls)
    ), call)
  }
  dn <- attr(y, "dimnames")
  if (length(d) < 2) {
    dn <- list(if (length(d) == 1) dn[[1L]] else attr(y, "names"), NULL)
    d <- c(length(unclass(y)), 1L)
  }
  if (as.double(d[[1L]]) * d[[2L]] > .Machine$integer.max) {
    abort(sprintf(
      "`%s` has %s elements, more than the %s that `.C()` can pass.",
      arg, big(as.double(d[[1L]]) * d[[2L]]), big(.Machine$integer.max)
    ), call)
  }
  if (is.null(dn[[1L]]) && is.null(dn[[2L]])) dn <- NULL
  list(values = y, dim = as.integer(d), dimnames = dn)
}

# A plain double vector or matrix is its own values: .C() takes the vector
# whatever its attributes, and copies it in any case.
plain_values <- function(y) {
  if (is.double(y) && !is.object(y)) y else as.double(unclass(y))
}

gather <- function(x, y) weighted_product(x, y, FALSE, sys.call(-1L))
scatter <- function(x, y) {
  # crossprod(W, NULL) is crossprod(W), as for base matrices.
  if (is.null(y)) return(Matrix::crossprod(sparse_of(x, "C", sys.call(-1L))))
  weighted_product(x, y, TRUE, sys.call(-1L))
}

methods::setMethod("%*%", methods::signature("tovrasek_row_runs", "ANY"),
                   function(x, y) gather(x, y))
methods::setMethod("%*%", methods::signature("tovrasek_row_runs", "Matrix"),
                   function(x, y) gather(x, y))
methods::setMethod("%*%", methods::signature("ANY", "tovrasek_row_runs"),
                   function(x, y) left_product(x, y, FALSE, sys.call()))
methods::setMethod("%*%", methods::signature("Matrix", "tovrasek_row_runs"),
                   function(x, y) left_product(x, y, FALSE, sys.call()))
methods::setMethod("%*%", methods::signature("tovrasek_row_runs", "tovrasek_row_runs"),
                   function(x, y) {
                     weighting_pair_product(x, y, `%*%`, sys.call())
                   })

methods::setMethod("crossprod", methods::signature("tovrasek_row_runs", "ANY"),
                   function(x, y = NULL, ...) scatter(x, y))
methods::setMethod("crossprod", methods::signature("tovrasek_row_runs", "Matrix"),
                   function(x, y = NULL, ...) scatter(x, y))
methods::setMethod("crossprod", methods::signature("tovrasek_row_runs", "missing"),
                   function(x, y = NULL, ...) {
                     a <- sparse_of(x, "C", sys.call())
                     Matrix::crossprod(a)
                   })
methods::setMethod("crossprod", methods::signature("ANY", "tovrasek_row_runs"),
                   function(x, y = NULL, ...) left_product(x, y, TRUE, sys.call()))
methods::setMethod("crossprod", methods::signature("Matrix", "tovrasek_row_runs"),
                   function(x, y = NULL, ...) left_product(x, y, TRUE, sys.call()))
methods::setMethod("crossprod", methods::signature("tovrasek_row_runs", "tovrasek_row_runs"),
                   function(x, y = NULL, ...) {
                     weighting_pair_product(x, y, Matrix::crossprod, sys.call())
                   })

# W %*% t(y), computed as W %*% y is, exactly; with the weighting on the
# right, or alone, Matrix's sparse products.
methods::setMethod("tcrossprod", methods::signature("tovrasek_row_runs", "ANY"),
                   function(x, y = NULL, ...) {
                     call <- sys.call()
                     if (is.null(y)) return(Matrix::tcrossprod(sparse_of(x, "C", call)))
                     if (is_matrix_package_object(y)) {
                       check_valid(y, "y", call)
                       y <- if (methods::is(y, "sparseMatrix")) Matrix::t(y) else t(as.matrix(y))
                     } else {
                       y <- plain_shape(y, "y", call)$values
                       y <- if (length(attr(y, "dim")) == 2) t(y) else y
                     }
                     weighted_product(x, y, FALSE, call)
                   })
methods::setMethod("tcrossprod", methods::signature("tovrasek_row_runs", "missing"),
                   function(x, y = NULL, ...) Matrix::tcrossprod(sparse_of(x, "C", sys.call())))
methods::setMethod("tcrossprod", methods::signature("ANY", "tovrasek_row_runs"),
                   function(x, y = NULL, ...) {
                     call <- sys.call()
                     a <- sparse_of(y, "C", call)
                     if (is_matrix_package_object(x) && methods::is(x, "sparseMatrix")) {
                       check_sparse_size(x, 2L, a, call, "x", "y")
                       check_sparse_names(x, 2L, a, call, "x", "y")
                       return(Matrix::tcrossprod(x, a))
                     }
                     x <- plain_shape(x, "x", call)
                     n <- a@Dim[[1L]]
                     if (!identical(x$dim[[2L]], n)) {
                       abort(sprintf(
                         "`y` is a %s x %s weighting, but `x` has %s.", big(n), big(n),
                         values(x$dim[[2L]], "column")
                       ), call)
                     }
                     values <- plain_values(x$values)
                     attributes(values) <- list(dim = x$dim)
                     if (!is.null(x$dimnames)) dimnames(values) <- x$dimnames
                     Matrix::tcrossprod(values, a)
                   })
methods::setMethod("tcrossprod", methods::signature("tovrasek_row_runs", "tovrasek_row_runs"),
                   function(x, y = NULL, ...) {
                     weighting_pair_product(x, y, Matrix::tcrossprod, sys.call())
                   })

# Dense forms of Matrix's: the weighting's dense matrix, as as.matrix()
# gives it, in Matrix's general dense class.
for (to in c("dgeMatrix", "denseMatrix")) {
  local({
    methods::setAs("tovrasek_row_runs", to, function(from) {
      m <- as.matrix.tovrasek_row_runs(from)
      methods::new("dgeMatrix", x = as.vector(m), Dim = dim(m),
                   Dimnames = if (is.null(dimnames(m))) list(NULL, NULL) else dimnames(m))
    })
  })
}
rm(to)

# A picture of the pattern, as Matrix draws its sparse matrices.
methods::setMethod("image", "tovrasek_row_runs", function(x, ...) {
  # Built before the call: a refusal inside the argument would reach the
  # user wrapped in the dispatch's own error.
  a <- sparse_of(x, "C", sys.call())
  methods::callGeneric(a, ...)
})

# A product of two weightings, as Matrix's product of their sparse forms,
# once their ids are known to agree.
weighting_pair_product <- function(x, y, product, call) {
  a <- sparse_of(x, "C", call)
  b <- sparse_of(y, "C", call)
  check_weighting_pair(a, b, call)
  product(a, b)
}
