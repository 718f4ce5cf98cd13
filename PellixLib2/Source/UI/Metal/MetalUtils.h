#pragma once

// Process-wide Metal objects shared by every view.

namespace MTL {
class Device;
}

namespace Pellix::MetalUtils {

// The system's default device, made on first use and kept for the life of the process; NULL where
// the system has none. The caller does not own it.
MTL::Device* demandMetalDevice();

} // namespace Pellix::MetalUtils
