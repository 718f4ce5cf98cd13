#pragma once

// The framework's default shader library, by group of functions, and how a group describes its
// functions to the library.

#include <Metal/platform/Shading.h>

#include <string>
#include <vector>

namespace Pellix::Shaders {

// "vertexShader" and "blurVertexShader".
std::vector<MetalPlatform::FunctionRecord> vertexFunctions();
// The multi-texture variants, "blitFragmentShader" and "colorFragmentShader".
std::vector<MetalPlatform::FunctionRecord> colorFunctions();
// The stencil fillers.
std::vector<MetalPlatform::FunctionRecord> stencilFunctions();
// "blurFragmentShader".
std::vector<MetalPlatform::FunctionRecord> blurFunctions();

// A vertex function reading `stride` bytes per vertex from vertex buffer 0.
inline MetalPlatform::FunctionRecord vertexRecord(const std::string& name,
                                                  MetalPlatform::VertexFunction function, size_t stride)
{
    MetalPlatform::FunctionRecord record;
    record.name = name;
    record.kind = MetalPlatform::FunctionKind::vertex;
    record.vertex = std::move(function);
    record.vertexStride = stride;
    return record;
}

// A fragment function declaring `slots` texture slots in its argument buffer (0: it reads none).
inline MetalPlatform::FunctionRecord
fragmentRecord(const std::string& name, MetalPlatform::FragmentFunction function, unsigned slots = 0)
{
    MetalPlatform::FunctionRecord record;
    record.name = name;
    record.kind = MetalPlatform::FunctionKind::fragment;
    record.fragment = std::move(function);
    record.argumentTextureSlots = slots;
    return record;
}

// The variants of a fragment function for the three GPU tiers, "<name>_GPUFamilyApple6", "…5" and
// "…1": the same function declaring as many argument-buffer slots as a pass of its tier binds (the
// renderer binds at most 1024).
inline std::vector<MetalPlatform::FunctionRecord>
tierVariants(const std::string& name, const MetalPlatform::FragmentFunction& function)
{
    return {fragmentRecord(name + "_GPUFamilyApple6", function, 1024),
            fragmentRecord(name + "_GPUFamilyApple5", function, 96),
            fragmentRecord(name + "_GPUFamilyApple1", function, 31)};
}

} // namespace Pellix::Shaders
