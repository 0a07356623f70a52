\name{ar_runs}
\alias{ar_runs}
\title{The whitening transform of AR(p) errors}
\description{
The weighting that turns a series with stationary AR(\eqn{p}) errors into
one with uncorrelated errors of equal variance: generalised least squares
fits an ordinary regression to the whitened response and design. Applied
to a series centred on its mean it gives the residuals of
\code{stats::arima()} fitted with the same coefficients (\code{all.equal()});
for \eqn{p = 1} it is the Prais–Winsten transform, and with
\code{exact = FALSE} the Cochrane–Orcutt one.
}
\usage{
ar_runs(n, ar, starts = 1L, exact = TRUE, by = NULL, time = NULL,
        data = NULL, unit = NULL)
}
\arguments{
\item{n}{The number of rows. May be left out when \code{by} or \code{time}
is given.}

\item{ar}{The autoregressive coefficients, finite, as a numeric vector
\eqn{\phi_1, \ldots, \phi_p}{phi[1], ..., phi[p]}, at least one and no
more than \code{n}, or a fit whose coefficients they are: an
\code{"Arima"} fit of \code{stats::arima()} with \code{order = c(p, 0, 0)},
\eqn{p \ge 1}, and no seasonal part, or an \code{"ar"} fit of
\code{stats::ar()} of one series, by any method (\code{method = "ols"}
included, whose coefficients are a \eqn{p \times 1 \times 1}{p x 1 x 1}
array). A named vector must name them \code{ar1}, \code{ar2}, \ldots in
order, as \code{coef()} of an \code{arima()} fit does: the coefficients of
a fit with an intercept or regressors are refused whole, since the
intercept would be taken for one more lag; take
\code{coef(fit)[grep("^ar[0-9]+$", names(coef(fit)))]}, or pass the fit.
The coefficients of an \code{lm()} fit of a series on its lags are passed
unnamed, lag 1 first (\code{unname(coef(fit)[c("e1", "e2")])} for lags
named so). A fit with MA, seasonal or differencing terms is refused,
naming them; so is a fit of order 0, which has nothing to whiten, and an
object of class \code{"Arima"} or \code{"ar"} whose parts are not as
those functions make them.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}. Each series is whitened on its own.}

\item{exact}{\code{TRUE} for the exact first \eqn{p} rows of each series,
\code{FALSE} for \code{NA} rows there (rows that \code{lm()} then drops).}

\item{by}{Instead of \code{starts}, the series of each row: a factor, a
character or an integer vector with one value per row, such as
\code{df$id}. The rows of a series must be together; see
\code{\link{filter_runs}()}.}

\item{time}{\code{NULL}, or the period of each row (whole numbers or a
\code{Date}), rising within each series. The whitening takes the rows of a
series to be consecutive periods, so \code{time} is checked for that: a
gap inside a series is an error that names the series and the rows. Give
it to have the periods checked; the weighting is the same as without.}

\item{data}{A data frame holding the key columns, given by name in
\code{by} and \code{time}: \code{lag_runs(by = "id", time = "year", data = df)}.
The weighting records them, and \code{\link{recombine_rows}()} checks a
data frame's key columns against them; see \code{\link{filter_runs}()}.}

\item{unit}{For a \code{Date} or \code{POSIXct} \code{time}, the length of a
period: \code{"day"}, \code{"week"} (from Monday), \code{"month"},
\code{"quarter"} or \code{"year"}; see \code{\link{filter_runs}()}.}
}
\value{
A prepared weighting of \code{n} rows. Row \eqn{t > p} of a series is
\code{x[t] - ar[1] * x[t - 1] - ... - ar[p] * x[t - p]}, as the entries
\code{x[t] * 1 + x[t - 1] * -ar[1] + ...} in that order. Row
\eqn{t \le p} (with \code{exact = TRUE}) is the standardised error of the best linear
prediction of \code{x[t]} from \code{x[1]}, \ldots, \code{x[t - 1]} of the
same series: it uses those rows only, and it is scaled so that its
variance is that of the innovations, like every later row. For
\eqn{p = 1} the first row is \eqn{\sqrt{1 - \phi^2}}{sqrt(1 - phi^2)} times
\code{x[1]}, computed as the details say. A series shorter than
\eqn{p} has only its first rows.
}
\details{
The weighting whitens the errors of a series with mean zero: apply it to a
series centred on the fit's intercept (\code{x - coef(fit)[["intercept"]]}
for an \code{"Arima"} fit, \code{x - fit$x.mean} for an \code{"ar"} one
fitted by Yule--Walker, Burg or maximum likelihood), or, in a regression,
to the response and to a design that holds the intercept as a column, as
the examples do. An \code{ar(method = "ols")} fit models
\code{x - x.mean} with an intercept \code{x.intercept} of its own: centre
on the mean of the fitted process,
\code{x - (fit$x.mean + fit$x.intercept / (1 - sum(fit$ar)))}, and the rows
after the first \eqn{p} are the fit's \code{resid}.

