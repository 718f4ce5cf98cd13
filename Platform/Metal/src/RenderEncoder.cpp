/*
 * Records a render pass for later execution: the constructor binds the descriptor's attachments
 * and sizes a default viewport, the set calls update the current state in fState, drawPrimitives
 * validates a copy of that state and appends it to fDraws, and endEncoding queues a step that
 * turns the recorded draws into a Raster::RenderPass and executes it. Each call first asks
 * fRecording.open and does nothing when refused; accepted calls log an event line. Most rejected
 * arguments are reported through reportViolation and leave the state unchanged.
 */
#include "RenderEncoder.h"

#include "Buffer.h"
#include "ExecutionSettings.h"
#include "HandleResolver.h"
#include "Validation.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace MetalPlatform {
namespace {

// Largest setVertexBytes or setFragmentBytes length accepted; the violation text repeats 4096.
constexpr unsigned long kMaximumSetBytes = 4096;

// %g keeps six significant digits, so 0.1234567 is logged as 0.123457.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Logs Metal's numbers, e.g. load=2 store=1 for clear and store.
std::string actions(const AttachmentBinding& attachment)
{
    return " load=" + std::to_string(static_cast<unsigned>(attachment.load)) +
           " store=" + std::to_string(static_cast<unsigned>(attachment.store));
}

// The actions cast straight across because the raster enums use Metal's numbers; the texture cast
// is unchecked, so an attached texture must be a SoftwareTexture.
AttachmentBinding bindAttachment(const MTL::RenderPassAttachmentDescriptor* descriptor)
{
    return AttachmentBinding{Retained<SoftwareTexture>(static_cast<SoftwareTexture*>(descriptor->texture())),
                             static_cast<Raster::LoadAction>(descriptor->loadAction()),
                             static_cast<Raster::StoreAction>(descriptor->storeAction())};
}

// 0 for no texture matches a pipeline format of 0 (none), so a pipeline made without depth agrees
// with an absent depth attachment.
uint32_t formatOf(const AttachmentBinding& attachment)
{
    return attachment.texture ? static_cast<uint32_t>(attachment.texture->pixelFormat()) : 0;
}

// Plane memory of an attachment for the raster; empty when nothing is attached.
template <typename Attachment>
Attachment planeOf(const AttachmentBinding& binding, const PlaneMemory* memory)
{
    Attachment plane;
    // A missing texture, memory or storage leaves a default plane with data null, which the raster
    // treats as not attached; width and height come from the texture.
    if (binding.texture && memory && memory->storage) {
        plane.data = memory->gpuRow(0);
        plane.bytesPerRow = memory->bytesPerRow;
        plane.width = static_cast<uint32_t>(binding.texture->width());
        plane.height = static_cast<uint32_t>(binding.texture->height());
        plane.loadAction = binding.load;
        plane.storeAction = binding.store;
    }
    return plane;
}

// Runs inside the recorded step, so the buffer and texture views are taken then, not at bind time.
Raster::StageBindings viewsOf(const StageBinding& stage)
{
    Raster::StageBindings views;
    for (size_t index = 0; index < stage.buffers.size(); ++index) {
        const BufferBinding& binding = stage.buffers[index];
        // Each bind replaces the whole binding, so a slot holds bytes or a buffer, never both; an
        // empty slot keeps a default view.
        if (binding.bytes) {
            views.buffers[index] = BufferView{binding.bytes->data(), binding.bytes->size()};
        } else if (binding.buffer) {
            const auto& storage = static_cast<SoftwareBuffer*>(binding.buffer.get())->storage();
            // An offset past the end is clamped: offset 300 on a 256-byte buffer gives a view of
            // length 0.
            const size_t offset = std::min<size_t>(binding.offset, storage->length());
            views.buffers[index] = BufferView{storage->gpu() + offset, storage->length() - offset};
        }
    }
    for (size_t index = 0; index < stage.textures.size(); ++index) {
        if (stage.textures[index]) {
            views.textures[index] = stage.textures[index]->view();
        }
    }
    return views;
}

// The bytes a binding offers from its offset on.
size_t boundLength(const BufferBinding& binding)
{
    // Bytes bindings carry offset 0, so their whole copy counts.
    if (binding.bytes) {
        return binding.bytes->size();
    }
    const unsigned long length = binding.buffer ? binding.buffer->length() : 0;
    // Offset 64 on a 48-byte buffer offers 0 bytes.
    return length > binding.offset ? length - binding.offset : 0;
}

// Usage and framebufferOnly of a texture a shader reads.
bool sampleable(const MTL::Texture* texture, const std::string& call)
{
    // framebufferOnly is checked first, so a texture breaking both rules reports only that one.
    if (texture->framebufferOnly()) {
        reportViolation(Rule::framebufferOnly,
                        call + ": " + describeResource(texture) + " is framebufferOnly");
        return false;
    }
    if ((texture->usage() & MTL::TextureUsageShaderRead) == 0) {
        reportViolation(Rule::usage, call + ": " + describeResource(texture) + " lacks shader read usage");
        return false;
    }
    return true;
}

} // namespace

