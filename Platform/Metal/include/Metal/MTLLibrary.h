#pragma once

// Shader libraries and their functions. A bundle's default library is the set of functions the
// bundle registered for its identifier (the counterpart of the compiled library it would carry).

#include <Foundation/NSObject.h>
#include <Foundation/NSTypes.h>

namespace MTL {

class ArgumentEncoder;
class Device;

enum FunctionType : unsigned long
{
    FunctionTypeVertex = 1,
    FunctionTypeFragment = 2,
};

class Function : public NS::Object
{
public:
    // Owned by the function.
    virtual NS::String name() const = 0;
    virtual FunctionType functionType() const = 0;
    virtual Device* device() const = 0;
    // The encoder of the argument buffer the function reads at `bufferIndex`, owned by the caller:
    // 8 bytes per texture slot, 1024 slots. Nil where the function reads no argument buffer there.
    virtual ArgumentEncoder* newArgumentEncoderWithBufferIndex(unsigned long bufferIndex) = 0;
};

class Library : public NS::Object
{
public:
    virtual Device* device() const = 0;
    // Owned by the caller; nil for a name the library does not hold.
    virtual Function* newFunctionWithName(NS::String name) = 0;
};

} // namespace MTL
