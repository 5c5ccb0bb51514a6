// The request queue and worker of a physical connection, driven through a fake link.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/ErrorInfo.h"
#include "connection/CPhysicalConnection.h"
#include "connection/Request.h"
#include "platform/Clock.h"
#include "support/WaitUntil.h"

namespace fonexor {
namespace {

using namespace std::chrono_literals;

using test::WaitUntil;

// All the link's data sits in a shared State: the connection owns the FakeLink itself, while the
// test keeps a pointer to the same State to set results and read counters. The link methods lock
// its mutex, and a test must do the same while the worker may be running.
class FakeLink : public ILinkControl {
  public:
    struct State {
        std::mutex mutex;
        LinkMode open = LinkMode::None;
        // Returned by Prepare as it stands. A failure code leaves `open` untouched, so a closed
        // link stays closed.
        HRESULT prepareResult = S_OK;
        int prepares = 0;
        // Counts Close calls that found the link open, so closing an already closed link adds
        // nothing.
        int closes = 0;
        bool stuck = false;  // Close leaves the link open
        // Set by Prepare and Close but not by OpenMode, so a mere query cannot hide which thread
        // last worked on the link.
        std::thread::id lastThread;
    };
    explicit FakeLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

    HRESULT Prepare(LinkMode mode) override {
        std::lock_guard lock(state_->mutex);
        ++state_->prepares;
        state_->lastThread = std::this_thread::get_id();
        if (SUCCEEDED(state_->prepareResult)) state_->open = mode;
        return state_->prepareResult;
    }
    LinkMode OpenMode() override {
        std::lock_guard lock(state_->mutex);
        return state_->open;
    }
    void Close() override {
        std::lock_guard lock(state_->mutex);
        state_->lastThread = std::this_thread::get_id();
        // The count goes up before `stuck` is looked at. A stuck link keeps its open mode, so each
        // further Close counts again, which lets a test count the attempts.
        if (state_->open != LinkMode::None) ++state_->closes;
        if (!state_->stuck) state_->open = LinkMode::None;
    }

  private:
    std::shared_ptr<State> state_;
};

// A gate the first request's handler waits at, so the test can fill the queue behind it.
class Gate {
  public:
    // Runs on the worker inside a handler. It reports its arrival and then blocks until Open; the
    // ten-second limit keeps a failed test from holding the worker for good, and the handler
    // simply goes on after it. Nothing resets `open_`, so a gate once opened lets later callers
    // straight through.
    void Reached() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 10s, [this] { return open_; });
    }
    // False means that no handler arrived within five seconds. If one arrived before this call, it
    // returns true at once, because the flag is tested before waiting.
    bool WaitReached() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [this] { return reached_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool open_ = false;
};

constexpr int32_t kGateType = RequestType::GetEntries;  // slow
constexpr int32_t kFast = RequestType::GetSignalQuality;
constexpr int32_t kSlow = RequestType::GetEntries;
// The first value that tells a handler to stop at the test's gate.
constexpr int32_t kHold = -1;

// SetUp makes just the link state; a test has to call Start before it uses `conn`. That leaves
// room to change timings or the link beforehand. `mutex` guards `order`, which handlers fill on
// the worker and the test reads on its own thread.
class RequestQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { link = std::make_shared<FakeLink::State>(); }

    void TearDown() override {
        // `conn` is null when a test ends before Start has created it.
        if (conn) conn->Shutdown();
        // The timings are set through a free function and not on the connection, so a short idle
        // period from one test has to be put back before the next one runs.
        SetConnectionTimings(ConnectionTimings{});
    }

    // The handler and link go in through the options, so both are in place when the connection is
    // created. ASSERT_TRUE needs a void function and leaves just this one on failure, so the test
    // body would carry on with a null `conn`.
    void Start(std::function<HRESULT(Request&)> handler) {
        CPhysicalConnection::Options options;
        options.link = std::make_unique<FakeLink>(link);
        options.handler = std::move(handler);
        conn =
            CPhysicalConnection::CreateDetached(TransportType::Serial, "COM7", std::move(options));
        ASSERT_TRUE(conn);
    }