RenderEncoder::RenderEncoder(SoftwareCommandBuffer* buffer, const MTL::RenderPassDescriptor& descriptor)
    : fRecording(buffer, "render")
{
    // Only colour attachment 0 is bound, and its clear colour is read even when it has no texture.
    const MTL::RenderPassColorAttachmentDescriptor* color = descriptor.colorAttachments()->object(0);
    fColor = bindAttachment(color);
    fDepth = bindAttachment(descriptor.depthAttachment());
    fStencil = bindAttachment(descriptor.stencilAttachment());
    const MTL::ClearColor clear = color->clearColor();
    fClearColor = {clear.red, clear.green, clear.blue, clear.alpha};
    fClearDepth = descriptor.depthAttachment()->clearDepth();
    fClearStencil = descriptor.stencilAttachment()->clearStencil();

    // Both start at the maximum so the smallest attached plane sets them; still at the maximum
    // after the loop means nothing is attached.
    unsigned long width = std::numeric_limits<unsigned long>::max();
    unsigned long height = width;
    const std::pair<const char*, AttachmentBinding*> attachments[] = {
        {"colorAttachment", &fColor}, {"depthAttachment", &fDepth}, {"stencilAttachment", &fStencil}};
    for (const auto& [name, attachment] : attachments) {
        if (!attachment->texture) {
            continue;
        }
        SoftwareTexture* texture = attachment->texture.get();
        std::string line = std::string(name) + " " + describeResource(texture) + actions(*attachment);
        // The attachment is told apart by address to pick which clear value to log.
        if (attachment == &fColor) {
            line += " clearColor=(" + number(clear.red) + ", " + number(clear.green) + ", " +
                    number(clear.blue) + ", " + number(clear.alpha) + ")";
        } else if (attachment == &fDepth) {
            line += " clearDepth=" + number(fClearDepth);
        } else {
            line += " clearStencil=" + std::to_string(fClearStencil);
        }
        fRecording.event(line);
        // Missing render-target usage is reported, but the attachment stays bound and still limits
        // the viewport.
        if ((texture->usage() & MTL::TextureUsageRenderTarget) == 0) {
            reportViolation(Rule::usage, std::string(name) + ": " + describeResource(texture) +
                                             " lacks render target usage");
        }
        // Colour 800 × 600 with depth 1024 × 512 gives an 800 × 512 viewport.
        width = std::min(width, texture->width());
        height = std::min(height, texture->height());
        fRecording.writes(texture);
    }
    // This default holds only until a setViewport replaces it.
    if (width != std::numeric_limits<unsigned long>::max()) {
        fState.viewport =
            Raster::Viewport{0, 0, static_cast<double>(width), static_cast<double>(height), 0, 1};
    }
}

