/*
 * Exercises the settings store against real files in a directory of each test's own, one file for
 * the machine branch and one for the user branch. Most tests write through the store and read back
 * through it, while some look at the file itself or edit it by hand to pin down the text format.
 * The later tests cover deletion, file permissions, two processes writing at once, and the helpers
 * that clean key paths and IMEIs before they become keys.
 */
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/SettingsFile.h"
#include "support/ScopedConfigDir.h"

namespace fonexor {
namespace {

constexpr const char* kRoot = "Software\\Tevrano\\Phonexa";
constexpr const char* kServer = "Software\\Tevrano\\Phonexa\\KLVServer";
constexpr auto M = SettingsBranch::Machine;
constexpr auto U = SettingsBranch::User;

class ASettingsStore : public ::testing::Test {
  protected:
    // Must be declared before `store`: members are built in this order, and the store takes its
    // directory from the environment that this object sets up.
    test::ScopedConfigDir dir;
    SettingsStore store = SettingsStore::FromEnvironment();

    // Reads the branch's file directly, past the store, so a test sees the exact text on disk. A
    // file that does not exist gives an empty string.
    std::string FileText(SettingsBranch b) {
        std::ifstream in(store.FilePath(b));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ASettingsStore, LivesWhereTheEnvironmentPoints) {
    EXPECT_EQ(store.Directory(), dir.path());
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text("COM3")), SettingsStatus::Ok);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / "machine.reg"));
    // Writing to one branch must not create the file of the other.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "user.reg"));
}

TEST_F(ASettingsStore, TellsAMissingKeyFromAMissingValue) {
    uint32_t v = 0;
    EXPECT_EQ(store.ReadDword(M, kRoot, "TraceInfoFlag", v), SettingsStatus::KeyMissing);
    // Creating the key without any value is what moves the answer from KeyMissing to ValueMissing.
    ASSERT_EQ(store.CreateKey(M, kRoot), SettingsStatus::Ok);
    EXPECT_TRUE(store.KeyExists(M, kRoot));
    EXPECT_EQ(store.ReadDword(M, kRoot, "TraceInfoFlag", v), SettingsStatus::ValueMissing);
    // A subkey brings its parents into existence, as in the registry.
    ASSERT_EQ(store.Write(U, "Software\\Tevrano\\Phonexa\\IMEIDependencies\\350000000000001",
                          "Baudrate", SettingValue::Dword(115200)),
              SettingsStatus::Ok);
    EXPECT_TRUE(store.KeyExists(U, "Software\\Tevrano"));
    // Each branch has its own tree, so parents created under the user branch do not show up in the
    // machine branch.
    EXPECT_FALSE(store.KeyExists(M, "Software\\Tevrano\\Phonexa\\IMEIDependencies"));
}

// The limit counts bytes with the terminator, as a caller with a fixed buffer would. With a limit
// of 100, a text of 99 characters fits and one of 100 does not.
TEST_F(ASettingsStore, CountsATextTooLongForItsReaderAsMissing) {
    const std::string fits(99, 'x');      // 99 characters + terminator = 100 bytes
    const std::string tooLong(100, 'x');  // 101 bytes
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text(fits)), SettingsStatus::Ok);
    std::string out;
    EXPECT_EQ(store.ReadText(M, kRoot, "Port", out, 100), SettingsStatus::Ok);
    EXPECT_EQ(out, fits);
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text(tooLong)), SettingsStatus::Ok);
    out = "unchanged";
    EXPECT_EQ(store.ReadText(M, kRoot, "Port", out, 100), SettingsStatus::TooLong);
    // TooLong falls under IsMissing, so a caller that uses a default for missing values does the
    // same for an overlong one. The output is left alone, so a default placed there beforehand
    // survives.
    EXPECT_TRUE(IsMissing(store.ReadText(M, kRoot, "Port", out, 100)));
    EXPECT_EQ(out, "unchanged");
    // A limit of 0 means no limit, so the same text of 100 characters is now returned.
    EXPECT_EQ(store.ReadText(M, kRoot, "Port", out, 0), SettingsStatus::Ok);
}

