# The two ways in: `make demo` and `make test`. Both install what is missing.
LIB := $(CURDIR)/lib

.PHONY: demo test bench setup

setup:
	bash tools/setup.sh

demo: setup
	mkdir -p $(LIB)
	R CMD INSTALL --no-docs --library=$(LIB) .
	R_LIBS=$(LIB) Rscript tools/demo.R

test: setup
	bash tools/test.sh
