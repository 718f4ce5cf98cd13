// Each boot-loader command against the simulated boot loader, through the USB library.

#include "BootLoaderLink.h"

#include "ReadWordArray.h"
#include "RunFlashCommand.h"
#include "SAMBACheckModel.h"
#include "VerifyFlash.h"
#include "WriteFlash.h"
#include "WriteWord.h"

#include <Darwin/Clock.h>
#include <DarwinTesting/ScopedTimebase.h>
#include <Wrenlet/FlashController.h>

#include <algorithm>

using namespace UpdaterTests;
using Wrenlet::FlashController;
using Wrenlet::SambaBootLoader;

namespace {

// The helpers copy state out of the simulated boot loader, which withBootLoader hands to a
// callback.
class SambaTest : public BootLoaderLink
{
protected:
    std::vector<std::string> Commands()
    {
        std::vector<std::string> commands;
        fUnit->withBootLoader([&](SambaBootLoader& loader) { commands = loader.commandLog(); });
        return commands;
    }
    std::vector<FlashController::LogEntry> FlashLog()
    {
        std::vector<FlashController::LogEntry> log;
        fUnit->withBootLoader([&](SambaBootLoader& loader) { log = loader.flashController().log(); });
        return log;
    }
    void EraseAll()
    {
        // Erases with argument 0 and waits for ready value 1. A failed ASSERT returns only from
        // this helper, yet still fails the test.
        ASSERT_TRUE(Run(*std::make_unique<RunFlashCommand>(*fEngine, SAMBA::kEraseAll, 0, 1)));
    }
};

} // namespace

TEST_F(SambaTest, WriteWordSendsNineteenBytes)
{
    WriteWord reset(*fEngine, SAMBA::kResetRegister, SAMBA::kResetValue);
    EXPECT_TRUE(Run(reset));
    // 19 bytes is exactly the length of the one command text, so nothing else was sent.
    EXPECT_EQ(fUnit->traffic().outBytes, 19u);
    EXPECT_EQ(Commands(), std::vector<std::string>{"W400E1800,A5000001#"});
}

TEST_F(SambaTest, ReadWordArraySendsElevenBytesAWordAndReceivesFour)
{
    ReadWordArray read(*fEngine, SAMBA::kFlashBase, 16);
    ASSERT_TRUE(Run(read));
    // Sixteen words give 16 × 11 = 176 bytes out, one 11-byte read command per word, and 16 × 4 =
    // 64 bytes in.
    EXPECT_EQ(fUnit->traffic().outBytes, 176u);
    EXPECT_EQ(fUnit->traffic().inBytes, 64u);
    const auto image = Wrenlet::FirmwareImage::build("2.1", 1301);
    // The words read must equal the first 64 bytes of the 1301-byte "2.1" image.
    EXPECT_EQ(read.GetResult(), std::vector<uint8_t>(image.begin(), image.begin() + 64));
}

struct FlashCommandCase
{
    uint8_t command;
    uint16_t argument;
    uint32_t ready;
    const char* text;
};

class RunFlashCommandTest : public SambaTest, public testing::WithParamInterface<FlashCommandCase>
{};

TEST_P(RunFlashCommandTest, WritesTheCommandAndPollsForItsReadyValue)
{
    const FlashCommandCase& c = GetParam();
    RunFlashCommand command(*fEngine, c.command, c.argument, c.ready);
    EXPECT_TRUE(Run(command));
    const auto commands = Commands();
    // Checking the size first keeps the indexing below in range.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], c.text);
    EXPECT_EQ(commands.back(), "w400E0C08,#");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunFlashCommandTest,
    testing::Values(FlashCommandCase{SAMBA::kWritePage, 2, 1, "W400E0C04,5A000201#"},
                    FlashCommandCase{SAMBA::kEraseAll, 0, 1, "W400E0C04,5A000005#"},
                    FlashCommandCase{SAMBA::kSetGPNVM, 1, 1, "W400E0C04,5A00010B#"},
                    FlashCommandCase{SAMBA::kClearGPNVM, 1, 1, "W400E0C04,5A00010C#"},
                    FlashCommandCase{SAMBA::kStartUserSignature, 0, 0, "W400E0C04,5A000014#"},
                    FlashCommandCase{SAMBA::kStopUserSignature, 0, 1, "W400E0C04,5A000015#"}));