TEST_F(ASettingsStore, KeepsTypesAndTheBranchesApart) {
    const std::vector<uint8_t> service{0x8a, 0x02};
    ASSERT_EQ(store.Write(U, kServer, "Service", SettingValue::Binary(service)),
              SettingsStatus::Ok);
    ASSERT_EQ(store.Write(U, kServer, "Baudrate", SettingValue::Text("115200")),
              SettingsStatus::Ok);
    ASSERT_EQ(store.Write(M, kServer, "Baudrate", SettingValue::Text("57600")), SettingsStatus::Ok);
    ASSERT_EQ(store.Write(U, kServer, "TO_CommBreak", SettingValue::Dword(0xFFFFFFFF)),
              SettingsStatus::Ok);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(store.ReadBytes(U, kServer, "Service", bytes), SettingsStatus::Ok);
    EXPECT_EQ(bytes, service);
    std::string text;
    // The six digits and the terminator take 7 bytes, which fits the limit of 8.
    ASSERT_EQ(store.ReadText(U, kServer, "baudrate", text, 8), SettingsStatus::Ok);  // any case
    EXPECT_EQ(text, "115200");
    ASSERT_EQ(store.ReadText(M, kServer, "Baudrate", text, 8), SettingsStatus::Ok);
    EXPECT_EQ(text, "57600");
    uint32_t d = 0;
    ASSERT_EQ(store.ReadDword(U, kServer, "TO_CommBreak", d), SettingsStatus::Ok);
    EXPECT_EQ(d, 0xFFFFFFFFu);
    // A text of digits is not converted to a number; the caller has to read it as the type it was
    // stored with.
    EXPECT_EQ(store.ReadDword(U, kServer, "Baudrate", d), SettingsStatus::WrongType);
    // A number read as bytes is little-endian, as the TCP port reader expects.
    ASSERT_EQ(store.ReadBytes(U, kServer, "TO_CommBreak", bytes), SettingsStatus::Ok);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(ASettingsStore, WritesAFileAPersonCanReadAndEditAndKeepsTheirComments) {
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text("COM3")), SettingsStatus::Ok);
    ASSERT_EQ(store.Write(M, kRoot, "PBUnicode", SettingValue::Dword(1)), SettingsStatus::Ok);
    std::string text = FileText(M);
    // The match covers the section header, both values in the order they were written, and the
    // number as eight hex digits, so any change to the format fails here.
    EXPECT_NE(
        text.find(
            "[Software\\Tevrano\\Phonexa]\n\"Port\"=\"COM3\"\n\"PBUnicode\"=dword:00000001\n"),
        std::string::npos)
        << text;

    // A hand edit: a comment, a quoted value with escapes, a continued hex line, a broken line.
    std::ofstream(store.FilePath(M), std::ios::app)
        << "; my note\n\"Path\"=\"C:\\\\trace\\\\\"\n\"Blob\"=hex:01,02,\\\n  03\nbroken line\n";
    std::string path;
    // The same store object must see an edit made behind its back, so it cannot answer from what
    // it read earlier. In the file each backslash is doubled, and reading makes it single again.
    ASSERT_EQ(store.ReadText(M, kRoot, "Path", path, 0), SettingsStatus::Ok);
    EXPECT_EQ(path, "C:\\trace\\");
    std::vector<uint8_t> blob;
    // The backslash at the end of the hex line joins the next one to it, giving the three bytes 1,
    // 2 and 3.
    ASSERT_EQ(store.ReadBytes(M, kRoot, "Blob", blob), SettingsStatus::Ok);
    EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3}));

    // Changing one value rewrites the file, and this must carry over lines the parser does not
    // understand as well as comments. The old Port line has to be replaced, not followed by a
    // second one.
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text("COM4")), SettingsStatus::Ok);
    text = FileText(M);
    EXPECT_NE(text.find("; my note"), std::string::npos);
    EXPECT_NE(text.find("broken line"), std::string::npos);
    EXPECT_NE(text.find("\"Port\"=\"COM4\""), std::string::npos);
    EXPECT_EQ(text.find("COM3"), std::string::npos);
}

