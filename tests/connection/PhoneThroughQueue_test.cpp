// Identification requests and the phone watch end to end: the pool connection's worker talks to
// the simulator over its pty, and attach and removal come through its line-state socket.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/CPhysicalConnection.h"
#include "connection/DirectoryChangeRegistry.h"
#include "connection/PhoneChangeRegistry.h"
#include "connection/Request.h"
#include "connection/SimulatorPort.h"
#include "connection/SinkChannel.h"
#include "platform/Beeper.h"
#include "platform/SettingsStore.h"
#include "support/PhoneSimProcess.h"
#include "support/ScopedConfigDir.h"
#include "support/WaitUntil.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kState = R"({
  "identity": {"model": "TX10", "manufacturer": "TEVRANO", "imei": "350000000000123",
               "firmware": "31"},
  "battery": {"status": 0, "charge": 72},
  "signal": {"rssi": 17, "ber": 2},
  "operator": {"numeric": "26201", "name": "Net", "short": "N"},
  "clock": "26/12/18,10:20:30",
  "clock_running": false
})";

class PhoneThroughQueue : public test::PhoneBehindThePool {
  protected:
    PhoneThroughQueue() : PhoneBehindThePool({.persona = "gsm", .stateJson = kState}) {}
    void TearDown() override {
        PhoneBehindThePool::TearDown();
        SetConnectionTimings(ConnectionTimings{});
        CPhysicalConnection::SetConnectionBeep(false);
        SetProcessBeeper(nullptr);
    }

    std::unique_ptr<Request> Run(int32_t type, HRESULT expected = S_OK) {
        auto r = Request::Create(conn, type);
        EXPECT_EQ(r->Add(), S_OK);
        EXPECT_EQ(r->Wait(), expected) << "type " << type;
        return r;
    }

    // Records the connection beeps until tear-down.
    static std::shared_ptr<RecordingBeeper> RecordBeeps() {
        auto beeper = std::make_shared<RecordingBeeper>();
        SetProcessBeeper(beeper);
        CPhysicalConnection::SetConnectionBeep(true);
        return beeper;
    }

    // The simulator's last lines, for a failure message.
    std::string LogTail() const {
        const std::vector<std::string> lines = sim.logLines();
        std::string tail;
        for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
            tail += lines[i] + "\n";
        return tail;
    }
};

TEST_F(PhoneThroughQueue, IdentificationRequestsReturnThePhonesAnswers) {
    // The model request opens the closed link itself.
    EXPECT_FALSE(conn->IsAtcConnected());
    EXPECT_EQ(Run(RequestType::GetMobileModel)->Params.texts[0], "TX10");
    EXPECT_TRUE(conn->IsAtcConnected());
    auto quality = Run(RequestType::GetSignalQuality);
    EXPECT_EQ(quality->Params.values[0], 51);
    EXPECT_EQ(quality->Params.values[1], 2);
    EXPECT_EQ(Run(RequestType::GetBatteryCharge)->Params.values[0], 72);
    EXPECT_EQ(Run(RequestType::GetIMEI)->Params.texts[0], "350000000000123");
    EXPECT_EQ(Run(RequestType::GetMobilePhoneName)->Params.texts[0], "TX10");
    EXPECT_EQ(Run(RequestType::GetMobileManufacturer)->Params.texts[0], "TEVRANO");
    EXPECT_EQ(Run(RequestType::GetOperator)->Params.texts[0], "26201");
    EXPECT_EQ(Run(RequestType::GetDateTime)->Params.texts[0], "26/12/18,10:20:30");

    auto info = Request::Create(conn, RequestType::GetMobileInfo);
    info->Params.values[1] = 1;  // with the charge
    EXPECT_EQ(info->Add(), S_OK);
    EXPECT_EQ(info->Wait(), S_OK);
    EXPECT_EQ(info->Params.texts[0], "TEVRANO");
    EXPECT_EQ(info->Params.texts[1], "TX10");
    EXPECT_EQ(info->Params.texts[2], "350000000000123");
    EXPECT_EQ(info->Params.texts[3], "31");
    EXPECT_EQ(info->Params.values[0], 72);

    auto set = Request::Create(conn, RequestType::SetDateTime);
    set->Params.texts[0] = "27/01/02,03:04:05";
    EXPECT_EQ(Request::AddWaitAndClose(std::move(set)), S_OK);
    EXPECT_EQ(Run(RequestType::GetDateTime)->Params.texts[0], "27/01/02,03:04:05");
    EXPECT_EQ(Run(RequestType::GetInfoFromConnect)->Params.texts[0], "TX10");
    Run(RequestType::GetConnectionState);
    // The model seen by the connect is the name the server remembers for the phone.
    EXPECT_EQ(CPhysicalConnection::GetDeviceName(), "TX10");
}

