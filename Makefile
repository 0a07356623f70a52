# The two ways in: `make demo` and `make test`. Both install what is missing.
LIB := $(CURDIR)/lib

.PHONY: demo test bench setup

setup:
	bash tools/setup.sh

demo: setup
	mkdir -p $(LIB)
	R CMD INSTALL --preclean --clean --no-docs --library=$(LIB) .
	R_LIBS=$(LIB) Rscript tools/demo.R

test: setup
	bash tools/test.sh

# Benchmarks (not part of the test run): the package's kernel, built with R's
# own flags and with -O3 -march=native, against its peers in C++ on one core;
# then the R interface against .C() and Matrix. Results go to bench/results/.
bench: setup
	bash bench/run.sh

# The package's website (pkgdown), built offline into out/site/; then every
# page is loaded in headless Chromium (tools/check-site.sh), with screenshots
# in out/site-shots/.
.PHONY: site
site: setup
	bash tools/site.sh
