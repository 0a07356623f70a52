\name{row_runs_methods}
\alias{row_runs_methods}
\alias{dim.tovrasek_row_runs}
\alias{dimnames.tovrasek_row_runs}
\alias{t.tovrasek_row_runs}
\alias{as.list.tovrasek_row_runs}
\alias{as.matrix.tovrasek_row_runs}
\alias{[.tovrasek_row_runs}
\alias{[<-.tovrasek_row_runs}
\alias{\%*\%,tovrasek_row_runs,ANY-method}
\alias{\%*\%,tovrasek_row_runs,Matrix-method}
\alias{\%*\%,ANY,tovrasek_row_runs-method}
\alias{\%*\%,Matrix,tovrasek_row_runs-method}
\alias{\%*\%,tovrasek_row_runs,tovrasek_row_runs-method}
\alias{crossprod,tovrasek_row_runs,ANY-method}
\alias{crossprod,tovrasek_row_runs,Matrix-method}
\alias{crossprod,tovrasek_row_runs,missing-method}
\alias{crossprod,ANY,tovrasek_row_runs-method}
\alias{crossprod,Matrix,tovrasek_row_runs-method}
\alias{crossprod,tovrasek_row_runs,tovrasek_row_runs-method}
\alias{coerce,tovrasek_row_runs,CsparseMatrix-method}
\alias{coerce,tovrasek_row_runs,dgCMatrix-method}
\alias{coerce,tovrasek_row_runs,sparseMatrix-method}
\alias{coerce,tovrasek_row_runs,Matrix-method}
\alias{coerce,tovrasek_row_runs,RsparseMatrix-method}
\alias{coerce,tovrasek_row_runs,dgRMatrix-method}
\alias{coerce,tovrasek_row_runs,TsparseMatrix-method}
\alias{coerce,tovrasek_row_runs,dgTMatrix-method}
\alias{coerce,tovrasek_row_runs,matrix-method}
\alias{coerce,tovrasek_row_runs,dgeMatrix-method}
\alias{coerce,tovrasek_row_runs,denseMatrix-method}
\alias{tcrossprod,tovrasek_row_runs,ANY-method}
\alias{tcrossprod,tovrasek_row_runs,missing-method}
\alias{tcrossprod,ANY,tovrasek_row_runs-method}
\alias{tcrossprod,tovrasek_row_runs,tovrasek_row_runs-method}
\alias{dimnames<-.tovrasek_row_runs}
\alias{Ops.tovrasek_row_runs}
\alias{Math.tovrasek_row_runs}
\alias{Summary.tovrasek_row_runs}
\alias{image,tovrasek_row_runs-method}
\alias{tovrasek_row_runs-class}
\title{A prepared weighting as a matrix: size, ids, transpose, products,
conversions}
\description{
A prepared weighting, as made by \code{\link{row_runs}()} and the
constructors, is a square matrix \eqn{A} with \eqn{n} rows, and behaves as
a sparse matrix does: \code{dim()} gives its size, \code{dimnames()} its
row ids, \code{t()} the prepared transpose, \code{as.matrix()} and
\code{as(A, "CsparseMatrix")} the matrix itself, \code{A[i, j]} its
elements, \code{A \%*\% x} and \code{crossprod(A, x)} the products, and
\code{as.list()} its runs as a plain list, which \code{row_runs()} and
\code{\link{recombine_rows}()} take back.
}
\usage{
\method{dim}{tovrasek_row_runs}(x)

\method{dimnames}{tovrasek_row_runs}(x)

\method{dimnames}{tovrasek_row_runs}(x) <- value

\method{t}{tovrasek_row_runs}(x)

\method{as.list}{tovrasek_row_runs}(x, ...)

\method{as.matrix}{tovrasek_row_runs}(x, ...)

\method{[}{tovrasek_row_runs}(x, i, j, ..., drop = TRUE)

\S4method{\%*\%}{tovrasek_row_runs,ANY}(x, y)

\S4method{crossprod}{tovrasek_row_runs,ANY}(x, y = NULL, ...)

\S4method{tcrossprod}{tovrasek_row_runs,ANY}(x, y = NULL, ...)
}
\arguments{
\item{x}{A prepared weighting.}

\item{y}{The data: a numeric or logical matrix or vector, or a
\pkg{Matrix} object. The products also take the data first and the
weighting second (\code{y \%*\% A}, \code{crossprod(y, A)}).}

\item{i, j, drop}{Indices, by position or by id, and \code{drop}, as for a
sparse matrix of \pkg{Matrix}.}

\item{value}{For \code{dimnames<-}: \code{NULL}, or a list of row names
and column names, alike or one of them \code{NULL}.}

\item{...}{Ignored.}
}
\value{
\code{dim()}: \code{c(n, n)}, integers.

\code{dimnames()}: \code{list(ids, ids)} for a weighting with row ids,
\code{NULL} otherwise. Row \eqn{i} and column \eqn{i} both stand for row
\eqn{i} of the data, so one set of ids names both. \code{rownames()} and
\code{colnames()} follow. \code{dimnames(A) <- list(ids, ids)} (or
\code{rownames(A) <- ids}) gives the weighting those ids, and
\code{NULL} takes them away.

\code{t()}: the prepared transpose, with the same ids. Its
row \eqn{r} holds every entry of \eqn{A} that names row \eqn{r}, in ascending row of
\eqn{A} and then in position: the order in which scatter mode adds them.
Gathering with \code{t(A)} therefore gives the bits of scattering with
\code{A}. Scattering with \code{t(A)} gives \eqn{A x} summed in ascending
column order within each row, which agrees with gathering with \code{A} to
within rounding. The object is checked as \code{recombine_rows()} checks it.

\code{as.list()}: a list with \code{run_end}, \code{row_index} and
\code{weight}, 0-based, cut to the positions that the runs reach, and
\code{ids} when the weighting has them.

\code{as.matrix()}, \code{as(A, "matrix")}: the dense
\eqn{n \times n}{n x n} matrix, named by the ids. A row whose run repeats a row number has the sum
of their weights (summing with the matrix rounds once where the runs round
twice); a row marked \code{NA} by a constructor has an \code{NA} on its
diagonal. A weighting of more than \code{.Machine$integer.max} elements is
refused: convert it to a sparse matrix instead.

\code{as(A, "CsparseMatrix")}, and likewise \code{"RsparseMatrix"},
\code{"TsparseMatrix"}, \code{"sparseMatrix"}, \code{"Matrix"},
\code{"dgCMatrix"}, \code{"dgRMatrix"} and \code{"dgTMatrix"}: the same
matrix as a \pkg{Matrix} sparse matrix (repeated entries summed, stored
zeros kept), with the ids as its \code{Dimnames}. \code{A[i, j]} gives what
\code{as(A, "CsparseMatrix")[i, j]} gives; assigning into \code{A} is
refused, since a changed weighting is a new one: change the sparse matrix,
and prepare it with \code{row_runs()}.

\code{A \%*\% y}: \code{recombine_rows(y, A)}, exactly (gather), shaped as
base R shapes a product: a plain matrix (a vector \code{y} is one column)
whose row names are the weighting's ids and whose column names are
\code{y}'s. \code{crossprod(A, y)} is \eqn{A^T y}{t(A) y}, exactly: the
scatter, \code{recombine_rows(y, A, transpose = TRUE)}. With the data on
the left, \code{y \%*\% A} (a vector is a row) and
\code{crossprod(y, A)} scatter the transposed data, exactly. The data pass every check of
\code{recombine_rows()}, their row names against the weighting's ids
included. A sparse \code{y}, a product of two weightings and
\code{crossprod(A)} give \pkg{Matrix}'s sparse product of
\code{as(A, "CsparseMatrix")}, which is not computed by this package and
rounds as \pkg{Matrix} does.

\code{tcrossprod(A, y)} is \code{A \%*\% t(y)}, exactly; \code{tcrossprod(A)},
\code{tcrossprod(y, A)} and \code{tcrossprod(A, B)} are \pkg{Matrix}'s
sparse products. \code{as(A, "dgeMatrix")} and \code{as(A, "denseMatrix")}
give \code{as.matrix(A)} as a \pkg{Matrix} dense matrix. Arithmetic and
comparisons (\code{A + 1}, \code{-A}, \code{A == 0}) are refused: convert
to a sparse matrix first. A method that would build one value per entry
or per row (\code{t()}, \code{as()}, \code{A[i, j]}, \code{summary()})
counts them first, from the runs alone, and refuses past what the process
can allocate; \code{print()} and \code{str()} then say so rather than
describe the entries.

\code{image(A)}: \pkg{Matrix}'s picture of \code{as(A, "CsparseMatrix")}.

\pkg{Matrix} is imported for these methods: the coercions need its classes
when the package is built, and \code{crossprod()} and \code{image()} join
its generics, which the package exports, so that the methods are found
once either package is attached (through \code{tovrasek::} alone,
\code{crossprod()} is base R's, which knows no methods).
\code{Matrix::Matrix(A)} takes base matrices only; write
\code{as(A, "CsparseMatrix")}.
}
\examples{
A <- filter_runs(6, c(0.5, 0.3, 0.2), sides = 1, edge = "zero")
dim(A)
str(as.list(A))
x <- cbind(1:6, (1:6)^2)
identical(recombine_rows(x, t(A)), recombine_rows(x, A, transpose = TRUE))

# A sparse matrix among sparse matrices
identical(A \%*\% x, recombine_rows(x, A))
identical(crossprod(A, x), recombine_rows(x, A, transpose = TRUE))
as(A, "CsparseMatrix")
A[1:3, 1:3]
as.matrix(lag_runs(4, 1))
}
\seealso{
\code{\link{row_runs}()}, whose help page also describes
\code{print()}, \code{str()} and \code{summary()};
\code{\link{recombine_rows}()}; the constructors \code{\link{lag_runs}()},
\code{\link{diff_runs}()}, \code{\link{filter_runs}()},
\code{\link{ar_runs}()} and \code{\link{neighbour_runs}()}.
}
