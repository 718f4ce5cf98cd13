#pragma once

// The vertex record of the compositor: every layer describes what it shows as triangles of these,
// and the shader library's vertex functions read them from vertex buffer 0. It is a GPU format, laid
// out as the shaders' float2/float4 vectors are (8- and 16-byte aligned): 80 bytes, little-endian.

#include <cstddef>
#include <cstdint>

struct PerfVertex
{
    struct alignas(8) Float2
    {
        float x = 0;
        float y = 0;
    };
    struct alignas(16) Float4
    {
        float red = 0;
        float green = 0;
        float blue = 0;
        float alpha = 0;
    };

    // Points in root-view coordinates (destination pixels for a texture copy).
    Float2 position;
    // The entry of the pass's argument buffer: 0 is the view's backing texture (or a copy's source),
    // kNoTexture a colour vertex.
    uint32_t textureIndex = 0;
    // Normalised to the texture's size.
    Float2 textureCoordinate;
    float alpha = 0;
    // Premultiplied by its alpha; all 0 for textured vertices.
    Float4 color;
    // Radians about the rotation centre; 0 is none.
    float rotation = 0;
    Float2 rotationCenter;
    // About the scale centre; 1.0 is none.
    float scale = 1.0f;
    Float2 scaleCenter;

    static constexpr uint32_t kNoTexture = 1024;
};

static_assert(sizeof(PerfVertex) == 80);
static_assert(offsetof(PerfVertex, position) == 0);
static_assert(offsetof(PerfVertex, textureIndex) == 8);
static_assert(offsetof(PerfVertex, textureCoordinate) == 16);
static_assert(offsetof(PerfVertex, alpha) == 24);
static_assert(offsetof(PerfVertex, color) == 32);
static_assert(offsetof(PerfVertex, rotation) == 48);
static_assert(offsetof(PerfVertex, rotationCenter) == 56);
static_assert(offsetof(PerfVertex, scale) == 64);
static_assert(offsetof(PerfVertex, scaleCenter) == 72);
