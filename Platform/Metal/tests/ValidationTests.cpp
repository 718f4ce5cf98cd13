/*
 * Runs one parameterised test per entry of kRules, each naming a validation rule and a lambda that
 * breaks it once. The test runs the lambda on the fixture and checks three things. The fixture's
 * fValidation must answer 1 for that name. The process-wide violation count for the name must grow
 * by exactly one. A captured log record must contain "Metal validation: <name>:". ValidationRules
 * re-exports fixture helpers as public so the lambdas, which are not members, can call them.
 */
#include "MetalFixture.h"

#include <Darwin/LogRecord.h>
#include <DarwinTesting/LogCapture.h>
#include <Metal/platform/Presentation.h>

#include <functional>

namespace {

using MetalFixtures::quad;

// Declared ahead so Rule can hold a function taking ValidationRules by reference.
class ValidationRules;

struct Rule
{
    const char* name;
    std::function<void(ValidationRules&)> provoke;
};

class ValidationRules : public MetalFixtures::MetalTest, public ::testing::WithParamInterface<Rule>
{
public:
    using MetalTest::newPipeline;
    using MetalTest::newTexture;
    using MetalTest::passOver;

    // Each call makes a new command buffer from the fixture's queue.
    MTL::CommandBuffer* commands() { return fQueue->commandBuffer(); }
    // A render encoder over a fresh target, with the colour pipeline set.
    MTL::RenderCommandEncoder* renderEncoder(MTL::CommandBuffer* buffer)
    {
        MTL::RenderCommandEncoder* encoder =
            buffer->renderCommandEncoderWithDescriptor(passOver(newTexture(4, 4)));
        encoder->setRenderPipelineState(newPipeline(MetalFixtures::kSolidFunction, false));
        return encoder;
    }
    void draw(MTL::RenderCommandEncoder* encoder) { drawVertices(encoder, quad(-1, -1, 1, 1, {1, 1, 1, 1})); }
};

TEST_P(ValidationRules, ViolationIsLoggedAndCountedUnderItsRule)
{
    // The capture starts before the rule is broken so the log record of the violation is caught.
    DarwinTesting::LogCapture capture;
    // The count is read first and compared as a difference, since counts for a name can already be
    // above zero before this test runs.
    const uint64_t before = MetalTesting::violationCount(GetParam().name);
    GetParam().provoke(*this);
    EXPECT_EQ(fValidation.expect(GetParam().name), 1u);
    EXPECT_EQ(MetalTesting::violationCount(GetParam().name), before + 1);
    bool logged = false;
    for (const DarwinTesting::LogRecord& record : capture.records()) {
        // Any matching record suffices; the colon after the name keeps one rule name from matching
        // a longer name that begins with it.
        logged |=
            record.fText.find(std::string("Metal validation: ") + GetParam().name + ":") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

const Rule kRules[] = {
    {"pipelineFormats",
     [](ValidationRules& test) {
         // The pass gets a depth-stencil attachment besides its colour target, while the pipeline
         // set below is the same one renderEncoder pairs with a colour-only pass; drawing with it
         // breaks pipelineFormats.
         MTL::Texture* depthStencil = test.newTexture(4, 4, MTL::PixelFormatDepth32Float_Stencil8);
         MTL::CommandBuffer* buffer = test.commands();
         MTL::RenderCommandEncoder* encoder = buffer->renderCommandEncoderWithDescriptor(
             test.passOver(test.newTexture(4, 4), MTL::LoadActionClear, depthStencil));
         encoder->setRenderPipelineState(test.newPipeline(MetalFixtures::kSolidFunction, false));
         test.draw(encoder);
         encoder->endEncoding();
     }},
    {"usage",
     [](ValidationRules& test) {
         // A texture usable only for shader reads is then used as the pass's render target.
         MTL::Texture* sampledOnly = test.newTexture(4, 4, MTL::PixelFormatBGRA8Unorm,
                                                     MTL::StorageModePrivate, MTL::TextureUsageShaderRead);
         test.commands()->renderCommandEncoderWithDescriptor(test.passOver(sampledOnly))->endEncoding();
     }},
    {"framebufferOnly",
     [](ValidationRules& test) {
         MTL::Texture* drawable = test.newTexture(4, 4);
         // The texture is marked framebuffer-only and then bound as a fragment texture.
         MetalPlatform::setFramebufferOnly(drawable, true);
         MTL::RenderCommandEncoder* encoder = test.renderEncoder(test.commands());
         encoder->setFragmentTexture(drawable, 0);
         encoder->endEncoding();
     }},
    {"encoderOpen",
     [](ValidationRules& test) {
         MTL::CommandBuffer* buffer = test.commands();
         MTL::BlitCommandEncoder* first = buffer->blitCommandEncoder();
         // A second blit encoder asked for while the first is still open answers null.
         EXPECT_EQ(buffer->blitCommandEncoder(), nullptr);
         first->endEncoding();
     }},
    {"vertexBytesLength",
     [](ValidationRules& test) {
         MTL::RenderCommandEncoder* encoder = test.renderEncoder(test.commands());
         // A length of 4097 bytes is what breaks vertexBytesLength here.
         const std::vector<uint8_t> bytes(4097);
         encoder->setVertexBytes(bytes.data(), bytes.size(), 1);
         encoder->endEncoding();
     }},
    {"vertexBufferBounds",
     [](ValidationRules& test) {
         MTL::RenderCommandEncoder* encoder = test.renderEncoder(test.commands());
         const std::vector<MetalFixtures::TestVertex> vertices = quad(-1, -1, 1, 1, {1, 1, 1, 1});
         // The bound bytes hold one vertex fewer than the draw reads: if quad gives 6 vertices, 5
         // vertices' bytes are bound and drawPrimitives asks for 6.
         encoder->setVertexBytes(vertices.data(), (vertices.size() - 1) * sizeof vertices[0], 0);
         encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
         encoder->endEncoding();
     }},
    {"missingPipeline",
     [](ValidationRules& test) {
         // No pipeline state is set before the draw.
         MTL::RenderCommandEncoder* encoder =
             test.commands()->renderCommandEncoderWithDescriptor(test.passOver(test.newTexture(4, 4)));
         test.draw(encoder);
         encoder->endEncoding();
     }},
    {"encoderEnded",
     [](ValidationRules& test) {
         MTL::RenderCommandEncoder* encoder = test.renderEncoder(test.commands());
         encoder->endEncoding();
         // Setting state on an encoder after endEncoding breaks encoderEnded.
         encoder->setStencilReferenceValue(1);
     }},
    {"primitiveType",
     [](ValidationRules& test) {
         MTL::RenderCommandEncoder* encoder = test.renderEncoder(test.commands());
         // Drawing lines breaks primitiveType.
         encoder->drawPrimitives(MTL::PrimitiveTypeLine, 0, 2);
         encoder->endEncoding();
     }},
};

// Each instance is named after its rule, so a case reads as
// Table/ValidationRules.ViolationIsLoggedAndCountedUnderItsRule/usage.
INSTANTIATE_TEST_SUITE_P(Table, ValidationRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
