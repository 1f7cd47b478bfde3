/*
 * Keeps the process-wide clock in a function-local static; installing null restores the system
 * clock.
 */
#include "platform/Clock.h"

namespace {
std::shared_ptr<const Clock>& current()
{
    static std::shared_ptr<const Clock> c = std::make_shared<SystemClock>();
    return c;
}
} // namespace

const Clock& appClock() { return *current(); }

void setAppClock(std::shared_ptr<const Clock> c)
{
    current() = c ? std::move(c) : std::make_shared<SystemClock>();
}
