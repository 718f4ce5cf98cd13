/*
 * Implements the shared test fixture and the small shader library its pipelines use. The shader
 * functions are plain C++ functions, registered once per process under the test bundle's
 * identifier so that newDefaultLibraryWithBundle on the main bundle finds them. MetalTest::SetUp
 * registers that library, opens an autorelease pool and makes a fresh device and queue. The
 * helpers pass what they create through keep. TearDown drains the pool, releases kept objects
 * newest first and then the queue and device, and fails the test for any validation violation that
 * no test expected.
 */
#include "MetalFixture.h"

#include <DarwinTesting/Eventually.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSString.h>
#include <Metal/platform/Shading.h>
#include <MetalTesting/RenderPasses.h>
#include <MetalTesting/SystemDevice.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace MetalFixtures {
namespace {

using namespace MetalPlatform;

// Reads vertex number vertexId from buffer 0. If that vertex would run past the buffer's length,
// it returns a default-constructed TestVertex instead of copying.
TestVertex readVertex(const VertexInput& input)
{
    TestVertex vertex;
    const BufferView& buffer = input.buffers[0];
    const size_t offset = size_t{input.vertexId} * sizeof(TestVertex);
    if (offset + sizeof(TestVertex) <= buffer.length) {
        std::memcpy(&vertex, static_cast<const uint8_t*>(buffer.data) + offset, sizeof vertex);
    }
    return vertex;
}

VertexOutput testVertex(const VertexInput& input)
{
    const TestVertex vertex = readVertex(input);
    VertexOutput output;
    // Positions are taken as clip space already, with z 0 and w 1.
    output.position = {vertex.x, vertex.y, 0, 1};
    // Varyings 0 to 3 carry the color and varyings 4 and 5 the texture coordinates; the fragment
    // functions read them in that layout.
    output.varyings = {vertex.color[0], vertex.color[1], vertex.color[2],
                       vertex.color[3], vertex.u,        vertex.v};
    // The slot goes in the flat inputs rather than the varyings, and the fragment function reads
    // it back from there.
    output.flat = {vertex.slot, 0};
    return output;
}

FragmentOutput testSolid(const FragmentInput& input)
{
    return Color{input.varyings[0], input.varyings[1], input.varyings[2], input.varyings[3]};
}

FragmentOutput testTexture(const FragmentInput& input)
{
    return input.nearest.sample(input.textures[0], input.varyings[4], input.varyings[5]);
}

// Reads the 64-bit handle at index slot of argument buffer 0 and asks the resolver for its
// texture. A slot past the buffer's length leaves the handle at 0. A missing resolver or an
// unresolved handle answers std::nullopt instead of a color.
FragmentOutput testArgumentTexture(const FragmentInput& input)
{
    const unsigned slot = input.flat[0];
    const BufferView& arguments = input.buffers[0];
    uint64_t handle = 0;
    if ((size_t{slot} + 1) * sizeof handle <= arguments.length) {
        std::memcpy(&handle, static_cast<const uint8_t*>(arguments.data) + size_t{slot} * sizeof handle,
                    sizeof handle);
    }
    const TextureView* texture = input.resolver ? input.resolver->resolve(handle, slot) : nullptr;
    if (texture == nullptr) {
        return std::nullopt;
    }
    return input.nearest.sample(*texture, input.varyings[4], input.varyings[5]);
}

// Builds a fragment record with no vertex function and the given argument slot count.
FunctionRecord fragmentRecord(const char* name, FragmentFunction function, unsigned slots = 0)
{
    FunctionRecord record{name, FunctionKind::fragment, {}, std::move(function), slots};
    return record;
}

void registerTestLibrary()
{
    // call_once makes registration happen once per process, although every test's SetUp calls
    // this.
    static std::once_flag once;
    std::call_once(once, [] {
        registerDefaultLibrary(
            testBundleIdentifier(),
            {FunctionRecord{kVertexFunction, FunctionKind::vertex, testVertex, {}, 0, sizeof(TestVertex)},
             fragmentRecord(kSolidFunction, testSolid), fragmentRecord(kTextureFunction, testTexture),
             fragmentRecord(kArgumentFunction, testArgumentTexture, kDeclaredSlots)});
    });
}

} // namespace

std::string testBundleIdentifier()
{
    return NS::UTF8String(NS::Bundle::mainBundle()->bundleIdentifier());
}

std::vector<TestVertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> color,
                             uint32_t slot)
{
    // y1 gets texture v 0 and y0 gets v 1, so v grows as y falls.
    const TestVertex topLeft{x0, y1, color, 0, 0, slot};
    const TestVertex topRight{x1, y1, color, 1, 0, slot};
    const TestVertex bottomLeft{x0, y0, color, 0, 1, slot};
    const TestVertex bottomRight{x1, y0, color, 1, 1, slot};
    // Six vertices forming two triangles that share the top-right to bottom-left diagonal.
    return {topLeft, topRight, bottomLeft, topRight, bottomRight, bottomLeft};
}

void MetalTest::SetUp()
{
    registerTestLibrary();
    // The pool opened here is the first thing TearDown drains, before kept objects are released.
    fPool.emplace();
    // Each test gets its own device with the default configuration, not the system default device.
    fDevice = MetalTesting::makeDevice(MetalTesting::DeviceConfiguration{});
    fQueue = fDevice->newCommandQueue();
}

