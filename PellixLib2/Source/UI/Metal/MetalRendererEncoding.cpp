// Render-pass encoding: each list of a frame becomes Metal commands on the frame's command buffer.
// A stack of render targets lets filtered content be drawn into a filter's own texture and put back;
// one render encoder serves consecutive passes whose attachments agree; clip masks are drawn into
// the stencil, nested by the stencil pass index; the pass's textures reach the shaders through an
// argument buffer.
//
// Render ops (RenderPassLayerList.h): 0 plain, 1 clipped by the stencil, 2 stencil push, 3 stencil
// pop, 4 filter begin, 5 filter end, 6 filter in place. Depth and stencil are attached exactly when
// the op's pipeline has their format, and always stored, so a later pass may load them.

#include "UI/Metal/MetalRenderer.h"

#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/MetalRenderLayer.h"
#include "UI/Metal/MetalUtils.h"

#include <Foundation/NSObject.h>
#include <Metal/MTLArgumentEncoder.h>
#include <Metal/MTLBlitCommandEncoder.h>
#include <Metal/MTLBuffer.h>
#include <Metal/MTLCommandBuffer.h>
#include <Metal/MTLRenderCommandEncoder.h>
#include <Metal/MTLRenderPipeline.h>
#include <Metal/MTLTexture.h>
#include <os/log.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>

