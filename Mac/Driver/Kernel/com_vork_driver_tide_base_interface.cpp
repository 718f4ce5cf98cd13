/*
 * Matches only the device whose provider carries the expected vendor and product IDs, then numbers
 * each instance, joins power management with three power states and turns each power change into a
 * call to Sleep or Wake, which are empty here for subclasses to fill. Stop leaves power management
 * before the IOService stop runs.
 */
#include "com_vork_driver_tide_base_interface.h"

#include <IOKit/IOLib.h>
#include <libkern/c++/OSNumber.h>

#include <KorvanDeviceIdentities.h>

#include <atomic>

OSDefineMetaClassAndStructors(com_vork_driver_tide_base_interface, IOService)
#define super IOService

    namespace
{

    // Shared by every instance; the pre-increment makes the first number 1, and being atomic, two
    // starts at once still get different numbers.
    std::atomic<uint32_t> gInstances{0};

    // Index 0 has no capabilities, 1 is low power and 2 is usable; the ordinals setPowerState
    // receives index this table.
    IOPMPowerState gPowerStates[3] = {
        {kIOPMPowerStateVersion1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {kIOPMPowerStateVersion1, kIOPMLowPower, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {kIOPMPowerStateVersion1, kIOPMDeviceUsable, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    };

} // namespace

IOService* com_vork_driver_tide_base_interface::probe(IOService* provider, SInt32* score)
{
    // A missing provider or score pointer rejects the match.
    if (!provider || !score) {
        return nullptr;
    }
    const auto* vendor = OSDynamicCast(OSNumber, provider->getProperty("idVendor"));
    const auto* product = OSDynamicCast(OSNumber, provider->getProperty("idProduct"));
    // Either ID missing, or present but not an OSNumber, rejects the match, as does any other
    // value.
    if (!vendor || !product || vendor->unsigned32BitValue() != KorvanDeviceIdentities::kVendorID ||
        product->unsigned32BitValue() != KorvanDeviceIdentities::kWrenletProductID) {
        return nullptr;
    }
    IOLog("VORK PROBED BASE IFACE\n");
    *score = 1000001;
    return this;
}

bool com_vork_driver_tide_base_interface::start(IOService* provider)
{
    // Taken before the IOService start, so a start that fails still uses up a number.
    TakeInstanceNumber();
    if (!provider || !super::start(provider)) {
        return false;
    }
    IOLog("VORK STARTED BASE IFACE %u\n", fInstance);
    RegisterPower(provider);
    registerService();
    return true;
}

void com_vork_driver_tide_base_interface::stop(IOService* provider)
{
    StopBase(provider);
}

bool com_vork_driver_tide_base_interface::willTerminate(IOService* provider, IOOptionBits options)
{
    IOLog("VORK WILLTERMINATE BASE IFACE %u\n", fInstance);
    return super::willTerminate(provider, options);
}

IOReturn com_vork_driver_tide_base_interface::setPowerState(unsigned long powerStateOrdinal, IOService*)
{
    IOLog("KorvanUAC_Base::setPowerState %lu\n", powerStateOrdinal);
    // Only ordinal 2 wakes; 0 and the low-power state 1 both go to Sleep, and kIOPMAckImplied
    // reports the change as already finished.
    if (powerStateOrdinal > 1) {
        Wake();
    } else {
        Sleep();
    }
    return kIOPMAckImplied;
}

void com_vork_driver_tide_base_interface::Sleep() {}

void com_vork_driver_tide_base_interface::Wake() {}

void com_vork_driver_tide_base_interface::TakeInstanceNumber()
{
    fInstance = ++gInstances;
}

void com_vork_driver_tide_base_interface::RegisterPower(IOService* provider)
{
    PMinit();
    provider->joinPMtree(this);
    registerPowerDriver(this, gPowerStates, 3);
    IOLog("KorvanUAC_Base::Registered Power\n");
}

void com_vork_driver_tide_base_interface::StopBase(IOService* provider)
{
    IOLog("VORK STOP BASE IFACE %u\n", fInstance);
    // Undoes the PMinit of RegisterPower, before the IOService stop.
    PMstop();
    super::stop(provider);
}