    // A worker whose handler counts what it ran and stops at `gate` for a kHold request.
    void StartCounting(Gate& gate, std::atomic<int>& ran) {
        // The lambda outlives this call, so it holds pointers to the caller's gate and counter.
        // The held request is counted too, once it has passed the gate.
        Start([g = &gate, n = &ran](Request& r) {
            if (r.Params.values[0] == kHold) g->Reached();
            ++*n;
            return S_OK;
        });
    }
    // Queues a request of `type` marked kHold, whose handler waits at `gate`; returns it once
    // the worker is there (null when it never got there).
    std::unique_ptr<Request> HoldWorker(Gate& gate, int32_t type) {
        auto r = Request::Create(conn, type);
        r->Params.values[0] = kHold;
        // A refused Add returns at once and skips the five-second wait for a handler that would
        // not come.
        if (r->Add() != S_OK || !gate.WaitReached()) return nullptr;
        return r;
    }

    void Record(const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    }
    // Returns a copy made under the lock, so the caller can compare it while handlers go on
    // recording.
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex);
        return order;
    }

    std::shared_ptr<FakeLink::State> link;
    std::shared_ptr<CPhysicalConnection> conn;
    std::mutex mutex;
    std::vector<std::string> order;
};

// Holding the worker makes sure that all five requests are queued before one is chosen. Fast ones
// then run last in, first out, and slow ones in order of arrival: s1, f1, s2, f2, f3 become f3,
// f2, f1, s1, s2.
TEST_F(RequestQueueTest, RunsFastRequestsBeforeSlowOnesNewestFirst) {
    Gate gate;
    Start([&](Request& r) {
        // The blocker returns before Record, so it does not appear in the expected order.
        if (r.Params.values[0] == kHold) {
            gate.Reached();
            return S_OK;
        }
        Record(r.Params.texts[0]);
        return S_OK;
    });
    auto blocker = HoldWorker(gate, kGateType);
    ASSERT_TRUE(blocker);

    std::vector<std::unique_ptr<Request>> queued;
    for (const char* name : {"s1", "f1", "s2", "f2", "f3"}) {
        // The first letter of the name picks the class of the request.
        auto r = Request::Create(conn, name[0] == 's' ? kSlow : kFast);
        r->Params.texts[0] = name;
        ASSERT_EQ(r->Add(), S_OK);
        queued.push_back(std::move(r));
    }
    gate.Open();
    // Order is read after these waits, when each handler has already made its entry.
    for (auto& r : queued) EXPECT_EQ(r->Wait(), S_OK);
    EXPECT_EQ(Request::Close(std::move(blocker)), S_OK);
    EXPECT_EQ(Order(), (std::vector<std::string>{"f3", "f2", "f1", "s1", "s2"}));
}

