\name{row_runs}
\alias{row_runs}
\alias{print.tovrasek_row_runs}
\title{Prepare a weighting matrix for many calls}
\description{
Converts \code{weights} once into the runs that the native routine reads, so
that applying the same weighting to many matrices costs no conversion.
\code{\link{recombine_rows}()} still checks the runs on every call, with
three or four vectorised passes, since an object can be edited after it was
made.
}
\usage{
row_runs(weights)

\method{print}{tovrasek_row_runs}(x, ...)
}
\arguments{
\item{weights}{A weighting matrix in any of the forms that
\code{\link{recombine_rows}()} takes. For a list, the length of
\code{run_end} gives the number of rows.}

\item{x}{An object made by \code{row_runs()}.}

\item{...}{Ignored.}
}
\value{
An object of class \code{tovrasek_row_runs}: a locked environment that holds
the checked runs, cut to the positions that they reach. \code{print()} shows
its size, its number of entries and how many rows are empty (they come out
\code{+0}) or hold an \code{NA} weight (they come out \code{NA}). Given such an object, \code{row_runs()}
checks it and returns a fresh one.
}
\examples{
runs <- row_runs(rbind(c(2, 3), c(5, 0)))
runs
x <- matrix(c(10, 100, 1, 7), 2)
recombine_rows(x, runs)
recombine_rows(x, runs, transpose = TRUE)

# The size must fit
try(recombine_rows(1:3, runs))
}
