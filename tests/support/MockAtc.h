#pragma once

// A gmock IATC with every method of the type library, for tests of what sits above CATC.

#include <gmock/gmock.h>

#include "automation/Interfaces.h"
#include "automation/Unknown.h"

namespace fonexor::test {

#define FX_MOCK_METHOD(M, ARGS) MOCK_METHOD(HRESULT, M, (FX_PARAMS ARGS), (override));

class MockAtc : public ComObject<IATC> {
  public:
    FX_METHODS_IATC(FX_MOCK_METHOD)
};

#undef FX_MOCK_METHOD

}  // namespace fonexor::test
