#include "ProtocolHandler.h"

ProtocolHandler::ProtocolHandler(Connection* connection, Application* app, DriverSlot* driverSlot)
    : connection(connection), application(app), driverSlot(driverSlot) {}

ProtocolHandler::~ProtocolHandler() { stop(); }

void ProtocolHandler::bindEvents() {}

void ProtocolHandler::unbindEvents() { bindings.unbindAll(); }

void ProtocolHandler::start() {
    if (!thread.joinable()) thread = std::thread(&ProtocolHandler::msgThreadRoutine, this);
}

void ProtocolHandler::queueMsg(Message message) {
    if (message) queue.put(std::move(message));
}

void ProtocolHandler::stop() {
    if (!thread.joinable()) return;
    queue.put(Message());
    thread.join();
    queue.clear();
}

void ProtocolHandler::msgThreadRoutine() {
    for (;;) {
        Message m = queue.take();
        if (!m) return;
        handled.fetch_add(1);
        if (Entry entry = table[m.type()]) (this->*entry)(std::move(m));
    }
}