void MetalTest::TearDown()
{
    fPool.reset();
    // Reverse order releases the newest object first, for example a texture made from a buffer
    // before that buffer.
    for (auto object = fKept.rbegin(); object != fKept.rend(); ++object) {
        (*object)->release();
    }
    fQueue->release();
    fDevice->release();
    // Checked last, after every object has been released.
    for (const MetalTesting::Violation& violation : fValidation.unexpected()) {
        ADD_FAILURE() << "unexpected validation error " << violation.rule << ": " << violation.detail;
    }
}

MTL::Texture* MetalTest::newTexture(unsigned long width, unsigned long height, MTL::PixelFormat format,
                                    MTL::StorageMode mode, MTL::TextureUsage usage)
{
    MTL::TextureDescriptor* descriptor =
        MTL::TextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
    descriptor->setStorageMode(mode);
    descriptor->setUsage(usage);
    return keep(fDevice->newTextureWithDescriptor(descriptor));
}

MTL::Buffer* MetalTest::newBuffer(const void* bytes, unsigned long length, MTL::ResourceOptions options)
{
    // Null bytes asks for a buffer of length bytes with no initial contents; otherwise the given
    // bytes are copied in.
    return keep(bytes ? fDevice->newBufferWithBytes(bytes, length, options)
                      : fDevice->newBufferWithLength(length, options));
}

MTL::RenderPipelineState* MetalTest::newPipeline(const char* fragment, bool blending,
                                                 MTL::PixelFormat depthStencil)
{
    NS::Error error = nullptr;
    // Looks up the test library that SetUp registered, through the main bundle.
    MTL::Library* library = fDevice->newDefaultLibraryWithBundle(NS::Bundle::mainBundle(), &error);
    EXPECT_NE(library, nullptr);
    MTL::Function* vertex = library->newFunctionWithName(CFSTR("testVertex"));
    NS::String fragmentName = NS::createStringWithUTF8(fragment);
    MTL::Function* fragmentFunction = library->newFunctionWithName(fragmentName);
    CFRelease(fragmentName);
    MTL::RenderPipelineDescriptor* descriptor = MTL::RenderPipelineDescriptor::alloc()->init();
    descriptor->setVertexFunction(vertex);
    descriptor->setFragmentFunction(fragmentFunction);
    MTL::RenderPipelineColorAttachmentDescriptor* color = descriptor->colorAttachments()->object(0);
    color->setPixelFormat(MTL::PixelFormatBGRA8Unorm);
    color->setBlendingEnabled(blending);
    // Source times one plus destination times one minus source alpha; these factors matter only
    // when blending is true.
    color->setSourceRGBBlendFactor(MTL::BlendFactorOne);
    color->setSourceAlphaBlendFactor(MTL::BlendFactorOne);
    color->setDestinationRGBBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    color->setDestinationAlphaBlendFactor(MTL::BlendFactorOneMinusSourceAlpha);
    // The same format is set for both attachments, so one depth-stencil texture can serve as both.
    descriptor->setDepthAttachmentPixelFormat(depthStencil);
    descriptor->setStencilAttachmentPixelFormat(depthStencil);
    MTL::RenderPipelineState* state = fDevice->newRenderPipelineStateWithDescriptor(descriptor, &error);
    // Only the error object is released here; a failed creation shows only as a null return.
    if (error) {
        CFRelease(error);
    }
    descriptor->release();
    fragmentFunction->release();
    vertex->release();
    library->release();
    return keep(state);
}

MTL::DepthStencilState* MetalTest::newStencilState(MTL::CompareFunction compare, MTL::StencilOperation pass)
{
    MTL::StencilDescriptor* face = MTL::StencilDescriptor::alloc()->init();
    face->setStencilCompareFunction(compare);
    face->setDepthStencilPassOperation(pass);
    MTL::DepthStencilDescriptor* descriptor = MTL::DepthStencilDescriptor::alloc()->init();
    // One descriptor serves both faces, so winding does not change the stencil test.
    descriptor->setFrontFaceStencil(face);
    descriptor->setBackFaceStencil(face);
    MTL::DepthStencilState* state = fDevice->newDepthStencilStateWithDescriptor(descriptor);
    descriptor->release();
    face->release();
    return keep(state);
}

MTL::RenderPassDescriptor* MetalTest::passOver(MTL::Texture* color, MTL::LoadAction load,
                                               MTL::Texture* depthStencil)
{
    // The load action applies to the color attachment and to the depth-stencil attachment alike.
    return MetalTesting::passOver(color, load, depthStencil, load);
}

void MetalTest::drawVertices(MTL::RenderCommandEncoder* encoder, const std::vector<TestVertex>& vertices)
{
    // Each draw gets its own kept buffer, released at TearDown, so it lives at least until
    // TearDown.
    MTL::Buffer* buffer = newBuffer(vertices.data(), vertices.size() * sizeof(TestVertex));
    encoder->setVertexBuffer(buffer, 0, 0);
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
}

void MetalTest::commitAndWait(MTL::CommandBuffer* buffer)
{
    // Held by a shared pointer so that the handler owns the flag too: if the wait times out and
    // this method returns, a later completion still writes to live memory.
    auto done = std::make_shared<std::atomic<bool>>(false);
    buffer->addCompletedHandler([done](MTL::CommandBuffer*) { done->store(true); });
    buffer->commit();
    // An ASSERT in a void helper returns only from the helper; the calling test goes on unless it
    // checks for fatal failures itself.
    ASSERT_TRUE(DarwinTesting::eventually([&] { return done->load(); }));
}

} // namespace MetalFixtures
