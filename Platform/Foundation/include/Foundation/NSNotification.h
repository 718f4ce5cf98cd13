#pragma once

// Notifications: a name and the object that posted it, delivered by the default centre to every
// observer registered for that name (or for every name) and that object (or any object),
// synchronously on the posting thread, in the order of registration.

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace NS {

class Notification : public Object
{
public:
    // Retains the name and the object.
    static Notification* notificationWithName(String name, Object* object);

    String name() const { return fName; }
    Object* object() const { return fObject; }

private:
    Notification(String name, Object* object);
    ~Notification() override;

    const String fName;
    Object* const fObject;
};

using NotificationCallback = void (*)(Object* observer, Notification* notification);

class NotificationCenter
{
public:
    static NotificationCenter& defaultCenter();

    // Neither the observer nor the object is retained. A nil name hears every name, a nil object
    // every sender.
    void addObserver(Object* observer, NotificationCallback callback, String name, Object* object);
    // Every registration of the observer; none of them is called once this returns.
    void removeObserver(Object* observer);
    void postNotification(Notification* notification);
    void postNotificationName(String name, Object* object);

private:
    struct Registration
    {
        uint64_t fId;
        Object* fObserver;
        NotificationCallback fCallback;
        String fName; // retained, or nil
        Object* fObject;
    };

    NotificationCenter() = default;
    bool isRegistered(uint64_t id);

    // Held while a callback runs, so that removing an observer waits for its call to end; recursive
    // so that callbacks may post, add and remove.
    std::recursive_mutex fLock;
    std::vector<Registration> fRegistrations;
    uint64_t fNextId = 1;
};

} // namespace NS
