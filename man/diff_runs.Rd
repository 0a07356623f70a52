\name{diff_runs}
\alias{diff_runs}
\title{Lagged differences as a weighting, series by series}
\description{
The weighting of \code{diff()}, keeping the length of the series: row
\eqn{t} is the difference of order \code{differences} at lag \code{lag},
and the rows for which \code{diff()} has no value are undefined. With
\code{differences = 1} the defined rows are \code{identical()} to
\code{diff()}'s values.
}
\usage{
diff_runs(n, lag = 1L, differences = 1L, starts = 1L, edge = "NA")
}
\arguments{
\item{n}{The number of rows.}

\item{lag}{The lag, a whole number from 1.}

\item{differences}{The order of the difference, a whole number from 1.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}.}

\item{edge}{\code{"NA"} for a single \code{NA} entry in each undefined row
(the first \code{lag * differences} of each series), \code{"zero"} for an
empty run there.}
}
\value{
A prepared weighting of \code{n} rows. With \eqn{d} = \code{differences},
row \eqn{t} is
\eqn{\sum_{j=0}^{d} (-1)^j \binom{d}{j} x_{t - j \cdot lag}}{sum over j = 0 ... d of (-1)^j choose(d, j) x[t - j * lag]},
summed from \eqn{j = 0} up. For \eqn{d = 1} that is
\code{x[t] * 1 + x[t - lag] * -1}, the same bits as \code{x[t] - x[t - lag]}
(a \eqn{-0} comes out \eqn{+0}). For \eqn{d > 1} \code{diff()} differences
its differences again, which rounds otherwise: the values agree to within
rounding.
}
\examples{
x <- log(as.vector(AirPassengers))
n <- length(x)
d12 <- recombine_rows(x, diff_runs(n, lag = 12))
identical(d12[-(1:12)], diff(x, lag = 12))

# Seasonal and first differences of one series and of a panel of two
both <- recombine_rows(cbind(a = x, b = rev(x)), diff_runs(n, lag = 12, starts = c(1, 73)))
colSums(is.na(both))

# Second differences
recombine_rows((1:6)^2, diff_runs(6, differences = 2))
}
\seealso{\code{\link{lag_runs}()}, \code{\link{filter_runs}()}.}
