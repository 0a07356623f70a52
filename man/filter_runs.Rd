\name{filter_runs}
\alias{filter_runs}
\title{A convolution filter as a weighting, series by series}
\description{
The weighting whose rows are the moving sums of
\code{stats::filter(method = "convolution")}: on the rows where the filter
is defined the result is \code{identical()} to \code{stats::filter()}'s, for
one series or for a panel of series stacked one after another, by rows or
by period.
}
\usage{
filter_runs(n, filter, sides = 2L, starts = 1L, edge = "NA",
            by = NULL, time = NULL, data = NULL, unit = NULL)
}
\arguments{
\item{n}{The number of rows of the series (of all of them, for a panel).
May be left out when \code{by} or \code{time} is given.}

\item{filter}{The filter coefficients, finite, in the order of
\code{stats::filter()}: \code{filter[1]} weighs the most recent row. A
\code{ts} is taken as its vector.}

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

\item{by}{Instead of \code{starts}, the series of each row: with
\code{data}, the names of its key columns (\code{by = "id"}, or
\code{by = c("country", "firm")} for a series per combination); else a
factor, a character or an integer vector with one value per row, such as
\code{df$id}. The rows of each series must be together, in time order: a
series whose rows are apart is an error that names it and its rows, with
the fix, \code{df[order(df$id, df$time), ]}.}

\item{time}{\code{NULL} to reach by rows, or the period of each row (with
\code{data}, the name of its column): whole numbers of periods, such as
\code{df$year}; a \code{Date} or \code{POSIXct} with \code{unit}; or zoo's
\code{yearmon} or \code{yearqtr}, which count months and quarters; rising within
each series (a repeated or falling time is an error that names the series
and the rows). A row is then defined only where its series has every
period that the filter reaches, as \code{stats::filter()} gives \code{NA}
where the series, spread over every period, has a gap.}

\item{data}{A data frame holding the key columns, given by name in
\code{by} and \code{time}: \code{lag_runs(by = "id", time = "year", data = df)}.
The weighting records them, and \code{\link{recombine_rows}()} checks a
data frame's key columns against them. Key columns, and the grouping columns of a grouped
data frame, come back from it untouched; see Keys below.}

\item{unit}{For a \code{Date} or \code{POSIXct} \code{time}, the length of a
period: \code{"day"}, \code{"week"} (from Monday), \code{"month"},
\code{"quarter"} or \code{"year"}. It is required: without it the
constructor refuses, saying the spacing it sees (\dQuote{the times are
whole months apart: give \code{unit = "month"}}), since a monthly panel
read in days has no row one day before another and every lag would be
\code{NA}. Periods are counted on the calendar, as integers
(\code{year * 12 + month} for months), in the time zone of a
\code{POSIXct}, whose times must all fall at the same time of day. A
\code{yearmon} or \code{yearqtr} (zoo's, recognised by its class; zoo is not
needed) counts months or quarters by itself and takes no \code{unit}.}
}
\value{
A prepared weighting, as made by \code{\link{row_runs}()}, of
\code{n} rows. With \eqn{p} = \code{length(filter)} and the offset
\eqn{o = 0} for \code{sides = 1},
\eqn{o = \lfloor p / 2 \rfloor}{o = p \%/\% 2} for \code{sides = 2}, row
\eqn{i} is
\code{filter[1] * x[i + o] + filter[2] * x[i + o - 1] + ... + filter[p] * x[i + o - p + 1]},
summed in that order from \code{+0}, which is the order in which
\code{stats::filter()} sums; it is undefined where one of those rows lies
outside the series of row \eqn{i}.
}
\section{Keys}{
Built with \code{data}, a weighting records its key columns, names and
values (built from vectors written as \code{df$id} or \code{df[["id"]]},
under those names). \code{\link{recombine_rows}()} given a data frame that
holds columns of those names checks that they hold the same values in the
same rows, and refuses it otherwise, naming the first row that differs and
showing a fix that was tried on it (\code{x[order(x$id, x$year), , drop = FALSE]}, or a
\code{match()} of the keys); a data frame that holds none of them is
refused, since it cannot show that its rows are the weighting's. The key
columns come back untouched, and the other numeric columns are recombined.
A vector or matrix carries no keys and is not checked.
}
\details{
The rows that the weighting leaves undefined (\code{edge = "NA"}) come
back as R's \code{NA_real_}, bit for bit, as \code{stats::filter()},
dplyr and data.table write them, so that \code{serialize()} of a result
equals theirs; \code{NA} and \code{NaN} of \code{x} itself go through the
arithmetic.

\code{stats::filter()} makes an output \code{NA} where one of its inputs is
\code{NA} or \code{NaN}; \code{\link{recombine_rows}()} makes it \code{NA}
or \code{NaN}. A sum that is \eqn{-0} comes out \eqn{+0}, which
\code{identical()} does not tell apart.

The entries are counted from the lengths of the series before any is made:
a weighting of more entries than \code{.C()} can pass is refused at once,
and a filter longer than every series gives undefined rows without its
coefficients being expanded.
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
# A panel as a data frame, with a gap in the second series: the centred
# moving average is NA where a period is missing
df <- data.frame(id = rep(c("a", "b"), c(5, 5)),
                 year = c(2001:2005, 2001, 2002, 2004, 2005, 2006),
                 y = c(1, 4, 2, 8, 5, 3, 6, 9, 7, 1))
ma3 <- filter_runs(filter = rep(1 / 3, 3), by = "id", time = "year", data = df)
recombine_rows(df, ma3)   # id and year untouched, y filtered

# The same from vectors
recombine_rows(df$y, filter_runs(filter = rep(1 / 3, 3), by = df$id, time = df$year))

# Monthly dates need their unit
m <- data.frame(firm = rep(1:2, each = 3), y = 1:6,
                month = as.Date(c("2020-01-01", "2020-02-01", "2020-03-01",
                                  "2020-01-01", "2020-03-01", "2020-04-01")))
recombine_rows(m, filter_runs(filter = c(0.5, 0.5), sides = 1, by = "firm",
                              time = "month", unit = "month", data = m))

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
\seealso{
\code{\link{lag_runs}()}, \code{\link{diff_runs}()} and
\code{\link{ar_runs}()}, the other weightings of series, and
\code{\link{neighbour_runs}()}, the spatial one;
\code{\link{recombine_rows}()}, which applies them, and
\code{\link{row_runs}()}, which prepares a weighting of your own;
\link{row_runs_methods} for a prepared weighting as a sparse matrix
(\code{W \%*\% x}, \code{as(W, "CsparseMatrix")} and others);
\code{\link[stats]{filter}()}, whose bits it gives.
}
