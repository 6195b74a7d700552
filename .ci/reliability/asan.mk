# User Makevars for the sanitizer build (R_MAKEVARS_USER): every C++ compile
# and the link get AddressSanitizer and UndefinedBehaviorSanitizer, the latter
# stopping at its first finding.  Division by zero in floating point stays
# unchecked: the library relies on IEEE division (1/0 = Inf, 0/0 = NaN).
SAN = -fsanitize=address,undefined -fno-sanitize=float-divide-by-zero \
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXX = g++ $(SAN)
CXX17 = g++ $(SAN)
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
