// The phone-change and directory-change registries: tokens, timing, matching, and that sinks are
// called outside every lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/DirectoryChangeRegistry.h"
#include "connection/PhoneChangeRegistry.h"
#include "connection/SinkChannel.h"
#include "core/ExeModule.h"
#include "platform/Clock.h"
#include "support/WaitUntil.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;

using test::WaitUntil;

// Collects what a sink was told. Sinks run on other threads than the test, so the mutex guards the
// list and the condition variable wakes the waiting test.
class Calls {
  public:
    void Add(const std::u16string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
        cv_.notify_all();
    }
    // Counts calls since construction, not since the last wait, so a test asks for 2 to see the
    // second call. The limit turns a lost call into false instead of a hang.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return texts_.size() >= n; });
    }
    // Returns a copy, so the test can compare it while sinks still add.
    std::vector<std::u16string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::u16string> texts_;
};

class ChangeRegistries : public ::testing::Test {
  protected:
    // Ten times faster: 500 ms of the registries' time pass in 50 ms.
    void SetUp() override { clock::SetSpeedup(10); }
    // The sinks go first so that no new call can be queued, then the calls under way run out
    // before the registries are destroyed. The speed-up outlives the fixture and has to be put
    // back for later tests.
    void TearDown() override {
        phones.ReleaseAllPhoneSinks();
        folders.ReleaseAllDirectorySinks();
        EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
        clock::SetSpeedup(1);
    }
    // New registries for each test, which is why tokens can be expected to start at 1.
    PhoneChangeRegistry phones;
    DirectoryChangeRegistry folders;
};

TEST_F(ChangeRegistries, TokensStartAtOneAndEachSinkHoldsAModuleLock) {
    // The module's lock count is shared by the whole process, so only differences from this
    // starting value are checked.
    const int32_t before = ExeModule::Instance().LockCount();
    const uint32_t a = phones.AddPhoneSink([](const std::u16string&) {});
    const uint32_t b = phones.AddPhoneSink([](const std::u16string&) {});
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 2);
    EXPECT_FALSE(phones.RemovePhoneSink(999));
    EXPECT_TRUE(phones.RemovePhoneSink(a));
    // A token works once; the second removal fails and must not give back another lock, as the
    // count below shows.
    EXPECT_FALSE(phones.RemovePhoneSink(a));
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 1);
    // The folder registry numbers its own sinks: this is 1 again although the phone registry has
    // already handed out 1 and 2.
    EXPECT_EQ(folders.AddDirectorySink([](const std::u16string&) {}, u"\\a", u"\\a", u"\\a"), 1u);
    EXPECT_EQ(ExeModule::Instance().LockCount(), before + 2);
    phones.ReleaseAllPhoneSinks();
    folders.ReleaseAllDirectorySinks();
    EXPECT_EQ(ExeModule::Instance().LockCount(), before);
}

TEST_F(ChangeRegistries, AQueuedPhoneChangeIsDue500msLaterAndReachesEverySinkOnce) {
    Calls first, second;
    phones.AddPhoneSink([&](const std::u16string& t) { first.Add(t); });
    phones.AddPhoneSink([&](const std::u16string& t) { second.Add(t); });
    // With nothing queued the answer is the full period, not 0, because 0 means a change is due
    // now.
    EXPECT_EQ(phones.PhoneChangeDueIn(), 500u);
    // Nothing to say before a state is known.
    phones.DeliverPhoneChanges();

    phones.QueuePhoneChange(u"DISCONNECTED");
    // Not compared with 500 exactly, as time passes between the two calls: the 200 ms of slack are
    // 20 ms of real time at this speed.
    EXPECT_GT(phones.PhoneChangeDueIn(), 300u);
    ASSERT_TRUE(WaitUntil([&] { return phones.PhoneChangeDueIn() == 0; }));
    phones.DeliverPhoneChanges();
    EXPECT_EQ(phones.PhoneChangeDueIn(), 500u);
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    // The waits above prove at least one call per sink. Only once the channels are idle can the
    // exact lists below rule out a second call, or one from the early delivery before any state
    // was known.
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
    EXPECT_EQ(first.Texts(), std::vector<std::u16string>{u"DISCONNECTED"});
    EXPECT_EQ(second.Texts(), std::vector<std::u16string>{u"DISCONNECTED"});
}

