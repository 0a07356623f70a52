\name{ar_runs}
\alias{ar_runs}
\title{The whitening transform of AR(p) errors}
\description{
The weighting that turns a series with stationary AR(\eqn{p}) errors into
one with uncorrelated errors of equal variance: generalised least squares
fits an ordinary regression to the whitened response and design. Applied
to a demeaned series it gives the residuals of \code{stats::arima()} fitted
with the same coefficients fixed (\code{all.equal()}); for \eqn{p = 1} it is
the Prais--Winsten transform, and with \code{exact = FALSE} the
Cochrane--Orcutt one.
}
\usage{
ar_runs(n, ar, starts = 1L, exact = TRUE)
}
\arguments{
\item{n}{The number of rows.}

\item{ar}{The autoregressive coefficients \eqn{\phi_1, \ldots, \phi_p}{phi[1], ..., phi[p]},
finite; \code{numeric()} gives the identity.}

\item{starts}{The first row of each series, 1-based and rising, or a
logical vector of length \code{n} that is \code{TRUE} at each series' first
row; see \code{\link{filter_runs}()}. Each series is whitened on its own.}

\item{exact}{\code{TRUE} for the exact first \eqn{p} rows of each series,
\code{FALSE} for \code{NA} rows there (rows that \code{lm()} then drops).}
}
\value{
A prepared weighting of \code{n} rows. Row \eqn{t > p} of a series is
\code{x[t] - ar[1] * x[t - 1] - ... - ar[p] * x[t - p]}, as the entries
\code{x[t] * 1 + x[t - 1] * -ar[1] + ...} in that order. Row \eqn{t \le p}
(with \code{exact = TRUE}) is the standardised error of the best linear
prediction of \code{x[t]} from \code{x[1]}, \ldots, \code{x[t - 1]} of the
same series: it uses those rows only, and it is scaled so that its
variance is that of the innovations, like every later row. For \eqn{p = 1}
the first row is \code{sqrt(1 - ar^2) * x[1]}. A series shorter than
\eqn{p} has only its first rows.
}
\details{
The prediction coefficients and error variances of the first rows come from
the Durbin--Levinson recursion run downwards from \code{ar}: the order-\eqn{k}
predictor is obtained from the order-\eqn{k + 1} one through the partial
autocorrelation \eqn{\kappa_{k+1}}{kappa[k + 1]}, and the prediction error
variance grows by \eqn{1 / (1 - \kappa^2)}{1 / (1 - kappa^2)} at each step
down. The process is stationary exactly when every
\eqn{|\kappa_k| < 1}{|kappa[k]| < 1}; with \code{exact = TRUE} a
non-stationary \code{ar} is an error that names the partial autocorrelation
at fault. With \code{exact = FALSE} no stationarity is needed.
}
\examples{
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

# The residuals of arima() with the coefficients fixed
z <- as.vector(LakeHuron) - mean(LakeHuron)
fit <- arima(z, order = c(2, 0, 0), fixed = c(1.05, -0.27),
             include.mean = FALSE, transform.pars = FALSE)
all.equal(recombine_rows(z, ar_runs(length(z), c(1.05, -0.27))),
          as.vector(residuals(fit)))

# Prais-Winsten's first row
recombine_rows(c(1, 2, 3), ar_runs(3, 0.6))[1] == sqrt(1 - 0.6^2)

# Not stationary
try(ar_runs(10, c(0.5, 0.6)))
}
\seealso{\code{\link{filter_runs}()}, \code{\link{diff_runs}()}.}
