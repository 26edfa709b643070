#pragma once
// The retry loop that every engine transfer shares.
#include <cstdint>
#include <functional>

namespace kestran::recfile {

double TimeOfDaySeconds();
bool TimedOut(double start, std::int16_t limit);
bool IsRetryable(std::int16_t code);

// Runs attempt until it gives a code that is not retryable or the time-out
// has passed (a wait of 500 ms after each retryable code), timed from the
// first retryable code. With a last attempt, a time-out is followed by one
// more attempt with fatal checking.
// Without one (the opens), a termination request pending after a wait ends
// the loop with the code of the last attempt.
std::int32_t RetryLoop(const std::function<int()>& attempt, bool with_last_attempt);
// The same, timed from a start the caller has already taken.
std::int32_t RetryLoop(const std::function<int()>& attempt, bool with_last_attempt, double start);

}  // namespace kestran::recfile