namespace Pellix {

namespace {

// Given as the line number in the error log of encodeOneRenderPass; kNoEncoderLine plays the same
// part in createRenderEncoder's log.
constexpr int kEmptyStackLine = 999;
constexpr int kNoEncoderLine = 914;

// Whether the op's pipeline draws with depth and stencil.
bool usesStencil(int op, uint64_t stencilPassIndex)
{
    // Decides whether setStencilAttachmentDescriptor attaches depth and stencil. These ops must
    // match the stencil cases of getPipelineStateForStencilOp and massageRenderEncoder. Op 6 is
    // left out because in this file it never reaches a render encoder made here: encodeFilterOp
    // returns false for it.
    return op == 1 || op == 2 || op == 3 || (op == 5 && stencilPassIndex != 0);
}

bool sameAttachment(const MTL::RenderPassAttachmentDescriptor* a,
                    const MTL::RenderPassAttachmentDescriptor* b)
{
    // Clear colour and clear values are not compared because this file always sets the same ones.
    // Two descriptors without a depth or stencil texture match on those attachments as well.
    return a->texture() == b->texture() && a->loadAction() == b->loadAction() &&
           a->storeAction() == b->storeAction();
}

void attachDepthStencil(MTL::RenderPassDescriptor* descriptor, MTL::Texture* depthStencil,
                        MTL::LoadAction load)
{
    // One combined texture backs both attachments. A clear sets the stencil to 0 and the depth to
    // 1.0.
    MTL::RenderPassStencilAttachmentDescriptor* stencil = descriptor->stencilAttachment();
    stencil->setTexture(depthStencil);
    stencil->setLoadAction(load);
    stencil->setStoreAction(MTL::StoreActionStore);
    stencil->setClearStencil(0);
    MTL::RenderPassDepthAttachmentDescriptor* depth = descriptor->depthAttachment();
    depth->setTexture(depthStencil);
    depth->setLoadAction(load);
    depth->setStoreAction(MTL::StoreActionStore);
    depth->setClearDepth(1.0);
}

unsigned long truncated(double value)
{
    // Zero, negative and NaN inputs give 0, since NaN fails `value > 0`. Positive inputs lose
    // their fraction: 2.9 gives 2, -0.5 gives 0.
    return value > 0 ? static_cast<unsigned long>(value) : 0;
}

// A viewport's side in pixels: rounded, and no more than the attachment's side.
uint32_t viewportSide(double pixels, unsigned long attachmentSide)
{
    // For example, a target 75.3 points wide at scale 2 is 150.6 pixels. That rounds to 151, but a
    // 150-pixel attachment caps it at 150.
    return static_cast<uint32_t>(
        std::min(RoundHalfAwayFromZero(pixels), static_cast<double>(attachmentSide)));
}

// A filter's intermediate textures, both retained; empty when the filter cannot draw.
struct FilterTarget
{
    // Nil when the list has no filter, the filter has no impl, or the impl gives no intermediate
    // texture. A missing depth-stencil buffer alone leaves it set.
    GPU::ImageFilter::Impl* filter = nullptr;
    Cocoa::shared_objc<MTL::Texture> texture;
    Cocoa::shared_objc<MTL::Texture> depthStencil;
};

FilterTarget filterTargetOf(const RenderPassLayerList& list, RenderTransactions& transactions)
{
    FilterTarget target;
    target.filter = list.filter ? list.filter->getImpl() : nullptr;
    if (target.filter == nullptr) {
        return target;
    }
    target.texture =
        Cocoa::shared_objc<MTL::Texture>(target.filter->getIntermediateRenderTarget(transactions));
    if (!target.texture) {
        target.filter = nullptr;
        return target;
    }
    target.depthStencil = Cocoa::shared_objc<MTL::Texture>(target.filter->getDepthStencilBuffer());
    return target;
}

// The overlap of two standardised rectangles; empty sides are zero or negative.
CGRect overlapOf(CGRect a, CGRect b)
{
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    // For example, a = (0,0,100,50) and b = (80,40,50,50) give x 80, y 40, width min(100,130)−80 =
    // 20 and height min(50,90)−40 = 10. Rectangles that do not meet give a side of zero or less.
    const double x = std::max(a.origin.x, b.origin.x);
    const double y = std::max(a.origin.y, b.origin.y);
    return CGRectMake(x, y, std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - x,
                      std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - y);
}

CGRect cgRect(const Rect& rect)
{
    return CGRectMake(rect.origin.x, rect.origin.y, rect.width, rect.height);
}

} // namespace

void MetalRenderer::EncoderRecord::end()
{
    // Metal allows one open encoder per command buffer, so the encoder is ended before it is
    // dropped. With no encoder, this only clears the record.
    if (encoder) {
        encoder->endEncoding();
    }
    encoder.reset();
    descriptor.reset();
}

void MetalRenderer::returnVertexBuffer(const RenderPassLayerList* list,
                                       const std::shared_ptr<RenderTransactions>& transactions)
{
    // Each path of encodeOneRenderPass calls this exactly once per list, so every vertex buffer a
    // list holds returns to fVertBuffers. A list without one adds nothing.
    if (list->vertexBuffer) {
        transactions->push_back(std::make_shared<FreeListRenderTransaction<Cocoa::shared_objc<MTL::Buffer>>>(
            fVertBuffers, list->vertexBuffer));
    }
}

void MetalRenderer::encodeOneRenderPass(const RenderPassLayerList* list, RenderTargetStack* stack,
                                        MetalRendererClient*, MTL::CommandBuffer* commandBuffer,
                                        EncoderRecord* encoder,
                                        const std::shared_ptr<RenderTransactions>& transactions)
{
    // With no target there is nowhere to draw, so the pass is logged and dropped. Its vertex
    // buffer still goes back so the free list does not lose it.
    if (stack->empty()) {
        os_log(OS_LOG_DEFAULT, "ERROR: %s (%s line %d) failed\n", "not rtStack.empty()",
               "-[MetalRenderer encodeOneRenderPassForLayerList:renderTargetStack:forView:inCommandBuffer:"
               "prevRenderEncoder:outTransactions:]",
               kEmptyStackLine);
        returnVertexBuffer(list, transactions);
        return;
    }
    // Taken before encodeFilterOp pushes or pops. For op 5, getLoadAction already looks one below
    // the top, at the target that becomes current once the filter's target is popped.
    const MTL::LoadAction loadAction = getLoadAction(stack, list->renderOp);
    // Only op 5 can return true here. Ops 4 and 6 never draw their own triangles, while op 5,
    // after its filter has run, draws its list into the restored target.
    if (list->renderOp >= 4 && list->renderOp <= 6 &&
        !encodeFilterOp(list, stack, commandBuffer, encoder, transactions)) {
        returnVertexBuffer(list, transactions);
        return;
    }
    drawPass(list, stack->back().get(), commandBuffer, loadAction, encoder, transactions);
}

bool MetalRenderer::encodeFilterOp(const RenderPassLayerList* list, RenderTargetStack* stack,
                                   MTL::CommandBuffer* commandBuffer, EncoderRecord* encoder,
                                   const std::shared_ptr<RenderTransactions>& transactions)
{
    // The blits and filter work below encode on the same command buffer, so the shared render
    // encoder must be closed first. The next drawPass makes a fresh one.
    encoder->end();
    const double scale = fViewportScaleFactor;
    switch (list->renderOp) {
    case 4: {
        const std::shared_ptr<RenderTarget> previous = stack->back();
        const FilterTarget filter = filterTargetOf(*list, *transactions);
        if (filter.filter == nullptr) {
            // Without a filter the content goes straight into the current target; the end pops this.
            stack->push_back(previous);
            return false;
        }
        // The new target covers filterRect and has passesDrawn 0, so getLoadAction makes the first
        // pass drawn into it clear its colour.
        auto target = std::make_shared<RenderTarget>(
            RenderTarget{filter.texture, filter.depthStencil, cgRect(list->filterRect), 0});
        stack->push_back(target);
        // With copyColorTexture false, only the depth-stencil overlap is copied, and only when
        // both targets have one. Stencil masks therefore carry into the filter's texture while its
        // colour starts empty.
        prepareNewRenderTarget(target.get(), previous.get(), commandBuffer, false);
        return false;
    }
    case 5: {
        const std::shared_ptr<RenderTarget> filtered = stack->back();
        if (stack->size() < 2) {
            // An end without its begin: nothing was drawn under a filter.
            return false;
        }
        stack->pop_back();
        RenderTarget* current = stack->back().get();
        // Equal pointers mean op 4 found no filter and pushed the current target again. Popping
        // that duplicate is all this end has to do.
        if (filtered.get() == current) {
            return false;
        }
        // Copies the depth-stencil written under the filter back onto the restored target over
        // their overlap, so later stencil tests see those changes.
        prepareNewRenderTarget(current, filtered.get(), commandBuffer, false);
        GPU::ImageFilter::Impl* filter = list->filter ? list->filter->getImpl() : nullptr;
        // Nothing was drawn into the filter's texture, or the list has no filter. No filter is
        // applied and the end's triangles are not drawn.
        if (filtered->passesDrawn == 0 || filter == nullptr) {
            return false;
        }
        filter->applyFilter(commandBuffer, list->stencilPassID, *transactions);
        return true;
    }
    // Op 6 filters what the current target already holds. Colour and depth-stencil over the
    // overlap go into the filter's texture, the filter runs, the depth-stencil comes back, and
    // copyTexture draws the result into the current target.
    default: {
        RenderTarget* current = stack->back().get();
        const FilterTarget filter = filterTargetOf(*list, *transactions);
        if (filter.filter == nullptr) {
            return false;
        }
        const RenderTarget beneath{filter.texture, filter.depthStencil, cgRect(list->filterRect), 0};
        prepareNewRenderTarget(&beneath, current, commandBuffer, true);
        filter.filter->applyFilter(commandBuffer, list->stencilPassID, *transactions);
        prepareNewRenderTarget(current, &beneath, commandBuffer, false);
        const Rect& rect = list->filterRect;
        // For example, filterRect (30,20,40,10) over a current target at origin (10,0), at scale
        // 2, gives source (0,0,80,20) and destination ((30−10)·2, (20−0)·2, 80, 20) =
        // (40,40,80,20).
        const CGRect source = CGRectMake(0, 0, rect.width * scale, rect.height * scale);
        const CGRect destination = CGRectMake((rect.origin.x - current->rect.origin.x) * scale,
                                              (rect.origin.y - current->rect.origin.y) * scale,
                                              rect.width * scale, rect.height * scale);
        copyTexture(beneath.texture.get(), current->texture.get(), &source, &destination, commandBuffer,
                    list->stencilPassID, current->depthStencil.get(), transactions);
        // Counting the copy makes the next pass on this target load its content instead of
        // clearing it.
        ++current->passesDrawn;
        return false;
    }
    }
}

void MetalRenderer::drawPass(const RenderPassLayerList* list, RenderTarget* target,
                             MTL::CommandBuffer* commandBuffer, MTL::LoadAction loadAction,
                             EncoderRecord* encoder, const std::shared_ptr<RenderTransactions>& transactions)
{
    using BufferTransaction = FreeListRenderTransaction<Cocoa::shared_objc<MTL::Buffer>>;
    using EncoderTransaction = FreeListRenderTransaction<Cocoa::shared_objc<MTL::ArgumentEncoder>>;
    // Each draw takes its own argument buffer and encoder. Both go back through the transactions
    // only when those are released, so a later frame cannot rewrite a buffer this frame's GPU work
    // still reads.
    Cocoa::shared_objc<MTL::Buffer> argumentBuffer = fArgBuffers.pop();
    Cocoa::shared_objc<MTL::ArgumentEncoder> argumentEncoder = fArgEncoders.pop();
    // The encoder writes the texture slots from the start of the buffer.
    argumentEncoder->setArgumentBuffer(argumentBuffer.get(), 0);
    returnVertexBuffer(list, transactions);
    transactions->push_back(std::make_shared<BufferTransaction>(fArgBuffers, argumentBuffer));
    transactions->push_back(std::make_shared<EncoderTransaction>(fArgEncoders, argumentEncoder));
    // Opens a GPU pass on the backing store, blocking while a CPU pass is open. Pushing it into
    // the transactions keeps the pass open until they are released, so CPU drawing cannot change
    // the store while the GPU samples it.
    const std::shared_ptr<GpuRenderTransaction> storePass = newGpuRenderTransaction();
    const std::shared_ptr<BackingStore> store = storePass->getBackingStore();
    transactions->push_back(storePass);

    createRenderEncoder(list, target, commandBuffer, loadAction, encoder, transactions);
    MTL::RenderCommandEncoder* renderEncoder = encoder->encoder.get();
    // createRenderEncoder has already logged this. The resources taken above still return through
    // the transactions pushed before this check.
    if (renderEncoder == nullptr) {
        return;
    }
    // Textures reached through an argument buffer must be made resident with useResource. A nil
    // texture leaves its slot unset.
    const auto bind = [&](MTL::Texture* texture, int index) {
        if (texture == nullptr) {
            return;
        }
        argumentEncoder->setTexture(texture, static_cast<unsigned long>(index));
        renderEncoder->useResource(texture, MTL::ResourceUsageSample);
    };
    // Slot 0 defaults to the backing store's shared texture unless the list names its own texture
    // 0. Without a store the slot stays empty.
    if (list->textures.count(0) == 0 && store) {
        bind(store->getSharedTexture(), 0);
    }
    for (const auto& [index, data] : list->textures) {
        if (data.layer) {
            // getTexture returns a retained texture, held here only for this iteration. Whatever
            // must outlive the GPU work the layer itself adds to the transactions.
            const Cocoa::scoped_objc<MTL::Texture> texture(data.layer->getTexture(*transactions));
            bind(texture.get(), index);
        }
    }
    // Vertex buffer 3 receives the target's origin negated. copyTexture passes zero there for
    // vertices already given in the destination's pixels.
    const std::array<float, 2> offset{static_cast<float>(-target->rect.origin.x),
                                      static_cast<float>(-target->rect.origin.y)};
    renderEncoder->setFragmentBuffer(argumentBuffer.get(), 0, 0);
    renderEncoder->setVertexBytes(offset.data(), sizeof offset, 3);
    renderEncoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, list->vertexCount);
    // Later passes on this target then load instead of clear, and op 5 sees that its filter's
    // texture received content.
    ++target->passesDrawn;
}

