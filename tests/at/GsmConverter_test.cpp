#include <gtest/gtest.h>

#include <string>

#include "at/CGsmConverter.h"

namespace fonexor {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

struct PcCase {
    int pc;
    std::string gsm;
};

// Plain conversion of single PC characters: the standard alphabet, the escape table and the
// transliterations.
TEST(GsmConverter, PcToGsmSingleCharacters) {
    const PcCase cases[] = {
        {'@', Bytes({0x00})},
        {'$', Bytes({0x02})},
        {'_', Bytes({0x11})},
        {0xA4, Bytes({0x24})},
        {0xA1, Bytes({0x40})},
        {0xA7, Bytes({0x5F})},
        {0xBF, Bytes({0x60})},
        {0xE9, Bytes({0x05})},
        {0xC9, Bytes({0x1F})},
        {0xC7, Bytes({0x09})},
        {0xD6, Bytes({0x5C})},
        {0xF2, Bytes({0x08})},
        {'\r', Bytes({0x0D})},
        {'\n', Bytes({0x0A})},
        {'A', "A"},
        {0x80, Bytes({0x1B, 0x65})},
        {'[', Bytes({0x1B, 0x3C})},
        {'\\', Bytes({0x1B, 0x2F})},
        {']', Bytes({0x1B, 0x3E})},
        {'^', Bytes({0x1B, 0x14})},
        {'{', Bytes({0x1B, 0x28})},
        {'|', Bytes({0x1B, 0x40})},
        {'}', Bytes({0x1B, 0x29})},
        {'~', Bytes({0x1B, 0x3D})},
        {0xA6, Bytes({0x1B, 0x40})},
        {0xE7, "c"},
        {0xC3, "A"},
        {0xE1, "a"},
        {0xDE, "?"},
        {'`', "'"},
        {0x92, "'"},
        {0xA8, "\""},
        {0xD7, "x"},
        {0xFF, "y"},
        {0x01, "?"},
        {0x7F, "?"},
    };
    const CGsmConverter conv;
    for (const auto& c : cases) {
        const std::string pc(1, static_cast<char>(c.pc));
        EXPECT_EQ(conv.PcToGsm(pc, 16, true), c.gsm) << "PC 0x" << std::hex << c.pc;
    }
}

struct GsmCase {
    std::string gsm;
    std::string pc;
};

TEST(GsmConverter, GsmToPc) {
    const GsmCase cases[] = {
        {Bytes({0x1B, 0x65}), "\x80"},
        {Bytes({0x1B, 0x40}), "|"},
        {Bytes({0x1B, 0x0A}), "\n"},  // line feed, not form feed
        {Bytes({0x1B, 0x1B}), " "},
        {Bytes({0x1B, 0x41}), "?"},          // unknown extension code
        {Bytes({0x10, 0x12, 0x1A}), "DFX"},  // Greek capitals as Latin look-alikes
        {Bytes({0x00, 0x05, 0x5C}), "@\xE9\xD6"},
        {Bytes({0x41, 0x1B}), "A?"},  // an escape at the very end reads nothing further
        {Bytes({0x1B}), "?"},
    };
    const CGsmConverter conv;
    for (const auto& c : cases) EXPECT_EQ(conv.GsmToPc(c.gsm), c.pc) << BytesToHex(c.gsm);
}

// Every PC character the alphabet or the escape table holds comes back unchanged: 117 from the
// alphabet (128 codes without the escape and the ten Greek capitals) and nine from the escape
// table (the broken bar comes back as "|").
TEST(GsmConverter, RoundTripOfEveryRepresentableCharacter) {
    const CGsmConverter conv;
    int representable = 0;
    for (int c = 0; c < 256; ++c) {
        const std::string pc(1, static_cast<char>(c));
        if (conv.GsmToPc(conv.PcToGsm(pc, 4, true)) == pc) ++representable;
    }
    EXPECT_EQ(representable, 117 + 9);
}

TEST(GsmConverter, QuotedModeEscapesEveryCodeThatBreaksACommandLine) {
    const CGsmConverter conv;
    EXPECT_EQ(conv.PcToGsm("\xD6l", 64, false), "\\5Cl");
    EXPECT_EQ(conv.PcToGsm("\xD6l", 64, true), Bytes({0x5C, 'l'}));
    EXPECT_EQ(conv.PcToGsm("a\"b", 64, false), "a\\22b");
    // ò is GSM 0x08 (backspace), @ is 0x00, CR and LF end the line.
    EXPECT_EQ(conv.PcToGsm("\xF2@\r\n", 64, false), "\\08\\00\\0D\\0A");
    // Escape-table characters: the ESC itself must not go out raw.
    EXPECT_EQ(conv.PcToGsm("\x80[", 64, false), "\\1Be\\1B<");
    for (char ch : conv.PcToGsm("\"\r\n\x1A\x1B\xD6\xF2@x\x80{}", 256, false)) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_FALSE(b == 0x00 || b == 0x08 || b == 0x0A || b == 0x0D || b == 0x1A || b == 0x1B ||
                     b == '"')
            << "raw 0x" << std::hex << int(b);
    }
}

