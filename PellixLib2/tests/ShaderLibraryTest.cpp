// The framework's shader library, found through its bundle and drawn through the pipeline states of
// the Metal utilities on software devices: the vertex records, the twelve functions, the argument
// slots of each tier, the stencil fillers, the vertex transform, colour interpolation against
// pixman, the same bytes on every tier and memory kind, the blur kernel, and the golden scenes.

#include "BlurKernel.h"
#include "MetalDrawing.h"

#include "UI/Metal/BlurVertex.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSString.h>
#include <GoldenImages/Golden.h>
#include <GoldenImages/PngFile.h>
#include <Metal/platform/Shading.h>

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

namespace ShaderLibraryTests {

using namespace MetalDrawing;
using Bytes = std::vector<uint8_t>;
using BlurKernel::randomPixels;

// Identifier of the framework bundle whose compiled shader library the platform registers; the
// vertex-shader table looks its library up by it.
constexpr const char* kBundle = "com.vork.PellixLib2Mac";
// Opaque white, used for the stencil rectangles, whose colour the fillers never write.
constexpr Color kWhite{1, 1, 1, 1};

using ShaderLibraryTest = ValidatedMetalTest;

// A device configuration that differs from the default only in its family list; handing it to
// Renderer picks the tier under test.
MetalTesting::DeviceConfiguration withFamilies(std::vector<long> families)
{
    MetalTesting::DeviceConfiguration configuration;
    configuration.families = std::move(families);
    return configuration;
}

using Pixel = std::array<uint8_t, 4>;

// Appends the four bytes in the order given, so callers spell pixels as blue, green, red, alpha.
void append(Bytes& pixels, const Pixel& bgra)
{
    pixels.insert(pixels.end(), bgra.begin(), bgra.end());
}

// Width × height pixels of one BGRA colour.
Bytes filled(size_t width, size_t height, const Pixel& bgra)
{
    Bytes pixels;
    for (size_t index = 0; index < width * height; ++index) {
        append(pixels, bgra);
    }
    return pixels;
}

// Squares of `side` pixels, alternately light and dark, from a light one at the top left.
Bytes checkerboard(size_t width, size_t height, size_t side, const Pixel& light, const Pixel& dark)
{
    Bytes pixels;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            // With side 8, pixel (9, 0) lies in square (1, 0); the sum is odd, so it is dark. With
            // side 1 the colours alternate pixel by pixel.
            append(pixels, (x / side + y / side) % 2 == 0 ? light : dark);
        }
    }
    return pixels;
}

