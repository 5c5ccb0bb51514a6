/*
 * Drives CHLXTrace through real files: a test writes trace settings into a private store, builds a
 * CHLXTrace from it, traces some lines and reads the file back. Settings are written before the
 * trace object that should see them is built. Stamps differ from run to run, so lines carrying one
 * are checked against a shape, by their end or with the stamp cut off. The cases run from the
 * choice of folder and file name through header, threshold and rotation to exit lines, raw bytes
 * and concurrent writers.
 */
#include "core/CHLXTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "automation/HResult.h"
#include "core/ConfigKeys.h"
#include "core/Trace.h"
#include "platform/SettingsStore.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

namespace fs = std::filesystem;
constexpr auto M = SettingsBranch::Machine;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the very end adds no empty last element, so "a\nb\n" gives two lines and back() is
// the last line written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A line shape: '#' stands for one digit, '~' for any run of characters, the rest for itself.
bool Matches(std::string_view text, std::string_view shape) {
    // Works by recursion, one shape character at a time, and has to use up both strings. With
    // shape "~.## us" and text "0.12 us", '~' first tries to stand for nothing, fails on '0'
    // against '.', then takes the "0" and the rest fits.
    if (shape.empty()) return text.empty();
    if (shape[0] == '~') {
        // The bound is inclusive so that '~' may also swallow the whole rest of the text, which a
        // shape ending in '~' needs.
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (Matches(text.substr(skip), shape.substr(1))) return true;
        }
        return false;
    }
    if (text.empty()) return false;
    bool ok = shape[0] == '#' ? (text[0] >= '0' && text[0] <= '9') : text[0] == shape[0];
    return ok && Matches(text.substr(1), shape.substr(1));
}

// The trace settings point into a private folder; the current directory is another private
// folder (restored afterwards) so that nothing lands in the source tree.
class ATrace : public ::testing::Test {
  protected:
    // The old directory has to be remembered before the switch to "cwd", or TearDown could not go
    // back.
    void SetUp() override {
        oldCwd = fs::current_path();
        work = fs::path(config.path()) / "cwd";
        fs::create_directories(work);
        fs::current_path(work);
        traces = fs::path(config.path()) / "traces";
        fs::create_directories(traces);
    }
    // Runs before the fixture's members are destroyed, so the process has already left the folder
    // below config.path() when config goes away.
    void TearDown() override { fs::current_path(oldCwd); }

    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // the setting unwritten and is reported as failed.
    void Set(const char* name, SettingValue v) {
        ASSERT_EQ(store.Write(M, config::kProductKey, name, std::move(v)), SettingsStatus::Ok);
    }
    // The closing slash makes the value a plain folder. Without it, "traces" would be taken as the
    // start of the file name, as the path prefix test below shows with "pre".
    void PointAtTraces() { Set(config::kTraceInfoPath, SettingValue::Text(traces.string() + "/")); }
    // The flag is also the threshold: with 9, lines of level 9 are written and lines of level 10
    // are dropped.
    void TraceIntoFolder() {
        PointAtTraces();
        Set(config::kTraceInfoFlag, SettingValue::Dword(9));
    }

    // Members are built in the order of declaration, so config is in place when FromEnvironment
    // runs for store. Keep config first.
    test::ScopedConfigDir config;
    SettingsStore store = SettingsStore::FromEnvironment();
    fs::path oldCwd, work, traces;
};

// No setting is written here, so the defaults apply: tracing is on, the limit is 1000 KB and the
// file goes into the current directory, which SetUp has moved to work.
TEST_F(ATrace, WritesEverythingIntoTheCurrentDirectoryWithoutTheProductKey) {
    CHLXTrace t(store, "Fonexor_M");
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(t.SizeLimitKb(), 1000u);
    EXPECT_EQ(fs::path(t.Path()), work / "Fonexor_M.txt");
    t.Trace(9, "--> CSerialPort::ResetPort(BaudRate:%d)", 115200);
    std::string text = Slurp(work / "Fonexor_M.txt");
    EXPECT_NE(text.find("--> CSerialPort::ResetPort(BaudRate:115200)\n"), std::string::npos);
}