void RenderEncoder::setViewport(MTL::Viewport viewport)
{
    if (!fRecording.open("setViewport")) {
        return;
    }
    // Stored as given; runVertexStage drops every triangle of a draw whose viewport is non-finite
    // or reaches past ±2^20 pixels.
    fState.viewport = Raster::Viewport{viewport.originX, viewport.originY, viewport.width,
                                       viewport.height,  viewport.znear,   viewport.zfar};
    fRecording.event("setViewport (" + number(viewport.originX) + ", " + number(viewport.originY) + ", " +
                     number(viewport.width) + ", " + number(viewport.height) + ", " + number(viewport.znear) +
                     ", " + number(viewport.zfar) + ")");
}

void RenderEncoder::setRenderPipelineState(MTL::RenderPipelineState* state)
{
    if (!fRecording.open("setRenderPipelineState")) {
        return;
    }
    fState.pipeline = Retained<SoftwarePipelineState>(static_cast<SoftwarePipelineState*>(state));
    fRecording.event("setRenderPipelineState \"" + NS::UTF8String(state ? state->label() : nullptr) + "\"");
}

void RenderEncoder::setDepthStencilState(MTL::DepthStencilState* state)
{
    if (!fRecording.open("setDepthStencilState")) {
        return;
    }
    // Null restores the defaults: both tests always pass and the stencil and depth planes stay as
    // they are.
    fState.depthStencil =
        state ? static_cast<SoftwareDepthStencilState*>(state)->values() : Raster::DepthStencilValues{};
    fRecording.event("setDepthStencilState \"" + NS::UTF8String(state ? state->label() : nullptr) + "\"");
}

void RenderEncoder::setStencilReferenceValue(uint32_t value)
{
    if (!fRecording.open("setStencilReferenceValue")) {
        return;
    }
    // The whole 32-bit value is kept; the raster masks it with readMask for the test.
    fState.stencilReference = value;
    fRecording.event("setStencilReferenceValue " + std::to_string(value));
}

// Shared by the vertex and fragment buffer setters. The offset is not checked here; boundLength
// and viewsOf handle one past the end.
void RenderEncoder::bindBuffer(StageBinding& stage, const char* call, MTL::Buffer* buffer,
                               unsigned long offset, unsigned long index)
{
    if (!fRecording.open(call)) {
        return;
    }
    if (index >= stage.buffers.size()) {
        reportViolation(Rule::argumentSlot,
                        std::string(call) + " index " + std::to_string(index) + " out of range");
        return;
    }
    // Replaces the slot outright, dropping any bytes set there earlier.
    stage.buffers[index] = BufferBinding{Retained<MTL::Buffer>(buffer), offset, nullptr};
    fRecording.event(std::string(call) + " " + describeResource(buffer) +
                     " offset=" + std::to_string(offset) + " index=" + std::to_string(index));
}

void RenderEncoder::bindBytes(StageBinding& stage, const char* call, const void* bytes, unsigned long length,
                              unsigned long index)
{
    if (!fRecording.open(call)) {
        return;
    }
    // 4096 bytes pass, 4097 do not; the length is checked before the index, so a call breaking
    // both rules reports only the length.
    if (length > kMaximumSetBytes) {
        reportViolation(Rule::vertexBytesLength,
                        std::string(call) + " of " + std::to_string(length) + " bytes, more than 4096");
        return;
    }
    if (index >= stage.buffers.size()) {
        reportViolation(Rule::argumentSlot,
                        std::string(call) + " index " + std::to_string(index) + " out of range");
        return;
    }
    // The bytes are copied now, so the caller may reuse its memory; draws that capture this state
    // share the one copy.
    const auto* first = static_cast<const uint8_t*>(bytes);
    stage.buffers[index] =
        BufferBinding{{}, 0, std::make_shared<const std::vector<uint8_t>>(first, first + length)};
    fRecording.event(std::string(call) + " length=" + std::to_string(length) +
                     " index=" + std::to_string(index));
}

