\name{lag_runs}
\alias{lag_runs}
\title{Lags and leads as a weighting, series by series}
\description{
The weighting whose row \eqn{t} is \code{x[t - k]}, within each series of a
panel.
}
\usage{
lag_runs(n, k = 1L, starts = 1L, edge = "NA")
}
\arguments{
\item{n}{The number of rows.}

\item{k}{The lag, a whole number; a negative \code{k} is a lead.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}.}

\item{edge}{\code{"NA"} for a single \code{NA} entry in each row whose lag
lies outside its series, \code{"zero"} for an empty run there.}
}
\value{
A prepared weighting of \code{n} rows, with one entry in every row.
}
\examples{
lag_runs(6, 2)
recombine_rows(1:6, lag_runs(6, 2))
recombine_rows(1:6, lag_runs(6, -1, starts = c(1, 4)))
recombine_rows(1:6, lag_runs(6, 1, edge = "zero"))
}
\seealso{\code{\link{diff_runs}()}, \code{\link{filter_runs}()}.}
