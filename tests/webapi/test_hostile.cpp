// Every response class of the catalogue against malformed bodies, values of
// the wrong kind at every level and out-of-range numbers: no exception, no
// crash, and nothing read past an error verdict.

#include <gtest/gtest.h>

#include <string>

#include "ResponseShapes.h"
#include "WebApiHarness.h"

namespace {

using namespace webapitest;

class HostileSweep : public WebApiTest, public ::testing::WithParamInterface<const ResponseShape*> {};

TEST_P(HostileSweep, NoThrowNoCrashNothingReadPastAnError) { RunHostileSweep(*GetParam()); }

INSTANTIATE_TEST_SUITE_P(Catalogue, HostileSweep, ::testing::ValuesIn(AllShapes()),
                         [](const ::testing::TestParamInfo<const ResponseShape*>& info) { return info.param->name; });

}  // namespace
