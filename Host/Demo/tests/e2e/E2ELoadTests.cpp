// The chain on a machine doing other work, as a musician's machine always is: while a load generator
// keeps every core busy at ordinary priority, each row streams 30 s on the real clock, and nothing may
// be lost, repeated, left silent or read ahead, nor heard by a listener.

#include "BusyMachine.h"
#include "E2EListen.h"

#include <DemoRun.h>

#include <KorvanInterface/Identity.h>

#include <gtest/gtest.h>

namespace {

using Demo::DemoOptions;
using Demo::DriverChoice;
using KorvanInterface::Model;

struct Row
{
    const char* name;
    DemoOptions options;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

DemoOptions ThirtySeconds(DemoOptions options)
{
    options.durationSeconds = 30;
    options.dropPercent = 0;
    return options;
}

// The demo's default scenario on the driver extension.
DemoOptions DefaultDemo()
{
    DemoOptions options;
    options.driver = DriverChoice::Dext;
    return ThirtySeconds(options);
}

DemoOptions KernelExtensionAt96kHz()
{
    DemoOptions options;
    options.model = Model::Wrenlet;
    options.driver = DriverChoice::Kext;
    options.rate = 96000;
    options.driftPpm = 0;
    return ThirtySeconds(options);
}

class E2ELoad : public testing::TestWithParam<Row>
{};

TEST_P(E2ELoad, StreamsWithNothingLostReadAheadOrHeardWhileEveryCoreIsBusy)
{
    E2E::BusyMachine load;
    ASSERT_TRUE(load.ready());
    const E2E::HeardRun run =
        E2E::StreamRowAndListen(GetParam().name, GetParam().options, {}, E2E::Listening::Always);
    EXPECT_TRUE(load.running()) << "the load generator ended before the run did";
    EXPECT_TRUE(load.stop());

    const Demo::RunResult& result = run.result;
    ASSERT_TRUE(result.deviceAppeared);
    EXPECT_EQ(result.loopback.lost, 0u);
    EXPECT_EQ(result.loopback.duplicated, 0u);
    EXPECT_EQ(result.unexplainedSilence, 0u);
    EXPECT_EQ(result.loopback.readAheadFrames, 0u);
    EXPECT_EQ(result.timing.lateCycles, 0u);
    EXPECT_LE(result.timing.jitterMaxUs, 100);
    EXPECT_EQ(run.heard.clicks, 0u);
    EXPECT_EQ(run.heard.phaseJumps, 0u);
    // The recording holds the whole run but its first and last moments.
    EXPECT_GE(run.heard.blocks, uint64_t(GetParam().options.durationSeconds - 1) * 100);
    EXPECT_TRUE(result.pass) << result.reason;
}

// Named apart from the scenario rows: a row's output folder, kept where it failed, bears its name.
const Row kRows[] = {
    {"DefaultDemoUnderLoad", DefaultDemo()},
    {"KextRate96000UnderLoad", KernelExtensionAt96kHz()},
};

std::string RowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, E2ELoad, testing::ValuesIn(kRows), RowName);

} // namespace
