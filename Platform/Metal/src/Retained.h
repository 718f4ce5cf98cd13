#pragma once

// An owning reference to a reference-counted object: retains on copy, releases when it goes.

#include <utility>

namespace MetalPlatform {

// Stores `object` in `slot`, retaining the new object and releasing the old one.
template <typename T>
void assignRetained(T*& slot, T* object)
{
    if (object) {
        object->retain();
    }
    if (slot) {
        slot->release();
    }
    slot = object;
}

template <typename T>
class Retained
{
public:
    Retained() = default;
    // Takes a new reference of its own.
    explicit Retained(T* object) : fObject(object)
    {
        if (fObject) {
            fObject->retain();
        }
    }
    Retained(const Retained& other) : Retained(other.fObject) {}
    Retained(Retained&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    Retained& operator=(Retained other) noexcept
    {
        std::swap(fObject, other.fObject);
        return *this;
    }
    ~Retained()
    {
        if (fObject) {
            fObject->release();
        }
    }

    // Adopts a reference the caller owned.
    static Retained adopt(T* object)
    {
        Retained result;
        result.fObject = object;
        return result;
    }

    T* get() const { return fObject; }
    T* operator->() const { return fObject; }
    explicit operator bool() const { return fObject != nullptr; }

private:
    T* fObject = nullptr;
};

} // namespace MetalPlatform
