// The driver: prints the library banner. Arguments are ignored.
#include <cstdio>

#include "vudevide3/vudevide3.hpp"

int main() {
    std::printf("VUDEVIDE3: Cuda Library Tests.\n");
    return 0;
}
