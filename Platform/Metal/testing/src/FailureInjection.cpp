/*
 * Scoped failure injections. Each constructor turns one platform failure hook on, and its
 * destructor turns it off again.
 */
#include <MetalTesting/FailureInjection.h>

#include "FailureInjection.h"

namespace MetalTesting {

namespace Injection = MetalPlatform::FailureInjection;

FailNthCreation::FailNthCreation(unsigned long n)
{
    Injection::failNthCreation(n);
}

FailNthCreation::~FailNthCreation()
{
    // Passing 0 is how the scope is undone. No earlier count is saved, so an enclosing
    // FailNthCreation is cleared too.
    Injection::failNthCreation(0);
}

FailPipelineCreation::FailPipelineCreation()
{
    Injection::setPipelineCreationFails(true);
}

FailPipelineCreation::~FailPipelineCreation()
{
    // Sets false rather than a saved value, so nested scopes all end when the inner one ends.
    Injection::setPipelineCreationFails(false);
}

// The identifier is kept so the destructor un-hides the same bundle.
HiddenLibrary::HiddenLibrary(std::string bundleIdentifier) : fBundleIdentifier(std::move(bundleIdentifier))
{
    Injection::setLibraryHidden(fBundleIdentifier, true);
}

HiddenLibrary::~HiddenLibrary()
{
    Injection::setLibraryHidden(fBundleIdentifier, false);
}

HiddenFunction::HiddenFunction(std::string name) : fName(std::move(name))
{
    Injection::setFunctionHidden(fName, true);
}

HiddenFunction::~HiddenFunction()
{
    Injection::setFunctionHidden(fName, false);
}

NoTraceDocuments::NoTraceDocuments()
{
    Injection::setTraceDocumentsUnsupported(true);
}

NoTraceDocuments::~NoTraceDocuments()
{
    Injection::setTraceDocumentsUnsupported(false);
}

} // namespace MetalTesting