TEST_F(ASettingsStore, RoundTripsAwkwardTextAndNames) {
    // Holds the characters that the file format itself uses, such as the quote, the backslash and
    // the line break, along with a control character and a non-ASCII letter. Unescaped, the line
    // break would split the entry in two.
    const std::string awkward = "quote\" back\\slash\nnew\tline \x01 ü";
    ASSERT_EQ(store.Write(M, kServer, "Prefered Phone", SettingValue::Text(awkward)),
              SettingsStatus::Ok);
    ASSERT_EQ(store.Write(M, kServer, "", SettingValue::Text("default")), SettingsStatus::Ok);
    std::string out;
    ASSERT_EQ(store.ReadText(M, kServer, "Prefered Phone", out, 0), SettingsStatus::Ok);
    EXPECT_EQ(out, awkward);
    ASSERT_EQ(store.ReadText(M, kServer, "", out, 0), SettingsStatus::Ok);
    EXPECT_EQ(out, "default");
    // The explicit length of 3 keeps the zero byte inside the string; a plain literal would end at
    // "a" and be accepted. A text with a zero byte is refused, not cut short.
    EXPECT_EQ(store.Write(M, kServer, "x", SettingValue::Text(std::string("a\0b", 3))),
              SettingsStatus::Invalid);
    // A line break is allowed in a text value, as shown above, but not in a name.
    EXPECT_EQ(store.Write(M, kServer, "bad\nname", SettingValue::Dword(1)),
              SettingsStatus::Invalid);
}

TEST_F(ASettingsStore, DeletesValuesAndWholeSubtrees) {
    ASSERT_EQ(store.Write(M, kServer, "A", SettingValue::Dword(1)), SettingsStatus::Ok);
    ASSERT_EQ(store.Write(M, std::string(kServer) + "\\Sub", "B", SettingValue::Dword(2)),
              SettingsStatus::Ok);
    ASSERT_EQ(store.Write(M, kRoot, "Port", SettingValue::Text("COM1")), SettingsStatus::Ok);

    SettingsKeyListing listing;
    ASSERT_EQ(store.List(M, kRoot, listing), SettingsStatus::Ok);
    // Only direct children are listed, by their own name and not the full path, so Sub does not
    // appear here.
    EXPECT_EQ(listing.subkeys, std::vector<std::string>{"KLVServer"});
    ASSERT_EQ(listing.values.size(), 1u);

    EXPECT_EQ(store.DeleteValue(M, kServer, "missing"), SettingsStatus::ValueMissing);
    EXPECT_EQ(store.DeleteValue(M, "Software\\Nothing", "A"), SettingsStatus::KeyMissing);
    // The value was written as "A", so deletion ignores case just as reading does.
    EXPECT_EQ(store.DeleteValue(M, kServer, "a"), SettingsStatus::Ok);
    // Takes the nested Sub key along, while the parent key and its Port value stay.
    EXPECT_EQ(store.DeleteKey(M, kServer), SettingsStatus::Ok);
    EXPECT_FALSE(store.KeyExists(M, std::string(kServer) + "\\Sub"));
    EXPECT_TRUE(store.KeyExists(M, kRoot));
    EXPECT_EQ(store.DeleteKey(M, kServer), SettingsStatus::KeyMissing);
    std::string port;
    EXPECT_EQ(store.ReadText(M, kRoot, "Port", port, 100), SettingsStatus::Ok);
}

