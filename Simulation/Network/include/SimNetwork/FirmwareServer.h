#pragma once

// A firmware server on 127.0.0.1 (an ephemeral port), over HTTP or HTTPS: each route answers from a
// script of replies, the last one repeated, and every request is logged with how it ended. One thread
// per connection, one request per connection. Thread-safe.

#include <SimNetwork/TestCertificates.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SimNetwork {

// Where a reply waits for the test: the server stops at the gate until it is released (or the server
// stops), and the test can wait until the server has reached it.
class ReplyGate
{
public:
    void release();
    // Real time; false after the time-out.
    bool waitUntilReached(int timeoutMilliseconds) const;

    // The server's side: waits until released, or until `stopping` (polled).
    void pass(const std::atomic<bool>& stopping);

private:
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    bool fReached = false;
    bool fReleased = false;
};

class FirmwareServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body{};
        // Extra header lines, such as {"Location", url}.
        std::vector<std::pair<std::string, std::string>> headers{};
        // A Content-Length other than the body's: the connection closes after the body.
        std::optional<uint64_t> declaredLength{};
        // No length: the body repeats until this many bytes have gone or the client closes.
        std::optional<uint64_t> streamWithoutLength{};
        // Reads the request and never answers.
        bool silent = false;
        // Reads the request and closes the connection without a status line.
        bool closeWithoutStatus = false;
        // The body in chunked transfer encoding, without a Content-Length.
        bool chunked = false;
        // Sends the body this many bytes at a time, waiting `throttleMilliseconds` (real time) between.
        std::optional<size_t> throttleBytes{};
        int throttleMilliseconds = 50;
        // Holds the reply at the gate: before its status line, or after `gateAfterBytes` bytes of its
        // body.
        std::shared_ptr<ReplyGate> gate{};
        std::optional<uint64_t> gateAfterBytes{};
    };

    struct Request
    {
        std::string method;
        std::string path;
        std::string host;
        int status = 0;
        uint64_t bodyBytesSent = 0;
        // The client went away before the whole reply was sent.
        bool clientClosedEarly = false;
    };

    // Plain HTTP, or HTTPS with the given certificate.
    explicit FirmwareServer(std::optional<ServerCertificate> tls = std::nullopt);
    ~FirmwareServer();
    FirmwareServer(const FirmwareServer&) = delete;
    FirmwareServer& operator=(const FirmwareServer&) = delete;

    uint16_t port() const;
    void setRoute(const std::string& path, std::vector<Reply> script);
    // The requests so far, completed or not.
    std::vector<Request> log() const;
    // Waits (real time) until n requests have been answered or dropped; false after the time-out.
    bool waitForRequests(size_t n, int timeoutMilliseconds) const;

private:
    class Impl;
    std::unique_ptr<Impl> fImpl;
};

} // namespace SimNetwork
