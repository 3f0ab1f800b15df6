#include "cancel.h"

namespace bvp::detail {

thread_local CancelState cancelState;

void pollCancelNow() {
    if (!cancelState.cancel) return;
    // A callback may take the interpreter's lock: every 10 ms is often
    // enough to stop within a fraction of a second, and costs nothing.
    const auto now = std::chrono::steady_clock::now();
    if (now - cancelState.last < std::chrono::milliseconds(10)) return;
    cancelState.last = now;
    if ((*cancelState.cancel)()) throw Cancelled{};
}

} // namespace bvp::detail