TEST_F(ShaderLibraryTest, RecordsFillAVertexBufferAndStoreTheirColourPremultiplied)
{
    // 65536 / n is 819 only for n = 80, so this pins PerfVertex at 80 bytes and the buffer at
    // exactly 819 records.
    static_assert(65'536 / sizeof(PerfVertex) == 819);
    Renderer renderer;
    MTL::RenderPipelineState* state = MetalUtils::demandViewRenderingPipelineState(renderer.device());
    MTL::Buffer* buffer =
        renderer.keep(renderer.device()->newBufferWithLength(65'536, MTL::ResourceStorageModeShared));
    // Red 1, green 0.5, blue 0 at alpha 0.5, as a layer stores it.
    const std::vector<PerfVertex> square = rect(0, 0, 4, 4, colorVertex(0, 0, {0.5f, 0.25f, 0, 0.5f}));
    auto* records = static_cast<PerfVertex*>(buffer->contents());
    // Every record is filled by repeating the square's vertices over and over.
    for (size_t index = 0; index < 819; ++index) {
        records[index] = square[index % square.size()];
    }
    MTL::Texture* target = renderer.target(4, 4);
    const std::array<uint32_t, 2> viewport{4, 4};
    const float scale = 1;
    const std::array<float, 2> offset{0, 0};
    MTL::RenderCommandEncoder* encoder = renderer.begin(target);
    encoder->setRenderPipelineState(state);
    encoder->setViewport({0, 0, 4, 4, -1, 1});
    encoder->setVertexBuffer(buffer, 0, 0);
    // Slot 1 carries the viewport size in pixels, slot 2 the scale and slot 3 the offset, the
    // layout the vertex shader reads.
    encoder->setVertexBytes(viewport.data(), sizeof viewport, 1);
    encoder->setVertexBytes(&scale, sizeof scale, 2);
    encoder->setVertexBytes(offset.data(), sizeof offset, 3);
    // Vertices 813 to 818 end on the last of the 819 records, so validation reports nothing.
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 813, 6);
    EXPECT_EQ(fValidation.expect("vertexBufferBounds"), 0u);
    // Starting at 814, the sixth vertex is record 819, one past the buffer, and validation reports
    // one out-of-bounds read.
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 814, 6);
    EXPECT_EQ(fValidation.expect("vertexBufferBounds"), 1u);
    renderer.finish(encoder);

    // Premultiplied red 0.5 and green 0.25 at alpha 0.5 become BGRA bytes 0, 64, 128, 128 (0.25 ×
    // 255 = 63.75 and 0.5 × 255 = 127.5, rounded).
    EXPECT_EQ(MetalTesting::readColor(target), filled(4, 4, {0, 64, 128, 128}));
}

TEST_F(ShaderLibraryTest, BundleLibraryHoldsTheTwelveFunctions)
{
    struct Row
    {
        const char* name;
        MTL::FunctionType type;
        // True for exactly the tier-suffixed texturing and stencil-filling functions, the ones
        // that take an argument buffer at index 0.
        bool readsArguments;
    };
    const std::vector<Row> rows{
        {"vertexShader", MTL::FunctionTypeVertex, false},
        {"multiTextureShader_GPUFamilyApple6", MTL::FunctionTypeFragment, true},
        {"multiTextureShader_GPUFamilyApple5", MTL::FunctionTypeFragment, true},
        {"multiTextureShader_GPUFamilyApple1", MTL::FunctionTypeFragment, true},
        {"blitFragmentShader", MTL::FunctionTypeFragment, false},
        {"stencilFiller_GPUFamilyApple6", MTL::FunctionTypeFragment, true},
        {"stencilFiller_GPUFamilyApple5", MTL::FunctionTypeFragment, true},
        {"stencilFiller_GPUFamilyApple1", MTL::FunctionTypeFragment, true},
        {"simpleStencilFiller", MTL::FunctionTypeFragment, false},
        {"colorFragmentShader", MTL::FunctionTypeFragment, false},
        {"blurVertexShader", MTL::FunctionTypeVertex, false},
        {"blurFragmentShader", MTL::FunctionTypeFragment, false},
    };
    NS::Bundle* bundle = NS::Bundle::bundleWithIdentifier(CFSTR("com.vork.PellixLib2Mac"));
    ASSERT_NE(bundle, nullptr);
    Renderer renderer;
    Cocoa::scoped_objc<MTL::Library> library(renderer.device()->newDefaultLibraryWithBundle(bundle, nullptr));
    ASSERT_TRUE(library);
    // The registry must hold as many functions as there are rows, so the library carries nothing
    // beyond these twelve.
    EXPECT_EQ(MetalPlatform::registeredDefaultLibrary(kBundle)->size(), rows.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The created string is owned here and released once the lookup is done.
        NS::String name = NS::createStringWithUTF8(row.name);
        Cocoa::scoped_objc<MTL::Function> function(library->newFunctionWithName(name));
        CFRelease(name);
        ASSERT_TRUE(function);
        EXPECT_EQ(function->functionType(), row.type);
        // A function with no argument buffer at index 0 yields no encoder.
        Cocoa::scoped_objc<MTL::ArgumentEncoder> arguments(function->newArgumentEncoderWithBufferIndex(0));
        EXPECT_EQ(static_cast<bool>(arguments), row.readsArguments);
        if (arguments) {
            // Each tiered function's argument buffer encodes to 8 × 1024 bytes.
            EXPECT_EQ(arguments->encodedLength(), 8u * 1024);
        }
    }
    // A name outside the table finds nothing.
    EXPECT_FALSE(Cocoa::scoped_objc<MTL::Function>(library->newFunctionWithName(CFSTR("fragmentShader"))));
}

// Families that select a tier, that tier's largest texture slot, and the slot index past it that
// the shader must report.
struct SlotRow
{
    std::vector<long> families;
    unsigned long largest;
    unsigned long past;
};

// Each tier's texturing function draws its largest slot, reports the one past it and draws the
// vertex colour, times the vertex alpha, at 1024.
TEST_F(ShaderLibraryTest, EachTierDrawsItsLargestSlotAndReportsTheNext)
{
    // The tiers top out at slots 30, 95 and 1023. On the last tier the next index is 1025, not
    // 1024, because 1024 draws the vertex colour rather than a texture.
    const std::vector<SlotRow> rows{{{1001}, 30, 31}, {{1005}, 95, 96}, {{2002}, 1023, 1025}};
    size_t reported = 0;
    for (const SlotRow& row : rows) {
        SCOPED_TRACE(row.largest);
        Renderer renderer(withFamilies(row.families));
        MTL::RenderPipelineState* state = MetalUtils::demandViewRenderingPipelineState(renderer.device());
        MTL::Texture* red = renderer.texture(2, 2, filled(2, 2, {0, 0, 255, 255}));
        MTL::Texture* target = renderer.target(6, 2);
        MTL::RenderCommandEncoder* encoder = renderer.begin(target);
        std::map<unsigned long, MTL::Texture*> slots{{row.largest, red}};
        // When the past slot fits, it is bound to the same red texture. Its transparent result
        // then shows the tier's limit rather than a missing binding.
        if (row.past < 1024) {
            slots.emplace(row.past, red);
        }
        renderer.bindTextures(encoder, slots);
        // Three 2 × 2 quads side by side: the largest slot, the slot past it, and the vertex
        // colour.
        std::vector<PerfVertex> vertices =
            rect(0, 0, 2, 2, textureVertex(static_cast<uint32_t>(row.largest)));
        const std::vector<PerfVertex> past = rect(2, 0, 4, 2, textureVertex(static_cast<uint32_t>(row.past)));
        const std::vector<PerfVertex> colour = rect(4, 0, 6, 2, colorVertex(0, 0, {0, 1, 0, 1}, 0.5f));
        vertices.insert(vertices.end(), past.begin(), past.end());
        vertices.insert(vertices.end(), colour.begin(), colour.end());
        renderer.draw(encoder, state, vertices);
        renderer.finish(encoder);

        // The validation count builds up across the test, so each row adds exactly one
        // argument-slot report.
        EXPECT_EQ(fValidation.expect("argumentSlot"), ++reported);
        const Bytes pixels = MetalTesting::readColor(target);
        for (size_t x = 0; x < 6; ++x) {
            // Red from the largest slot, transparent black for the slot past it, and green at
            // vertex alpha 0.5, which gives 128 in both green and alpha.
            const Pixel expected =
                x < 2 ? Pixel{0, 0, 255, 255} : (x < 4 ? Pixel{0, 0, 0, 0} : Pixel{0, 128, 0, 128});
            EXPECT_EQ(Bytes(pixels.begin() + x * 4, pixels.begin() + x * 4 + 4),
                      Bytes(expected.begin(), expected.end()))
                << "x " << x;
        }
    }
}

using PipelineDemand = MTL::RenderPipelineState* (*)(MTL::Device*);

// A label, the families that pick a tier, and the function that builds the pipeline under test.
struct FillerRow
{
    const char* name;
    std::vector<long> families;
    PipelineDemand demand;
};

// A white rectangle pushed into the stencil rises the stencil under it and leaves every colour byte
// as it was.
TEST_F(ShaderLibraryTest, StencilFillersLeaveTheColourUntouched)
{
    // Stencil edit on three tiers, plus two other fillers on the last of them.
    const std::vector<FillerRow> rows{
        {"stencil edit, Apple1", {1001}, MetalUtils::demandStencilEditPipelineState},
        {"stencil edit, Apple5", {1005}, MetalUtils::demandStencilEditPipelineState},
        {"stencil edit, Apple6", {2002}, MetalUtils::demandStencilEditPipelineState},
        {"alpha bitmap", {2002}, MetalUtils::demandAlphaBitmapStencilFillPipelineState},
        {"geometry", {2002}, MetalUtils::demandGeometryStencilFillPipelineState},
    };
    for (const FillerRow& row : rows) {
        SCOPED_TRACE(row.name);
        Renderer renderer(withFamilies(row.families));
        const Bytes pattern = randomPixels(8, 8, 7);
        MTL::Texture* target = renderer.texture(8, 8, pattern);
        MTL::Texture* stencil = renderer.target(8, 8, MTL::PixelFormatDepth32Float_Stencil8);
        // The colour target keeps its random pattern, loaded rather than cleared, while the
        // stencil is cleared to 0.
        MTL::RenderCommandEncoder* encoder =
            renderer.begin(target, stencil, MTL::LoadActionLoad, MTL::LoadActionClear);
        encoder->setDepthStencilState(MetalUtils::demandStencilPushState(renderer.device()));
        // With the push state and reference 0, each covered pixel's stencil rises to 1.
        encoder->setStencilReferenceValue(0);
        renderer.draw(encoder, row.demand(renderer.device()), rect(2, 2, 6, 5, colorVertex(0, 0, kWhite)));
        renderer.finish(encoder);

        EXPECT_EQ(MetalTesting::readColor(target), pattern);
        const Bytes levels = MetalTesting::readStencil(stencil);
        for (size_t y = 0; y < 8; ++y) {
            for (size_t x = 0; x < 8; ++x) {
                // The rect spans x 2 to 6 and y 2 to 5, half-open, so 4 × 3 pixels reach level 1.
                EXPECT_EQ(levels[y * 8 + x], x >= 2 && x < 6 && y >= 2 && y < 5 ? 1 : 0) << x << ", " << y;
            }
        }
    }
}

TEST_F(ShaderLibraryTest, TexturedFillerKeepsExactlyTheMasksVisiblePixels)
{
    Renderer renderer;
    Bytes mask = randomPixels(8, 8, 11);
    // Zeroes all four bytes of every third pixel (0, 3, 6 and so on) by stepping 12 bytes from the
    // alpha at byte 3.
    for (size_t index = 3; index < mask.size(); index += 12) {
        mask[index - 3] = mask[index - 2] = mask[index - 1] = mask[index] = 0;
    }
    // Gives pixel 1 the smallest nonzero alpha, which must still count as visible.
    mask[7] = 1;
    MTL::Texture* maskTexture = renderer.texture(8, 8, mask);
    MTL::Texture* target = renderer.target(8, 8);
    MTL::Texture* stencil = renderer.target(8, 8, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::RenderCommandEncoder* encoder = renderer.begin(target, stencil);
    // Slot 1 is the one textureVertex(1) samples.
    renderer.bindTextures(encoder, {{1, maskTexture}});
    encoder->setDepthStencilState(MetalUtils::demandStencilPushState(renderer.device()));
    renderer.draw(encoder, MetalUtils::demandStencilEditPipelineState(renderer.device()),
                  rect(0, 0, 8, 8, textureVertex(1)));
    renderer.finish(encoder);

    const Bytes levels = MetalTesting::readStencil(stencil);
    for (size_t pixel = 0; pixel < 64; ++pixel) {
        // Level 1 exactly where the mask's alpha byte is nonzero, so random alphas that happen to
        // be zero are covered too.
        EXPECT_EQ(levels[pixel], mask[pixel * 4 + 3] != 0 ? 1 : 0) << "pixel " << pixel;
    }
    // The filler writes no colour, so the target reads back as all zero bytes.
    EXPECT_EQ(MetalTesting::readColor(target), Bytes(64 * 4, 0));
}

// A vertex, the scale and offset bound to slots 2 and 3, and the clip-space x and y expected from
// the shader.
struct VertexRow
{
    const char* name;
    PerfVertex vertex;
    float scale;
    std::array<float, 2> offset;
    std::array<float, 2> clip;
};

PerfVertex at(float x, float y)
{
    PerfVertex vertex;
    vertex.position = {x, y};
    return vertex;
}

// The vertex rotated and scaled by the vertex shader.
PerfVertex transformed(PerfVertex vertex, float rotation, PerfVertex::Float2 rotationCenter, float scale,
                       PerfVertex::Float2 scaleCenter)
{
    vertex.rotation = rotation;
    vertex.rotationCenter = rotationCenter;
    vertex.scale = scale;
    vertex.scaleCenter = scaleCenter;
    return vertex;
}

// On a 200 × 100 pixel viewport: pixel (x, y) is clip (x / 100 − 1, 1 − y / 50).
TEST(ShaderLibraryVertexTest, VertexShaderTable)
{
    const auto quarter = static_cast<float>(std::numbers::pi / 2);
    // Neutral: (50, 25) maps to (−0.5, 0.5), since rotation 0 and scale 1 make the centres
    // irrelevant. Offset (10, 5) moves it to (60, 30), giving (−0.4, 0.4). Scale 2 gives (100,
    // 50), clip (0, 0). A quarter turn about (40, 25) carries a point 10 pixels right of the
    // centre to (40, 35), giving (−0.6, 0.3). Half size about (100, 50) gives (75, 37.5), giving
    // (−0.25, 0.25).
    const std::vector<VertexRow> rows{
        {"neutral", transformed(at(50, 25), 0, {7, 9}, 1, {3, 4}), 1, {0, 0}, {-0.5f, 0.5f}},
        {"offset", transformed(at(50, 25), 0, {}, 1, {}), 1, {10, 5}, {-0.4f, 0.4f}},
        {"scale 2", transformed(at(50, 25), 0, {}, 1, {}), 2, {0, 0}, {0, 0}},
        {"a quarter turn about (40, 25)",
         transformed(at(50, 25), quarter, {40, 25}, 1, {}),
         1,
         {0, 0},
         {-0.6f, 0.3f}},
        {"half size about (100, 50)",
         transformed(at(50, 25), 0, {}, 0.5f, {100, 50}),
         1,
         {0, 0},
         {-0.25f, 0.25f}},
    };
    const auto library = MetalPlatform::registeredDefaultLibrary(kBundle);
    ASSERT_NE(library, nullptr);
    // Finds the vertex shader in the registered library so it can run without a device.
    const auto function = std::find_if(library->begin(), library->end(),
                                       [](const auto& record) { return record.name == "vertexShader"; });
    ASSERT_NE(function, library->end());
    const std::array<uint32_t, 2> viewport{200, 100};
    for (const VertexRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::array<MetalPlatform::BufferView, 4> buffers{{{&row.vertex, sizeof row.vertex},
                                                                {viewport.data(), sizeof viewport},
                                                                {&row.scale, sizeof row.scale},
                                                                {row.offset.data(), sizeof row.offset}}};
        // Runs the shader for vertex 0, with slots 0 to 3 in the order the renderer binds them:
        // vertices, viewport, scale, offset.
        const MetalPlatform::VertexOutput output = function->vertex({0, buffers});
        EXPECT_NEAR(output.position[0], row.clip[0], 1e-6);
        EXPECT_NEAR(output.position[1], row.clip[1], 1e-6);
        // Depth 0 and w 1 for every row.
        EXPECT_EQ(output.position[2], 0.0f);
        EXPECT_EQ(output.position[3], 1.0f);
    }
    // The neutral values leave a position bit for bit as it was.
    const PerfVertex odd = transformed(at(33.3f, 17.1f), 0, {5, 5}, 1, {9, 9});
    // On a 2 × 2 viewport the mapping is x − 1 and 1 − y. Exact equality shows that the neutral
    // rotation and scale add no rounding.
    const std::array<uint32_t, 2> unit{2, 2};
    const float one = 1;
    const std::array<float, 2> none{0, 0};
    const std::array<MetalPlatform::BufferView, 4> buffers{
        {{&odd, sizeof odd}, {unit.data(), sizeof unit}, {&one, sizeof one}, {none.data(), sizeof none}}};
    const MetalPlatform::VertexOutput output = function->vertex({0, buffers});
    EXPECT_EQ(output.position[0], 33.3f - 1.0f);
    EXPECT_EQ(output.position[1], 1.0f - 17.1f);
}

// An opaque vertical ramp over 256 rows against pixman's linear gradient between the same colours.
TEST_F(ShaderLibraryTest, ColourRampMatchesPixmansLinearGradient)
{
    constexpr int kWidth = 4;
    constexpr int kHeight = 256;
    const Color top{0.1f, 0.9f, 0.3f, 1};
    const Color bottom{0.95f, 0.2f, 0.6f, 1};
    Renderer renderer;
    MTL::Texture* target = renderer.target(kWidth, kHeight);
    std::vector<PerfVertex> ramp = rect(0, 0, kWidth, kHeight, colorVertex(0, 0, top));
    for (PerfVertex& vertex : ramp) {
        // Vertices on the bottom edge take the bottom colour, so the colour changes down the rows
        // and is constant across each row.
        if (vertex.position.y > 0) {
            vertex.color = {bottom[0], bottom[1], bottom[2], bottom[3]};
        }
    }
    MTL::RenderCommandEncoder* encoder = renderer.begin(target);
    renderer.draw(encoder, MetalUtils::demandPrimitiveRenderingPipelineState(renderer.device()), ramp);
    renderer.finish(encoder);

    // Converts a 0..1 channel to pixman's 16-bit colour range.
    const auto channel = [](float value) { return static_cast<uint16_t>(std::lround(value * 65535.0)); };
    const pixman_point_fixed_t start{0, 0};
    // The gradient spans the same 256 rows, in pixman's fixed point, from top to bottom.
    const pixman_point_fixed_t end{0, pixman_int_to_fixed(kHeight)};
    const pixman_gradient_stop_t stops[2] = {
        {0, {channel(top[0]), channel(top[1]), channel(top[2]), 0xFFFF}},
        {pixman_fixed_1, {channel(bottom[0]), channel(bottom[1]), channel(bottom[2]), 0xFFFF}}};
    pixman_image_t* gradient = pixman_image_create_linear_gradient(&start, &end, stops, 2);
    std::vector<uint32_t> expected(kWidth * kHeight);
    pixman_image_t* peer =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, expected.data(), kWidth * 4);
    // SRC writes the gradient over the whole array without blending.
    pixman_image_composite32(PIXMAN_OP_SRC, gradient, nullptr, peer, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(peer);
    pixman_image_unref(gradient);

    const Bytes pixels = MetalTesting::readColor(target);
    for (size_t pixel = 0; pixel < expected.size(); ++pixel) {
        for (int byte = 0; byte < 4; ++byte) {
            // In a8r8g8b8 the low byte is blue, so shifting by 8 × byte walks blue, green, red and
            // alpha, the target's byte order.
            const int want = static_cast<int>((expected[pixel] >> (8 * byte)) & 0xFF);
            ASSERT_LE(std::abs(pixels[pixel * 4 + byte] - want), 1)
                << "row " << pixel / kWidth << " byte " << byte;
        }
    }
}

// Translucent textured quads over a colour quad, one rotated, through the texturing pipeline.
Bytes texturedScene(const MetalTesting::DeviceConfiguration& configuration)
{
    // Builds a fresh renderer on the given configuration each call, so the configuration is the
    // only thing that varies.
    Renderer renderer(configuration);
    MTL::Texture* first = renderer.texture(8, 8, randomPixels(8, 8, 3));
    MTL::Texture* second = renderer.texture(5, 7, randomPixels(5, 7, 4));
    MTL::Texture* target = renderer.target(24, 24);
    MTL::RenderCommandEncoder* encoder = renderer.begin(target);
    renderer.bindTextures(encoder, {{1, first}, {2, second}});
    std::vector<PerfVertex> vertices = rect(0, 0, 24, 24, colorVertex(0, 0, {0.2f, 0.1f, 0.4f, 1}));
    // The second and third quads carry alpha 0.7 and 0.8. The third is also rotated by 0.4 and
    // scaled by 1.2, both about (9, 17).
    for (const auto& quad :
         {rect(2, 2, 10, 10, textureVertex(1)), rect(6, 4, 20, 17, textureVertex(2, 0.7f)),
          rect(4, 12, 14, 22, transformed(textureVertex(1, 0.8f), 0.4f, {9, 17}, 1.2f, {9, 17}))}) {
        vertices.insert(vertices.end(), quad.begin(), quad.end());
    }
    renderer.draw(encoder, MetalUtils::demandViewRenderingPipelineState(renderer.device()), vertices);
    renderer.finish(encoder);
    return MetalTesting::readColor(target);
}

TEST_F(ShaderLibraryTest, SameBytesOnEveryTierAndMemoryKind)
{
    MetalTesting::DeviceConfiguration unified = withFamilies({1006});
    unified.unifiedMemory = true;
    MetalTesting::DeviceConfiguration sharedOnly = withFamilies({2001});
    sharedOnly.managedStorage = false;
    const Bytes reference = texturedScene(withFamilies({1001}));
    // An all-zero reference would make the comparisons below meaningless.
    EXPECT_NE(reference, Bytes(reference.size(), 0));
    for (const MetalTesting::DeviceConfiguration& configuration :
         {withFamilies({1005}), withFamilies({2002}), unified, sharedOnly}) {
        EXPECT_EQ(texturedScene(configuration), reference)
            << ::testing::PrintToString(configuration.families);
    }
}

// The three fragment inputs bound to slots 1 to 3. They default to zero, so a braced list can set
// only the step.
struct BlurInputs
{
    std::array<float, 2> step{0, 0};
    std::array<float, 2> feather{0, 0};
    std::array<float, 2> inset{0, 0};
};

// One blur pass over the whole source at scale 1, bound as the Gaussian blur binds it.
Bytes blurred(Renderer& renderer, MTL::Texture* source, const BlurInputs& inputs)
{
    const auto width = static_cast<float>(source->width());
    const auto height = static_cast<float>(source->height());
    MTL::Texture* target = renderer.target(source->width(), source->height());
    std::array<BlurVertex, 6> vertices{};
    // Two triangles whose corners are fractions of the source, used both as positions scaled to
    // pixels and directly as texture coordinates.
    const std::array<std::array<float, 2>, 6> corners{{{1, 1}, {0, 1}, {0, 0}, {1, 1}, {0, 0}, {1, 0}}};
    for (size_t index = 0; index < vertices.size(); ++index) {
        PerfVertex& vertex = vertices[index].vertex;
        vertex.position = {corners[index][0] * width, corners[index][1] * height};
        vertex.textureCoordinate = {corners[index][0], corners[index][1]};
        vertex.alpha = 1;
        vertices[index].areaSize = {width, height};
    }
    const std::array<uint32_t, 2> pixels{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const float scale = 1;
    const std::array<float, 2> zero{0, 0};
    const std::array<float, 2> area{width, height};
    MTL::RenderCommandEncoder* encoder = renderer.begin(target);
    // The vertex slots 1 to 3 follow the view pipeline's layout. The fragment stage reads the
    // source at texture 0, then the three inputs and the area size from buffer slots 1 to 4.
    encoder->setRenderPipelineState(MetalUtils::demandGaussianBlurPipelineState(renderer.device()));
    encoder->setViewport({0, 0, width, height, -1, 1});
    encoder->setVertexBytes(vertices.data(), sizeof vertices, 0);
    encoder->setVertexBytes(pixels.data(), sizeof pixels, 1);
    encoder->setVertexBytes(&scale, sizeof scale, 2);
    encoder->setVertexBytes(zero.data(), sizeof zero, 3);
    encoder->setFragmentTexture(source, 0);
    encoder->setFragmentBytes(inputs.step.data(), sizeof inputs.step, 1);
    encoder->setFragmentBytes(inputs.feather.data(), sizeof inputs.feather, 2);
    encoder->setFragmentBytes(inputs.inset.data(), sizeof inputs.inset, 3);
    encoder->setFragmentBytes(area.data(), sizeof area, 4);
    encoder->drawPrimitives(MTL::PrimitiveTypeTriangle, 0, vertices.size());
    renderer.finish(encoder);
    return MetalTesting::readColor(target);
}

// A step of length 0, and one too short for its kernel's spread in single precision, return the
// source.
TEST_F(ShaderLibraryTest, BlurOfStepZeroIsTheSource)
{
    Renderer renderer;
    const Bytes source = randomPixels(9, 6, 5);
    MTL::Texture* texture = renderer.texture(9, 6, source);
    for (const std::array<float, 2>& step : {std::array<float, 2>{0, 0}, std::array<float, 2>{1e-20f, 0}}) {
        // Both steps must reproduce every source byte exactly.
        EXPECT_EQ(blurred(renderer, texture, {step}), source) << step[0];
    }
}

TEST_F(ShaderLibraryTest, BlurSpreadsAWhitePixelIntoTheKernel)
{
    constexpr size_t kWidth = 21;
    Bytes source = filled(kWidth, 3, {0, 0, 0, 255});
    // Row 1, column 10 of the 21 × 3 image.
    const size_t centre = kWidth + kWidth / 2;
    // Sets blue, green and red of that pixel to 255 with alpha already 255: one white pixel on
    // opaque black.
    std::fill_n(source.begin() + static_cast<long>(centre * 4), 3, 255);
    Renderer renderer;
    const Bytes result = blurred(renderer, renderer.texture(kWidth, 3, source), {{3, 0}});

    const std::vector<double> weights = BlurKernel::weights(3);
    for (size_t x = 0; x < kWidth; ++x) {
        const int offset = static_cast<int>(x) - static_cast<int>(kWidth / 2);
        // Within three pixels of the centre, the expected value is 255 times the kernel weight at
        // index offset + 3; beyond that it is 0.
        const double weight = std::abs(offset) <= 3 ? weights[static_cast<size_t>(offset + 3)] : 0;
        const size_t mirror = kWidth - 1 - x;
        for (size_t channel = 0; channel < 3; ++channel) {
            const int value = result[(kWidth + x) * 4 + channel];
            EXPECT_LE(std::abs(value - 255 * weight), 1) << "x " << x;
            // The spread must be exactly mirror-symmetric about the centre, and a step along x
            // leaves rows 0 and 2 black.
            EXPECT_EQ(value, result[(kWidth + mirror) * 4 + channel]) << "x " << x;
            EXPECT_EQ(result[x * 4 + channel], 0);
        }
        // Alpha stays 255 because every source alpha is 255.
        EXPECT_EQ(result[(kWidth + x) * 4 + 3], 255);
    }
}

TEST_F(ShaderLibraryTest, BlurMatchesADoublePrecisionConvolution)
{
    constexpr int kWidth = 24;
    constexpr int kHeight = 16;
    const Bytes source = randomPixels(kWidth, kHeight, 9);
    Renderer renderer;
    MTL::Texture* texture = renderer.texture(kWidth, kHeight, source);
    for (const std::array<float, 2>& step : {std::array<float, 2>{2.5f, 0}, std::array<float, 2>{0, 1.7f}}) {
        const double length = std::max(step[0], step[1]);
        const std::vector<double> weights = BlurKernel::weights(length);
        // Half the kernel's length, rounded down: seven weights reach three pixels each side.
        const int reach = static_cast<int>(weights.size() / 2);
        const Bytes result = blurred(renderer, texture, {step});
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int channel = 0; channel < 4; ++channel) {
                    double sum = 0;
                    for (int k = -reach; k <= reach; ++k) {
                        // Samples past an edge repeat the edge pixel, and only the axis with a
                        // nonzero step moves.
                        const int sx = step[0] > 0 ? std::clamp(x + k, 0, kWidth - 1) : x;
                        const int sy = step[1] > 0 ? std::clamp(y + k, 0, kHeight - 1) : y;
                        sum += weights[static_cast<size_t>(k + reach)] *
                               source[(sy * kWidth + sx) * 4 + channel];
                    }
                    // Each channel must lie within 1 of the double-precision sum.
                    ASSERT_LE(std::abs(result[(y * kWidth + x) * 4 + channel] - sum), 1.0)
                        << "step " << step[0] << ", " << step[1] << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Within the inset the source shows unblurred; past it, with no feather, the blur is whole.
TEST_F(ShaderLibraryTest, BlurEffectInsetKeepsTheEdgeUnblurred)
{
    constexpr int kWidth = 16;
    const Bytes source = randomPixels(kWidth, 2, 13);
    Renderer renderer;
    MTL::Texture* texture = renderer.texture(kWidth, 2, source);
    const Bytes whole = blurred(renderer, texture, {{2, 0}});
    // An inset of 3 along x, with no feather.
    const Bytes inset = blurred(renderer, texture, {{2, 0}, {0, 0}, {3, 0}});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Columns 0 to 2 and 13 to 15 must show the source byte for byte; the columns between
            // must match the full blur.
            const Bytes& expected = x < 3 || x >= kWidth - 3 ? source : whole;
            const auto at = static_cast<long>((y * kWidth + x) * 4);
            EXPECT_EQ(Bytes(inset.begin() + at, inset.begin() + at + 4),
                      Bytes(expected.begin() + at, expected.begin() + at + 4))
                << x << ", " << y;
        }
    }
}

// Leaves the scene in the build folder and compares it with its golden.
void expectGolden(const std::string& scene, size_t width, size_t height, const Bytes& pixels)
{
    const GoldenImages::PixelsView view{width, height, width * 4, pixels.data()};
    std::filesystem::create_directories(SCENE_FOLDER);
    // The PNG is written before the comparison, so a failing scene still leaves its image to
    // inspect.
    EXPECT_TRUE(GoldenImages::writePng(std::filesystem::path(SCENE_FOLDER) / (scene + ".png"), view));
    EXPECT_TRUE(GoldenImages::matchesGolden(GOLDEN_FOLDER, scene, 1, view));
}

// A colour gradient, checkered textures composited with alpha, a rotated and scaled quad, and a
// stencil clip: a pushed rectangle, a texture drawn through it, and the pop.
TEST_F(ShaderLibraryTest, CompositedSceneMatchesItsGolden)
{
    constexpr size_t kSize = 64;
    Renderer renderer;
    // Side 1: the two colours alternate every pixel.
    const Bytes checker = checkerboard(8, 8, 1, {240, 200, 40, 255}, {60, 20, 120, 255});
    MTL::Texture* tiles = renderer.texture(8, 8, checker);
    MTL::Texture* target = renderer.target(kSize, kSize);
    MTL::Texture* stencil = renderer.target(kSize, kSize, MTL::PixelFormatDepth32Float_Stencil8);
    MTL::Device* device = renderer.device();
    MTL::RenderCommandEncoder* encoder = renderer.begin(target, stencil);
    renderer.bindTextures(encoder, {{1, tiles}});

    std::vector<PerfVertex> background = rect(0, 0, kSize, kSize, colorVertex(0, 0, {0.1f, 0.1f, 0.15f, 1}));
    for (PerfVertex& vertex : background) {
        // Vertices on the right edge take the second colour, so the background shades from left to
        // right.
        if (vertex.position.x > 0) {
            vertex.color = {0.2f, 0.35f, 0.5f, 1};
        }
    }
    renderer.draw(encoder, MetalUtils::demandPrimitiveRenderingPipelineStateWithStencil(device), background);
    std::vector<PerfVertex> quads = rect(4, 4, 28, 28, textureVertex(1));
    for (const auto& quad :
         {rect(18, 10, 42, 34, textureVertex(1, 0.6f)),
          rect(36, 36, 56, 56, transformed(textureVertex(1), 0.5f, {46, 46}, 0.8f, {46, 46}))}) {
        quads.insert(quads.end(), quad.begin(), quad.end());
    }
    renderer.draw(encoder, MetalUtils::demandViewRenderingPipelineStateWithStencil(device), quads);

    // The push state with reference 0 raises the stencil to 1 under the rectangle.
    encoder->setDepthStencilState(MetalUtils::demandStencilPushState(device));
    encoder->setStencilReferenceValue(0);
    renderer.draw(encoder, MetalUtils::demandStencilEditPipelineState(device),
                  rect(6, 40, 26, 60, colorVertex(0, 0, kWhite)));
    // The use-stencil state with reference 1 confines the next textured quad to the pushed
    // rectangle.
    encoder->setDepthStencilState(MetalUtils::demandUseStencilState(device));
    encoder->setStencilReferenceValue(1);
    renderer.draw(encoder, MetalUtils::demandViewRenderingPipelineStateWithStencil(device),
                  rect(0, 32, 32, 64, textureVertex(1, 0.9f)));
    // Popping with the same rectangle returns its stencil to 0.
    encoder->setDepthStencilState(MetalUtils::demandStencilPopState(device));
    renderer.draw(encoder, MetalUtils::demandStencilEditPipelineState(device),
                  rect(6, 40, 26, 60, colorVertex(0, 0, kWhite)));
    renderer.finish(encoder);

    // Every level back at 0 shows that the pop undid the push exactly.
    EXPECT_EQ(MetalTesting::readStencil(stencil), Bytes(kSize * kSize, 0));
    expectGolden("shader-composited", kSize, kSize, MetalTesting::readColor(target));
}

// A checkerboard blurred along x and then along y, as the Gaussian blur's two passes do.
TEST_F(ShaderLibraryTest, BlurredSceneMatchesItsGolden)
{
    constexpr size_t kSize = 48;
    // 48 pixels in squares of 8 give 6 × 6 squares.
    const Bytes checker = checkerboard(kSize, kSize, 8, {230, 230, 230, 255}, {90, 30, 10, 255});
    Renderer renderer;
    const Bytes across = blurred(renderer, renderer.texture(kSize, kSize, checker), {{4, 0}});
    // The second pass blurs the first pass's bytes along y, uploaded as a new texture.
    const Bytes both = blurred(renderer, renderer.texture(kSize, kSize, across), {{0, 4}});
    expectGolden("shader-blurred", kSize, kSize, both);
}

} // namespace ShaderLibraryTests
