#include "platform/ProcessLimits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

// The count follows what the process opens, and the soft limit it is measured against.
TEST(FreeDescriptors, FollowsOpenDescriptorsAndTheSoftLimit) {
    const int64_t before = platform::FreeDescriptors();
    ASSERT_GT(before, 8);
    std::vector<int> opened;
    for (int i = 0; i < 5; ++i) {
        opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(opened.back(), 0);
    }
    EXPECT_EQ(platform::FreeDescriptors(), before - 5);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int64_t open = static_cast<int64_t>(saved.rlim_cur) - (before - 5);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(open + 3);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int64_t three = platform::FreeDescriptors();
    // Below the descriptors already open, none is free.
    tight.rlim_cur = static_cast<rlim_t>(open - 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int64_t none = platform::FreeDescriptors();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(three, 3);
    EXPECT_EQ(none, 0);
    for (int fd : opened) {
        ::close(fd);
    }
    EXPECT_EQ(platform::FreeDescriptors(), before);
}

} // namespace