TEST_F(RequestQueueTest, ManyThreadsEachGetTheirOwnResultAndFastOnesRunFirst) {
    Gate gate;
    Start([&](Request& r) {
        if (r.Params.values[0] == kHold) {
            gate.Reached();
            return S_OK;
        }
        Record(r.IsSlowRequest() ? "s" : "f");
        // The answers are written into the request itself, so a mix-up between callers shows. For
        // id 2005 the caller must find 6015, "2005!" and S_FALSE.
        r.Params.values[1] = r.Params.values[0] * 3;
        r.Params.texts[1] = r.Params.texts[0] + "!";
        // A distinct success code per caller shows the result is not shared.
        return r.Params.values[0] % 2 ? S_FALSE : S_OK;
    });
    auto blocker = HoldWorker(gate, kGateType);
    ASSERT_TRUE(blocker);

    // Every thread queues its whole batch while the worker is held, then waits for each.
    constexpr int kThreads = 8;
    // Of each 40 requests, the 14 whose index is divisible by three are slow and 26 are fast, so
    // 112 slow and 208 fast ones compete in the queue.
    constexpr int kEach = 40;
    std::atomic<int> wrong{0};
    std::atomic<int> queuedThreads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Request>> mine;
            for (int i = 0; i < kEach; ++i) {
                // Ids stay unique as long as kEach is at most 1000: thread 2 uses 2000 to 2039,
                // thread 3 starts at 3000.
                const int id = t * 1000 + i;
                auto r = Request::Create(conn, (i % 3 == 0) ? kSlow : kFast);
                r->Params.values[0] = id;
                r->Params.texts[0] = std::to_string(id);
                if (r->Add() != S_OK) ++wrong;
                mine.push_back(std::move(r));
            }
            ++queuedThreads;
            for (auto& r : mine) {
                // The id is read back from the request, which also shows that values[0] survived
                // the trip through the worker.
                const int id = r->Params.values[0];
                const HRESULT hr = r->Wait();
                if (hr != (id % 2 ? S_FALSE : S_OK) || r->Params.values[1] != id * 3 ||
                    r->Params.texts[1] != std::to_string(id) + "!")
                    ++wrong;
                Request::Close(std::move(r));
            }
        });
    }
    // The gate may open only when each thread has queued its batch. Otherwise a slow request could
    // run before a late fast one was added, and the order check below would fail without a fault
    // in the queue.
    ASSERT_TRUE(WaitUntil([&] { return queuedThreads == kThreads; }));
    gate.Open();
    for (auto& th : threads) th.join();
    Request::Close(std::move(blocker));
    EXPECT_EQ(wrong, 0);
    const std::vector<std::string> run = Order();
    // 320 entries; the blocker is not recorded.
    ASSERT_EQ(run.size(), size_t{kThreads * kEach});
    const auto firstSlow = std::find(run.begin(), run.end(), "s");
    // The fast requests before the first slow one must be all the fast requests there are, 208 on
    // both sides. One that ran later would be missing from the left count.
    EXPECT_EQ(std::count(run.begin(), firstSlow, "f"), std::count(run.begin(), run.end(), "f"))
        << "a fast request ran after a slow one";
}

// A write that yields to fast requests, the way the volume's PutFile does: each chunk read first
// asks whether a fast request waits, and the whole content goes again from its start later.
struct Upload {
    // Must be above 4: the holds happen at chunk 3, and the check that notices the new requests
    // comes at the start of chunk 4.
    int chunks = 20;
    std::atomic<int> attempts{0};
    // Holds the number of the last chunk sent, counted from one, and not a sum. A restart
    // overwrites it from 1 again, and a finished attempt leaves it equal to `chunks`.
    std::atomic<int> sentOfLastAttempt{0};
    std::atomic<int> yields{0};
    // Either hold once at chunk 3 on a gate, or, for `waves` attempts, wait at chunk 3 until a
    // fast request is queued.
    Gate* gate = nullptr;
    // Falls by one per attempt that waits, so with 3 the first three attempts yield and the fourth
    // runs through.
    std::atomic<int> waves{0};
    // Tells the test how many attempts have arrived at chunk 3, so it can time its next fast
    // request.
    std::atomic<int> reached{0};

    // Makes one attempt, on the worker. Returning KLV_E_RESUMELATER with the stopped mark set
    // leaves the request unfinished, and its issuer keeps waiting; the handler is called again
    // later with the same request and starts from chunk 0.
    HRESULT Run(Request& r) {
        // The mark is left over from the attempt that yielded. It is cleared here so that the
        // request does not end still marked as stopped.
        if (r.IsStopped()) r.SetStopped(false);
        ++attempts;
        for (int i = 0; i < chunks; ++i) {
            if (r.IsFastRequestPending()) {
                ++yields;
                r.SetStopped(true);
                return KLV_E_RESUMELATER;
            }
            if (i == 3 && gate) {
                Gate* g = gate;
                // Cleared before waiting, so the restarted attempt goes through chunk 3 without
                // stopping there again.
                gate = nullptr;
                g->Reached();
                continue;  // the next read sees what arrived meanwhile
            }
            if (i == 3 && waves > 0) {
                --waves;
                ++reached;
                // The result is not checked. If no fast request comes in time, the attempt runs on
                // to the end, and the test notices by its attempt and yield counts.
                WaitUntil([&] { return r.IsFastRequestPending(); });
                continue;
            }
            sentOfLastAttempt = i + 1;
        }
        return S_OK;
    }
};

