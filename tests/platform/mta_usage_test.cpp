#include "platform/mta_usage.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::MtaUsage;

// What a thread that never initialised COM finds: it belongs to the process's
// multithreaded apartment (the implicit MTA) only while that apartment exists.
HRESULT ApartmentOfUninitialisedThread() {
    HRESULT hr = E_UNEXPECTED;
    std::thread([&] {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        hr = ::CoGetApartmentType(&type, &qualifier);
    }).join();
    return hr;
}

TEST(MtaUsage, HoldsTheMultithreadedApartmentUntilReleased) {
    for (const auto via : {MtaUsage::Via::kBest, MtaUsage::Via::kThread}) {
        {
            const MtaUsage usage(via);
            ASSERT_HRESULT_SUCCEEDED(usage.hr());
            // Wine and Windows 8 on have CoIncrementMTAUsage; the thread is the fallback.
            EXPECT_EQ(usage.ByThread(), via == MtaUsage::Via::kThread);
            EXPECT_EQ(ApartmentOfUninitialisedThread(), S_OK);
        }
        EXPECT_EQ(ApartmentOfUninitialisedThread(), CO_E_NOTINITIALIZED);
    }
}

}  // namespace
