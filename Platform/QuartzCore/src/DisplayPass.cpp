#include "DisplayPass.h"

#include <CoreFoundation/CFRunLoop.h>
#include <Foundation/NSObject.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace CAPlatform {
namespace {

std::mutex gLock;
// Retained until their pass displayed them.
std::vector<CA::Layer*> gMarked;

void runPass()
{
    std::vector<CA::Layer*> marked;
    {
        std::lock_guard lock(gLock);
        marked.swap(gMarked);
    }
    // What the delegates autorelease (their frames' drawables among it) goes when the pass ends, as
    // with the pool of a turn of the main event loop.
    NS::AutoreleasePool pool;
    // Layers marked while this pass displays go to the next pass.
    for (CA::Layer* layer : marked) {
        if (CA::LayerDelegate* delegate = layer->delegate()) {
            delegate->displayLayer(layer);
        }
        layer->release();
    }
}

} // namespace

void markForDisplay(CA::Layer* layer)
{
    std::lock_guard lock(gLock);
    if (std::find(gMarked.begin(), gMarked.end(), layer) != gMarked.end()) {
        return;
    }
    layer->retain();
    gMarked.push_back(layer);
    if (gMarked.size() == 1) {
        CFRunLoopRef main = CFRunLoopGetMain();
        CFRunLoopPerformBlock(main, kCFRunLoopCommonModes, runPass);
        CFRunLoopWakeUp(main);
    }
}

} // namespace CAPlatform
