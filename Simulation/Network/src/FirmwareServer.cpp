/*
 * Runs the scripted firmware server. A listener thread accepts loopback connections and starts one
 * thread for each; that thread may complete a TLS handshake, then reads one request head, takes
 * the route's next scripted reply under the shared lock, logs it, and writes or withholds the
 * reply as scripted. Routes, per-route script positions, the request log and the finished count
 * all live in Impl behind one mutex, and its condition variable wakes waitForRequests whenever a
 * connection ends. Destruction sets the stop flag, joins the accept thread, shuts down sockets
 * still open so blocked reads return, and joins every connection thread before freeing the TLS
 * context.
 */
#include <SimNetwork/FirmwareServer.h>
#include <SimNetwork/LoopbackListener.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace SimNetwork {

namespace {

// Reading stops once 64 KiB have arrived even without a blank line, and the request is parsed from
// whatever came.
constexpr size_t kMaximumRequestHead = 65536;
// Slice for the polling loops (silent replies, gate waits), so they notice fStopping within about
// 20 ms.
constexpr int kPollMilliseconds = 20;

// Any status not listed here gets the phrase "Status"; the number in the status line is unchanged.
const char* reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One accepted connection, plain or TLS.
class Connection
{
public:
    // With a TLS context, the socket is wrapped in a new SSL object on the same fd; without one,
    // reads and writes go straight to the socket. Neither the destructor nor close() closes the
    // fd: serve() does that.
    Connection(int fd, SSL_CTX* tls) : fFd(fd)
    {
        if (tls) {
            fSsl = SSL_new(tls);
            SSL_set_fd(fSsl, fd);
        }
    }
    ~Connection()
    {
        if (fSsl) {
            SSL_free(fSsl);
        }
    }

    // Plain connections need no handshake. TLS succeeds only when SSL_accept returns 1, and
    // serve() skips the request otherwise.
    bool handshake() { return !fSsl || SSL_accept(fSsl) == 1; }
    // Returns a byte count, 0 at end of stream or negative on error; handle() treats any result at
    // or below zero as the client being gone.
    long read(char* buffer, size_t size)
    {
        return fSsl ? SSL_read(fSsl, buffer, int(size)) : ::recv(fFd, buffer, size, 0);
    }
    // Loops because send and SSL_write may take fewer bytes than offered. MSG_NOSIGNAL keeps a
    // closed plain peer from raising SIGPIPE. Any zero or negative result returns false, which
    // send() turns into clientClosedEarly.
    bool write(const char* data, size_t size)
    {
        while (size > 0) {
            const long written =
                fSsl ? SSL_write(fSsl, data, int(size)) : ::send(fFd, data, size, MSG_NOSIGNAL);
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= size_t(written);
        }
        return true;
    }
    // Sends the TLS close notify if there is one, then shuts both directions so the client sees
    // end of stream.
    void close()
    {
        if (fSsl) {
            SSL_shutdown(fSsl);
        }
        ::shutdown(fFd, SHUT_RDWR);
    }

private:
    int fFd;
    SSL* fSsl = nullptr;
};

} // namespace

