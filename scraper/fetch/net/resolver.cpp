// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/resolver.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/net/ip_address.h"

#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace scraper::fetch {
namespace {

// One background lookup. The resolver's thread writes into request and reads the texts and
// hints it points to until the lookup is done, so a lookup never moves and is freed only then.
struct Lookup {
    Lookup(const std::string& hostText, const std::string& portText, const addrinfo& hintsGiven)
        : host(hostText), port(portText), hints(hintsGiven) {
        request.ar_name = host.c_str();
        request.ar_service = port.c_str();
        request.ar_request = &hints;
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    ~Lookup() {
        if (request.ar_result != nullptr)
            freeaddrinfo(request.ar_result);
    }

    bool done() { return gai_error(&request) != EAI_INPROGRESS; }

    std::string host;
    std::string port;
    addrinfo hints;
    gaicb request{};
};

// Lookups given up on while the resolver was already working on them, kept until they are done.
class AbandonedLookups {
public:
    void add(std::unique_ptr<Lookup> lookup) {
        std::lock_guard lock(mutex_);
        lookups_.push_back(std::move(lookup));
    }
    void freeFinished() {
        std::lock_guard lock(mutex_);
        std::erase_if(lookups_,
                      [](const std::unique_ptr<Lookup>& lookup) { return lookup->done(); });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
};

AbandonedLookups& abandonedLookups() {
    // Never destroyed: at exit the resolver's thread may still write into a lookup kept here.
    static auto* lookups = new AbandonedLookups;
    return *lookups;
}

// Stops the lookup, or hands it over to finish in the background.
void giveUp(std::unique_ptr<Lookup> lookup) {
    if (gai_cancel(&lookup->request) == EAI_NOTCANCELED)
        abandonedLookups().add(std::move(lookup));
}

timespec asTimespec(std::chrono::nanoseconds span) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(span);
    return {.tv_sec = static_cast<std::time_t>(seconds.count()),
            .tv_nsec = static_cast<long>((span - seconds).count())};
}

AddressList resolveWithin(const std::string& host, const std::string& port, const addrinfo& hints,
                          const TimeLimit& limit) {
    TRACE_PROC("resolveWithin");
    abandonedLookups().freeFinished();
    WaitEnd end = limit.waitFromNow();
    auto lookup = std::make_unique<Lookup>(host, port, hints);
    gaicb* requests[] = {&lookup->request};
    sigevent noNotice{};
    noNotice.sigev_notify = SIGEV_NONE;
    errno = 0;
    TRACE_LINE();
    if (int status = getaddrinfo_a(GAI_NOWAIT, requests, 1, &noNotice); status != 0) {
        int errorNumber = errno;
        if (!lookup->done())
            giveUp(std::move(lookup));
        base::raiseOSError(errorNumber, base::ErrorMessage::osResolver, {gai_strerror(status)});
    }
    int status = EAI_INPROGRESS;
    while ((status = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        auto left = end.deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            break;
        timespec wait = asTimespec(left);
        const gaicb* waiting[] = {&lookup->request};
        // Timeouts, signals and completion all lead back to the status check.
        gai_suspend(waiting, 1, &wait);
    }
    if (status == EAI_INPROGRESS) {
        giveUp(std::move(lookup));
        TRACE_LINE();
        raiseTimeout(end, std::string(waitFor::resolving) + host);
    }
    if (status != 0) {
        TRACE_LINE();
        base::raiseOSError(0, base::ErrorMessage::osResolver, {gai_strerror(status)});
    }
    return AddressList(std::exchange(lookup->request.ar_result, nullptr));
}

} // namespace

AddressList resolveHost(const std::string& host, const std::string& port, const TimeLimit& limit) {
    TRACE_PROC("resolveHost");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An address needs no lookup: the resolver reads it as it stands, without waiting.
    if (limit.isSet() && !isIpAddress(host)) {
        TRACE_LINE();
        return resolveWithin(host, port, hints, limit);
    }
    addrinfo* found = nullptr;
    // The message names the error number the resolver leaves, so start from none.
    errno = 0;
    TRACE_LINE();
    int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0)
        base::raiseOSError(errno, base::ErrorMessage::osResolver, {gai_strerror(status)});
    return AddressList(found);
}

} // namespace scraper::fetch
