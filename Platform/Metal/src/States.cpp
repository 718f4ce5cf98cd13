/*
 * Builds pipeline and depth-stencil state objects from their descriptors, turning descriptor enums
 * into the plain uint32_t values the raster code draws with. A pipeline is checked before it is
 * made. It needs a vertex function, may leave out the fragment function, and can be made to fail
 * through failure injection. On failure the message goes to the caller's NS::Error when one is
 * given. Depth-stencil states are made with no checks.
 */
#include "States.h"

#include "Device.h"
#include "FailureInjection.h"
#include "Library.h"

namespace MetalPlatform {
namespace {

std::shared_ptr<const FunctionRecord> recordOf(MTL::Function* function)
{
    // A null function gives a null record; any other function is cast to SoftwareFunction.
    return function ? static_cast<SoftwareFunction*>(function)->record() : nullptr;
}

Raster::StencilFaceValues faceValues(const MTL::StencilDescriptor& face)
{
    // Enum values pass through as their integer values; the read and write masks are copied
    // unchanged.
    return Raster::StencilFaceValues{static_cast<uint32_t>(face.stencilCompareFunction()),
                                     static_cast<uint32_t>(face.stencilFailureOperation()),
                                     static_cast<uint32_t>(face.depthFailureOperation()),
                                     static_cast<uint32_t>(face.depthStencilPassOperation()),
                                     face.readMask(),
                                     face.writeMask()};
}

} // namespace

SoftwarePipelineState::SoftwarePipelineState(MTL::Device* device,
                                             const MTL::RenderPipelineDescriptor& descriptor)
    : fDevice(device), fDescriptor(Retained<MTL::RenderPipelineDescriptor>::adopt(descriptor.copy()))
{
    // The array's object(0) never answers null, so the single colour attachment is dereferenced
    // without a check.
    const MTL::RenderPipelineColorAttachmentDescriptor& color = *descriptor.colorAttachments()->object(0);
    fValues.vertexFunction = recordOf(descriptor.vertexFunction());
    // Null when the descriptor has no fragment function.
    fValues.fragmentFunction = recordOf(descriptor.fragmentFunction());
    fValues.blend = Raster::BlendValues{color.isBlendingEnabled(),
                                        static_cast<uint32_t>(color.rgbBlendOperation()),
                                        static_cast<uint32_t>(color.alphaBlendOperation()),
                                        static_cast<uint32_t>(color.sourceRGBBlendFactor()),
                                        static_cast<uint32_t>(color.sourceAlphaBlendFactor()),
                                        static_cast<uint32_t>(color.destinationRGBBlendFactor()),
                                        static_cast<uint32_t>(color.destinationAlphaBlendFactor()),
                                        static_cast<uint32_t>(color.writeMask())};
    fValues.colorFormat = static_cast<uint32_t>(color.pixelFormat());
    fValues.depthFormat = static_cast<uint32_t>(descriptor.depthAttachmentPixelFormat());
    fValues.stencilFormat = static_cast<uint32_t>(descriptor.stencilAttachmentPixelFormat());
}

SoftwareDepthStencilState::SoftwareDepthStencilState(MTL::Device* device,
                                                     const MTL::DepthStencilDescriptor& descriptor)
    : fDevice(device), fDescriptor(Retained<MTL::DepthStencilDescriptor>::adopt(descriptor.copy()))
{
    fValues.front = faceValues(*descriptor.frontFaceStencil());
    fValues.back = faceValues(*descriptor.backFaceStencil());
    fValues.depthCompare = static_cast<uint32_t>(descriptor.depthCompareFunction());
    fValues.depthWrite = descriptor.isDepthWriteEnabled();
}

MTL::RenderPipelineState*
SoftwareDevice::newRenderPipelineStateWithDescriptor(const MTL::RenderPipelineDescriptor* descriptor,
                                                     NS::Error* error)
{
    const char* problem = nullptr;
    const auto vertex = recordOf(descriptor->vertexFunction());
    const auto fragment = recordOf(descriptor->fragmentFunction());
    // Checks run in order and the first failure sets the message. A missing or non-vertex vertex
    // function fails first, then a fragment function of the wrong kind (a missing one passes),
    // then injected failure.
    if (!vertex || vertex->kind != FunctionKind::vertex) {
        problem = "the pipeline needs a vertex function";
    } else if (fragment && fragment->kind != FunctionKind::fragment) {
        problem = "the fragment function is not a fragment function";
    } else if (FailureInjection::pipelineCreationFails()) {
        problem = "pipeline creation failed";
    }
    if (problem) {
        // The error is written only when the caller gave somewhere to put it; null is returned
        // either way.
        if (error) {
            *error = newError("MTLRenderPipelineErrorDomain", 1, problem);
        }
        return nullptr;
    }
    return new SoftwarePipelineState(this, *descriptor);
}

MTL::DepthStencilState*
SoftwareDevice::newDepthStencilStateWithDescriptor(const MTL::DepthStencilDescriptor* descriptor)
{
    // No checks: every descriptor yields a state.
    return new SoftwareDepthStencilState(this, *descriptor);
}

} // namespace MetalPlatform
