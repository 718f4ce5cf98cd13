/*
 * Test hooks that edit the shared URL-loading settings through changeURLLoadingSettings. Each
 * passes a capture-free lambda together with its input as an untyped pointer, which the lambda
 * casts back to the type it was given.
 */
#include <FoundationTesting/URLLoading.h>

#include "URLLoadingSettings.h"

#include <utility>

namespace FoundationTesting {

using NSPlatform::URLLoadingSettings;

void mapHost(const std::string& host, uint16_t port, uint16_t loopbackPort)
{
    // libcurl takes the first entry for a host and port, so a later map replaces the earlier one.
    const std::string hostAndPort = host + ":" + std::to_string(port) + ":";
    const std::pair<std::string, std::string> map{hostAndPort,
                                                  hostAndPort + "127.0.0.1:" + std::to_string(loopbackPort)};
    NSPlatform::changeURLLoadingSettings(
        [](URLLoadingSettings& settings, const void* argument) {
            const auto& map = *static_cast<const std::pair<std::string, std::string>*>(argument);
            const std::string& replaced = map.first;
            // Drops every earlier entry for this host and port. The trailing colon keeps a map for
            // port 44 from matching an entry for 443.
            std::erase_if(settings.connectTo,
                          [&](const std::string& old) { return old.starts_with(replaced); });
            settings.connectTo.push_back(map.second);
        },
        &map);
}

void trustCertificateAuthority(const std::string& pem)
{
    NSPlatform::changeURLLoadingSettings(
        [](URLLoadingSettings& settings, const void* text) {
            // Appends, so several authorities add up; the newline keeps their PEM blocks apart.
            settings.extraAuthorities += *static_cast<const std::string*>(text) + "\n";
        },
        &pem);
}

void setDefaultRequestTimeout(double seconds)
{
    NSPlatform::changeURLLoadingSettings(
        [](URLLoadingSettings& settings, const void* value) {
            const double wanted = *static_cast<const double*>(value);
            settings.defaultTimeout = wanted > 0 ? wanted : 60;
        },
        &seconds);
}

void resetURLLoading()
{
    NSPlatform::changeURLLoadingSettings([](URLLoadingSettings& settings, const void*) { settings = {}; },
                                         nullptr);
}

} // namespace FoundationTesting
