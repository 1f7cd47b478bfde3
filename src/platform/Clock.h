#pragma once
#include <QDateTime>
#include <memory>

// Every "now" of the program comes from here, so tests can pin the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// The process-wide clock; a test installs its own and restores the system one after.
const Clock& appClock();
void setAppClock(std::shared_ptr<const Clock> c);
