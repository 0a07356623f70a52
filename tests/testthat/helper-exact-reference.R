# Correctly rounded sums and products for the tests, by a route of their
# own: every value is taken apart into its whole-number significand and
# its exponent, the significands are added as whole numbers in limbs of 24
# bits at their place among all the doubles' bits (each limb sum a whole
# number below 2^53, exact whatever adds it), and the total is rounded bit
# by bit, ties to even. A product is first made an exact expansion, by
# Dekker's TwoProduct, one term at a time, and the expansion then summed
# so. Only double operations, each rounded by itself, with their errors
# kept explicitly; no long double can touch the result.

ref_powers <- local({
  v <- numeric(2098)
  x <- 1
  for (i in 1075:1) {
    v[[i]] <- x
    x <- x / 2
  }
  x <- 1
  for (i in 1075:2098) {
    v[[i]] <- x
    x <- x * 2
  }
  v
})
ref_pow2 <- function(e) ref_powers[e + 1075]

# The exact sum of positive doubles as a whole number of units of
# 2^-1074, in limbs of 24 bits, lowest first.
ref_limbs <- function(x) {
  limbs <- numeric(92)
  for (a in x) {
    e <- max(findInterval(a, ref_powers) - 1075L, -1022L)
    # a = m * 2^(e - 52), m a whole number below 2^53, scaled in two steps
    # that each stay within the doubles.
    s1 <- (52L - e) %/% 2L
    m <- a * ref_pow2(s1) * ref_pow2(52L - e - s1)
    pos <- e - 52L + 1074L
    q <- pos %/% 24L
    w <- m * ref_pow2(pos %% 24L)
    for (j in 0:3) {
      up <- floor(w / 2^24)
      limbs[[q + j + 1L]] <- limbs[[q + j + 1L]] + (w - up * 2^24)
      w <- up
    }
  }
  repeat {
    up <- floor(limbs / 2^24)
    if (all(up == 0)) break
    stopifnot(up[[length(up)]] == 0)
    limbs <- limbs - up * 2^24 + c(0, up[-length(up)])
  }
  limbs
}

ref_round_bits <- function(bits) {
  top <- if (any(bits == 1)) max(which(bits == 1)) else 0L
  if (top == 0L) return(0)
  low <- max(top - 52L, 1L)
  m <- 0
  for (i in top:low) m <- 2 * m + bits[[i]]
  if (low > 1L) {
    guard <- bits[[low - 1L]]
    sticky <- low > 2L && any(bits[seq_len(low - 2L)] == 1)
    if (guard == 1 && (sticky || m %% 2 == 1)) m <- m + 1
  }
  e <- low - 1L - 1074L
  m * ref_pow2(e %/% 2L) * ref_pow2(e - e %/% 2L)
}

ref_bits_of <- function(limbs) {
  as.vector(vapply(limbs, function(l) floor(l / 2^(0:23)) %% 2, numeric(24)))
}

# The correctly rounded sum of the doubles in x.
cr_sum <- function(x) {
  pos <- ref_limbs(x[x > 0])
  neg <- ref_limbs(-x[x < 0])
  # Compared from the top limb down, then subtracted as whole numbers.
  d <- which(pos != neg)
  if (length(d) == 0) return(0)
  top <- max(d)
  big <- if (pos[[top]] > neg[[top]]) pos else neg
  small <- if (pos[[top]] > neg[[top]]) neg else pos
  diff <- big - small
  repeat {
    borrow <- diff < 0
    if (!any(borrow)) break
    diff <- diff + borrow * 2^24 - c(0, borrow[-length(borrow)])
  }
  r <- ref_round_bits(ref_bits_of(diff))
  if (identical(big, pos)) r else -r
}

# a * b as h + l exactly (Dekker), for products far from underflow.
ref_two_product <- function(a, b) {
  split <- function(x) {
    c <- 134217729 * x
    hi <- c - (c - x)
    c(hi, x - hi)
  }
  h <- a * b
  as <- split(a)
  bs <- split(b)
  l <- (((as[[1]] * bs[[1]] - h) + as[[1]] * bs[[2]]) + as[[2]] * bs[[1]]) + as[[2]] * bs[[2]]
  c(h, l)
}

# The correctly rounded product of a few doubles: an expansion of 2^p terms
# whose sum is the exact product, then summed.
cr_product <- function(f) {
  terms <- 1
  for (v in f) {
    terms <- unlist(lapply(terms, function(t) ref_two_product(t, v)))
    terms <- terms[terms != 0]
  }
  cr_sum(terms)
}

cr_one_minus_square <- function(k) cr_sum(c(1, -ref_two_product(k, k)))
