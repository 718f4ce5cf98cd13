#pragma once

// GPU captures. A capture records the command buffers committed to its capture object (a device or
// a command queue) while it runs, and writes their command log as a text document at the output URL
// when it stops.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace MTL {

enum CaptureDestination : long
{
    CaptureDestinationDeveloperTools = 1,
    CaptureDestinationGPUTraceDocument = 2,
};

enum CaptureError : long
{
    CaptureErrorNotSupported = 1,
    CaptureErrorAlreadyCapturing = 2,
    CaptureErrorInvalidDescriptor = 3,
};

// The domain of the errors startCaptureWithDescriptor gives.
extern const CFStringRef CaptureErrorDomain;

class CaptureDescriptor : public NS::Object
{
public:
    static CaptureDescriptor* alloc();
    CaptureDescriptor* init();

    // Retained by the descriptor.
    NS::Object* captureObject() const { return fCaptureObject; }
    void setCaptureObject(NS::Object* object);
    CaptureDestination destination() const { return fDestination; }
    void setDestination(CaptureDestination destination) { fDestination = destination; }
    NS::URL outputURL() const { return fOutputURL; }
    void setOutputURL(NS::URL url);

protected:
    ~CaptureDescriptor() override;

private:
    CaptureDescriptor() = default;

    NS::Object* fCaptureObject = nullptr;
    CaptureDestination fDestination = CaptureDestinationDeveloperTools;
    NS::URL fOutputURL = nullptr;
};

class CaptureManager : public NS::Object
{
public:
    // The process's manager, autoreleased.
    static CaptureManager* sharedCaptureManager();

    // Only GPU trace documents are supported.
    bool supportsDestination(CaptureDestination destination) const;
    // Fails, setting `error` (when given) to a new error the caller releases, for an unsupported
    // destination, a capture already running, or a descriptor without a capture object or a file
    // URL that does not exist yet.
    bool startCaptureWithDescriptor(const CaptureDescriptor* descriptor, NS::Error* error);
    // Writes the document; nothing when no capture runs.
    void stopCapture();
    bool isCapturing() const;

protected:
    ~CaptureManager() override = default;

private:
    CaptureManager() = default;
};

} // namespace MTL
