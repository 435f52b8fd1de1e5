// The console's own live-viewer component: the operations of the maker's viewer control with
// their arguments (streams by handle, display, camera commands, statistics, stream
// information, options), its two events and its view object. Streams run on their own
// threads; events and pictures reach the sinks on those threads, and a sink only queues them.
#pragma once

#include "viewer/ViewerStream.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace viewer {

// Results of the operations.
constexpr int kViewerOk = 0;
constexpr int kViewerErrHandle = -1;   // no stream with that handle
constexpr int kViewerErrAddress = -2;  // the stream address could not be split
constexpr int kViewerErrStart = -3;    // the stream's protocol instance could not be made
constexpr int kViewerErrArgument = -4; // an out-argument is missing or an id is unknown

// Event 4 of the control: (stream handle, event type, 0, state, value).
class IViewerEvents {
  public:
    virtual void OnViewerEvent(int32_t stream, int32_t eventType, int16_t reserved, int32_t state,
                               int32_t value) = 0;

  protected:
    ~IViewerEvents() = default;
};

class IPictureSink {
  public:
    virtual void OnPicture(const PicturePtr& picture) = 0;

  protected:
    ~IPictureSink() = default;
};

// The view object: shows the pictures of the stream attached to it.
class CViewerView {
  public:
    int AttachStream(int32_t reserved1, int32_t reserved2, int32_t stream);
    void SetPictureSink(IPictureSink* sink);
    // Called by the control with a stream's picture.
    void Deliver(int32_t stream, const PicturePtr& picture);

  private:
    std::mutex lock_;
    int32_t stream_ = 0;
    IPictureSink* sink_ = nullptr;
};

// Option ids of SetOption and SetOptionEx.
constexpr int32_t kOptionDisplay = 1;    // SetOption: non-zero shows pictures (the default)
constexpr int32_t kOptionQueueDepth = 3; // SetOptionEx: frames waiting for the decoder at most
// SetStreamFlag bit: audio frames are not counted.
constexpr int16_t kStreamFlagNoAudio = 1;
// SetStreamOption: 0 shows the whole picture again (digital zoom reset).
constexpr int32_t kStreamOptionWholePicture = 0;

class CViewerCtrl : private IStreamOwner {
  public:
    CViewerCtrl();
    ~CViewerCtrl(); // closes every stream
    CViewerCtrl(const CViewerCtrl&) = delete;
    CViewerCtrl& operator=(const CViewerCtrl&) = delete;

    // Text naming what the component lacks to start (its decoders), empty when it can.
    static std::string StartError();

    void Advise(IViewerEvents* sink); // null unadvises
    void SetTiming(const ViewerTiming& timing);

    int GetViewObject(CViewerView** view);
    int SetOption(int32_t option, int32_t value);
    // The highest rate, in pictures a second, at which the stream's pictures are shown.
    int SetStreamValue(int32_t stream, int32_t picturesPerSecond);
    int OpenStream(const std::string& address, const std::string& loginId,
                   const std::string& password, int32_t* stream);
    int CloseStream(int32_t stream);
    int ResumeDisplay(int32_t stream, int32_t* result);
    int SuspendDisplay(int32_t stream, int32_t* result);
    int CameraCommand(int32_t stream, int32_t command, int32_t* result);
    int SetStreamFlag(int32_t stream, int16_t flag);
    int GetStatistic(int32_t stream, int32_t id, int32_t* value);
    int GetStreamInfo(int32_t stream, int32_t id, int32_t* value);
    int SetStreamOption(int32_t stream, int32_t option);
    int SetOptionEx(int32_t option, int32_t value);

    // For tests: the stream's zoom and session.
    float StreamZoom(int32_t stream) const;
    intptr_t StreamSession(int32_t stream) const;

  private:
    void StreamEvent(int32_t handle, int32_t eventType, int32_t state, int32_t value) override;
    void StreamPicture(int32_t handle, const PicturePtr& picture) override;
    std::shared_ptr<ViewerStream> Find(int32_t stream) const;

    mutable std::mutex lock_;
    std::map<int32_t, std::shared_ptr<ViewerStream>> streams_;
    int32_t nextHandle_ = 1;
    ViewerTiming timing_;
    int queueDepth_ = 5;
    std::atomic<bool> display_{true};
    IViewerEvents* events_ = nullptr;
    CViewerView view_;
};

} // namespace viewer
