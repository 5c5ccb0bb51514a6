/*
 * Checks that events with one name are one shared object which lives only as long as someone holds
 * a pointer to it, and that a beeper installed for the process receives the tones.
 */
#include "platform/NamedEvent.h"

#include <gtest/gtest.h>

#include "platform/Beeper.h"

namespace fonexor {
namespace {

TEST(ANamedEvent, IsSharedByNameWhileSomeoneHoldsIt) {
    const std::string name = "DisconnectEvent_{9E2D7F3A-0000-4000-8000-000000000001}";
    EXPECT_EQ(named_events::Open(name), nullptr);
    auto holder = named_events::Create(name, true, false);
    auto second = named_events::Create(name, false, true);  // existing: mode and state kept
    EXPECT_EQ(second, holder);
    EXPECT_FALSE(second->IsSet());
    EXPECT_TRUE(second->IsManualReset());

    auto opened = named_events::Open(name);
    ASSERT_NE(opened, nullptr);
    opened->Set();
    EXPECT_TRUE(holder->Wait(0));
    EXPECT_TRUE(holder->Wait(0));  // manual reset: stays signalled

    // The lookup does not keep the event alive, so all three pointers must go before the name is
    // free again.
    holder.reset();
    second.reset();
    opened.reset();
    EXPECT_EQ(named_events::Open(name), nullptr);
    // A new holder gets a fresh event, not the old state.
    auto fresh = named_events::Create(name, true, false);
    EXPECT_FALSE(fresh->IsSet());
}

TEST(ARecordingBeeper, StandsInForTheSpeaker) {
    auto rec = std::make_shared<RecordingBeeper>();
    SetProcessBeeper(rec);
    ProcessBeeper()->Beep(500, 1000);
    ProcessBeeper()->Beep(900, 1000);
    EXPECT_EQ(rec->Tones(), (std::vector<RecordingBeeper::Tone>{{500, 1000}, {900, 1000}}));
    // Passing null takes the recorder out again, so later code in the process no longer reaches
    // it.
    SetProcessBeeper(nullptr);
    EXPECT_NE(ProcessBeeper().get(), rec.get());
}

}  // namespace
}  // namespace fonexor