TEST(GsmConverter, CapacityStopsBeforeTheFirstCharacterThatDoesNotFit) {
    const CGsmConverter conv;
    EXPECT_EQ(conv.PcToGsm("\"\"", 5, false), "\\22");
    EXPECT_EQ(conv.PcToGsm("ab\x80", 3, true), "ab");  // the pair needs two bytes
    EXPECT_EQ(conv.PcToGsm("ab\x80", 4, true), "ab" + Bytes({0x1B, 0x65}));
    EXPECT_EQ(conv.PcToGsm("abc", 0, true), "");
}

TEST(GsmConverter, CodecTables) {
    EXPECT_EQ(CodecGsmToPc()[0x10], 0x81);
    EXPECT_EQ(CodecGsmToPc()[0x1A], 0x8A);
    EXPECT_EQ(CodecGsmToPc()[0x1B], 0x1B);
    EXPECT_EQ(CodecGsmToPc()[0x80], '_');
    EXPECT_EQ(CodecPcToGsm()[0x81], 0x10);
    EXPECT_EQ(CodecPcToGsm()[0x82], 0x12);
    EXPECT_EQ(CodecPcToGsm()['@'], 0xFF);
    EXPECT_EQ(CodecPcToGsm()[0xA9], 0x0D);
    EXPECT_EQ(CodecPcToGsm()[0xB6], 0x0A);
    EXPECT_EQ(CodecPcToGsm()[0xDE], 0x11);  // no GSM code: underscore
    EXPECT_EQ(CodecPcToGsm()['T'], 'T');
    std::string text = Bytes({0x10, 'A', 0x00});
    MapCodes(text, CodecGsmToPc());
    EXPECT_EQ(text,
              "\x81"
              "A@");
}

TEST(GsmConverter, HexHelpers) {
    EXPECT_EQ(HexToBytes("4a4B"), "\x4A\x4B");
    EXPECT_EQ(HexToBytes("4a4"), "\x4A");
    EXPECT_EQ(HexToBytes("zz"), std::string(1, '\0'));
    EXPECT_EQ(BytesToHex("\xAB\x01"), "AB01");
    EXPECT_EQ(HexDigitValue('g', false), 0);
    EXPECT_EQ(HexDigitValue('f', false), 15);
    EXPECT_EQ(HexDigitValue('A', true), 0xA0);
    EXPECT_TRUE(IsHexText("00aF"));
    EXPECT_FALSE(IsHexText("0"));
    EXPECT_FALSE(IsHexText("0g"));
}

TEST(GsmConverter, CodecTextShowsGreekCapitals) {
    EXPECT_EQ(CodecTextToUtf16("\x81x\x8A\x80"), u"\u0394x\u039E\u20AC");
}

}  // namespace
}  // namespace fonexor