// Holds all server state; FirmwareServer's public methods read its public fields under fLock.
class FirmwareServer::Impl
{
public:
    // fListener is a member, so it is already bound before this body runs and its port is known. A
    // certificate or key that fails to parse or install throws before the accept thread starts.
    explicit Impl(std::optional<ServerCertificate> tls)
    {
        if (tls) {
            fTls = SSL_CTX_new(TLS_server_method());
            const std::unique_ptr<BIO, decltype(&BIO_free)> certificate(
                BIO_new_mem_buf(tls->certificatePem.data(), int(tls->certificatePem.size())), &BIO_free);
            const std::unique_ptr<BIO, decltype(&BIO_free)> key(
                BIO_new_mem_buf(tls->keyPem.data(), int(tls->keyPem.size())), &BIO_free);
            X509* x509 = PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr);
            EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
            if (!x509 || !pkey || SSL_CTX_use_certificate(fTls, x509) != 1 ||
                SSL_CTX_use_PrivateKey(fTls, pkey) != 1) {
                throw std::runtime_error("the server's certificate does not load");
            }
            // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the
            // parsed copies are freed here.
            X509_free(x509);
            EVP_PKEY_free(pkey);
        }
        fPort = fListener.port();
        fAcceptThread = std::thread([this] { acceptLoop(); });
    }

    // The order matters. The accept thread must stop before fConnections is walked, because it
    // appends to that vector. Shutting down the open sockets wakes connection threads blocked in
    // reads, so the joins can finish.
    ~Impl()
    {
        fStopping = true;
        fAcceptThread.join();
        {
            std::lock_guard lock(fLock);
            for (const int fd : fOpen) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (std::thread& thread : fConnections) {
            thread.join();
        }
        if (fTls) {
            SSL_CTX_free(fTls);
        }
    }

    uint16_t fPort = 0;
    mutable std::mutex fLock;
    mutable std::condition_variable fChanged;
    // Keyed by the exact request-target text, so a query string is part of the key.
    std::map<std::string, std::vector<Reply>> fRoutes;
    // Keeps counting past the end of the script; the lookup in handle() clamps it to the last
    // entry.
    std::map<std::string, size_t> fNextReply;
    // One entry per parsed request, appended before the reply is sent and updated as body bytes go
    // out; entries are never removed, so stored indices stay valid.
    std::vector<Request> fLog;
    // Counts every connection that ended, including failed handshakes and clients that left before
    // a full head arrived.
    size_t fFinished = 0;

private:
    // Runs until accept returns -1 after fStopping is set. Each fd is added to fOpen and its
    // thread is started under the lock, so the destructor's shutdown pass sees every fd being
    // served.
    void acceptLoop()
    {
        for (int fd; (fd = fListener.accept(fStopping)) >= 0;) {
            std::lock_guard lock(fLock);
            fOpen.insert(fd);
            fConnections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        // A write to a client that has gone must fail, not end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocking SIGPIPE on this thread also covers TLS writes, which go through OpenSSL rather
        // than the MSG_NOSIGNAL send.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        {
            // The scope frees the SSL object before the fd is closed below.
            Connection connection(fd, fTls);
            if (connection.handshake()) {
                handle(connection, fd);
            }
            connection.close();
        }
        // Erasing and closing under the lock keeps the destructor from shutting down a descriptor
        // number that is already closed and possibly reused.
        std::lock_guard lock(fLock);
        fOpen.erase(fd);
        ::close(fd);
        ++fFinished;
        fChanged.notify_all();
    }

    // Reads up to the blank line that ends the head; any request body is ignored. It then parses
    // the request line and Host, picks and logs the reply, and acts on it.
    void handle(Connection& connection, int fd)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaximumRequestHead) {
            const long got = connection.read(buffer, sizeof buffer);
            // A client that leaves before the head is complete gets no log entry, though serve()
            // still counts the connection as finished.
            if (got <= 0) {
                return;
            }
            head.append(buffer, size_t(got));
        }
        Request request;
        const size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        // The request line splits at its first two spaces: "GET /fw/pyx.update HTTP/1.1" gives
        // method "GET" and path "/fw/pyx.update".
        const size_t firstSpace = line.find(' ');
        const size_t secondSpace = line.find(' ', firstSpace + 1);
        request.method = line.substr(0, firstSpace);
        request.path = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // Matches only this exact capitalisation with one space after the colon, and never on the
        // first line. A port in the header stays in the logged host.
        const size_t hostAt = head.find("\r\nHost: ");
        if (hostAt != std::string::npos) {
            // 8 is the length of "\r\nHost: ".
            request.host = head.substr(hostAt + 8, head.find("\r\n", hostAt + 8) - hostAt - 8);
        }
        Reply reply;
        size_t index = 0;
        {
            std::lock_guard lock(fLock);
            const auto route = fRoutes.find(request.path);
            // An unknown path, or one set with an empty script, answers 404 with an empty body.
            if (route == fRoutes.end() || route->second.empty()) {
                reply.status = 404;
            } else {
                // Example: for a two-reply script, next runs 0, 1, 2, 3… and the replies taken are
                // 0, 1, 1, 1….
                size_t& next = fNextReply[request.path];
                reply = route->second[std::min(next, route->second.size() - 1)];
                ++next;
            }
            // Replies that never send a status line are logged with status 0.
            request.status = reply.silent || reply.closeWithoutStatus ? 0 : reply.status;
            fLog.push_back(request);
            index = fLog.size() - 1;
        }
        // Polls until the client's socket turns readable or hung up, then returns having written
        // nothing.
        if (reply.silent) {
            // Until the client gives up or the server stops.
            while (!fStopping) {
                pollfd poller{fd, POLLIN | POLLRDHUP, 0};
                if (::poll(&poller, 1, kPollMilliseconds) > 0) {
                    break;
                }
            }
            return;
        }
        if (reply.closeWithoutStatus) {
            return;
        }
        // A gate without a byte count holds the reply before its status line.
        if (reply.gate && !reply.gateAfterBytes) {
            reply.gate->pass(fStopping);
        }
        const bool sent = send(connection, reply, index);
        std::lock_guard lock(fLock);
        fLog[index].clientClosedEarly = !sent;
    }

    // Writes the head, then repeats the body until total bytes have gone. Content-Length is
    // declaredLength or the body size, and is left out for chunked and streamed replies. Returns
    // false at the first failed write.
    bool send(Connection& connection, const Reply& reply, size_t index)
    {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
        if (reply.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (!reply.streamWithoutLength) {
            head += "Content-Length: " + std::to_string(reply.declaredLength.value_or(reply.body.size())) +
                    "\r\n";
        }
        for (const auto& [name, value] : reply.headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (!connection.write(head.data(), head.size())) {
            return false;
        }
        // Example: a 4096-byte body streamed to 64 MiB goes out 16384 times.
        const uint64_t total = reply.streamWithoutLength.value_or(reply.body.size());
        uint64_t sent = 0;
        const size_t largest = reply.throttleBytes.value_or(reply.body.size());
        // The body stops at the gate once that many bytes have gone.
        const uint64_t gateAt = reply.gate && reply.gateAfterBytes ? *reply.gateAfterBytes : total;
        while (sent < total && !reply.body.empty()) {
            // Pieces are cut to end exactly at gateAt, so equality is enough. A gateAt of 0 holds
            // before the first byte; one at or past total is never reached.
            if (sent == gateAt) {
                reply.gate->pass(fStopping);
            }
            // Wraps the offset for repeated streaming: with a 4096-byte body and sent at 10000, at
            // is 1808.
            const size_t at = size_t(sent % reply.body.size());
            // Once past the gate, only total bounds the piece.
            const uint64_t toGate = sent < gateAt ? gateAt - sent : total - sent;
            // Example: a 300000-byte body gated at 1000 without throttling goes out as 1000 bytes,
            // the wait at the gate, then 299000.
            const size_t piece =
                size_t(std::min<uint64_t>({reply.body.size() - at, total - sent, uint64_t(largest), toGate}));
            // The pause falls between pieces, never before the first.
            if (sent > 0 && reply.throttleBytes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.throttleMilliseconds));
            }
            if (!writePiece(connection, reply.chunked, reply.body.data() + at, piece)) {
                return false;
            }
            sent += piece;
            // Updated after each piece, so log() read during a transfer (for example at a gate)
            // shows the count so far.
            std::lock_guard lock(fLock);
            fLog[index].bodyBytesSent = sent;
        }
        // A chunked body ends with the zero-length last chunk; an empty chunked body sends only
        // that.
        return !reply.chunked || connection.write("0\r\n\r\n", 5);
    }

    // In chunked mode each piece is one chunk: hex length, CRLF, data, CRLF. A 65536-byte piece is
    // prefixed with "10000\r\n".
    static bool writePiece(Connection& connection, bool chunked, const char* data, size_t size)
    {
        if (!chunked) {
            return connection.write(data, size);
        }
        char prefix[32];
        const int length = std::snprintf(prefix, sizeof prefix, "%zx\r\n", size);
        return connection.write(prefix, size_t(length)) && connection.write(data, size) &&
               connection.write("\r\n", 2);
    }

    SSL_CTX* fTls = nullptr;
    // Built during member initialisation with a backlog of 16, before the constructor body runs.
    LoopbackListener fListener{16};
    // Set only by the destructor; read by the accept loop, silent waits and gates.
    std::atomic<bool> fStopping{false};
    std::thread fAcceptThread;
    std::vector<std::thread> fConnections;
    // Descriptors still being served, guarded by fLock.
    std::set<int> fOpen;
};

