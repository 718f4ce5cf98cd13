#pragma once

// Gathers the GPU layers of one frame, pane by pane, for the renderer to batch into passes. The view
// hands it through to its panes untouched.

#include <memory>

namespace Pellix {

class LayerCollector
{
public:
    struct Impl;

    LayerCollector();
    ~LayerCollector();
    LayerCollector(const LayerCollector&) = delete;
    LayerCollector& operator=(const LayerCollector&) = delete;

    Impl& impl() const { return *fImpl; }

private:
    std::unique_ptr<Impl> fImpl;
};

} // namespace Pellix
