// The Qt-free receiver of device events and errors; the main window implements it.
#pragma once

#include "connection/ServerEvents.h"
#include "registry/ServerRecord.h"

class IServerEventSink {
  public:
    virtual ~IServerEventSink() = default;
    // Queued to the UI thread (posted WM_SERVER_STATE / WM_SERVER_ERROR).
    virtual void Post(ServerEventCode code, const ServerRecordPtr& record) = 0;
    virtual void PostError(ServerErrorCode code, const ServerRecordPtr& record) = 0;
    // Synchronous, on the calling (UI) thread: only CConnectionManager::Stop uses it.
    virtual void Send(ServerEventCode code, const ServerRecordPtr& record) = 0;
};