void MetalRenderer::createRenderEncoder(const RenderPassLayerList* list, const RenderTarget* target,
                                        MTL::CommandBuffer* commandBuffer, MTL::LoadAction loadAction,
                                        EncoderRecord* encoder, const std::shared_ptr<RenderTransactions>&)
{
    // renderPassDescriptor returns an autoreleased object, so the record takes its own reference
    // in case it keeps the descriptor.
    Cocoa::scoped_objc<MTL::RenderPassDescriptor> descriptor(
        MTL::RenderPassDescriptor::renderPassDescriptor(), Cocoa::Retain{});
    // Non-stencil ops leave depth and stencil without a texture, and canReuseEncoder compares them
    // that way.
    setStencilAttachmentDescriptor(list->renderOp, list->stencilPassID, descriptor.get(), target);
    MTL::RenderPassColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
    color->setLoadAction(loadAction);
    color->setStoreAction(MTL::StoreActionStore);
    color->setClearColor(MTL::ClearColorMake(0, 0, 0, 0));
    color->setTexture(target->texture.get());
    // Consecutive passes share an encoder while texture, load and store agree. For example, the
    // first pass into a fresh target clears, so the second pass (load) gets a new encoder and the
    // third reuses it.
    if (!canReuseEncoder(encoder, descriptor.get())) {
        encoder->end();
        encoder->encoder.reset(commandBuffer->renderCommandEncoderWithDescriptor(descriptor.get()),
                               Cocoa::Retain{});
        // The kept descriptor is what the next canReuseEncoder call compares against.
        encoder->descriptor = std::move(descriptor);
    }
    MTL::RenderCommandEncoder* renderEncoder = encoder->encoder.get();
    // The record now holds no encoder, so canReuseEncoder fails and the next pass tries to make
    // one again.
    if (renderEncoder == nullptr) {
        os_log(OS_LOG_DEFAULT, "ERROR: %s (%s line %d) failed\n", "renderEncoder",
               "-[MetalRenderer createRenderEncoderForPass:inRenderTarget:commandBuffer:drawableLoadAction:"
               "renderEncoder:outTransactions:]",
               kNoEncoderLine);
        return;
    }
    const double scale = fViewportScaleFactor;
    // Within the attachment: a filter's texture truncates its size in pixels where this rounds.
    MTL::Texture* attachment = target->texture.get();
    // Without a colour texture, ULONG_MAX leaves the rounded size uncapped.
    const unsigned long width = attachment ? attachment->width() : ULONG_MAX;
    const unsigned long height = attachment ? attachment->height() : ULONG_MAX;
    const std::array<uint32_t, 2> viewport{viewportSide(target->rect.size.width * scale, width),
                                           viewportSide(target->rect.size.height * scale, height)};
    renderEncoder->setViewport(
        {0.0, 0.0, static_cast<double>(viewport[0]), static_cast<double>(viewport[1]), -1.0, 1.0});
    // Set even on a reused encoder, because ops with the same attachments, such as 1 and 3, still
    // need different pipelines and stencil reference values.
    massageRenderEncoder(renderEncoder, list->renderOp, list->stencilPassID);
    const auto floatScale = static_cast<float>(scale);
    // Slot 0 holds the list's vertices, slot 1 the viewport size in pixels and slot 2 the scale.
    // copyTexture fills the same slots.
    renderEncoder->setVertexBuffer(list->vertexBuffer.get(), 0, 0);
    renderEncoder->setVertexBytes(viewport.data(), sizeof viewport, 1);
    renderEncoder->setVertexBytes(&floatScale, sizeof floatScale, 2);
}

