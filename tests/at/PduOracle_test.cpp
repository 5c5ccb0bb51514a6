// Cross-checks the codec against an independent implementation of the standard (python3-gammu,
// run by Debian's own interpreter). Skipped where that is not installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "at/CGsmConverter.h"
#include "at/ShortMessage.h"
#include "automation/Bstr.h"

namespace fonexor {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// mode "decode": each input line is a PDU; prints "number<TAB>utf8-hex-of-text".
// mode "encode": each input line is "number<TAB>utf8-hex-of-text<TAB>coding"; prints the PDU
// without its SMSC part (the oracle writes an empty SMSC differently).
constexpr const char* kScript = R"PY(
import binascii, sys
import gammu
mode, path = sys.argv[1], sys.argv[2]
for line in open(path):
    line = line.rstrip('\n')
    if mode == 'decode':
        d = gammu.DecodePDU(binascii.unhexlify(line))
        print(d['Number'] + '\t' + binascii.hexlify(d['Text'].encode('utf-8')).decode())
    else:
        number, text, coding = line.split('\t')
        s = {'Number': number, 'Text': binascii.unhexlify(text).decode('utf-8'),
             'SMSC': {'Location': 0, 'Number': '', 'Validity': '1H'}, 'Type': 'Submit',
             'Coding': coding, 'Class': -1, 'Folder': 0, 'State': 'UnSent', 'Memory': 'SM',
             'Location': 0, 'InboxFolder': 0, 'MessageReference': 0, 'ReplyViaSameSMSC': 0,
             'RejectDuplicates': 0, 'DeliveryStatus': 0}
        pdu = gammu.EncodePDU(s, 'Submit')
        print(binascii.hexlify(pdu[pdu[0] + 1:]).decode().upper())
)PY";

// The shell's exit status is 0 only if the interpreter started and the import worked, so a missing
// python3 and a missing module both lead to a skip.
bool OracleAvailable() {
    return std::system((std::string(kPython) + " -c 'import gammu' 2>/dev/null").c_str()) == 0;
}

// Owns a fresh directory for one oracle run and removes it with its contents on every way out of
// the scope.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/pdu-oracle-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Returns one output line per input line. If the process can't be started the result is empty, and
// if the script stops early it is short, so callers compare the sizes before they index.
std::vector<std::string> RunOracle(const std::string& mode, const std::vector<std::string>& lines) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the script is on disk before it
    // is run.
    std::ofstream(dir.File("script.py")) << kScript;
    {
        // The enclosing block closes this stream, and so flushes it, before the command below
        // reads the file.
        std::ofstream in(dir.File("in.txt"));
        for (const auto& l : lines) in << l << '\n';
    }
    const std::string cmd =
        std::string(kPython) + " " + dir.File("script.py") + " " + mode + " " + dir.File("in.txt");
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::string line;
    while (fgets(buf, sizeof buf, p)) {
        // fgets hands over at most 4095 characters, so a longer line arrives in pieces and is
        // complete only once its line feed is there.
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            out.push_back(line);
            line.clear();
        }
    }
    // Waits for the child to end, so the directory is not removed while the script still uses it.
    pclose(p);
    return out;
}

// Python's hexlify prints lower-case digits while BytesToHex gives upper case; without this step
// equal texts would compare as different.
std::string HexLower(const std::string& bytes) {
    std::string hex = BytesToHex(bytes);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// PC characters of the basic alphabet (the oracle's decoder mishandles escape pairs).
std::string BasicAlphabet() {
    // Two conditions select a character. A single GSM code rules out the escape pairs, and coming
    // back unchanged rules out the transliterations: 0xE7 becomes "c", which returns as "c".
    const CGsmConverter conv;
    std::string all;
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        const std::string gsm = conv.PcToGsm(one, 4, true);
        if (gsm.size() == 1 && conv.GsmToPc(gsm) == one) all += one;
    }
    return all;
}

struct Generated {
    // Starts with "+" or "0", in the form SetDestination accepts and the oracle prints.
    std::string number;
    std::string text;  // PC code page
};

