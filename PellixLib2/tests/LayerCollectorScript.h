#pragma once

// Call sequences on the layer collector, written as scripts over fake layers and filters, with the
// checks that judge what finalize hands out. The collector tests and the collector's fuzz target
// share them: every test row is also a seed of the fuzz corpus.
//
// A script is text. Its first character is the maximum number of textures per pass (a digit; any
// other byte b gives b % 10). Then, spaces aside:
//   A-Z     addLayer with the layer of that name; a digit 1-9 right after it names the layer's texture
//           (layers naming the same digit share it; without a digit the layer has none). Each distinct
//           token (A, A1, A2, ...) is its own layer.
//   [ | ]   beginStencilPush, endStencilPush, popStencil
//   {X <X   pushFilter over layer X's rectangle, with X drawing the result, filtering the contents
//           ({) or what lies beneath (<); each push has a filter of its own
//   }       popFilter
//   /       closeCurrentRenderPass
// Any other byte stands for one of these calls, so that every input is a script.
//
// Passes are described as "c<stencil op>/<ID>[layers]" and "f<filter op>/<ID>:<filter layer>[layers]",
// each layer as "<name>:<slot>", e.g. "c0/1[X:1024] f2/0:F[F:0]".

#include "UI/GPUImageFilterMac.h"
#include "UI/Metal/LayerCollector.h"
#include "UI/Metal/MetalRenderLayer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CollectorScript {

// A filter the collector only carries along.
class FakeFilter : public Pellix::GPU::ImageFilter
{
public:
    FakeFilter();
};

// A layer with a fixed name, rectangle and display texture (or none). Its triangles carry the slot
// and alpha they are asked for.
class FakeLayer : public Pellix::MetalRenderLayer
{
public:
    FakeLayer(std::string name, std::shared_ptr<Pellix::GPU::Texture> texture, const Pellix::Rect& rect);

    std::shared_ptr<Pellix::GPU::Texture> getDisplayTexture() const override { return fTexture; }
    bool isBackedByTexture() override { return fTexture != nullptr; }
    Pellix::Rect getRect() override { return fRect; }
    // Two triangles for each rectangle.
    Pellix::LayerCollector::Triangles getVertices(const std::vector<Pellix::Rect>& rects,
                                                  unsigned long textureIndex, double alpha) override;
    void updateBackingProperties(MTL::Device*, double, CGColorSpaceRef, bool) override {}
    bool isDirty(const Pellix::Region&) override { return false; }
    void drawLayer(const Pellix::Region&) override {}
    bool isOpaque() override { return false; }
    std::string getDebugName() const override { return fName; }

private:
    std::string fName;
    std::shared_ptr<Pellix::GPU::Texture> fTexture;
    Pellix::Rect fRect;
};

struct Call
{
    enum Kind
    {
        AddLayer,
        BeginStencilPush,
        EndStencilPush,
        PopStencil,
        PushFilter,
        PopFilter,
        ClosePass
    };

    Kind kind = ClosePass;
    // AddLayer: the layer's token; PushFilter: the letter of the layer that draws the result.
    std::string layer;
    bool filterContents = true;
};

struct Script
{
    unsigned long maximum = 0;
    std::vector<Call> calls;
};

Script parse(std::string_view text);
Script parse(const uint8_t* data, size_t size);

// Whether the script follows the calling protocol: scopes nest strictly and are all closed, a stencil
// scope holds only mask layers (and pass closes) before its endStencilPush, and every popFilter and
// popStencil closes a scope of its own kind.
bool isBalanced(const Script& script);

// The fakes of one script and what its calls were: runs the calls on a collector of the script's
// maximum and judges the passes it finalizes.
class ScriptRun
{
public:
    explicit ScriptRun(const Script& script);

    const Pellix::LayerCollector::RenderPasses& passes() const { return fPasses; }

    // The passes in the notation above; a filter that is not the one of its scope's layer shows as
    // "?".
    std::string describe() const;
    // What makes the passes ill-formed, whatever the script: ops out of range, empty or misfilled
    // passes, vertices whose slot is not their layer's, slots outside the budget or shared by two
    // textures of a pass, more textures in a pass than the maximum. Empty when well formed.
    std::vector<std::string> formFaults() const;
    // For a balanced script: every layer added comes out once, every mask layer once in a push and
    // once in a pop pass with the pops in push order, every filter scope gives its marker passes;
    // every pass carries the stencil level of the scopes around it and lies between the marker
    // passes of each of them; the content is drawn in reverse visiting order. Empty when it holds.
    std::vector<std::string> scopeFaults() const;

private:
    struct Scope
    {
        bool stencil = true;
        bool filterContents = true;
        // The stencil level the scope opens (stencil) or sits at (filter).
        unsigned long level = 0;
        // The scopes around it, outermost first.
        std::vector<int> enclosing;
        Pellix::Rect rect;
        std::string layer;
    };

    struct Added
    {
        std::string layer;
        // The scopes around the call, outermost first.
        std::vector<int> enclosing;
        // The stencil scope whose mask the layer belongs to, or -1 for content.
        int maskOf = -1;
    };

    std::shared_ptr<FakeLayer> layer(const std::string& token);
    void perform(Pellix::LayerCollector& collector, const Call& call, std::vector<int>& open,
                 bool& collectingMask);
    // The added call a layer of a pass came from, or -1 for a filter's result.
    static int callOf(const Pellix::LayerCollector::LayerData& data);
    void checkPass(const Pellix::LayerCollector::RenderPass& pass, const std::string& where,
                   std::vector<std::string>& faults) const;

    unsigned long fMaximum;
    std::map<std::string, std::shared_ptr<FakeLayer>> fLayers;
    std::map<char, std::shared_ptr<Pellix::GPU::Texture>> fTextures;
    // Kept for the whole run, so that no two scopes' filters share an address.
    std::vector<std::shared_ptr<FakeFilter>> fFilters;
    std::map<const Pellix::GPU::ImageFilter*, int> fFilterScopes;
    std::vector<Scope> fScopes;
    std::vector<Added> fAdded;
    Pellix::LayerCollector::RenderPasses fPasses;
};

} // namespace CollectorScript
