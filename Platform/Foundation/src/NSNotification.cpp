/*
 * A notification holds references to its name and object for its whole life. The default centre
 * keeps registrations, each with a unique id, in a vector under a recursive lock. Posting takes
 * the lock, copies the registrations whose name and sender match, and calls them in order. It
 * skips any registration an earlier callback removed. Because the lock is held through the
 * callbacks, removeObserver on another thread waits until the post ends.
 */
#include <Foundation/NSNotification.h>

#include <algorithm>

namespace NS {

Notification* Notification::notificationWithName(String name, Object* object)
{
    return new Notification(name, object);
}

Notification::Notification(String name, Object* object)
    : fName(static_cast<String>(CFRetain(name))), fObject(object != nullptr ? object->retain() : nullptr)
{}

Notification::~Notification()
{
    CFRelease(fName);
    if (fObject != nullptr) {
        fObject->release();
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Allocated once and never deleted.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::addObserver(Object* observer, NotificationCallback callback, String name,
                                     Object* object)
{
    std::lock_guard lock(fLock);
    // Ids come from a counter that only grows, so isRegistered can tell a removed registration
    // from one added later.
    fRegistrations.push_back(Registration{fNextId++, observer, callback,
                                          name != nullptr ? static_cast<String>(CFRetain(name)) : nullptr,
                                          object});
}

void NotificationCenter::removeObserver(Object* observer)
{
    std::lock_guard lock(fLock);
    // The name reference taken by addObserver is released as each matching registration is erased.
    std::erase_if(fRegistrations, [observer](const Registration& registration) {
        if (registration.fObserver != observer) {
            return false;
        }
        if (registration.fName != nullptr) {
            CFRelease(registration.fName);
        }
        return true;
    });
}

bool NotificationCenter::isRegistered(uint64_t id)
{
    return std::any_of(fRegistrations.begin(), fRegistrations.end(),
                       [id](const Registration& registration) { return registration.fId == id; });
}

void NotificationCenter::postNotification(Notification* notification)
{
    std::lock_guard lock(fLock);
    std::vector<Registration> matching;
    for (const Registration& registration : fRegistrations) {
        const bool nameMatches =
            registration.fName == nullptr || CFEqual(registration.fName, notification->name());
        const bool objectMatches =
            registration.fObject == nullptr || registration.fObject == notification->object();
        if (nameMatches && objectMatches) {
            matching.push_back(registration);
        }
    }
    for (const Registration& registration : matching) {
        // An earlier callback may have removed this one.
        if (isRegistered(registration.fId)) {
            registration.fCallback(registration.fObserver, notification);
        }
    }
}

void NotificationCenter::postNotificationName(String name, Object* object)
{
    Notification* notification = Notification::notificationWithName(name, object);
    postNotification(notification);
    // Drops the reference from notificationWithName. An observer that needs the notification later
    // must retain it during its call.
    notification->release();
}

} // namespace NS
