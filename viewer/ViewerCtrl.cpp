// The viewer component's operations over its streams.
#include "viewer/ViewerCtrl.h"

#include "registry/StreamAddress.h"

namespace viewer {

// Remembers one stream at a time: a second call replaces the first. The handle is not checked
// against the open streams, and 0 detaches, since Deliver turns handle 0 away.
int CViewerView::AttachStream(int32_t, int32_t, int32_t stream) {
    std::lock_guard<std::mutex> guard(lock_);
    stream_ = stream;
    return kViewerOk;
}

void CViewerView::SetPictureSink(IPictureSink* sink) {
    std::lock_guard<std::mutex> guard(lock_);
    sink_ = sink;
}

void CViewerView::Deliver(int32_t stream, const PicturePtr& picture) {
    std::lock_guard<std::mutex> guard(lock_);
    // The sink is called with lock_ held, so once SetPictureSink(nullptr) returns, no OnPicture of
    // the old sink is still running. In exchange, OnPicture must not call back into this view: the
    // mutex is not recursive.
    if (sink_ && stream != 0 && stream == stream_) {
        sink_->OnPicture(picture);
    }
}

CViewerCtrl::CViewerCtrl() = default;

CViewerCtrl::~CViewerCtrl() {
    // The streams are taken out under the lock but stopped without it. Stop joins threads that may
    // be waiting for lock_ in StreamEvent, so holding it here would deadlock.
    std::map<int32_t, std::shared_ptr<ViewerStream>> streams;
    {
        std::lock_guard<std::mutex> guard(lock_);
        streams.swap(streams_);
    }
    for (auto& [handle, stream] : streams) {
        stream->Stop();
    }
}

std::string CViewerCtrl::StartError() {
    const std::string missing = MissingDecoders();
    if (missing.empty()) {
        return {};
    }
    return "The live viewer cannot start: this system's FFmpeg library (libavcodec) has no " +
           missing + " video decoder.";
}

void CViewerCtrl::Advise(IViewerEvents* sink) {
    std::lock_guard<std::mutex> guard(lock_);
    events_ = sink;
}

// Reaches streams opened afterwards; a running stream keeps the copy of the timing it was built
// with.
void CViewerCtrl::SetTiming(const ViewerTiming& timing) {
    std::lock_guard<std::mutex> guard(lock_);
    timing_ = timing;
}

// Returns shared ownership, so the stream stays alive for the caller even if CloseStream erases it
// meanwhile. An unknown or closed handle gives null.
std::shared_ptr<ViewerStream> CViewerCtrl::Find(int32_t stream) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = streams_.find(stream);
    return it == streams_.end() ? nullptr : it->second;
}

// The view is a member of the control: the caller must not delete the pointer or use it after the
// control is gone.
int CViewerCtrl::GetViewObject(CViewerView** view) {
    if (!view) {
        return kViewerErrArgument;
    }
    *view = &view_;
    return kViewerOk;
}

int CViewerCtrl::SetOption(int32_t option, int32_t value) {
    if (option != kOptionDisplay) {
        return kViewerErrArgument;
    }
    display_.store(value != 0);
    return kViewerOk;
}

int CViewerCtrl::SetOptionEx(int32_t option, int32_t value) {
    if (option != kOptionQueueDepth) {
        return kViewerErrArgument;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A depth below 1 becomes 1, as the queue must hold at least one frame. The value is also kept
    // for streams opened later.
    queueDepth_ = value < 1 ? 1 : value;
    for (auto& [handle, stream] : streams_) {
        stream->SetQueueDepth(queueDepth_);
    }
    return kViewerOk;
}

int CViewerCtrl::SetStreamValue(int32_t stream, int32_t picturesPerSecond) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    // Zero or a negative rate lifts the limit.
    s->SetDisplayRate(picturesPerSecond);
    return kViewerOk;
}

