// The DSR watch over a scripted line: what it reports, when, and that it stops at once.

#include "connection/PhoneWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/CPhysicalConnection.h"
#include "platform/Clock.h"
#include "platform/ISerialDevice.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;

// A line whose modem status the test sets; it counts the readings the watch takes.
class ScriptedLine : public ISerialDevice {
  public:
    // Counts as a change even when the status equals the old one. The notify wakes
    // WaitModemChange() and WaitReadings() alike, since both wait on cv_.
    void Set(std::optional<uint32_t> status) {
        std::lock_guard lock(mutex_);
        status_ = status;
        ++changes_;
        cv_.notify_all();
    }
    int Readings() {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    // Here n is a total since the line was made, so a test takes Readings() first and adds to it.
    // Returns false if five seconds pass without reaching n.
    bool WaitReadings(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return readings_ >= n; });
    }

    // A reading is counted and announced even when the answer is nullopt, so a test can also wait
    // on a line without any state.
    std::optional<uint32_t> ModemStatus() override {
        std::lock_guard lock(mutex_);
        ++readings_;
        cv_.notify_all();
        return status_;
    }
    // The counter is sampled on entry, so only a Set() made during the wait ends it early; a
    // status set before the call shows up in the next ModemStatus().
    bool WaitModemChange(uint32_t timeoutMs) override {
        std::unique_lock lock(mutex_);
        const uint64_t seen = changes_;
        return clock::WaitFor(cv_, lock, timeoutMs, [&] { return changes_ != seen; });
    }

    const std::string& Path() const override { return path_; }
    bool GetLine(SerialLineSettings&) override { return true; }
    bool SetLine(const SerialLineSettings&) override { return true; }
    bool Purge(uint32_t) override { return true; }
    bool SetBreak(bool) override { return true; }
    long QueuedBytes() override { return 0; }
    SerialIoResult Read(void*, size_t) override { return {}; }
    // Reports the full count as written, so a caller never sees a short write.
    SerialIoResult Write(const void*, size_t count, uint32_t) override {
        return {SerialIoStatus::Ok, count, 0};
    }
    bool WaitReadable(uint32_t) override { return false; }
    int LastErrno() const override { return 0; }

  private:
    std::string path_ = "scripted";
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<uint32_t> status_;
    // A counter, not a comparison of statuses: dropping DSR and restoring it leaves status_
    // unchanged but raises this by two, so a waiter still wakes.
    uint64_t changes_ = 0;
    int readings_ = 0;
};

constexpr uint32_t kAttached = kModemCts | kModemDsr;
constexpr uint32_t kPulled = kModemCts;  // CTS stays on, so no all-lines-off re-reading

struct Report {
    std::u16string status;
    // The tests expect true for the first state and for ReportOnce(), and false for later changes.
    bool now;
    bool operator==(const Report&) const = default;
};

class PhoneWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock::SetSpeedup(5);
        line = std::make_shared<ScriptedLine>();
    }
    void TearDown() override {
        // Needed before the fixture is destroyed: mutex, cv and the vectors are declared after
        // watch, so they go first, and a late callback would use dead members.
        if (watch) watch->Stop();
        clock::SetSpeedup(1);
    }
    // Builds the watch without starting it. An empty model makes the first attached state read
    // CONNECTED instead of a model name.
    void Make(std::string model) {
        watch = std::make_unique<PhoneWatch>(
            line, std::move(model),
            [this](const std::u16string& s, bool now) {
                std::lock_guard lock(mutex);
                reports.push_back({s, now});
                cv.notify_all();
            },
            [this](bool connect) {
                // No notify here, because no test waits on beeps; they are compared after the
                // matching report has arrived.
                std::lock_guard lock(mutex);
                beeps.push_back(connect);
            });
    }
    bool WaitReports(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return reports.size() >= n; });
    }
    // Returns a copy, so a test can compare it while the watch goes on adding reports.
    std::vector<Report> Reports() {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::shared_ptr<ScriptedLine> line;
    std::unique_ptr<PhoneWatch> watch;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Report> reports;
    std::vector<bool> beeps;
};