TEST_F(SambaTest, ErrorBitOnAnEarlyPollFailsTheCommand)
{
    fUnit->withBootLoader([](SambaBootLoader& loader) {
        // The controller reads busy three times before settling, so the forced error surfaces on
        // one of the polls.
        loader.flashController().setTiming(
            {.busyReads = 3, .eraseBusyReads = 8, .busyNs = 1'000'000, .eraseBusyNs = 10'000'000});
        loader.flashController().forceError(
            FlashController::ForcedError{SAMBA::kClearGPNVM, FlashController::FLERR});
    });
    RunFlashCommand refused(*fEngine, SAMBA::kClearGPNVM, 1, 1);
    EXPECT_FALSE(Run(refused));
    // The command fails, but fError stays false: a flash error is not reported as a transfer
    // error.
    EXPECT_FALSE(fError);
}

struct PollLimitCase
{
    uint8_t command;
    std::chrono::seconds limit;
    std::chrono::milliseconds lateBy;
    // The host's timebase; 125 / 3 counts 24 ticks a microsecond.
    uint32_t numer;
    uint32_t denom;
};

class PollLimitTest : public SambaTest, public testing::WithParamInterface<PollLimitCase>
{};

TEST_P(PollLimitTest, ReadyNeverReturningFailsAtTheLimit)
{
    const PollLimitCase& c = GetParam();
    // Every answer arrives lateBy late, which sets how many polls fit in the limit.
    fUnit->setAnswerDelay(std::chrono::nanoseconds(c.lateBy).count());
    fUnit->withBootLoader([](SambaBootLoader& loader) { loader.flashController().setNeverReady(true); });
    const DarwinTesting::ScopedTimebase timebase(c.numer, c.denom);
    // kEraseAll takes argument 0 and the other commands 1, as in the table above.
    RunFlashCommand stuck(*fEngine, c.command, c.command == SAMBA::kEraseAll ? 0 : 1, 1);
    const uint64_t start = DarwinClock::hostNow();
    // Run gets limit + 2 s, so the command's own poll limit must end it first.
    EXPECT_FALSE(Run(stuck, c.limit + 2s, c.lateBy));
    const uint64_t took = DarwinClock::hostNow() - start;
    // The failure must land in [limit, limit + 1 s) on the host clock.
    EXPECT_GE(took, uint64_t(std::chrono::nanoseconds(c.limit).count()));
    EXPECT_LT(took, uint64_t(std::chrono::nanoseconds(c.limit + 1s).count()));
}

INSTANTIATE_TEST_SUITE_P(Limits, PollLimitTest,
                         testing::Values(PollLimitCase{SAMBA::kSetGPNVM, 10s, 1ms, 1, 1},
                                         PollLimitCase{SAMBA::kEraseAll, 120s, 50ms, 1, 1},
                                         PollLimitCase{SAMBA::kSetGPNVM, 10s, 1ms, 125, 3},
                                         PollLimitCase{SAMBA::kEraseAll, 120s, 50ms, 125, 3}));

TEST_F(SambaTest, CheckModelReadsTheSixteenSignatureBytes)
{
    SAMBACheckModel check(*fEngine);
    ASSERT_TRUE(Run(check));
    const auto signature = Wrenlet::makeSignature('A', 0, {0x0A, 0x1B, 0x2C});
    EXPECT_EQ(check.GetResult(), std::vector<uint8_t>(signature.begin(), signature.begin() + 16));
    const auto commands = Commands();
    ASSERT_GE(commands.size(), 4u);
    // The order of these matters: "N#" goes first, then the start-user-signature command. The
    // flash read and the stop command must appear somewhere after.
    EXPECT_EQ(commands[0], "N#");
    EXPECT_EQ(commands[1], "W400E0C04,5A000014#");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "w00400000,#"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "W400E0C04,5A000015#"), commands.end());
}

