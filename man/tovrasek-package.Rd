\name{tovrasek-package}
\alias{tovrasek-package}
\alias{tovrasek}
\docType{package}
\title{tovrasek: exact sparse recombination of matrix rows}
\description{
Replaces the rows of a dense matrix by weighted sums of its rows,
\code{X <- A X} or \code{X <- t(A) X}, for a sparse square weighting matrix
\code{A}, with results that are the same to the bit wherever and however the
package is built. Start with \code{\link{recombine_rows}()}; use
\code{\link{row_runs}()} to apply one weighting to many matrices.

The constructors build the common weightings: \code{\link{lag_runs}()},
\code{\link{diff_runs}()}, \code{\link{filter_runs}()} and
\code{\link{ar_runs}()} for time series and panels, given by an id per row
(\code{by = df$id}) and, for reaching by period, a time per row
(\code{time = df$year}); \code{\link{neighbour_runs}()} for spatial
weights from spdep's neighbour lists, whose region ids the weighting keeps.

The native routine is also registered for \code{.C()} as \code{"rwMatrix"},
with eight arguments: \code{run_end}, \code{row_index} (integer),
\code{weight}, \code{x} (double), \code{nrow}, \code{ncol}, \code{transpose}
(integer) and a double vector \code{work} of \code{length(x)}. It checks
nothing; \code{recombine_rows()} is the safe way in.
}
\keyword{package}
