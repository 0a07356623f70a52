# The weights that neighbour_runs() and ar_runs() compute, against
# references made of double operations with explicit error terms
# (helper-exact-reference.R): every sum and product of several doubles in
# a weight is correctly rounded, so that no machine's long double, of 64,
# 80 or 128 bits, can change a weight. The cases hold sums that a long
# double of each width rounds otherwise, so that these tests fail on every
# machine if a weight is summed by sum() or multiplied by cumprod() again.

# spdep's nb2listw(zero.policy = TRUE) with every sum correctly rounded.
nb2listw_exact <- function(nb, glist, style) {
  n <- length(nb)
  card <- vapply(nb, function(ids) if (length(ids) == 1 && ids[[1]] == 0) 0L else length(ids), 0L)
  glist[card == 0] <- list(NULL)
  eff_n <- n - sum(card == 0)
  all_sum <- function(gl) cr_sum(unlist(gl))
  switch(style,
    W = lapply(glist, function(g) {
      if (is.null(g)) return(NULL)
      d <- cr_sum(g)
      if (d > 0) (1 / d) * g else 0 * g
    }),
    C = lapply(glist, function(g) (eff_n / all_sum(glist)) * g),
    U = lapply(glist, function(g) (1 / all_sum(glist)) * g),
    S = {
      u <- lapply(glist, function(g) {
        if (is.null(g)) return(NULL)
        q <- sqrt(cr_sum(g * g))
        if (q > 0) (1 / q) * g else 0 * g
      })
      lapply(u, function(g) (eff_n / all_sum(u)) * g)
    },
    minmax = {
      rows <- vapply(glist, function(g) if (is.null(g)) 0 else cr_sum(g), 0)
      cols <- vapply(seq_len(n), function(j) {
        s <- c()
        for (i in seq_len(n)) if (card[[i]] > 0) s <- c(s, glist[[i]][nb[[i]] == j])
        cr_sum(s)
      }, 0)
      s <- min(max(rows), max(cols))
      lapply(glist, function(g) (1 / s) * g)
    }
  )
}

# The sum of `g` in plain doubles, left to right, as a long double of 64
# bits (macOS on arm64) sums it.
plain_sum <- function(g) {
  s <- 0
  for (v in g) s <- s + v
  s
}

# The k nearest neighbours of each point, nearest first, and the distances.
knn_sets <- function(x, y, k) {
  d <- sqrt(outer(x, x, "-")^2 + outer(y, y, "-")^2)
  diag(d) <- Inf
  nb <- lapply(seq_along(x), function(i) order(d[i, ])[seq_len(k)])
  list(nb = nb, dist = lapply(seq_along(x), function(i) d[i, nb[[i]]]))
}

# Queen neighbours on a side x side grid of points 1 apart, rows scaled by
# 1.3: distances 1, 1.3 and their diagonal.
grid_sets <- function(side) {
  cell <- expand.grid(c = seq_len(side), r = seq_len(side))
  px <- cell$c
  py <- 1.3 * cell$r
  nb <- lapply(seq_len(nrow(cell)), function(i) {
    which(abs(cell$c - cell$c[[i]]) <= 1 & abs(cell$r - cell$r[[i]]) <= 1 & seq_len(nrow(cell)) != i)
  })
  list(nb = nb, dist = lapply(seq_along(nb), function(i) sqrt((px[nb[[i]]] - px[[i]])^2 + (py[nb[[i]]] - py[[i]])^2)))
}

neighbour_sets <- function() {
  set.seed(45)
  u <- knn_sets(runif(80), runif(80), 6)
  s <- knn_sets(datasets::state.center$x, datasets::state.center$y, 4)
  list("knn 6 of 80 uniform points" = u, "7 x 7 grid, queen" = grid_sets(7),
       "knn 4 of state.center" = s)
}

test_that("inverse-distance weights are spdep's with each sum correctly rounded, in every style", {
  plain_differs <- 0
  for (set_name in names(sets <- neighbour_sets())) {
    set <- sets[[set_name]]
    for (k in 1:3) {
      glist <- lapply(set$dist, function(d) 1 / d^k)
      plain_differs <- plain_differs +
        sum(vapply(glist, function(g) plain_sum(g) != cr_sum(g), TRUE))
      for (style in c("W", "C", "U", "S", "minmax")) {
        got <- as.list(neighbour_runs(set$nb, glist, style = style))$weight
        expect_same_bits(got, unlist(nb2listw_exact(set$nb, glist, style)),
                         sprintf("%s, 1 / d^%d, style %s", set_name, k, style))
      }
    }
  }
  # The regions above include sums that plain doubles round otherwise.
  expect_gt(plain_differs, 20)
})

