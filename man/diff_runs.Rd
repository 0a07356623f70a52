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
diff_runs(n, lag = 1L, differences = 1L, starts = 1L, edge = "NA",
          by = NULL, time = NULL,
          data = NULL, unit = NULL)
}
\arguments{
\item{n}{The number of rows. May be left out when \code{by} or \code{time}
is given.}

\item{lag}{The lag, a whole number from 1.}

\item{differences}{The order of the difference, a whole number from 1 to
56; see Details.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}.}

\item{edge}{\code{"NA"} for a single \code{NA} entry in each undefined row
(the first \code{lag * differences} of each series, and, given
\code{time}, each row that reaches a missing period), \code{"zero"} for an
empty run there.}

\item{by}{Instead of \code{starts}, the series of each row: a factor, a
character or an integer vector with one value per row, such as
\code{df$id}. The rows of a series must be together; see
\code{\link{filter_runs}()}.}

\item{time}{\code{NULL} to difference by rows, or the period of each row:
whole numbers or a \code{Date} per row, such as \code{df$year}, rising
within each series. Row \eqn{i} then takes the rows of its series at
\code{time[i] - j * lag}, and is undefined where one of those periods is
missing, as \code{diff()} of the series spread over every period is
\code{NA} there.}

\item{data}{A data frame holding the key columns, given by name in
\code{by} and \code{time}: \code{lag_runs(by = "id", time = "year", data = df)}.
The weighting records them, and \code{\link{recombine_rows}()} checks a
data frame's key columns against them; see \code{\link{filter_runs}()}.}

\item{unit}{For a \code{Date} or \code{POSIXct} \code{time}, the length of a
period: \code{"day"}, \code{"week"} (from Monday), \code{"month"},
\code{"quarter"} or \code{"year"}; see \code{\link{filter_runs}()}.}
}
\value{
A prepared weighting of \code{n} rows. With \eqn{d} = \code{differences},
row \eqn{t} is
\eqn{\sum_{j=0}^{d} (-1)^j \binom{d}{j} x_{t - j \cdot lag}}{sum over j = 0 ... d of (-1)^j choose(d, j) x[t - j * lag]}, summed from
the term of \eqn{j = 0} up, in one pass.
}
\details{
For \eqn{d = 1} a row is \code{x[t] * 1 + x[t - lag] * -1}, the same bits as
\code{x[t] - x[t - lag]} (a \eqn{-0} comes out \eqn{+0}). For
\eqn{d > 1} \code{diff()} differences its differences again, rounding after each, where
the weighting rounds each product and each partial sum of its one pass: the
two agree to the bit where every value and partial sum is a whole number
below \eqn{2^{53}}{2^53} (a series of small whole numbers, for the lower
orders), and to within rounding otherwise.

The binomial coefficients are whole numbers in double precision up to
\eqn{d = 56} (\code{choose(56, 28)} is about \eqn{7.6 \times 10^{15}}{7.6e15}),
and up to there a constant series differences to exact zeros. A larger
\code{differences} is refused: its coefficients could not be held exactly
and the one pass would cancel wrongly. Apply \code{diff_runs(n, lag)}
\eqn{d} times instead, which is what \code{diff()} does, and its bits.
}
\section{Across platforms}{
The weights and what \code{\link{recombine_rows}()} makes of them are the
same bits on every platform: measured on x86-64 with and without AVX2 and
on aarch64 (Debian's R for arm64, under emulation), and for the routine
alone on 64-bit Windows. No weight goes through a sum or a product that
accumulates in \code{long double}, whose width differs from one platform
to another. R's own compiled code, and other packages', may differ: on
aarch64 it is built with fused multiply-adds, and \code{stats::filter()}
there differs from its x86-64 result in the last bit of many values. So
where this page says that a result is another function's to the bit, that
holds on x86-64; on aarch64 the result is still the x86-64 one.
}

\examples{
# A panel as a data frame: the change since the year before, NA after a gap
df <- data.frame(id = c("a", "a", "a", "b", "b", "b"),
                 year = c(2001, 2002, 2003, 2001, 2003, 2004),
                 y = c(1, 2, 4, 10, 30, 70))
recombine_rows(df, diff_runs(by = "id", time = "year", data = df))

x <- log(as.vector(AirPassengers))
n <- length(x)
d12 <- recombine_rows(x, diff_runs(n, lag = 12))
identical(d12[-(1:12)], diff(x, lag = 12))

# Seasonal differences of two series at once, and of a panel of two
# halves: each half loses its own first 12 rows
both <- recombine_rows(cbind(a = x, b = rev(x)), diff_runs(n, lag = 12, starts = c(1, 73)))
colSums(is.na(both))

# Second differences
recombine_rows((1:6)^2, diff_runs(6, differences = 2))
}
\seealso{
\code{\link{lag_runs}()}, \code{\link{filter_runs}()} and
\code{\link{ar_runs}()}, the other weightings of series, and
\code{\link{neighbour_runs}()}, the spatial one;
\code{\link{recombine_rows}()}, which applies them, and
\code{\link{row_runs}()}, which prepares a weighting of your own;
\link{row_runs_methods} for a prepared weighting as a sparse matrix
(\code{W \%*\% x}, \code{as(W, "CsparseMatrix")} and others);
\code{\link[base]{diff}()}, whose bits it gives.
}