void RenderEncoder::setVertexBuffer(MTL::Buffer* buffer, unsigned long offset, unsigned long index)
{
    bindBuffer(fState.vertex, "setVertexBuffer", buffer, offset, index);
}

void RenderEncoder::setVertexBytes(const void* bytes, unsigned long length, unsigned long index)
{
    bindBytes(fState.vertex, "setVertexBytes", bytes, length, index);
}

void RenderEncoder::setFragmentBuffer(MTL::Buffer* buffer, unsigned long offset, unsigned long index)
{
    bindBuffer(fState.fragment, "setFragmentBuffer", buffer, offset, index);
}

void RenderEncoder::setFragmentBytes(const void* bytes, unsigned long length, unsigned long index)
{
    bindBytes(fState.fragment, "setFragmentBytes", bytes, length, index);
}

void RenderEncoder::setFragmentTexture(MTL::Texture* texture, unsigned long index)
{
    if (!fRecording.open("setFragmentTexture")) {
        return;
    }
    if (index >= fState.fragment.textures.size()) {
        reportViolation(Rule::argumentSlot,
                        "setFragmentTexture index " + std::to_string(index) + " out of range");
        return;
    }
    // A null texture clears the slot; one that is not sampleable leaves the slot as it was.
    if (texture && !sampleable(texture, "setFragmentTexture")) {
        return;
    }
    fState.fragment.textures[index] = Retained<SoftwareTexture>(static_cast<SoftwareTexture*>(texture));
    fRecording.event("setFragmentTexture " + describeResource(texture) + " index=" + std::to_string(index));
}

void RenderEncoder::useResource(MTL::Resource* resource, MTL::ResourceUsage usage)
{
    if (!fRecording.open("useResource")) {
        return;
    }
    fRecording.event("useResource " + describeResource(resource) + " usage=" + std::to_string(usage));
    // Only software textures become resident, keyed by their handle, for the resolver each draw
    // later gets; other resources are only logged.
    auto* texture = dynamic_cast<SoftwareTexture*>(resource);
    if (texture && sampleable(texture, "useResource")) {
        fState.resident[texture->handle()] = Retained<SoftwareTexture>(texture);
    }
}

// Checks that a pipeline is set, that its colour, depth and stencil formats equal the attached
// ones exactly, and that vertex buffer 0 holds every vertex read; all format mismatches share one
// report, and any failure drops the draw.
bool RenderEncoder::drawValid(const RecordedDraw& draw) const
{
    if (!draw.pipeline) {
        reportViolation(Rule::missingPipeline, "drawPrimitives without a render pipeline state");
        return false;
    }
    const Raster::PipelineValues& pipeline = draw.pipeline->values();
    std::string mismatches;
    const std::tuple<const char*, uint32_t, uint32_t> formats[] = {
        {"colour", pipeline.colorFormat, formatOf(fColor)},
        {"depth", pipeline.depthFormat, formatOf(fDepth)},
        {"stencil", pipeline.stencilFormat, formatOf(fStencil)}};
    for (const auto& [plane, made, attached] : formats) {
        if (made != attached) {
            mismatches += std::string(" ") + plane + " " + std::to_string(made) + " against " +
                          std::to_string(attached);
        }
    }
    if (!mismatches.empty()) {
        reportViolation(Rule::pipelineFormats,
                        "pipeline \"" + NS::UTF8String(draw.pipeline->label()) + "\" formats:" + mismatches);
        return false;
    }
    const size_t stride = pipeline.vertexFunction->vertexStride;
    // Widened to size_t before adding, so start + count cannot wrap: start 3, count 6, stride 16
    // needs 144 bytes from the binding's offset on.
    const size_t needed = (size_t{draw.vertexStart} + draw.vertexCount) * stride;
    const size_t bound = boundLength(draw.vertex.buffers[0]);
    if (needed > bound) {
        reportViolation(Rule::vertexBufferBounds, "draw reads " + std::to_string(needed) +
                                                      " bytes of vertex buffer 0, which holds " +
                                                      std::to_string(bound));
        return false;
    }
    return true;
}

