\name{filter_runs}
\alias{filter_runs}
\title{A convolution filter as a weighting, series by series}
\description{
The weighting whose rows are the moving sums of
\code{stats::filter(method = "convolution")}: on the rows where the filter
is defined the result is \code{identical()} to \code{stats::filter()}'s, for
one series or for a panel of series stacked one after another.
}
\usage{
filter_runs(n, filter, sides = 2L, starts = 1L, edge = "NA")
}
\arguments{
\item{n}{The number of rows of the series (of all of them, for a panel).}

\item{filter}{The filter coefficients, finite, in the order of
\code{stats::filter()}: \code{filter[1]} weighs the most recent row.}

\item{sides}{\code{1} for a filter of past values only, \code{2} for one
centred on the row (the later side longer when its length is even), as in
\code{stats::filter()}.}

\item{starts}{The first row of each series, 1-based and rising (the first
row always starts one), or a logical vector of length \code{n} that is
\code{TRUE} at each series' first row. No row reaches across a series
boundary.}

\item{edge}{What an undefined row holds: \code{"NA"} (the default), a single
entry of weight \code{NA} on the row itself, so that it comes out \code{NA}
like \code{stats::filter()}'s edges; or \code{"zero"}, an empty run, so that
it comes out \code{+0}. Take \code{"zero"} where the weighting is applied
transposed, since an \code{NA} weight makes every row it is scattered into
\code{NA}.}
}
\value{
A prepared weighting, as made by \code{\link{row_runs}()}, of \code{n}
rows. With \eqn{p} = \code{length(filter)} and offset \eqn{o = 0} for
\code{sides = 1} and \eqn{o = } \code{p \%/\% 2} for \code{sides = 2}, row
\eqn{i} is
\code{filter[1] * x[i + o] + filter[2] * x[i + o - 1] + ... + filter[p] * x[i + o - p + 1]},
summed in that order from \code{+0}, which is the order in which
\code{stats::filter()} sums; it is undefined where one of those rows lies
outside the series of row \eqn{i}.
}
\details{
\code{stats::filter()} makes an output \code{NA} where one of its inputs is
\code{NA} or \code{NaN}; \code{\link{recombine_rows}()} makes it \code{NA}
or \code{NaN}. A sum that is \eqn{-0} comes out \eqn{+0}, which
\code{identical()} does not tell apart.
}
\examples{
x <- as.vector(LakeHuron)
n <- length(x)
ma <- filter_runs(n, rep(1 / 5, 5))
ma
identical(recombine_rows(x, ma), as.vector(stats::filter(x, rep(1 / 5, 5))))

# A one-sided filter on a panel of two series, each filtered on its own
panel <- c(x, rev(x))
w <- filter_runs(2 * n, c(0.5, 0.3, 0.2), sides = 1, starts = c(1, n + 1))
recombine_rows(panel, w)[n + -1:4]

# Many columns at once
recombine_rows(cbind(a = 1:6, b = (1:6)^2), filter_runs(6, c(1, 1)))
}
\seealso{\code{\link{lag_runs}()}, \code{\link{diff_runs}()}, \code{\link{ar_runs}()};
\code{\link{row_runs_methods}} for what a prepared weighting can do.}
