#include "connection_threads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

#include "association_service.h"
#include "connection_handler.h"
#include "connection_registry.h"
#include "palisandervox.h"
#include "pdu_transport.h"
#include "printer_table.h"

namespace pvx {
namespace {

// Connection threads need little stack (images and pages live on the heap);
// a small one keeps hundreds of connections cheap in address space.
#ifdef VELMORA_SANITIZED
constexpr size_t kStackBytes = 8u << 20;
#else
constexpr size_t kStackBytes = 1u << 20;
#endif

struct ConnectionThread {
    pthread_t thread{};
    int socket = -1;
    vx::TlsServerPtr tls;
    std::string peer;  // its address as accepted
    std::atomic<bool> ended{false};
};

std::mutex lock;
std::list<std::unique_ptr<ConnectionThread>> threads;

// The handshake counts in the time a peer has to associate.
void ServeTls(int socket, const vx::TlsServerPtr& tls, const std::string& accepted) {
    const vx::Deadline associateBy = AssociationDeadline();
    auto transport = std::make_shared<vx::Transport>(socket);
    std::string error;
    if (transport->AcceptTls(tls, associateBy, error)) return ServeConnection(std::move(transport), associateBy);
    // The address as accepted: a peer that reset the connection has none to ask for now.
    PostServiceEvent(TlsHandshakeFailed, 0, "from " + (accepted.empty() ? PeerAddress(socket) : accepted) + ": " + error);
    ForgetConnection(socket);
}

void* Serve(void* argument) {
    auto* self = static_cast<ConnectionThread*>(argument);
    if (self->tls) {
        ServeTls(self->socket, self->tls, self->peer);
    } else {
        GetAllPdu(self->socket);
    }
    self->ended = true;
    return nullptr;
}

}  // namespace

bool StartConnectionThread(int socket, vx::TlsServerPtr tls, std::string peer) {
    auto entry = std::make_unique<ConnectionThread>();
    entry->socket = socket;
    entry->tls = std::move(tls);
    entry->peer = std::move(peer);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    std::lock_guard guard(lock);
    const bool started = pthread_create(&entry->thread, &attributes, Serve, entry.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (started) threads.push_back(std::move(entry));
    return started;
}

void JoinEndedConnectionThreads() {
    std::lock_guard guard(lock);
    for (auto it = threads.begin(); it != threads.end();) {
        if ((*it)->ended) {
            pthread_join((*it)->thread, nullptr);
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

void EndConnectionThreads() {
    EndAllConnections();
    std::list<std::unique_ptr<ConnectionThread>> all;
    {
        std::lock_guard guard(lock);
        all.swap(threads);
    }
    for (auto& t : all) pthread_join(t->thread, nullptr);
    // The work the associations handed over is finished before the program goes.
    if (const auto finish = RegisteredService().finish) finish();
}

}  // namespace pvx

int32_t ConnectionThreadCount(void) {
    std::lock_guard guard(pvx::lock);
    return int32_t(pvx::threads.size());
}