TEST_F(ChangeRegistries, ABlockingSinkDelaysNobodyAndASinkMayUnregisterItselfWhileCalled) {
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool open = false;
    Calls blocked, quick, selfRemoving;
    phones.AddPhoneSink([&](const std::u16string& t) {
        std::unique_lock lock(gateMutex);
        // The limit lets the sink return even if the test stops early and never opens the gate.
        gateCv.wait_for(lock, 10s, [&] { return open; });
        blocked.Add(t);
    });
    phones.AddPhoneSink([&](const std::u16string& t) { quick.Add(t); });
    std::atomic<bool> removed{false};
    const uint32_t self = phones.AddPhoneSink([&](const std::u16string& t) {
        // Calling back into the registry from the sink must not deadlock.
        removed = phones.RemovePhoneSink(3);
        selfRemoving.Add(t);
    });
    // The sink removes itself by the literal 3, since its token is known only after registration.
    // Another sink added before it would shift the number, and this check would catch that.
    ASSERT_EQ(self, 3u);
    phones.QueuePhoneChange(u"CONNECTED");
    // Delivery does not wait for the 500 ms; keeping to the due time is up to the caller. Folder
    // changes differ: their delivery returns false until the time has come.
    phones.DeliverPhoneChanges();
    ASSERT_TRUE(quick.WaitFor(1));
    // The sink stores `removed` before it adds its text, so the flag is set once this wait
    // succeeds.
    ASSERT_TRUE(selfRemoving.WaitFor(1));
    EXPECT_TRUE(removed);
    EXPECT_EQ(phones.SinkCount(), 2u);
    // The blocked sink has not returned, yet the next change still reaches the quick one.
    EXPECT_TRUE(blocked.Texts().empty());
    phones.QueuePhoneChange(u"DISCONNECTED");
    phones.DeliverPhoneChanges();
    ASSERT_TRUE(quick.WaitFor(2));
    {
        // Set under the mutex, or the sink could test the flag, miss the notification and sleep on
        // until its limit.
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateCv.notify_all();
    // The blocked sink gets both, in order, once it returns.
    ASSERT_TRUE(blocked.WaitFor(2));
    EXPECT_EQ(blocked.Texts(), (std::vector<std::u16string>{u"CONNECTED", u"DISCONNECTED"}));
}

TEST_F(ChangeRegistries, SinksComingAndGoingWhileChangesAreDeliveredLeaveNothingBehind) {
    const int32_t locks = ExeModule::Instance().LockCount();
    std::atomic<bool> stop{false};
    // Never compared with a number: how many calls reach a sink in its short life depends on
    // scheduling. It gives the sinks something shared to touch.
    std::atomic<int> heard{0};
    std::thread deliverer([&] {
        while (!stop) {
            phones.QueuePhoneChange(u"CONNECTED");
            phones.DeliverPhoneChanges();
            folders.MarkAllDirectories();
            // A broadcast needs no delivery pass, so folder sinks are called even though the marks
            // keep restarting their waiting time.
            folders.BroadcastDirectoryChange(u"\\x");
            folders.DeliverDirectoryChange();
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                const uint32_t p = phones.AddPhoneSink([&](const std::u16string&) { ++heard; });
                const uint32_t d = folders.AddDirectorySink([&](const std::u16string&) { ++heard; },
                                                            u"\\x", u"\\x", u"\\x");
                EXPECT_TRUE(phones.RemovePhoneSink(p));
                EXPECT_TRUE(folders.RemoveDirectorySink(d));
            }
        });
    }
    // The clients finish first, so that delivery keeps running during all their adding and
    // removing.
    for (auto& c : clients) c.join();
    stop = true;
    deliverer.join();
    EXPECT_EQ(phones.SinkCount(), 0u);
    EXPECT_EQ(folders.SinkCount(), 0u);
    // Checked before waiting for idle: a sink's lock is given back by its removal, not when its
    // last call ends.
    EXPECT_EQ(ExeModule::Instance().LockCount(), locks);
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
}