test_that("sums that long doubles of 64, 80 or 128 bits round otherwise are correctly rounded", {
  # The correctly rounded sum of each is 1 + 2^-52. Plain doubles lose
  # the 2^-53 to a tie; 80 bits keep 1 + 2^-53 and lose 2^-80, then round
  # the tie to 1; 128 bits do the same with 2^-130.
  regions <- list(c(1, 2^-53, 2^-53), c(1, 2^-53, 2^-80), c(1, 2^-53, 2^-130),
                  c(2^-53, 1, 2^-54, 2^-54), c(3, 2^-52, 2^-100))
  for (i in seq_along(regions)) {
    g <- regions[[i]]
    nb_i <- list(seq_along(g) + 1L)
    nb_i <- c(nb_i, rep(list(1L), length(g)))
    glist <- c(list(g), rep(list(1), length(g)))
    expect_false(plain_sum(g) == cr_sum(g))
    for (style in c("W", "C", "U", "S", "minmax")) {
      got <- as.list(neighbour_runs(nb_i, glist, style = style))$weight
      expect_same_bits(got, unlist(nb2listw_exact(nb_i, glist, style)),
                       sprintf("region c(%s), style %s", toString(sprintf("%a", g)), style))
    }
  }
  w <- as.list(neighbour_runs(list(2:4, 1L, 1L, 1L), list(c(1, 2^-53, 2^-80), 1, 1, 1)))$weight
  expect_same_bits(w[1:3], (1 / (1 + 2^-52)) * c(1, 2^-53, 2^-80))
})

test_that("a region whose weights sum to exactly 0 gets weights 0 * g", {
  w <- as.list(neighbour_runs(list(c(2L, 3L), 1L, 1L), list(c(1, -1), 1, 1), style = "W"))$weight
  expect_same_bits(w, c(0, -0, 1, 1))
  # Exactly 2^-55, where doubles summed in order give 2^-54.
  nb <- list(c(2L, 3L, 4L), 1L, 1L, 1L)
  glist <- list(c(0.1, 0.2, -0.3), 1, 1, 1)
  w <- as.list(neighbour_runs(nb, glist, style = "W"))$weight
  expect_same_bits(w, unlist(nb2listw_exact(nb, glist, "W")))
  expect_same_bits(w[1:3], (1 / 2.7755575615628914e-17) * c(0.1, 0.2, -0.3))
  # Exactly -2^-55: not positive, so 0 * g.
  glist <- list(c(0.1, 0.2, -0.30000000000000004), 1, 1, 1)
  w <- as.list(neighbour_runs(nb, glist, style = "W"))$weight
  expect_same_bits(w[1:3], c(0, 0, -0))
})

# Partial autocorrelations to AR coefficients, upward (any rounding will
# do: these are the inputs).
ar_from_pacf <- function(kappa) {
  a <- numeric()
  for (k in seq_along(kappa)) a <- c(a - kappa[[k]] * rev(a), kappa[[k]])
  a
}

# The documented first rows: the recursion downwards, each 1 - kappa^2
# and each product of them correctly rounded, each scale the root of its
# product, each weight a product rounded by itself.
ar_head_exact <- function(ar) {
  p <- length(ar)
  a <- ar
  kappa <- f <- numeric(p)
  phi <- vector("list", p)
  for (k in rev(seq_len(p))) {
    kappa[[k]] <- a[[k]]
    f[[k]] <- cr_one_minus_square(kappa[[k]])
    b <- a[-k]
    a <- (b + kappa[[k]] * rev(b)) / f[[k]]
    phi[[k]] <- a
  }
  lapply(seq_len(p), function(k) c(1, -phi[[k]]) * sqrt(cr_product(f[k:p])))
}

ar_head_of <- function(w, p) {
  runs <- as.list(w)
  start <- c(-1L, runs$run_end) + 2L
  lapply(seq_len(p), function(t) runs$weight[seq.int(start[[t]], runs$run_end[[t]] + 1L)])
}

test_that("ar_runs()'s first rows are the documented formula, correctly rounded, for AR(1) to AR(10)", {
  set.seed(4545)
  cumprod_differs <- 0
  for (p in 1:10) {
    for (r in 1:8) {
      ar <- ar_from_pacf(runif(p, -0.95, 0.95))
      want <- ar_head_exact(ar)
      got <- ar_head_of(ar_runs(p + 2, ar), p)
      expect_same_bits(unlist(got), unlist(want), sprintf("ar = c(%s)", toString(sprintf("%a", ar))))
    }
  }
  # Near a unit root: 1 - phi^2 rounded plainly is thousands of units in
  # the last place off at 0.999992; the root of the correctly rounded one
  # is within a unit of the exact root.
  for (phi in c(0.999992, -0.99999999, 0.9999999999, 1 - 2^-40)) {
    got <- as.list(ar_runs(3, phi))$weight[[1]]
    expect_same_bits(got, sqrt(cr_one_minus_square(phi)), sprintf("phi = %a", phi))
    expect_lt(abs(got - sqrt((1 - phi) * (1 + phi))) / got, 2^-52)
  }
  # The root of the product, not the product of the roots.
  got <- as.list(ar_runs(5, c(-0.47, -0.15)))$weight[[1]]
  expect_identical(sprintf("%a", got), "0x1.ce0022480fa06p-1")
})