// The first attempt is held at chunk 3 while three fast requests and a slow one are queued. At
// chunk 4 it sees the fast ones and yields; they run newest first, then the upload restarts and
// finishes, and the slow request comes last.
TEST_F(RequestQueueTest, YieldingUploadRestartsAfterTheFastRequestsAndCompletes) {
    Gate gate;
    Upload upload;
    upload.gate = &gate;
    Start([&](Request& r) {
        if (r.Type() == RequestType::PutFile) {
            const HRESULT hr = upload.Run(r);
            // Each attempt leaves an entry, so the order shows both where the upload gave way and
            // where it was taken up again.
            Record(hr == KLV_E_RESUMELATER ? "put-yield" : "put-done");
            return hr;
        }
        Record(r.Params.texts[0]);
        return S_OK;
    });
    auto put = Request::Create(conn, RequestType::PutFile);
    ASSERT_EQ(put->Add(), S_OK);
    // The fast requests must arrive in the middle of the first attempt. Queued before the upload
    // had started, they could run ahead of it, and there would be nothing to yield to.
    ASSERT_TRUE(gate.WaitReached());
    std::vector<std::unique_ptr<Request>> fast;
    for (const char* name : {"f1", "f2", "f3"}) {
        auto r = Request::Create(conn, kFast);
        r->Params.texts[0] = name;
        ASSERT_EQ(r->Add(), S_OK);
        fast.push_back(std::move(r));
    }
    // A slow request queued after the put must not get ahead of its restart.
    auto later = Request::Create(conn, kSlow);
    later->Params.texts[0] = "s-later";
    ASSERT_EQ(later->Add(), S_OK);
    gate.Open();

    EXPECT_EQ(put->Wait(), S_OK);
    for (auto& r : fast) EXPECT_EQ(r->Wait(), S_OK);
    EXPECT_EQ(later->Wait(), S_OK);
    EXPECT_EQ(Request::Close(std::move(put)), S_OK);
    EXPECT_EQ(Order(),
              (std::vector<std::string>{"put-yield", "f3", "f2", "f1", "put-done", "s-later"}));
    EXPECT_EQ(upload.attempts, 2);
    EXPECT_EQ(upload.sentOfLastAttempt, upload.chunks);
}

// Each wave adds one fast request while the upload waits at chunk 3, which makes it yield once.
// Three waves therefore give three yields and a fourth, complete attempt.
TEST_F(RequestQueueTest, UploadYieldsAsOftenAsFastRequestsArriveAndStillCompletes) {
    Upload upload;
    upload.waves = 3;
    Start([&](Request& r) {
        if (r.Type() == RequestType::PutFile) return upload.Run(r);
        return S_OK;
    });
    auto put = Request::Create(conn, RequestType::PutFile);
    ASSERT_EQ(put->Add(), S_OK);
    for (int wave = 1; wave <= 3; ++wave) {
        // The equality is stable: the upload cannot come to chunk 3 again until this wave's fast
        // request has made it yield.
        ASSERT_TRUE(WaitUntil([&] { return upload.reached == wave; }));
        EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    }
    EXPECT_EQ(put->Wait(), S_OK);
    EXPECT_EQ(upload.attempts, 4);
    EXPECT_EQ(upload.yields, 3);
    EXPECT_EQ(upload.sentOfLastAttempt, upload.chunks);
    Request::Close(std::move(put));
}

// With no gate and no waves, just the check before each chunk could stop the upload. It must not
// take its own running request for a waiting fast one, or it would keep yielding to itself.
TEST_F(RequestQueueTest, YieldingFastUploadRunsToItsEndWhenAlone) {
    Upload upload;
    Start([&](Request& r) { return upload.Run(r); });
    auto put = Request::Create(conn, RequestType::IrmcPut);
    EXPECT_EQ(Request::AddWaitAndClose(std::move(put)), S_OK);
    EXPECT_EQ(upload.attempts, 1);
    EXPECT_EQ(upload.yields, 0);
}