TEST_F(PhoneWatchTest, FirstStateIsTheModelNameAndIsDeliveredAtOnce) {
    line->Set(kAttached);
    Make("TX10");
    ASSERT_TRUE(watch->Start());
    // A second Start() on a running watch is refused.
    EXPECT_FALSE(watch->Start());
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Reports()[0], (Report{u"TX10", true}));
}

TEST_F(PhoneWatchTest, NoLineStateOrDsrOffAfterTwoMoreReadingsIsDisconnected) {
    line->Set(std::nullopt);  // a tty without modem lines
    Make("");
    watch->Start();
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Reports()[0], (Report{u"DISCONNECTED", true}));
    // One first reading plus two confirming ones; the count starts at zero with each test's new
    // line.
    EXPECT_GE(line->Readings(), 3);
}

TEST_F(PhoneWatchTest, AShortDropIsIgnoredALongOneIsReportedOnceAndAReturnAtOnce) {
    line->Set(kAttached);
    Make("");
    watch->Start();
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Reports()[0], (Report{u"CONNECTED", true}));

    // Short: DSR is back before the first confirming reading.
    int before = line->Readings();
    line->Set(kPulled);
    // Lets the watch take a reading of the drop before DSR returns; otherwise both changes could
    // pass between two readings.
    ASSERT_TRUE(line->WaitReadings(before + 1));
    line->Set(kAttached);
    ASSERT_TRUE(line->WaitReadings(before + 2));

    // Long: stays off through both confirming readings.
    before = line->Readings();
    line->Set(kPulled);
    ASSERT_TRUE(WaitReports(2));
    // The reading that finds DSR off, then two that confirm it: from 5 readings the count must
    // reach 8.
    EXPECT_GE(line->Readings(), before + 3);
    EXPECT_EQ(Reports()[1], (Report{u"DISCONNECTED", false}));

    line->Set(kAttached);
    ASSERT_TRUE(WaitReports(3));
    EXPECT_EQ(Reports()[2], (Report{u"CONNECTED", false}));
    EXPECT_EQ(Reports().size(), 3u);
    // The glitch beeps off and on again, so the beep state never stays out of step.
    std::lock_guard lock(mutex);
    // In order: first state, glitch off and on, long drop, return. That makes five beeps beside
    // three reports.
    EXPECT_EQ(beeps, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(PhoneWatchTest, AnAllLinesOffReadingIsReadAgainBeforeItCounts) {
    line->Set(kAttached);
    Make("");
    watch->Start();
    ASSERT_TRUE(WaitReports(1));
    const int before = line->Readings();
    // Zero is a valid status with no line on, unlike nullopt, which means there is no status.
    line->Set(0);
    ASSERT_TRUE(WaitReports(2));
    // One reading, three re-readings, two confirming readings.
    EXPECT_GE(line->Readings(), before + 6);
    EXPECT_EQ(Reports()[1].status, u"DISCONNECTED");
}

TEST_F(PhoneWatchTest, StopEndsAWaitingWatchAtOnce) {
    ConnectionTimings timings;
    // With so long a poll, the watch can end in time only if Stop() itself wakes it.
    timings.watchPollMs = 600000;
    SetConnectionTimings(timings);
    line->Set(kAttached);
    Make("");
    watch->Start();
    ASSERT_TRUE(WaitReports(1));
    const auto start = std::chrono::steady_clock::now();
    watch->Stop();
    // Seconds of room for a loaded machine, nothing like the ten-minute poll period.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(watch->IsRunning());
    SetConnectionTimings(ConnectionTimings{});
}

TEST_F(PhoneWatchTest, ASinkJoiningARunningWatchGetsTheCurrentStateOnce) {
    line->Set(kAttached);
    Make("TX10");
    watch->Start();
    ASSERT_TRUE(WaitReports(1));
    watch->ReportOnce();
    ASSERT_TRUE(WaitReports(2));
    EXPECT_EQ(Reports()[1], (Report{u"CONNECTED", true}));
    // Stopped before counting, so no further report can slip in after the check.
    watch->Stop();
    EXPECT_EQ(Reports().size(), 2u);
}

}  // namespace
}  // namespace fonexor
