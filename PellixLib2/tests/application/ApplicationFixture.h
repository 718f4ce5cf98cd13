#pragma once

// What the application and window suites share: an application object of their own on the manual
// clock, and a clean platform model and periodic-event list after each case.

#include "UI/Application.h"
#include "UI/PeriodicEventList.h"

#include <AppKitTesting/Application.h>
#include <DarwinTesting/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace ApplicationTesting {

// A periodic event that counts its runs.
class CountedEvent : public Pellix::PeriodicEvent
{
public:
    CountedEvent(double frequency, bool oneShot) : fFrequency(frequency), fOneShot(oneShot) {}

    void doEvent() override { ++fRuns; }
    double getFrequency() const override { return fFrequency; }
    bool isOneShot() const override { return fOneShot; }

    std::atomic<int> fRuns{0};

private:
    double fFrequency;
    bool fOneShot;
};

inline UString text(const char* utf8)
{
    return UString(utf8, UString::kUTF8);
}

class ApplicationFixture : public testing::Test
{
protected:
    ~ApplicationFixture() override
    {
        Pellix::PeriodicEventList::ApplicationExiting();
        AppKitTesting::resetApplication();
    }

    // Declared first, so that it outlives what runs on it.
    DarwinTesting::ManualClock fClock;
};

} // namespace ApplicationTesting