void RenderEncoder::drawPrimitives(MTL::PrimitiveType type, unsigned long vertexStart,
                                   unsigned long vertexCount)
{
    if (!fRecording.open("drawPrimitives")) {
        return;
    }
    // Logged before the type check, so rejected draws still appear in the event log.
    fRecording.event("drawPrimitives type=" + std::to_string(type) + " start=" + std::to_string(vertexStart) +
                     " count=" + std::to_string(vertexCount));
    if (type != MTL::PrimitiveTypeTriangle) {
        reportViolation(Rule::primitiveType, "only triangles are drawn");
        return;
    }
    // A full copy, so later set calls leave this draw unchanged.
    RecordedDraw draw = fState;
    draw.vertexStart = static_cast<uint32_t>(vertexStart);
    draw.vertexCount = static_cast<uint32_t>(vertexCount);
    if (drawValid(draw)) {
        fDraws.push_back(std::move(draw));
    }
}

void RenderEncoder::endEncoding()
{
    if (!fRecording.open("endEncoding")) {
        return;
    }
    // Everything is captured by value and fDraws is moved in, so the step needs nothing from the
    // encoder.
    fRecording.step([color = fColor, depth = fDepth, stencil = fStencil, clearColor = fClearColor,
                     clearDepth = fClearDepth, clearStencil = fClearStencil, draws = std::move(fDraws)] {
        Raster::RenderPass pass;
        pass.color =
            planeOf<Raster::ColorAttachment>(color, color.texture ? &color.texture->mainPlane() : nullptr);
        pass.color.clearColor = clearColor;
        pass.depth =
            planeOf<Raster::DepthAttachment>(depth, depth.texture ? &depth.texture->mainPlane() : nullptr);
        pass.depth.clearDepth = clearDepth;
        // The stencil plane comes from the texture's stencilPlane, colour and depth from
        // mainPlane.
        pass.stencil = planeOf<Raster::StencilAttachment>(
            stencil, stencil.texture ? &stencil.texture->stencilPlane() : nullptr);
        pass.stencil.clearStencil = clearStencil;
        // Kept alive until executeRenderPass returns, as Draw::resolver requires; unique_ptr keeps
        // each resolver's address fixed while the vector grows.
        std::vector<std::unique_ptr<DrawResolver>> resolvers;
        for (const RecordedDraw& recorded : draws) {
            // drawValid guaranteed a pipeline for every recorded draw.
            const Raster::PipelineValues& pipeline = recorded.pipeline->values();
            // A pipeline without a fragment function gets 0 argument texture slots.
            const unsigned slots =
                pipeline.fragmentFunction ? pipeline.fragmentFunction->argumentTextureSlots : 0;
            resolvers.push_back(std::make_unique<DrawResolver>(recorded.resident, slots));
            Raster::Draw& draw = pass.draws.emplace_back();
            draw.pipeline = pipeline;
            draw.depthStencil = recorded.depthStencil;
            draw.stencilReference = recorded.stencilReference;
            draw.viewport = recorded.viewport;
            draw.vertex = viewsOf(recorded.vertex);
            draw.fragment = viewsOf(recorded.fragment);
            draw.resolver = resolvers.back().get();
            draw.vertexStart = recorded.vertexStart;
            draw.vertexCount = recorded.vertexCount;
        }
        // Threads and vector paths come from ExecutionSettings; the fast path is always on.
        Raster::executeRenderPass(pass, Raster::Options{ExecutionSettings::workerThreads(),
                                                        ExecutionSettings::vectorPaths(), true});
    });
    fRecording.end();
}

} // namespace MetalPlatform
