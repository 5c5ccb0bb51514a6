/*
 * Checks how ClassRegistry turns a class id into an object: a factory is registered,
 * CreateInstance calls it and asks the new object for the wanted interface. A counting object
 * shows whether references are balanced on success and on failure. The registry is static, so
 * TearDown has to remove the class again.
 */
#include "core/ClassRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "automation/Interfaces.h"

namespace fonexor {
namespace {

class Counted : public ComObject<IKLVBookmark> {
  public:
    // The counter belongs to the fixture and must outlive the object.
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() override { --*alive_; }
    HRESULT GetAll(Bstr*) override { return S_OK; }
    HRESULT PutAll(const Bstr&) override { return S_OK; }

  private:
    int* alive_;
};

const Guid kClass = Guid::FromString("6F1D2B30-0000-4000-8000-00000000C0DE");

class AClassRegistry : public ::testing::Test {
  protected:
    // The factories capture the fixture, so none may stay registered once it is gone.
    void TearDown() override { ClassRegistry::Unregister(kClass); }
    int alive = 0;
};

TEST_F(AClassRegistry, CreatesRegisteredClassesByIdWithOneReferenceForTheCaller) {
    ClassRegistry::Register(kClass, [this] { return static_cast<IUnknown*>(new Counted(&alive)); });
    IKLVBookmark* bookmark = nullptr;
    ASSERT_EQ(ClassRegistry::CreateInstance(kClass, IKLVBookmark::IID(),
                                            reinterpret_cast<void**>(&bookmark)),
              S_OK);
    EXPECT_EQ(alive, 1);
    // A result of 0 shows that the caller held the only reference: the one from the factory was
    // given up after the interface was obtained.
    EXPECT_EQ(bookmark->Release(), 0u);
    EXPECT_EQ(alive, 0);
}

TEST_F(AClassRegistry, AnswersWhatWentWrongAndLeaksNothing) {
    // Starts as a non-null value so that the check for null proves CreateInstance cleared it on
    // failure.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(ClassRegistry::CreateInstance(kClass, IUnknown::IID(), &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ClassRegistry::CreateInstance(kClass, IUnknown::IID(), nullptr), E_POINTER);

    ClassRegistry::Register(kClass, [this] { return static_cast<IUnknown*>(new Counted(&alive)); });
    EXPECT_EQ(ClassRegistry::CreateInstance(kClass, IATC::IID(), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(alive, 0) << "the object without the interface is released again";

    // Registering the same id again replaces the factory. Null and an exception both end as
    // E_OUTOFMEMORY; the exception does not reach the caller.
    ClassRegistry::Register(kClass, []() -> IUnknown* { return nullptr; });
    EXPECT_EQ(ClassRegistry::CreateInstance(kClass, IUnknown::IID(), &object), E_OUTOFMEMORY);
    ClassRegistry::Register(kClass, []() -> IUnknown* { throw std::runtime_error("no"); });
    EXPECT_EQ(ClassRegistry::CreateInstance(kClass, IUnknown::IID(), &object), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace fonexor