// Each component may match either form on its own, so a path mixing short and long names still
// matches. The number of components must agree, which keeps parent and child apart in both
// directions.
TEST(DirectoryPathMatching, ComparesComponentsAgainstEitherFormWithoutCase) {
    struct Case {
        const char16_t* path;
        const char16_t* longForm;
        const char16_t* shortForm;
        bool matches;
    };
    const Case cases[] = {
        {u"\\Pictures", u"\\pictures", u"\\pictur~1", true},
        {u"\\PICTURES", u"\\pictures", u"\\pictur~1", true},
        {u"\\PICTUR~1", u"\\pictures", u"\\pictur~1", true},
        {u"Pictures", u"\\pictures", u"\\pictur~1", true},  // the leading backslash is optional
        {u"\\Pictures\\Holiday", u"\\pictures\\holiday", u"\\pictur~1\\holida~1", true},
        {u"\\PICTUR~1\\holiday", u"\\pictures\\holiday", u"\\pictur~1\\holida~1", true},
        {u"\\Pictures\\Holiday", u"\\pictures", u"\\pictur~1", false},  // a child is another folder
        {u"\\Pictures", u"\\pictures\\holiday", u"\\pictur~1\\holida~1", false},
        {u"\\Music", u"\\pictures", u"\\pictur~1", false},
        {u"", u"", u"", true},  // the root matches only the root
        {u"", u"\\pictures", u"\\pictur~1", false},
        {u"\\Pictures", u"", u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryChangeRegistry::PathMatches(c.path, c.longForm, c.shortForm), c.matches)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

TEST_F(ChangeRegistries, AFolderChangedFiveTimesIsReportedOnceASecondAfterItsLastChange) {
    Calls pictures, music;
    folders.AddDirectorySink([&](const std::u16string& t) { pictures.Add(t); }, u"\\Pictures",
                             u"\\Pictures", u"\\PICTUR~1");
    folders.AddDirectorySink([&](const std::u16string& t) { music.Add(t); }, u"\\Music", u"\\Music",
                             u"\\Music");
    EXPECT_EQ(folders.DirectoryChangeDueIn(), 1000u);
    for (int i = 0; i < 5; ++i) {
        if (i > 0) clock::Sleep(150);
        // Rounds 0, 2 and 4 use the short name, 1 and 3 the long one in lower case; all five must
        // land on the same record.
        folders.MarkDirectoryChanged(i % 2 ? u"\\pictures" : u"\\PICTUR~1");
        // Each mark starts the second again: by the last one the first is 600 ms or more ago,
        // so a second counted from it would be due in 400 ms at most.
        EXPECT_GT(folders.DirectoryChangeDueIn(), 500u) << i;
        EXPECT_FALSE(folders.DeliverDirectoryChange());
    }
    ASSERT_TRUE(WaitUntil([&] { return folders.DirectoryChangeDueIn() == 0; }));
    EXPECT_TRUE(folders.DeliverDirectoryChange());
    // The first delivery cleared the mark, so there is nothing left to report.
    EXPECT_FALSE(folders.DeliverDirectoryChange());
    ASSERT_TRUE(pictures.WaitFor(1));
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
    // The sink hears the spelling it was registered with, not the one used in the marks.
    EXPECT_EQ(pictures.Texts(), std::vector<std::u16string>{u"\\Pictures"});
    EXPECT_TRUE(music.Texts().empty());
}

TEST_F(ChangeRegistries, MarkingAllOrTheIdleFoldersAndBroadcasting) {
    Calls a, b;
    folders.AddDirectorySink([&](const std::u16string& t) { a.Add(t); }, u"\\A", u"\\a", u"\\a");
    folders.AddDirectorySink([&](const std::u16string& t) { b.Add(t); }, u"\\B", u"\\b", u"\\b");

    // One folder is pending already; marking the idle ones leaves its older stamp alone, so it
    // is due first and the two come one per pass.
    folders.MarkDirectoryChanged(u"\\a");
    // Puts the stamp of \a 300 ms ahead of that of \b, so when the first falls due the second
    // still has about 300 ms to go.
    clock::Sleep(300);
    folders.MarkIdleDirectories();
    ASSERT_TRUE(WaitUntil([&] { return folders.DirectoryChangeDueIn() == 0; }));
    EXPECT_TRUE(folders.DeliverDirectoryChange());
    ASSERT_TRUE(a.WaitFor(1));
    EXPECT_TRUE(b.Texts().empty());
    ASSERT_TRUE(WaitUntil([&] { return folders.DirectoryChangeDueIn() == 0; }));
    EXPECT_TRUE(folders.DeliverDirectoryChange());
    ASSERT_TRUE(b.WaitFor(1));

    // Marking all re-stamps every record, pending or idle.
    folders.MarkAllDirectories();
    EXPECT_GT(folders.DirectoryChangeDueIn(), 600u);
    EXPECT_FALSE(folders.DeliverDirectoryChange());

    // Goes to both sinks whatever folder they registered, with the text passed here. No delivery
    // pass follows the marking above, so the second text each sink gets can only be this one.
    folders.BroadcastDirectoryChange(u"\\");
    ASSERT_TRUE(a.WaitFor(2));
    ASSERT_TRUE(b.WaitFor(2));
    EXPECT_EQ(a.Texts()[1], u"\\");
    EXPECT_EQ(b.Texts()[1], u"\\");
}

}  // namespace
}  // namespace fonexor
