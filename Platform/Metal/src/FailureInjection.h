#pragma once

// Failures a test asks for (MetalTesting): the n-th creation of a buffer or texture, pipeline
// creation, hidden libraries and functions, and captures without trace documents.

#include <string>

namespace MetalPlatform::FailureInjection {

// Counts one buffer or texture creation; true when it is the one to fail.
bool creationFails();
// From now on, the n-th creation (1: the next) fails; 0 fails none.
void failNthCreation(unsigned long n);

bool pipelineCreationFails();
void setPipelineCreationFails(bool fails);

bool libraryHidden(const std::string& bundleIdentifier);
void setLibraryHidden(const std::string& bundleIdentifier, bool hidden);

bool functionHidden(const std::string& name);
void setFunctionHidden(const std::string& name, bool hidden);

bool traceDocumentsUnsupported();
void setTraceDocumentsUnsupported(bool unsupported);

} // namespace MetalPlatform::FailureInjection
