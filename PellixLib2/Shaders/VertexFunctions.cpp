// The vertex functions: from root-view points to the render target's clip space.
//
// Bindings of both: vertex bytes 1, the viewport size in device pixels (two unsigned 32-bit);
// vertex bytes 2, the backing scale (32-bit float); vertex bytes 3, the render target's offset in
// points (two 32-bit floats). A point p lands on pixel (p + offset) × scale, and pixel (x, y) on
// clip (2x / width − 1, 1 − 2y / height): row 0 of the target is its top row.

#include "ShaderFunctions.h"
#include "ShaderInputs.h"
#include "UI/Metal/BlurVertex.h"

#include <cmath>

namespace Pellix::Shaders {
namespace {

using MetalPlatform::FunctionRecord;
using MetalPlatform::VertexInput;
using MetalPlatform::VertexOutput;

std::array<float, 4> clipPosition(PerfVertex::Float2 point, const VertexInput& input)
{
    const auto viewport = boundElement<ViewportSize>(input.buffers, 1);
    const auto scale = boundElement<float>(input.buffers, 2);
    const auto offset = boundElement<PerfVertex::Float2>(input.buffers, 3);
    const float x = (point.x + offset.x) * scale;
    const float y = (point.y + offset.y) * scale;
    return {2.0f * x / static_cast<float>(viewport.width) - 1.0f,
            1.0f - 2.0f * y / static_cast<float>(viewport.height), 0.0f, 1.0f};
}

// Rotates by the vertex's angle about its rotation centre, as rotating the context's CTM by that
// angle does in the view's flipped coordinates (y down: a positive angle turns clockwise on
// screen), then scales about the scale centre. The neutral angle 0 and scale 1.0 leave the position
// untouched, bit for bit.
PerfVertex::Float2 transformedPosition(const PerfVertex& vertex)
{
    PerfVertex::Float2 point = vertex.position;
    if (vertex.rotation != 0.0f) {
        const float cosine = std::cos(vertex.rotation);
        const float sine = std::sin(vertex.rotation);
        const float dx = point.x - vertex.rotationCenter.x;
        const float dy = point.y - vertex.rotationCenter.y;
        point = {vertex.rotationCenter.x + (dx * cosine - dy * sine),
                 vertex.rotationCenter.y + (dx * sine + dy * cosine)};
    }
    if (vertex.scale != 1.0f) {
        point = {vertex.scaleCenter.x + (point.x - vertex.scaleCenter.x) * vertex.scale,
                 vertex.scaleCenter.y + (point.y - vertex.scaleCenter.y) * vertex.scale};
    }
    return point;
}

// "vertexShader": the PerfVertex records of vertex buffer 0. Hands on the texture coordinate, the
// vertex alpha and the (premultiplied) colour, and the texture index as a flat value.
VertexOutput vertexShader(const VertexInput& input)
{
    const auto vertex = boundElement<PerfVertex>(input.buffers, 0, input.vertexId);
    VertexOutput output;
    output.position = clipPosition(transformedPosition(vertex), input);
    output.varyings[kTextureU] = vertex.textureCoordinate.x;
    output.varyings[kTextureV] = vertex.textureCoordinate.y;
    output.varyings[kVertexAlpha] = vertex.alpha;
    output.varyings[kColorRed] = vertex.color.red;
    output.varyings[kColorGreen] = vertex.color.green;
    output.varyings[kColorBlue] = vertex.color.blue;
    output.varyings[kColorAlpha] = vertex.color.alpha;
    output.flat[kFlatTextureIndex] = vertex.textureIndex;
    return output;
}

// "blurVertexShader": the blur's records of vertex bytes 0, positions in points within the filtered
// area (they carry no rotation or scale). Hands on the texture coordinate and that position.
VertexOutput blurVertexShader(const VertexInput& input)
{
    const auto vertex = boundElement<BlurVertex>(input.buffers, 0, input.vertexId);
    VertexOutput output;
    output.position = clipPosition(vertex.vertex.position, input);
    output.varyings[kBlurU] = vertex.vertex.textureCoordinate.x;
    output.varyings[kBlurV] = vertex.vertex.textureCoordinate.y;
    output.varyings[kAreaX] = vertex.vertex.position.x;
    output.varyings[kAreaY] = vertex.vertex.position.y;
    return output;
}

} // namespace

std::vector<FunctionRecord> vertexFunctions()
{
    return {vertexRecord("vertexShader", vertexShader, sizeof(PerfVertex)),
            vertexRecord("blurVertexShader", blurVertexShader, sizeof(BlurVertex))};
}

} // namespace Pellix::Shaders
