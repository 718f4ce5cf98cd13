// Collector scripts: parsing, running on fakes, and the checks of what finalize hands out.

#include "LayerCollectorScript.h"

#include "UI/GPUTextureMac.h"
#include "UI/Metal/RenderPassLayerList.h"
#include "UI/PlatformViewBackingProperties.h"
#include "UI/Region.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace CollectorScript {

using Pellix::LayerCollector;
using Pellix::Rect;

namespace {

// An ImageFilter implementation whose every override does nothing and returns an empty value or
// null, so a FakeFilter can be built and carried through the collector without any GPU work.
class InertFilterImpl : public Pellix::GPU::ImageFilter::Impl
{
public:
    void setSize(const Pellix::Size&) override {}
    void updateBackingProperties(const Pellix::PlatformViewBackingProperties&) override {}
    Pellix::PlatformViewBackingProperties getBackingProperties() const override { return {}; }
    MTL::Texture*
    getIntermediateRenderTarget(std::vector<std::shared_ptr<Pellix::RenderTransaction>>&) override
    {
        return nullptr;
    }
    MTL::Texture* getDepthStencilBuffer() override { return nullptr; }
    void applyFilter(MTL::CommandBuffer*, unsigned long,
                     std::vector<std::shared_ptr<Pellix::RenderTransaction>>&) override
    {}
};

// Only the uppercase ASCII range counts as a layer letter; a lowercase byte is treated like any
// other byte by parse.
bool isLetter(uint8_t byte)
{
    return byte >= 'A' && byte <= 'Z';
}

// Compares all four fields with exact double equality, so a rectangle the collector hands back
// must be bit-for-bit the one it was given.
bool sameRect(const Rect& a, const Rect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.width == b.width && a.height == b.height;
}

// Each letter's layer has a rectangle of its own.
Rect rectOf(char letter)
{
    // The letter's offset from 'A' places the rectangle, e.g. 'C' gives index 2, origin (20, 10),
    // size 10 by 20; tokens sharing a first letter, such as "A" and "A1", get equal rectangles.
    const double index = letter - 'A';
    return Rect{{index * 10.0, index * 5.0}, 10.0, 20.0};
}

// Formats any streamable value through an ostringstream; used for ops, IDs, slots and counts in
// descriptions and fault messages.
template <typename T>
std::string text(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// The base filter owns an InertFilterImpl, so nothing it does touches Metal.
FakeFilter::FakeFilter() : ImageFilter(std::make_unique<InertFilterImpl>()) {}

FakeLayer::FakeLayer(std::string name, std::shared_ptr<Pellix::GPU::Texture> texture, const Rect& rect)
    : fName(std::move(name)), fTexture(std::move(texture)), fRect(rect)
{}

// Emits two triangles per rectangle, both sharing the bottom-right corner and split along the
// diagonal to the top-left. For a rectangle at (0, 0) of 10 by 20 this gives (10,20),(0,20),(0,0)
// and (10,20),(0,0),(10,20→10,0). checkPass relies on one rectangle yielding exactly two triangles
// with the requested alpha.
LayerCollector::Triangles FakeLayer::getVertices(const std::vector<Rect>& rects, unsigned long textureIndex,
                                                 double alpha)
{
    LayerCollector::Triangles triangles;
    for (const Rect& rect : rects) {
        // Each corner carries the requested slot and alpha, narrowed to the vertex's uint32_t and
        // float fields.
        const auto corner = [&](double x, double y) {
            PerfVertex vertex;
            vertex.position = {static_cast<float>(x), static_cast<float>(y)};
            vertex.textureIndex = static_cast<uint32_t>(textureIndex);
            vertex.alpha = static_cast<float>(alpha);
            return vertex;
        };
        const double left = rect.origin.x;
        const double top = rect.origin.y;
        const double right = left + rect.width;
        const double bottom = top + rect.height;
        triangles.push_back({corner(right, bottom), corner(left, bottom), corner(left, top)});
        triangles.push_back({corner(right, bottom), corner(left, top), corner(right, top)});
    }
    return triangles;
}

// Empty input yields maximum 0 and no calls. Every other byte sequence yields some script, because
// each byte maps to a call or is consumed as an argument.
Script parse(const uint8_t* data, size_t size)
{
    Script script;
    if (size == 0) {
        return script;
    }
    // A digit gives its own value; any other byte gives byte % 10, e.g. 'A' (65) gives 5.
    script.maximum = (data[0] >= '0' && data[0] <= '9') ? data[0] - '0' : data[0] % 10;
    size_t at = 1;
    // Reads the filter's layer letter from the next byte and always consumes it. At the end of
    // input the letter is "A". A byte that is not a letter maps to 'A' + byte % 26, e.g. 'a' (97)
    // gives 'T'.
    const auto letterAfter = [&]() -> std::string {
        if (at >= size) {
            return "A";
        }
        const uint8_t byte = data[at++];
        return std::string(1, static_cast<char>(isLetter(byte) ? byte : 'A' + byte % 26));
    };
    while (at < size) {
        const uint8_t byte = data[at++];
        switch (byte) {
        case ' ':
            break;
        case '[':
            script.calls.push_back({Call::BeginStencilPush, {}, true});
            break;
        case '|':
            script.calls.push_back({Call::EndStencilPush, {}, true});
            break;
        case ']':
            script.calls.push_back({Call::PopStencil, {}, true});
            break;
        case '{':
        case '<':
            script.calls.push_back({Call::PushFilter, letterAfter(), byte == '{'});
            break;
        case '}':
            script.calls.push_back({Call::PopFilter, {}, true});
            break;
        case '/':
            script.calls.push_back({Call::ClosePass, {}, true});
            break;
        default:
            if (isLetter(byte)) {
                std::string token(1, static_cast<char>(byte));
                // Only 1-9 attach a texture; a following '0' is left to be read as a call byte of
                // its own.
                if (at < size && data[at] >= '1' && data[at] <= '9') {
                    token += static_cast<char>(data[at++]);
                }
                script.calls.push_back({Call::AddLayer, token, true});
                break;
            }
            // Any other byte: a call chosen by its value, on one of eight layers and three textures.
            const char letter = static_cast<char>('A' + (byte / 11) % 8);
            switch (byte % 11) {
            case 0:
            case 1:
            case 2:
            case 3: {
                std::string token(1, letter);
                // Suffixes come only from byte % 4, so generated tokens name textures 1 to 3 or
                // none.
                if (byte % 4 != 0) {
                    token += static_cast<char>('0' + byte % 4);
                }
                script.calls.push_back({Call::AddLayer, token, true});
                break;
            }
            case 4:
                script.calls.push_back({Call::BeginStencilPush, {}, true});
                break;
            case 5:
                script.calls.push_back({Call::EndStencilPush, {}, true});
                break;
            case 6:
                script.calls.push_back({Call::PopStencil, {}, true});
                break;
            case 7:
            case 8:
                // A remainder of 7 filters the contents, like '{'; 8 filters what lies beneath,
                // like '<'.
                script.calls.push_back({Call::PushFilter, std::string(1, letter), byte % 11 == 7});
                break;
            case 9:
                script.calls.push_back({Call::PopFilter, {}, true});
                break;
            // Only a remainder of 10 reaches this case.
            default:
                script.calls.push_back({Call::ClosePass, {}, true});
                break;
            }
        }
    }
    return script;
}

Script parse(std::string_view text)
{
    // Reads the characters as raw bytes, so the text form and the fuzzer's byte form parse alike.
    return parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Runs a stack machine over the calls. For the calls of "[A|B]", '[' opens 'm', A is allowed, '|'
// turns it to 's', and ']' pops it, so the result is true. In "[{" the filter push meets an 'm'
// and the result is false.
bool isBalanced(const Script& script)
{
    // The open scopes, innermost last: 'm' a stencil scope collecting its mask, 's' one collecting its
    // content, 'f' a filter scope.
    std::string open;
    for (const Call& call : script.calls) {
        const char innermost = open.empty() ? ' ' : open.back();
        switch (call.kind) {
        case Call::AddLayer:
        case Call::ClosePass:
            break;
        case Call::BeginStencilPush:
            // A new stencil scope may open inside the content of another, or inside a filter, but
            // not while a mask is being collected.
            if (innermost == 'm') {
                return false;
            }
            open += 'm';
            break;
        case Call::EndStencilPush:
            if (innermost != 'm') {
                return false;
            }
            // Changes the scope's state in place, so the scope stays open until its PopStencil.
            open.back() = 's';
            break;
        case Call::PopStencil:
            if (innermost != 's') {
                return false;
            }
            open.pop_back();
            break;
        case Call::PushFilter:
            if (innermost == 'm') {
                return false;
            }
            open += 'f';
            break;
        case Call::PopFilter:
            if (innermost != 'f') {
                return false;
            }
            open.pop_back();
            break;
        }
    }
    // A scope left open at the end makes the script unbalanced.
    return open.empty();
}

// Runs every call in script order on one collector and then finalizes it once. `open` holds
// indices into fScopes, innermost last, and `collectingMask` is true between a beginStencilPush
// and the next end or pop. The collector gets the script's maximum as given, while the checks use
// fMaximum, which is at least 1.
ScriptRun::ScriptRun(const Script& script) : fMaximum(std::max(script.maximum, 1ul))
{
    LayerCollector collector(script.maximum);
    std::vector<int> open;
    bool collectingMask = false;
    for (const Call& call : script.calls) {
        perform(collector, call, open, collectingMask);
    }
    fPasses = collector.finalize();
}

// Caches one layer per token, so repeating a token re-adds the same object. Textures are cached by
// the digit character, so "A1" and "B1" share one texture, while a token without a digit gets a
// null texture and is untextured.
std::shared_ptr<FakeLayer> ScriptRun::layer(const std::string& token)
{
    std::shared_ptr<FakeLayer>& layer = fLayers[token];
    if (!layer) {
        std::shared_ptr<Pellix::GPU::Texture> texture;
        if (token.size() > 1) {
            std::shared_ptr<Pellix::GPU::Texture>& shared = fTextures[token[1]];
            if (!shared) {
                shared = std::make_shared<Pellix::GPU::Texture>(Pellix::PlatformViewBackingProperties{});
            }
            texture = shared;
        }
        layer = std::make_shared<FakeLayer>(token, texture, rectOf(token[0]));
    }
    return layer;
}

void ScriptRun::perform(LayerCollector& collector, const Call& call, std::vector<int>& open,
                        bool& collectingMask)
{
    // The innermost open scope of a kind, as the collector keeps one list for each.
    const auto innermost = [&](bool stencil) {
        return std::find_if(open.rbegin(), open.rend(),
                            [&](int scope) { return fScopes[scope].stencil == stencil; });
    };
    // Counts every open stencil scope, whether it is still collecting its mask or already
    // collecting its content.
    const auto stencilLevel = [&]() {
        return static_cast<unsigned long>(
            std::count_if(open.begin(), open.end(), [&](int scope) { return fScopes[scope].stencil; }));
    };
    switch (call.kind) {
    case Call::AddLayer: {
        const std::shared_ptr<FakeLayer> added = layer(call.layer);
        const auto mask = innermost(true);
        // Records a snapshot of the open scopes. The layer is tied to the innermost stencil scope
        // only while a mask is being collected; otherwise it is content and gets -1.
        fAdded.push_back({call.layer, open, collectingMask && mask != open.rend() ? *mask : -1});
        // One triangle that names its call; the collector is to overwrite the slot.
        PerfVertex vertex;
        vertex.textureIndex = 7;
        // Stores the 1-based number of this call, which callOf reads back and lowers by one, so
        // the checks can trace each drawn layer to its AddLayer call.
        vertex.rotationCenter.x = static_cast<float>(fAdded.size());
        collector.addLayer({{vertex, vertex, vertex}}, added, Pellix::Region(added->getRect()));
        break;
    }
    case Call::BeginStencilPush:
        // A stencil scope opens one level above the stencil scopes around it, e.g. level 2 inside
        // one open stencil scope.
        fScopes.push_back({true, true, stencilLevel() + 1, open, {}, {}});
        open.push_back(static_cast<int>(fScopes.size() - 1));
        collectingMask = true;
        collector.beginStencilPush();
        break;
    case Call::EndStencilPush:
        collectingMask = false;
        collector.endStencilPush();
        break;
    case Call::PopStencil: {
        const auto scope = innermost(true);
        if (scope != open.rend()) {
            // The base of std::next on a reverse iterator is the forward iterator to the same
            // element, so the innermost stencil scope itself is removed. The collector still
            // receives the call even if no such scope is open.
            open.erase(std::next(scope).base());
        }
        collectingMask = false;
        collector.popStencil();
        break;
    }
    case Call::PushFilter: {
        const std::shared_ptr<FakeLayer> drawer = layer(call.layer);
        // Each push gets a fresh filter kept in fFilters, so the filter address identifies this
        // scope through fFilterScopes.
        const std::shared_ptr<FakeFilter>& filter = fFilters.emplace_back(std::make_shared<FakeFilter>());
        // A filter scope sits at the current stencil level. Its rectangle and letter are kept so
        // describe can confirm that a filter pass carries this scope's rectangle.
        fScopes.push_back({false, call.filterContents, stencilLevel(), open, drawer->getRect(), call.layer});
        fFilterScopes[filter.get()] = static_cast<int>(fScopes.size() - 1);
        open.push_back(static_cast<int>(fScopes.size() - 1));
        collector.pushFilter(filter, drawer, drawer->getRect(), call.filterContents);
        break;
    }
    case Call::PopFilter: {
        const auto scope = innermost(false);
        if (scope != open.rend()) {
            open.erase(std::next(scope).base());
        }
        collector.popFilter();
        break;
    }
    case Call::ClosePass:
        collector.closeCurrentRenderPass();
        break;
    }
}

// Decodes the call number that perform stored in the first vertex; a layer with no vertices gives
// -1.
int ScriptRun::callOf(const LayerCollector::LayerData& data)
{
    if (data.vertices.empty()) {
        return -1;
    }
    return static_cast<int>(data.vertices.front().front().rotationCenter.x) - 1;
}

// Pointer lookup alone is not enough for the ':' part: the pass's filter rectangle must also equal
// the scope's, or the letter shows as "?". A layer entry with a null layer prints as "-".
std::string ScriptRun::describe() const
{
    std::string out;
    for (const LayerCollector::RenderPass& pass : fPasses) {
        if (!out.empty()) {
            out += ' ';
        }
        if (pass.isCompositePass()) {
            out += 'c' + text(pass.getStencilOp());
        } else {
            out += 'f' + text(pass.getFilterOp());
        }
        out += '/' + text(pass.getStencilPassID());
        if (!pass.isCompositePass()) {
            const auto scope = fFilterScopes.find(pass.getFilter().get());
            const bool known =
                scope != fFilterScopes.end() && sameRect(fScopes[scope->second].rect, pass.getFilterRect());
            out += ':' + (known ? fScopes[scope->second].layer : std::string("?"));
        }
        out += '[';
        bool first = true;
        for (const LayerCollector::LayerData& data : pass.getLayers()) {
            out += first ? "" : " ";
            out +=
                (data.layer ? data.layer->getDebugName() : std::string("-")) + ':' + text(data.textureSlot);
            first = false;
        }
        out += ']';
    }
    return out;
}

void ScriptRun::checkPass(const LayerCollector::RenderPass& pass, const std::string& where,
                          std::vector<std::string>& faults) const
{
    const auto fault = [&](const std::string& what) { faults.push_back(where + ": " + what); };
    // Every pass must map to some render op, whatever its kind.
    if (!Pellix::renderOpFor(pass)) {
        fault("no render op");
    }
    if (pass.isCompositePass()) {
        if (pass.getStencilOp() > LayerCollector::kStencilPop) {
            fault("stencil op " + text(pass.getStencilOp()));
        }
        if (pass.getStencilOp() != LayerCollector::kStencilContent && pass.getStencilPassID() == 0) {
            fault("mask pass outside a stencil level");
        }
        if (pass.getLayers().empty()) {
            fault("empty pass");
        }
        // A composite pass must leave all three filter fields at their empty values.
        if (pass.getFilterOp() != 0 || pass.getFilter() || !sameRect(pass.getFilterRect(), Rect{})) {
            fault("filter data on a composite pass");
        }
    } else {
        const uint32_t op = pass.getFilterOp();
        // Only the kFilterEnd pass draws the filter's result as a layer; the other filter passes
        // carry no layers.
        const size_t expectedLayers = op == LayerCollector::kFilterEnd ? 1 : 0;
        if (op < LayerCollector::kFilterBegin || op > LayerCollector::kFilterBeneath) {
            fault("filter op " + text(op));
        }
        if (pass.getStencilOp() != 0 || !pass.getFilter()) {
            fault("filter pass without its filter");
        }
        if (pass.getLayers().size() != expectedLayers) {
            fault(text(pass.getLayers().size()) + " layers");
        }
    }

    // The two maps check that, within one pass, slots and textures correspond one to one. emplace
    // keeps an existing entry, so if slot 1 is already bound to T1, a layer with T2 in slot 1 is
    // caught. If T is already at slot 1 and appears again in slot 2, only the slot entry is new,
    // so newSlot != newTexture flags it.
    std::map<const Pellix::GPU::Texture*, unsigned long> slotOfTexture;
    std::map<unsigned long, const Pellix::GPU::Texture*> textureOfSlot;
    for (const LayerCollector::LayerData& data : pass.getLayers()) {
        if (!data.layer || !data.region) {
            fault("layer or region missing");
            continue;
        }
        for (const auto& triangle : data.vertices) {
            for (const PerfVertex& vertex : triangle) {
                if (vertex.textureIndex != data.textureSlot) {
                    fault("vertex slot " + text(vertex.textureIndex) + " in a layer of slot " +
                          text(data.textureSlot));
                }
            }
        }
        if (!pass.isCompositePass()) {
            // The result is drawn as FakeLayer::getVertices does for one rectangle at full alpha:
            // two triangles whose first vertex has alpha 1.
            const bool resultVertices =
                data.vertices.size() == 2 && data.vertices.front().front().alpha == 1.0f;
            if (data.textureSlot != 0 || !resultVertices ||
                !sameRect(data.region->GetBoundingBox(), pass.getFilterRect())) {
                fault("filter result not drawn from slot 0 over the filter's rectangle");
            }
            continue;
        }
        if (!sameRect(data.region->GetBoundingBox(), data.layer->getRect())) {
            fault("region not the one collected");
        }
        if (!data.layer->isBackedByTexture()) {
            // A layer without a texture must carry the collector's no-texture slot, not a numbered
            // one.
            if (data.textureSlot != LayerCollector::kNoTextureSlot) {
                fault("untextured layer in slot " + text(data.textureSlot));
            }
            continue;
        }
        const Pellix::GPU::Texture* texture = data.layer->getDisplayTexture().get();
        // Textured layers use slots from 1 up to the budget; slot 0 belongs to filter results.
        if (data.textureSlot < 1 || data.textureSlot > fMaximum) {
            fault("slot " + text(data.textureSlot) + " outside the budget");
        }
        const auto [bySlot, newSlot] = textureOfSlot.emplace(data.textureSlot, texture);
        const auto [byTexture, newTexture] = slotOfTexture.emplace(texture, data.textureSlot);
        if (bySlot->second != texture || byTexture->second != data.textureSlot || newSlot != newTexture) {
            fault("slot " + text(data.textureSlot) + " not one texture's");
        }
    }
    // Counts the distinct textures in the pass against the budget.
    if (slotOfTexture.size() > fMaximum) {
        fault(text(slotOfTexture.size()) + " textures");
    }
}

std::vector<std::string> ScriptRun::formFaults() const
{
    std::vector<std::string> faults;
    size_t index = 0;
    for (const LayerCollector::RenderPass& pass : fPasses) {
        // Each fault is prefixed with the index of its pass in finalize's order.
        checkPass(pass, "pass " + text(index++), faults);
    }
    return faults;
}

// Walks the passes once, placing each under the scopes around it and the scope it marks. It
// tallies how often each call is drawn as content, push or pop, keeps each stencil scope's push
// and pop batches and each filter scope's op sequence, and checks every pass's stencil ID.
// Per-call, per-scope and ordering checks follow.
std::vector<std::string> ScriptRun::scopeFaults() const
{
    std::vector<std::string> faults;
    // Per pass: its place in drawing order, the scopes around what it draws, and the scope it marks
    // (begins or ends), if any.
    struct Placed
    {
        std::vector<int> enclosing;
        int marks = -1;
        bool begins = false;
    };
    std::vector<Placed> placed;
    std::vector<int> contentSeen(fAdded.size(), 0);
    std::vector<int> pushSeen(fAdded.size(), 0);
    std::vector<int> popSeen(fAdded.size(), 0);
    std::map<int, std::vector<std::vector<int>>> pushes;
    std::map<int, std::vector<std::vector<int>>> pops;
    std::map<int, std::vector<uint32_t>> filterOps;
    // Starts above every call number, so each content call must be strictly lower than the one
    // before. Adds 0, 1 and 2 as content must therefore come out as 2, 1, 0.
    int lastContent = static_cast<int>(fAdded.size());

    size_t index = 0;
    for (const LayerCollector::RenderPass& pass : fPasses) {
        const std::string where = "pass " + text(index++);
        const auto fault = [&](const std::string& what) { faults.push_back(where + ": " + what); };
        Placed place;
        unsigned long level = 0;
        if (!pass.isCompositePass()) {
            // A filter pass whose filter no scope pushed cannot be placed and is skipped entirely.
            const auto scope = fFilterScopes.find(pass.getFilter().get());
            if (scope == fFilterScopes.end()) {
                fault("unknown filter");
                continue;
            }
            // Every filter op except kFilterEnd counts as a beginning, so a beneath filter's
            // single pass only begins its scope.
            place = {fScopes[scope->second].enclosing, scope->second,
                     pass.getFilterOp() != LayerCollector::kFilterEnd};
            level = fScopes[scope->second].level;
            filterOps[scope->second].push_back(pass.getFilterOp());
        } else {
            std::vector<int> calls;
            for (const LayerCollector::LayerData& data : pass.getLayers()) {
                calls.push_back(callOf(data));
            }
            // If any layer of a composite pass cannot be traced to a call, the whole pass is
            // skipped.
            if (calls.empty() || std::any_of(calls.begin(), calls.end(), [&](int call) {
                    return call < 0 || call >= static_cast<int>(fAdded.size());
                })) {
                fault("layer of no call");
                continue;
            }
            const Added& first = fAdded[calls.front()];
            for (int call : calls) {
                // One pass may only draw layers added under the same open scopes and belonging to
                // the same mask (or none).
                if (fAdded[call].enclosing != first.enclosing || fAdded[call].maskOf != first.maskOf) {
                    fault("layers of different scopes in one pass");
                }
            }
            if (pass.getStencilOp() == LayerCollector::kStencilContent) {
                if (first.maskOf >= 0) {
                    fault("mask layer drawn as content");
                }
                place.enclosing = first.enclosing;
                // The expected ID of a content pass is the number of stencil scopes around its
                // layers; mask passes instead use their scope's own level.
                level = static_cast<unsigned long>(
                    std::count_if(first.enclosing.begin(), first.enclosing.end(),
                                  [&](int scope) { return fScopes[scope].stencil; }));
                for (int call : calls) {
                    ++contentSeen[call];
                    if (call >= lastContent) {
                        fault("content not in reverse visiting order");
                    }
                    lastContent = call;
                }
            } else {
                if (first.maskOf < 0) {
                    fault("content drawn as a mask");
                    continue;
                }
                const bool push = pass.getStencilOp() == LayerCollector::kStencilPush;
                place = {fScopes[first.maskOf].enclosing, first.maskOf, push};
                level = fScopes[first.maskOf].level;
                (push ? pushes : pops)[first.maskOf].push_back(calls);
                for (int call : calls) {
                    ++(push ? pushSeen : popSeen)[call];
                }
            }
        }
        if (pass.getStencilPassID() != level) {
            fault("stencil pass ID " + text(pass.getStencilPassID()) + ", level " + text(level));
        }
        placed.push_back(place);
    }

    for (size_t call = 0; call < fAdded.size(); ++call) {
        const bool mask = fAdded[call].maskOf >= 0;
        // A content call must be drawn once as content only. A mask call must appear once in a
        // push pass and once in a pop pass, never as content.
        if (contentSeen[call] != (mask ? 0 : 1) || pushSeen[call] != (mask ? 1 : 0) ||
            popSeen[call] != pushSeen[call]) {
            faults.push_back("call " + text(call) + " (" + fAdded[call].layer + ") drawn " +
                             text(contentSeen[call]) + " + " + text(pushSeen[call]) + " + " +
                             text(popSeen[call]) + " times");
        }
    }
    for (size_t scope = 0; scope < fScopes.size(); ++scope) {
        const int id = static_cast<int>(scope);
        if (fScopes[scope].stencil) {
            // operator[] yields empty lists for a scope with no passes, so a scope with neither
            // pushes nor pops passes this check.
            if (pushes[id] != pops[id]) {
                faults.push_back("scope " + text(scope) + ": pops not the pushes in their order");
            }
            continue;
        }
        // A contents filter must give exactly a begin then an end pass; a beneath filter gives
        // exactly one kFilterBeneath pass.
        const std::vector<uint32_t> expected =
            fScopes[scope].filterContents
                ? std::vector<uint32_t>{LayerCollector::kFilterBegin, LayerCollector::kFilterEnd}
                : std::vector<uint32_t>{LayerCollector::kFilterBeneath};
        if (filterOps[id] != expected) {
            faults.push_back("scope " + text(scope) + ": filter passes out of order or missing");
        }
    }
    // A scope's beginnings come before its ends, and whatever it encloses lies after its last
    // beginning and before its first end.
    std::map<int, size_t> lastBegin;
    std::map<int, size_t> firstEnd;
    // Later beginnings overwrite lastBegin, while emplace keeps only the first end, giving the
    // narrowest window between a scope's markers.
    for (size_t at = 0; at < placed.size(); ++at) {
        const int scope = placed[at].marks;
        if (scope >= 0 && placed[at].begins) {
            lastBegin[scope] = at;
        } else if (scope >= 0) {
            firstEnd.emplace(scope, at);
        }
    }
    for (const auto& [scope, end] : firstEnd) {
        // count is checked first so operator[] does not insert an entry.
        if (lastBegin.count(scope) && lastBegin[scope] > end) {
            faults.push_back("scope " + text(scope) + " ends before it begins");
        }
    }
    for (size_t inside = 0; inside < placed.size(); ++inside) {
        for (int scope : placed[inside].enclosing) {
            const auto begin = lastBegin.find(scope);
            const auto end = firstEnd.find(scope);
            // A pass fails if any scope around it still has a beginning after it or already ended
            // before it.
            if ((begin != lastBegin.end() && begin->second > inside) ||
                (end != firstEnd.end() && end->second < inside)) {
                faults.push_back("pass " + text(inside) + " outside the markers of scope " + text(scope));
            }
        }
    }
    return faults;
}

} // namespace CollectorScript