// An existing key without the flag means off, unlike no key at all, which means on. Writing just
// the path is enough to tip the default.
TEST_F(ATrace, WritesNothingWhenTheKeyExistsWithoutTheFlag) {
    PointAtTraces();  // the key now exists, without "TraceInfoFlag"
    CHLXTrace t(store, "Fonexor_M");
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.SizeLimitKb(), 0u);
    t.Trace(9, "a line");
    t.TraceHex(9, "ab", 2);
    t.TraceReturnCode("<- X::Y", E_FAIL, __FILE__, __LINE__);
    EXPECT_FALSE(fs::exists(traces / "Fonexor_M.txt"));

    // A new CHLXTrace is built after each change of the flag, so the checks do not depend on a
    // live object noticing new settings. 0 is off, 1 is already on.
    Set(config::kTraceInfoFlag, SettingValue::Dword(0));
    CHLXTrace off(store, "Fonexor_M");
    EXPECT_FALSE(off.Enabled());
    Set(config::kTraceInfoFlag, SettingValue::Dword(1));
    CHLXTrace on(store, "Fonexor_M");
    EXPECT_TRUE(on.Enabled());
}

TEST_F(ATrace, StartsEachRunWithAHeaderAndAFreshFile) {
    TraceIntoFolder();
    {
        // The inner scope ends the first run before the second opens a file of the same name; the
        // second must not append to what the first left.
        CHLXTrace first(store, "Fonexor_Th1");
        first.Trace(9, "from the first run");
    }
    CHLXTrace t(store, "Fonexor_Th1");
    t.Trace(9, "first");
    t.Trace(9, "second");
    t.Trace(10, "above the threshold");
    std::string text = Slurp(traces / "Fonexor_Th1.txt");
    EXPECT_EQ(text.find("from the first run"), std::string::npos);
    EXPECT_EQ(text.find("above the threshold"), std::string::npos);

    std::vector<std::string> lines = Lines(text);
    // Seven header lines and the two traced ones make nine. The ASSERT also protects the indexing
    // up to lines[8] below.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "************************ Application: Fonexor");
    EXPECT_EQ(lines[2], "************************ Component  : " + t.Path() + " ");
    // Only the layout can be checked, since date, time and the measured microseconds vary; '~'
    // covers the whole part of the last number, whatever its length.
    EXPECT_TRUE(Matches(
        lines[3],
        std::string(24, '*') + " Generated  : ##:##:#### ##:##:##:###### ******* HR  ~.## us"))
        << lines[3];
    EXPECT_TRUE(Matches(lines[4], std::string(24, '*') + " ~\t - Version ~.~ (Build ~)" +
                                      std::string(21, ' ') + "***"))
        << lines[4];
    EXPECT_EQ(lines[5], std::string(103, '*'));
    EXPECT_EQ(lines[6], "");
    // The first line's stamp was made before the header: milliseconds; then microseconds.
    EXPECT_TRUE(Matches(lines[7], "##:##:##:### 9 first")) << lines[7];
    // From the second line on, the stamp has six digits after the seconds instead of three. The
    // rotation test counts on this width.
    EXPECT_TRUE(Matches(lines[8], "##:##:##:###### 9 second")) << lines[8];

    struct stat st {};
    ASSERT_EQ(::stat(t.Path().c_str(), &st), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ATrace, RotatesOnceTheFileHoldsTwoThousandBytesAtALimitOfOne) {
    TraceIntoFolder();
    Set(config::kTraceFileSizeLimitInKb, SettingValue::Dword(1));
    CHLXTrace t(store, "Fonexor_M");
    const fs::path txt = traces / "Fonexor_M.txt", tmp = traces / "Fonexor_M.tmp";

    // Hex lines never rotate, however large the file grows.
    std::vector<uint8_t> block(400, 0xAB);
    // The 4000 bytes asked for below are twice the size at which ordinary lines rotate, so a size
    // check in TraceHex would have left a .tmp file by then.
    for (int i = 0; i < 10; ++i) t.TraceHex(9, block.data(), block.size());
    EXPECT_GT(fs::file_size(txt), 4000u);
    EXPECT_FALSE(fs::exists(tmp));

    // Fill a fresh file to just below 2000 bytes: no rotation yet.
    fs::remove(txt);
    // The file was just removed, so u starts a new one. The "x" has to come before the loop: it
    // creates the file that file_size reads and uses up the shorter stamp of the first line.
    CHLXTrace u(store, "Fonexor_M");
    u.Trace(9, "x");
    while (fs::file_size(txt) < 1900) u.Trace(9, "%s", std::string(40, 'a').c_str());
    size_t before = fs::file_size(txt);
    std::string pad(1999 - before - 20, 'p');  // stamp(15)+" 9 "(3)+text+"\n" < 2000
    u.Trace(9, "%s", pad.c_str());
    ASSERT_LT(fs::file_size(txt), 2000u);
    // The size is looked at before a line is written, not after. At 1998 bytes this line still
    // goes into the old file and carries it past 2000; only the next call finds the limit reached.
    u.Trace(9, "still in the first file");
    ASSERT_GE(fs::file_size(txt), 2000u);
    EXPECT_FALSE(fs::exists(tmp));
    const std::string old = Slurp(txt);

    u.Trace(9, "first line after rotation");
    ASSERT_TRUE(fs::exists(tmp));
    // Rotation moves the full file aside unchanged: the .tmp file equals the copy read just before
    // the call.
    EXPECT_EQ(Slurp(tmp), old);
    std::string fresh = Slurp(txt);
    // rfind with position 0 can match only at the start, so this asks whether the new file begins
    // with its own header.
    EXPECT_EQ(fresh.rfind("\n************************ Application: Fonexor", 0), 0u);
    EXPECT_NE(fresh.find(" 9 first line after rotation\n"), std::string::npos);
    EXPECT_EQ(fresh.find("still in the first file"), std::string::npos);
}

TEST_F(ATrace, MakesTheDirectoryOfAPathPrefixAndStartsFileNamesWithItsWord) {
    for (const char* sep : {"/", "\\"}) {
        // Each separator gets its own parent, "newa" or "newb", so the second round cannot pass on
        // a directory the first one made.
        fs::path dir = traces / (std::string("new") + (*sep == '/' ? "a" : "b")) / "deeper";
        std::string value = dir.string() + sep + "pre";
        Set(config::kTraceInfoPath, SettingValue::Text(value));
        Set(config::kTraceInfoFlag, SettingValue::Dword(9));
        // The backslash is accepted as a separator and comes back as a slash:
        // ".../newb/deeper\pre" becomes ".../newb/deeper/pre". The directory is everything before
        // the last separator; "pre" is joined directly to the file name.
        EXPECT_EQ(CHLXTrace::GetTracePath(store), dir.string() + "/pre");
        CHLXTrace t(store, "Fonexor_IO");
        t.Trace(9, "hello");
        EXPECT_TRUE(fs::is_directory(dir)) << value;
        EXPECT_TRUE(fs::exists(dir / "preFonexor_IO.txt")) << value;
    }
}

TEST_F(ATrace, FallsBackToTheCurrentDirectoryWhenThePrefixCannotBeCreated) {
    // The temporary stream is closed at the end of the statement, leaving a plain file. No
    // directory can be made below it, so "file/sub" must fail.
    std::ofstream(traces / "file") << "x";
    Set(config::kTraceInfoPath, SettingValue::Text((traces / "file" / "sub" / "pre").string()));
    EXPECT_EQ(CHLXTrace::GetTracePath(store), work.string() + "/");
    Set(config::kTraceInfoPath, SettingValue::Text(std::string(600, 'x')));  // too long: missing
    EXPECT_EQ(CHLXTrace::GetTracePath(store), work.string() + "/");
}

TEST_F(ATrace, NamesTheReturnedCodeInExitLinesAndGivesTheSourceLocation) {
    TraceIntoFolder();
    CHLXTrace t(store, "Fonexor_M");
    // Of the source path only the last part is printed, so "/src/objects/CATC.cpp" appears as
    // "CATC.cpp".
    t.TraceReturnCode("<- CATC::ATCGetIMEI", KLV_E_TIMEOUT, "/src/objects/CATC.cpp", 120);
    // A code without a known name is printed as bare hex. The next call gets the same shape for a
    // known code by passing false, and S_OK appears as eight zeros without "0x".
    t.TraceReturnCode("<- CATC::ATCGetIMEI", MakeHResult(0x80001234), "CATC.cpp", 121);
    t.TraceReturnCode("<- CATC::ATCGetIMEI", KLV_E_TIMEOUT, "CATC.cpp", 122, false);
    t.TraceReturnCode("<- CATC::ATCGetIMEI", S_OK, "CATC.cpp", 123);
    t.TraceReturnInt("<- CSerialPort::Read", 196, "CSerialPort.cpp", 7);
    t.TraceReturnIntValue("<- A::B", 0, 5, "a.cpp", 1);
    t.TraceReturnCodeValue("<- A::B", KLV_E_NOCONNECTION, 3, "a.cpp", 2);
    t.TraceReturnText("<- A::B", "TRUE", "a.cpp", 3);
    t.TraceReturnTextValue("<- A::B", "S_OK", 4, "a.cpp", 4);
    t.TraceReturnTextText("<- A::B", "S_OK", "COM3", "a.cpp", 5);
    t.TraceReturnIntText("<- A::B", -1, "none", "a.cpp", 6);
    t.TraceExit("<- CSerialPort::ClearPort RETURN(TRUE)", "CSerialPort.cpp", 9);
    // The macro takes its own line number, so its call must stay on the line directly after this
    // one.
    int line = __LINE__ + 1;
    HRESULT hr = FX_RETURN_CODE(t, "CSerialPort::Open", KLV_E_PORTUSED);
    EXPECT_EQ(hr, KLV_E_PORTUSED);

    std::vector<std::string> expected = {
        "<- CATC::ATCGetIMEI RETURN(0x8004b016 - KLV_E_TIMEOUT) - CATC.cpp(120)",
        "<- CATC::ATCGetIMEI RETURN(0x80001234) - CATC.cpp(121)",
        "<- CATC::ATCGetIMEI RETURN(0x8004b016) - CATC.cpp(122)",
        "<- CATC::ATCGetIMEI RETURN(00000000 - OK) - CATC.cpp(123)",
        "<- CSerialPort::Read RETURN(196 - E_NOTFOUND) - CSerialPort.cpp(7)",
        "<- A::B RETURN(0 - OK) VALUE:5 - a.cpp(1)",
        "<- A::B RETURN(0x8004b001 - KLV_E_NOCONNECTION) VALUE:3 - a.cpp(2)",
        "<- A::B RETURN(TRUE) - a.cpp(3)",
        "<- A::B RETURN(S_OK) VALUE:4 - a.cpp(4)",
        "<- A::B RETURN(S_OK) VALUE:COM3 - a.cpp(5)",
        "<- A::B RETURN(-1) VALUE:none - a.cpp(6)",
        "<- CSerialPort::ClearPort RETURN(TRUE) - CSerialPort.cpp(9)",
        "<- CSerialPort::Open RETURN(0x8004a001 - KLV_E_PORTUSED) - CHLXTrace_test.cpp(" +
            std::to_string(line) + ")",
    };
    std::vector<std::string> lines = Lines(Slurp(traces / "Fonexor_M.txt"));
    // Also keeps the unsigned subtraction below from wrapping when too few lines were written.
    ASSERT_GE(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Counts from the end of the file, which skips the header whatever its length. The stamp
        // contains no blank, so the first " 9 " is the level, and what follows it is the text to
        // compare.
        const std::string& got = lines[lines.size() - expected.size() + i];
        // "HH:MM:SS:xxx 9 " before the text
        EXPECT_EQ(got.substr(got.find(" 9 ") + 3), expected[i]);
    }
}

TEST_F(ATrace, WritesOutsideTextVerbatimAndDumpsBytesInHex) {
    TraceIntoFolder();
    CHLXTrace t(store, "Fonexor_IO");
    // The percent signs would be read as conversions if the text were used as a format. The zero
    // byte ends the text early: sizeof counts "hidden" too, yet the line must stop after 129.
    const char reply[] = "+CPBR: 1,\"%s%n%x\",129\0hidden";
    t.TraceText(9, reply, sizeof reply);
    const uint8_t bytes[] = {0x00, 0x0d, 0xff};
    t.TraceHex(9, bytes, sizeof bytes);
    std::vector<std::string> lines = Lines(Slurp(traces / "Fonexor_IO.txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" 9 +CPBR: 1,\"%s%n%x\",129"));
    // Two blanks follow the level because one ends the prefix and each byte brings its own in
    // front.
    EXPECT_TRUE(Matches(lines.back(), "##:##:##:###### 9  00 0d ff")) << lines.back();
}

TEST_F(ATrace, KeepsLinesOfConcurrentWritersWhole) {
    TraceIntoFolder();
    CHLXTrace t(store, "Fonexor_M");
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is copied because the loop changes it while the threads run; t is shared on purpose.
        // The shape below allows one digit for the thread, so kThreads must not exceed 10.
        threads.emplace_back([&t, i] {
            for (int n = 0; n < kLines; ++n) t.Trace(9, "thread %d line %d %s", i, n, "end");
        });
    }
    for (auto& th : threads) th.join();
    int count = 0;
    for (const std::string& line : Lines(Slurp(traces / "Fonexor_M.txt"))) {
        // Skips the header. A line so torn that it lost the word is skipped too, but then the
        // count falls short.
        if (line.find("thread") == std::string::npos) continue;
        EXPECT_TRUE(Matches(line, "##:##:##:###~ 9 thread # line ~ end")) << line;
        ++count;
    }
    // 8 * 300 = 2400 lines of at most about 40 bytes, so the .txt file grows to nearly 96 KB. A
    // size limit that rotates earlier would move lines to the .tmp file and break this count.
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace fonexor
