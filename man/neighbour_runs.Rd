\name{neighbour_runs}
\alias{neighbour_runs}
\title{Spatial weights from lists of neighbours}
\description{
The spatial weighting \eqn{W} of a list of neighbours per region, with the
standardisations customary in spatial econometrics: gathering with it gives
the spatial lag \eqn{W z}, the weighted sum of each region's neighbours'
values. The list has the shape of spdep's \code{"nb"} objects, which it
takes as they are; spdep is not needed. \code{\link{recombine_rows}()} and
\code{\link{row_runs}()} also take spdep's \code{"listw"} lists directly.
}
\usage{
neighbour_runs(neighbours, weights = NULL, style = "W")
}
\arguments{
\item{neighbours}{A list with one integer vector per region: the 1-based
ids of its neighbours, in the order in which their values are to be summed.
A lone \code{0L} (or an empty vector) means that the region has no
neighbours.}

\item{weights}{\code{NULL} for a weight of 1 per neighbour, or a list of
the same shape as \code{neighbours} with a finite weight per neighbour (an
inverse distance, a length of shared border). What it holds for a region
without neighbours is not used.}

\item{style}{How the weights are scaled, as by spdep's \code{nb2listw()}:
\describe{
\item{\code{"W"}}{row-standardised: each region's weights divided by their
  sum, so that the lag is a weighted average;}
\item{\code{"B"}}{the weights as they are: binary without \code{weights};}
\item{\code{"C"}}{globally standardised, all weights scaled to sum to the
  number of regions;}
\item{\code{"U"}}{all weights scaled to sum to 1;}
\item{\code{"S"}}{variance-stabilising (Tiefelsdorf, Griffith and Boots,
  1999): each region's weights divided by the square root of the sum of
  their squares, then all scaled to sum to the number of regions.}
}}
}
\value{
A prepared weighting, as made by \code{\link{row_runs}()}, with one row per
region; row \eqn{i}'s run holds region \eqn{i}'s neighbours in the order
given. A region without neighbours has an empty run, so that its lag is
\eqn{+0} (spdep's \code{zero.policy = TRUE}).
}
\details{
The scales are computed as \code{nb2listw()} computes them: a reciprocal
times each weight, row sums taken in the order of the neighbours, a region
whose weights do not sum to a positive number given zero weights in
style \code{"W"} (and likewise in \code{"S"}, where their squares sum to zero). For
binary neighbours the weights are the same bits as \code{nb2listw()}'s.
Styles \code{"C"}, \code{"U"} and \code{"S"} need a positive sum of weights.

A \code{"listw"} list given to \code{\link{recombine_rows}()} is recognised
by its class and structure (elements \code{neighbours} and \code{weights}),
and its weights are used as they stand and in their order: the result is
spdep's \code{lag.listw(listw, x, zero.policy = TRUE)} to the bit, for
finite \code{x} (\code{lag.listw()} leaves out non-finite values, where
\code{recombine_rows()} lets them through).
}
\references{
Tiefelsdorf, M., Griffith, D. A. and Boots, B. (1999). A variance-stabilizing
coding scheme for spatial link matrices. \emph{Environment and Planning A},
31, 165--180.
}
\examples{
# Four regions on a line and one island
nb <- list(2L, c(1L, 3L), c(2L, 4L), 3L, 0L)
W <- neighbour_runs(nb)
W
z <- c(1, 2, 4, 8, 16)
recombine_rows(z, W)                         # neighbour averages
recombine_rows(z, neighbour_runs(nb, style = "B"))
recombine_rows(z, neighbour_runs(nb, style = "S"))

# General weights, as inverse distances (none for the island)
d <- list(1, c(1, 2), c(2, 1), 1, NULL)
recombine_rows(z, neighbour_runs(nb, lapply(d, function(v) 1 / v)))

# An spdep "listw" list, built by hand here, is taken as it stands
lw <- structure(list(style = "W", neighbours = structure(nb, class = "nb"),
                     weights = list(1, c(0.5, 0.5), c(0.5, 0.5), 1, NULL)),
                class = c("listw", "nb"))
recombine_rows(z, lw)
}
\seealso{\code{\link{row_runs_methods}}; \code{\link{recombine_rows}()}.}
