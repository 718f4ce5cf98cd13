#pragma once

#include "Link.h"

#include <memory>

namespace CVPlatform {

// Every link alive, for firing the manual ones.
void registerLink(const std::shared_ptr<Link>& link);
void fireManualLinks(CGDirectDisplayID display);

} // namespace CVPlatform
