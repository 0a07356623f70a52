\name{lag_runs}
\alias{lag_runs}
\title{Lags and leads as a weighting, series by series}
\description{
The weighting whose row \eqn{t} is \code{x[t - k]}, within each series of a
panel: \code{k = 1} is the previous row (or, given \code{time}, the
previous period), as \code{dplyr::lag(x, n = 1)} and
\code{data.table::shift(x, n = 1)} have it. That is the opposite sign of
\code{stats::lag(x, k = 1)}, which shifts a time series back so that its
value at time \eqn{t} is the one at \eqn{t + 1}.
}
\usage{
lag_runs(n, k = 1L, starts = 1L, edge = "NA", by = NULL, time = NULL,
         data = NULL, unit = NULL)
}
\arguments{
\item{n}{The number of rows. May be left out when \code{by} or \code{time}
is given.}

\item{k}{The lag, a whole number; a negative \code{k} is a lead.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}.}

\item{edge}{\code{"NA"} for a single \code{NA} entry in each row whose lag
lies outside its series (or at a period the series lacks), \code{"zero"} for
an empty run there.}

\item{by}{Instead of \code{starts}, the series of each row: a factor, a
character or an integer vector with one value per row, such as
\code{df$id}. The rows of a series must be together; see
\code{\link{filter_runs}()}.}

\item{time}{\code{NULL} to lag by rows, or the period of each row: whole
numbers or a \code{Date} per row, such as \code{df$year}, rising within
each series. The lag of row \eqn{i} is then the row of the same series whose
time is \code{time[i] - k}, and the row is undefined where the series has
no such period, as a lag of \pkg{plm} is \code{NA} across a gap.}

\item{data}{A data frame holding the key columns, given by name in
\code{by} and \code{time}: \code{lag_runs(by = "id", time = "year", data = df)}.
The weighting records them, and \code{\link{recombine_rows}()} checks a
data frame's key columns against them; see \code{\link{filter_runs}()}.}

\item{unit}{For a \code{Date} or \code{POSIXct} \code{time}, the length of a
period: \code{"day"}, \code{"week"} (from Monday), \code{"month"},
\code{"quarter"} or \code{"year"}; see \code{\link{filter_runs}()}.}
}
\value{
A prepared weighting of \code{n} rows, with one entry in every row (or none,
under \code{edge = "zero"}, where the lag is undefined).
}
\details{
Lags by rows are what \code{dplyr::lag()} gives on data grouped by id and
ordered by time, and what \code{data.table::shift(by = id)} gives; lags by
\code{time} are what \pkg{plm}'s \code{lag()} gives on a panel with gaps.
Each entry has weight 1, so a defined row is \code{x[t - k]} to the bit.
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
# A panel as a data frame: two series, and a gap in the second
df <- data.frame(id = c("a", "a", "a", "b", "b", "b"),
                 year = c(2001, 2002, 2003, 2001, 2003, 2004),
                 y = c(1, 2, 3, 10, 30, 40))
recombine_rows(df, lag_runs(by = "id", time = "year", data = df))   # by period
recombine_rows(df[c("id", "y")], lag_runs(by = "id", data = df))    # by row
recombine_rows(df$y, lag_runs(by = df$id, time = df$year))          # from vectors

# The same rows in another order are refused, with the fix
shuffled <- df[c(4, 1, 5, 2, 6, 3), ]
try(recombine_rows(shuffled, lag_runs(by = "id", time = "year", data = df)))

# Quarters as zoo's yearqtr (year + (quarter - 1) / 4), without zoo
q <- structure(c(2019.75, 2020, 2020.5), class = "yearqtr")
recombine_rows(c(1, 2, 3), lag_runs(time = q))   # NA 1 NA: 2020 Q2 is missing

lag_runs(6, 2)
recombine_rows(1:6, lag_runs(6, 2))
recombine_rows(1:6, lag_runs(6, -1, starts = c(1, 4)))
recombine_rows(1:6, lag_runs(6, 1, edge = "zero"))
}
\seealso{
\code{\link{diff_runs}()}, \code{\link{filter_runs}()} and
\code{\link{ar_runs}()}, the other weightings of series, and
\code{\link{neighbour_runs}()}, the spatial one;
\code{\link{recombine_rows}()}, which applies them, and
\code{\link{row_runs}()}, which prepares a weighting of your own;
\link{row_runs_methods} for a prepared weighting as a sparse matrix
(\code{W \%*\% x}, \code{as(W, "CsparseMatrix")} and others);
\code{\link[stats]{lag}()}, whose \code{k} has the opposite sign;
\code{dplyr::lag()} and \code{data.table::shift()}, which it agrees with.
}
