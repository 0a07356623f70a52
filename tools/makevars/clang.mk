# clang with R's own flags: the AVX2 unit through clang's target pragma.
CXX17 = clang++
