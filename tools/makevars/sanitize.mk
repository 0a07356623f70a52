# Address and undefined-behaviour checks; any report aborts the process.
CXX17 = g++
SAN = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
LDFLAGS = $(SAN)