std::vector<Generated> GenerateMessages(std::size_t count, const std::string& alphabet,
                                        unsigned seed) {
    // A fixed seed gives the same messages in every run. The standard fixes the engine's output
    // but not that of its distributions, hence the plain remainders below.
    std::mt19937 rng(seed);
    std::vector<Generated> out;
    for (std::size_t i = 0; i < count; ++i) {
        Generated g;
        // Counts characters including the leading "+" or "0": 3 to 20, which stays within the 20
        // digits an address may have.
        const std::size_t digits = 3 + rng() % 18;
        // National numbers start with one "0" ("00" would make them international).
        g.number = (i % 2) ? "+" : "0";
        g.number += static_cast<char>('1' + rng() % 9);
        for (std::size_t d = 2; d < digits; ++d) g.number += static_cast<char>('0' + rng() % 10);
        // One code per character in the basic alphabet, so 160 characters just fill a message.
        const std::size_t length = 1 + rng() % 160;
        for (std::size_t c = 0; c < length; ++c) g.text += alphabet[rng() % alphabet.size()];
        out.push_back(std::move(g));
    }
    return out;
}

TEST(PduOracle, OurSubmitPdusDecodeTheSameThere) {
    if (!OracleAvailable()) GTEST_SKIP() << "python3-gammu not installed";
    const auto messages = GenerateMessages(300, BasicAlphabet(), 7);
    std::vector<std::string> pdus;
    std::vector<std::string> expected;
    for (const auto& m : messages) {
        ShortMessage msg;
        ASSERT_EQ(msg.SetDestination(m.number), S_OK);
        ASSERT_EQ(msg.SetText(m.text), S_OK);
        std::string pdu;
        ASSERT_EQ(msg.BuildSubmit(pdu), S_OK);
        pdus.push_back(pdu);
        // The text is in the PC code page and the script prints UTF-8, so the expected line is
        // converted before it is turned into hex.
        expected.push_back(m.number + "\t" + HexLower(Bstr::From1252(m.text).ToUtf8()));
    }
    const auto got = RunOracle("decode", pdus);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << pdus[i];
}

TEST(PduOracle, TheirSubmitPdusDecodeTheSameHere) {
    if (!OracleAvailable()) GTEST_SKIP() << "python3-gammu not installed";
    // The oracle's encoder handles the escape table, so the whole repertoire goes in here.
    std::string alphabet = BasicAlphabet() + "[\\]^{|}~\x80";
    auto messages = GenerateMessages(300, alphabet, 11);
    std::vector<std::string> lines;
    for (auto& m : messages) {
        // If all 70 characters needed an escape, that would make 140 codes, still below 160.
        if (m.text.size() > 70) m.text.resize(70);  // room for the escapes
        lines.push_back(m.number + "\t" + HexLower(Bstr::From1252(m.text).ToUtf8()) +
                        "\tDefault_No_Compression");
    }
    // Cyrillic letters have no place in code page 1252, so this text goes from UTF-16 straight to
    // UTF-8 and is sent as UCS2. It is the last line, which makes its PDU pdus.back() and leaves
    // the indexes of the others equal to those in messages.
    const std::u16string unicode = u"\u041F\u0440\u0438\u0432\u0435\u0442 \u03A9 \u20AC \u00E9";
    lines.push_back("+491711234567\t" + HexLower(Utf16ToUtf8(unicode)) +
                    "\tUnicode_No_Compression");
    const auto pdus = RunOracle("encode", lines);
    ASSERT_EQ(pdus.size(), lines.size());
    const CGsmConverter conv;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ShortMessage msg;
        // The script cuts off the SMSC part, and the "00" puts an empty one back, because the
        // decoder expects its length octet first.
        ASSERT_EQ(msg.FromPdu("00" + pdus[i], conv), S_OK) << pdus[i];
        // The "+" is not among the decoded digits: it shows only as type of number 1, so it is
        // removed from the expected text.
        const bool international = messages[i].number.front() == '+';
        EXPECT_EQ(msg.Pdu().addressTypeOfNumber, international ? 1 : 0) << pdus[i];
        EXPECT_EQ(msg.Pdu().addressDigits, messages[i].number.substr(international ? 1 : 0))
            << pdus[i];
        EXPECT_EQ(msg.GetText(), Bstr::From1252(messages[i].text).View()) << pdus[i];
        // The script asks for one hour, which is 12 units of five minutes.
        EXPECT_EQ(msg.Pdu().validity.units5, 12) << pdus[i];
    }
    ShortMessage ucs2;
    ASSERT_EQ(ucs2.FromPdu("00" + pdus.back(), conv), S_OK);
    EXPECT_EQ(ucs2.GetText(), unicode);
}

}  // namespace
}  // namespace fonexor
