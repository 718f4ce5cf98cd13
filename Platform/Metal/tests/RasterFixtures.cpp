/*
 * Supplies the rasteriser tests' helpers. These are vertex and fragment functions wrapped as
 * FunctionRecords, blend and stencil presets, a quad builder, procedural textures, a Target that
 * owns colour, depth and stencil storage, and Mesh::draw. Mesh::draw binds a mesh's vertices as
 * buffer 0 and its viewport size as buffer 1. pixelVertexFunction reads them per vertexId and
 * turns pixels into clip space. Its varyings feed the fragment functions through fixed slots.
 * Target::pass and Mesh::draw both hold raw pointers into their owners' vectors, so the Target and
 * Mesh must outlive the execution of the pass.
 */
#include "RasterFixtures.h"

#include <cstring>

namespace RasterFixtures {

namespace {

template <typename T>
T read(const BufferView& view, size_t index)
{
    T value{};
    // Reads past the buffer return a value-initialised T instead. For example, with six vertices,
    // index 6 needs 7 × sizeof(T) bytes and gets a zero Vertex. memcpy avoids needing the data
    // aligned for T.
    if ((index + 1) * sizeof(T) <= view.length) {
        std::memcpy(&value, static_cast<const uint8_t*>(view.data) + index * sizeof(T), sizeof(T));
    }
    return value;
}

std::shared_ptr<const FunctionRecord> vertexRecord(const char* name, VertexFunction function)
{
    return std::make_shared<const FunctionRecord>(
        FunctionRecord{name, FunctionKind::vertex, std::move(function), {}, 0, 0});
}

std::shared_ptr<const FunctionRecord> fragmentRecord(const char* name, FragmentFunction function)
{
    return std::make_shared<const FunctionRecord>(
        FunctionRecord{name, FunctionKind::fragment, {}, std::move(function), 0, 0});
}

// Varying slots 0–3 hold colour, 4–5 hold u and v, and 6 holds alpha. The fragment functions below
// index these slots, so the layout and the functions must change together.
VertexOutput varyingsOf(const Vertex& vertex)
{
    VertexOutput out;
    for (size_t i = 0; i < 4; ++i) {
        out.varyings[i] = vertex.color[i];
    }
    out.varyings[4] = vertex.u;
    out.varyings[5] = vertex.v;
    out.varyings[6] = vertex.alpha;
    return out;
}

Color scaled(const Color& color, float alpha)
{
    // Multiplies alpha as well as colour, so the result stays premultiplied.
    return {color[0] * alpha, color[1] * alpha, color[2] * alpha, color[3] * alpha};
}

} // namespace

std::shared_ptr<const FunctionRecord> pixelVertexFunction()
{
    return vertexRecord("pixelVertex", [](const VertexInput& in) {
        const auto vertex = read<Vertex>(in.buffers[0], in.vertexId);
        const auto size = read<std::array<float, 2>>(in.buffers[1], 0);
        VertexOutput out = varyingsOf(vertex);
        // Pixels map to clip space with y flipped. With size 64, x = 16 maps to −0.5 and y = 0
        // maps to +1.
        out.position = {2.0f * vertex.x / size[0] - 1.0f, 1.0f - 2.0f * vertex.y / size[1], vertex.z, 1.0f};
        return out;
    });
}

std::shared_ptr<const FunctionRecord> clipVertexFunction()
{
    return vertexRecord("clipVertex", [](const VertexInput& in) {
        const auto vertex = read<Vertex>(in.buffers[0], in.vertexId);
        VertexOutput out = varyingsOf(vertex);
        // Keeps the vertex's own w, so tests control the perspective divide.
        out.position = {vertex.x, vertex.y, vertex.z, vertex.w};
        return out;
    });
}

std::shared_ptr<const FunctionRecord> colorFragmentFunction()
{
    return fragmentRecord("colorFragment", [](const FragmentInput& in) -> FragmentOutput {
        return scaled({in.varyings[0], in.varyings[1], in.varyings[2], in.varyings[3]}, in.varyings[6]);
    });
}

std::shared_ptr<const FunctionRecord> textureFragmentFunction()
{
    return fragmentRecord("textureFragment", [](const FragmentInput& in) -> FragmentOutput {
        // Samples bilinearly at (u, v) and scales by the vertex alpha, like colorFragment.
        return scaled(in.bilinear.sample(in.textures[0], in.varyings[4], in.varyings[5]), in.varyings[6]);
    });
}

std::shared_ptr<const FunctionRecord> nearestFragmentFunction()
{
    return fragmentRecord("nearestFragment", [](const FragmentInput& in) -> FragmentOutput {
        // Samples nearest and returns the sample unscaled.
        return in.nearest.sample(in.textures[0], in.varyings[4], in.varyings[5]);
    });
}

BlendValues overBlend()
{
    BlendValues blend;
    blend.enabled = true;
    blend.sourceRGBFactor = kOne;
    blend.sourceAlphaFactor = kOne;
    blend.destinationRGBFactor = kOneMinusSourceAlpha;
    blend.destinationAlphaFactor = kOneMinusSourceAlpha;
    return blend;
}

StencilFaceValues stencilFace(uint32_t compare, uint32_t operation)
{
    StencilFaceValues face;
    face.compare = compare;
    // One operation applies on stencil failure, depth failure and pass alike, so with kAlways it
    // runs for every fragment.
    face.stencilFailure = operation;
    face.depthFailure = operation;
    face.depthStencilPass = operation;
    return face;
}

std::vector<Vertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> color, float alpha,
                         std::array<float, 4> uv)
{
    // Vertex fields are x, y, z, w, colour, u, v and alpha. uv holds u0, v0, u1 and v1.
    const Vertex topLeft{x0, y0, 0, 1, color, uv[0], uv[1], alpha};
    const Vertex topRight{x1, y0, 0, 1, color, uv[2], uv[1], alpha};
    const Vertex bottomLeft{x0, y1, 0, 1, color, uv[0], uv[3], alpha};
    const Vertex bottomRight{x1, y1, 0, 1, color, uv[2], uv[3], alpha};
    // Both triangles, TL-TR-BL and TR-BR-BL, have the same winding.
    return {topLeft, topRight, bottomLeft, topRight, bottomRight, bottomLeft};
}