TEST_F(PhoneThroughQueue, IndexRangeComesThroughItsSlots) {
    auto range = Request::Create(conn, RequestType::GetIndexRange);
    range->Params.values[0] = 0;  // ringing tones
    EXPECT_EQ(range->Add(), S_OK);
    EXPECT_EQ(range->Wait(), S_OK) << LogTail();
    EXPECT_EQ(range->Params.values[1], 0);
    EXPECT_EQ(range->Params.values[2], 41);
}

size_t CountLines(const test::PhoneSimProcess& sim, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : sim.logLines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

TEST_F(PhoneThroughQueue, AnIdleLinkClosesThePortAndTheNextRequestOpensItAgain) {
    ConnectionTimings timings;
    timings.idleCloseMs = 500;
    SetConnectionTimings(timings);
    EXPECT_EQ(Run(RequestType::GetIMEI)->Params.texts[0], "350000000000123");
    const size_t opens = CountLines(sim, " OPEN ");
    const auto lastRequest = Clock::now();
    ASSERT_TRUE(sim.waitForLog("CLOSE", 5s));
    EXPECT_GE(Clock::now() - lastRequest, 400ms);
    EXPECT_FALSE(conn->IsAtcConnected());
    EXPECT_EQ(Run(RequestType::GetBatteryCharge)->Params.values[0], 72);
    EXPECT_GT(CountLines(sim, " OPEN "), opens);
}

TEST_F(PhoneThroughQueue, WithTheRealTimingTheIdleLinkClosesTenSecondsAfterTheLastRequest) {
    EXPECT_EQ(Run(RequestType::GetIMEI)->Params.texts[0], "350000000000123");
    const auto lastRequest = Clock::now();
    ASSERT_TRUE(sim.waitForLog("CLOSE", 15s));
    const auto idle = Clock::now() - lastRequest;
    EXPECT_GE(idle, 9900ms);
    // Room for a loaded machine, still short of a second idle period or a Bluetooth close.
    EXPECT_LE(idle, 12500ms);
    std::printf("port closed %lld ms after the last request\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()));
}

TEST_F(PhoneThroughQueue, SuspensionClosesThePortAndResumeLetsTheNextRequestReopenIt) {
    EXPECT_EQ(Run(RequestType::GetIMEI)->Params.texts[0], "350000000000123");
    const size_t opens = CountLines(sim, " OPEN ");
    ASSERT_EQ(CPhysicalConnection::SuspendConnections(), S_OK);
    ASSERT_TRUE(sim.waitForLog("CLOSE", 5s));
    const size_t received = sim.receivedCommands().size();
    const auto start = Clock::now();
    auto refused = Request::Create(conn, RequestType::GetBatteryCharge);
    EXPECT_EQ(refused->Add(), KLV_E_NOCONNECTION);
    EXPECT_EQ(refused->Wait(), KLV_E_NOCONNECTION);
    // Refused without queueing: a request that waited for the port would wait for the resume.
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(sim.receivedCommands().size(), received);
    ASSERT_EQ(CPhysicalConnection::ResumeConnections(), S_OK);
    EXPECT_EQ(Run(RequestType::GetBatteryCharge)->Params.values[0], 72);
    EXPECT_GT(CountLines(sim, " OPEN "), opens);
}

TEST_F(PhoneThroughQueue, APhoneErrorComesBackAsItsCode) {
    sim.mustControl("error +CSQ cme 30");
    Run(RequestType::GetSignalQuality, ATC_E_NONETWORKSERVICE);
    // The link stays usable for the next request.
    EXPECT_EQ(Run(RequestType::GetBatteryCharge)->Params.values[0], 72);
}

TEST_F(PhoneThroughQueue, ConcurrentCallersShareTheOneLink) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const int32_t type =
                    (t + i) % 2 ? RequestType::GetIMEI : RequestType::GetBatteryCharge;
                auto r = Request::Create(conn, type);
                if (r->Add() != S_OK || r->Wait() != S_OK) ++wrong;
                if (type == RequestType::GetIMEI && r->Params.texts[0] != "350000000000123")
                    ++wrong;
                if (type == RequestType::GetBatteryCharge && r->Params.values[0] != 72) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

constexpr RecordingBeeper::Tone kRemovalTone{900, 1000};
constexpr RecordingBeeper::Tone kAttachTone{500, 1000};

// Runs the monitor loop's delivery the way the server's main thread does.
class DeliveryLoop {
  public:
    DeliveryLoop()
        : thread_([this] {
              while (!stop_) {
                  const uint32_t due = DeliverDueChangeNotifications();
                  std::this_thread::sleep_for(
                      std::chrono::milliseconds(std::min<uint32_t>(due, 10)));
              }
          }) {}
    ~DeliveryLoop() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SinkLog {
    struct Entry {
        std::u16string text;
        Clock::time_point at;
    };
    void Add(const std::u16string& text) {
        std::lock_guard lock(mutex);
        entries.push_back({text, Clock::now()});
        cv.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return entries.size() >= count; });
    }
    std::vector<Entry> Entries() {
        std::lock_guard lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Entry> entries;
};

// Registers `log` as a phone sink and starts the watch; returns once the first state came.
void WatchInto(CPhysicalConnection& conn, SinkLog& log) {
    PhoneChangeRegistry::Instance().AddPhoneSink(
        [&log](const std::u16string& text) { log.Add(text); });
    ASSERT_EQ(conn.StartPhoneWatch(true), S_OK);
    ASSERT_TRUE(log.WaitFor(1, 2s));
}

TEST_F(PhoneThroughQueue, SinksHearAttachAndRemovalWithinTheStatedTimes) {
    // Only line events can make the watch read in time: a missed one shows as a time-out.
    ConnectionTimings timings;
    timings.watchPollMs = 600000;
    SetConnectionTimings(timings);
    const auto beeper = RecordBeeps();
    DeliveryLoop loop;
    SinkLog first;
    SinkLog second;
    // The first state is delivered by the watch itself, at once.
    ASSERT_NO_FATAL_FAILURE(WatchInto(*conn, first));
    PhoneChangeRegistry& registry = PhoneChangeRegistry::Instance();
    EXPECT_EQ(first.Entries()[0].text, u"CONNECTED");

    // A sink that joins the running watch hears the current state; so does the first again.
    registry.AddPhoneSink([&](const std::u16string& text) { second.Add(text); });
    ASSERT_EQ(conn->StartPhoneWatch(true), S_OK);
    ASSERT_TRUE(second.WaitFor(1, 3s));
    ASSERT_TRUE(first.WaitFor(2, 3s));
    EXPECT_EQ(second.Entries()[0].text, u"CONNECTED");

    // What the second sink hears as its `nth` call after `act`, and how long after.
    const auto heardAfter = [&](auto act, size_t nth) {
        const auto start = Clock::now();
        act();
        SinkLog::Entry heard{u"(nothing)", start};
        if (second.WaitFor(nth, 12s)) heard = second.Entries()[nth - 1];
        return std::make_pair(heard.text, heard.at - start);
    };
    // The upper bounds leave a loaded machine seconds of room yet stay far below the poll period.
    beeper->Clear();
    const auto [removal, removalDelay] = heardAfter([&] { sim.unplug(); }, 2);
    EXPECT_EQ(removal, u"DISCONNECTED");
    // Confirmed by two readings 500 ms apart (1 s) before it is queued, delivered 500 ms later;
    // the all-lines-off re-reading of the first reading adds up to 1.5 s.
    EXPECT_GE(removalDelay, 1000ms);
    EXPECT_LE(removalDelay, 8000ms);

    const auto [attach, attachDelay] = heardAfter([&] { sim.plug(); }, 3);
    EXPECT_EQ(attach, u"CONNECTED");
    // Reported at once, delivered 500 ms after queueing.
    EXPECT_GE(attachDelay, 400ms);
    EXPECT_LE(attachDelay, 5000ms);
    std::printf("removal delivered after %lld ms, attach after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(removalDelay).count()),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(attachDelay).count()));

    // One removal beep and one attach beep, however many line events came between.
    EXPECT_EQ(beeper->Tones(), (std::vector<RecordingBeeper::Tone>{kRemovalTone, kAttachTone}));

    // The first sink heard the same changes.
    ASSERT_TRUE(first.WaitFor(4, 2s));
    EXPECT_EQ(first.Entries()[2].text, u"DISCONNECTED");
    EXPECT_EQ(first.Entries()[3].text, u"CONNECTED");

    // The last sink going away ends the watch.
    EXPECT_TRUE(conn->StopPhoneWatch(true));
    EXPECT_TRUE(conn->IsPhoneWatchRunning());
    EXPECT_TRUE(conn->StopPhoneWatch(true));
    EXPECT_FALSE(conn->IsPhoneWatchRunning());
    // The sinks refer to this test's logs: nothing may reach them after it.
    PhoneChangeRegistry::Instance().ReleaseAllPhoneSinks();
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
}

TEST_F(PhoneThroughQueue, AShortDsrDropGoesUnreportedALongOneIsReportedOnce) {
    // The connection beep marks the reading that saw the drop and the one that saw DSR back, so
    // the drop can end right after the watch saw it. The confirming readings are far enough
    // apart that a slow test thread still ends it before them.
    ConnectionTimings timings;
    timings.watchRereadMs = 1500;
    SetConnectionTimings(timings);
    const auto beeper = RecordBeeps();
    const auto tones = [&](size_t n) {
        return test::WaitUntil([&] { return beeper->Tones().size() >= n; }, 10s);
    };
    DeliveryLoop loop;
    SinkLog log;
    ASSERT_NO_FATAL_FAILURE(WatchInto(*conn, log));
    beeper->Clear();

    // CTS stays on, so no all-lines-off re-reading stretches the readings.
    sim.mustControl("lines 0x10");
    ASSERT_TRUE(tones(1));
    sim.mustControl("lines 0x30");
    ASSERT_TRUE(tones(2));
    EXPECT_EQ(beeper->Tones(), (std::vector<RecordingBeeper::Tone>{kRemovalTone, kAttachTone}));

    // A report of the short drop would be delivered before that of the long one: the next
    // entry must be the long drop, confirmed by two readings after it began.
    const auto longDrop = Clock::now();
    sim.mustControl("lines 0x10");
    ASSERT_TRUE(log.WaitFor(2, 10s));
    EXPECT_EQ(log.Entries()[1].text, u"DISCONNECTED");
    EXPECT_GE(log.Entries()[1].at - longDrop, 3000ms);
    sim.mustControl("lines 0x30");
    ASSERT_TRUE(log.WaitFor(3, 5s));
    EXPECT_EQ(log.Entries()[2].text, u"CONNECTED");
    EXPECT_EQ(log.Entries().size(), 3u);
    EXPECT_TRUE(conn->StopPhoneWatch(true));
    PhoneChangeRegistry::Instance().ReleaseAllPhoneSinks();
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
}

TEST_F(PhoneThroughQueue, AWatchWhoseLineStateSocketClosedStillStopsAndClearsThePool) {
    DeliveryLoop loop;
    SinkLog log;
    ASSERT_NO_FATAL_FAILURE(WatchInto(*conn, log));
    // The simulator leaves: its lines with it, so the phone is gone.
    sim.stop();
    ASSERT_TRUE(log.WaitFor(2, 10s));
    EXPECT_EQ(log.Entries()[1].text, u"DISCONNECTED");
    conn.reset();
    // Detached, so that a clear that never returns fails the test instead of hanging it.
    auto cleared = std::make_shared<std::promise<HRESULT>>();
    std::thread([cleared] {
        cleared->set_value(CPhysicalConnection::ClearConnectionPool());
    }).detach();
    auto result = cleared->get_future();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), S_OK);
    EXPECT_EQ(CPhysicalConnection::PoolSize(), 0u);
    PhoneChangeRegistry::Instance().ReleaseAllPhoneSinks();
    EXPECT_TRUE(SinkChannel::WaitForIdle(5000));
}

TEST_F(PhoneThroughQueue, TheAtLinkReopensAfterThePhoneWasPulledAndPluggedBack) {
    EXPECT_EQ(Run(RequestType::GetIMEI)->Params.texts[0], "350000000000123");
    sim.unplug();
    // Without a phone the request fails with a code instead of hanging.
    auto lost = Request::Create(conn, RequestType::GetBatteryCharge);
    ASSERT_EQ(lost->Add(), S_OK);
    EXPECT_TRUE(FAILED(lost->Wait()));
    sim.plug();
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 3 && hr != S_OK; ++attempt) {
        auto r = Request::Create(conn, RequestType::GetBatteryCharge);
        r->Add();
        hr = r->Wait();
        if (hr == S_OK) {
            EXPECT_EQ(r->Params.values[0], 72);
        }
    }
    EXPECT_EQ(hr, S_OK);
}

