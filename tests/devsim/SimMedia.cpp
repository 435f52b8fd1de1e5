// The simulated device's media: feeds of video and audio packets on the data connections of
// its open sessions.
#include "tests/devsim/SimCore.h"

#include <unistd.h>

namespace devsim {

// Runs media senders on duplicates of the data sockets of joined sessions. StartMedia picks the
// sessions under the simulator's lock, then starts the senders under the separate media lock;
// StopMedia takes a device's feeds out of the shared map and destroys them. Destroying a feed
// stops its sender before closing the descriptors it writes to.
MediaFeed::~MediaFeed() {
    if (sender)
        sender->Stop();
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

int DeviceSimulator::StartMedia(int device, const MediaStreamSettings& video,
                                const MediaStreamSettings& audio) {
    std::vector<std::unique_ptr<MediaFeed>> feeds;
    {
        std::lock_guard<std::mutex> guard(impl_->mu);
        Device& dev = impl_->Dev(device);
        for (auto& [number, s] : dev.sessions) {
            if (s->count < 4 || !s->joined || s->closing)
                continue;
            auto feed = std::make_unique<MediaFeed>();
            feed->fds[0] = dup(s->conn[kConnVideo].fd);
            feed->fds[1] = dup(s->conn[kConnAudio].fd);
            // If either duplicate failed, the feed is dropped here and its destructor closes the
            // other one; the session is not counted as started.
            if (feed->fds[0] < 0 || feed->fds[1] < 0)
                continue;
            feeds.push_back(std::move(feed));
        }
    }
    const int started = static_cast<int>(feeds.size());
    std::lock_guard<std::mutex> guard(impl_->mediaMu);
    auto& mine = impl_->media[device];
    for (auto& feed : feeds) {
        // A feed enters the map only once it has a sender, which is why MediaFramesSent can use
        // the pointer unchecked.
        feed->sender = std::make_unique<MediaSender>(feed->fds[0], feed->fds[1], video, audio);
        feed->sender->Start();
        mine.push_back(std::move(feed));
    }
    return started;
}

void DeviceSimulator::StopMedia(int device) {
    std::vector<std::unique_ptr<MediaFeed>> feeds;
    {
        std::lock_guard<std::mutex> guard(impl_->mediaMu);
        feeds.swap(impl_->media[device]);
    }
    // Stopping happens here, after mediaMu is released, so a slow stop does not block other media
    // calls.
    feeds.clear();
}

uint64_t DeviceSimulator::MediaFramesSent(int device, int mt) const {
    std::lock_guard<std::mutex> guard(impl_->mediaMu);
    uint64_t n = 0;
    auto it = impl_->media.find(device);
    if (it != impl_->media.end())
        for (const auto& feed : it->second)
            n += feed->sender->FramesSent(mt);
    return n;
}

} // namespace devsim
