# What a user may put in ~/.R/Makevars for speed.
CXX17 = g++
CXXFLAGS = -O3 -march=native
CXX17FLAGS = -O3 -march=native
