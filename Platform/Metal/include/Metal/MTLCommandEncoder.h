#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace MTL {

class CommandEncoder : public NS::Object
{
public:
    virtual NS::String label() const = 0;
    virtual void setLabel(NS::String label) = 0;
    // Closes the encoder; its commands run when the command buffer executes.
    virtual void endEncoding() = 0;
};

} // namespace MTL
