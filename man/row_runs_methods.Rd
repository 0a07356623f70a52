\name{row_runs_methods}
\alias{row_runs_methods}
\alias{dim.tovrasek_row_runs}
\alias{t.tovrasek_row_runs}
\alias{as.list.tovrasek_row_runs}
\title{A prepared weighting as a matrix: its size, its transpose, its runs}
\description{
A prepared weighting, as made by \code{\link{row_runs}()} and the
constructors, is an \eqn{n \times n}{n x n} matrix \eqn{A}: \code{dim()}
gives its size, \code{t()} the prepared \eqn{A^T}{t(A)}, and
\code{as.list()} its runs as a plain list, which \code{row_runs()} and
\code{\link{recombine_rows}()} take back.
}
\usage{
\method{dim}{tovrasek_row_runs}(x)

\method{t}{tovrasek_row_runs}(x)

\method{as.list}{tovrasek_row_runs}(x, ...)
}
\arguments{
\item{x}{A prepared weighting.}

\item{...}{Ignored.}
}
\value{
\code{dim()}: \code{c(n, n)}, integers.

\code{t()}: the prepared transpose. Its row \eqn{r} holds every entry of
\eqn{A} that names row \eqn{r}, in ascending row of \eqn{A} and then in
position: the order in which scatter mode adds them. Gathering with
\code{t(A)} therefore gives the bits of scattering with \code{A}. Scattering
with \code{t(A)} gives \eqn{A x} summed in ascending column order within
each row, which agrees with gathering with \code{A} to within rounding.
The object is checked as \code{recombine_rows()} checks it.

\code{as.list()}: a list with \code{run_end}, \code{row_index} and
\code{weight}, 0-based, cut to the positions that the runs reach.
}
\examples{
A <- filter_runs(6, c(0.5, 0.3, 0.2), sides = 1, edge = "zero")
dim(A)
str(as.list(A))
x <- cbind(1:6, (1:6)^2)
identical(recombine_rows(x, t(A)), recombine_rows(x, A, transpose = TRUE))
}
\seealso{\code{\link{row_runs}()}, whose help page also describes
\code{print()}.}
