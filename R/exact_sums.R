# Correctly rounded sums and products of doubles, for the weights the
# constructors compute.
#
# R's sum(), prod(), mean(), cumsum(), cumprod(), colSums() and rowSums()
# accumulate doubles in C's long double, which is 80 bits on x86-64 Linux
# and Windows, 64 bits on macOS for arm64 and 128 bits on aarch64 Linux: the
# same weights would differ in the last bit from one machine to the next.
# A correctly rounded result is one value everywhere. Everything here is
# plain double arithmetic, one R operation at a time: each `+`, `-` and `*`
# of R vectors is a loop of its own in R's C code that stores every
# result, and the byte-code interpreter's scalar arithmetic keeps each
# result on its stack between instructions, so no compiler can fuse a
# product into a later sum (an FMA would break TwoProduct), whatever the
# platform's contraction rules.
#
# Each result is first computed fast: error-free transformations (TwoSum,
# TwoProduct by Dekker's split) carry the rounding errors along as further
# doubles, with a bound on what those doubles' own roundings may have lost.
# Where the bound shows which double the exact value rounds to, that is
# the result; otherwise (random values all but never, ties and
# cancellation made on purpose sometimes) the value is computed exactly
# and rounded from that.

# 2^-1074 ... 2^1023, each exact: built by halving and doubling, never by
# a power function.
powers_of_two <- local({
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

# 2^e for whole e within -1074 ... 1023. The constants here are taken
# from the table too, not from `^`, which calls the platform's pow().
pow2 <- function(e) powers_of_two[e + 1075]

# The exponent e of each |x| (2^e <= |x| < 2^(e + 1)), exactly; -1075 for 0.
exponent_of <- function(x) findInterval(abs(x), powers_of_two) - 1075L

# Dekker's split: hi holds the top 26 bits of x, lo the rest, both exact,
# for |x| below 2^995.
split_hi <- function(x) {
  c <- 134217729 * x
  c - (c - x)
}

# The rounding error of a * b, exactly, where the product neither
# overflows nor comes within 2^-969 of underflow.
two_product_error <- function(a, b, p) {
  ah <- split_hi(a)
  al <- a - ah
  bh <- split_hi(b)
  bl <- b - bh
  (((ah * bh - p) + ah * bl) + al * bh) + al * bl
}

# ---- Sums -------------------------------------------------------------------

# The sum of each group of `x`, correctly rounded: group i is the next k[i]
# values (k[i] may be 0, whose sum is +0, as sum() gives). Pairwise, all
# groups at once: at each level the values of a group are added two by
# two, each pair by TwoSum, whose error joins the pair's error terms, also
# by TwoSum, whose errors in turn make a third term; log2(max(k)) levels.
# Values that overflow when summed are not correctly rounded (callers
# bring such values near 1 by a power of two first); their sums are
# returned as the plain pairwise sum gives them, infinite or NaN, for the
# callers to refuse or redo.
exact_sums <- function(x, k) {
  k <- as.integer(k)
  out <- numeric(length(k))
  if (length(x) == 0) return(out)
  hi <- x
  lo <- NULL
  len <- k
  while (max(len) > 1L) {
    first <- cumsum(len) - len + 1L
    a <- sequence(len %/% 2L, from = first, by = 2L)
    b <- a + 1L
    keep <- sequence((len + 1L) %/% 2L, from = first, by = 2L)
    xa <- hi[a]
    xb <- hi[b]
    s <- xa + xb
    v <- s - xa
    e <- (xa - (s - v)) + (xb - v)
    hi[a] <- s
    if (is.null(lo)) {
      # The first level: no error terms yet.
      lo <- numeric(length(hi))
      lo[a] <- e
      lo2 <- bound <- numeric(length(keep))
    } else {
      la <- lo[a]
      lb <- lo[b]
      l1 <- la + lb
      v <- l1 - la
      z1 <- (la - (l1 - v)) + (lb - v)
      l <- l1 + e
      v <- l - l1
      z2 <- (l1 - (l - v)) + (e - v)
      ma <- lo2[a]
      mb <- lo2[b]
      # Three roundings: at most 3u(1 + u)^3 times the magnitudes they
      # add, which 8u bounds once their sum is rounded too; the absolute
      # term covers roundings among subnormals.
      mag <- ((abs(ma) + abs(mb)) + abs(z1)) + abs(z2)
      bound[a] <- (bound[a] + bound[b]) + (mag * pow2(-50L) + (mag > 0) * pow2(-1072L))
      lo2[a] <- (ma + mb) + (z1 + z2)
      lo[a] <- l
      lo2 <- lo2[keep]
      bound <- bound[keep]
    }
    hi <- hi[keep]
    lo <- lo[keep]
    len <- (len + 1L) %/% 2L
  }
  if (is.null(lo)) lo <- lo2 <- bound <- numeric(length(hi))
  s <- hi + lo
  v <- s - hi
  t <- (hi - (s - v)) + (lo - v)
  # Twice the bound, for the roundings in adding the bounds up.
  r <- round_three(s, t, lo2, 2 * bound)
  s <- r$value
  # What overflowed is left as the plain pairwise sum has it.
  over <- !is.finite(s)
  s[over] <- hi[over]
  ok <- r$ok | over
  s[s == 0] <- 0
  has <- k > 0L
  out[has] <- s
  if (!all(ok)) {
    redo <- which(has)[!ok]
    ends <- cumsum(k)
    for (i in redo) out[[i]] <- exact_sum_of(x[seq.int(ends[[i]] - k[[i]] + 1L, ends[[i]])])
  }
  out
}

# The rounding of s + t + w + d for any |d| <= bound, where s = fl(s + t)
# and t is exactly what that rounding left out, and w is far below t's
# order: s where all of t + w + d stays within s's half-gaps, the
# neighbour s + 2t where t is itself a half-gap (a tie) and w, beyond the
# bound, leans the same way; `ok` FALSE where neither can be told.
round_three <- function(s, t, w, bound) {
  sign <- ifelse(s < 0, -1, 1)
  st <- sign * t
  sw <- sign * w
  g <- half_gaps(s)
  d <- st + sw
  within <- (bound == 0 & w == 0) | {
    b <- bound + abs(d) * pow2(-52L)
    g$normal & d + b < g$away & d - b > -g$toward
  }
  tie <- g$normal & (st == g$away | st == -g$toward) & abs(sw) > bound
  lean <- tie & ((st > 0) == (sw > 0))
  s[lean & !within] <- (s + 2 * t)[lean & !within]
  list(value = s, ok = within | tie)
}

# Half the distance from s to the next double away from zero and toward
# zero (smaller below a power of two); `normal` FALSE where s is 0,
# subnormal or too near that for the rest of the arithmetic here.
half_gaps <- function(s) {
  e <- exponent_of(s)
  normal <- e >= -960L
  ec <- pmax(e, -960L)
  away <- ifelse(normal, pow2(ec - 53L), 0)
  toward <- ifelse(normal & abs(s) == pow2(ec), away / 2, away)
  list(normal = normal, away = away, toward = toward)
}

# The correctly rounded sum of `x`, from its exact value held as Shewchuk's
# non-overlapping partials; the rounding of the largest partials is
# corrected where the rest lies exactly half-way or beyond.
exact_sum_of <- function(x) {
  partials <- numeric()
  for (v in x) {
    kept <- numeric()
    for (y in partials) {
      if (abs(v) < abs(y)) {
        w <- v
        v <- y
        y <- w
      }
      h <- v + y
      l <- y - (h - v)
      if (l != 0) kept <- c(kept, l)
      v <- h
    }
    partials <- c(kept, v)
  }
  j <- length(partials)
  if (j == 0) return(0)
  h <- partials[[j]]
  l <- 0
  j <- j - 1L
  while (j > 0) {
    v <- h
    y <- partials[[j]]
    j <- j - 1L
    h <- v + y
    l <- y - (h - v)
    if (l != 0) break
  }
  if (j > 0 && ((l < 0 && partials[[j]] < 0) || (l > 0 && partials[[j]] > 0))) {
    y <- l * 2
    v <- h + y
    if (y == v - h) h <- v
  }
  if (h == 0) 0 else h
}

# ---- Products ---------------------------------------------------------------

# The products f[i] * f[i + 1] * ... * f[p] for i = 1 ... p, each
# correctly rounded, of positive doubles no larger than 1; NA where a
# product falls below 2^-960, past which the error terms underflow. A
# double-double runs up from f[p]; each step's error is bounded by the
# magnitudes that its two roundings touch.
exact_tail_products <- function(f) {
  p <- length(f)
  hs <- ls <- bounds <- numeric(p)
  h <- 1
  l <- 0
  bound <- 0
  for (i in rev(seq_len(p))) {
    fi <- f[[i]]
    ph <- h * fi
    if (ph < pow2(-960L)) {
      hs[seq_len(i)] <- NA_real_
      break
    }
    pe <- two_product_error(h, fi, ph)
    lf <- l * fi
    t <- lf + pe
    bound <- bound * fi + ((abs(lf) + abs(t)) * pow2(-51L) + pow2(-1073L))
    # Renormalised, so that h is the rounding of h + l.
    h <- ph + t
    l <- t - (h - ph)
    hs[[i]] <- h
    ls[[i]] <- l
    bounds[[i]] <- bound
  }
  small <- is.na(hs)
  r <- round_three(ifelse(small, 1, hs), ls, 0, 2 * bounds)
  out <- ifelse(small, NA_real_, r$value)
  for (i in which(!r$ok & !small)) out[[i]] <- exact_product_of(f[i:p])
  out
}

# The correctly rounded product of positive normal doubles whose product
# is at least 2^-960: their significands multiplied as a whole number in
# 24-bit limbs held in doubles (every limb product and every sum of three
# of them exact), then rounded to 53 bits, ties to even.
exact_product_of <- function(f) {
  e <- exponent_of(f)
  m <- f * pow2(52L - e)
  limbs <- 1
  scale <- 0L
  for (i in seq_along(f)) {
    m2 <- floor(m[[i]] / pow2(48L))
    rest <- m[[i]] - m2 * pow2(48L)
    m1 <- floor(rest / pow2(24L))
    m0 <- rest - m1 * pow2(24L)
    limbs <- c(limbs * m0, 0, 0) + c(0, limbs * m1, 0) + c(0, 0, limbs * m2)
    limbs <- carry(limbs)
    scale <- scale + e[[i]] - 52L
  }
  round_limbs(limbs, scale)
}

# Limbs of 24 bits each, from values below 2^51.
carry <- function(limbs) {
  repeat {
    c <- floor(limbs / pow2(24L))
    if (all(c == 0)) break
    limbs <- limbs - c * pow2(24L)
    limbs <- c(limbs, 0) + c(0, c)
  }
  top <- max(which(limbs != 0))
  limbs[seq_len(top)]
}

# The whole number held in `limbs` times 2^scale, rounded to a double.
round_limbs <- function(limbs, scale) {
  top <- length(limbs)
  bits <- 24L * (top - 1L) + exponent_of(limbs[[top]]) + 1L
  # Shifted left so that the 53 bits kept end at a limb's edge: the top
  # three limbs then hold them, the next limb the half-way digit.
  shift <- (24L - (bits - 53L) %% 24L) %% 24L
  if (shift > 0) limbs <- carry(c(limbs * pow2(shift), 0))
  e <- scale - shift + 24L * (length(limbs) - 3L)
  limbs <- c(numeric(max(0L, 4L - length(limbs))), limbs)
  top <- length(limbs)
  kept <- limbs[[top]] * pow2(48L) + limbs[[top - 1L]] * pow2(24L) + limbs[[top - 2L]]
  below <- limbs[[top - 3L]]
  rest <- if (top > 4L) any(limbs[seq_len(top - 4L)] != 0) else FALSE
  if (below > pow2(23L) || (below == pow2(23L) && (rest || kept %% 2 == 1))) kept <- kept + 1
  kept * pow2(e %/% 2L) * pow2(e - e %/% 2L)
}