// Six callers keep issuing mixed requests while another thread suspends and resumes the
// connection, and then it is shut down. A request left uncompleted would block its caller, so such
// an error shows as a hang in the final joins.
TEST_F(RequestQueueTest, CallersSuspensionsAndShutdownTogetherLeaveNobodyWaiting) {
    std::atomic<int> ran{0};
    Start([&](Request& r) {
        ++ran;
        // Yielding transfers take part too.
        if (r.Type() == RequestType::PutFile && !r.IsStopped() && r.IsFastRequestPending()) {
            // The condition asks for a request not yet marked as stopped, so an upload gives way
            // at most once here and finishes on its next run.
            r.SetStopped(true);
            return KLV_E_RESUMELATER;
        }
        r.SetStopped(false);
        return S_OK;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            const int32_t types[] = {kFast, kSlow, RequestType::PutFile, RequestType::IrmcDelete};
            // Each caller makes at least 20 requests even if `stop` is set early, so some may also
            // meet the connection after its shutdown.
            for (int i = 0; !stop || i < 20; ++i) {
                // Adding `t` shifts the sequence, so different threads issue different types at
                // the same step.
                auto r = Request::Create(conn, types[(t + i) % 4]);
                // The result can be ignored because Wait reports a refusal as well.
                r->Add();
                const HRESULT hr = r->Wait();
                // S_OK means the handler ran. KLV_E_NOCONNECTION is the proper answer for a
                // request that was dropped by a suspension or refused.
                if (hr != S_OK && hr != KLV_E_NOCONNECTION) ++unexpected;
                Request::Close(std::move(r));
                if (i > 2000) break;
            }
            ++finished;
        });
    }
    // Lets the traffic get going first, so that the suspensions hit a busy queue.
    EXPECT_TRUE(WaitUntil([&] { return ran > 20; }));
    std::thread toggler([&] {
        for (int i = 0; i < 50; ++i) {
            conn->Suspend();
            // Hands the worker a job while the connection is suspended, to mix that path in as
            // well.
            conn->RunOnWorker([] { return S_OK; });
            conn->Resume();
        }
    });
    toggler.join();
    stop = true;
    conn->Shutdown();
    for (auto& th : callers) th.join();
    EXPECT_EQ(finished, 6);
    EXPECT_EQ(unexpected, 0);
}

// Requests accepted before the shutdown still run, while later ones are refused. Six queued
// requests and the blocker make the seven handler runs expected at the end.
TEST_F(RequestQueueTest, ShutdownRunsEveryQueuedRequestAndRefusesLaterOnes) {
    Gate gate;
    std::atomic<int> ran{0};
    StartCounting(gate, ran);
    auto blocker = HoldWorker(gate, kGateType);
    ASSERT_TRUE(blocker);
    std::vector<std::unique_ptr<Request>> queued;
    for (int i = 0; i < 6; ++i) {
        auto r = Request::Create(conn, i % 2 ? kSlow : RequestType::PutFile);
        ASSERT_EQ(r->Add(), S_OK);
        queued.push_back(std::move(r));
    }
    // Needs its own thread: the worker is held at the gate, and this thread has to stay free to
    // open it.
    std::thread stopper([&] { conn->Shutdown(); });
    // The stop request is queued behind them; nothing added after it is accepted.
    ASSERT_TRUE(WaitUntil([&] {
        // A probe that is still accepted is destroyed when the lambda returns, which takes it out
        // of the queue while the worker is held. It therefore adds nothing to `ran`.
        auto probe = Request::Create(conn, kFast);
        return probe->Add() == KLV_E_NOCONNECTION;
    }));
    gate.Open();
    stopper.join();
    for (auto& r : queued) EXPECT_EQ(r->Wait(), S_OK);
    EXPECT_EQ(ran, 7);
    // A refused request remembers its code, so Wait returns it at once and does not block for a
    // completion that will not come.
    auto late = Request::Create(conn, kFast);
    EXPECT_EQ(late->Add(), KLV_E_NOCONNECTION);
    EXPECT_EQ(late->Wait(), KLV_E_NOCONNECTION);
}

