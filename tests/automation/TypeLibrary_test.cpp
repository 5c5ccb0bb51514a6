/*
 * Checks the table that describes the automation interfaces, reached as a whole list or by name
 * through FindInterface(). The tests pin the order and method counts of the leading entries,
 * compare ids with those of the C++ classes, and walk the methods and arguments for unique names
 * and argument order.
 */
#include "automation/TypeLibrary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "automation/Guid.h"
#include "automation/Interfaces.h"

namespace fonexor {
namespace {

TEST(TheTypeLibrary, HasTheServerObjectsThirteenInterfacesFirstWithTheirMethodCounts) {
    struct Expected {
        const char* name;
        size_t methods;
    } expected[] = {
        {"IKLVGeneral", 14},    {"IPhoneServer", 1},        {"IKLVVolume", 25},
        {"IIrmc", 12},          {"IKLVPhonebook", 11},      {"IKLVRingingTone", 15},
        {"IKLVAppointment", 3}, {"IKLVSettings", 2},        {"IKLVBookmark", 2},
        {"IDcoMSG", 0},         {"IDcoMMSCommunicator", 0}, {"IKLVAB", 0},
        {"IAddressBook", 0},
    };
    auto all = TypeLibraryInterfaces();
    // Makes the indexing below valid. More interfaces may follow the thirteen, but one inserted
    // among them shifts the rest and fails the test.
    ASSERT_GE(all.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(all[i].name, expected[i].name);
        EXPECT_EQ(all[i].methods.size(), expected[i].methods) << expected[i].name;
    }
    ASSERT_TRUE(FindInterface("IATC"));
    EXPECT_EQ(FindInterface("IATC")->methods.size(), 73u);
    EXPECT_EQ(FindInterface("IATC")->methods.front().name, "ATCDeleteFixedDialPhonebookEntry");
    EXPECT_EQ(FindInterface("IATC")->methods.back().name, "ATCGetStandardFolder");
    EXPECT_EQ(FindInterface("IKLVMMSPhoneServer")->methods.size(), 8u);
}

TEST(TheTypeLibrary, GivesEveryInterfaceAnIdOfItsOwnThatMatchesTheCxxClass) {
    std::set<Guid> ids;
    for (const InterfaceInfo& i : TypeLibraryInterfaces()) {
        auto id = Guid::Parse(i.iid);
        ASSERT_TRUE(id) << i.name;
        // insert() reports false in second when the id is already in the set, so the later of two
        // interfaces with one id is named.
        EXPECT_TRUE(ids.insert(*id).second) << i.name << " shares its id";
    }
    EXPECT_EQ(Guid::Parse(FindInterface("IATC")->iid), IATC::IID());
    EXPECT_EQ(Guid::Parse(FindInterface("IKLVGeneral")->iid), IKLVGeneral::IID());
}

// A client that leaves out arguments can only leave out trailing ones.
TEST(TheTypeLibrary, KeepsOptionalInputsBehindTheRequiredOnes) {
    for (const InterfaceInfo& i : TypeLibraryInterfaces()) {
        std::set<std::string> names;
        for (const MethodInfo& m : i.methods) {
            EXPECT_TRUE(names.insert(std::string(m.name)).second) << i.name << "." << m.name;
            bool optionalSeen = false;
            for (const ArgInfo& a : m.args) {
                // Output arguments are skipped, so one may stand between or after optional inputs.
                // Inputs in the order required, optional, required fail at the third.
                if (!a.isInput()) continue;
                if (a.optional) optionalSeen = true;
                EXPECT_FALSE(optionalSeen && !a.optional)
                    << i.name << "." << m.name << ": required " << a.name
                    << " after an optional one";
            }
        }
    }
}

}  // namespace
}  // namespace fonexor
