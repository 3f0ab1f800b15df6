#include <cstdio>
#include <string>
#include <vector>

#include "app.h"

int main(int argc, char** argv) {
    // Full buffering: a table of millions of rows must not flush per line.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return bvpMain(std::vector<std::string>(argv + 1, argv + argc));
}
