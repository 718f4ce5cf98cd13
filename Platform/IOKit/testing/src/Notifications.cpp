/*
 * Exposes NotificationPort::allTakenIn to tests under the IOKitTesting namespace.
 */
#include <IOKitTesting/Notifications.h>

#include "NotificationPort.h"

namespace IOKitTesting {

bool notificationsTakenIn()
{
    return IOKit::NotificationPort::allTakenIn();
}

} // namespace IOKitTesting
