/*
 * Checks how the XML text of an OBEX folder listing becomes a list of file records, and the small
 * conversions around it: permissions to attribute bits and back, timestamps to OLE dates and back,
 * and helpers for paths, byte order and header ids. The parser tests put the entries of interest
 * between a fixed head and tail, pass the text to FillFILEOBJ and look at its result code before
 * the records. The last argument of that call makes a name that is not UTF-8 an error instead of
 * decoding it byte by byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "obex/FolderListing.h"

namespace fonexor {
namespace {

const std::string kHead =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
    "<folder-listing version=\"1.0\">\n";
const std::string kTail = "</folder-listing>\n";

TEST(FolderListing, ParsesFoldersAndFilesWithAttributesAndTimes) {
    const std::string text =
        kHead + "<parent-folder/>\n" +
        "<folder name=\"Pictures\" modified=\"20050305T140709\" user-perm=\"RWD\" "
        "group-perm=\"\"/>\n"
        "<file name=\"a.mid\" size=\"1234\" modified=\"20050305T140709\" user-perm=\"RW\"/>\n" +
        kTail;
    FileObjList list;
    ASSERT_EQ(FillFILEOBJ(list, text, false), kFillEntries);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, u"Pictures");
    EXPECT_EQ(list[0].attributes, kAttrDirectory);
    EXPECT_EQ(list[1].name, u"a.mid");
    EXPECT_EQ(list[1].size, 1234);
    EXPECT_EQ(list[1].attributes, kAttrSystem);
    // 14:07:09 is 50829 seconds, and 50829 / 86400 gives the fraction .588298611. The whole part
    // counts days from 30 December 1899.
    EXPECT_NEAR(list[1].lastWriteTime, 38416.588298611, 1e-8);
    // With no created or accessed attribute, modified fills the other two times as well.
    EXPECT_EQ(list[1].creationTime, list[1].lastWriteTime);
    EXPECT_EQ(list[1].lastAccessTime, list[1].lastWriteTime);
    EXPECT_FALSE(list[1].shortName);
}

TEST(FolderListing, ResultCodesForEmptyAndInvalidInput) {
    FileObjList list;
    EXPECT_EQ(FillFILEOBJ(list, "", false), kFillEmptyText);
    EXPECT_EQ(FillFILEOBJ(list, kHead + kTail, false), kFillNoEntries);
    EXPECT_EQ(FillFILEOBJ(list, kHead + "<parent-folder/>\n" + kTail, false), kFillNoEntries);
    // E4 followed by a quote is an incomplete UTF-8 sequence. The strict call fails and leaves the
    // list empty; the other one reads the byte as Windows-1252, where it is an a with umlaut.
    const std::string badName = kHead + "<file name=\"\xE4\" size=\"1\"/>" + kTail;
    EXPECT_EQ(FillFILEOBJ(list, badName, true), kFillInvalidName);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(FillFILEOBJ(list, badName, false), kFillEntries);
    EXPECT_EQ(list[0].name, u"\u00e4");
    list.clear();
    // Windows-1252 range that is not Latin-1.
    ASSERT_EQ(FillFILEOBJ(list, kHead + "<file name=\"\x80\"/>" + kTail, false), kFillEntries);
    EXPECT_EQ(list[0].name, u"\u20ac");
}

TEST(FolderListing, PermissionsMapToAttributeBits) {
    struct Case {
        const char* perms;
        std::uint32_t attributes;
    };
    // A letter missing from user-perm sets a bit: R gives Hidden, W ReadOnly, D System. In
    // group-perm a letter that is present sets one: R gives Archive, W Directory. So user-perm "R"
    // lacks W and D and yields ReadOnly and System. Case matters, so "rwx" counts as having none
    // of the letters.
    const Case cases[] = {
        {"user-perm=\"\"", kAttrHidden | kAttrReadOnly | kAttrSystem},
        {"user-perm=\"RWD\"", 0},
        {"user-perm=\"R\"", kAttrReadOnly | kAttrSystem},
        {"user-perm=\"WD\"", kAttrHidden},
        {"group-perm=\"RW\"", kAttrArchive | kAttrDirectory},
        {"group-perm=\"R\"", kAttrArchive},
        {"user-perm=\"rwx\" size=\"7\"", kAttrHidden | kAttrReadOnly | kAttrSystem},
    };
    for (const auto& c : cases) {
        FileObjList list;
        ASSERT_EQ(FillFILEOBJ(list, kHead + "<file name=\"f\" " + c.perms + "/>" + kTail, false),
                  kFillEntries)
            << c.perms;
        EXPECT_EQ(list[0].attributes, c.attributes) << c.perms;
    }
    FileObjList list;
    FillFILEOBJ(list, kHead + "<file name=\"f\" user-perm=\"rwx\" size=\"7\"/>" + kTail, false);
    EXPECT_EQ(list[0].size, 7) << "an unknown letter must not eat the next attribute";
}

TEST(FolderListing, TimesFollowAttributeOrderAndUnknownAttributesAreSkipped) {
    const std::string text =
        kHead +
        "<file name=\"x\" created=\"20010101T000000\" type=\"a/b\" owner=\"me\" "
        "modified=\"20050305T140709\" accessed=\"20060101T120000\" size=\"5\"/>" +
        kTail;
    FileObjList list;
    ASSERT_EQ(FillFILEOBJ(list, text, false), kFillEntries);
    // The later modified attribute overwrites the created value of 2001, while accessed follows
    // modified and so keeps its own time.
    EXPECT_EQ(list[0].creationTime, LocalToOLE("20050305T140709"));
    EXPECT_EQ(list[0].lastWriteTime, LocalToOLE("20050305T140709"));
    EXPECT_EQ(list[0].lastAccessTime, LocalToOLE("20060101T120000"));
    EXPECT_EQ(list[0].size, 5);
}

TEST(FolderListing, HostileOrTruncatedInputNeverOverrunsAndKeepsWhatWasRead) {
    const std::string full =
        kHead + "<folder name=\"A\"/>\n<file name=\"b\" size=\"99999999999\"/>\n" + kTail;
    FileObjList list;
    ASSERT_EQ(FillFILEOBJ(list, full, false), kFillEntries);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].size, 2147483647) << "size clamps instead of overflowing";
    // The cuts include the empty text and places inside tags and quoted values. A view has no
    // terminator at the cut, so the parser has to stop by length.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        FileObjList part;
        const int r = FillFILEOBJ(part, std::string_view(full).substr(0, cut), false);
        EXPECT_TRUE(r == kFillEntries || r == kFillNoEntries || r == kFillEmptyText) << cut;
        EXPECT_LE(part.size(), 2u);
    }
}

TEST(FolderListing, NamesAreCutDecodedAndMustBeAddressable) {
    const std::string longName(130, 'n');
    // Eight entries go in and four come out: "..", the names with a slash or backslash and the
    // empty name are left out without an error. The 130-character name is cut to 127, and entities
    // are decoded, so &#65; becomes A.
    const std::string text =
        kHead + "<file name=\"" + longName + "\"/>" + "<file name=\"R&amp;B &#x20AC;&#65;\"/>" +
        "<file name=\"..\"/>" + "<file name=\"a/b\"/>" + "<file name=\"a\\b\"/>" +
        "<folder name=\"\"/>" + "<file name=\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x93\xB7\"/>" +
        "<file name=\"\xC0\xAF\"/>" + kTail;
    FileObjList list;
    ASSERT_EQ(FillFILEOBJ(list, text, false), kFillEntries);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, std::u16string(127, u'n'));
    EXPECT_EQ(list[1].name, u"R&B \u20acA");
    EXPECT_EQ(list[2].name, u"\u00e4\u20ac\U0001F4F7");
    // C0 AF is the overlong form of a slash. Decoding it would put a path separator into a name,
    // so the two bytes are read singly as Windows-1252.
    EXPECT_EQ(list[3].name, u"\u00c0\u00af") << "an overlong form is not UTF-8";
    FileObjList strict;
    EXPECT_EQ(FillFILEOBJ(strict, kHead + "<file name=\"\xC0\xAF\"/>" + kTail, true),
              kFillInvalidName);
}

TEST(Attributes, WinAttribToRWD) {
    // The reverse of the parser's mapping, written as two quoted strings with nothing between
    // them, user before group. ReadOnly takes the W away and Archive adds the group's R.
    EXPECT_EQ(WinAttribToRWD(kAttrReadOnly | kAttrArchive), "\"RD\"\"R\"");
    EXPECT_EQ(WinAttribToRWD(0), "\"RWD\"\"\"");
    // The Normal bit outweighs ReadOnly here, and the group string is left out altogether.
    EXPECT_EQ(WinAttribToRWD(kAttrNormal | kAttrReadOnly), "\"RWD\"");
    EXPECT_EQ(
        WinAttribToRWD(kAttrHidden | kAttrReadOnly | kAttrSystem | kAttrArchive | kAttrDirectory),
        "\"\"\"RW\"");
}

TEST(Dates, TextAndDateConvertBothWays) {
    struct Case {
        const char* text;
        DATE date;
    };
    // Before the epoch the fraction still counts forward from midnight: 06:00 on 29 December is
    // day -1 with .25 behind it, so -1.25 and not -0.75.
    const Case cases[] = {
        {"18991230T000000", 0},  // the epoch itself reads as DATE 0
        {"18991231T120000", 1.5},
        {"20050305T140709", 38416.588298611111},
        {"20000229T235959", 36585.999988425923},
        {"18991229T060000", -1.25},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(LocalToOLE(c.text), c.date, 1e-9) << c.text;
        // 0 doubles as "no date" and is written as the all-zero text checked below, so the epoch
        // does not survive the way back.
        if (c.date != 0) {
            EXPECT_EQ(OLE2Local(c.date), c.text) << c.text;
        }
    }
    EXPECT_EQ(OLE2Local(0), "00000000T000000");
    // Invalid text gives 0, the same value as the epoch, so a caller cannot tell the two apart.
    // The cases include a missing T, month 13, 30 February and hour 25.
    for (const char* bad : {"", "2005", "20050305 140709", "20051305T140709", "20050230T000000",
                            "2005030XT140709", "20050305T250000"}) {
        EXPECT_EQ(LocalToOLE(bad), 0) << bad;
    }
}

TEST(ObexText, PathAndHeaderHelpers) {
    EXPECT_TRUE(ValidPath(u"\\a\\b.txt"));
    EXPECT_FALSE(ValidPath(u""));
    EXPECT_FALSE(ValidPath(u"\\a/b"));
    // 115 characters is the longest path accepted, and one more is refused.
    EXPECT_TRUE(ValidPath(std::u16string(115, u'a')));
    EXPECT_FALSE(ValidPath(std::u16string(116, u'a')));
    std::u16string p = u"\\a\\b";
    BackSlash2Slash(p);
    EXPECT_EQ(p, u"/a/b");
    std::u16string w = u"\u0041\u1234";
    Unicode_Big2Little(w);
    EXPECT_EQ(w, u"\u4100\u3412");
    int valid = 0;
    for (int id = 0; id < 256; ++id) valid += IsValidHd(static_cast<std::uint8_t>(id));
    EXPECT_EQ(valid, 12);
    // 0xCB and 0x4B differ just in the top two bits, which in OBEX encode the type of the value,
    // so an id is valid or not as a whole byte.
    EXPECT_TRUE(IsValidHd(0xCB));
    EXPECT_FALSE(IsValidHd(0x4B));
}

}  // namespace
}  // namespace fonexor