TEST(PoolTeardown, ClearingThePoolWhileRequestsRunLosesNoneAndHangsNone) {
    test::ScopedConfigDir config;
    test::PhoneSimProcess sim{{.persona = "gsm", .stateJson = kState}};
    sim.start();
    ASSERT_TRUE(test::SelectSimulatorPort(sim, "COM3"));

    std::atomic<int> done{0};
    std::atomic<int> succeeded{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                // Each call binds to the pool's first entry for its whole duration.
                auto r = Request::Create(CPhysicalConnection::GetConnection(),
                                         RequestType::GetBatteryCharge);
                r->Add();
                const HRESULT hr = r->Wait();
                if (hr == S_OK && r->Params.values[0] == 72)
                    ++succeeded;
                else if (hr == KLV_E_NOCONNECTION)
                    ++refused;
                else
                    ++other;
                ++done;
            }
        });
    }
    const auto limit = Clock::now() + 10s;
    while (done < 5 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    ASSERT_GE(done, 5);
    EXPECT_EQ(CPhysicalConnection::ClearConnectionPool(), S_OK);
    for (auto& th : threads) th.join();
    EXPECT_EQ(done, 60);
    EXPECT_EQ(other, 0);
    EXPECT_GE(succeeded, 5);
    EXPECT_EQ(succeeded + refused, 60);
    EXPECT_EQ(CPhysicalConnection::PoolSize(), 0u);
    // The name of the phone is remembered for the next start.
    std::string preferred;
    EXPECT_EQ(SettingsStore::FromEnvironment().ReadText(SettingsBranch::Machine,
                                                        "Software\\Tevrano\\Phonexa\\KLVServer",
                                                        "Prefered Phone", preferred, 0),
              SettingsStatus::Ok);
    EXPECT_EQ(preferred, "TX10");
}

}  // namespace
}  // namespace fonexor
