/*
 * Checks the message tables, the lookups that turn result codes into texts, and the choice of the
 * message language. The table tests read the raw entries and compare them with what CMessageLoader
 * returns for the same language and id. The error tests push codes through a loader of fixed
 * language, so no locale affects them. The language tests go from environment variables to a
 * locale name, from there to a language id, and finally through a settings store that is consulted
 * before the locale. Only the locale test changes the process environment, and it ends with its
 * three variables unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "automation/HResult.h"
#include "core/ConfigKeys.h"
#include "objects/CMessageLoader.h"
#include "objects/ErrorMessages.h"
#include "objects/MessageLanguage.h"
#include "objects/MessageTableData.h"
#include "platform/SettingsStore.h"

namespace fonexor {
namespace {

// The loops below run over this list, so a language added to the data but not here goes unchecked.
// 0 is the neutral table; 2068 is left out because the tests use it as a language without a table.
constexpr uint16_t kTableLanguages[] = {1025, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1035,
                                        1036, 1037, 1038, 1040, 1043, 1044, 1045, 1046, 1049,
                                        1053, 1055, 2052, 2057, 2058, 2070, 3082, 3084, 0};

// Scans the flat entry array, which mixes all languages, and keeps the ids of one. The set hides
// an id that is entered twice, and a language without entries gives an empty set.
std::set<uint16_t> IdsOf(uint16_t language) {
    std::set<uint16_t> ids;
    for (size_t i = 0; i < detail::kMessageTableEntryCount; ++i) {
        if (detail::kMessageTableEntries[i].language == language) {
            ids.insert(detail::kMessageTableEntries[i].id);
        }
    }
    return ids;
}

TEST(MessageTables, EveryLanguageHasEveryTextAndTheApplicationName) {
    const std::set<uint16_t> english = IdsOf(1033);
    // The fixed count catches a text dropped from all languages at once, which the comparisons
    // below could not see. It is an ASSERT because those comparisons use this set as their
    // reference.
    ASSERT_EQ(english.size(), 77u);  // 50 ATC, 11 general, 15 handset file texts, string 100
    for (uint16_t lang : kTableLanguages) {
        SCOPED_TRACE(lang);
        EXPECT_TRUE(CMessageLoader::HasTable(lang));
        // Set equality works both ways: a missing id fails, and so does an id that English lacks.
        EXPECT_EQ(IdsOf(lang), english);
        EXPECT_EQ(CMessageLoader::LoadString(lang, 100), "Fonexor");
        for (uint16_t id : english) {
            EXPECT_FALSE(CMessageLoader::LoadString(lang, id).empty()) << id;
        }
    }
    EXPECT_FALSE(CMessageLoader::HasTable(2068));
    // 8517 has an English text, so an empty result here shows that a language without a table does
    // not fall back to English.
    EXPECT_EQ(CMessageLoader::LoadString(2068, 8517), "");
    EXPECT_EQ(CMessageLoader::LoadString(1033, 9999), "");
}

// The comparisons are exact, down to double spaces, line breaks and the place of a full stop.
// Tidying a text in the table therefore fails here.
TEST(MessageTables, EnglishTextsAreKeptVerbatimWithTheirFlaws) {
    struct Case {
        HRESULT code;
        const char* text;
    } cases[] = {
        {ATC_E_NOTFOUND, "No entry found."},
        {ATC_E_SIM_PUKREQUIRED, "Please enter PIN"},
        {ATC_E_SIM_BUSY, "Internal error:  ATC_E_SIM_BUSY\nNo error message available."},
        {ATC_E_FEATUREPUKREQUIRED,
         "Internal error has occurred: ATC_E_FEATUREPUKREQUIRED\n.No error message available."},
        {ATC_E_INVALIDMESSAGE, "\"Invalid message\" - Error message returned via mobile"},
        {ATC_E_UNASSIGNED_NUMBER, "\"Unassigned number\"- Error is returned via mobile."},
        {ATC_E_MISSING_INITCALL,
         "An internal error has occurred: ATC_E_MISSING_INITCALL\nNo error message available"},
    };
    CMessageLoader english(1033);
    for (const auto& c : cases) {
        EXPECT_EQ(AtcMessageText(c.code, english), c.text) << std::hex << c.code;
    }
    // The general lookup returns a structure with a text and a facility code, while the ATC lookup
    // above returns the text alone.
    EXPECT_EQ(GeneralMessageText(KLV_E_INVALIDPORT, english).text,
              "The port cannot be opened. Check if the  COM port is available and select an "
              "available COM port in the Klevora properties.");
    EXPECT_EQ(GeneralMessageText(KLV_E_BADCONNECTION, english).text,
              "The connection qualtity is bad. Make sure that the mobile telephone and the PC are "
              "correctly connected to each other.");
}

// Walking the English ids is enough, because the first test already requires each table to hold
// exactly the same ids and no empty text.
TEST(MessageTables, BritishAndNeutralTablesEqualTheEnglishOne) {
    for (uint16_t id : IdsOf(1033)) {
        EXPECT_EQ(CMessageLoader::LoadString(2057, id), CMessageLoader::LoadString(1033, id));
        EXPECT_EQ(CMessageLoader::LoadString(0, id), CMessageLoader::LoadString(1033, id));
    }
}

TEST(MessageTables, TranslationsAreNotEnglishCopies) {
    // Every text of a translated table except the name and the code-only internal errors
    // differs from English; a table copied over would fail here.
    for (uint16_t lang : kTableLanguages) {
        // These three must share their texts, as the test above demands, so they would count as
        // copies here.
        if (lang == 1033 || lang == 2057 || lang == 0) continue;
        int same = 0;
        for (uint16_t id : IdsOf(1033)) {
            // String 100 is the application name, which is the same in every language.
            if (id != 100 &&
                CMessageLoader::LoadString(lang, id) == CMessageLoader::LoadString(1033, id)) {
                ++same;
            }
        }
        // Counting first gives one failure per language with the number of equal texts, instead of
        // one failure per id.
        EXPECT_EQ(same, 0) << lang;
    }
    // Being different from English does not prove the right language, so one German text is pinned
    // as well.
    EXPECT_EQ(CMessageLoader::LoadString(1031, 8517), "Kein Eintrag gefunden.");
}

TEST(ErrorMessages, AtcTableCoversOnlyTheListedCodes) {
    CMessageLoader english(1033);
    EXPECT_EQ(AtcMessageId(ATC_E_NOTFOUND), 8517u);
    // Id 0 means that the code has no message; the text lookup then gives an empty string instead
    // of failing.
    EXPECT_EQ(AtcMessageId(ATC_E_SIMULATION), 0u);
    EXPECT_EQ(AtcMessageText(ATC_E_SIMULATION, english), "");
    EXPECT_EQ(AtcMessageText(MakeHResult(0x80042013), english), "");
    // Lying in the range and having a text are separate questions: these four checks look only at
    // the range, the ones above only at ids and texts.
    EXPECT_TRUE(IsAtcMessageRange(ATC_E_PHONEFAILURE));
    EXPECT_TRUE(IsAtcMessageRange(ATC_E_MISSING_INITCALL));
    EXPECT_FALSE(IsAtcMessageRange(MakeHResult(0x80044005)));
    EXPECT_FALSE(IsAtcMessageRange(ATC_E_INVALIDLIST));
    CMessageLoader noTable(2068);
    // The code does have an id, 8517, but the loader's language has no table, so the text is still
    // empty.
    EXPECT_EQ(AtcMessageText(ATC_E_NOTFOUND, noTable), "");
}

TEST(ErrorMessages, GeneralTableBorrowsSystemTextsWithTheirFacility) {
    CMessageLoader english(1033);
    struct Case {
        HRESULT code;
        // Equals the code itself when the text is the program's own or absent. For a borrowed text
        // it is the system code: KLV_E_FILENOTFOUND gives 0x80070002, the HRESULT form of Win32
        // error 2.
        HRESULT facilityCode;
        bool hasText;
    } cases[] = {
        {KLV_E_NOCONNECTION, KLV_E_NOCONNECTION, true},
        {KLV_E_ABORT, MakeHResult(0x800704D3), true},
        {KLV_E_DISKCHANGED, MakeHResult(0x80070456), true},
        {KLV_E_FILENOTFOUND, MakeHResult(0x80070002), true},
        {KLV_E_SYSTEMFILE, MakeHResult(0x80070005), true},
        {KLV_E_FILEEXISTSALREADY, MakeHResult(0x80070050), true},
        {E_INVALIDARG, E_INVALIDARG, true},
        {KLV_E_TIMEOUT, KLV_E_TIMEOUT, false},
        {ATC_E_NOTFOUND, ATC_E_NOTFOUND, false},  // the general table has no ATC texts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        MessageText m = GeneralMessageText(c.code, english);
        EXPECT_EQ(m.facilityCode, c.facilityCode);
        EXPECT_EQ(!m.text.empty(), c.hasText);
    }
    // The loop only checks that a text is there; this shows that it really is the system's text
    // for the borrowed code.
    EXPECT_EQ(GeneralMessageText(KLV_E_FILENOTFOUND, english).text,
              SystemMessageText(MakeHResult(0x80070002)));
}

TEST(ErrorMessages, AtFileLookupDescribesHandsetCodesOnly) {
    CMessageLoader english(1033);
    EXPECT_EQ(AtFileMessageText(ATC_E_WRONGSELECT, english).text, "WRONG SELECT");
    EXPECT_EQ(AtFileMessageText(ATC_E_FILEREADONLY, english).text, "FILE READ ONLY");
    EXPECT_EQ(AtFileMessageText(ATC_E_MEMORYFULL, english).text, "Memory full");
    // AtcMessageText has a text for this code, but this lookup does not consult the ATC table.
    EXPECT_EQ(AtFileMessageText(ATC_E_NOTFOUND, english).text, "");
    // A code that is not about handset files gets the same text as from the general lookup.
    EXPECT_EQ(AtFileMessageText(KLV_E_NOCONNECTION, english).text,
              GeneralMessageText(KLV_E_NOCONNECTION, english).text);
}

TEST(MessageLanguage, LocaleNamesMapToLanguageIds) {
    struct Case {
        const char* locale;
        // The narrower mapping: of the languages below only German, Spanish and French keep their
        // own id, and the rest become 2057.
        uint16_t object;
        // The wider mapping, which also knows Italian, Portuguese, Norwegian, Russian and Turkish.
        // Territory and encoding do not matter for these rows, so pt_BR gives 2070 and not 1046,
        // and TR_tr shows that case is ignored.
        uint16_t global;
    } cases[] = {
        {"de_DE.UTF-8", 1031, 1031},
        {"de_AT@euro", 1031, 1031},
        {"es_MX.UTF-8", 3082, 3082},
        {"fr_CA", 1036, 1036},
        {"it_IT.UTF-8", 2057, 1040},
        {"pt_BR.UTF-8", 2057, 2070},
        {"nb_NO.UTF-8", 2057, 1044},
        {"ru_RU.KOI8-R", 2057, 1049},
        {"zh_CN.UTF-8", 2057, 2057},
        {"en_US.UTF-8", 2057, 2057},
        {"C", 2057, 2057},
        {"POSIX", 2057, 2057},
        {"", 2057, 2057},
        {"TR_tr", 2057, 1055},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(ObjectLanguageFromLocale(c.locale), c.object);
        EXPECT_EQ(GlobalLanguageFromLocale(c.locale), c.global);
    }
}

TEST(MessageLanguage, UserLocaleFollowsPosixPrecedence) {
    // A null value removes the variable, while an empty string sets it to nothing. The test needs
    // both states.
    auto set = [](const char* name, const char* value) {
        if (value) {
            // The 1 makes setenv overwrite. Without it, LC_MESSAGES or LANG from the caller's
            // environment would survive and spoil the first check.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    set("LC_ALL", nullptr);
    set("LC_MESSAGES", "fr_FR.UTF-8");
    set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(UserLocaleName(), "fr_FR.UTF-8");
    set("LC_ALL", "es_ES.UTF-8");
    EXPECT_EQ(UserLocaleName(), "es_ES.UTF-8");
    set("LC_ALL", "");  // set but empty counts as unset
    set("LC_MESSAGES", nullptr);
    EXPECT_EQ(UserLocaleName(), "de_DE.UTF-8");
    set("LC_ALL", nullptr);
    set("LANG", nullptr);
    EXPECT_EQ(UserLocaleName(), "");
}

// Being selectable does not follow from having a table: 2068 is accepted without one, while 1028
// and 2052 have tables and are refused.
TEST(MessageLanguage, SelectableIdsIncludeOnlyTheAcceptedOnes) {
    for (uint32_t id : {1025u, 1033u, 1046u, 2057u, 2058u, 2068u, 3084u}) {
        EXPECT_TRUE(IsSelectableLanguage(id)) << id;
    }
    // The low 16 bits of 0x10409 are 0x0409, which is 1033, so a check that cut the id to 16 bits
    // would wrongly accept it.
    for (uint32_t id : {0u, 1028u, 2052u, 1034u, 1041u, 0x10409u}) {
        EXPECT_FALSE(IsSelectableLanguage(id)) << id;
    }
}

// Gives each test an empty settings directory of its own, so no value from the real settings or
// another test can decide the language.
class StartupLanguage : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("fonexor-lang-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended early may have left a directory of this
        // name.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The ASSERT leaves only this helper when a write fails; the calling test carries on.
    void Put(SettingsBranch branch, uint32_t value) {
        ASSERT_EQ(store().Write(branch, config::kServerKey, config::kLanguage,
                                SettingValue::Dword(value)),
                  SettingsStatus::Ok);
    }
    // Builds a new store on each call. What Put writes reaches later calls through the shared
    // directory, not through a common object.
    SettingsStore store() const { return SettingsStore(dir_); }
    std::filesystem::path dir_;
};

TEST_F(StartupLanguage, SettingWinsOverLocaleUserBeforeMachine) {
    // Without a setting the locale decides, by the wider mapping: 1040, where the narrower one
    // would give 2057.
    EXPECT_EQ(StartupMessageLanguage(store(), "it_IT"), 1040);
    Put(SettingsBranch::Machine, 1045);
    EXPECT_EQ(StartupMessageLanguage(store(), "it_IT"), 1045);
    Put(SettingsBranch::User, 1036);
    EXPECT_EQ(StartupMessageLanguage(store(), "it_IT"), 1036);
}

TEST_F(StartupLanguage, UnacceptedSettingIsIgnored) {
    Put(SettingsBranch::User, 2052);
    EXPECT_EQ(StartupMessageLanguage(store(), "de_DE"), 1031);
    Put(SettingsBranch::Machine, 1049);
    // The user branch still holds the refused 2052, so a bad user value gives way to the machine
    // value and not straight to the locale.
    EXPECT_EQ(StartupMessageLanguage(store(), "de_DE"), 1049);
}

}  // namespace
}  // namespace fonexor
