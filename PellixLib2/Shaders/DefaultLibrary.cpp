// Publishes the framework's shader functions as the default library of its bundle when the
// framework is loaded, as a compiled library inside the bundle would be found there.

#include "ShaderFunctions.h"

namespace Pellix::Shaders {
namespace {

std::vector<MetalPlatform::FunctionRecord> allFunctions()
{
    std::vector<MetalPlatform::FunctionRecord> functions;
    for (auto group : {vertexFunctions, colorFunctions, stencilFunctions, blurFunctions}) {
        for (MetalPlatform::FunctionRecord& function : group()) {
            functions.push_back(std::move(function));
        }
    }
    return functions;
}

[[maybe_unused]] const bool kRegistered = [] {
    MetalPlatform::registerDefaultLibrary("com.vork.PellixLib2Mac", allFunctions());
    return true;
}();

} // namespace
} // namespace Pellix::Shaders