int CViewerCtrl::OpenStream(const std::string& address, const std::string& loginId,
                            const std::string& password, int32_t* stream) {
    if (!stream) {
        return kViewerErrArgument;
    }
    StreamAddressType type{};
    StreamTarget target;
    std::string transport;
    if (ParseStreamAddress(address, type, target.host, target.port, transport, target.channel) !=
            1 ||
        type != StreamQuevo) {
        return kViewerErrAddress;
    }
    target.loginId = loginId;
    target.password = password;
    // Held until the handle is stored. The new threads may report at once, but StreamEvent waits
    // for this lock, so the sink hears of no handle that Find does not know yet.
    std::lock_guard<std::mutex> guard(lock_);
    // A handle is used up even when Start fails: if 3 fails, the next stream gets 4. The caller's
    // *stream is written on success alone.
    const int32_t handle = nextHandle_++;
    auto s = std::make_shared<ViewerStream>(handle, std::move(target), timing_,
                                            static_cast<IStreamOwner*>(this));
    s->SetQueueDepth(queueDepth_);
    if (!s->Start()) {
        return kViewerErrStart;
    }
    streams_[handle] = std::move(s);
    *stream = handle;
    return kViewerOk;
}

int CViewerCtrl::CloseStream(int32_t stream) {
    std::shared_ptr<ViewerStream> s;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = streams_.find(stream);
        if (it == streams_.end()) {
            return kViewerErrHandle;
        }
        // Erasing before Stop makes a second close of the same handle return kViewerErrHandle.
        // Stop joins the stream's threads, so CloseStream must not be called from within a sink's
        // callback on one of them.
        s = std::move(it->second);
        streams_.erase(it);
    }
    s->Stop();
    return kViewerOk;
}

int CViewerCtrl::ResumeDisplay(int32_t stream, int32_t* result) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    s->SetSuspended(false);
    if (result) {
        *result = 0;
    }
    return kViewerOk;
}

int CViewerCtrl::SuspendDisplay(int32_t stream, int32_t* result) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    // Decoding goes on while suspended, so a later ResumeDisplay can show the next picture without
    // waiting for a key frame.
    s->SetSuspended(true);
    if (result) {
        *result = 0;
    }
    return kViewerOk;
}

int CViewerCtrl::CameraCommand(int32_t stream, int32_t command, int32_t* result) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    s->CameraCommand(command);
    if (result) {
        *result = 0;
    }
    return kViewerOk;
}

int CViewerCtrl::SetStreamFlag(int32_t stream, int16_t flag) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    // Just the lowest bit counts, and it is inverted: flag 1 stops the counting, 0 or 2 turns it
    // on.
    s->SetAudioCounted((flag & kStreamFlagNoAudio) == 0);
    return kViewerOk;
}

int CViewerCtrl::GetStatistic(int32_t stream, int32_t id, int32_t* value) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    if (!value ||
        (id != kStatisticVideoFps && id != kStatisticVideoKbps && id != kStatisticAudioKbps)) {
        return kViewerErrArgument;
    }
    *value = s->Statistic(id);
    return kViewerOk;
}

int CViewerCtrl::GetStreamInfo(int32_t stream, int32_t id, int32_t* value) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    if (!value || (id != kInfoResolution && id != kInfoResolutionAlternative)) {
        return kViewerErrArgument;
    }
    *value = s->StreamInfo(id);
    return kViewerOk;
}

int CViewerCtrl::SetStreamOption(int32_t stream, int32_t option) {
    auto s = Find(stream);
    if (!s) {
        return kViewerErrHandle;
    }
    if (option != kStreamOptionWholePicture) {
        return kViewerErrArgument;
    }
    s->ResetZoom();
    return kViewerOk;
}

float CViewerCtrl::StreamZoom(int32_t stream) const {
    auto s = Find(stream);
    return s ? s->Zoom() : 1.0f;
}

intptr_t CViewerCtrl::StreamSession(int32_t stream) const {
    auto s = Find(stream);
    return s ? s->Session() : 0;
}

void CViewerCtrl::StreamEvent(int32_t handle, int32_t eventType, int32_t state, int32_t value) {
    IViewerEvents* sink;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sink = events_;
    }
    // Called after the lock is released, so a sink may use operations such as GetStatistic, which
    // take lock_ in Find.
    if (sink) {
        sink->OnViewerEvent(handle, eventType, 0, state, value);
    }
}

void CViewerCtrl::StreamPicture(int32_t handle, const PicturePtr& picture) {
    // Switching the display off drops pictures here, for all streams at once; the streams keep
    // receiving and decoding.
    if (display_.load()) {
        view_.Deliver(handle, picture);
    }
}

} // namespace viewer