Target::Target(uint32_t colorWidth, uint32_t colorHeight, uint32_t depthWidth, uint32_t depthHeight,
               uint32_t stencilWidth, uint32_t stencilHeight)
    : fColorWidth(colorWidth), fColorHeight(colorHeight), fDepthWidth(depthWidth), fDepthHeight(depthHeight),
      fStencilWidth(stencilWidth), fStencilHeight(stencilHeight),
      fColor(size_t{colorWidth} * colorHeight * 4), fDepth(size_t{depthWidth} * depthHeight),
      fStencil(size_t{stencilWidth} * stencilHeight)
{}

RenderPass Target::pass()
{
    RenderPass pass;
    const auto attach = [](Plane& plane, uint8_t* data, uint32_t width, uint32_t height, size_t element) {
        // A plane of width 0 is left unattached, which is how a Target goes without depth or
        // stencil.
        if (width == 0) {
            return;
        }
        plane.data = data;
        plane.width = width;
        plane.height = height;
        // Rows are tightly packed. Loading and storing keep the target's earlier bytes and write
        // the results back.
        plane.bytesPerRow = width * element;
        plane.loadAction = LoadAction::load;
        plane.storeAction = StoreAction::store;
    };
    attach(pass.color, fColor.data(), fColorWidth, fColorHeight, 4);
    attach(pass.depth, reinterpret_cast<uint8_t*>(fDepth.data()), fDepthWidth, fDepthHeight, sizeof(float));
    attach(pass.stencil, fStencil.data(), fStencilWidth, fStencilHeight, 1);
    return pass;
}

Texture checkerTexture()
{
    Texture texture{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // 4×4 squares alternate. For example, (4, 0) gives 1 + 0 = 1, which is odd, so it
            // takes the first colour. In both colours every channel is at most alpha.
            const bool orange = (x / 4 + y / 4) % 2 == 1;
            const std::array<uint8_t, 4> bgra =
                orange ? std::array<uint8_t, 4>{0, 100, 200, 200} : std::array<uint8_t, 4>{128, 64, 32, 128};
            std::copy(bgra.begin(), bgra.end(), texture.bgra.begin() + (y * 16 + x) * 4);
        }
    }
    return texture;
}

Texture gradientTexture()
{
    Texture texture{24, 20, std::vector<uint8_t>(24 * 20 * 4)};
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 24; ++x) {
            // Blue is y × 12 (at most 228) and green is x × 10 (at most 230), so neither wraps a
            // byte.
            const std::array<uint8_t, 4> bgra{static_cast<uint8_t>(y * 12), static_cast<uint8_t>(x * 10), 128,
                                              255};
            std::copy(bgra.begin(), bgra.end(), texture.bgra.begin() + (y * 24 + x) * 4);
        }
    }
    return texture;
}

Texture randomTexture(std::mt19937& random, uint32_t width, uint32_t height, bool opaque)
{
    Texture texture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < texture.bgra.size(); i += 4) {
        const int alpha = opaque ? 255 : byte(random);
        for (size_t c = 0; c < 3; ++c) {
            // Each colour channel is drawn from 0 to alpha, so every texel stays premultiplied.
            texture.bgra[i + c] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, alpha)(random));
        }
        texture.bgra[i + 3] = static_cast<uint8_t>(alpha);
    }
    return texture;
}

Draw Mesh::draw(std::shared_ptr<const FunctionRecord> fragment) const
{
    Draw draw;
    draw.pipeline.vertexFunction = pixelVertexFunction();
    draw.pipeline.fragmentFunction = std::move(fragment);
    // The viewport covers the whole mesh size with depth 0 to 1. Buffer 1 must hold the two floats
    // pixelVertexFunction divides by.
    draw.viewport = {0, 0, viewportSize[0], viewportSize[1], 0, 1};
    draw.vertex.buffers[0] = {vertices.data(), vertices.size() * sizeof(Vertex)};
    draw.vertex.buffers[1] = {viewportSize.data(), sizeof viewportSize};
    draw.vertexCount = static_cast<uint32_t>(vertices.size());
    return draw;
}

} // namespace RasterFixtures
