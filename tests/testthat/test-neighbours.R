# Neighbour lists in spdep's "nb" shape and weight lists in its "listw"
# shape, built by hand: spdep itself is not a dependency.

# spdep's lag.listw() written out: for each region with neighbours, a sum
# that starts at zero and adds value times weight for each neighbour in
# order; a region without neighbours gives 0 (its zero.policy = TRUE).
lag_listw_reference <- function(listw, x) {
  vapply(seq_along(listw$neighbours), function(i) {
    ids <- listw$neighbours[[i]]
    if (length(ids) == 1 && ids[[1]] == 0) return(0)
    sum <- 0
    for (j in seq_along(ids)) sum <- sum + x[[ids[[j]]]] * listw$weights[[i]][[j]]
    sum
  }, 0)
}

# The styles of spdep's nb2listw(), region by region.
styled_weights <- function(nb, glist, style) {
  n <- length(nb)
  has <- !vapply(nb, function(ids) length(ids) == 1 && ids[[1]] == 0, TRUE)
  glist[!has] <- list(NULL)
  row_sum <- function(v) {
    s <- 0
    for (a in v) s <- s + a
    s
  }
  switch(style,
    B = glist,
    W = lapply(glist, function(g) if (is.null(g)) NULL else if (row_sum(g) > 0) (1 / row_sum(g)) * g else 0 * g),
    C = lapply(glist, function(g) (n / sum(unlist(glist))) * g),
    U = lapply(glist, function(g) (1 / sum(unlist(glist))) * g),
    S = {
      u <- lapply(glist, function(g) if (is.null(g)) NULL else (1 / sqrt(row_sum(g^2))) * g)
      lapply(u, function(g) (n / sum(unlist(u))) * g)
    }
  )
}

as_listw <- function(nb, weights, style = "W") {
  structure(list(style = style, neighbours = structure(nb, class = "nb"), weights = weights),
            class = c("listw", "nb"))
}

# Regions on a ring with a few chords, neighbour ids in no particular order,
# two regions without neighbours.
random_nb <- function(n) {
  nb <- lapply(seq_len(n), function(i) {
    ids <- unique(c((i %% n) + 1L, ((i - 2L) %% n) + 1L, sample.int(n, sample(0:3, 1))))
    sample(ids[ids != i])
  })
  nb[c(3, n - 1)] <- list(0L)
  nb
}

test_that("neighbour_runs() gathers the lag that each style's weights give", {
  set.seed(21)
  n <- 40
  nb <- random_nb(n)
  general <- lapply(nb, function(ids) runif(length(ids)) * 2^sample(-3:3, 1))
  x <- cbind(rnorm(n), rnorm(n) * 1e4)
  for (style in c("W", "B", "C", "U", "S")) {
    for (given in c("binary", "general")) {
      g <- if (given == "binary") lapply(nb, function(ids) rep(1, length(ids))) else general
      want_weights <- styled_weights(nb, g, style)
      runs <- if (given == "binary") {
        neighbour_runs(nb, style = style)
      } else {
        neighbour_runs(nb, general, style = style)
      }
      want <- apply(x, 2, function(v) lag_listw_reference(list(neighbours = nb, weights = want_weights), v))
      expect_same_bits(recombine_rows(x, runs), want, paste(style, given))
      expect_same_bits(unlist(want_weights), as.list(runs)$weight, paste(style, given, "weights"))
    }
  }
})

test_that("a region without neighbours has an empty run", {
  runs <- neighbour_runs(list(2L, 1L, 0L, integer()))
  expect_identical(as.list(runs), list(run_end = c(0L, 1L, 1L, 1L), row_index = c(1L, 0L),
                                       weight = c(1, 1)))
  expect_same_bits(recombine_rows(c(5, 7, -0, Inf), runs), c(7, 5, 0, 0))
})

test_that("a listw list is taken as it stands and gives lag.listw()'s bits", {
  set.seed(4)
  n <- 50
  nb <- random_nb(n)
  weights <- lapply(nb, function(ids) if (identical(ids, 0L)) NULL else rnorm(length(ids)))
  cases <- list(
    "general weights" = as_listw(nb, weights, "W"),
    "row-standardised by hand" = as_listw(nb, styled_weights(nb, weights, "W"), "W"),
    "integer ids stored as doubles" = as_listw(lapply(nb, as.double), weights, "B")
  )
  x <- matrix(rnorm(n * 3), n)
  for (name in names(cases)) {
    lw <- cases[[name]]
    want <- apply(x, 2, function(v) lag_listw_reference(lw, v))
    expect_same_bits(recombine_rows(x, lw), want, name)
    expect_same_bits(recombine_rows(x, row_runs(lw)), want, paste(name, "prepared"))
    runs <- list(
      run_end = cumsum(vapply(lw$neighbours, function(ids) sum(ids != 0), 0L)) - 1L,
      row_index = as.integer(unlist(lw$neighbours)[unlist(lw$neighbours) != 0]) - 1L,
      weight = unlist(lw$weights)
    )
    expect_same_bits(recombine_rows(x, lw, transpose = TRUE),
                     reference_rw(runs$run_end, runs$row_index, runs$weight, x, n, 3, 1L)$x,
                     paste(name, "transposed"))
  }
})

test_that("bad neighbours, weights and styles are reported where they are", {
  nb <- list(2L, c(1L, 3L), 2L)
  expect_snapshot(error = TRUE, {
    neighbour_runs("a")
    neighbour_runs(list(2L, "1"))
    neighbour_runs(list(2L, c(1L, 4L), 2L))
    neighbour_runs(list(2L, c(0L, 3L), 2L))
    neighbour_runs(list(2L, c(1L, NA), 2L))
    neighbour_runs(list(2.5, 1L))
    neighbour_runs(nb, style = "X")
    neighbour_runs(nb, style = c("W", "B"))
    neighbour_runs(nb, weights = list(1, 1))
    neighbour_runs(nb, weights = list(1, 1, 1))
    neighbour_runs(nb, weights = list(1, c(1, NaN), 1))
    neighbour_runs(nb, weights = list(1, c("a", "b"), 1))
    neighbour_runs(nb, weights = list(1, c(-1, 1), -1), style = "C")
    neighbour_runs(list(0L, 0L), style = "U")
    recombine_rows(1:3, structure(list(neighbours = nb), class = "listw"))
    recombine_rows(1:3, as_listw(nb, list(1, 1, 1)))
    recombine_rows(1:4, as_listw(nb, list(1, c(1, 1), 1)))
  })
})
