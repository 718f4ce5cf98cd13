#pragma once

// Streaming on the manual clock through the driver's own control service, its USB provider at hand.
// The client sets the device up and maps the rings on the real clock; audio starts on the manual
// clock from the test's thread, so that the provider's start, whose frame reads move the clock on
// from the bus queue, waits on no queue the clock counts as serving (a start through the client
// would: its queue waits for the device queue, which waits for the bus queue). Audio stops, and must
// stop without error, when the test ends, after every transfer has been made to fail: a test checks
// the stream before then. The driver's log lines go to `log`, which the fixture reads too.

#include "DextDevice.h"
#include "ManualBusClock.h"

#include <com_vork_driver_tide_usb_provider.h>

#include <KorvanRequestRing.h>

#include <DarwinTesting/LogCapture.h>

#include <map>
#include <optional>

namespace DextTesting {

class DextManualStreamingTest : public DextDeviceTest
{
protected:
    void TearDown() override;

    // Attaches a device of `options` (its vendor replaced by the scripted one), opens the audio
    // client, maps both rings and, unless `headerVersion` is 0, enables streaming headers.
    void attachAndMap(KorvanInterface::DescriptorOptions options, uint8_t headerVersion);
    // Enters manual time; the bus's frames start on its whole milliseconds.
    void enterManualTime();
    IOReturn startAudio(const KorvanDeviceIO::USBAudioRunStateRequest& request);

    // Block headers by microframe.
    using Headers = std::map<uint64_t, KorvanDeviceIO::BlockHeader>;
    // Adds the latest header of every block of `ring` stamped so far: an input header is written
    // again only to add its counts.
    static void collect(const KorvanDeviceIO::USBRequestBlock* ring, Headers& headers);
    // More than `blocks` headers, each 160 microframes after the one before, later in host time, its
    // byte counts going on from where that one's ended.
    static void expectContinuous(const Headers& headers, size_t blocks, const char* ring);

    DarwinTesting::LogCapture log;
    const KorvanDeviceIO::USBRequestBlock* in = nullptr;
    const KorvanDeviceIO::USBRequestBlock* out = nullptr;
    std::optional<ManualBusClock> bus;

private:
    void stopAudio();

    com_vork_driver_tide_usb_provider* fProvider = nullptr;
    bool fStreaming = false;
};

} // namespace DextTesting
