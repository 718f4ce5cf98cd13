#pragma once

// Small shader functions and attachments for driving the rasteriser directly.
// Vertices are given in pixels; the vertex function maps them through the viewport size bound as
// vertex bytes at index 1. Varyings: 0-3 colour (premultiplied), 4-5 texture coordinates, 6 alpha.

#include "Raster/RenderPass.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace RasterFixtures {

using namespace MetalPlatform;
using namespace MetalPlatform::Raster;

struct Vertex
{
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;
    std::array<float, 4> color{1, 1, 1, 1};
    float u = 0;
    float v = 0;
    float alpha = 1;
};

// A pixel-space vertex function reading `Vertex` records at index 0 and the float2 viewport size at 1.
std::shared_ptr<const FunctionRecord> pixelVertexFunction();
// A vertex function taking positions as clip coordinates (x, y, z, w) unchanged.
std::shared_ptr<const FunctionRecord> clipVertexFunction();
// Returns the vertex colour × vertex alpha.
std::shared_ptr<const FunctionRecord> colorFragmentFunction();
// Samples fragment texture 0 bilinearly at (u, v) × vertex alpha.
std::shared_ptr<const FunctionRecord> textureFragmentFunction();
// Samples fragment texture 0 with the nearest sampler.
std::shared_ptr<const FunctionRecord> nearestFragmentFunction();

// Metal's blend factors, compare functions and stencil operations used by the tests.
inline constexpr uint32_t kZero = 0;
inline constexpr uint32_t kOne = 1;
inline constexpr uint32_t kSourceAlpha = 4;
inline constexpr uint32_t kOneMinusSourceAlpha = 5;
inline constexpr uint32_t kEqual = 2;
inline constexpr uint32_t kLessEqual = 3;
inline constexpr uint32_t kAlways = 7;
inline constexpr uint32_t kKeep = 0;
inline constexpr uint32_t kReplace = 2;
inline constexpr uint32_t kIncrementWrap = 6;
inline constexpr uint32_t kDecrementWrap = 7;

BlendValues overBlend();
// Stencil values: compare `compare`, all three operations `operation`.
StencilFaceValues stencilFace(uint32_t compare, uint32_t operation);

// Two triangles of the rectangle (x0, y0)-(x1, y1), with a colour, texture coordinates spanning
// (u0, v0)-(u1, v1), and an alpha.
std::vector<Vertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> color = {1, 1, 1, 1},
                         float alpha = 1, std::array<float, 4> uv = {0, 0, 1, 1});

// Attachments with their own memory.
class Target
{
public:
    // Planes of the given sizes; a zero width leaves the plane unattached.
    Target(uint32_t colorWidth, uint32_t colorHeight, uint32_t depthWidth = 0, uint32_t depthHeight = 0,
           uint32_t stencilWidth = 0, uint32_t stencilHeight = 0);

    // Every attached plane loaded as it is and stored.
    RenderPass pass();
    std::vector<uint8_t>& color() { return fColor; }
    std::vector<float>& depth() { return fDepth; }
    std::vector<uint8_t>& stencil() { return fStencil; }
    uint32_t width() const { return fColorWidth; }
    uint32_t height() const { return fColorHeight; }
    const uint8_t* pixel(uint32_t x, uint32_t y) const { return &fColor[(y * fColorWidth + x) * 4]; }
    uint8_t stencilAt(uint32_t x, uint32_t y) const { return fStencil[y * fStencilWidth + x]; }

private:
    uint32_t fColorWidth, fColorHeight, fDepthWidth, fDepthHeight, fStencilWidth, fStencilHeight;
    std::vector<uint8_t> fColor;
    std::vector<float> fDepth;
    std::vector<uint8_t> fStencil;
};

// A texture with its own bytes.
struct Texture
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;

    TextureView view() const { return {bgra.data(), width, height, size_t{width} * 4}; }
};

// Premultiplied checks of translucent orange and blue, 4 texels wide, 16 × 16.
Texture checkerTexture();
// An opaque gradient, green across and blue down, 24 × 20.
Texture gradientTexture();

// Random premultiplied BGRA pixels; alpha 255 when `opaque`.
Texture randomTexture(std::mt19937& random, uint32_t width, uint32_t height, bool opaque = false);

// Vertices in pixels of a viewport of the given size at (0, 0); the draws it makes read its memory,
// so it outlives the pass they are executed in.
struct Mesh
{
    std::vector<Vertex> vertices;
    std::array<float, 2> viewportSize{};

    Draw draw(std::shared_ptr<const FunctionRecord> fragment = colorFragmentFunction()) const;
};

} // namespace RasterFixtures
