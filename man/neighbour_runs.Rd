\name{neighbour_runs}
\alias{neighbour_runs}
\title{Spatial weights from lists of neighbours}
\description{
The spatial weighting \eqn{W} of a list of neighbours per region, with the
standardisations of spdep's \code{nb2listw()}: gathering with it gives the
spatial lag \eqn{W z}, the weighted sum of each region's neighbours'
values. The list has the shape of spdep's \code{"nb"} objects, which it
takes as they are, region ids included; spdep is not needed.
\code{\link{recombine_rows}()} and \code{\link{row_runs}()} also take
spdep's \code{"listw"} lists directly.
}
\usage{
neighbour_runs(neighbours, glist = NULL, style = "W", ids = NULL, data = NULL, ...)
}
\arguments{
\item{neighbours}{A list with one integer vector per region: the 1-based
ids of its neighbours, in the order in which their values are to be summed.
A lone \code{0L} (or an empty vector) means that the region has no
neighbours. Each element must be a plain vector of whole numbers: a
nested list or a data frame is an error that names the region.}

\item{glist}{\code{NULL} for a weight of 1 per link, or a list of the same
shape as \code{neighbours} with a finite weight per neighbour (an inverse
distance, a length of shared border), as spdep's \code{nb2listw()} takes
it under this name. Each element must be a plain numeric vector of its
region's number of neighbours. What it holds for a region without
neighbours is not used.}

\item{style}{How the weights are scaled, as by spdep's
\code{nb2listw(zero.policy = TRUE)}:
\describe{
\item{\code{"W"}}{row-standardised: each region's weights divided by their
  sum, so that the lag is a weighted average;}
\item{\code{"B"}}{the weights as they are: binary without \code{glist};}
\item{\code{"C"}}{globally standardised: all weights scaled to sum to the
  number of regions that have neighbours;}
\item{\code{"U"}}{all weights scaled to sum to 1;}
\item{\code{"S"}}{variance-stabilising (Tiefelsdorf, Griffith and Boots,
  1999): each region's weights divided by the square root of the sum of
  their squares, then all scaled to sum to the number of regions that
  have neighbours;}
\item{\code{"minmax"}}{all weights divided by the smaller of the largest
  row sum and the largest column sum (Kelejian and Prucha, 2010).}
}}

\item{ids}{The regions' ids, one per region, each once: \code{NULL} to take
the neighbours' \code{region.id} attribute (as spdep keeps it) or, without
one, their names. The weighting keeps them, so that
\code{\link{recombine_rows}()} can refuse data whose rows name the regions
in another order.}

\item{data}{A data frame holding the regions' ids in the column that
\code{ids} names: \code{neighbour_runs(nb, ids = "region", data = df)}. The
weighting records the column, and \code{\link{recombine_rows}()} checks a
data frame that holds it against it, row by row, and returns it untouched.}

\item{...}{Not used. \code{weights}, this argument's former name for
\code{glist}, is refused with a pointer to \code{glist}: in this package
\code{weights} is the whole weighting that \code{recombine_rows()} takes.}
}
\value{
A prepared weighting, as made by \code{\link{row_runs}()}, with one row per
region and the regions' ids; row \eqn{i}'s run holds region \eqn{i}'s
neighbours in the order given. A region without neighbours has an empty
run, so that its lag is \eqn{+0} (spdep's \code{zero.policy = TRUE}).
}
\details{
The scales are computed as \code{nb2listw()} computes them: a reciprocal
times each weight, a region whose weights do not sum to a positive number
given zero weights (\code{0 * g}) in style \code{"W"} (and likewise in
\code{"S"}, where their squares sum to zero), the global sums of
\code{"C"}, \code{"U"} and \code{"S"} sums over all weights, which must be
positive, each square \code{g * g} rounded by itself. Every sum, of a
region's weights or of all of them, is the exact sum correctly rounded to
the nearest double (ties to even), computed in double precision with
error-free transformations, whatever the order of the weights: one value
on every machine. R's \code{sum()}, which spdep uses, rounds a sum that it
accumulated in C's long double, whose width differs by platform (80 bits
on x86-64 Linux and Windows, 64 bits on macOS for arm64, 128 bits on
aarch64 Linux), so that \code{nb2listw()} gives other bits on other
machines. The weights are the same bits as \code{nb2listw()}'s on x86-64
for binary neighbours in every style, islands included, and for general
weights in styles \code{"W"}, \code{"B"}, \code{"C"}, \code{"U"} and
\code{"S"}, wherever the long double sum is itself correctly rounded. It
can be otherwise only where a partial sum needs more than long double's
64 significant bits and what long double rounds away decides the rounding
to double: where the exact sum lies at, or within long double's errors
of, a point half-way between two doubles, the long double sum is rounded
twice (\code{sum(c(1, 2^-53, 2^-80))} is 1, the correctly rounded sum
\code{1 + 2^-52}). Such sums are rare among weights of measured distances
or lengths, and the other bits are the more accurate ones. For general weights in style
\code{"minmax"} the scale is the same correctly rounded sum.

Where weights are so large or so small that a sum or a square would leave
the doubles (beyond \eqn{2^{\pm 480}}{2^(+-480)}), they are first brought
near 1 by a power of two, region by region for \code{"W"} and \code{"S"},
all together for the other styles. A power of two is exact, so the result
is the weighting that the same weights of ordinary size give, where
\code{nb2listw()} would give zero or infinite weights; the weights of
ordinary size anywhere else keep their bits. A scale whose reciprocal
would still not be finite is an error.

The neighbour ids are read whole, all regions at once: their number is
checked against what \code{.C()} can pass before any is unlisted, and a
nested list, a data frame, a character vector or a count of weights that
differs from the count of neighbours is reported with its region.

A \code{"listw"} list given to \code{\link{recombine_rows}()} is recognised
by its class and structure (elements \code{neighbours} and \code{weights}),
and its weights are used as they stand and in their order: the result is
spdep's \code{lag.listw(listw, x, zero.policy = TRUE)} to the bit, for
finite \code{x}. Where \code{x} is not finite the two part:
\code{lag.listw()} refuses a non-finite \code{x} by default, and with
\code{NAOK = TRUE} makes \code{NA} the lag of every region with a
non-finite neighbour, where \code{recombine_rows()} computes in IEEE
arithmetic (an infinite neighbour gives an infinite lag, a \code{NaN} a
\code{NaN}, an infinity times a zero weight \code{NaN}). Its regions' ids
are taken from its neighbours' \code{region.id}.

A \code{"listw"} is converted in every call that is given it, and nothing
of a conversion is kept for the next call: on six nearest neighbours of
50,000 points (300,000 links) the conversion takes about 14 ms, which
makes a call 6.9 times as long as with the weighting prepared once by
\code{\link{row_runs}()}, with one column. To apply one weighting to many
matrices, prepare it once.

A neighbour list, a \code{glist} or a \code{"listw"}'s weights holding a
factor are refused: \code{unlist()} would read its codes, not its labels.
}
\references{
Tiefelsdorf, M., Griffith, D. A. and Boots, B. (1999). A variance-stabilizing
coding scheme for spatial link matrices. \emph{Environment and Planning A},
31, 165–180.

Kelejian, H. H. and Prucha, I. R. (2010). Specification and estimation of
spatial autoregressive models with autoregressive and heteroskedastic
disturbances. \emph{Journal of Econometrics}, 157, 53–67.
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
# Regions in a data frame, their neighbours in spdep's "nb" shape keyed
# by the same ids: the lag of z, named by region
df <- data.frame(region = c("a", "b", "c", "d", "e"), z = c(1, 2, 4, 8, 16))
nb <- structure(list(2L, c(1L, 3L), c(2L, 4L), 3L, 0L), class = "nb",
                region.id = df$region)
W <- neighbour_runs(nb)
W
recombine_rows(setNames(df$z, df$region), W)   # neighbour averages; e has none
recombine_rows(df, neighbour_runs(nb, ids = "region", data = df))   # region kept

z <- df$z
recombine_rows(z, neighbour_runs(nb, style = "B"))
recombine_rows(z, neighbour_runs(nb, style = "S"))   # scaled to 4 regions
recombine_rows(z, neighbour_runs(nb, style = "minmax"))

# General weights, as inverse distances (none for the island)
d <- list(1, c(1, 2), c(2, 1), 1, NULL)
recombine_rows(z, neighbour_runs(nb, glist = lapply(d, function(v) 1 / v)))

# An spdep "listw" list, built by hand here, is taken as it stands
lw <- structure(list(style = "W", neighbours = nb,
                     weights = list(1, c(0.5, 0.5), c(0.5, 0.5), 1, NULL)),
                class = c("listw", "nb"))
recombine_rows(z, lw)
}
\seealso{
\code{\link{recombine_rows}()}, which applies the weighting, and
\code{\link{row_runs}()}, which prepares a \code{"listw"} once;
\link{row_runs_methods} for a prepared weighting as a sparse matrix;
\code{\link{lag_runs}()}, \code{\link{diff_runs}()},
\code{\link{filter_runs}()} and \code{\link{ar_runs}()}, the weightings of
series; spdep's \code{nb2listw()}, whose weights it gives, and
\code{lag.listw()}, whose lags \code{recombine_rows()} gives.
}
