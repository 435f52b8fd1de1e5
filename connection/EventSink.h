// The Qt-free receiver of device events and errors; the main window implements it.
#pragma once

#include "connection/ServerEvents.h"
#include "registry/ServerRecord.h"

#include <string>

class IServerEventSink {
  public:
    virtual ~IServerEventSink() = default;
    // Queued to the UI thread (posted WM_SERVER_STATE / WM_SERVER_ERROR).
    virtual void Post(ServerEventCode code, const ServerRecordPtr& record) = 0;
    virtual void PostError(ServerErrorCode code, const ServerRecordPtr& record) = 0;
    // Synchronous, on the calling (UI) thread: only CConnectionManager::Stop uses it.
    virtual void Send(ServerEventCode code, const ServerRecordPtr& record) = 0;
    // Queued like Post: a notice about the manager as a whole, for the event log; a sink that
    // keeps no log lets it go.
    virtual void PostNotice(const std::string& text) { (void)text; }
};