// Each row gives the request type, the result planted in the link, the code the issuer must see
// and whether the handler may run. A failed Prepare becomes the request's own result, and the
// handler is skipped.
TEST_F(RequestQueueTest, LinkPreparationDecidesTheResultBeforeAnyHandler) {
    struct Case {
        int32_t type;
        HRESULT prepare;
        HRESULT expected;
        bool handlerRuns;
    };
    const Case cases[] = {
        {kFast, KLV_E_PORTUSED, KLV_E_PORTUSED, false},
        {kFast, S_OK, S_OK, true},
        {RequestType::NoConnectProbe, KLV_E_PORTUSED, S_OK, true},  // never opens the link
        {RequestType::GetLabel, KLV_E_NOCONNECTION, KLV_E_NOCONNECTION, false},
    };
    std::atomic<int> handled{0};
    Start([&](Request&) {
        ++handled;
        return S_OK;
    });
    for (const Case& c : cases) {
        {
            std::lock_guard lock(link->mutex);
            link->prepareResult = c.prepare;
            // Closes the link again so that a mode left open by an earlier row cannot stand in for
            // this row's Prepare.
            link->open = LinkMode::None;
        }
        const int before = handled;
        auto r = Request::Create(conn, c.type);
        EXPECT_EQ(Request::AddWaitAndClose(std::move(r)), c.expected) << "type " << c.type;
        EXPECT_EQ(handled - before, c.handlerRuns ? 1 : 0) << "type " << c.type;
        // The probe does not ask the link, so the KLV_E_PORTUSED planted for it must not show up
        // here.
        EXPECT_EQ(conn->LastPrepareResult(),
                  c.type == RequestType::NoConnectProbe ? S_OK : c.prepare);
    }
}

// The handler fails on the worker, but the error information is looked up on the thread that
// issued the request, so the code has to be carried across.
TEST_F(RequestQueueTest, AFailedRequestLeavesItsCodeAsTheThreadsErrorInformation) {
    Start([](Request& r) { return r.Params.values[0] ? E_ACCESSDENIED : S_OK; });
    // Drops whatever earlier calls on this thread have left, so that the first check speaks for
    // the successful request alone.
    ClearErrorInfo();
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    EXPECT_FALSE(PeekErrorInfo());
    auto r = Request::Create(conn, kFast);
    r->Params.values[0] = 1;
    EXPECT_EQ(Request::AddWaitAndClose(std::move(r)), E_ACCESSDENIED);
    const std::optional<ErrorInfo> info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hr, E_ACCESSDENIED);
    EXPECT_EQ(info->source, Bstr(u"Fonexor.Fonexor.1"));
    EXPECT_TRUE(info->guid.IsNull());  // a Win32-facility code names no interface
}

// No handler is set in the options, so the connection's own dispatch answers. This is a plain TEST
// without the fixture's TearDown, which is why it shuts the connection down itself.
TEST(RequestDispatch, TypesWithoutHandlerCompleteWithNotImplemented) {
    auto link = std::make_shared<FakeLink::State>();
    CPhysicalConnection::Options options;
    options.link = std::make_unique<FakeLink>(link);
    auto conn =
        CPhysicalConnection::CreateDetached(TransportType::Serial, "COM7", std::move(options));
    ASSERT_TRUE(conn);
    // Volume types have no handler yet; AT types need an AT connection object first.
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, RequestType::GetLabel)), E_NOTIMPL);
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, RequestType::IrmcDelete)), E_NOTIMPL);
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, RequestType::UpdateNotify)),
              E_UNEXPECTED);
    conn->Shutdown();
}

// One request is running and one is queued when the suspension begins. The queued one is completed
// with an error while the worker is still held, and the running one finishes normally before the
// link is closed.
TEST_F(RequestQueueTest, SuspensionCompletesQueuedRequestsAndClosesTheLinkOnTheWorker) {
    Gate gate;
    std::thread::id workerThread;
    Start([&](Request& r) {
        // A plain variable is enough: it is written before the running request completes and read
        // after waiting for that request.
        workerThread = std::this_thread::get_id();
        if (r.Params.values[0] == kHold) gate.Reached();
        return S_OK;
    });
    auto blocker = HoldWorker(gate, kFast);
    ASSERT_TRUE(blocker);
    auto queued = Request::Create(conn, kFast);
    ASSERT_EQ(queued->Add(), S_OK);

    // Runs beside the test because the suspension has to let the held request finish, and this
    // thread opens the gate.
    std::thread suspender([&] { EXPECT_EQ(conn->Suspend(), S_OK); });
    // The queued request is completed by the suspension, not left for a freed caller.
    EXPECT_EQ(queued->Wait(), KLV_E_NOCONNECTION);
    // The queued request has already come back with an error, so the suspension is in force and
    // this refusal does not depend on timing.
    auto refused = Request::Create(conn, kFast);
    EXPECT_EQ(refused->Add(), KLV_E_NOCONNECTION);
    EXPECT_EQ(refused->Wait(), KLV_E_NOCONNECTION);
    gate.Open();
    suspender.join();
    // The running request was not cut off; the link closed after it, on the worker.
    EXPECT_EQ(blocker->Wait(), S_OK);
    {
        std::lock_guard lock(link->mutex);
        EXPECT_EQ(link->closes, 1);
        EXPECT_EQ(link->lastThread, workerThread);
    }
    EXPECT_TRUE(conn->IsSuspended());
    EXPECT_EQ(conn->Resume(), S_OK);
    // Requests are served again after Resume, although the suspension had closed the link.
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    Request::Close(std::move(blocker));
}

