/*
 * Tests a stream that a worker fills while a reader consumes it. Bytes enter through the source's
 * OnData and leave through Read, and OnRequestDone marks the end with a result code. Calls that
 * may have to wait run in std::async while the test thread plays the worker; without a second
 * thread they could block the test for good.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "automation/HResult.h"
#include "objects/CWorkerFilledStream.h"

namespace fonexor {
namespace {

struct Filled {
    // Must stay declared before the stream: members are initialised in this order, and Create
    // fills the source in through its address.
    std::shared_ptr<IRequestStreamSource> source;
    ComPtr<CWorkerFilledStream> stream = CWorkerFilledStream::Create(&source);
    HRESULT Put(const std::string& text) {
        return source->OnData(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()));
    }
};

TEST(WorkerFilledStream, AReadWaitsForAllItsBytesOrTheEnd) {
    Filled f;
    std::promise<void> started;
    auto reader = std::async(std::launch::async, [&] {
        char buf[6] = {};
        uint32_t got = 0;
        // Signals just before the read, not from within it. The bytes may thus arrive before or
        // during the wait, and the result is the same.
        started.set_value();
        HRESULT hr = f.stream->Read(buf, sizeof buf, &got);
        return std::make_pair(hr, std::string(buf, got));
    });
    started.get_future().wait();
    EXPECT_EQ(f.Put("abc"), S_OK);
    EXPECT_EQ(f.Put("def"), S_OK);  // the read is complete only now
    auto [hr, text] = reader.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(text, "abcdef");

    // Reading goes on at position 6, after the first six bytes.
    auto tail = std::async(std::launch::async, [&] {
        char buf[8] = {};
        uint32_t got = 0;
        f.stream->Read(buf, sizeof buf, &got);
        return std::string(buf, got);
    });
    EXPECT_EQ(f.Put("gh"), S_OK);
    f.source->OnRequestDone(S_OK);  // fewer bytes than asked: the end releases the read
    EXPECT_EQ(tail.get(), "gh");
    // Once the end has been announced, further data is refused.
    EXPECT_EQ(f.Put("late"), E_UNEXPECTED);
}

TEST(WorkerFilledStream, SeekFromTheEndAndStatWaitForTheSize) {
    Filled f;
    auto seek = std::async(std::launch::async, [&] {
        uint64_t pos = 0;
        // The target depends on the final size, so the call can finish only after OnRequestDone: 5
        // bytes less 2 gives position 3.
        HRESULT hr = f.stream->Seek(-2, STREAM_SEEK_END, &pos);
        return std::make_pair(hr, pos);
    });
    EXPECT_EQ(f.Put("12345"), S_OK);
    f.source->OnRequestDone(S_OK);
    auto [hr, pos] = seek.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(pos, 3u);
    STATSTG stat;
    ASSERT_EQ(f.stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 5u);
    // 5 - 6 would lie before the start of the stream.
    EXPECT_EQ(f.stream->Seek(-6, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(f.stream->Write("x", 1, nullptr), E_NOTIMPL);
}

TEST(WorkerFilledStream, AFailureComesAfterTheBytesThatArrived) {
    Filled f;
    EXPECT_EQ(f.Put("ab"), S_OK);
    f.source->OnRequestDone(KLV_E_NOCONNECTION);
    STATSTG stat;
    // The failure is reported here at once, although two bytes are still unread.
    EXPECT_EQ(f.stream->Stat(&stat, STATFLAG_NONAME), KLV_E_NOCONNECTION);
    char buf[4] = {};
    uint32_t got = 0;
    // A short read is still a success; the failure is held back until no bytes are left.
    EXPECT_EQ(f.stream->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(f.stream->Read(buf, sizeof buf, &got), KLV_E_NOCONNECTION);
}

TEST(WorkerFilledStream, TheWorkerIsToldWhenTheLastReaderHasGone) {
    Filled f;
    // A raw pointer that owns a reference, so the test has to release it by hand.
    IStream* clone = nullptr;
    ASSERT_EQ(f.stream->Clone(&clone), S_OK);
    f.stream.reset();
    EXPECT_EQ(f.Put("still read by the clone"), S_OK);
    clone->Release();
    // The refusal is how the worker learns that nobody will read its data, so it can stop.
    EXPECT_EQ(f.Put("nobody"), KLV_E_ABORT);
}

}  // namespace
}  // namespace fonexor