class ImageSizeTest : public SambaTest, public testing::WithParamInterface<size_t>
{};

TEST_P(ImageSizeTest, WriteThenVerifyLeavesTheFlashEqualToTheImage)
{
    const size_t size = GetParam();
    // Erasing first makes bytes past the image read 0xFF.
    EraseAll();
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = uint8_t(i * 7 + 3);
    }
    WriteFlash write(*fEngine, image);
    ASSERT_TRUE(Run(write, 10s));
    // Progress ends at 100, and the reports in fProgress never go down.
    EXPECT_EQ(write.GetProgress(), 100);
    EXPECT_TRUE(std::is_sorted(fProgress.begin(), fProgress.end()));
    const Wrenlet::ChipState chip = fUnit->chip();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.flash.begin()));
    // The last word's padding is the erased value.
    EXPECT_EQ(chip.flash[size], 0xFF);

    VerifyFlash verify(*fEngine, image);
    ASSERT_TRUE(Run(verify, 10s));
    EXPECT_EQ(verify.GetProgress(), 100);
    size_t writePages = 0;
    for (const auto& entry : FlashLog()) {
        writePages += entry.command == SAMBA::kWritePage && entry.outcome == "done";
    }
    // A page is 512 bytes, rounded up: 1301 gives (1301 + 511) / 512 = 3 pages, 64 gives 1 and 0
    // gives 0.
    EXPECT_EQ(writePages, (size + 511) / 512);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeTest,
                         testing::Values(size_t(1024), size_t(1300), size_t(1301), size_t(64), size_t(0)));

TEST_F(SambaTest, ShortLastPageUsesThePageNumberOfItsStart)
{
    EraseAll();
    // 1300 bytes fill pages 0 and 1 and start page 2 at byte 1024, so the write of page 2 must
    // appear.
    std::vector<uint8_t> image(1300, 0x11);
    WriteFlash write(*fEngine, image);
    ASSERT_TRUE(Run(write, 10s));
    const auto commands = Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "W400E0C04,5A000201#"), commands.end());
}

TEST_F(SambaTest, FirstDifferenceStopsTheVerify)
{
    auto image = Wrenlet::FirmwareImage::build("2.1", 1301);
    image[70] ^= 1;
    VerifyFlash verify(*fEngine, image);
    EXPECT_FALSE(Run(verify));
    // Two blocks read, the second holding the difference; nothing after it.
    EXPECT_EQ(fUnit->traffic().inBytes, 128u);
}

class VerifyDifferenceTest : public SambaTest, public testing::WithParamInterface<size_t>
{};

// The flash holds the 1301-byte image but for one byte: the first of a block, the last of a block,
// the first or the last of the short last block.
TEST_P(VerifyDifferenceTest, ADifferenceAnywhereInTheImageFailsTheVerify)
{
    auto image = Wrenlet::FirmwareImage::build("2.1", 1301);
    image[GetParam()] ^= 1;
    VerifyFlash verify(*fEngine, image);
    EXPECT_FALSE(Run(verify));
}

// With 1301 = 20 × 64 + 21 there are 20 full blocks and a 21-byte last one. 0 and 63 bound the
// first block, 1279 ends the last full block, and 1280 and 1300 bound the short one.
INSTANTIATE_TEST_SUITE_P(Offsets, VerifyDifferenceTest,
                         testing::Values(size_t(0), size_t(63), size_t(1279), size_t(1280), size_t(1300)));

TEST_F(SambaTest, ReadCutShortByATimeOutFailsWithoutATransferError)
{
    // The unit goes quiet after two answers, so the read times out. That must fail the read
    // without raising fError.
    fUnit->stopAnsweringAfter(2);
    ReadWordArray read(*fEngine, SAMBA::kFlashBase, 1);
    EXPECT_FALSE(Run(read));
    EXPECT_FALSE(fError);
}
