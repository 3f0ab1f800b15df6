#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app.h"

namespace {

// Memory held back for the last moments: when an allocation fails it is
// given back, so that the std::bad_alloc that follows, and the message that
// reports it, have room even when the limit left nothing else.
void* reserve = std::malloc(1 << 16);

void giveBackReserve() {
    if (reserve) {
        std::free(reserve);
        reserve = nullptr;
    } else {
        std::set_new_handler(nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(giveBackReserve);
    // Past a file-size limit a write then fails with EFBIG, which is
    // reported (status 5), instead of the signal ending the run unsaid.
    std::signal(SIGXFSZ, SIG_IGN);
    // Full buffering: a table of millions of rows must not flush per line.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return bvp::cli::bvpMain(std::vector<std::string>(argv + 1, argv + argc));
}
