#pragma once

// Render passes on one MetalBackingStore. A CPU pass (drawing into the store's memory) and a GPU
// pass (Metal commands that use its textures) never hold the store at the same time; any number of
// one kind may be open together. A pass ends once, at setComplete() or when its transaction goes,
// whichever comes first; ending it runs its completion callbacks in the order they were added.

#include <functional>
#include <memory>

class BackingStore;
class MetalBackingStore;

namespace MTL {
class Texture;
}

namespace Pellix {

class Region;

// Selects the transaction constructors that do not wait: they hold a pass only when no pass of the
// other kind is open.
struct render_transaction_try_t
{};
inline constexpr render_transaction_try_t render_transaction_try{};

// A pass on one store. A frame keeps its GPU passes in a vector of these that travels with its
// command buffer and is released when the GPU has finished.
class RenderTransaction
{
public:
    RenderTransaction(const RenderTransaction&) = delete;
    RenderTransaction& operator=(const RenderTransaction&) = delete;
    virtual ~RenderTransaction() = default;

protected:
    RenderTransaction() = default;
};

// The two kinds of pass.
enum class RenderPassKind
{
    cpu,
    gpu
};

// The state both kinds of pass keep: the callbacks, the store acquired, the store object and
// whether the pass has ended.
struct RenderTransactionImpl;

// What both kinds of pass offer.
class RenderPassTransaction : public RenderTransaction
{
public:
    using Impl = RenderTransactionImpl;

    // The shared texture, retained for the caller; nil without store.
    MTL::Texture* getTexture() const;
    // Empty without store.
    std::shared_ptr<BackingStore> getBackingStore() const;
    // Ends the pass now; nothing when it has ended.
    void setComplete();
    // Called when the pass ends, after the store object has been told. An empty function is
    // ignored.
    void addCompletionCallback(std::function<void()> callback);

protected:
    // A nil store object gives a pass without store.
    RenderPassTransaction(MetalBackingStore* store, RenderPassKind kind, bool tryOnly);
    // Ends the pass unless setComplete already did.
    ~RenderPassTransaction() override;

    std::unique_ptr<Impl> fImpl;
};

// Drawing into the store's memory on the CPU.
class CpuRenderTransaction : public RenderPassTransaction
{
public:
    // Waits until no GPU pass holds the store.
    explicit CpuRenderTransaction(MetalBackingStore* store);
    // Holds a pass only when no GPU pass is open and a store exists; never waits for GPU passes.
    CpuRenderTransaction(MetalBackingStore* store, render_transaction_try_t);
    ~CpuRenderTransaction() override;

    // Records the part of the store (in points, the store's own coordinates) this pass changed: on
    // managed storage the last CPU pass to end flushes those rows to the GPU.
    void addModRegion(const Region& region);
};

// Metal commands that use the store's textures; ended when the GPU has finished with them.
class GpuRenderTransaction : public RenderPassTransaction
{
public:
    // Waits until no CPU pass holds the store.
    explicit GpuRenderTransaction(MetalBackingStore* store);
    // Holds a pass only when no CPU pass is open and a store exists; never waits for CPU passes.
    GpuRenderTransaction(MetalBackingStore* store, render_transaction_try_t);
    ~GpuRenderTransaction() override;
};

} // namespace Pellix