bool MetalRenderer::canReuseEncoder(const EncoderRecord* encoder, const MTL::RenderPassDescriptor* descriptor)
{
    // An encoder without a descriptor, or the reverse, is never reused.
    if (!encoder->encoder || !encoder->descriptor) {
        return false;
    }
    const MTL::RenderPassDescriptor* previous = encoder->descriptor.get();
    return sameAttachment(previous->colorAttachments()->object(0),
                          descriptor->colorAttachments()->object(0)) &&
           sameAttachment(previous->stencilAttachment(), descriptor->stencilAttachment()) &&
           sameAttachment(previous->depthAttachment(), descriptor->depthAttachment());
}

void MetalRenderer::setStencilAttachmentDescriptor(int op, uint64_t stencilPassIndex,
                                                   MTL::RenderPassDescriptor* descriptor,
                                                   const RenderTarget* target)
{
    if (!usesStencil(op, stencilPassIndex)) {
        return;
    }
    MTL::LoadAction load = MTL::LoadActionLoad;
    // Only a push made while fStencilInitialized is false clears the stencil, and that push sets
    // the flag. Every other stencil op loads what earlier passes left.
    if (op == 2 && !fStencilInitialized) {
        load = MTL::LoadActionClear;
        fStencilInitialized = true;
    }
    // Each target brings its own depth-stencil texture, so a filter's target masks separately from
    // the main target.
    attachDepthStencil(descriptor, target->depthStencil.get(), load);
}

