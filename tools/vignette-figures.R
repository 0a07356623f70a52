# Renders the vignette's two figures into man/figures/, where the README
# shows them. Run after installing the package, from the repository root:
#   R_LIBS=lib Rscript tools/vignette-figures.R
out <- tempfile("vignette-")
dir.create(out)
knitr::opts_chunk$set(fig.path = file.path(out, "fig-"))
knitr::knit("vignettes/tovrasek.Rmd", file.path(out, "tovrasek.md"), quiet = TRUE)
dir.create(file.path("man", "figures"), showWarnings = FALSE)
for (figure in c("acf", "moran")) {
  from <- file.path(out, paste0("fig-", figure, "-1.png"))
  to <- file.path("man", "figures", paste0(figure, ".png"))
  stopifnot(file.copy(from, to, overwrite = TRUE))
  cat(to, "\n")
}