test_that("the exact paths round as the reference does where the fast ones cannot tell", {
  set.seed(17)
  sum_of <- tovrasek:::exact_sum_of
  product_of <- tovrasek:::exact_product_of
  sums <- tovrasek:::exact_sums
  # Ties and near-ties: values of few bits, cancellation, long runs.
  cases <- list(c(1, 2^-53), c(1, -2^-54, 2^-106), c(1, 2^-53, -2^-160), c(2^1000, -2^1000, 2^-1000),
                c(1e300, 1e-300, -1e300), c(-3, 0.1, 2.9), c(5e-324, 5e-324), c(-1, -2^-53, -2^-110))
  for (i in 1:150) {
    k <- sample(2:12, 1)
    cases[[length(cases) + 1L]] <- sample(c(-1, 1), k, TRUE) * sample(1:2^20, k, TRUE) *
      2^sample(c(-70, -53, -27, 0, 1), k, TRUE)
  }
  for (x in cases) {
    label <- toString(sprintf("%a", x))
    expect_same_bits(sum_of(x), cr_sum(x), label)
    expect_same_bits(sums(x, length(x)), cr_sum(x), label)
  }
  k <- lengths(cases)
  expect_same_bits(sums(unlist(cases), k), vapply(cases, cr_sum, 0), "all at once")
  for (i in 1:60) {
    f <- 1 - runif(sample(1:9, 1), 0, 0.999)^2
    if (i %% 3 == 0) f <- 1 - sample(1:2^12, length(f)) * 2^-30
    expect_same_bits(product_of(f), cr_product(f), toString(sprintf("%a", f)))
  }
  expect_same_bits(product_of(c(1 + 2^-26, 1 + 2^-27)), 1 + 3 * 2^-27)
})

# The package's functions re-made around sum(), prod(), mean(), cumsum(),
# cumprod(), colSums(), rowSums() and matrix products that refuse doubles
# other than whole numbers below 2^53 (whose sums are exact at any width),
# so that building a weighting shows where a long double still touches one.
without_long_double <- function() {
  ns <- asNamespace("tovrasek")
  env <- new.env(parent = ns)
  guard <- function(name, whole_ok) {
    f <- get(name, baseenv())
    function(...) {
      for (a in list(...)) {
        if (is.double(a) && length(a) > 0 &&
            (!whole_ok || !all(a == trunc(a) & abs(a) < 2^53, na.rm = TRUE))) {
          stop(sprintf("%s() of doubles builds a weight", name), call. = FALSE)
        }
      }
      f(...)
    }
  }
  for (name in c("sum", "prod", "cumsum", "cumprod", "colSums", "rowSums", "rowsum")) {
    assign(name, guard(name, TRUE), env)
  }
  for (name in c("mean", "colMeans", "rowMeans", "crossprod", "tcrossprod", "%*%")) {
    assign(name, guard(name, FALSE), env)
  }
  for (name in ls(ns, all.names = TRUE)) {
    f <- get(name, ns)
    if (is.function(f) && !is.primitive(f) && identical(environment(f), ns)) {
      environment(f) <- env
      assign(name, f, env)
    }
  }
  env$conversion_memo <- new.env(parent = emptyenv())
  env
}

test_that("no long double accumulation touches a weight the constructors compute", {
  env <- without_long_double()
  expect_error(env$sum(c(0.1, 0.2)), "sum\\(\\) of doubles")
  set.seed(8)
  for (set in neighbour_sets()) {
    glist <- lapply(set$dist, function(d) 1 / d)
    for (style in c("W", "B", "C", "U", "S", "minmax")) {
      expect_identical(as.list(env$neighbour_runs(set$nb, glist, style = style)),
                       as.list(neighbour_runs(set$nb, glist, style = style)))
      expect_identical(as.list(env$neighbour_runs(set$nb, style = style)),
                       as.list(neighbour_runs(set$nb, style = style)))
    }
  }
  for (p in c(1, 2, 5, 10)) {
    ar <- ar_from_pacf(runif(p, -0.9, 0.9))
    expect_identical(as.list(env$ar_runs(30, ar, starts = c(1, 4, 20))),
                     as.list(ar_runs(30, ar, starts = c(1, 4, 20))))
  }
})
