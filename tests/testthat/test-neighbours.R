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

# spdep's nb2listw(zero.policy = TRUE) written out region by region, as it
# computes: sum() for each region's sums (which accumulates in long
# double), reciprocals times weights, "C" and "S" scaled to the number of
# regions that have neighbours. "minmax" divides by the smaller of the
# largest row sum and the largest column sum.
nb2listw_reference <- function(nb, glist, style) {
  n <- length(nb)
  card <- vapply(nb, function(ids) if (length(ids) == 1 && ids[[1]] == 0) 0L else length(ids), 0L)
  if (is.null(glist)) glist <- lapply(card, function(k) rep(1, k))
  glist[card == 0] <- list(NULL)
  eff_n <- n - sum(card == 0)
  switch(style,
    B = glist,
    W = lapply(glist, function(g) {
      if (is.null(g)) return(NULL)
      d <- sum(g)
      if (d > 0) (1 / d) * g else 0 * g
    }),
    C = lapply(glist, function(g) (eff_n / sum(unlist(glist))) * g),
    U = lapply(glist, function(g) (1 / sum(unlist(glist))) * g),
    S = {
      u <- lapply(glist, function(g) {
        if (is.null(g)) return(NULL)
        q <- sqrt(sum(g^2))
        if (q > 0) (1 / q) * g else 0 * g
      })
      lapply(u, function(g) (eff_n / sum(unlist(u))) * g)
    },
    minmax = {
      rows <- vapply(glist, function(g) sum(g), 0)
      cols <- vapply(seq_len(n), function(j) {
        s <- c()
        for (i in seq_len(n)) if (card[[i]] > 0) s <- c(s, glist[[i]][nb[[i]] == j])
        sum(s)
      }, 0)
      s <- min(max(rows), max(cols))
      lapply(glist, function(g) (1 / s) * g)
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
  for (style in c("W", "B", "C", "U", "S", "minmax")) {
    for (given in c("binary", "general")) {
      g <- if (given == "binary") NULL else general
      want_weights <- nb2listw_reference(nb, g, style)
      runs <- neighbour_runs(nb, g, style = style)
      want <- apply(x, 2, function(v) lag_listw_reference(list(neighbours = nb, weights = want_weights), v))
      expect_same_bits(recombine_rows(x, runs), want, paste(style, given))
      expect_same_bits(unlist(want_weights), as.list(runs)$weight, paste(style, given, "weights"))
    }
  }
})

# Rook neighbours on a lattice of `rows` rows of `cols` cells, numbered row
# by row, each region's neighbours in ascending order.
rook_nb <- function(rows, cols) {
  lapply(seq_len(rows * cols) - 1L, function(i) {
    r <- i %/% cols
    c <- i %% cols
    ids <- c(if (r > 0) i - cols, if (c > 0) i - 1L, if (c < cols - 1) i + 1L,
             if (r < rows - 1) i + cols)
    as.integer(ids + 1L)
  })
}

test_that("a rook lattice's lag and its transpose give the literal loops' bits", {
  # Each row of the lattice's cells is a band, between the cells at its
  # ends; in the transpose, a row's cells take their term from the row above
  # when their own row's terms come. General weights, so that a weight taken
  # from the wrong cell shows.
  set.seed(12)
  for (dims in list(c(30, 40), c(12, 131))) {
    nb <- rook_nb(dims[[1]], dims[[2]])
    general <- lapply(nb, function(ids) runif(length(ids)))
    runs <- neighbour_runs(nb, general)
    lw <- list(neighbours = nb, weights = nb2listw_reference(nb, general, "W"))
    for (m in c(1, 8)) {
      x <- matrix(random_x(length(nb) * m, c(-0, Inf)), ncol = m)
      label <- sprintf("%d x %d lattice, %d columns", dims[[1]], dims[[2]], m)
      expect_same_bits(recombine_rows(x, runs), apply(x, 2, lag_listw_reference, listw = lw),
                       label)
      expect_same_bits(recombine_rows(x, runs, transpose = TRUE),
                       reference_rw(runs$run_end, runs$row_index, runs$weight, x,
                                    transpose = 1L)$x,
                       paste(label, "transposed"))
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
    "row-standardised by hand" = as_listw(nb, nb2listw_reference(nb, weights, "W"), "W"),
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
    neighbour_runs(nb, glist = list(1, 1))
    neighbour_runs(nb, glist = list(1, 1, 1))
    neighbour_runs(nb, glist = list(1, c(1, NaN), 1))
    neighbour_runs(nb, glist = list(1, c("a", "b"), 1))
    neighbour_runs(nb, glist = list(1, c(-1, 1), -1), style = "C")
    neighbour_runs(list(0L, 0L), style = "U")
    recombine_rows(1:3, structure(list(neighbours = nb), class = "listw"))
    recombine_rows(1:3, as_listw(nb, list(1, 1, 1)))
    recombine_rows(1:4, as_listw(nb, list(1, c(1, 1), 1)))
  })
})

test_that("islands scale styles C and S as spdep does, to the regions with neighbours", {
  # The issue's reproducer; spdep's lag.listw(nb2listw(nb, style, zero.policy
  # = TRUE), z) is 1.50 3.75 1.50 0 for "C" and 1.757 3.107 1.757 0 for "S".
  nb <- structure(list(2L, c(1L, 3L), 2L, 0L), class = "nb", region.id = as.character(1:4))
  z <- c(1, 2, 4, 8)
  expect_identical(recombine_rows(z, neighbour_runs(nb, style = "C")), c(1.5, 3.75, 1.5, 0))
  s <- recombine_rows(z, neighbour_runs(nb, style = "S"))
  expect_equal(s, c(1.757359, 3.106602, 1.757359, 0), tolerance = 1e-6)
  want <- lag_listw_reference(list(neighbours = nb, weights = nb2listw_reference(nb, NULL, "S")), z)
  expect_same_bits(s, want)
})

test_that("general weights are summed correctly rounded, as sum() sums them in long double", {
  # 1 + 2^-53 + 2^-53 is 1 summed in doubles, 1 + 2^-52 in long double and
  # correctly rounded.
  g <- c(1, 2^-53, 2^-53)
  nb <- list(c(2L, 3L, 4L), 1L, 1L, 1L)
  glist <- list(g, 1, 1, 1)
  w <- as.list(neighbour_runs(nb, glist, style = "W"))$weight
  expect_same_bits(w[1:3], (1 / (1 + 2^-52)) * g)
  s <- as.list(neighbour_runs(nb, glist, style = "S"))$weight
  expect_same_bits(s, unlist(nb2listw_reference(nb, glist, "S")))
})

test_that("weights far from 1 are scaled as if nothing overflowed", {
  nb <- list(c(2L, 3L), c(1L, 3L), c(1L, 2L), 0L)
  z <- c(1, 2, 3, 4)
  ones <- list(c(1, 1), c(1, 3), c(2, 1), NULL)
  # Powers of two: the scale-free answer is the bits of the unscaled one.
  for (f in c(2^1000, 2^-1000, 2^-1070)) {
    scaled <- lapply(ones, function(g) g * f)
    for (style in c("W", "S", "C", "U", "minmax")) {
      expect_same_bits(recombine_rows(z, neighbour_runs(nb, scaled, style = style)),
                       recombine_rows(z, neighbour_runs(nb, ones, style = style)),
                       paste(style, f))
    }
  }
  # The issue's cases: 1e308 and 1e-320 pairs in "W" (2.5), 1e200 in "S".
  pair <- list(c(2L, 3L), 1L, 1L)
  for (g in c(1e308, 1e-320)) {
    expect_equal(recombine_rows(c(1, 2, 3), neighbour_runs(pair, list(c(g, g), 1, 1)))[[1]], 2.5)
  }
  big <- lapply(1:3, function(i) c(1e200, 1e200))
  expect_equal(recombine_rows(c(1, 2, 3), neighbour_runs(nb[1:3], big, style = "S")),
               recombine_rows(c(1, 2, 3), neighbour_runs(nb[1:3], style = "S")))
  # Regions within range keep their bits when another region is extreme.
  mixed <- list(c(1e308, 1e308), c(0.1, 0.7), c(0.3, 0.3), NULL)
  w <- as.list(neighbour_runs(nb, mixed))$weight
  expect_same_bits(w[3:6], c((1 / sum(c(0.1, 0.7))) * c(0.1, 0.7), (1 / 0.6) * c(0.3, 0.3)))
  expect_snapshot(error = TRUE, {
    neighbour_runs(pair, list(c(1, -1), 1e-320, 0), style = "C")
  })
})

test_that("every element of the lists is a flat vector of its region's length", {
  nb <- list(c(2L, 3L), 1L, 1L)
  nested_weights <- list(list(c(1, 2), 3), 5, 7)
  expect_snapshot(error = TRUE, {
    neighbour_runs(nb, nested_weights, style = "B")
    neighbour_runs(nb, nested_weights, style = "W")
    neighbour_runs(list(list(c(2L, 3L)), 1L, 1L))
    neighbour_runs(list(list(2L, 3L), 1L, 1L))
    neighbour_runs(list(c(2L, 3L), data.frame(a = 1L), 1L))
    neighbour_runs(nb, list(c(1, 2), data.frame(a = 1), 1))
    recombine_rows(1:3, as_listw(nb, nested_weights))
    recombine_rows(1:3, as_listw(list(list(c(2L, 3L)), 1L, 1L), list(c(1, 1), 1, 1)))
    neighbour_runs(list(1:1e10))
  })
})

test_that("the weighting keeps the regions' ids", {
  nb <- structure(list(2L, c(1L, 3L), 2L), class = "nb", region.id = c("a", "b", "c"))
  ids_of <- function(w) .subset2(w, "ids")
  expect_identical(ids_of(neighbour_runs(nb)), c("a", "b", "c"))
  expect_identical(ids_of(neighbour_runs(unclass(nb))), c("a", "b", "c"))
  expect_identical(ids_of(neighbour_runs(list(x = 2L, y = 1L))), c("x", "y"))
  expect_identical(ids_of(neighbour_runs(nb, ids = factor(c("p", "q", "r")))), c("p", "q", "r"))
  expect_identical(ids_of(neighbour_runs(nb, ids = 11:13)), c("11", "12", "13"))
  expect_null(ids_of(neighbour_runs(list(2L, 1L))))
  lw <- as_listw(nb, list(1, c(0.5, 0.5), 1))
  attr(lw$neighbours, "region.id") <- c("a", "b", "c")
  expect_identical(tovrasek:::runs_from_listw(lw, quote(f()))$ids, c("a", "b", "c"))
  expect_snapshot(error = TRUE, {
    neighbour_runs(nb, ids = c("a", "b"))
    neighbour_runs(nb, ids = c("a", "b", "a"))
    neighbour_runs(nb, ids = c("a", NA, "c"))
    neighbour_runs(nb, ids = list("a", "b", "c"))
  })
})

test_that("the per-link weights are `glist`, as spdep names them", {
  nb <- list(2L, 1L)
  expect_identical(as.list(neighbour_runs(nb, glist = list(2, 3), style = "B"))$weight, c(2, 3))
  expect_snapshot(error = TRUE, {
    neighbour_runs(nb, weights = list(2, 3))
    neighbour_runs(nb, wieghts = list(2, 3))
  })
})

test_that("a listw or nb given again converts as it did, and a changed one as changed", {
  nb <- list(c(2L, 3L), c(1L, 3L), c(1L, 2L))
  lw <- as_listw(nb, list(c(0.5, 0.5), c(0.25, 0.75), c(1, 0)))
  x <- c(1, 10, 100)
  first <- recombine_rows(x, lw)
  expect_identical(recombine_rows(x, lw), first)
  changed <- lw
  changed$weights[[3]][[2]] <- 1
  expect_identical(recombine_rows(x, changed), c(55, 75.25, 11))
  expect_identical(recombine_rows(x, lw), first)
  # Bits count: -0 and +0 weights are different values, which
  # expect_identical() would take for one another.
  signed <- lw
  signed$weights[[3]][[2]] <- -0
  expect_identical(writeBin(as.list(row_runs(signed))$weight[[6]], raw()), writeBin(-0, raw()))
  expect_identical(writeBin(as.list(row_runs(lw))$weight[[6]], raw()), writeBin(0, raw()))
  # A failed conversion leaves nothing behind.
  bad <- lw
  bad$weights[[1]] <- list(0.5, 0.5)
  expect_error(recombine_rows(x, bad), class = "tovrasek_error")
  expect_error(recombine_rows(x, bad), class = "tovrasek_error")
  w1 <- neighbour_runs(nb)
  expect_identical(as.list(neighbour_runs(nb, style = "B"))$weight, rep(1, 6))
  expect_identical(as.list(neighbour_runs(nb)), as.list(w1))
  expect_identical(.subset2(neighbour_runs(nb, ids = c("p", "q", "r")), "ids"), c("p", "q", "r"))
  expect_null(.subset2(neighbour_runs(nb), "ids"))
})
