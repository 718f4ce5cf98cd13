/*
 * Tests GPU frame capture on a per-test queue. Each test uses a descriptor that points the shared
 * capture manager at the fixture queue and at a trace document in a per-process temporary folder.
 * SetUp must run after the base fixture's SetUp, because it needs the queue. TearDown stops any
 * capture still running before it deletes the folder, so a test that fails midway leaves neither
 * an active capture nor a document behind. The tests cover which destinations are accepted, the
 * error each bad start request reports, and that the document holds only command buffers from the
 * captured queue.
 */
#include "MetalFixture.h"

#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <MetalTesting/FailureInjection.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using MetalFixtures::MetalTest;

class Capture : public MetalTest
{
protected:
    void SetUp() override
    {
        MetalTest::SetUp();
        // The process id keeps the folders of test processes running at the same time apart;
        // create_directories does nothing if the folder already exists.
        fFolder = std::filesystem::temp_directory_path() / ("metal-capture-" + std::to_string(getpid()));
        std::filesystem::create_directories(fFolder);
        fDocument = fFolder / "frame.gputrace";
        fManager = MTL::CaptureManager::sharedCaptureManager();
        // Handed to keep instead of being released here; the base TearDown releases kept objects
        // in reverse order.
        fDescriptor = keep(MTL::CaptureDescriptor::alloc()->init());
        fDescriptor->setCaptureObject(fQueue);
        fDescriptor->setDestination(MTL::CaptureDestinationGPUTraceDocument);
        NS::String path = NS::createStringWithUTF8(fDocument.string());
        NS::URL url = NS::fileURLWithPath(path);
        fDescriptor->setOutputURL(url);
        // Both objects were created by this method, so it releases them once setOutputURL has been
        // given the URL.
        CFRelease(url);
        CFRelease(path);
    }

    void TearDown() override
    {
        // Stopping first ends any capture a test left running, before remove_all deletes the
        // folder and the document in it.
        fManager->stopCapture();
        std::filesystem::remove_all(fFolder);
        MetalTest::TearDown();
    }

    std::filesystem::path fFolder;
    std::filesystem::path fDocument;
    MTL::CaptureManager* fManager = nullptr;
    MTL::CaptureDescriptor* fDescriptor = nullptr;
};

TEST_F(Capture, SupportsOnlyTraceDocuments)
{
    EXPECT_TRUE(fManager->supportsDestination(MTL::CaptureDestinationGPUTraceDocument));
    EXPECT_FALSE(fManager->supportsDestination(MTL::CaptureDestinationDeveloperTools));
    {
        // While this object lives, the trace-document destination is reported unsupported; the
        // check after the block confirms that support returns once the object is destroyed.
        MetalTesting::NoTraceDocuments none;
        EXPECT_FALSE(fManager->supportsDestination(MTL::CaptureDestinationGPUTraceDocument));
        NS::Error error = nullptr;
        // A start for a destination reported unsupported fails with a NotSupported error object,
        // which the caller owns and releases.
        EXPECT_FALSE(fManager->startCaptureWithDescriptor(fDescriptor, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(CFErrorGetCode(error), MTL::CaptureErrorNotSupported);
        CFRelease(error);
    }
    EXPECT_TRUE(fManager->supportsDestination(MTL::CaptureDestinationGPUTraceDocument));
}

TEST_F(Capture, StartFailsWithAnErrorForEachBadRequest)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        MTL::CaptureError code;
    };
    // The rows run in order on one descriptor and manager, and each arrange builds on the state
    // the rows before it left. The second row restores the valid destination. The third removes
    // the old document so that its own start succeeds and the following start finds a capture
    // already running.
    const Case cases[] = {
        {"unsupported destination",
         [&] { fDescriptor->setDestination(MTL::CaptureDestinationDeveloperTools); },
         MTL::CaptureErrorNotSupported},
        {"existing document",
         [&] {
             fDescriptor->setDestination(MTL::CaptureDestinationGPUTraceDocument);
             // A document already at the output path makes the descriptor invalid; it is not
             // overwritten.
             std::ofstream(fDocument) << "old";
         },
         MTL::CaptureErrorInvalidDescriptor},
        {"already capturing",
         [&] {
             std::filesystem::remove(fDocument);
             // A nullptr error pointer is accepted here; this successful capture is the one
             // TearDown stops.
             EXPECT_TRUE(fManager->startCaptureWithDescriptor(fDescriptor, nullptr));
         },
         MTL::CaptureErrorAlreadyCapturing},
    };
    for (const Case& row : cases) {
        row.arrange();
        NS::Error error = nullptr;
        EXPECT_FALSE(fManager->startCaptureWithDescriptor(fDescriptor, &error)) << row.what;
        ASSERT_NE(error, nullptr) << row.what;
        EXPECT_EQ(CFErrorGetCode(error), row.code) << row.what;
        // Every failure is reported in the capture error domain, whatever its code.
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), MTL::CaptureErrorDomain)) << row.what;
        CFRelease(error);
    }
}

TEST_F(Capture, DocumentHoldsTheCapturedCommandBuffersOnly)
{
    // A second queue on the same device; its work must stay out of the document because the
    // descriptor captures only fQueue.
    MTL::CommandQueue* otherQueue = keep(fDevice->newCommandQueue());
    ASSERT_TRUE(fManager->startCaptureWithDescriptor(fDescriptor, nullptr));
    EXPECT_TRUE(fManager->isCapturing());
    for (auto [queue, label] :
         {std::pair{fQueue, CFSTR("Captured")}, std::pair{otherQueue, CFSTR("Elsewhere")}}) {
        MTL::CommandBuffer* commands = queue->commandBuffer();
        commands->setLabel(label);
        MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
        blit->setLabel(CFSTR("Filler"));
        // Fills all 16 bytes of a fresh buffer with 7, so each command buffer records exactly one
        // blit command.
        blit->fillBuffer(newBuffer(nullptr, 16), NSMakeRange(0, 16), 7);
        blit->endEncoding();
        commitAndWait(commands);
    }
    // Nothing is written while capture runs; the document appears only at stopCapture.
    EXPECT_FALSE(std::filesystem::exists(fDocument));
    fManager->stopCapture();
    EXPECT_FALSE(fManager->isCapturing());
    std::ifstream file(fDocument);
    std::stringstream text;
    text << file.rdbuf();
    // rfind starting at position 0 can only match at the start. This checks that the document
    // begins with the captured buffer, its labelled encoder and the fill command, indented two
    // spaces per level.
    EXPECT_EQ(text.str().rfind("commandBuffer \"Captured\"\n  blitEncoder \"Filler\"\n    fillBuffer ", 0),
              0u)
        << text.str();
    EXPECT_EQ(text.str().find("Elsewhere"), std::string::npos);
}

} // namespace
