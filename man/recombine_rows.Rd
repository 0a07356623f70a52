\name{recombine_rows}
\alias{recombine_rows}
\title{Recombine the rows of a matrix, exactly}
\description{
Replaces \code{x} by \code{A \%*\% x} (gather) or \code{t(A) \%*\% x}
(scatter) for a square weighting matrix \code{A}, with every product and
every sum rounded on its own, in a fixed order. The result is the same to
the bit on every machine and under every compiler or optimisation flag.
}
\usage{
recombine_rows(x, weights, transpose = FALSE)
}
\arguments{
\item{x}{A numeric or logical matrix, or such a vector taken as one column,
a dense matrix of the \pkg{Matrix} package (which must pass
\code{validObject()}), or a data frame whose columns are all numeric or
logical vectors. Integers and logicals are taken as doubles, as
\code{\%*\%} takes them. \code{NA}, \code{NaN} and infinities are data. Its
size is read from its \code{dim} attribute (a data frame's from its
\code{row.names} attribute) and from the vector itself, not from
\code{dim()} or \code{length()}, which a class may redefine.

A data frame, or anything that inherits from one (a tibble, a data.table),
has all its columns recombined in one call of the routine. A column that
is not a plain numeric or logical vector (characters, a factor, dates, a
list or a matrix) is refused by name: select the numeric columns first, as
in \code{recombine_rows(df[c("y", "x")], weights)}.

Classes whose weighted sums mean nothing are refused, in \code{x} as in a
data frame's column: \code{Date}, \code{POSIXct}, \code{POSIXlt},
\code{difftime}, \code{factor} and bit64's \code{integer64}. Recombine
their numbers instead (\code{as.numeric(x)}). Other classes of numbers
(\code{ts}, \code{mts}, zoo's series, units) keep their class.}

\item{weights}{The weighting matrix \code{A}, with \code{nrow(x)} rows, as
\itemize{
\item a list with elements \code{run_end}, \code{row_index} and
  \code{weight}: for each row of \code{A}, a run of positions of
  \code{row_index} and \code{weight}. Positions and row numbers are
  0-based, as the native routine reads them: row \code{i} (counted from 1,
  as R counts) owns the positions from \code{run_end[i - 1] + 1} (from 0
  for the first row) to \code{run_end[i]}, inclusive, and position
  \code{p} adds \code{weight[p + 1]} to \code{A[i, row_index[p + 1] + 1]}.
  A run is empty when \code{run_end[i]} is not past \code{run_end[i - 1]}
  (use \code{-1} for an empty first run); a falling \code{run_end} makes
  the next run reuse positions; a row number may repeat within a run, and
  its weights are then applied one by one, never added first.
  Only positions up to \code{max(run_end)} are reached: entries of
  \code{row_index} and \code{weight} past it are never read, nor checked.
  The list may have no other elements.
\item a sparse matrix of the \pkg{Matrix} package, of any storage, or of a
  class that extends one: its stored entries become the runs, row by row in
  column order, explicit zeros included. Symmetric and triangular matrices
  are expanded first; pattern and logical matrices have weight 1. The
  object must pass \code{validObject()}.
\item a base numeric or logical matrix, or a dense matrix of the
  \pkg{Matrix} package: every entry is used, zeros included, so that the
  result is \code{weights \%*\% x} with each product and sum rounded on its
  own.
\item an object made by \code{\link{row_runs}()} or by a constructor
  (\code{\link{filter_runs}()}, \code{\link{neighbour_runs}()} and others).
\item spdep's spatial weights list (class \code{"listw"}), its weights as
  they stand: see \code{\link{neighbour_runs}()}.
}
A weighting may know its rows: the row names of a matrix or \pkg{Matrix}
object (or its column names, when it has no row names), the \code{ids}
element of a list, the ids of a prepared object, a \code{listw}'s region
ids. When \code{x} names its rows too (its row names, a vector's names, a
data frame's row names unless they are automatic) and the two differ, the
call is refused, naming the first row that differs and showing how to put
\code{x} in the weighting's order:
\code{x[match(rownames(weights), rownames(x)), , drop = FALSE]}. Where the two
share no name at all (a data frame's own row names, \code{"1005"},
\ldots, against regions numbered \code{"1"}, \ldots), they are two naming
schemes whose order cannot be checked: the message says so, and offers to
drop the names of \code{x} (\code{rownames(x) <- NULL}) for rows known to
be in the weighting's order. Every fix a message shows is code that works
on the object at hand, and is also the \code{fix} field of the condition.
Ids compare exactly: numeric ids are written in full, so that
\code{1e15} and \code{1e15 + 1} are two ids. A data frame's automatic row
names are never ids. Rows in another order
than the weighting's are the commonest spatial and panel mistake, and the
result would look plausible. A data frame sorted by another column keeps
its row numbers, and is refused by a weighting whose ids are the numbers
of the rows in their first order. A matrix whose row and column names both
exist and differ is refused, since row and column \eqn{i} both stand for
row \eqn{i} of \code{x}: name them alike or drop one.
A weighting made by a constructor with \code{data} (or \code{ids} and
\code{data} in \code{\link{neighbour_runs}()}) knows its key columns:
a data frame \code{x} that holds columns of those names must hold the
same values in the same rows, or the call is refused, naming the first
row that differs and showing a fix that was tried on \code{x}; the key
columns come back untouched, and so do the grouping columns of a grouped
data frame (a grouped tibble's \code{groups}). A panel's weighting
refuses a data frame that holds none of its key columns, which cannot
show that its rows are the weighting's.
A \pkg{Matrix} object is converted on every call; to apply one weighting to
many matrices, prepare it once with \code{\link{row_runs}()} (on the world
one-degree neighbour matrix that ships with \pkg{Matrix}, the conversion and
its validity check make a call take about 2.1 times as long with 12 columns,
and 3.6 times with one). A \code{"listw"} is converted on every call too; see
\code{\link{neighbour_runs}()}.}

\item{transpose}{\code{FALSE} for \code{A \%*\% x}, \code{TRUE} for
\code{t(A) \%*\% x}.}
}
\value{
The result: \code{x} with its values replaced, as by
\code{x[] <- A \%*\% x}, so that it keeps every attribute of
\code{x} (\code{dim}, \code{dimnames}, its class and any other) except that its
values are doubles. Row \code{i} of the result still belongs to row
\code{i} of \code{A}, so the row names stay as they were. A 1-d array,
a 1-d \code{table} among them, comes back as a plain vector with its names;
a dense \pkg{Matrix} object as a base matrix; a \code{ts} keeps its class
and \code{tsp}.

A data frame comes back as the same class with the same names, row names
and attributes, as through \code{x[] <- lapply(x, f)}; each column keeps
its own attributes, and integer and logical columns come back double. A
data.table's key and indices (its \code{sorted} and
\code{index} attributes) are dropped: they describe the order of values that have
changed; where data.table is loaded, the copy is made a live data.table
again, so that the next \code{:=} neither warns nor copies. A data frame's
columns may be numeric vectors or 1-d arrays; key columns and grouping
columns may be of any type.
}
\details{
Element \code{[i, k]} of the result starts at \code{+0} and receives the
contributions of row \code{i}'s entries in order (gather), or of every entry
that names row \code{i}, in order of the source row and then of position
(scatter). An entry with weight zero is not skipped, so that it turns an
infinite or \code{NaN} element of \code{x} into \code{NaN}; a result is never
\code{-0}. Where two \code{NaN}s with different payloads meet, which payload
survives is up to the processor; a \code{NaN} remains a \code{NaN}, and an
\code{NA} that meets no other \code{NaN} remains \code{NA}.

The rows that a constructor leaves undefined (a single entry of weight
\code{NA}) come back as R's \code{NA_real_}, bit for bit: the product
\code{NA * x} would set its quiet bit, which \code{identical()} does not
see but \code{serialize()} and every hash of the result do. \code{NA} and
\code{NaN} of \code{x} itself follow the arithmetic.

Weights may be \code{NA}, \code{NaN} or infinite: they propagate as they
do in any product and sum, so that an infinite weight meeting a zero of
\code{x} gives \code{NaN}, and an \code{NA} or \code{NaN} weight makes
every element that its entry contributes to \code{NA} or \code{NaN}.

Every malformed argument is reported as an error of class
\code{tovrasek_error} that names the argument and the first offending
position, before the native routine runs, which checks nothing itself.
Whatever the form of \code{weights}, what the routine will read is checked
in the call that uses it, on the vectors that \code{.C()} will pass: their
storage modes, their lengths against the sizes passed with them, and their
values. For a prepared object that check is one pass over \code{run_end}
when it never falls (two otherwise) and a \code{min()} and a \code{max()}
over \code{row_index}. A sparse \code{x} with a dense \code{weights} is
reported as arguments given in the wrong order. \code{x} and each vector of
the runs are limited to \code{.Machine$integer.max} elements, the most that
\code{.C()} passes; lengths are checked before anything is converted.
}
\examples{
x <- matrix(c(10, 100, 1, 7), 2)
weights <- list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L),
                weight = c(2, 3, 5))
recombine_rows(x, weights)                    # rows 2 * x1 + 3 * x2, 5 * x1
recombine_rows(x, weights, transpose = TRUE)  # the transposed weighting

# The same weighting as a dense matrix
A <- rbind(c(2, 3), c(5, 0))
recombine_rows(x, A)                          # A \%*\% x

# A first-order difference as a Matrix sparse matrix
if (requireNamespace("Matrix", quietly = TRUE)) {
  n <- 5
  D <- Matrix::bandSparse(n, k = c(-1, 0), diagonals = list(rep(-1, n - 1), rep(1, n)))
  recombine_rows(cbind(1:5, (1:5)^2), D)
}

# A data frame: every column at once, returned as a data frame
df <- data.frame(y = c(1, 4, 9, 16, 25), x = 1:5)
recombine_rows(df, diff_runs(5))

# A weighting that knows its rows refuses data in another order
W <- rbind(a = c(0, 1, 0), b = c(0.5, 0, 0.5), c = c(0, 1, 0))
colnames(W) <- rownames(W)
v <- c(a = 1, b = 2, c = 4)
recombine_rows(v, W)
try(recombine_rows(rev(v), W))

# Mistakes are errors, never crashes
try(recombine_rows(x, list(run_end = c(1L, 2L), row_index = c(0L, 7L, 0L),
                           weight = c(2, 3, 5))))
try(recombine_rows(as.Date("2024-01-01") + c(0, 3, 7), diff_runs(3)))
}
\seealso{
\code{\link{row_runs}()} to convert a weighting once for many calls, and
\link{row_runs_methods} for a prepared weighting as a matrix
(\code{W \%*\% x}, \code{as(W, "CsparseMatrix")} and others).

Weightings in one line: \code{\link{filter_runs}()},
\code{\link{lag_runs}()}, \code{\link{diff_runs}()},
\code{\link{ar_runs}()} and \code{\link{neighbour_runs}()}.

Base R's \code{\link[stats]{filter}()} and \code{\link[base]{diff}()},
whose results the constructors reproduce bit for bit,
\code{\link[stats]{arima}()}, whose residuals \code{ar_runs()} gives, and the
\pkg{Matrix} package (\code{\link[Matrix]{sparseMatrix}()}), whose sparse
matrices \code{weights} may be.
}