void MetalRenderer::massageRenderEncoder(MTL::RenderCommandEncoder* encoder, int op,
                                         uint64_t stencilPassIndex)
{
    MTL::Device* device = getMetalDevice();
    encoder->setRenderPipelineState(getPipelineStateForStencilOp(op, stencilPassIndex));
    // The 64-bit pass index is narrowed to Metal's 32-bit stencil reference.
    const auto index = static_cast<uint32_t>(stencilPassIndex);
    switch (op) {
    case 1:
        encoder->setDepthStencilState(MetalUtils::demandUseStencilState(device));
        encoder->setStencilReferenceValue(index);
        break;
    case 2:
        encoder->setDepthStencilState(MetalUtils::demandStencilPushState(device));
        // A push is referenced one below its pass index, so index 3 compares against 2. Use and
        // pop compare against the index itself.
        encoder->setStencilReferenceValue(index - 1u);
        break;
    case 3:
        encoder->setDepthStencilState(MetalUtils::demandStencilPopState(device));
        encoder->setStencilReferenceValue(index);
        break;
    case 5:
        // Op 5 uses the stencil only with a nonzero pass index, matching usesStencil.
        if (stencilPassIndex != 0) {
            encoder->setDepthStencilState(MetalUtils::demandUseStencilState(device));
            encoder->setStencilReferenceValue(index);
        }
        break;
    default:
        break;
    }
}

