// Stopping a solve from outside: a face gives Settings::cancel, and the
// solver's long loops poll it (pollCancel) while the solve runs.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "solver_report.h"

namespace bvp::detail {

// What pollCancel throws once the caller's callback says to stop; the
// outermost solve turns it into Status::cancelled.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "bvp: the solve was cancelled"; }
};

// The callback of the solve running on this thread, if it has one.
struct CancelState {
    const std::function<bool()>* cancel = nullptr;
    unsigned calls = 0, depth = 0;
    std::chrono::steady_clock::time_point last{};
};
extern thread_local CancelState cancelState;

// Asks the callback, at most every few milliseconds.
void pollCancelNow();

// Cheap enough for a loop over blocks of rows: the clock is read one call
// in 64.
inline void pollCancel() {
    if (cancelState.cancel && ++cancelState.calls % 64 == 0) pollCancelNow();
}

// A solve's callback for as long as it runs (a solve inside another keeps
// the outer one's when it has none); outermost() says whether this solve
// is the one a cancellation ends.
class CancelScope {
public:
    explicit CancelScope(const std::function<bool()>& cancel) : saved(cancelState.cancel) {
        if (cancel) cancelState.cancel = &cancel;
        ++cancelState.depth;
    }
    ~CancelScope() {
        cancelState.cancel = saved;
        --cancelState.depth;
    }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    bool outermost() const { return cancelState.depth == 1; }

private:
    const std::function<bool()>* saved;
};

// What a solve stopped from outside reports: that, and nothing else.
inline void markCancelled(Report& r) {
    r.status = Status::cancelled;
    r.failure = Report::Failure::cancelled;
}

// run() under the callback `cancel`; a cancellation that this run is the
// outermost of ends in an R that `mark` makes say so (one inside another
// solve goes on to the outer one).
template <class R, class Run, class Mark>
R cancellable(const std::function<bool()>& cancel, Run run, Mark mark) {
    CancelScope scope(cancel);
    try {
        return run();
    } catch (const Cancelled&) {
        if (!scope.outermost()) throw;
        R r;
        mark(r);
        return r;
    }
}

} // namespace bvp::detail