The prediction coefficients and error variances of the first rows come from
the Durbin–Levinson recursion run downwards from \code{ar}: the
order-\eqn{k} predictor is obtained from the order-\eqn{k + 1} one through the partial
autocorrelation \eqn{\kappa_{k+1}}{kappa[k + 1]}, and the prediction error
variance grows by \eqn{1 / (1 - \kappa^2)}{1 / (1 - kappa^2)} at each step
down. The process is stationary exactly when every
\eqn{|\kappa_k| < 1}{|kappa[k]| < 1}; with \code{exact = TRUE} a
non-stationary \code{ar} is an error that names the partial autocorrelation
at fault, as is one so close to the boundary that the first rows leave
double precision. With \code{exact = FALSE} no stationarity is needed.

The arithmetic is the same on every machine. Each
\eqn{1 - \kappa^2}{1 - kappa^2} is the exact value correctly rounded
(\eqn{\kappa^2}{kappa^2} split exactly into two doubles by Dekker's
product, then one rounding), which near a unit root is far more accurate
than \code{1 - kappa^2} (thousands of units in the last place at
\eqn{\phi = 0.999992}{phi = 0.999992}) or \code{(1 - kappa) * (1 + kappa)};
the recursion divides by it. The scale of row \eqn{k + 1} is
\code{sqrt()} of the product of
\eqn{1 - \kappa_{k+1}^2, \ldots, 1 - \kappa_p^2}{1 - kappa[k + 1]^2, ..., 1 - kappa[p]^2}
correctly rounded, computed with error-free transformations in double
precision, not by \code{cumprod()}, whose long double accumulator has
another width on another platform (80 bits on x86-64 Linux and Windows, 64
on macOS for arm64, 128 on aarch64 Linux). Every other step of the
recursion and every weight, \code{c(1, -phi) * scale}, is a plain double
operation in a fixed order, rounded by itself. The first row of AR(1) is
thus \code{sqrt()} of the correctly rounded \eqn{1 - \phi^2}{1 - phi^2}.

Only the first rows that the series use are built (no more than the
longest series), and the entries are counted before any is made; the
recursion itself runs over all \eqn{p} orders, which takes time in the
square of \eqn{p} (about 3 seconds for \eqn{p = 20000}).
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
# A panel as a data frame: whiten y within each region, years in order
df <- data.frame(id = rep(c("north", "south"), each = 6), year = rep(2001:2006, 2),
                 y = c(1.0, 1.4, 1.1, 1.9, 2.2, 2.0, 0.3, 0.1, 0.6, 0.4, 0.9, 0.7))
W <- ar_runs(ar = 0.5, by = "id", time = "year", data = df)
recombine_rows(transform(df, y = y - mean(y)), W)

# GLS with AR(2) errors on a panel of two series
set.seed(1)
n <- 120
x <- rnorm(n)
e <- c(arima.sim(list(ar = c(0.6, 0.2)), 60), arima.sim(list(ar = c(0.6, 0.2)), 60))
y <- 1 + 2 * x + e
W <- ar_runs(n, c(0.6, 0.2), starts = c(1, 61))
W
white <- recombine_rows(cbind(y = y, one = 1, x = x), W)
coef(lm(y ~ 0 + one + x, data = as.data.frame(white)))

# The residuals of an arima() fit, from the fit itself: the series
# centred on the fit's intercept
z <- as.vector(LakeHuron)
fit <- arima(z, order = c(2, 0, 0))
all.equal(recombine_rows(z - coef(fit)[["intercept"]], ar_runs(length(z), fit)),
          as.vector(residuals(fit)), tolerance = 1e-6)

# The coefficients with the intercept would be AR(3): refused
try(ar_runs(length(z), coef(fit)))

# Prais–Winsten's first row
recombine_rows(c(1, 2, 3), ar_runs(3, 0.6))[1] == sqrt(1 - 0.6^2)

# An ar.ols() fit, centred on the mean of the fitted process
ols <- ar(z, method = "ols", order.max = 2, aic = FALSE)
m <- ols$x.mean + ols$x.intercept / (1 - sum(ols$ar))
all.equal(recombine_rows(z - m, ar_runs(length(z), ols))[-(1:2)],
          as.vector(ols$resid)[-(1:2)])

# Not stationary
try(ar_runs(10, c(0.5, 0.6)))
}
\seealso{
\code{\link{lag_runs}()}, \code{\link{diff_runs}()} and
\code{\link{filter_runs}()}, the other weightings of series, and
\code{\link{neighbour_runs}()}, the spatial one;
\code{\link{recombine_rows}()}, which applies them, and
\code{\link{row_runs}()}, which prepares a weighting of your own;
\link{row_runs_methods} for a prepared weighting as a sparse matrix
(\code{W \%*\% x}, \code{as(W, "CsparseMatrix")} and others);
\code{\link[stats]{arima}()} and \code{\link[stats]{ar}()}, whose fits it
takes and whose residuals it gives.
}