MTL::RenderPipelineState* MetalRenderer::getPipelineStateForStencilOp(int op, uint64_t stencilPassIndex)
{
    MTL::Device* device = getMetalDevice();
    switch (op) {
    case 1:
        return MetalUtils::demandViewRenderingPipelineStateWithStencil(device);
    case 2:
    case 3:
        return MetalUtils::demandStencilEditPipelineState(device);
    case 5:
        return stencilPassIndex != 0 ? MetalUtils::demandViewRenderingPipelineStateWithStencil(device)
                                     : MetalUtils::demandViewRenderingPipelineState(device);
    case 6:
        // Reached from copyTexture's choice too: a nonzero pass index selects the blit pipeline
        // with stencil.
        return stencilPassIndex != 0 ? MetalUtils::demandBlitPipelineStateWithStencil(device)
                                     : MetalUtils::demandBlitPipelineState(device);
    default:
        return MetalUtils::demandViewRenderingPipelineState(device);
    }
}

MTL::LoadAction MetalRenderer::getLoadAction(const RenderTargetStack* stack, int op)
{
    // An empty stack clears, although encodeOneRenderPass rejects that case before drawing.
    if (stack->empty()) {
        return MTL::LoadActionClear;
    }
    const RenderTarget* target = stack->back().get();
    // For an end, the top is the filter's target that encodeFilterOp pops. An end whose begin is
    // missing (a stack of one) looks at the top itself.
    if (op == 5 && stack->size() >= 2) {
        target = std::prev(stack->end(), 2)->get();
    }
    return target->passesDrawn != 0 ? MTL::LoadActionLoad : MTL::LoadActionClear;
}

void MetalRenderer::prepareNewRenderTarget(const RenderTarget* target, const RenderTarget* previous,
                                           MTL::CommandBuffer* commandBuffer, bool copyColorTexture)
{
    const CGRect overlap = overlapOf(target->rect, previous->rect);
    // Written as `!(w > 0 && h > 0)` so NaN sides also count as no overlap.
    if (!(overlap.size.width > 0 && overlap.size.height > 0)) {
        return;
    }
    const double scale = fViewportScaleFactor;
    // For example, previous (0,0,100,100), target (30,20,40,10) and scale 2 give overlap
    // (30,20,40,10), from (60,40), to (0,0) and size (80,20).
    const MTL::Origin from{truncated((overlap.origin.x - previous->rect.origin.x) * scale),
                           truncated((overlap.origin.y - previous->rect.origin.y) * scale), 0};
    const MTL::Origin to{truncated((overlap.origin.x - target->rect.origin.x) * scale),
                         truncated((overlap.origin.y - target->rect.origin.y) * scale), 0};
    // Truncation can leave a sub-pixel overlap zero wide, for example 0.4 points at scale 1, which
    // the next check skips.
    const MTL::Size size{truncated(overlap.size.width * scale), truncated(overlap.size.height * scale), 1};
    const bool copyDepthStencil = previous->depthStencil && target->depthStencil;
    const bool copyColor = copyColorTexture && previous->texture && target->texture;
    if (size.width == 0 || size.height == 0 || !(copyDepthStencil || copyColor)) {
        return;
    }
    // The blit encoder is autoreleased; the pool lets it go when this function returns.
    NS::AutoreleasePool pool;
    MTL::BlitCommandEncoder* blit = commandBuffer->blitCommandEncoder();
    if (blit == nullptr) {
        return;
    }
    // The depth-stencil is copied whenever both targets have one, whatever copyColorTexture says.
    if (copyDepthStencil) {
        blit->copyFromTexture(previous->depthStencil.get(), 0, 0, from, size, target->depthStencil.get(), 0,
                              0, to);
    }
    if (copyColor) {
        blit->copyFromTexture(previous->texture.get(), 0, 0, from, size, target->texture.get(), 0, 0, to);
    }
    blit->endEncoding();
}