TEST_F(RequestQueueTest, IdleLinkClosesAndTheNextRequestOpensItAgain) {
    ConnectionTimings timings;
    timings.idleCloseMs = 100;
    // Set before Start so that the worker has the short idle period from its beginning.
    SetConnectionTimings(timings);
    Start([](Request&) { return S_OK; });
    ASSERT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(link->mutex);
        return link->closes == 1;
    }));
    ASSERT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    // Held until the test body ends, which is before TearDown shuts the connection down and may
    // need the same mutex to close the link.
    std::lock_guard lock(link->mutex);
    // One Prepare for the first request and one after the idle close.
    EXPECT_EQ(link->prepares, 2);
    EXPECT_EQ(link->open, LinkMode::At);
}

TEST_F(RequestQueueTest, ALinkThatWillNotCloseIsRetriedAfterEachIdlePeriodNotInALoop) {
    ConnectionTimings timings;
    timings.idleCloseMs = 50;
    SetConnectionTimings(timings);
    {
        std::lock_guard lock(link->mutex);
        // Close now leaves the mode as it is, so the connection finds the link still open after
        // each attempt.
        link->stuck = true;
    }
    Start([](Request&) { return S_OK; });
    // Taken before the request is issued, so the measured time covers the idle periods completely.
    // Three periods of 50 ms give the 150 ms below, which a loop without pauses would undercut.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(link->mutex);
        return link->closes >= 3;
    }));
    // Three attempts take at least three idle periods.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

// Keeps what an asynchronous request delivers: the number of bytes and each completion code. The
// codes go into a list and not a flag, so a second completion would be seen.
class RecordingSource : public IRequestStreamSource {
  public:
    HRESULT OnData(const uint8_t*, uint32_t count) override {
        bytes += count;
        return S_OK;
    }
    void OnRequestDone(HRESULT hr) override {
        std::lock_guard lock(mutex);
        done.push_back(hr);
        cv.notify_all();
    }
    bool WaitDone() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [this] { return !done.empty(); });
    }
    std::atomic<uint32_t> bytes{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<HRESULT> done;
};

