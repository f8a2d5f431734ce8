// The queue manager's server thread and the lifetime of its sessions.
#include "service/queue_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "service/log.h"

namespace service {

QueueManager::QueueManager(ServerOptions options)
    : options_(options), pages_(options.pages ? options.pages : &noModule_) {}

QueueManager::~QueueManager() { Stop(); }

bool QueueManager::Start() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0 || wakeFd_ < 0) {
    lastError_ = std::string("Cannot create the server socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options_.port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, options_.listenBacklog) != 0) {
    lastError_ = "Cannot listen on 127.0.0.1 port " + std::to_string(options_.port) + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  serverRunning_.store(true);
  server_ = std::thread(&QueueManager::ServerThread, this);
  return true;
}

void QueueManager::RequestStop() {
  stop_.store(true);
  queue_.WakeReaders();
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

void QueueManager::Stop() {
  RequestStop();
  if (server_.joinable()) server_.join();
  JoinSessions();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

void QueueManager::ServerThread() {
  SessionShared shared{queue_, control_, *pages_, stop_, liveSessions_, sessionCpuNs_};
  while (!stop_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (stop_.load()) break;
    bool acceptFailed = false;
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && liveSessions_.load() >= options_.maxSessions) {
        Log("Client refused: %d sessions are open, the most the service serves", options_.maxSessions);
        ::close(fd);
      } else if (fd >= 0) {
        Log("Starting Client");
        int clientNumber = liveSessions_.fetch_add(1);
        auto slot = std::make_unique<SessionSlot>();
        SessionSlot* raw = slot.get();
        try {
          auto session = std::make_unique<Session>(fd, clientNumber, shared, options_.session);
          fd = -1;  // the session owns it now
          raw->thread = std::thread([raw, s = std::move(session)]() mutable {
            s->Run();
            s.reset();
            raw->finished.store(true);
          });
          sessions_.push_back(std::move(slot));
        } catch (const std::exception&) {
          // No thread (or no memory) for another session: the connection is
          // refused by closing it; the clients already served go on.
          liveSessions_.fetch_sub(1);
          if (fd >= 0) ::close(fd);
        }
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Out of file descriptors or similar: the pending connection stays
        // queued; try again after a pause rather than spinning.
        acceptFailed = true;
      }
    }
    ReapFinishedSessions();
    // At most ten connections a second; a stop request cuts the pause short.
    pollfd wake{wakeFd_, POLLIN, 0};
    ::poll(&wake, 1, acceptFailed ? std::max(options_.acceptPauseMs, 100) : options_.acceptPauseMs);
  }
  serverRunning_.store(false);
}

void QueueManager::ReapFinishedSessions() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void QueueManager::JoinSessions() {
  for (auto& slot : sessions_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  sessions_.clear();
}

}  // namespace service