TEST_F(ASettingsStore, KeepsItsFilesPrivate) {
    // Neither of the two directories exists yet, so the first write has to create both levels.
    SettingsStore nested(std::filesystem::path(dir.path()) / "new" / "fonexor");
    ASSERT_EQ(nested.Write(U, kServer, "Host", SettingValue::Text("10.0.0.1")), SettingsStatus::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(nested.FilePath(U).c_str(), &st), 0);
    // The mask keeps just the permission bits, and the check is for an exact match: the owner may
    // read and write, and group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(nested.Directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Two processes change different values of one key at the same time, many times over; at
// the end every value of both is there.
TEST_F(ASettingsStore, LosesNothingWhenTwoProcessesWriteAtOnce) {
    constexpr int kWrites = 60;
    // Serves as a starting gate: both children block on reading it until the parent writes, so
    // their writes overlap instead of running one after the other.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char go = 0;
            // Both start together once the parent opens the gate.
            if (::read(ready[0], &go, 1) != 1) ::_exit(3);
            // Each child builds its own store, so the two meet only in the file and not in any
            // object copied by the fork.
            SettingsStore s = SettingsStore::FromEnvironment();
            for (int i = 0; i < kWrites; ++i) {
                // The child's number is part of the name, so the names never collide: P0_0 to
                // P0_59 and P1_0 to P1_59. A missing one can then only come from an overwritten
                // file.
                std::string name = "P" + std::to_string(child) + "_" + std::to_string(i);
                if (s.Write(M, kServer, name, SettingValue::Dword(static_cast<uint32_t>(i))) !=
                    SettingsStatus::Ok) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Two bytes, one for each child. A single byte would release only one of them and leave the
    // other blocked.
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit code means something only after a normal exit. Code 1 stands for a failed write
        // and 3 for a gate that could not be read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    SettingsKeyListing listing;
    ASSERT_EQ(store.List(M, kServer, listing), SettingsStatus::Ok);
    // Two children with 60 writes each must leave 120 values. The loop after this also checks that
    // each one holds its own number.
    EXPECT_EQ(listing.values.size(), 2u * kWrites);
    for (int child = 0; child < 2; ++child) {
        for (int i = 0; i < kWrites; ++i) {
            uint32_t v = 0;
            std::string name = "P" + std::to_string(child) + "_" + std::to_string(i);
            ASSERT_EQ(store.ReadDword(M, kServer, name, v), SettingsStatus::Ok) << name;
            EXPECT_EQ(v, static_cast<uint32_t>(i));
        }
    }
}

TEST(SettingsKeyPaths, AreNormalisedAndRefuseEscapes) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"Software\\Tevrano", "Software\\Tevrano"},
        {"\\Software/Tevrano\\\\Phonexa\\", "Software\\Tevrano\\Phonexa"},
        {"", ""},
        {"Software\\..\\Other", nullptr},
        {"Software\\.", nullptr},
        {"Soft\nware", nullptr},
        {"Soft[ware]", nullptr},
    };
    // Slashes become backslashes, repeated ones collapse, and those at either end go. Dot parts,
    // line breaks and square brackets refuse the path; brackets and line breaks would also clash
    // with the section headers in the file. An empty path is accepted, which is why null and not
    // "" marks a refusal.
    for (const Case& c : cases) {
        auto n = NormaliseSettingsKey(c.in);
        if (c.out) {
            ASSERT_TRUE(n) << c.in;
            EXPECT_EQ(*n, c.out);
        } else {
            EXPECT_FALSE(n) << c.in;
        }
    }
}

TEST(SettingsKeyPaths, TakeOnlyAnImeiFromPhoneData) {
    struct Case {
        const char* imei;
        const char* part;
    } cases[] = {
        {"350000000000001", "350000000000001"},
        {" 350000000000001\r\n", "350000000000001"},
        {"35000000000000123", "35000000000000123"},
        {"350000000000001234", "Unknown"},
        {"..\\..\\KLVServer", "Unknown"},
        {"35/0", "Unknown"},
        {"", "Unknown"},
    };
    // Blanks and line ends around the digits are trimmed. A text of 17 digits still passes, but 18
    // digits or any other character give the fixed name Unknown, so a phone's answer cannot add
    // levels to the key path.
    for (const Case& c : cases) EXPECT_EQ(SanitiseImeiKeyPart(c.imei), c.part) << c.imei;
}

TEST(ASettingsFile, ReparsesWhatItWrites) {
    SettingsFile f;
    f.SetValue("A\\B", "t", SettingValue::Text("x\"y"));
    std::vector<uint8_t> big(100);
    // The product is cut to a byte, so the values wrap: index 37 gives 259, which is stored as 3.
    // This spreads the bytes over the range instead of repeating one.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    f.SetValue("A\\B", "b", SettingValue::Binary(big));
    f.SetValue("A", "d", SettingValue::Dword(42));
    std::string once = f.Serialise("machine");
    SettingsFile again = SettingsFile::Parse(once);
    // Comparing the two texts shows that nothing is lost or reordered by a parse, so repeated
    // rewriting leaves the file stable.
    EXPECT_EQ(again.Serialise("machine"), once);
    // The lookup ignores case in both the key and the name, and has to succeed before the next
    // line follows the pointer.
    ASSERT_NE(again.FindValue("a\\b", "B"), nullptr);
    EXPECT_EQ(*again.FindValue("a\\b", "B"), SettingValue::Binary(big));
}

}  // namespace
}  // namespace fonexor
