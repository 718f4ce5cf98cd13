/*
 * Implements Metal's capture manager on top of the command log. At most one capture runs at a
 * time, held in gCapture behind gCaptureMutex. Starting a capture constructs an observer that
 * collects each committed command buffer whose queue or device is the capture object. Stopping it
 * writes the collected log text to the chosen file and destroys the observer. Failures fill the
 * caller's error with a capture error code and return false.
 */
#include "CommandLog.h"
#include "Device.h"
#include "FailureInjection.h"
#include "Label.h"
#include "Retained.h"

#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Metal/MTLCaptureManager.h>
#include <Metal/MTLCommandQueue.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace MTL {

const CFStringRef CaptureErrorDomain = CFSTR("MTLCaptureErrorDomain");

namespace {

// A running capture: the command buffers committed to its object.
class Capture final : public MetalPlatform::CommandLogObserver
{
public:
    // The capture object is retained so the pointer compared in committed() stays valid while the
    // capture runs.
    Capture(NS::Object* object, std::string path) : fObject(object), fPath(std::move(path))
    {
        fObject->retain();
    }
    ~Capture() override
    {
        // Unregisters first, so no commit on another thread can reach this object while its
        // members are being destroyed.
        stopObserving();
        fObject->release();
    }

    void committed(const MetalPlatform::LoggedCommandBuffer& buffer, const CommandQueue* queue,
                   const Device* device) override
    {
        // Only buffers from the captured queue or device are kept; the lock guards against a
        // write() running at the same time.
        if (fObject == queue || fObject == device) {
            std::lock_guard lock(fMutex);
            fBuffers.push_back(buffer);
        }
    }
    // Resource events are not part of a capture document.
    void resourceEvent(const std::string&) override {}

    void write()
    {
        std::lock_guard lock(fMutex);
        // Writing replaces the file's contents; a file that cannot be opened is silently skipped.
        std::ofstream(fPath) << MetalPlatform::logText(fBuffers);
    }

private:
    NS::Object* fObject;
    std::string fPath;
    std::mutex fMutex;
    std::vector<MetalPlatform::LoggedCommandBuffer> fBuffers;
};

std::mutex gCaptureMutex;
std::unique_ptr<Capture> gCapture;

// The path the document is written to: a file URL of no existing file.
std::string documentPath(NS::URL url)
{
    // The path string is released once copied. An empty result means no usable path, and start
    // treats that as an invalid descriptor.
    NS::String path = url ? NS::path(url) : nullptr;
    if (path == nullptr) {
        return {};
    }
    std::string text = NS::UTF8String(path);
    CFRelease(path);
    struct stat status;
    // A path where a file already exists also comes back empty, so a capture never overwrites a
    // file.
    return stat(text.c_str(), &status) == 0 ? std::string() : text;
}

bool fail(NS::Error* error, CaptureError code, const char* description)
{
    // The error is filled only when the caller asked for one; the result is false either way.
    if (error) {
        *error = MetalPlatform::newError("MTLCaptureErrorDomain", code, description);
    }
    return false;
}

} // namespace

CaptureDescriptor* CaptureDescriptor::alloc()
{
    return new CaptureDescriptor;
}

CaptureDescriptor* CaptureDescriptor::init()
{
    return this;
}

CaptureDescriptor::~CaptureDescriptor()
{
    // Setting both to null releases the references the descriptor holds.
    setCaptureObject(nullptr);
    setOutputURL(nullptr);
}

void CaptureDescriptor::setCaptureObject(NS::Object* object)
{
    MetalPlatform::assignRetained(fCaptureObject, object);
}

void CaptureDescriptor::setOutputURL(NS::URL url)
{
    MetalPlatform::assignReference(fOutputURL, url);
}

CaptureManager* CaptureManager::sharedCaptureManager()
{
    // One instance, never deleted. Each call adds a retain that the autorelease balances, so
    // callers get an autoreleased reference while the count stays above zero.
    static CaptureManager* const manager = new CaptureManager;
    manager->retain();
    manager->autorelease();
    return manager;
}

bool CaptureManager::supportsDestination(CaptureDestination destination) const
{
    // Only trace documents are supported, and failure injection can turn even those off.
    return destination == CaptureDestinationGPUTraceDocument &&
           !MetalPlatform::FailureInjection::traceDocumentsUnsupported();
}

bool CaptureManager::startCaptureWithDescriptor(const CaptureDescriptor* descriptor, NS::Error* error)
{
    if (!supportsDestination(descriptor->destination())) {
        return fail(error, CaptureErrorNotSupported, "capture destination not supported");
    }
    // The running check and the install happen under one lock, so two concurrent starts cannot
    // both succeed.
    std::lock_guard lock(gCaptureMutex);
    if (gCapture) {
        return fail(error, CaptureErrorAlreadyCapturing, "a capture is already running");
    }
    const std::string path = documentPath(descriptor->outputURL());
    if (descriptor->captureObject() == nullptr || path.empty()) {
        return fail(error, CaptureErrorInvalidDescriptor,
                    "a capture needs a capture object and a file URL of no existing file");
    }
    gCapture = std::make_unique<Capture>(descriptor->captureObject(), path);
    return true;
}

// Writes the document and unregisters the observer; a call with no capture running does nothing.
void CaptureManager::stopCapture()
{
    std::lock_guard lock(gCaptureMutex);
    if (gCapture) {
        gCapture->write();
        gCapture.reset();
    }
}

bool CaptureManager::isCapturing() const
{
    std::lock_guard lock(gCaptureMutex);
    return gCapture != nullptr;
}

} // namespace MTL
