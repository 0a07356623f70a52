# The same with clang, which also fuses multiply-adds at -O3 on FMA targets.
CXX17 = clang++
CXXFLAGS = -O3 -march=native
CXX17FLAGS = -O3 -march=native