// Follows three requests to their ends: one that runs, one dropped from the queue and one refused
// on entry. In each case the source must get exactly one completion, since the issuer has given
// the request away and has no other object to wait on.
TEST_F(RequestQueueTest, AsynchronousRequestsAlwaysReachTheirStreamSourceOnce) {
    Gate gate;
    Start([&](Request& r) {
        if (r.Params.values[0] == kHold) {
            gate.Reached();
            return S_OK;
        }
        const uint8_t data[4] = {1, 2, 3, 4};
        // Written data arrives at the request's stream source, which is how `ran` gets its four
        // bytes.
        r.Write(data, sizeof data);
        return S_OK;
    });
    // Runs and completes.
    auto ran = std::make_shared<RecordingSource>();
    auto get = Request::Create(conn, RequestType::GetFile);
    get->Params.streamSource = ran;
    ASSERT_EQ(Request::AddAsync(std::move(get)), S_OK);
    ASSERT_TRUE(ran->WaitDone());
    EXPECT_EQ(ran->bytes, 4u);

    // Dropped by a suspension while queued.
    auto blocker = HoldWorker(gate, kFast);
    ASSERT_TRUE(blocker);
    auto dropped = std::make_shared<RecordingSource>();
    auto tone = Request::Create(conn, RequestType::ReadRingingTone);
    tone->Params.streamSource = dropped;
    ASSERT_EQ(Request::AddAsync(std::move(tone)), S_OK);
    std::thread suspender([&] { conn->Suspend(); });
    // The gate is still closed here, so the completion must come from the suspension and not from
    // the worker reaching the request.
    ASSERT_TRUE(dropped->WaitDone());
    gate.Open();
    suspender.join();

    // Refused while suspended.
    auto refused = std::make_shared<RecordingSource>();
    auto irmc = Request::Create(conn, RequestType::IrmcGet);
    irmc->Params.streamSource = refused;
    // The refusal is reported twice on purpose: as the return value and through OnRequestDone.
    EXPECT_EQ(Request::AddAsync(std::move(irmc)), KLV_E_NOCONNECTION);

    // Comparing with a list of one element checks the code and also that it came just once.
    EXPECT_EQ(ran->done, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(dropped->done, std::vector<HRESULT>{KLV_E_NOCONNECTION});
    EXPECT_EQ(refused->done, std::vector<HRESULT>{KLV_E_NOCONNECTION});
    // The synchronous API refuses asynchronous types (the worker would free them), and the
    // refusal is what Wait and Close report, not a success of a request that never ran.
    auto sync = Request::Create(conn, RequestType::GetFile);
    EXPECT_EQ(sync->Add(), E_UNEXPECTED);
    EXPECT_EQ(sync->Wait(), E_UNEXPECTED);
    EXPECT_EQ(Request::Close(std::move(sync)), E_UNEXPECTED);
    Request::Close(std::move(blocker));
}

// A request destroyed while queued must leave the queue without being run, and one destroyed while
// running must hold its issuer until the worker is done with it.
TEST_F(RequestQueueTest, AnIssuerThatDropsAQueuedRequestLeavesTheQueueIntact) {
    Gate gate;
    std::atomic<int> ran{0};
    StartCounting(gate, ran);
    auto blocker = HoldWorker(gate, kSlow);
    ASSERT_TRUE(blocker);
    {
        auto abandoned = Request::Create(conn, kFast);
        ASSERT_EQ(abandoned->Add(), S_OK);
        EXPECT_TRUE(conn->IsRequestPending(3));
    }
    // The abandoned request went with the block above, so the query that was true for it is now
    // false, while the held slow request still answers to 1.
    EXPECT_FALSE(conn->IsRequestPending(3));
    EXPECT_TRUE(conn->IsRequestPending(1));
    // The reset blocks until the held handler returns, so it gets its own thread and this one
    // opens the gate.
    std::thread dropper([&] {
        // Dropping the running request waits for the worker to finish it.
        blocker.reset();
    });
    gate.Open();
    dropper.join();
    EXPECT_EQ(Request::AddWaitAndClose(Request::Create(conn, kFast)), S_OK);
    // The blocker and the final request; the abandoned one did not run.
    EXPECT_EQ(ran, 2);
}

// One IrMC request is running, another is queued, and a fast AT request waits beside them.
// Cancelling takes out the queued IrMC request alone; the other two finish with S_OK.
TEST_F(RequestQueueTest, CancelRemovesQueuedIrmcRequestsButNotTheRunningOne) {
    Gate gate;
    Start([&](Request& r) {
        if (r.Params.values[0] == kHold) gate.Reached();
        return S_OK;
    });
    auto running = HoldWorker(gate, RequestType::IrmcDelete);
    ASSERT_TRUE(running);
    auto queuedIrmc = Request::Create(conn, RequestType::IrmcPut);
    auto queuedAt = Request::Create(conn, kFast);
    ASSERT_EQ(queuedIrmc->Add(), S_OK);
    ASSERT_EQ(queuedAt->Add(), S_OK);
    EXPECT_TRUE(conn->IsRequestPending(2));
    EXPECT_TRUE(conn->CancelAndRemoveAllIrmcRequests());
    EXPECT_EQ(queuedIrmc->Wait(), KLV_E_NOCONNECTION);
    gate.Open();
    EXPECT_EQ(running->Wait(), S_OK);
    EXPECT_EQ(queuedAt->Wait(), S_OK);
    // With no IrMC request left to remove, the call returns false.
    EXPECT_FALSE(conn->CancelAndRemoveAllIrmcRequests());
}

}  // namespace
}  // namespace fonexor
