#pragma once
// For its lifetime, the request frame's waits after a 429 answer are recorded instead of slept.
#include "bank/BridgeRequest.h"

#include <mutex>
#include <vector>

class RecordedBridgeWaits {
public:
    RecordedBridgeWaits()
    {
        BridgeRequest::SetWaitFunction([this](int seconds) {
            std::lock_guard<std::mutex> lock(m_);
            waits_.push_back(seconds);
        });
    }
    ~RecordedBridgeWaits() { BridgeRequest::SetWaitFunction({}); }
    RecordedBridgeWaits(const RecordedBridgeWaits&) = delete;
    RecordedBridgeWaits& operator=(const RecordedBridgeWaits&) = delete;

    // The seconds asked for, in order.
    std::vector<int> waits() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return waits_;
    }

private:
    mutable std::mutex m_;
    std::vector<int> waits_;
};
