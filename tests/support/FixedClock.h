#pragma once
#include "platform/Clock.h"

#include <memory>

// A clock that says what the test tells it, installed for the life of the object.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advanceSecs(qint64 s) { t_ = t_.addSecs(s); }

private:
    QDateTime t_;
};

class ScopedFixedClock {
public:
    explicit ScopedFixedClock(const QDateTime& t) : clock_(std::make_shared<FixedClock>(t)) { setAppClock(clock_); }
    ~ScopedFixedClock() { setAppClock(nullptr); }
    FixedClock& operator*() { return *clock_; }
    FixedClock* operator->() { return clock_.get(); }

private:
    std::shared_ptr<FixedClock> clock_;
};
