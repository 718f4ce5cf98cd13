/*
 * Builds the two routes the Pyx update uses: a version reply pointing at the image over plain HTTP
 * on kHost, and the image bytes. Each is a one-reply script, so every request gets the same
 * answer.
 */
#include <SimNetwork/PyxFirmwareRoutes.h>

namespace SimNetwork::PyxRoutes {

std::string imagePath(const std::string& name)
{
    return "/fw/" + name;
}

std::string imageAddress(const std::string& name)
{
    return std::string("http://") + kHost + imagePath(name);
}

std::string versionReply(const std::string& version, const std::string& address)
{
    // Values are inserted without JSON escaping, so quotes or backslashes in them pass through
    // unchanged.
    return "{\"version\": \"" + version + "\", \"image\": \"" + address + "\"}";
}

void offer(FirmwareServer& server, const std::string& version, const std::vector<uint8_t>& image,
           const std::string& name)
{
    server.setRoute(kVersionPath, {{.body = versionReply(version, imageAddress(name))}});
    server.setRoute(imagePath(name), {{.body = std::string(image.begin(), image.end())}});
}

} // namespace SimNetwork::PyxRoutes
