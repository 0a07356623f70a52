# A short tour: the worked example, then AR(1) whitening of a tall matrix,
# against the same weighting written out as a Matrix sparse matrix.
library(tovrasek)

cat("The worked example: A has rows (2, 3) and (5, 0)\n")
x <- matrix(c(10, 100, 1, 7), 2)
weights <- list(run_end = c(1L, 2L), row_index = c(0L, 1L, 0L),
                weight = c(2, 3, 5))
cat("A %*% x:\n")
print(recombine_rows(x, weights))
cat("t(A) %*% x:\n")
print(recombine_rows(x, weights, transpose = TRUE))

# Prais-Winsten whitening for AR(1) errors with coefficient rho: the first
# row is scaled by sqrt(1 - rho^2), every later row t becomes x[t] - rho x[t-1].
n <- 1e6
m <- 12
rho <- 0.6
set.seed(1)
X <- matrix(rnorm(n * m), n, m)
runs <- ar_runs(n, rho)
cat(sprintf("\nAR(1) whitening of a %s x %d matrix with rho = %g:\n",
            format(n, big.mark = ",", scientific = FALSE), m, rho))
print(runs)
times <- vapply(1:5, function(i) {
  system.time(W <<- recombine_rows(X, runs))[["elapsed"]]
}, numeric(1))
cat(sprintf("recombine_rows(): median %.3f s over 5 runs\n", median(times)))

if (requireNamespace("Matrix", quietly = TRUE)) {
  A <- Matrix::sparseMatrix(
    i = c(1, rep(2:n, each = 2)), j = c(1, rbind(1:(n - 1), 2:n)),
    x = c(sqrt(1 - rho^2), rep(c(-rho, 1), n - 1)), dims = c(n, n)
  )
  mt <- system.time(ref <- as.matrix(A %*% X))[["elapsed"]]
  cat(sprintf("Matrix's A %%*%% X: %.3f s\n", mt))
  cat(sprintf("identical to Matrix's A %%*%% X: %s (largest difference %g)\n",
              identical(W, ref), max(abs(W - ref))))
}
