// Date, error information and streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "automation/Date.h"
#include "automation/ErrorInfo.h"
#include "automation/Stream.h"

namespace fonexor {
namespace {

// The whole part carries the sign, but the fraction counts forward from midnight even before the
// epoch. So -1.25 is 29 December at 06:00, and 28 December at 18:00 is -2.75, not -1.25 as on a
// straight number line.
TEST(ADate, CountsDaysFromTheEpochWithTheTimeAsFraction) {
    struct Case {
        DateParts parts;
        double date;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1899, 12, 28, 18, 0, 0, 0}, -2.75},
        {{2000, 2, 29, 0, 0, 0, 0}, 36585.0},
        {{2024, 5, 17, 14, 3, 0, 0}, 45429.585416666667},
    };
    // The tolerance of 1e-9 day is under 0.1 ms. The way back is compared exactly, which works
    // because the parts are rounded to the millisecond.
    for (const Case& c : cases) {
        auto d = DateFromParts(c.parts);
        ASSERT_TRUE(d) << c.date;
        EXPECT_NEAR(*d, c.date, 1e-9);
        auto back = PartsFromDate(c.date);
        ASSERT_TRUE(back) << c.date;
        EXPECT_EQ(*back, c.parts) << c.date;
    }
}

TEST(ADate, RefusesImpossibleDatesAndRoundsToTheMillisecond) {
    // Values out of range are refused, not carried over: hour 24 does not become the next day, and
    // year 99 is not read as 1999.
    for (DateParts bad : {DateParts{2023, 2, 29}, DateParts{2024, 13, 1}, DateParts{2024, 4, 31},
                          DateParts{2024, 1, 1, 24}, DateParts{99, 1, 1}}) {
        EXPECT_FALSE(DateFromParts(bad)) << bad.year << "-" << bad.month << "-" << bad.day;
    }
    EXPECT_FALSE(PartsFromDate(1e300));
    // Just short of midnight rounds up into the next day.
    auto p = PartsFromDate(1.0 - 1e-10);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (DateParts{1899, 12, 31, 0, 0, 0, 0}));
    // This is 0.4 ms after noon, which rounds down to millisecond 0.
    p = PartsFromDate(0.5 + 0.0004 / 86400);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->millisecond, 0);
}

TEST(ADate, ConvertsLocalTimeBothWays) {
    std::time_t now = 1716000000;  // a fixed moment, in whatever zone the machine has
    double d = DateFromTime(now);
    auto back = TimeFromDate(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, now);
}

TEST(ErrorInformation, BelongsToOneThreadAndIsReadOnce) {
    // The slot belongs to the thread, so an error left by an earlier test on this thread would
    // otherwise still be there.
    ClearErrorInfo();
    Guid iid = Guid::Generate();
    SetErrorInfo({iid, Bstr(u"Fonexor.Fonexor.1"), Bstr(u"No entry found."), E_FAIL});
    std::thread other([] { EXPECT_FALSE(GetErrorInfo()); });
    other.join();
    // Peeking leaves the entry in place. GetErrorInfo() takes it out, so the second call below
    // finds nothing.
    ASSERT_TRUE(PeekErrorInfo());
    auto info = GetErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, Bstr(u"No entry found."));
    EXPECT_EQ(info->guid, iid);
    EXPECT_FALSE(GetErrorInfo());
}

// Among the codes tried, facilities 0, 1, 2 and 7 lose the interface id, while the interface
// facility (4) and the storage facility (3) keep it.
TEST(ErrorInformation, HasNoInterfaceForSystemFacilities) {
    Guid iid = Guid::Generate();
    EXPECT_EQ(ErrorGuidFor(KLV_E_TIMEOUT, iid), iid);
    EXPECT_EQ(ErrorGuidFor(E_FAIL, iid), GUID_NULL);        // null facility
    EXPECT_EQ(ErrorGuidFor(E_INVALIDARG, iid), GUID_NULL);  // Win32
    EXPECT_EQ(ErrorGuidFor(DISP_E_TYPEMISMATCH, iid), GUID_NULL);
    EXPECT_EQ(ErrorGuidFor(MakeHResult(0x800706BA), iid), GUID_NULL);  // RPC via Win32
    EXPECT_EQ(ErrorGuidFor(MakeHResult(0x80010105), iid), GUID_NULL);  // RPC
    EXPECT_EQ(ErrorGuidFor(STG_E_MEDIUMFULL, iid), iid);
}

TEST(AMemoryStream, ReadsWritesSeeksAndReportsItsSize) {
    ComPtr<CMemoryStream> s = CMemoryStream::Create();
    uint32_t n = 0;
    ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
    EXPECT_EQ(n, 11u);
    uint64_t pos = 0;
    // The write left the position at 11; five back from the end is 6, the start of "world".
    ASSERT_EQ(s->Seek(-5, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 6u);
    char buf[16] = {};
    // Sixteen bytes are asked for and five are left, so the count, not the result code alone,
    // tells how much of the buffer is valid.
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_FALSE);  // short read at the end
    EXPECT_EQ(std::string(buf, n), "world");
    EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(pos, 6u);  // unchanged by the refused seek

    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize, 11u);
    EXPECT_TRUE(st.name.IsNull());
}

TEST(AMemoryStream, ClonesShareBytesButNotThePositionAndCopyAcross) {
    ComPtr<CMemoryStream> s = CMemoryStream::Create({'a', 'b', 'c', 'd'});
    char c = 0;
    ASSERT_EQ(s->Read(&c, 1, nullptr), S_OK);
    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.put()), S_OK);
    // The clone starts at the position the original had when cloned, 1, and then moves by itself.
    // That is why both read 'b'.
    ASSERT_EQ(clone->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'b');
    ASSERT_EQ(s->Read(&c, 1, nullptr), S_OK);
    EXPECT_EQ(c, 'b');

    ComPtr<CMemoryStream> target = CMemoryStream::Create();
    uint64_t read = 0, written = 0;
    // Asking for more than is left is no error here: the clone stands at 2 of 4, so two bytes are
    // copied and the result is still S_OK.
    ASSERT_EQ(clone->CopyTo(target.get(), 100, &read, &written), S_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(target->Bytes(), (std::vector<uint8_t>{'c', 'd'}));
    ComPtr<ISequentialStream> seq;
    EXPECT_EQ(target.As(seq), S_OK);
}

}  // namespace
}  // namespace fonexor
