#pragma once
// What the scripted phone and the simulator's default persona both answer for identity and
// status, so the channel tests over either check the same values.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "at/CAtcConnection.h"

namespace fonexor::test {

inline void ExpectStandardIdentityAndStatus(CAtcConnection& atc) {
    std::string manufacturer, model, imei, firmware, op;
    int32_t charge = -1, level = -1, ber = -1;
    ASSERT_EQ(atc.GetMobileInfo(&manufacturer, &model, &imei, &firmware, &charge, true), S_OK);
    EXPECT_EQ(manufacturer, "TEVRANO");
    EXPECT_EQ(model, "GPHONE1");
    EXPECT_EQ(imei, "350000000000001");
    EXPECT_EQ(firmware, "21");
    EXPECT_EQ(charge, 75);
    ASSERT_EQ(atc.GetSignalQuality(level, ber), S_OK);
    EXPECT_EQ(level, 60);
    EXPECT_EQ(ber, 0);
    EXPECT_EQ(atc.GetOperator(op), S_OK);
    EXPECT_EQ(op, "26201");
}

}  // namespace fonexor::test