// fReleased is never reset, so once released, every later pass returns at once, including passes
// of other replies that share this gate.
void ReplyGate::release()
{
    std::lock_guard lock(fLock);
    fReleased = true;
    fChanged.notify_all();
}

// fReached is never reset, so this also returns true at once if the gate was reached before the
// call.
bool ReplyGate::waitUntilReached(int timeoutMilliseconds) const
{
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] { return fReached; });
}

// Waits in short slices because stopping lives outside this mutex, and setting it brings no
// notify.
void ReplyGate::pass(const std::atomic<bool>& stopping)
{
    std::unique_lock lock(fLock);
    fReached = true;
    fChanged.notify_all();
    while (!fReleased && !stopping) {
        fChanged.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    }
}

FirmwareServer::FirmwareServer(std::optional<ServerCertificate> tls)
    : fImpl(std::make_unique<Impl>(std::move(tls)))
{}

FirmwareServer::~FirmwareServer() = default;

uint16_t FirmwareServer::port() const
{
    return fImpl->fPort;
}

// Replacing a route restarts its script at the first reply. Requests that have already taken a
// reply keep it.
void FirmwareServer::setRoute(const std::string& path, std::vector<Reply> script)
{
    std::lock_guard lock(fImpl->fLock);
    fImpl->fRoutes[path] = std::move(script);
    fImpl->fNextReply[path] = 0;
}

// Returns a copy, so callers can read it while connections keep updating the live log.
std::vector<FirmwareServer::Request> FirmwareServer::log() const
{
    std::lock_guard lock(fImpl->fLock);
    return fImpl->fLog;
}

// Counts finished connections, including those dropped before a request was parsed, so n can be
// met with fewer than n log entries.
bool FirmwareServer::waitForRequests(size_t n, int timeoutMilliseconds) const
{
    std::unique_lock lock(fImpl->fLock);
    return fImpl->fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                    [&] { return fImpl->fFinished >= n; });
}

} // namespace SimNetwork