void MetalRenderer::copyTexture(MTL::Texture* source, MTL::Texture* destination, const CGRect* sourceRect,
                                const CGRect* destinationRect, MTL::CommandBuffer* commandBuffer,
                                uint64_t stencilPassIndex, MTL::Texture* depthStencil,
                                const std::shared_ptr<RenderTransactions>&)
{
    if (source == nullptr || destination == nullptr) {
        return;
    }
    // Drains the autoreleased descriptor and encoder on return.
    NS::AutoreleasePool pool;
    MTL::Device* device = getMetalDevice();
    MTL::RenderPassDescriptor* descriptor = MTL::RenderPassDescriptor::renderPassDescriptor();
    MTL::RenderPassColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
    color->setTexture(destination);
    // Loads the destination so that pixels outside the destination rectangle keep their content.
    color->setLoadAction(MTL::LoadActionLoad);
    color->setStoreAction(MTL::StoreActionStore);
    color->setClearColor(MTL::ClearColorMake(0, 0, 0, 0));
    // With a nonzero pass index, the copy is tested against the stencil at that index, as op 1
    // draws are.
    if (stencilPassIndex != 0) {
        attachDepthStencil(descriptor, depthStencil, MTL::LoadActionLoad);
    }
    MTL::RenderCommandEncoder* encoder = commandBuffer->renderCommandEncoderWithDescriptor(descriptor);
    if (encoder == nullptr) {
        return;
    }
    encoder->setLabel(CFSTR("Custom Blit"));
    if (stencilPassIndex == 0) {
        encoder->setRenderPipelineState(MetalUtils::demandBlitPipelineState(device));
    } else {
        encoder->setRenderPipelineState(MetalUtils::demandBlitPipelineStateWithStencil(device));
        encoder->setDepthStencilState(MetalUtils::demandUseStencilState(device));
        encoder->setStencilReferenceValue(static_cast<uint32_t>(stencilPassIndex));
    }
    // Texture coordinates are normalised by the source size. For example, a source rect of 80×20
    // in a 200×100 texture spans 0 to 0.4 across and 0 to 0.2 down.
    const double width = static_cast<double>(source->width());
    const double height = static_cast<double>(source->height());
    const CGRect to = CGRectStandardize(*destinationRect);
    const CGRect from = CGRectStandardize(*sourceRect);
    const auto corner = [&](bool maxX, bool maxY) {
        const auto x = [maxX](const CGRect& r) { return maxX ? r.origin.x + r.size.width : r.origin.x; };
        const auto y = [maxY](const CGRect& r) { return maxY ? r.origin.y + r.size.height : r.origin.y; };
        PerfVertex vertex;
        // Positions are destination pixels, since the scale of 1 and the zero offset passed below
        // leave them unchanged.
        vertex.position = {static_cast<float>(x(to)), static_cast<float>(y(to))};
        vertex.textureIndex = 0;
        vertex.textureCoordinate = {static_cast<float>(x(from) / width),
                                    static_cast<float>(y(from) / height)};
        vertex.alpha = 1.0f;
        return vertex;
    };
    // Two triangles, (max,max)-(min,max)-(min,min) and (max,max)-(min,min)-(max,min), that
    // together cover the destination rectangle.
    const std::array<PerfVertex, 6> vertices{corner(true, true), corner(false, true),  corner(false, false),
                                             corner(true, true), corner(false, false), corner(true, false)};
    // Slot 1 takes the destination's full size in pixels, as createRenderEncoder passes its
    // viewport.
    const std::array<uint32_t, 2> size{static_cast<uint32_t>(destination->width()),
                                       static_cast<uint32_t>(destination->height())};
    const float scale = 1.0f;
    const std::array<float, 2> offset{0.0f, 0.0f};
    // The six vertices go inline with setVertexBytes, so this copy takes no vertex buffer from the
    // free list.
    encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
    encoder->setVertexBytes(size.data(), sizeof size, 1);
    encoder->setVertexBytes(&scale, sizeof scale, 2);
    encoder->setVertexBytes(offset.data(), sizeof offset, 3);
    // Bound directly as fragment texture 0, not through an argument buffer as in drawPass.
    encoder->setFragmentTexture(source, 0);
    encoder->useResource(source, MTL::ResourceUsageSample);
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
    // Ended here so that the next encoder on this command buffer can begin.
    encoder->endEncoding();
}

} // namespace Pellix
