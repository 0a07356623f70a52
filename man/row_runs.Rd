\name{row_runs}
\alias{row_runs}
\alias{print.tovrasek_row_runs}
\alias{str.tovrasek_row_runs}
\alias{summary.tovrasek_row_runs}
\alias{print.summary.tovrasek_row_runs}
\alias{show,tovrasek_row_runs-method}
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

\method{str}{tovrasek_row_runs}(object, ...)

\method{summary}{tovrasek_row_runs}(object, ...)
}
\arguments{
\item{weights}{A weighting matrix in any of the forms that
\code{\link{recombine_rows}()} takes. For a list, the length of
\code{run_end} gives the number of rows.}

\item{x, object}{An object made by \code{row_runs()} or a constructor.}

\item{...}{Ignored by \code{print()} and \code{summary()}; passed to
\code{\link[utils]{str}()} for the parts.}
}
\value{
An object of class \code{tovrasek_row_runs}: a list of the checked runs
(\code{run_end}, \code{row_index} and \code{weight}, cut to the positions
that they reach) and the row ids (\code{ids}: \code{NULL}, or a character
vector with one id per row). It is a value, like a \pkg{Matrix} object or a
\code{ts}: two weightings built alike are \code{identical()}, and one saved
with \code{saveRDS()} reads back the same. Nothing stops a copy from being
edited, and nothing is lost by it: \code{recombine_rows()} checks the object
on every call, and refuses one that is no longer sound. The list carries
the S4 bit, so that \code{\%*\%} (a primitive, which looks for methods
only when an argument is an S4 object) finds its methods; it is an S3
object all the same, so use \code{inherits(w, "tovrasek_row_runs")} to test
for it, and \code{as.list()} for its parts as a plain list.

The ids come from the weighting: the row names of a matrix or a
\pkg{Matrix} object (its column names when it has no row names; both, if
they exist, must agree), the \code{ids} element of a list, a
\code{listw}'s region ids, or a constructor's \code{ids}.
\code{\link[=dimnames.tovrasek_row_runs]{dimnames}()} gives them.

\code{print()} shows the size, the number of entries, how many rows are
empty (they come out \code{+0}) or hold an \code{NA} weight (they come out
\code{NA}), the range of the offsets (an entry's column minus its row: a
lag of one row is -1) and the first ids. \code{summary()} returns the same
figures, and the range of the finite weights, as an object of class
\code{summary.tovrasek_row_runs} that prints them. \code{str()} shows the
header and the parts. \code{print()} and \code{str()} describe an object
that \code{recombine_rows()} would refuse (an edited or forged one) with
the reason; \code{summary()} refuses it. Where runs reuse positions (a
falling \code{run_end}) so that the entries far outnumber the stored
values, the offsets are left out rather than listed.

Given a prepared object, \code{row_runs()} checks it and returns it again.
}
\examples{
runs <- row_runs(rbind(c(2, 3), c(5, 0)))
runs
x <- matrix(c(10, 100, 1, 7), 2)
recombine_rows(x, runs)
recombine_rows(x, runs, transpose = TRUE)

# A value: built alike, identical
identical(lag_runs(4, 1), lag_runs(4, 1))
summary(filter_runs(12, rep(1 / 3, 3)))

# Ids from dimnames, checked against the data's names
ab <- c("a", "b")
W <- row_runs(matrix(c(0, 1, 1, 0), 2, dimnames = list(ab, ab)))
dimnames(W)
recombine_rows(c(a = 1, b = 2), W)
try(recombine_rows(c(b = 2, a = 1), W))

# The size must fit
try(recombine_rows(1:3, runs))
}
\seealso{
\link{row_runs_methods} for a prepared weighting as a sparse matrix;
\code{\link{recombine_rows}()}, which applies it; the constructors, which
return prepared weightings: \code{\link{lag_runs}()},
\code{\link{diff_runs}()}, \code{\link{filter_runs}()},
\code{\link{ar_runs}()} and \code{\link{neighbour_runs}()}.
}
