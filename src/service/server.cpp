#include "service/server.hpp"

namespace service {

struct Server::State {
  http::Handler& handler;
  http::LogSink log;
  ServerSettings settings;
};

Server::Server(http::Handler& handler, http::LogSink log, ServerSettings settings)
    : state_(std::make_unique<State>(State{handler, std::move(log), settings})) {}
Server::~Server() = default;
std::optional<std::string> Server::listen() { return "listen tcp :5003: socket: not built yet"; }
std::uint16_t Server::port() const { return state_->settings.port; }
std::optional<std::string> Server::serve() { return std::nullopt; }
void Server::stop() {}

}  // namespace service
